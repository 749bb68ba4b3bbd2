#pragma once

#include <string>
#include <vector>

namespace vellumfinish {

// The command line: VellumFinish [--ocr LANGS] <source.djvu> <input.pdf> -o <output.pdf>
// Options: -o FILE, --output FILE, --output=FILE, --ocr LANGS ("eng+deu" or "auto": read the
// pages that have no hidden text), --ocr-languages LANGS (print what LANGS comes to on this
// machine and stop), --help; "--" ends the options so that file names may start with a dash.
struct FinishArgs {
    enum class Action { Run, CheckLanguages, Help, BadUsage };
    Action action = Action::BadUsage;
    std::string source;
    std::string input;
    std::string output;
    std::string ocr;      // the languages asked for; empty: no text recognition
    std::string problem;  // why the usage is bad
};

FinishArgs parseFinishArgs(const std::vector<std::string>& args);

const char* finishUsage();

}  // namespace vellumfinish
