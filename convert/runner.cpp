/*
 * Runs an external command and waits for it while keeping a progress view responsive. RunAndWait
 * starts the child through the services' launcher and polls its exit code each tick. Between polls
 * it sleeps in slices on the child's exit descriptor and pumps events. On cancellation it kills
 * the child and throws RunCancelled. It shows the newest progress from the child's standard-error
 * file, and after kQuietTicks a "Please wait" counter and a bar value that advances in steps.
 * IsProcessRunning and IsProgramRunning scan /proc for a matching executable.
 */
#include "convert/runner.h"

#include <poll.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <chrono>
#include <cmath>
#include <thread>

#include "convert/toolmessage.h"

namespace vc {

void RealTicker::sleep(int milliseconds, int wakeFd) {
    if (wakeFd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return;
    }
    // poll returns early when the descriptor becomes readable, as the exit notifier does when the
    // child ends. Its result is ignored because the caller checks the exit code again.
    pollfd fd{wakeFd, POLLIN, 0};
    ::poll(&fd, 1, milliseconds);
}

int EffectiveWindowStyle(std::optional<int> requested) {
    // Missing or outside 0..6 gives 6.
    if (!requested || *requested < 0 || *requested > 6) return 6;
    return *requested;
}

double RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff > 0.5) return floor + 1;
    if (diff < 0.5) return floor;
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 2.4 gives 2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1;
}

int RunAndWait(RunnerServices& services, const CommandLine& command, const RunOptions& options) {
    // There are no windows to hide on this platform; the style only matters elsewhere.
    (void)EffectiveWindowStyle(options.windowStyle);
    const pid_t pid = services.launcher.start(command, options.stderrPath);
    // start returns minus the error number, so launch failures map above kLaunchErrorBase and stay
    // apart from ordinary exit codes.
    if (pid <= 0) return -pid + kLaunchErrorBase;

    const int exitFd = services.launcher.exitNotifier(pid);
    // Both guards run on every exit, including the RunCancelled throw.
    const auto closeExitFd = qScopeGuard([exitFd] {
        if (exitFd >= 0) ::close(exitFd);
    });
    ProgressView* bar = options.bar;
    const auto clearDetail = qScopeGuard([bar] {
        if (bar != nullptr) bar->setDetail({});
    });
    QString detail;
    const auto showProgress = [&] {
        if (bar == nullptr || options.stderrPath.isEmpty()) return;
        const auto progress = NewestProgress(options.stderrPath);
        if (!progress) return;
        const QString now = (options.baseText.isEmpty() ? QString() : options.baseText + ", ") +
                            ProgressText(*progress);
        // The view is touched only when the text changes.
        if (now == detail) return;
        detail = now;
        bar->setDetail(detail);
    };
    int ticks = 0;
    int exitCode = 0;
    do {
        exitCode = services.launcher.exitCode(pid);
        services.pump.yield();
        // Cancellation is honoured only while the child runs. kill reaps the child before the
        // throw.
        if (exitCode == ProcessLauncher::kStillActive && services.cancelRequested()) {
            services.launcher.kill(pid);
            throw RunCancelled();
        }
        if (exitCode == ProcessLauncher::kStillActive) {
            // One tick, in slices with the window's events handled between them, so that a
            // long tool never leaves the window unanswered for a whole tick.
            for (int slice = 0; slice < kTickMilliseconds / kSliceMilliseconds; ++slice) {
                services.ticker.sleep(kSliceMilliseconds, exitFd);
                services.pump.yield();
            }
            showProgress();
        }
        if (bar != nullptr) {
            services.pump.yield();
            ++ticks;
            if (ticks > kQuietTicks) {
                services.pump.yield();
                // waited is 0 on the first tick past kQuietTicks.
                const int waited = ticks - (kQuietTicks + 1);
                const QString prefix = options.baseText.isEmpty()
                                           ? QString()
                                           : options.baseText + QStringLiteral(", ");
                bar->setText(prefix + QStringLiteral("Please wait.. ") + QString::number(waited));
                if (waited % kAdvanceTicks == 0) {
                    // With 4 items and startValue 25, the share is 25, step is RoundHalfEven(2.5)
                    // = 2 and ceiling is RoundHalfEven(48) = 48. Every kAdvanceTicks the value is
                    // 25 + 2k, held at 48.
                    const double share = 100.0 / options.itemCount;
                    const double step = RoundHalfEven(share / 10.0);
                    const double ceiling = RoundHalfEven(share + options.startValue - step);
                    const double value =
                        static_cast<double>(waited) / kAdvanceTicks * step + options.startValue;
                    bar->setValue(value >= ceiling ? ceiling : value);
                }
                services.pump.yield();
            }
            services.pump.yield();
        }
        services.pump.yield();
    } while (exitCode == ProcessLauncher::kStillActive);

    // Puts back the label that the counter replaced.
    if (bar != nullptr)
        bar->setText(options.baseText.isEmpty() ? QStringLiteral("Progress Bar")
                                                : options.baseText);
    return exitCode;
}

namespace {

// True when the executable of any running process we may inspect satisfies `matches`.
template <class Matches>
bool anyProcess(Matches matches) {
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        // Only numeric entries of /proc are processes.
        pid.toInt(&numeric);
        if (!numeric) continue;
        // The link target is empty for processes whose exe cannot be read, and those are skipped.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty() && matches(exe)) return true;
    }
    return false;
}

}  // namespace

bool IsProcessRunning(const QString& name) {
    const QString wanted = name.toUpper();
    return anyProcess([&wanted](const QString& exe) {
        const QString base = QFileInfo(exe).fileName();
        // Base names are compared ignoring case, and the length check skips most uppercase
        // conversions.
        return base.size() == wanted.size() && base.toUpper() == wanted;
    });
}

bool IsProgramRunning(const QString& executablePath) {
    // The canonical path resolves symlinks, as /proc exe targets do. A file that does not exist
    // gives an empty path and false.
    const QString wanted = QFileInfo(executablePath).canonicalFilePath();
    if (wanted.isEmpty()) return false;
    return anyProcess([&wanted](const QString& exe) { return exe == wanted; });
}

}  // namespace vc
