#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "common/dialogs.h"
#include "common/eventpump.h"
#include "convert/conversionrun.h"

namespace vc {

// The run's host without a window: progress and messages go to a stream, questions are
// answered with their default, and there are no dialogs to show.
class HeadlessHost final : public RunHost, private ProgressView, private Dialogs {
public:
    HeadlessHost(OutputChoice choice, std::FILE* out) : m_choice(std::move(choice)), m_out(out) {}

    ProgressView& progress() override { return *this; }
    void setMousePointer(int) override {}
    OutputChoice outputChoice() override { return m_choice; }
    Dialogs& dialogs() override { return *this; }
    EventPump& pump() override { return m_pump; }

    // The last message the run showed (its final report).
    const QString& lastMessage() const { return m_lastMessage; }

private:
    double value() const override { return m_value; }
    void setValue(double value) override { m_value = value; }
    QString text() const override { return m_text; }
    void setText(const QString& text) override;
    // A line for the page a tool has reached, at most one a second.
    void setDetail(const QString& detail) override;

    Answer message(const QString& text, const QString& title, Buttons buttons, Icon icon) override;
    QString openFiles(const OpenFilesRequest&) override { return {}; }
    QString browseFolder(const QString&, const QString&) override { return {}; }

    OutputChoice m_choice;
    std::FILE* m_out;
    NoEventPump m_pump;
    double m_value = 0;
    QString m_text = QStringLiteral("Progress Bar");
    QString m_lastMessage;
    std::chrono::steady_clock::time_point m_detailShown;
};

// What the command line asked for.
struct HeadlessOptions {
    enum class Action { Convert, Help, Version, BadUsage };
    Action action = Action::Convert;
    OutputChoice choice{false, true, {}};
    int jobs = 0;  // files converted at once; 0 means two per processor core
    QStringList files;
    QString error;  // for BadUsage
};

// Parses the arguments after the program name, GNU style: --to DIR, --to=DIR, --beside,
// --jobs N, --jobs=N, --help, --version, and "--" before file names that begin with a dash.
HeadlessOptions ParseHeadlessArguments(const QStringList& arguments);

QString HeadlessUsage();

// Memory a job may take at most, counted when deciding how many run at once.
inline constexpr qint64 kMemoryPerJob = qint64{300} * 1024 * 1024;

// How many files are converted at once: `requested` (0 means two per core), but never more
// than the machine's memory holds at kMemoryPerJob each, and at least one.
int JobsAtOnce(int requested, int cores, qint64 memoryBytes);

// The machine's physical memory in bytes, 0 when it cannot be told.
qint64 PhysicalMemory();

// Converts the files of `options`, `jobs` at a time, each share of the list in a run of its
// own, and prints one final report on `out`. Returns the merged report, or nothing when the
// run was refused (the reason has been printed).
std::unique_ptr<RunReport> RunHeadless(const HeadlessOptions& options, int jobs, std::FILE* out,
                                       std::atomic<bool>& stop);

}  // namespace vc
