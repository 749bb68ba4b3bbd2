#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "common/dialogs.h"
#include "common/eventpump.h"
#include "convert/conversionrun.h"
#include "convert/documentledger.h"
#include "convert/shard.h"

namespace vc {

// The run's host without a window: progress and messages go to a stream, questions are
// answered with their default, and there are no dialogs to show.
class HeadlessHost final : public RunHost, private ProgressView, private Dialogs {
public:
    HeadlessHost(OutputChoice choice, std::FILE* out) : m_choice(std::move(choice)), m_out(out) {}
    // A host of a batch: every source's PDF goes where `outputs` says (in list order), and the
    // ledger keeps the books of each job.
    HeadlessHost(OutputChoice choice, std::FILE* out, const QStringList* outputs,
                 DocumentLedger* ledger)
        : m_choice(std::move(choice)), m_out(out), m_outputs(outputs), m_ledger(ledger) {}

    ProgressView& progress() override { return *this; }
    void setMousePointer(int) override {}
    OutputChoice outputChoice() override { return m_choice; }
    QString ocrLanguages() override { return m_ocrLanguages; }
    void setOcrLanguages(const QString& languages) { m_ocrLanguages = languages; }
    Dialogs& dialogs() override { return *this; }
    EventPump& pump() override { return m_pump; }
    QStringList outputPaths(const QStringList& sources) override;
    void jobStarting(const Job& job) override;
    void jobFinished(const Job& job, const JobOutcome& outcome) override;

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
    QString m_ocrLanguages;
    std::FILE* m_out;
    NoEventPump m_pump;
    double m_value = 0;
    QString m_text = QStringLiteral("Progress Bar");
    QString m_lastMessage;
    const QStringList* m_outputs = nullptr;
    DocumentLedger* m_ledger = nullptr;
    DocumentLedger::Start m_jobStart;
    std::chrono::steady_clock::time_point m_detailShown;
};

// What the command line asked for.
struct HeadlessOptions {
    enum class Action { Convert, Help, Version, BadUsage, Summarize, RetryFailed };
    Action action = Action::Convert;
    OutputChoice choice{false, true, {}};
    int jobs = 0;          // files converted at once; 0 means two per processor core
    QString ocrLanguages;  // --ocr: read the text of pages that have none
    QStringList files;     // the documents, or with Summarize and RetryFailed the report files
    QString error;         // for BadUsage

    // A batch (any of these given): documents from manifests, dealt into shares, accounted for.
    QStringList manifests;  // --from FILE, "-" for standard input
    bool nullSeparated = false;
    QString mirrorRoot;
    std::optional<ShardSpec> shard;
    bool skipDone = false;
    QString reportFile;
    bool dryRun = false;  // list the share and convert nothing

    bool isBatch() const {
        return !manifests.isEmpty() || !mirrorRoot.isEmpty() || shard || skipDone ||
               !reportFile.isEmpty() || dryRun;
    }
};

// Parses the arguments after the program name, GNU style: --to DIR, --to=DIR, --beside,
// --jobs N, --jobs=N, --help, --version, and "--" before file names that begin with a dash;
// for batches --from FILE, --null, --mirror-from ROOT, --shard K/N or slurm (read from
// `environment`), --skip-done, --report FILE, --dry-run; and --summarize or --retry-failed
// followed by report files.
HeadlessOptions ParseHeadlessArguments(
    const QStringList& arguments, const std::function<QByteArray(const char*)>& environment =
                                      [](const char* name) { return qgetenv(name); });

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

// Converts this process's share of the batch `options` asks for, `jobs` at a time; messages go
// to `out`, the list of a dry run to `list`. Returns the exit status: 0 when every document of
// the share converted completely (or was done before), 1 when any failed, lost pages or was
// stopped, 2 when the batch was refused before it began.
int RunHeadlessBatch(const HeadlessOptions& options, int jobs, std::FILE* out, std::FILE* list,
                     std::atomic<bool>& stop);

// --summarize and --retry-failed: prints the totals of the report files, or the manifest of the
// documents that failed, on `out`. Returns the exit status (for --summarize 1 when any document
// failed or lost pages).
int RunReportAction(const HeadlessOptions& options, std::FILE* out, std::FILE* err);

}  // namespace vc
