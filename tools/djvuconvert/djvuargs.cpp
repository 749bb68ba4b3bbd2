/*
 * Turns the words after the program name into Arguments, or into the first error found. Each
 * argument is either an option, `/word` or `/word=value` with a word of letters in any case, or
 * the source. Checks for a missing source or target come only after every argument has been seen.
 */
#include "djvuargs.h"

#include <algorithm>
#include <cctype>

namespace djvuconvert {
namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Splits `/word` or `/word=value` into the lower-cased word and the value; returns false
// for anything else, which is then a file name.
bool splitOption(const std::string& arg, std::string& word, std::optional<std::string>& value) {
    if (arg.size() < 2 || arg[0] != '/') return false;
    const auto eq = arg.find('=');
    const auto wordEnd = eq == std::string::npos ? arg.size() : eq;
    // `/=x` has an empty word, so it is a file name.
    if (wordEnd < 2) return false;
    // A second slash fails here, so `/tmp/a.djvu` is a source, not an option.
    if (!std::all_of(arg.begin() + 1, arg.begin() + static_cast<long>(wordEnd), isLetter))
        return false;
    word = lowered(arg.substr(1, wordEnd - 1));
    // `/convert=` yields an empty value, which differs from no value and is refused by the caller.
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    return true;
}

ParsedArguments failure(std::string message) {
    return ParsedArguments{std::nullopt, std::move(message)};
}

}  // namespace

const char* usageText() {
    return "usage: DjVuConvert <source.djvu> /silent /convert=<target.tif> (exit 0 every page "
           "written, 3 written with lost pages, 1 nothing written, 2 bad usage)";
}

ParsedArguments parseArguments(const std::vector<std::string>& args) {
    Arguments result;
    bool haveSource = false;
    bool haveTarget = false;
    for (const std::string& arg : args) {
        std::string word;
        std::optional<std::string> value;
        if (!splitOption(arg, word, value)) {
            if (haveSource) return failure("more than one source file given");
            result.source = arg;
            haveSource = true;
            continue;
        }
        // `/silent=x` and a bare `/convert` fall through to unknown option.
        if (word == "silent" && !value) {
            result.silent = true;
        } else if (word == "convert" && value) {
            if (haveTarget) return failure("/convert given more than once");
            if (value->empty()) return failure("/convert= needs a target file name");
            result.target = *value;
            haveTarget = true;
        } else {
            return failure("unknown option " + arg);
        }
    }
    if (!haveSource) return failure("no source file given");
    // An empty argument is too short to be an option, so it becomes the source and is refused
    // here.
    if (result.source.empty()) return failure("the source file name is empty");
    if (!haveTarget) return failure("no /convert=<target.tif> given");
    return ParsedArguments{result, {}};
}

}  // namespace djvuconvert
