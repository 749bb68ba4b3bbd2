#pragma once

#include <string>

namespace djvuconvert {

// The output file while it is being written: a hidden temporary file in the target's
// folder, renamed over the target by commit(). Until then the target path is never
// touched; a TemporaryOutput destroyed without commit() removes its file.
class TemporaryOutput final {
public:
    // Throws ConversionError when the temporary file cannot be created.
    explicit TemporaryOutput(std::string target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // The open descriptor; the TIFF writer takes it over and closes it.
    int takeDescriptor();
    const std::string& path() const { return m_path; }
    // Renames the finished file over the target. Throws ConversionError on failure.
    void commit();

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Removes the temporary file being written, if any. Safe to call from a signal
// handler or another thread just before the process ends.
void removeTemporaryOutputNow() noexcept;

}  // namespace djvuconvert
