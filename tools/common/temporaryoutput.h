#pragma once

#include <string>

namespace toolsafety {

// The output file while it is being written: a hidden temporary file in the target's
// folder, renamed over the target by commit(). Until then the target path is never
// touched; a TemporaryOutput destroyed without commit() removes its file, and so does
// removeTemporaryOutputNow() when the program has to end at once.
class TemporaryOutput final {
public:
    // Throws std::system_error ("cannot write <target>") when the temporary file cannot be
    // created, std::runtime_error when the target names a folder or something other than a
    // regular file stands at the target (a device, a pipe).
    explicit TemporaryOutput(std::string target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // The open descriptor, for a writer that takes it over, checks every write and closes it
    // itself (a full disk shows there).
    int takeDescriptor();
    const std::string& path() const { return m_path; }
    // Closes the descriptor if it was not taken and renames the finished file over the
    // target. Throws std::system_error ("cannot write <target>") on failure.
    void commit();

private:
    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Removes the temporary file being written, if any. Safe to call from a signal handler
// or another thread just before the process ends.
void removeTemporaryOutputNow() noexcept;

}  // namespace toolsafety
