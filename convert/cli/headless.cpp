/*
 * Converts DjVu files without a window. ParseHeadlessArguments turns the command line into
 * HeadlessOptions; RunHeadless then converts plain file lists, RunHeadlessBatch plans this
 * process's share through PrepareShare and records each outcome in a ledger, and RunReportAction
 * summarizes report files or turns them into a retry manifest. Both conversion paths end in
 * runList, which starts one ConversionRun per job, each with its own HeadlessHost and ticker, runs
 * them on threads sharing one launcher and one stop flag, and merges their reports. HeadlessHost
 * takes the window's place, printing progress and answering every box itself.
 */
#include "convert/cli/headless.h"
#include "convert/textrecognition.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <thread>
#include <vector>

#include "convert/archiveplan.h"
#include "convert/documentreport.h"
#include "convert/manifest.h"
#include "joblist/joblistmodel.h"

namespace vc {

// Comparing with the previous text prints a repeated status once; m_text is updated even when
// nothing is printed.
void HeadlessHost::setText(const QString& text) {
    // Only the start of each job is worth a line; the "Please wait.." ticks are not.
    if (text != m_text && text.startsWith(QStringLiteral("Processing: ")) &&
        !text.contains(QStringLiteral("Please wait.. ")))
        std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    m_text = text;
}

// At most one detail line per second: a detail arriving sooner is dropped, not queued, and
// m_detailShown moves only when a line is printed.
void HeadlessHost::setDetail(const QString& detail) {
    const auto now = std::chrono::steady_clock::now();
    if (detail.isEmpty() || now - m_detailShown < std::chrono::seconds(1)) return;
    m_detailShown = now;
    std::fprintf(m_out, "%s\n", detail.toLocal8Bit().constData());
}

// The text is kept for the caller, and a Yes/No question is answered No, any other box Ok, so a
// run never waits for a person.
Dialogs::Answer HeadlessHost::message(const QString& text, const QString&, Buttons buttons, Icon) {
    m_lastMessage = text;
    QString shown = text;
    // CR LF must be replaced before lone CR, or each CR LF would become two line feeds; the
    // report's double CR becomes a blank line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(m_out, "%s\n", shown.toLocal8Bit().constData());
    std::fflush(m_out);
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

// Scans left to right and stops at the first error, --help or --version; later values of jobs,
// OCR, mirror root, report and shard replace earlier ones, while files and --from manifests
// accumulate.
HeadlessOptions ParseHeadlessArguments(const QStringList& arguments,
                                       const std::function<QByteArray(const char*)>& environment) {
    HeadlessOptions options;
    // bad records the action and message on options and returns a copy, so every error path
    // returns in one statement.
    auto bad = [&options](const QString& why) {
        options.action = HeadlessOptions::Action::BadUsage;
        options.error = why;
        return options;
    };
    bool onlyFiles = false;
    bool placed = false;
    bool reportAction = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // The value of an option that takes one, as "--name VALUE" or "--name=VALUE"; false
        // when this argument is not that option.
        QString value;
        bool missing = false;
        // Because takes advances i, the next argument is taken as the value whatever it looks
        // like: "--to --beside" makes "--beside" the folder. A bare name at the end sets missing
        // instead of reading past the list.
        const auto takes = [&](const QString& name) {
            if (a == name) {
                if (i + 1 >= arguments.size()) {
                    missing = true;
                    return true;
                }
                value = arguments.at(++i);
                return true;
            }
            if (!a.startsWith(name + QLatin1Char('='))) return false;
            value = a.mid(name.size() + 1);
            return true;
        };
        // After "--", and for anything without a leading dash, the argument is a file; a lone "-"
        // is also taken as a file.
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            options.files << a;
        } else if (a == QStringLiteral("--")) {
            onlyFiles = true;
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            options.action = HeadlessOptions::Action::Help;
            return options;
        } else if (a == QStringLiteral("--version")) {
            options.action = HeadlessOptions::Action::Version;
            return options;
        } else if (takes(QStringLiteral("--jobs"))) {
            // "--jobs=abc" or "--jobs=0" gets the range message; only a bare --jobs at the end
            // gets this one.
            if (missing) return bad(QStringLiteral("--jobs needs a number"));
            bool ok = false;
            options.jobs = value.toInt(&ok);
            if (!ok || options.jobs < 1 || options.jobs > 256)
                return bad(QStringLiteral("--jobs needs a number from 1 to 256"));
        } else if (a == QStringLiteral("--ocr") || a.startsWith(QStringLiteral("--ocr="))) {
            // a.mid(6) drops the six characters of "--ocr="; either form is then checked by
            // IsLanguageRequest.
            if (a == QStringLiteral("--ocr")) {
                if (i + 1 >= arguments.size())
                    return bad(QStringLiteral("--ocr needs languages (eng+deu, or auto)"));
                options.ocrLanguages = arguments.at(++i);
            } else {
                options.ocrLanguages = a.mid(6);
            }
            if (!IsLanguageRequest(options.ocrLanguages))
                return bad(QStringLiteral("--ocr needs languages (eng+deu, or auto)"));
        } else if (a == QStringLiteral("--beside")) {
            // placed is shared by --to and --beside, so even a repeated --beside or --to is
            // refused.
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            placed = true;
            options.choice = {false, true, {}};
        } else if (takes(QStringLiteral("--to"))) {
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            if (missing || value.isEmpty()) return bad(QStringLiteral("--to needs a folder"));
            placed = true;
            options.choice = {true, false, value};
        } else if (takes(QStringLiteral("--from"))) {
            if (missing || value.isEmpty())
                return bad(
                    QStringLiteral("--from needs a manifest file (or - for standard input)"));
            options.manifests << value;
        } else if (a == QStringLiteral("--null")) {
            options.nullSeparated = true;
        } else if (takes(QStringLiteral("--mirror-from"))) {
            if (missing || value.isEmpty())
                return bad(QStringLiteral("--mirror-from needs a folder"));
            options.mirrorRoot = value;
        } else if (takes(QStringLiteral("--shard"))) {
            if (missing) return bad(QStringLiteral("--shard needs K/N or slurm"));
            QString why;
            options.shard = ParseShard(value, environment, &why);
            if (!options.shard) return bad(why);
        } else if (a == QStringLiteral("--skip-done")) {
            options.skipDone = true;
        } else if (takes(QStringLiteral("--report"))) {
            if (missing || value.isEmpty()) return bad(QStringLiteral("--report needs a file"));
            options.reportFile = value;
        } else if (a == QStringLiteral("--dry-run")) {
            options.dryRun = true;
        } else if (a == QStringLiteral("--summarize") || a == QStringLiteral("--retry-failed")) {
            // The same action given twice is refused too.
            if (reportAction)
                return bad(QStringLiteral("--summarize and --retry-failed exclude each other"));
            reportAction = true;
            options.action = a == QStringLiteral("--summarize")
                                 ? HeadlessOptions::Action::Summarize
                                 : HeadlessOptions::Action::RetryFailed;
        } else {
            return bad(QStringLiteral("unknown option %1").arg(a));
        }
    }
    // In report mode the plain arguments are the report files, and the output and input checks
    // below do not apply.
    if (reportAction) {
        if (options.files.isEmpty()) return bad(QStringLiteral("no report file given"));
        return options;
    }
    // This runs after the scan, so --mirror-from and --to may come in either order.
    if (!options.mirrorRoot.isEmpty() && !options.choice.toFolder)
        return bad(QStringLiteral("--mirror-from needs --to DIR"));
    if (options.files.isEmpty() && options.manifests.isEmpty())
        return bad(QStringLiteral("no DjVu file given"));
    return options;
}

QString HeadlessUsage() {
    return QStringLiteral(
        "Usage: vellumcraft-convert [--to DIR | --beside] [--jobs N] [--ocr LANGS] FILE...\n"
        "       vellumcraft-convert --from MANIFEST [--null] [--to DIR [--mirror-from ROOT]]\n"
        "                           [--shard K/N | --shard slurm] [--skip-done] [--report "
        "R.jsonl]\n"
        "       vellumcraft-convert --summarize R.jsonl...\n"
        "       vellumcraft-convert --retry-failed R.jsonl... [--null] > MANIFEST\n"
        "Converts each DjVu FILE into a PDF, in order.\n"
        "\n"
        "  --to DIR     write every PDF into the folder DIR\n"
        "  --beside     write each PDF beside its DjVu file (the default)\n"
        "  --jobs N     convert N files at once (default: two per processor core), but\n"
        "               never more than one per 300 MB of the machine's memory\n"
        "  --ocr LANGS  read the text of pages that have none, with Tesseract, in the\n"
        "               languages LANGS (eng+deu; auto: the installed ones, at most three;\n"
        "               the data comes in packages such as tesseract-ocr-deu)\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "Batches (any of these options makes one):\n"
        "  --from FILE        also convert the files listed in FILE, one path a line (- for\n"
        "                     standard input); relative paths count from FILE's folder\n"
        "  --null             the manifest's paths end with NUL bytes instead of line breaks\n"
        "  --mirror-from ROOT the PDF of ROOT/a/b/x.djvu goes to DIR/a/b/x.pdf (folders are\n"
        "                     made as needed); every listed file must lie under ROOT\n"
        "  --shard K/N        convert share K (0 to N-1) of N: a share depends only on the\n"
        "                     set of files, and shares are balanced by file size\n"
        "  --shard slurm      the share of this Slurm array task (SLURM_ARRAY_TASK_ID of\n"
        "                     SLURM_ARRAY_TASK_COUNT)\n"
        "  --skip-done        leave alone a file whose PDF this program finished from the\n"
        "                     file as it is now (size and modification time)\n"
        "  --report R.jsonl   add one JSON line per file to R.jsonl (safe to share between\n"
        "                     processes and machines)\n"
        "  --dry-run          list the files this share would convert, and stop\n"
        "  In a batch each file has one PDF path, whatever else is listed: two files that\n"
        "  would be written to one PDF refuse the batch. A file listed twice converts once.\n"
        "\n"
        "  --summarize R.jsonl...     print the totals of reports and every failure\n"
        "  --retry-failed R.jsonl...  print a manifest of the files that failed\n"
        "\n"
        "Exit status: 0 when every file converted completely, 1 when any file failed or\n"
        "lost pages, 2 on bad usage or a batch refused before it began.\n");
}

// Without a request, two jobs per core, counting at least one core; a known memory size caps it at
// one job per kMemoryPerJob bytes, and the result is never below one. For example, 8 cores and no
// request give 16, cut to 5 if memory divided by kMemoryPerJob is 5.
int JobsAtOnce(int requested, int cores, qint64 memoryBytes) {
    int jobs = requested > 0 ? requested : 2 * std::max(1, cores);
    if (memoryBytes > 0)
        jobs = static_cast<int>(std::min<qint64>(jobs, memoryBytes / kMemoryPerJob));
    return std::max(1, jobs);
}

// Returns 0 when either value is unknown, which JobsAtOnce reads as no memory cap.
qint64 PhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? qint64{pages} * pageSize : 0;
}

namespace {

// What a batch adds to a run: the planned output paths and the ledger.
struct BatchJobs {
    // Both stay null outside a batch, where runList is called with {}.
    const QStringList* outputs = nullptr;
    DocumentLedger* ledger = nullptr;
};

std::unique_ptr<RunReport> runList(const JobListModel& list, const OutputChoice& choice,
                                   const QString& ocrLanguages, int jobs, std::FILE* out,
                                   std::atomic<bool>& stop, BatchJobs batch);

}  // namespace

// The planned paths are used only when their count matches the sources; otherwise the host's
// default path rule applies.
QStringList HeadlessHost::outputPaths(const QStringList& sources) {
    if (m_outputs && m_outputs->size() == sources.size()) return *m_outputs;
    return RunHost::outputPaths(sources);
}

void HeadlessHost::jobStarting(const Job& job) {
    // The value the ledger returns here is handed back to it when the job finishes.
    if (m_ledger) m_jobStart = m_ledger->jobStarting(job);
}

void HeadlessHost::jobFinished(const Job& job, const JobOutcome& outcome) {
    if (m_ledger) m_ledger->jobFinished(job, outcome, m_jobStart);
}

std::unique_ptr<RunReport> RunHeadless(const HeadlessOptions& options, int jobs, std::FILE* out,
                                       std::atomic<bool>& stop) {
    if (!OutputLocationAccepted(options.choice)) {
        // Refused once here rather than by every run.
        std::fprintf(out, "%s\n", kMissingFolderMessage);
        return nullptr;
    }
    // Paths as typed are relative to where the command was started; the run needs them whole so
    // that each PDF lands beside its DjVu (or in the folder given), wherever the tools run.
    JobListModel list;
    for (const QString& file : options.files) list.append(QFileInfo(file).absoluteFilePath());
    return runList(list, options.choice, options.ocrLanguages, jobs, out, stop, {});
}

int RunHeadlessBatch(const HeadlessOptions& options, int jobs, std::FILE* out, std::FILE* list,
                     std::atomic<bool>& stop) {
    if (!OutputLocationAccepted(options.choice)) {
        std::fprintf(out, "%s\n", kMissingFolderMessage);
        return 2;
    }
    // Aggregate initialization by position: this order must follow ArchiveRequest's fields.
    ArchiveRequest request{options.files,   options.manifests,  options.nullSeparated,
                           options.choice,  options.mirrorRoot, options.shard,
                           options.skipDone};
    // Whole paths, so that the report and the done records name files wherever they are read.
    if (request.choice.toFolder)
        request.choice.folder = QFileInfo(request.choice.folder).absoluteFilePath();
    ArchiveShare share;
    std::unique_ptr<ReportWriter> report;
    // Either planning or opening the report can refuse the batch with exit code 2 before anything
    // converts; a dry run never opens the report.
    try {
        share = PrepareShare(request);
        if (!options.reportFile.isEmpty() && !options.dryRun)
            report = std::make_unique<ReportWriter>(options.reportFile);
    } catch (const ArchiveError& error) {
        std::fprintf(out, "vellumcraft-convert: %s\n", error.message().toLocal8Bit().constData());
        return 2;
    }
    // A dry run lists this share's sources to the list stream, separated as chosen with --null,
    // and converts nothing.
    if (options.dryRun) {
        for (const PlannedDocument& d : share.todo)
            std::fprintf(list, "%s%c", QFile::encodeName(d.source).constData(),
                         options.nullSeparated ? '\0' : '\n');
        return 0;
    }
    DocumentLedger ledger(std::move(report), !options.mirrorRoot.isEmpty());
    // Files finished before are passed to the ledger as skipped before any conversion starts.
    for (const PlannedDocument& d : share.done) ledger.skipped(d);
    // share.listed counts the whole batch, each document once, so the line tells how many of the
    // total fell to this share.
    if (options.shard)
        std::fprintf(out, "Share %d of %d: %zu of %lld files.\n", options.shard->index,
                     options.shard->count, share.todo.size() + share.done.size(),
                     static_cast<long long>(share.listed));
    if (!share.done.empty())
        std::fprintf(out, "Skipped %zu files already done.\n", share.done.size());
    std::fflush(out);
    // With nothing left to convert, the exit code depends only on whether the ledger wrote
    // everything.
    if (share.todo.empty()) return ledger.allWritten() ? 0 : 1;

    JobListModel jobList;
    QStringList outputs;
    outputs.reserve(static_cast<qsizetype>(share.todo.size()));
    // jobList and outputs are built in step, so output i is the PDF of job i, and their equal
    // count lets HeadlessHost::outputPaths use them.
    for (const PlannedDocument& d : share.todo) {
        jobList.append(d.source);
        outputs << d.output;
    }
    const std::unique_ptr<RunReport> result = runList(jobList, request.choice, options.ocrLanguages,
                                                      jobs, out, stop, {&outputs, &ledger});
    if (!ledger.allWritten())
        std::fprintf(out,
                     "vellumcraft-convert: some report lines or done records could not be "
                     "written\n");
    // 1 when the run gave no report, was stopped, left a file unconverted, or the ledger failed to
    // write; 0 only when none of these happened.
    if (!result) return 1;
    if (result->stopped) {
        std::fprintf(out, "vellumcraft-convert: stopped\n");
        return 1;
    }
    return result->allConverted() && ledger.allWritten() ? 0 : 1;
}

// A retry manifest is written raw to out and exits 0; a summary exits 1 when any file failed or
// was partial. An unreadable report gives exit code 2 with the message on err.
int RunReportAction(const HeadlessOptions& options, std::FILE* out, std::FILE* err) {
    try {
        const ReportSummary summary = SummarizeReports(options.files);
        if (options.action == HeadlessOptions::Action::RetryFailed) {
            const QByteArray manifest = RetryManifest(summary, options.nullSeparated);
            std::fwrite(manifest.constData(), 1, static_cast<size_t>(manifest.size()), out);
            return 0;
        }
        std::fputs(SummaryText(summary).toLocal8Bit().constData(), out);
        return summary.failed == 0 && summary.partial == 0 ? 0 : 1;
    } catch (const ArchiveError& error) {
        std::fprintf(err, "vellumcraft-convert: %s\n", error.message().toLocal8Bit().constData());
        return 2;
    }
}

namespace {

std::unique_ptr<RunReport> runList(const JobListModel& list, const OutputChoice& choice,
                                   const QString& ocrLanguages, int jobs, std::FILE* out,
                                   std::atomic<bool>& stop, BatchJobs batch) {
    // More jobs than files would leave runs idle, so jobs is capped at the list's count and kept
    // at least one.
    jobs = std::clamp(jobs, 1, list.count());
    if (jobs > 1) {
        // Each decoder renders its pages on all cores; several at once share them.
        const int cores = std::max(1, QThread::idealThreadCount());
        // With 8 cores and 3 jobs each decoder gets 2 threads; the variable is set for the whole
        // process, and only when several jobs run.
        qputenv("VELLUMCRAFT_THREADS", QByteArray::number(std::max(1, cores / jobs)));
    }

    ProcessLauncher launcher;
    std::vector<std::unique_ptr<HeadlessHost>> hosts;
    std::vector<std::unique_ptr<RealTicker>> tickers;
    std::vector<std::unique_ptr<ConversionRun>> runs;
    // Each run gets its own host and ticker but shares the launcher, the list and the stop flag;
    // RunSharing carries index k of jobs, and its third value is true only for a single job.
    for (int k = 0; k < jobs; ++k) {
        hosts.push_back(std::make_unique<HeadlessHost>(choice, out, batch.outputs, batch.ledger));
        hosts.back()->setOcrLanguages(ocrLanguages);
        tickers.push_back(std::make_unique<RealTicker>());
        runs.push_back(std::make_unique<ConversionRun>(*hosts.back(), launcher, *tickers.back(),
                                                       RunSharing{k, jobs, jobs == 1, &stop}));
    }

    // Every run reads the stop request (a signal) itself, through its sharing.
    std::vector<std::unique_ptr<RunReport>> reports(static_cast<size_t>(jobs));
    std::vector<std::thread> workers;
    for (int k = 1; k < jobs; ++k)
        workers.emplace_back([&, k] { reports[k] = runs[k]->PushButton2_Click(list); });
    reports[0] = runs[0]->PushButton2_Click(list);
    for (std::thread& w : workers) w.join();

    // A missing first report means no result; a missing later report is left out of the merge.
    if (!reports[0]) return nullptr;
    for (int k = 1; k < jobs; ++k)
        if (reports[k]) reports[0]->merge(*reports[k]);
    // With several runs the merged total is printed here once, and not after a stop.
    if (jobs > 1 && !reports[0]->stopped) {
        QString text = FinalReportText(*reports[0]);
        std::fprintf(out, "%s\n", text.toLocal8Bit().constData());
        std::fflush(out);
    }
    return std::move(reports[0]);
}

}  // namespace

}  // namespace vc
