#pragma once

#include <optional>
#include <string>
#include <vector>

namespace djvuconvert {

// What the command line asks for: `DjVuConvert <source> /silent /convert=<target.tif>`.
struct Arguments {
    std::string source;
    std::string target;
    bool silent = false;
};

// Either the parsed arguments or a one-line description of what is wrong with them.
struct ParsedArguments {
    std::optional<Arguments> arguments;
    std::string error;
};

// Parses the arguments that follow the program name. Options are matched in any letter
// case. An argument counts as an option when it is `/word` or `/word=value` with a word
// made of letters only; anything else (an absolute path, a name beginning with a dash,
// a name holding quotes or newlines) is the source, taken exactly as given.
ParsedArguments parseArguments(const std::vector<std::string>& args);

// The usage line printed after an argument error.
const char* usageText();

}  // namespace djvuconvert
