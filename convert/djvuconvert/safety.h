#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace djvuconvert {

// Caps the address space at about 2 GiB so a malformed page fails with an allocation
// error instead of taking the machine's memory. Skipped under AddressSanitizer, which
// reserves far more address space than that. Also keeps malloc from reserving an arena
// per thread, and from holding on to page-sized buffers once they are freed.
void capMemory(int workers);

// Makes a crash (a fault inside the decoder on a malformed file) end the program the
// same clean way: temporary file removed, one line on standard error, exit 1. Each
// thread we start calls it too, so that a stack overflow still has a stack to report on.
void handleCrashesOnThisThread();

// Sets the CPU time budget once the page count is known: 60 s plus 10 s a page. When it
// runs out the program removes its temporary file, says so, and exits with 1.
void setCpuBudget(int pages);

// Ends the program (exit 1, temporary file removed, one line on standard error) when no
// page has finished for `stallSeconds` of wall time.
class Watchdog final {
public:
    explicit Watchdog(double stallSeconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Called whenever a page finishes; restarts the clock.
    void progress();

private:
    void run();

    using Clock = std::chrono::steady_clock;
    const double m_stallSeconds;
    std::atomic<Clock::rep> m_last;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// Writes "DjVuConvert: <text>\n" with one write(2) call; usable from a signal handler.
void writeErrorLine(const char* text) noexcept;

}  // namespace djvuconvert
