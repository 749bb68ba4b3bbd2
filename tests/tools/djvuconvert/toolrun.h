#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The result of running a program to its end.
struct ToolRun {
    int exitCode = -1;
    bool finished = false;  // false when it did not start or was killed at the timeout
    QString out;
    QString err;           // standard error without the progress lines
    QStringList progress;  // the progress lines, in order
    qint64 milliseconds = 0;
};

// Runs `program` with `args` (no shell), waiting at most `timeoutMs`. Variables in
// `extraEnv` ("NAME=value", or "NAME" alone to remove it) change the inherited
// environment.
ToolRun runTool(const QString& program, const QStringList& args, const QStringList& extraEnv = {},
                int timeoutMs = 60000);

// Runs `program` through the program's own runner (RunAndWait), as a conversion run does;
// standard error is kept, standard output is not. Ends the child at the timeout.
ToolRun runThroughRunner(const QString& program, const QStringList& args, int timeoutMs = 60000);

// build/bin/DjVuConvert <source> /silent /convert=<target>, through the runner unless the
// environment is to be changed
ToolRun runDjVuConvert(const QString& source, const QString& target,
                       const QStringList& extraEnv = {}, int timeoutMs = 60000);
