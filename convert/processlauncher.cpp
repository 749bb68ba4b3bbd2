#include "convert/processlauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <QFile>

#include <string>
#include <vector>

extern char** environ;

namespace vc {

pid_t ProcessLauncher::start(const CommandLine& command, const QString& stderrPath) {
    std::vector<std::string> storage;
    // File names go to the child in the file system's own encoding, as they were read.
    storage.push_back(QFile::encodeName(command.program()).toStdString());
    for (const QString& a : command.arguments())
        storage.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string errPath = QFile::encodeName(stderrPath).toStdString();
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // A tool just staged can still be open for writing in a child that another thread of
    // ours is starting at that moment (until it executes its program, the child holds every
    // descriptor we had): the system then refuses to run it for a moment.
    for (int attempt = 0; rc == ETXTBSY && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -rc;
}

int ProcessLauncher::exitCode(pid_t pid) {
    if (pid <= 0) return 0;
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return kStillActive;
    if (r < 0) return 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

int ProcessLauncher::exitNotifier(pid_t pid) {
    if (pid <= 0) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void ProcessLauncher::kill(pid_t pid) {
    if (pid <= 0) return;
    // First the polite request, which our tools answer by removing their temporary output and
    // ending; a child still there after the grace period is ended outright.
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vc
