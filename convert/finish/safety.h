#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vellumfinish {

// Caps the address space at about 2 GiB so that a malformed document fails with an
// allocation error rather than taking the machine's memory. Skipped under AddressSanitizer,
// which reserves far more address space than that.
void capMemory();

// Sets the CPU time budget: 60 s plus 2 s a page. When it runs out the program removes its
// temporary file, says so and exits with 1.
void setCpuBudget(int pages);

// Removes the temporary output and exits with 1 on SIGTERM, SIGINT and SIGHUP.
void removeOutputOnTermination();

// Ends the program (exit 1, temporary file removed, one line on standard error) when
// progress() has not been called for `stallSeconds` of wall time.
class Watchdog final {
public:
    explicit Watchdog(double stallSeconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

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

// The output while it is written: a hidden temporary file beside the target, renamed over
// the target by commit(). The target path is never touched before; a TemporaryOutput
// destroyed without commit() removes its file.
class TemporaryOutput final {
public:
    // Throws std::runtime_error when the temporary file cannot be created.
    explicit TemporaryOutput(std::string target);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // The open file; the caller writes it and closes it with closeFile().
    std::FILE* file() const { return m_file; }
    const std::string& path() const { return m_path; }
    // Closes the file; throws std::runtime_error when that fails (a full disk shows here).
    void closeFile();
    // Renames the finished file over the target; throws std::runtime_error on failure.
    void commit();

private:
    std::string m_target;
    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

// Removes the temporary output being written, if any. Safe in a signal handler or another
// thread just before the process ends.
void removeTemporaryOutputNow() noexcept;

// The stall limit: VELLUMCRAFT_STALL_SECONDS when set to a sensible number of seconds (the
// decoder reads the same variable), else 60.
double stallSecondsFromEnvironment();

// Writes "VellumFinish: <text>\n" with one write(2); usable from a signal handler.
void writeErrorLine(const char* text) noexcept;

}  // namespace vellumfinish
