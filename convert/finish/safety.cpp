/*
 * Keeps the finishing tool from running without bound and from leaving a half-written PDF behind.
 * TemporaryOutput creates a hidden file beside the target and copies its name into a fixed global
 * buffer, guarded by an atomic flag. The CPU and termination signal handlers, the Watchdog thread
 * and failure paths all reach that file through removeTemporaryOutputNow. commit renames the file
 * over the target and clears the flag, so later removals leave it alone. capMemory and
 * setCpuBudget lower resource limits, and the Watchdog's thread exits the process when progress()
 * stops being called.
 */
#include "safety.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#define VF_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VF_ADDRESS_SANITIZER 1
#endif
#endif

namespace vellumfinish {

namespace {

// The temporary file's name, for removal from a signal handler or the watchdog thread.
char g_temporaryPath[4096];
// Set only after the buffer holds a complete path; readers unlink only while it is true.
std::atomic<bool> g_temporaryActive{false};

// Runs on SIGXCPU at the soft CPU limit and uses only unlink, write and _exit. _exit skips
// destructors and atexit handlers, which must not run inside a signal handler.
void onCpuExhausted(int) {
    removeTemporaryOutputNow();
    writeErrorLine("CPU time limit reached; giving up");
    _exit(1);
}

void onTermination(int) {
    removeTemporaryOutputNow();
    writeErrorLine("stopped by a signal");
    _exit(1);
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

void writeErrorLine(const char* text) noexcept {
    char line[600];
    // snprintf returns the length the whole text would need, which can exceed the buffer. For a
    // 700-character text it returns 715, so the next step clamps the size to 599 bytes, the part
    // actually stored, and that line loses its newline.
    const int length = std::snprintf(line, sizeof line, "VellumFinish: %s\n", text);
    if (length > 0) {
        const auto size = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1);
        [[maybe_unused]] const auto written = write(STDERR_FILENO, line, size);
    }
}

void removeTemporaryOutputNow() noexcept {
    // exchange returns the previous value, so when a handler and the watchdog race, only the first
    // of them unlinks.
    if (g_temporaryActive.exchange(false)) unlink(g_temporaryPath);
}

void capMemory() {
#ifndef VF_ADDRESS_SANITIZER
    // 2 << 30 is 2 GiB. The soft limit is only ever lowered: a smaller existing limit is kept, and
    // the hard limit is left alone.
    constexpr rlim_t cap = rlim_t{2} << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap)) {
        limit.rlim_cur = cap;
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
}

void setCpuBudget(int pages) {
    struct sigaction action {};
    action.sa_handler = onCpuExhausted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    // The budget counts from the CPU time already used. With 3 s used and 100 pages it is 3 + 60 +
    // 200 = 263 s soft and 273 s hard; negative page counts count as 0.
    const rlim_t budget = used + 60 + 2 * static_cast<rlim_t>(std::max(pages, 0));
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
    // A soft limit above the hard one cannot be set, so an existing hard limit at or below the
    // budget leaves both limits as they are.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= budget) return;
    limit.rlim_cur = budget;
    // The hard limit, a little later, ends the process should the handler not run.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > budget + 10)
        limit.rlim_max = budget + 10;
    setrlimit(RLIMIT_CPU, &limit);
}

void removeOutputOnTermination() {
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

double stallSecondsFromEnvironment() {
    if (const char* text = std::getenv("VELLUMCRAFT_STALL_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        // The whole string must parse as a number in (0, 86400]; "30s", "0" or "-5" fall back to
        // 60.
        if (end != text && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return seconds;
    }
    return 60;
}

Watchdog::Watchdog(double stallSeconds)
    : m_stallSeconds(stallSeconds), m_last(Clock::now().time_since_epoch().count()) {
    m_thread = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
    {
        // m_stop is set under the mutex, so run() cannot check it and then start waiting after the
        // notify has already been sent.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Watchdog::progress() {
    m_last.store(Clock::now().time_since_epoch().count());
}

void Watchdog::run() {
    std::unique_lock lock(m_mutex);
    const auto limit =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_stallSeconds));
    // Polls four times per limit, kept between 1 ms and 250 ms: 60 s polls every 250 ms, and 0.002
    // s polls every 1 ms.
    const auto poll = std::clamp<Clock::duration>(limit / 4, std::chrono::milliseconds(1),
                                                  std::chrono::milliseconds(250));
    while (!m_stop) {
        const auto last = Clock::time_point(Clock::duration(m_last.load()));
        // On a stall the process ends from this thread directly; the main thread is not unwound
        // and no destructor runs.
        if (Clock::now() - last >= limit) {
            removeTemporaryOutputNow();
            char text[80];
            std::snprintf(text, sizeof text, "no progress for %g s; giving up", m_stallSeconds);
            writeErrorLine(text);
            _exit(1);
        }
        // wait_for releases the mutex while sleeping; a spurious wakeup only repeats the check.
        m_wake.wait_for(lock, poll);
    }
}

// The file goes in the target's own folder, so the final rename stays on one file system.
// "out/book.pdf" gives "out/.book.pdf.vf-XXXXXX", and "book.pdf" gives ".book.pdf.vf-XXXXXX" in
// the working folder.
TemporaryOutput::TemporaryOutput(std::string target) : m_target(std::move(target)) {
    const auto slash = m_target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".vf-XXXXXX";
    // The path, with its terminating NUL, must fit the global buffer that signal handlers read, so
    // the check uses >=.
    if (pattern.size() >= sizeof g_temporaryPath) throw std::runtime_error("output path too long");
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error(systemError("cannot create a temporary file beside " + m_target));
    m_path = pattern;
    std::memcpy(g_temporaryPath, m_path.c_str(), m_path.size() + 1);
    g_temporaryActive = true;
    // mkstemp makes the file private; the PDF gets the permissions a new file would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_file = fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed and the file removed through the global path
    // before throwing.
    if (!m_file) {
        close(fd);
        removeTemporaryOutputNow();
        throw std::runtime_error(systemError("cannot open " + m_path));
    }
}

TemporaryOutput::~TemporaryOutput() {
    if (m_file) std::fclose(m_file);
    // The global buffer holds one path, that of the most recently constructed TemporaryOutput;
    // removal here clears it.
    if (!m_committed) removeTemporaryOutputNow();
}

void TemporaryOutput::closeFile() {
    if (!m_file) return;
    std::FILE* file = m_file;
    // m_file is cleared before fclose, so the destructor does not close it a second time even when
    // fclose fails and this throws.
    m_file = nullptr;
    if (std::fclose(file) != 0) throw std::runtime_error(systemError("cannot write " + m_target));
}

void TemporaryOutput::commit() {
    closeFile();
    // On failure the flag stays set, so the destructor removes the temporary file and the target
    // is left untouched.
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0) {
        throw std::runtime_error(systemError("cannot write " + m_target));
    }
    // Once renamed, the old temporary name must no longer be unlinked by a signal or a stall, nor
    // by the destructor.
    g_temporaryActive = false;
    m_committed = true;
}

}  // namespace vellumfinish
