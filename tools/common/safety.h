#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace toolsafety {

// Names the program in every line writeErrorLine() writes. Called once, first thing in
// main(); `name` must live as long as the program.
void setProgramName(const char* name) noexcept;
const char* programName() noexcept;

// Writes "<program>: <text>\n" with one write(2) call, `text` made one safe line by
// toolcontract::safeLine. Every reason line of a tool goes through here, or through
// writeFixedErrorLine() where nothing may be allocated.
void writeErrorLine(std::string_view text);

// Writes "<program>: <text>\n" with one write(2) call and no allocation, for a signal handler
// or a thread that ends the program at once. `text` is a fixed text of ours, already one
// safe line; it is cut short at about 500 bytes.
void writeFixedErrorLine(const char* text) noexcept;

// Ends a tool's standard error as the tool contract asks: the lost-pages line when `lostPages`
// (1-based) is not empty, then the reason when there is one. Returns `exitCode`. Should a
// signal or the watchdog be ending the program at that moment, it waits for that end.
int endWith(int exitCode, std::string_view reason, const std::set<int>& lostPages = {});

// The reason a write failed, from its errno: "no space left on the device", "the disk quota
// is used up", or the C library's wording of any other error.
std::string writeFailureText(int errorNumber);

// Caps the address space at about 2 GiB so a malformed document fails with an allocation
// error instead of taking the machine's memory. Skipped under AddressSanitizer, which
// reserves far more address space than that. With `workers` above zero, also keeps malloc
// from reserving an arena per thread, and from holding on to page-sized buffers once they
// are freed.
void capMemory(int workers = 0);

// Sets the CPU time budget from now: 60 s plus `secondsPerPage` for each of `pages`. When
// it runs out the program removes its temporary output, says so, and exits with 1.
void setCpuBudget(int pages, int secondsPerPage);

// Makes a crash (a fault inside the decoder on a malformed file) end the program the
// same clean way: temporary output removed, one line on standard error, exit 1. An abort
// (the C library's answer to a corrupted heap, a failed assertion) counts as a crash. Each
// thread the program starts calls it too, so that a stack overflow still has a stack to
// report on.
void handleCrashesOnThisThread();

// Runs `attempt`; a fault inside it on this thread (SIGSEGV, SIGBUS, SIGFPE) ends `attempt`
// instead of the program, and false comes back. For a call into a library that faults on some
// malformed inputs (DjVuLibre's text decoder writes through a null buffer for text of length
// zero, which compressed text can hide): what it left half done is given up, its memory
// leaked. Objects of the caller's made inside `attempt` are not destroyed either, so it should
// hold none. A fault on another thread meanwhile ends the program as ever.
bool survivesCrash(const std::function<void()>& attempt);

// Removes the temporary output and exits with ExitStopped ("stopped by a signal") on SIGTERM,
// SIGINT and SIGHUP.
void removeOutputOnTermination();

// `usual` for a wait on DjVuLibre, or a third of the stall limit when that is shorter: a
// wait given up on must be reported before the stall watchdog ends the tool.
std::chrono::milliseconds withinStallLimit(std::chrono::milliseconds usual);

// The program's resident memory now, in bytes; 0 when it cannot be read.
long long residentBytes() noexcept;

// The stall limit: VELLUMCRAFT_STALL_SECONDS when set to a sensible number of seconds
// (fractions allowed, which the tests use), else 60.
double stallSecondsFromEnvironment();

// Ends the program (exit 1, temporary output removed, one line on standard error) when
// progress() has not been called for `stallSeconds` of wall time. The line reads
// "<stalled> for <seconds> s; giving up"; `stalled` must outlive the watchdog.
class Watchdog final {
public:
    Watchdog(double stallSeconds, const char* stalled);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Restarts the clock.
    void progress();

private:
    void run();

    using Clock = std::chrono::steady_clock;
    const double m_stallSeconds;
    const char* const m_stalled;
    std::atomic<Clock::rep> m_last;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace toolsafety
