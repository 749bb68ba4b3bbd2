#pragma once

#include <stdexcept>
#include <string>

namespace djvuconvert {

// Exit codes of DjVuConvert.
enum ExitCode : int {
    ExitSuccess = 0,        // every page written
    ExitFailure = 1,        // nothing written: unreadable, not DjVu, no page decoded, ...
    ExitUsage = 2,          // bad command line
    ExitSomePagesBlank = 3  // TIFF written, but some pages could not be decoded
};

// A reason to stop, with the exit code and the one line for standard error.
class ConversionError final : public std::runtime_error {
public:
    ConversionError(int exitCode, const std::string& message)
        : std::runtime_error(message), m_exitCode(exitCode) {}
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

}  // namespace djvuconvert
