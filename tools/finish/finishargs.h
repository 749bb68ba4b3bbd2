#pragma once

#include <string>
#include <vector>

namespace vellumfinish {

// The command line: VellumFinish <source.djvu> <input.pdf> -o <output.pdf>
// Options: -o FILE, --output FILE, --output=FILE, --help; "--" ends the options so that
// file names may start with a dash.
struct FinishArgs {
    enum class Action { Run, Help, BadUsage };
    Action action = Action::BadUsage;
    std::string source;
    std::string input;
    std::string output;
    std::string problem;  // why the usage is bad
};

FinishArgs parseFinishArgs(const std::vector<std::string>& args);

const char* finishUsage();

}  // namespace vellumfinish
