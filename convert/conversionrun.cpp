#include "convert/conversionrun.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errorreport.h"
#include "common/paths.h"
#include "convert/staging.h"
#include "convert/tooltable.h"
#include "joblist/joblistmodel.h"

namespace vc {

namespace {

constexpr const char* kStamp = "Quirelle2021/08/31.Form1.PushButton2_Click";
constexpr int kDecoderPartialExit = 3;
constexpr int kFinisherLostExit = 4;

// A tool's last line on standard error, without its program prefix.
QString toolReason(const QString& stderrPath, const char* tool) {
    QFile file(stderrPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines =
        QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) return {};
    QString line = lines.last().trimmed();
    const QString prefix = QString::fromLatin1(tool) + QStringLiteral(": ");
    if (line.startsWith(prefix)) line = line.mid(prefix.size());
    return line;
}

// Why a decoder that said nothing left no image behind.
QString silentDecoderReason(int exitCode) {
    if (exitCode < 0) return QStringLiteral("the decoder could not be started");
    if (exitCode > 128)
        return QStringLiteral("the decoder ended abnormally (signal %1)").arg(exitCode - 128);
    return QStringLiteral("the decoder wrote nothing");
}

// "pages 3, 7 could not be decoded" gives "3, 7".
QString pagesOf(const QString& reason) {
    QStringList numbers;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (auto it = number.globalMatch(reason); it.hasNext();) numbers << it.next().captured();
    return numbers.join(QStringLiteral(", "));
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

// A fresh, empty file in `folder` for tiff2pdf to write into; empty when the folder does not
// take new files. The name starts with a dot so that a file browser hides it meanwhile.
QString createTemporaryOutput(const QString& folder, const QString& baseName) {
    QByteArray pattern =
        QFile::encodeName(JoinPath(folder, QStringLiteral(".%1.pdf.XXXXXX").arg(baseName)));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    // mkstemp makes the file private; the PDF gets the mode any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return QFile::decodeName(pattern);
}

// `path` with " (n)" before its extension.
QString numbered(const QString& path, int n) {
    return path.left(path.size() - 4) + QStringLiteral(" (%1)").arg(n) + path.right(4);
}

}  // namespace

QString FinalReportText(const RunReport& report) {
    QString text = QStringLiteral("Done.");
    if (!report.failed.empty()) {
        text += QStringLiteral("\n\n%1 of %2 files could not be converted:")
                    .arg(report.failed.size())
                    .arg(report.total);
        for (const auto& f : report.failed)
            text += QStringLiteral("\n%1: %2").arg(f.source, f.reason);
    }
    if (!report.partial.empty()) {
        text += QStringLiteral("\n\n%1 files were converted with unreadable pages:")
                    .arg(report.partial.size());
        for (const auto& p : report.partial)
            text += QStringLiteral("\n%1: pages %2").arg(p.source, p.pages);
    }
    if (!report.lost.empty()) {
        text += QStringLiteral(
                    "\n\n%1 files were converted without all of their text, outline or links:")
                    .arg(report.lost.size());
        for (const auto& l : report.lost) text += QStringLiteral("\n%1: %2").arg(l.source, l.what);
    }
    return text;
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
    std::sort(lost.begin(), lost.end(),
              [](const Lost& a, const Lost& b) { return a.index < b.index; });
    std::sort(partial.begin(), partial.end(),
              [](const Partial& a, const Partial& b) { return a.index < b.index; });
    stopped = stopped || other.stopped;
}

ConversionRun::ConversionRun(RunHost& host, ProcessLauncher& launcher, Ticker& ticker,
                             RunSharing sharing)
    : m_host(host), m_launcher(launcher), m_ticker(ticker), m_sharing(sharing) {}

ConversionRun::~ConversionRun() = default;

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
    QString pendingOutput;               // tiff2pdf's temporary result while it is being written
    QString finishedOutput;              // the finishing tool's temporary result
    QHash<QString, QStringList> claims;  // output path -> the different sources that map to it
    m_commandLog.clear();

    RunnerServices services{m_launcher, m_ticker, pump, [this] { return m_stopRequested.load(); }};
    auto stopIfAsked = [this] {
        if (m_stopRequested) throw RunCancelled();
    };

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
        });
        int n = 0;
        g(112, [&] { n = jobs.count(); });
        report->total = std::max(0, (n - m_sharing.index + m_sharing.count - 1) / m_sharing.count);
        // Where job `source` goes: the chosen folder or the source's own, and a number when a
        // different source earlier in the list maps to the same name, so no converted document
        // replaces another of this run.
        auto claimOutput = [&](const QString& source, const QString& outputPath) {
            QStringList& sources = claims[outputPath];
            qsizetype place = sources.indexOf(source);
            if (place < 0) {
                sources.append(source);
                place = sources.size() - 1;
            }
            return place == 0 ? outputPath : numbered(outputPath, static_cast<int>(place) + 1);
        };
        auto outputFor = [&](const QString& source) {
            const OutputChoice choice = m_host.outputChoice();
            const QString name = StripExtension(FileNameOf(source)) + QStringLiteral(".pdf");
            if (choice.toFolder && !choice.besideSource) return JoinPath(choice.folder, name);
            return JoinPath(FolderOf(source), name);
        };
        for (int i = 1; i <= n; ++i) {
            QString source, baseName, outputPath, tifPath, failure;
            if ((i - 1) % m_sharing.count != m_sharing.index) {
                // Another run converts this job; its name still counts for the numbering.
                g(118, [&] { claimOutput(jobs.at(i - 1), outputFor(jobs.at(i - 1))); });
                continue;
            }
            g(114, [&] {
                pump.yield();
                stopIfAsked();
                m_host.setMousePointer(11);
            });
            g(116, [&] { bar.setValue(static_cast<double>(i) / n * 100.0); });
            g(118, [&] { source = jobs.at(i - 1); });
            g(120, [&] {
                bar.setText(QStringLiteral("Processing: ") + FileNameOf(source));
                pump.yield();
            });
            g(122, [&] {
                baseName = StripExtension(FileNameOf(source));
                outputPath = outputFor(source);
            });
            g(124, [&] { outputPath = claimOutput(source, outputPath); });
            if (staging.path().isEmpty()) {
                // Without the tools there is nothing to run, and no folder of ours to work in.
                report->failed.push_back(
                    {source,
                     QStringLiteral("the tools could not be prepared: %1").arg(stagingError), i});
                continue;
            }
            g(126, [&] { tifPath = JoinPath(staging.path(), baseName + QStringLiteral(".tif")); });
            const QString errPath = JoinPath(staging.path(), QStringLiteral("decoder.err"));
            g(128, [&] {
                DeleteQuietly(tifPath);
                DeleteQuietly(errPath);
            });
            int decoderExit = 0;
            g(130, [&] {
                CommandLine decoder(staging.toolPath(kDecoderName));
                decoder.quoted(source)
                    .plain(QStringLiteral("/silent"))
                    .quoted(tifPath, QStringLiteral("/convert="));
                m_commandLog << decoder.text();
                RunOptions options{
                    0, &bar, bar.text(), static_cast<int>(RoundHalfEven(bar.value())), n, errPath};
                decoderExit = RunAndWait(services, decoder, options);
            });
            g(132, [&] {
                // Wait for our own decoder only: another copy of the program, or anyone's
                // program of the same name, must not hold this run up. A short sleep per
                // pass keeps the wait from spinning a core.
                const QString decoderPath = staging.toolPath(kDecoderName);
                while (IsProgramRunning(decoderPath)) {
                    pump.yield();
                    stopIfAsked();
                    m_ticker.sleep(kSliceMilliseconds);
                }
            });
            stopIfAsked();
            const QString reason = toolReason(errPath, kDecoderName);
            if (!QFileInfo(tifPath).isFile()) {
                report->failed.push_back(
                    {source, reason.isEmpty() ? silentDecoderReason(decoderExit) : reason, i});
                continue;
            }
            g(134, [&] {
                pendingOutput = createTemporaryOutput(FolderOf(outputPath), baseName);
                if (pendingOutput.isEmpty())
                    failure = QStringLiteral("output folder not writable: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
            });
            finishedOutput.clear();
            const QString finishErrPath = JoinPath(staging.path(), QStringLiteral("finish.err"));
            int makerExit = 0;
            int finishExit = 0;
            if (failure.isEmpty()) {
                g(136, [&] {
                    CommandLine maker(staging.toolPath(kPdfMakerName));
                    maker.quoted(tifPath).plain(QStringLiteral("-o")).quoted(pendingOutput);
                    m_commandLog << maker.text();
                    RunOptions options{
                        0, &bar, bar.text(), static_cast<int>(RoundHalfEven(bar.value())), n, {}};
                    makerExit = RunAndWait(services, maker, options);
                });
                stopIfAsked();
                g(138, [&] {
                    if (makerExit != 0 || !looksLikeCompletePdf(pendingOutput)) {
                        failure = QStringLiteral("no PDF made");
                        return;
                    }
                    // The images are in; now the DjVu's text, outline, links and metadata.
                    DeleteQuietly(finishErrPath);
                    finishedOutput = createTemporaryOutput(FolderOf(outputPath), baseName);
                    CommandLine finisher(staging.toolPath(kFinisherName));
                    finisher.plain(QStringLiteral("-o"))
                        .quoted(finishedOutput)
                        .plain(QStringLiteral("--"));
                    finisher.quoted(source).quoted(pendingOutput);
                    m_commandLog << finisher.text();
                    RunOptions options{0,          &bar,
                                       bar.text(), static_cast<int>(RoundHalfEven(bar.value())),
                                       n,          finishErrPath};
                    finishExit = finishedOutput.isEmpty() ? kLaunchErrorBase
                                                          : RunAndWait(services, finisher, options);
                });
                stopIfAsked();
            }
            if (failure.isEmpty()) {
                g(140, [&] {
                    // Only a finished PDF replaces what stood at the output path before. When
                    // the finishing tool could not do its part, the plain PDF of the images is
                    // still the user's document, and the report says what it lacks.
                    QString result = pendingOutput;
                    QString lost;
                    if ((finishExit == 0 || finishExit == kFinisherLostExit) &&
                        looksLikeCompletePdf(finishedOutput)) {
                        result = finishedOutput;
                        if (finishExit == kFinisherLostExit)
                            lost = toolReason(finishErrPath, kFinisherName);
                    } else {
                        const QString why = toolReason(finishErrPath, kFinisherName);
                        lost = QStringLiteral(
                                   "text layer, outline, links and metadata not carried over") +
                               (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
                    }
                    if (std::rename(QFile::encodeName(result).constData(),
                                    QFile::encodeName(outputPath).constData()) != 0) {
                        failure =
                            QStringLiteral("cannot replace %1: %2")
                                .arg(outputPath, QString::fromLocal8Bit(std::strerror(errno)));
                        return;
                    }
                    report->converted << outputPath;
                    if (decoderExit == kDecoderPartialExit)
                        report->partial.push_back({source, pagesOf(reason), i});
                    if (!lost.isEmpty()) report->lost.push_back({source, lost, i});
                });
            }
            if (!failure.isEmpty()) report->failed.push_back({source, failure, i});
            g(142, [&] {
                DeleteQuietly(pendingOutput);
                pendingOutput.clear();
                DeleteQuietly(finishedOutput);
                DeleteQuietly(tifPath);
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
        if (m_sharing.showFinalReport) g(148, [&] { dialogs.message(FinalReportText(*report)); });
    } catch (const RunCancelled&) {
        DeleteQuietly(pendingOutput);
        DeleteQuietly(finishedOutput);
        staging.remove();
        m_stagingFolder.clear();
        m_host.setMousePointer(0);
        bar.setValue(0);
        bar.setText(QStringLiteral("Progress Bar"));
        report->stopped = true;
    }
    g(150, [&] { m_converting = false; });
    return report;
}

}  // namespace vc
