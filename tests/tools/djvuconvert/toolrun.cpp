/*
 * Runs a program and returns a ToolRun holding its exit code, whether it ended normally, how long
 * it took, its standard output where kept, and its standard error split into progress lines and
 * everything else. runTool uses a QProcess with an inherited environment that the caller can edit.
 * runThroughRunner goes through the application's RunAndWait, sending standard error to a
 * temporary file that is read back afterwards. runDjVuConvert picks runThroughRunner when the
 * environment is left as it is, and runTool otherwise. Both paths hand their standard error to
 * separateProgress last, once the child has ended.
 */
#include "toolrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "convert/runner.h"
#include "tools/common/toolcontract.h"

namespace {

// A tool's progress lines come at times of the machine's choosing; what the tests compare is
// the rest of what it said.
void separateProgress(ToolRun& run, const QByteArray& err) {
    // A line that toolcontract::progressOf accepts goes to progress. Any other non-empty line goes
    // to err with its newline put back. Empty lines, including the one after a final newline, are
    // dropped, so err ends with exactly one newline per kept line.
    for (const QByteArray& line : err.split('\n')) {
        if (toolcontract::progressOf(std::string_view(line.constData(), size_t(line.size()))))
            run.progress << QString::fromUtf8(line);
        else if (!line.isEmpty())
            run.err += QString::fromUtf8(line) + QLatin1Char('\n');
    }
}

}  // namespace

ToolRun runTool(const QString& program, const QStringList& args, const QStringList& extraEnv,
                int timeoutMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnv) {
        // Only the first '=' splits an entry, so "A=b=c" sets A to "b=c". An entry with no '='
        // removes that variable from the inherited environment.
        const qsizetype eq = entry.indexOf('=');
        if (eq < 0)
            env.remove(entry);
        else
            env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    ToolRun run;
    // If the child has not started within 10 seconds, the run comes back untouched: exitCode -1,
    // finished false, and no output.
    if (!process.waitForStarted(10000)) return run;
    // On timeout the child is killed and reaped, and finished stays false. The exit code and
    // output are still read from the killed process.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
    }
    run.milliseconds = timer.elapsed();
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    separateProgress(run, process.readAllStandardError());
    return run;
}

// The cancel predicate becomes true once more than timeoutMs has passed, and the runner then ends
// the child and throws RunCancelled. The temporary directory holding the stderr file is removed
// when this function returns, which is why the file is read before returning.
ToolRun runThroughRunner(const QString& program, const QStringList& args, int timeoutMs) {
    QTemporaryDir dir;
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    vc::CommandLine command(program);
    for (const QString& arg : args) command.plain(arg);
    vc::ProcessLauncher launcher;
    vc::RealTicker ticker;
    vc::NoEventPump pump;
    QElapsedTimer timer;
    timer.start();
    vc::RunnerServices services{launcher, ticker, pump,
                                [&timer, timeoutMs] { return timer.elapsed() > timeoutMs; }};
    ToolRun run;
    try {
        vc::RunOptions options;
        options.stderrPath = errPath;
        run.exitCode = vc::RunAndWait(services, command, options);
        // Only exit codes 0 to 127 count as finished, so negative codes and codes of 128 or more
        // are reported as not finished.
        run.finished = run.exitCode >= 0 && run.exitCode < 128;
    } catch (const vc::RunCancelled&) {
        run.finished = false;
    }
    run.milliseconds = timer.elapsed();
    QFile err(errPath);
    // If the stderr file was never created, err and progress stay empty.
    if (err.open(QIODevice::ReadOnly)) separateProgress(run, err.readAll());
    return run;
}

ToolRun runDjVuConvert(const QString& source, const QString& target, const QStringList& extraEnv,
                       int timeoutMs) {
    const QString program = QStringLiteral(VC_BIN "/DjVuConvert");
    const QStringList args{source, QStringLiteral("/silent"), QStringLiteral("/convert=") + target};
    // The program's own runner, as a conversion run starts the decoder; a changed environment
    // needs a process of QProcess's making.
    if (extraEnv.isEmpty()) return runThroughRunner(program, args, timeoutMs);
    return runTool(program, args, extraEnv, timeoutMs);
}
