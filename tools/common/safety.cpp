#include "safety.h"

#include "temporaryoutput.h"

#include <malloc.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/common/sanitizer.h"
#include "tools/common/toolcontract.h"

namespace toolsafety {
namespace {

const char* g_programName = "";

// Set once a handler or the watchdog has begun to end the program. The temporary output it
// removes may make the main thread fail at the same moment; that thread must then neither
// say so nor exit with a code of its own.
std::atomic<bool> g_ending{false};

void beginEnding() noexcept {
    g_ending.store(true);
}

// Waits for the end another thread has begun; returns when none has.
void awaitEndingElsewhere() noexcept {
    while (g_ending.load()) pause();
}

// The handlers below run on a signal: they write fixed texts only, without allocating.

void onCpuExhausted(int) {
    beginEnding();
    removeTemporaryOutputNow();
    writeFixedErrorLine("CPU time limit reached; giving up");
    _exit(toolcontract::ExitFailed);
}

[[maybe_unused]] void onCrash(int) {
    beginEnding();
    removeTemporaryOutputNow();
    writeFixedErrorLine("the program crashed on this file; giving up");
    _exit(toolcontract::ExitFailed);
}

// Where a fault on this thread returns to, while survivesCrash() runs an attempt.
thread_local sigjmp_buf* t_crashReturn = nullptr;

void onFaultInAttempt(int) {
    if (sigjmp_buf* back = t_crashReturn) siglongjmp(*back, 1);
    beginEnding();
    removeTemporaryOutputNow();
    writeFixedErrorLine("the program crashed on this file; giving up");
    _exit(toolcontract::ExitFailed);
}

void onTermination(int) {
    beginEnding();
    removeTemporaryOutputNow();
    writeFixedErrorLine("stopped by a signal");
    _exit(toolcontract::ExitStopped);
}

void writeAll(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = write(STDERR_FILENO, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void setProgramName(const char* name) noexcept {
    g_programName = name;
}

const char* programName() noexcept {
    return g_programName;
}

void writeFixedErrorLine(const char* text) noexcept {
    char line[600];
    std::size_t length = 0;
    const auto append = [&](const char* piece) {
        const std::size_t room = sizeof line - 1 - length;
        const std::size_t size = std::min(std::strlen(piece), room);
        std::memcpy(line + length, piece, size);
        length += size;
    };
    append(g_programName);
    append(": ");
    append(text);
    line[length++] = '\n';
    writeAll(line, length);
}

void writeErrorLine(std::string_view text) {
    awaitEndingElsewhere();
    const std::string line =
        std::string(g_programName) + ": " + toolcontract::safeLine(text) + "\n";
    writeAll(line.data(), line.size());
}

int endWith(int exitCode, std::string_view reason, const std::set<int>& lostPages) {
    awaitEndingElsewhere();
    if (!lostPages.empty()) writeErrorLine(toolcontract::lostPagesLine(lostPages));
    if (!reason.empty()) writeErrorLine(reason);
    return exitCode;
}

std::string writeFailureText(int errorNumber) {
    switch (errorNumber) {
        case ENOSPC:
            return "no space left on the device";
        case EDQUOT:
            return "the disk quota is used up";
        case EFBIG:
            return "the file grew larger than this system allows";
        case 0:
            return "the write was cut short";
        default: {
            std::string text = std::strerror(errorNumber);
            if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
            return text;
        }
    }
}

void capMemory(int workers) {
    if (workers > 0) {
        mallopt(M_ARENA_MAX, workers + 2);
        // Page-sized buffers (a whole page of RGB is tens of MB) straight from the system and
        // back: left to itself, malloc raises this threshold after the first such buffer is
        // freed and then keeps them in its heaps, where a long book's memory only grows.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    }
#ifndef VC_ADDRESS_SANITIZER
    constexpr rlim_t cap = rlim_t{2} << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > cap)) {
        limit.rlim_cur = cap;
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
}

void setCpuBudget(int pages, int secondsPerPage) {
    struct sigaction action {};
    action.sa_handler = onCpuExhausted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    const rlim_t budget =
        used + 60 +
        static_cast<rlim_t>(std::max(secondsPerPage, 0)) * static_cast<rlim_t>(std::max(pages, 0));
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
    // The hard limit, a little later, ends the process should the handler not run.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= budget) return;
    limit.rlim_cur = budget;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > budget + 10)
        limit.rlim_max = budget + 10;
    setrlimit(RLIMIT_CPU, &limit);
}

bool survivesCrash(const std::function<void()>& attempt) {
    constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE};
    struct sigaction mine {};
    mine.sa_handler = onFaultInAttempt;
    mine.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    struct sigaction before[std::size(kFaults)]{};
    for (std::size_t i = 0; i < std::size(kFaults); ++i) sigaction(kFaults[i], &mine, &before[i]);
    sigjmp_buf back;
    bool survived = true;
    if (sigsetjmp(back, 1) == 0) {
        t_crashReturn = &back;
        attempt();
    } else {
        survived = false;
    }
    t_crashReturn = nullptr;
    for (std::size_t i = 0; i < std::size(kFaults); ++i) sigaction(kFaults[i], &before[i], nullptr);
    return survived;
}

void handleCrashesOnThisThread() {
    // Under AddressSanitizer nothing is installed: it keeps an alternate signal stack of its
    // own per thread and reports crashes itself, and replacing its stack makes it fail at
    // thread exit.
#ifndef VC_ADDRESS_SANITIZER
    // A stack of its own for the handler, kept for the life of the thread.
    thread_local std::unique_ptr<char[]> alternateStack;
    if (!alternateStack) {
        constexpr std::size_t size = 64 * 1024;
        alternateStack = std::make_unique<char[]>(size);
        stack_t stack{};
        stack.ss_sp = alternateStack.get();
        stack.ss_size = size;
        sigaltstack(&stack, nullptr);
    }
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onCrash;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            sigaction(signal, &action, nullptr);
        return true;
    }();
    (void)installed;
#endif
}

void removeOutputOnTermination() {
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

long long residentBytes() noexcept {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lld %lld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) : 0;
}

std::chrono::milliseconds withinStallLimit(std::chrono::milliseconds usual) {
    const auto third = std::chrono::milliseconds(
        static_cast<long long>(stallSecondsFromEnvironment() * 1000.0 / 3.0));
    return std::min(usual, std::max(third, std::chrono::milliseconds(100)));
}

double stallSecondsFromEnvironment() {
    if (const char* text = std::getenv("VELLUMCRAFT_STALL_SECONDS")) {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return seconds;
    }
    return 60;
}

Watchdog::Watchdog(double stallSeconds, const char* stalled)
    : m_stallSeconds(stallSeconds),
      m_stalled(stalled),
      m_last(Clock::now().time_since_epoch().count()) {
    m_thread = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
    {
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
    while (!m_stop) {
        const auto last = Clock::time_point(Clock::duration(m_last.load()));
        if (Clock::now() - last >= limit) {
            beginEnding();
            removeTemporaryOutputNow();
            // Other threads may hold any lock, the allocator's too: nothing is allocated here.
            char text[160];
            std::snprintf(text, sizeof text, "%s for %g s; giving up", m_stalled, m_stallSeconds);
            writeFixedErrorLine(text);
            _exit(toolcontract::ExitFailed);
        }
        m_wake.wait_until(lock, std::min(last + limit, Clock::now() + std::chrono::seconds(1)));
    }
}

}  // namespace toolsafety
