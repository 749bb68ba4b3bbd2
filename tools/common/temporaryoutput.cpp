#include "temporaryoutput.h"

#include "safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace toolsafety {
namespace {

// The temporary file's name where a signal handler can reach it without allocating.
char g_pendingPath[PATH_MAX + 1];
std::atomic<bool> g_pending{false};

void setPending(const std::string& path) {
    if (path.size() > PATH_MAX) return;
    std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
    g_pending.store(true);
}

// Six characters of letters and digits, as mkstemp uses.
std::string randomSuffix(std::random_device& random) {
    static constexpr char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kCharacters[random() % (sizeof kCharacters - 1)];
    return suffix;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

[[noreturn]] void throwSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void removeTemporaryOutputNow() noexcept {
    if (g_pending.exchange(false)) unlink(g_pendingPath);
}

TemporaryOutput::TemporaryOutput(std::string target) : m_target(std::move(target)) {
    const auto slash = m_target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    if (name.empty()) throw std::runtime_error("the target names a folder: " + m_target);
    // The finished file is renamed over the target: a device or a pipe standing there would
    // be replaced by a plain file.
    struct stat existing {};
    if (stat(m_target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw std::runtime_error("cannot write " + m_target + ": it is not a regular file");
    // ".<name>.XXXXXX" must still fit in a file name.
    if (name.size() + 8 > NAME_MAX) name = programName();
    // The name is made here and handed to the signal handlers before the file is created:
    // a signal between the two then finds the name, not a file it does not know of.
    std::random_device random;
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_path = folder + "." + name + "." + randomSuffix(random);
        setPending(m_path);
        m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd >= 0) break;
        const int error = errno;
        g_pending.store(false);
        errno = error;
        if (error != EEXIST || attempt == 100) throwSystemError("cannot write " + m_target);
    }
    // Made private; the result gets the usual permissions.
    fchmod(m_fd, 0666 & ~currentUmask());
}

TemporaryOutput::~TemporaryOutput() {
    if (m_fd >= 0) close(m_fd);
    if (!m_committed) {
        g_pending.store(false);
        unlink(m_path.c_str());
    }
}

int TemporaryOutput::takeDescriptor() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void TemporaryOutput::commit() {
    if (m_fd >= 0) {
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0) throwSystemError("cannot write " + m_target);
    }
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0)
        throwSystemError("cannot write " + m_target);
    g_pending.store(false);
    m_committed = true;
}

}  // namespace toolsafety
