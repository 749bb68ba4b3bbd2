#include "convert/documentledger.h"

#include <QDateTime>
#include <QDir>
#include <QSysInfo>

#include "common/paths.h"

namespace vc {

DocumentLedger::DocumentLedger(std::unique_ptr<ReportWriter> report, bool makeFolders)
    : m_report(std::move(report)),
      m_makeFolders(makeFolders),
      m_host(QSysInfo::machineHostName()) {}

QString DocumentLedger::statusOf(const JobOutcome& outcome) {
    if (!outcome.converted) return QStringLiteral("failed");
    return outcome.someLostPages || !outcome.lostExtras.isEmpty() ? QStringLiteral("partial")
                                                                  : QStringLiteral("complete");
}

DocumentLedger::Start DocumentLedger::jobStarting(const Job& job) {
    Start start;
    start.timer.start();
    start.source = StampOf(job.source);
    // A failure to make the folder shows as the job's own failure to write there.
    if (m_makeFolders && !job.output.isEmpty()) QDir().mkpath(FolderOf(job.output));
    return start;
}

void DocumentLedger::jobFinished(const Job& job, const JobOutcome& outcome, const Start& start) {
    DocumentRecord record;
    record.source = job.source;
    record.output = job.output;
    record.status = statusOf(outcome);
    record.pages = outcome.pages;
    record.lostPages = outcome.lostPages;
    if (!outcome.converted)
        record.reason = outcome.failure;
    else if (!outcome.lostExtras.isEmpty())
        record.reason = outcome.lostExtras;
    else if (outcome.someLostPages)
        record.reason = outcome.lostPagesReason;
    record.seconds = static_cast<double>(start.timer.nsecsElapsed()) / 1e9;
    record.bytesIn = start.source ? start.source->size : 0;
    if (outcome.converted) {
        const std::optional<FileStamp> pdf = StampOf(job.output);
        record.bytesOut = pdf ? pdf->size : 0;
        // Only a complete PDF is done: one that lost pages or its text may come out whole on
        // another pass (the finishing tool may have been stopped by a memory limit). The record
        // goes beside the PDF before the report says so, so a report line "complete" always
        // has its record.
        if (record.status == QLatin1String("complete") &&
            (!start.source || !WriteDoneRecord(job.source, *start.source, job.output)))
            m_allWritten = false;
    }
    write(record);
}

void DocumentLedger::skipped(const PlannedDocument& document) {
    DocumentRecord record;
    record.source = document.source;
    record.output = document.output;
    record.status = QStringLiteral("skipped");
    record.reason = QStringLiteral("already done");
    const std::optional<FileStamp> source = StampOf(document.source);
    const std::optional<FileStamp> pdf = StampOf(document.output);
    record.bytesIn = source ? source->size : 0;
    record.bytesOut = pdf ? pdf->size : 0;
    write(record);
}

void DocumentLedger::write(DocumentRecord record) {
    if (!m_report) return;
    record.host = m_host;
    record.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (!m_report->append(record)) m_allWritten = false;
}

}  // namespace vc
