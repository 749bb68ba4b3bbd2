#pragma once

#include "tools/common/toolcontract.h"

#include <stdexcept>
#include <string>

namespace djvuconvert {

// A reason to stop, with the exit code of the tool contract (toolcontract::Exit) and the
// reason for standard error.
class ConversionError final : public std::runtime_error {
public:
    ConversionError(int exitCode, const std::string& message)
        : std::runtime_error(message), m_exitCode(exitCode) {}
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

}  // namespace djvuconvert
