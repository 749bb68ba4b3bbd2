#pragma once

#include <sys/types.h>
#include <QString>
#include <chrono>

#include "convert/commandline.h"

namespace vc {

// Starts child processes and polls them. The exit code reads 259 while the child still runs.
class ProcessLauncher {
public:
    static constexpr int kStillActive = 259;

    virtual ~ProcessLauncher() = default;

    // Starts the command with no window and no shell. The child's standard error goes to
    // `stderrPath` when it is not empty (created or truncated), else to ours.
    // Returns the process id, or minus the system's error number when it could not start.
    virtual pid_t start(const CommandLine& command, const QString& stderrPath = {});

    // The child's exit code, kStillActive while it runs, 128 + signal when a signal ended it.
    // Reaps the child once it has ended; a pid that is not our child reads as 0.
    virtual int exitCode(pid_t pid);

    // A descriptor that becomes readable when the child ends, or -1; the caller closes it.
    virtual int exitNotifier(pid_t pid);

    // Ends the child: SIGTERM, then SIGKILL when it is still there after kGracePeriod; reaps
    // it. What a child ended by SIGKILL leaves behind is the caller's to remove.
    virtual void kill(pid_t pid);

    static constexpr std::chrono::milliseconds kGracePeriod{2000};
};

}  // namespace vc
