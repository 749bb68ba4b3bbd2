#include "convert/conversionrun.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/errorreport.h"
#include "common/paths.h"
#include "convert/outputplan.h"
#include "convert/staging.h"
#include "convert/textrecognition.h"
#include "convert/tiffpages.h"
#include "convert/toolmessage.h"
#include "convert/tooltable.h"
#include "joblist/joblistmodel.h"
#include "tools/common/toolcontract.h"

namespace vc {

namespace {

constexpr const char* kStamp = "Quirelle2021/08/31.Form1.PushButton2_Click";
// VellumFinish said "complete with losses" with 4 before the tools shared one contract.
constexpr int kFinisherOldLossesExit = 4;
// A tool writes its output through ".<name>.XXXXXX" beside it; our own temporary names leave
// room for that, so the tool never has to fall back to a name another job could share.
constexpr int kToolTemporaryExtra = 8;
constexpr int kMaxOwnName = NAME_MAX - kToolTemporaryExtra;

// Why a decoder that said nothing left no image behind.
QString silentDecoderReason(int exitCode) {
    if (exitCode < 0) return QStringLiteral("the decoder could not be started");
    if (exitCode > 128)
        return QStringLiteral("the decoder ended abnormally (signal %1)").arg(exitCode - 128);
    return QStringLiteral("the decoder wrote nothing");
}

// " (the disk holding <folder> is full)" when the folder's file system has no room left: a
// tool that failed there most likely failed for that.
QString fullDiskNote(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid() || storage.bytesAvailable() > 64 * 1024) return {};
    return QStringLiteral(" (the disk holding %1 is full)").arg(folder);
}

// True when the file starts like a PDF and ends with the end-of-file marker: a tool stopped
// by a full disk leaves a file that starts right and ends short.
bool looksLikeCompletePdf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-") return false;
    const qint64 size = file.size();
    if (!file.seek(std::max<qint64>(0, size - 1024))) return false;
    return file.readAll().contains("%%EOF");
}

// True when both paths name one file (same device and inode).
bool sameFile(const QString& a, const QString& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A fresh, empty file in `folder` for a tool to write the PDF into; empty when the folder does
// not take new files. The name starts with a dot so that a file browser hides it meanwhile.
QString createTemporaryOutput(const QString& folder, const QString& baseName) {
    const QString name =
        QLatin1Char('.') + FitFileName(baseName, kMaxOwnName - 12) + QStringLiteral(".pdf.XXXXXX");
    QByteArray pattern = QFile::encodeName(JoinPath(folder, name));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    // mkstemp makes the file private; the PDF gets the mode any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return QFile::decodeName(pattern);
}

// Removes what a tool writing `target` may have left beside it when it was ended before it
// could clean up: its ".<name>.XXXXXX" file.
void removeToolLeftovers(const QString& target) {
    if (target.isEmpty()) return;
    const QString folder = FolderOf(target);
    const QString prefix = QLatin1Char('.') + FileNameOf(target) + QLatin1Char('.');
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QStringList hidden =
        dir.entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : hidden)
        if (name.size() == prefix.size() + 6 && name.startsWith(prefix))
            DeleteQuietly(JoinPath(folder, name));
}

// `text` as one safe line for the report.
QString safe(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(
        toolcontract::safeLine(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

// "1 file was", "2 files were".
QString filesWere(qsizetype n) {
    return n == 1 ? QStringLiteral("1 file was") : QStringLiteral("%1 files were").arg(n);
}

}  // namespace

QString FinalReportText(const RunReport& report) {
    QString text = QStringLiteral("Done.");
    const auto line = [&text](const QString& source, const QString& what) {
        text += QLatin1Char('\n') + safe(source) + QStringLiteral(": ") + safe(what);
    };
    if (!report.failed.empty()) {
        text += QStringLiteral("\n\n%1 of %2 %3 could not be converted:")
                    .arg(report.failed.size())
                    .arg(report.total)
                    .arg(report.total == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        for (const auto& f : report.failed) line(f.source, f.reason);
    }
    if (!report.partial.empty()) {
        text += QStringLiteral("\n\n%1 converted with unreadable pages:")
                    .arg(filesWere(static_cast<qsizetype>(report.partial.size())));
        for (const auto& p : report.partial) {
            const bool one = !p.pages.isEmpty() && !p.pages.contains(QLatin1Char(',')) &&
                             !p.pages.contains(QLatin1Char('-'));
            line(p.source,
                 p.pages.isEmpty()
                     ? (p.reason.isEmpty() ? QStringLiteral("some pages") : p.reason)
                     : (one ? QStringLiteral("page ") : QStringLiteral("pages ")) + p.pages);
        }
    }
    if (!report.lost.empty()) {
        const auto n = static_cast<qsizetype>(report.lost.size());
        text += QStringLiteral("\n\n%1 converted without all of %2 text, outline or links:")
                    .arg(filesWere(n), n == 1 ? QStringLiteral("its") : QStringLiteral("their"));
        for (const auto& l : report.lost) line(l.source, l.what);
    }
    if (!report.notConverted.empty()) {
        text += QStringLiteral("\n\n%1 of %2 %3 not converted because the run was stopped:")
                    .arg(report.notConverted.size())
                    .arg(report.total)
                    .arg(report.total == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        for (const auto& n : report.notConverted) text += QLatin1Char('\n') + safe(n.source);
    }
    if (!report.notes.isEmpty()) text += QStringLiteral("\n\n") + report.notes.join('\n');
    return text;
}

QString FolderToOffer(const RunReport& report) {
    if (!report.allConverted() || report.converted.isEmpty()) return {};
    const QString folder = FolderOf(report.converted.first());
    for (const QString& output : report.converted)
        if (FolderOf(output) != folder) return {};
    return folder;
}

QStringList RunHost::outputPaths(const QStringList& sources) {
    return PlanOutputPaths(sources, outputChoice());
}

void RecordOutcome(RunReport& report, const Job& job, const JobOutcome& outcome) {
    if (!outcome.converted) {
        report.failed.push_back({job.source, outcome.failure, job.index});
        return;
    }
    report.converted << job.output;
    if (outcome.someLostPages)
        report.partial.push_back(
            {job.source, outcome.lostPages, job.index, outcome.lostPagesReason});
    if (!outcome.lostExtras.isEmpty())
        report.lost.push_back({job.source, outcome.lostExtras, job.index});
}

bool OutputLocationAccepted(const OutputChoice& choice) {
    // With neither choice made (only possible through edited settings) results go beside
    // their sources, so the folder text does not matter then either.
    const bool beside = choice.besideSource || !choice.toFolder;
    return IsFolder(choice.folder) || beside;
}

void RunReport::merge(const RunReport& other) {
    total += other.total;
    converted += other.converted;
    failed.insert(failed.end(), other.failed.begin(), other.failed.end());
    partial.insert(partial.end(), other.partial.begin(), other.partial.end());
    std::sort(failed.begin(), failed.end(),
              [](const Failed& a, const Failed& b) { return a.index < b.index; });
    lost.insert(lost.end(), other.lost.begin(), other.lost.end());
    for (const QString& note : other.notes)
        if (!notes.contains(note)) notes << note;
    std::sort(lost.begin(), lost.end(),
              [](const Lost& a, const Lost& b) { return a.index < b.index; });
    notConverted.insert(notConverted.end(), other.notConverted.begin(), other.notConverted.end());
    std::sort(notConverted.begin(), notConverted.end(),
              [](const NotConverted& a, const NotConverted& b) { return a.index < b.index; });
    std::sort(partial.begin(), partial.end(),
              [](const Partial& a, const Partial& b) { return a.index < b.index; });
    stopped = stopped || other.stopped;
}

void ConversionRun::JobFiles::removeAll() {
    // A tool ended by a signal it could not catch leaves its own temporary file beside its
    // output; the run knows that name and removes it too.
    // (tiff2pdf writes straight into its file and leaves nothing of its own.)
    removeToolLeftovers(image);
    removeToolLeftovers(finished);
    for (const QString* file : {&image, &pending, &finished}) DeleteQuietly(*file);
    if (!stagingFolder.isEmpty())
        removeToolLeftovers(JoinPath(stagingFolder, QString::fromLatin1(kDecoderName)));
    image.clear();
    pending.clear();
    finished.clear();
}

ConversionRun::ConversionRun(RunHost& host, ProcessLauncher& launcher, Ticker& ticker,
                             RunSharing sharing)
    : m_host(host), m_launcher(launcher), m_ticker(ticker), m_sharing(sharing) {}

ConversionRun::~ConversionRun() = default;

RunnerServices ConversionRun::services() {
    return {m_launcher, m_ticker, m_host.pump(), [this] { return stopRequested(); }};
}

RunOptions ConversionRun::toolOptions(int jobCount, const QString& stderrPath) const {
    ProgressView& bar = m_host.progress();
    return {0,        &bar,      bar.text(), static_cast<int>(RoundHalfEven(bar.value())),
            jobCount, stderrPath};
}

std::unique_ptr<RunReport> ConversionRun::PushButton2_Click(const JobListModel& jobs) {
    GuardedProcedure g(m_host.dialogs(), QString::fromLatin1(kStamp));
    ProgressView& bar = m_host.progress();
    EventPump& pump = m_host.pump();
    Dialogs& dialogs = m_host.dialogs();

    bool leave = false;
    g(100, [&] { leave = m_converting; });
    if (leave) return nullptr;
    g(102, [&] {
        m_converting = true;
        m_stopRequested = false;
        m_stopShown = false;
    });
    g(104, [&] {
        if (jobs.count() > 0) return;
        dialogs.message(QString::fromLatin1(kNoFilesMessage));
        m_converting = false;
        leave = true;
    });
    if (leave) return nullptr;
    g(106, [&] {
        if (OutputLocationAccepted(m_host.outputChoice())) return;
        dialogs.message(QString::fromLatin1(kMissingFolderMessage));
        m_converting = false;
        leave = true;
    });
    if (leave) return nullptr;

    auto report = std::make_unique<RunReport>();
    StagingFolder staging;
    JobFiles files;
    m_commandLog.clear();
    int n = 0;
    int current = 0;  // the job in progress, from 1
    QStringList sources, plan;

    try {
        g(108, [&] { m_host.setMousePointer(11); });
        QString stagingError;
        g(110, [&] {
            try {
                staging.stage(TempFolder());
            } catch (const Fault& fault) {
                stagingError = fault.description();
                throw;
            }
            m_stagingFolder = staging.path();
            const TextRecognition reading = TextRecognitionFor(m_host.ocrLanguages());
            m_ocrLanguages = reading.languages;
            if (!reading.note.isEmpty()) report->notes << reading.note;
        });
        // The list as it stands now, and where each of its jobs goes.
        g(112, [&] {
            n = jobs.count();
            for (int k = 0; k < n; ++k) sources << jobs.at(k);
            plan = m_host.outputPaths(sources);
        });
        report->total = std::max(0, (n - m_sharing.index + m_sharing.count - 1) / m_sharing.count);
        for (int i = 1; i <= n; ++i) {
            if ((i - 1) % m_sharing.count != m_sharing.index) continue;  // another run's share
            Job job;
            job.index = i;
            current = i;
            g(114, [&] {
                pump.yield();
                if (stopRequested()) throw RunCancelled();
                m_host.setMousePointer(11);
            });
            g(116, [&] { bar.setValue(static_cast<double>(i) / n * 100.0); });
            g(118, [&] { job.source = sources.value(i - 1); });
            g(120, [&] {
                bar.setText(QStringLiteral("Processing: ") + FileNameOf(job.source));
                pump.yield();
            });
            g(122, [&] {
                job.output = plan.value(i - 1);
                m_host.jobStarting(job);
            });
            JobOutcome outcome;
            if (staging.path().isEmpty()) {
                // Without the tools there is nothing to run, and no folder of ours to work in.
                outcome.failure =
                    QStringLiteral("the tools could not be prepared: %1").arg(stagingError);
            } else {
                outcome = convertJob(g, job, n, staging.path(), files);
            }
            RecordOutcome(*report, job, outcome);
            g(142, [&] {
                files.removeAll();
                m_host.jobFinished(job, outcome);
            });
        }
        g(144, [&] {
            pump.yield();
            staging.remove();
            m_stagingFolder.clear();
        });
        g(146, [&] {
            m_host.setMousePointer(0);
            bar.setValue(0);
            bar.setText(QStringLiteral("Progress Bar"));
        });
        if (m_sharing.showFinalReport) g(148, [&] { showFinalReport(*report); });
    } catch (const RunCancelled&) {
        files.removeAll();
        staging.remove();
        m_stagingFolder.clear();
        m_host.setMousePointer(0);
        bar.setValue(0);
        bar.setText(QStringLiteral("Progress Bar"));
        report->stopped = true;
        for (int i = std::max(current, 1); i <= n; ++i)
            if ((i - 1) % m_sharing.count == m_sharing.index)
                report->notConverted.push_back({sources.value(i - 1), i});
        if (m_stopShown && m_sharing.showFinalReport)
            g(148, [&] { dialogs.message(FinalReportText(*report)); });
    }
    g(150, [&] { m_converting = false; });
    return report;
}

void ConversionRun::stopIfToolWasStopped(int exitCode) {
    if (exitCode != toolcontract::ExitStopped && exitCode != 128 + SIGTERM &&
        exitCode != 128 + SIGINT && exitCode != 128 + SIGHUP)
        return;
    for (int waited = 0; waited < kStopGraceMilliseconds; waited += kSliceMilliseconds) {
        if (stopRequested()) throw RunCancelled();
        m_ticker.sleep(kSliceMilliseconds);
    }
    if (stopRequested()) throw RunCancelled();
}

void ConversionRun::showFinalReport(const RunReport& report) {
    const QString text = FinalReportText(report);
    const QString folder = FolderToOffer(report);
    if (folder.isEmpty()) {
        m_host.dialogs().message(text);
        return;
    }
    if (m_host.dialogs().message(text, {}, Dialogs::Buttons::OkOpenFolder) ==
        Dialogs::Answer::OpenFolder)
        m_host.openFolder(folder);
}

JobOutcome ConversionRun::convertJob(GuardedProcedure& g, const Job& job, int jobCount,
                                     const QString& stagingFolder, JobFiles& files) {
    EventPump& pump = m_host.pump();
    RunnerServices runner = services();
    const auto stopIfAsked = [this] {
        if (stopRequested()) throw RunCancelled();
    };
    JobOutcome outcome;
    const QString baseName = StripExtension(FileNameOf(job.source));
    const QString outputFolder = FolderOf(job.output);
    files.stagingFolder = stagingFolder;

    g(124, [&] {
        if (job.output.isEmpty())
            outcome.failure = QStringLiteral("no output path could be planned");
        else if (sameFile(job.source, job.output))
            outcome.failure =
                QStringLiteral("the PDF would replace its own source %1").arg(job.output);
        else if (!QFileInfo::exists(job.source) && job.source.contains(QChar::ReplacementCharacter))
            outcome.failure =
                QStringLiteral("the file name is not valid UTF-8; rename the file to convert it");
    });
    if (!outcome.failure.isEmpty()) return outcome;

    g(126, [&] {
        files.image = JoinPath(stagingFolder,
                               FitFileName(baseName, kMaxOwnName - 4) + QStringLiteral(".tif"));
    });
    const QString errPath = JoinPath(stagingFolder, QStringLiteral("decoder.err"));
    g(128, [&] {
        DeleteQuietly(files.image);
        DeleteQuietly(errPath);
    });
    int decoderExit = 0;
    g(130, [&] {
        CommandLine decoder(JoinPath(stagingFolder, QString::fromLatin1(kDecoderName)));
        decoder.quoted(job.source)
            .plain(QStringLiteral("/silent"))
            .quoted(files.image, QStringLiteral("/convert="));
        m_commandLog << decoder.text();
        decoderExit = RunAndWait(runner, decoder, toolOptions(jobCount, errPath));
    });
    g(132, [&] {
        // Wait for our own decoder only: another copy of the program, or anyone's program of
        // the same name, must not hold this run up. A short sleep per pass keeps the wait from
        // spinning a core.
        const QString decoderPath = JoinPath(stagingFolder, QString::fromLatin1(kDecoderName));
        while (IsProgramRunning(decoderPath)) {
            pump.yield();
            stopIfAsked();
            m_ticker.sleep(kSliceMilliseconds);
        }
    });
    stopIfToolWasStopped(decoderExit);
    stopIfAsked();
    const ToolMessage decoded = ReadToolMessage(errPath, kDecoderName);
    const bool decoderDone = decoderExit == toolcontract::ExitComplete ||
                             decoderExit == toolcontract::ExitCompleteWithLosses;
    if (!decoderDone || !QFileInfo(files.image).isFile()) {
        outcome.failure =
            decoded.reason.isEmpty() ? silentDecoderReason(decoderExit) : decoded.reason;
        if (decoded.reason.isEmpty()) outcome.failure += fullDiskNote(stagingFolder);
        return outcome;
    }
    outcome.pages = CountTiffPages(files.image);
    std::set<int> lostPages = decoded.lostPages;
    bool someLostPages =
        decoderExit == toolcontract::ExitCompleteWithLosses || decoded.namedLostPages;

    g(134, [&] {
        files.pending = createTemporaryOutput(outputFolder, baseName);
        if (files.pending.isEmpty())
            outcome.failure = QStringLiteral("output folder not writable: %1").arg(systemError());
    });
    if (!outcome.failure.isEmpty()) return outcome;

    const QString finishErrPath = JoinPath(stagingFolder, QStringLiteral("finish.err"));
    int makerExit = 0;
    int finishExit = 0;
    g(136, [&] {
        CommandLine maker(JoinPath(stagingFolder, QString::fromLatin1(kPdfMakerName)));
        maker.plain(QStringLiteral("-o"))
            .quoted(files.pending)
            .plain(QStringLiteral("--"))
            .quoted(files.image);
        m_commandLog << maker.text();
        makerExit = RunAndWait(runner, maker, toolOptions(jobCount, {}));
    });
    stopIfToolWasStopped(makerExit);
    stopIfAsked();
    g(138, [&] {
        if (makerExit != 0 || !looksLikeCompletePdf(files.pending)) {
            outcome.failure = QStringLiteral("no PDF made") + fullDiskNote(outputFolder);
            return;
        }
        // The images are in; now the DjVu's text, outline, links and metadata.
        DeleteQuietly(finishErrPath);
        files.finished = createTemporaryOutput(outputFolder, baseName);
        CommandLine finisher(JoinPath(stagingFolder, QString::fromLatin1(kFinisherName)));
        finisher.plain(QStringLiteral("-o")).quoted(files.finished);
        if (!m_ocrLanguages.isEmpty())
            finisher.plain(QStringLiteral("--ocr")).quoted(m_ocrLanguages);
        finisher.plain(QStringLiteral("--"));
        finisher.quoted(job.source).quoted(files.pending);
        m_commandLog << finisher.text();
        finishExit = files.finished.isEmpty()
                         ? kLaunchErrorBase
                         : RunAndWait(runner, finisher, toolOptions(jobCount, finishErrPath));
    });
    stopIfToolWasStopped(finishExit);
    stopIfAsked();
    if (!outcome.failure.isEmpty()) return outcome;

    g(140, [&] {
        // Only a finished PDF replaces what stood at the output path before. When the
        // finishing tool could not do its part, the plain PDF of the images is still the
        // user's document, and the report says what it lacks.
        QString result = files.pending;
        const ToolMessage finished = ReadToolMessage(finishErrPath, kFinisherName);
        const bool withLosses = finishExit == toolcontract::ExitCompleteWithLosses ||
                                finishExit == kFinisherOldLossesExit;
        if ((finishExit == toolcontract::ExitComplete || withLosses) &&
            looksLikeCompletePdf(files.finished)) {
            result = files.finished;
            lostPages.insert(finished.lostPages.begin(), finished.lostPages.end());
            someLostPages = someLostPages || finished.namedLostPages;
            if (withLosses && !finished.namedLostPages) outcome.lostExtras = finished.reason;
        } else {
            outcome.lostExtras =
                QStringLiteral("text layer, outline, links and metadata not carried over") +
                (finished.reason.isEmpty() ? QString() : QStringLiteral(": ") + finished.reason);
        }
        // A PDF that replaces an older one keeps the older one's permissions.
        struct stat older {};
        if (::stat(QFile::encodeName(job.output).constData(), &older) == 0 &&
            S_ISREG(older.st_mode))
            ::chmod(QFile::encodeName(result).constData(), older.st_mode & 07777);
        if (sameFile(job.source, job.output)) {
            outcome.failure =
                QStringLiteral("the PDF would replace its own source %1").arg(job.output);
            return;
        }
        if (std::rename(QFile::encodeName(result).constData(),
                        QFile::encodeName(job.output).constData()) != 0) {
            outcome.failure =
                QStringLiteral("cannot replace %1: %2").arg(job.output, systemError());
            return;
        }
        outcome.converted = true;
        outcome.someLostPages = someLostPages;
        outcome.lostPages = QString::fromStdString(toolcontract::pageRanges(lostPages));
        outcome.lostPagesReason = decoded.reason;
    });
    return outcome;
}

}  // namespace vc
