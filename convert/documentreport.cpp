/*
 * Writes and reads batch reports of one JSON object a line. ToJsonLine and FromJsonLine turn a
 * DocumentRecord into a line and back. ReportWriter appends lines under a thread mutex and a file
 * lock, and SummarizeReports reads the files back. The summary keeps one record per source, in the
 * order sources first appear. A later record replaces an earlier one unless it is skipped and the
 * earlier one is not. SummaryText and RetryManifest only read that summary, one for people and one
 * as a list of failed paths to run again.
 */
#include "convert/documentreport.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "convert/manifest.h"
#include "tools/common/toolcontract.h"

namespace vc {

namespace {

// The record that counts for a document, by the rule of ReportSummary.
bool replaces(const DocumentRecord& newer, const DocumentRecord& older) {
    // Only a skipped record can lose. With "failed" then "skipped", "failed" stays; with "skipped"
    // then "skipped", the newer one wins; a newer record of any other status always wins.
    return newer.status != QLatin1String("skipped") || older.status == QLatin1String("skipped");
}

// `text` as one safe line: a file name may hold a line break or an escape sequence.
QString safe(const QString& text) {
    // safeLine takes a view of bytes, so the text goes to UTF-8 and back again.
    const QByteArray bytes = text.toUtf8();
    return QString::fromStdString(
        toolcontract::safeLine(std::string_view(bytes.constData(), size_t(bytes.size()))));
}

}  // namespace

QByteArray ToJsonLine(const DocumentRecord& r) {
    // Seconds are rounded to milliseconds: 1.23456 becomes qRound64(1234.56) = 1235, then 1.235.
    const QJsonObject object{
        {QStringLiteral("source"), r.source},
        {QStringLiteral("output"), r.output},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("pages"), r.pages},
        {QStringLiteral("lost_pages"), r.lostPages},
        {QStringLiteral("reason"), r.reason},
        {QStringLiteral("seconds"), qRound64(r.seconds * 1000) / 1000.0},
        {QStringLiteral("bytes_in"), r.bytesIn},
        {QStringLiteral("bytes_out"), r.bytesOut},
        {QStringLiteral("host"), r.host},
        {QStringLiteral("time"), r.time},
    };
    // Compact JSON escapes line breaks inside strings, so each record takes exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool FromJsonLine(const QByteArray& line, DocumentRecord& r) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // A torn line from a cut-short write fails to parse here, and so does a line that is not an
    // object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject o = document.object();
    r.source = o.value(QStringLiteral("source")).toString();
    r.status = o.value(QStringLiteral("status")).toString();
    // Only source and status are required; every other field falls back to its default.
    if (r.source.isEmpty() || r.status.isEmpty()) return false;
    r.output = o.value(QStringLiteral("output")).toString();
    // A missing or non-numeric "pages" stays -1, "not known", the same as a record written without
    // a page count.
    r.pages = o.value(QStringLiteral("pages")).toInt(-1);
    r.lostPages = o.value(QStringLiteral("lost_pages")).toString();
    r.reason = o.value(QStringLiteral("reason")).toString();
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    r.bytesIn = o.value(QStringLiteral("bytes_in")).toInteger();
    r.bytesOut = o.value(QStringLiteral("bytes_out")).toInteger();
    r.host = o.value(QStringLiteral("host")).toString();
    r.time = o.value(QStringLiteral("time")).toString();
    return true;
}

ReportWriter::ReportWriter(const QString& path) : m_path(path) {
    // O_APPEND sends every write to the end and O_CREAT lets the first writer make the file. 0666
    // leaves the final mode to the umask, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0666);
    if (m_fd < 0)
        throw ArchiveError(QStringLiteral("cannot open the report %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

ReportWriter::~ReportWriter() {
    // The descriptor is closed only if it was opened; a failed open has already thrown.
    if (m_fd >= 0) ::close(m_fd);
}

bool ReportWriter::append(const DocumentRecord& record) {
    const QByteArray line = ToJsonLine(record);
    // Our own threads take turns; other processes are kept out by a lock on the file. Locally
    // O_APPEND alone puts each write at the end in one piece, but an NFS client works out the
    // end itself, from what it last saw of the file: taking the lock makes it look again, and
    // giving it back sends the line on before the next writer looks. Where the file system
    // has no locks the line is written all the same.
    const std::lock_guard turn(m_mutex);
    // l_start and l_len stay 0 from the zero initialisation, which locks the whole file however
    // far it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int locked = -1;
    // F_SETLKW waits for other processes and is retried after a signal. Any other failure leaves
    // locked at -1, and the line is then written without the lock.
    do {
        locked = ::fcntl(m_fd, F_SETLKW, &lock);
    } while (locked < 0 && errno == EINTR);
    // One write of the whole line. A write cut short (a full disk) leaves a torn line, which
    // readers count and skip.
    ssize_t written = -1;
    do {
        written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
    } while (written < 0 && errno == EINTR);
    // The lock is given back only when it was taken.
    if (locked == 0) {
        lock.l_type = F_UNLCK;
        ::fcntl(m_fd, F_SETLK, &lock);
    }
    // A short write, such as 80 of 120 bytes, returns false.
    return written == static_cast<ssize_t>(line.size());
}

// latest holds one record per source and place maps a source to its slot, so a document keeps the
// position where it first appeared across all files.
ReportSummary SummarizeReports(const QStringList& files) {
    std::vector<DocumentRecord> latest;
    QHash<QString, size_t> place;
    ReportSummary summary;
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            throw ArchiveError(
                QStringLiteral("cannot read the report %1: %2").arg(name, file.errorString()));
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            // Blank lines are passed over without counting as unreadable.
            if (line.trimmed().isEmpty()) continue;
            DocumentRecord record;
            if (!FromJsonLine(line, record)) {
                ++summary.unreadableLines;
                continue;
            }
            // Seconds add up over every non-skipped record before duplicates are merged. A
            // document that failed once and then completed counts both runs.
            if (record.status != QLatin1String("skipped")) summary.seconds += record.seconds;
            const auto known = place.constFind(record.source);
            if (known == place.cend()) {
                place.insert(record.source, latest.size());
                latest.push_back(std::move(record));
            } else if (replaces(record, latest[*known])) {
                latest[*known] = std::move(record);
            }
        }
    }
    for (const DocumentRecord& r : latest) {
        ++summary.documents;
        // Any status other than the three known ones counts as failed.
        if (r.status == QLatin1String("complete")) {
            ++summary.complete;
        } else if (r.status == QLatin1String("partial")) {
            ++summary.partial;
            summary.partials.push_back(r);
        } else if (r.status == QLatin1String("skipped")) {
            ++summary.skipped;
        } else {
            ++summary.failed;
            summary.failures.push_back(r);
        }
        if (r.status == QLatin1String("complete") || r.status == QLatin1String("partial")) {
            // A page count of -1 ("not known") adds 0.
            summary.pages += std::max(0, r.pages);
            summary.bytesIn += r.bytesIn;
            summary.bytesOut += r.bytesOut;
        }
    }
    return summary;
}

QString SummaryText(const ReportSummary& s) {
    QString text =
        QStringLiteral("documents: %1\ncomplete: %2\npartial: %3\nfailed: %4\nskipped: %5\n")
            .arg(s.documents)
            .arg(s.complete)
            .arg(s.partial)
            .arg(s.failed)
            .arg(s.skipped);
    text += QStringLiteral("pages: %1\nbytes in: %2\nbytes out: %3\nseconds: %4\n")
                .arg(s.pages)
                .arg(s.bytesIn)
                .arg(s.bytesOut)
                .arg(s.seconds, 0, 'f', 1);
    if (s.unreadableLines > 0)
        text += QStringLiteral("unreadable lines: %1\n").arg(s.unreadableLines);
    if (!s.partials.empty()) {
        text += QStringLiteral("\npartial:\n");
        for (const DocumentRecord& r : s.partials)
            text +=
                safe(r.source) + QStringLiteral(": ") +
                safe(r.lostPages.isEmpty() ? r.reason : QStringLiteral("pages ") + r.lostPages) +
                QLatin1Char('\n');
    }
    if (!s.failures.empty()) {
        text += QStringLiteral("\nfailed:\n");
        for (const DocumentRecord& r : s.failures)
            text += safe(r.source) + QStringLiteral(": ") + safe(r.reason) + QLatin1Char('\n');
    }
    return text;
}

QByteArray RetryManifest(const ReportSummary& summary, bool nullSeparated) {
    QByteArray manifest;
    for (const DocumentRecord& r : summary.failures) {
        const QByteArray path = QFile::encodeName(r.source);
        // Only newline-ended output needs this check, since a NUL cannot occur in a path. Throwing
        // here aborts the whole manifest, not just this entry.
        if (!nullSeparated && path.contains('\n'))
            throw ArchiveError(
                QStringLiteral("%1 has a line break in its name; use --null").arg(safe(r.source)));
        manifest += path + (nullSeparated ? '\0' : '\n');
    }
    return manifest;
}

}  // namespace vc
