/*
 * Turns the command-line words into a FinishArgs. Options are read in order and every other word
 * is collected as a file name. The first problem found, or a request for help or a language check,
 * ends parsing at once with that result. Only after all words are read are exactly two file names
 * and an output required; the first name becomes the source and the second the input.
 */
#include "finishargs.h"

namespace vellumfinish {

const char* finishUsage() {
    return "usage: VellumFinish [--ocr eng+deu|auto] <source.djvu> <input.pdf> -o <output.pdf> "
           "(exit 0 everything carried over, 3 written with losses, 1 nothing written, 2 bad "
           "usage); VellumFinish --ocr-languages eng+deu|auto prints the languages installed of "
           "those";
}

FinishArgs parseFinishArgs(const std::vector<std::string>& args) {
    FinishArgs result;
    std::vector<std::string> files;
    bool optionsEnded = false;
    bool haveOutput = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" or an empty word is shorter than two characters, so it counts as a file name.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            result.action = FinishArgs::Action::Help;
            return result;
        } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0) {
            if (haveOutput) {
                result.problem = "the output is given twice";
                return result;
            }
            // Only "--output=" has '=' at index 8, so "--output=a.pdf" gives "a.pdf"; "-o" and
            // "--output" take the next word instead.
            if (arg.size() > 8 && arg[8] == '=') {
                result.output = arg.substr(9);
            } else if (i + 1 < args.size()) {
                result.output = args[++i];
            } else {
                result.problem = "option " + arg + " needs a file name";
                return result;
            }
            haveOutput = true;
        } else if (arg == "--ocr" || arg == "--ocr-languages") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                result.problem = "option " + arg + " needs languages (eng+deu or auto)";
                return result;
            }
            result.ocr = args[++i];
            // Checking languages stops parsing here, so the words after it are never examined.
            if (arg == "--ocr-languages") {
                result.action = FinishArgs::Action::CheckLanguages;
                return result;
            }
        } else {
            result.problem = "unknown option " + arg;
            return result;
        }
    }
    if (files.size() != 2) {
        result.problem = files.size() < 2 ? "the source DjVu and the input PDF are both needed"
                                          : "too many file names";
        return result;
    }
    // "--output=" with nothing after it sets haveOutput but leaves the name empty, and that is
    // refused here.
    if (!haveOutput || result.output.empty()) {
        result.problem = "no output file (-o) given";
        return result;
    }
    result.source = files[0];
    result.input = files[1];
    result.action = FinishArgs::Action::Run;
    return result;
}

}  // namespace vellumfinish
