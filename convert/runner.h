#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "common/eventpump.h"
#include "common/fault.h"
#include "convert/commandline.h"
#include "convert/processlauncher.h"

namespace vc {

// The progress bar as the runner sees it: a value on a 0..100 scale (larger values show as
// full) and a text of its own.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual double value() const = 0;
    virtual void setValue(double value) = 0;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    // How far the running tool has come, "Processing: a.djvu, page 3 of 800", while it says
    // so; empty when it does not. The bar's text stays as it is.
    virtual void setDetail(const QString& detail) = 0;
};

// The clock of the wait loop.
class Ticker {
public:
    virtual ~Ticker() = default;
    // Waits one tick. When `wakeFd` is not -1 the wait may end early once that descriptor
    // becomes readable (the child has ended), so a finished tool costs no idle time.
    virtual void sleep(int milliseconds, int wakeFd = -1) = 0;
};

class RealTicker final : public Ticker {
public:
    void sleep(int milliseconds, int wakeFd = -1) override;
};

// Thrown out of RunAndWait when the run was asked to stop; the child has been ended.
class RunCancelled final : public Interruption {};

struct RunnerServices {
    ProcessLauncher& launcher;
    Ticker& ticker;
    EventPump& pump;
    // Asked on every tick; true ends the child and throws RunCancelled.
    std::function<bool()> cancelRequested = [] { return false; };
};

inline constexpr int kLaunchErrorBase = -2147221504;
inline constexpr int kTickMilliseconds = 100;
inline constexpr int kSliceMilliseconds = 20;
inline constexpr int kQuietTicks = 49;
inline constexpr int kAdvanceTicks = 150;

struct RunOptions {
    std::optional<int> windowStyle;  // 0 hidden .. 6; absent or out of range means 6
    ProgressView* bar = nullptr;
    QString baseText;
    int startValue = 0;
    int itemCount = 1;
    QString stderrPath;  // where the child's standard error goes, if anywhere
};

// Starts the command and waits for it to end while the window stays alive; after a quiet
// period of about 5 s the bar counts "Please wait.. N" ticks and moves on by a tenth of one
// item's share every 15 s, never past the item's ceiling. The newest progress line the tool
// wrote to `stderrPath` is the bar's detail: the base text and "page P of N".
// Returns the exit code, or the launch error plus kLaunchErrorBase when it could not start.
int RunAndWait(RunnerServices& services, const CommandLine& command, const RunOptions& options);

// The window style RunAndWait uses for a given one.
int EffectiveWindowStyle(std::optional<int> requested);

// Rounds to the nearest whole number, halves to even.
double RoundHalfEven(double value);

// True while any process whose executable's base name equals `name`, ignoring letter case,
// is running. Processes we may not inspect are skipped.
bool IsProcessRunning(const QString& name);

// True while any process runs the program file at `executablePath` (this run's own staged
// copy), whatever other programs of the same name run beside it.
bool IsProgramRunning(const QString& executablePath);

}  // namespace vc
