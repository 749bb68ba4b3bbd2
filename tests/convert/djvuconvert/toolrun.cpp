/*
 * runTool runs a program with the system environment adjusted by extraEnv, waits for it within a
 * time limit and gathers the exit code, normal-exit flag, elapsed milliseconds and both output
 * streams into a ToolRun. runDjVuConvert builds the decoder's source, /silent and /convert=
 * arguments.
 */
#include "toolrun.h"

#include <QElapsedTimer>
#include <QProcess>

ToolRun runTool(const QString& program, const QStringList& args, const QStringList& extraEnv,
                int timeoutMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each "NAME=value" entry sets a variable, split at the first '=', so "A=b=c" sets A to "b=c".
    // An entry without '=' removes that name.
    for (const QString& entry : extraEnv) {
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
    // If the program does not start within 10 seconds, the result keeps its default values.
    if (!process.waitForStarted(10000)) return run;
    // On timeout the process is killed and reaped, and finished is not set to true.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
    }
    run.milliseconds = timer.elapsed();
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ToolRun runDjVuConvert(const QString& source, const QString& target, const QStringList& extraEnv,
                       int timeoutMs) {
    return runTool(QStringLiteral(VC_BIN "/DjVuConvert"),
                   {source, QStringLiteral("/silent"), QStringLiteral("/convert=") + target},
                   extraEnv, timeoutMs);
}
