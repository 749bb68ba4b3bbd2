#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What must hold for any input to the readers of outside data: the DjVuConvert command line,
// the Boolean conversion of stored settings, the roster scrambler and the open-file dialog's
// text. Each check feeds one input to one reader and returns what went wrong, or an empty
// string when everything held. The libFuzzer targets and the replay test share them, so a
// corpus file means the same in both.

namespace vc::fuzz {

using Check = std::string (*)(const std::uint8_t* data, std::size_t size);

// The input is DjVuConvert's argument list, the arguments separated by NUL bytes (a real
// command line cannot hold one). A parse either fails with a message or names a source that
// is one of the arguments, a target given with /convert=, and /silent exactly when given;
// the canonical command line for the result parses to the same result.
std::string CheckDjVuArguments(const std::uint8_t* data, std::size_t size);

// The input is a stored value (UTF-8). toBool returns or throws Fault with the type-mismatch
// number, nothing else, and neither surrounding white space nor the letter case of an ASCII
// value changes the outcome.
std::string CheckToBool(const std::uint8_t* data, std::size_t size);

// The first byte chooses the key (0: the roster key; n: the next n % 8 bytes), the rest is the
// text (UTF-8). Scramble gives one character per UTF-8 byte, each in 1..255 for text without
// NUL, and Unscramble takes it back; Unscramble also survives any text at all, and an empty
// key is refused with a Fault.
std::string CheckUnscramble(const std::uint8_t* data, std::size_t size);

// The first byte chooses the path style (even: POSIX, odd: Windows), the rest is the dialog's
// text (UTF-8, NUL bytes kept). No path holds NUL, a text without NUL is the one path, and
// every other path is the folder joined to one non-empty name, losing no character but
// separators.
std::string CheckOpenFilesText(const std::uint8_t* data, std::size_t size);

struct NamedCheck {
    const char* name;  // the corpus folder: tests/fuzz/corpus/<name>
    Check check;
};

inline constexpr NamedCheck kChecks[] = {
    {"djvuargs", CheckDjVuArguments},
    {"tobool", CheckToBool},
    {"unscramble", CheckUnscramble},
    {"openfilestext", CheckOpenFilesText},
};

}  // namespace vc::fuzz
