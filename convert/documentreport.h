#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace vc {

// What became of one document of a batch: one line of a report file.
struct DocumentRecord {
    QString source;
    QString output;
    QString status;     // "complete", "partial" (lost pages, text, outline or links), "failed",
                        // "skipped" (already done)
    int pages = -1;     // pages of the document, -1 when not known
    QString lostPages;  // "3-5, 9"
    QString reason;     // why it failed, or what it lacks
    double seconds = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    QString host;
    QString time;  // when it ended, UTC, ISO 8601
};

// The record as one line of JSON, with its "\n".
QByteArray ToJsonLine(const DocumentRecord& record);

// The record of one line; false when the line is not one (a torn or foreign line).
bool FromJsonLine(const QByteArray& line, DocumentRecord& record);

// Appends records to a report file that many processes, on many machines, share: the file is
// opened with O_APPEND, every record goes in one write of a whole line, under a lock on the
// file (for network file systems), so lines of different writers never mix.
class ReportWriter final {
public:
    // Throws ArchiveError when the file cannot be opened for appending.
    explicit ReportWriter(const QString& path);
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Safe to call from several threads. Returns false when the line could not be written.
    bool append(const DocumentRecord& record);

private:
    int m_fd = -1;
    QString m_path;
    std::mutex m_mutex;
};

// The totals of one or more report files. A document reported more than once counts by its
// last record, except that a "skipped" record does not hide the record of the run that made it.
struct ReportSummary {
    int documents = 0;
    int complete = 0;
    int partial = 0;
    int failed = 0;
    int skipped = 0;  // done by a run whose record is not among these files
    qint64 pages = 0;
    qint64 bytesIn = 0;
    qint64 bytesOut = 0;
    double seconds = 0;  // conversion time of every record, retries included
    int unreadableLines = 0;
    std::vector<DocumentRecord> failures;  // in the order the documents first appear
    std::vector<DocumentRecord> partials;
};

// Reads the report files; throws ArchiveError when one cannot be read.
ReportSummary SummarizeReports(const QStringList& files);

// The summary for people: the totals, then every failure with its reason.
QString SummaryText(const ReportSummary& summary);

// A manifest of the documents that failed, one path a line (or each ended by NUL). Throws
// ArchiveError when a path holds a line break and lines were asked for.
QByteArray RetryManifest(const ReportSummary& summary, bool nullSeparated);

}  // namespace vc
