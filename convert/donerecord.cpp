/*
 * Marks finished PDFs with a small JSON record beside them and later tells whether a PDF still
 * stands finished. WriteDoneRecord stores the source's stamp as the caller took it and the PDF's
 * stamp as it is at that moment, so it belongs after the PDF is complete. IsDone compares both
 * stored stamps with the files as they are now. Sizes and nanosecond times are stored as decimal
 * text.
 */
#include "convert/donerecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "common/paths.h"

namespace vc {

namespace {

// IsDone compares this name, so a record with any other program name does not count.
constexpr const char* kProgram = "vellumcraft-convert";
// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

QJsonValue number(qint64 value) {
    // JSON numbers are doubles: a nanosecond time would lose its last digits, so it goes as text.
    return QString::number(value);
}

// A missing or non-numeric value gives -1, which can never match a file size.
qint64 numberOf(const QJsonValue& value) {
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? n : -1;
}

}  // namespace

std::optional<FileStamp> StampOf(const QString& path) {
    struct stat info {};
    // stat follows symbolic links; a directory or other non-regular file gives nothing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<qint64>(info.st_size),
                     qint64{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

QString DoneRecordPath(const QString& output) {
    return JoinPath(FolderOf(output),
                    QLatin1Char('.') + FileNameOf(output) + QStringLiteral(".done"));
}

bool WriteDoneRecord(const QString& source, const FileStamp& stamp, const QString& output) {
    const std::optional<FileStamp> pdf = StampOf(output);
    if (!pdf) return false;
    QJsonObject record{
        {QStringLiteral("program"), QString::fromLatin1(kProgram)},
        {QStringLiteral("source"), source},
        {QStringLiteral("source_size"), number(stamp.size)},
        {QStringLiteral("source_mtime_ns"), number(stamp.mtimeNs)},
        {QStringLiteral("pdf_size"), number(pdf->size)},
        {QStringLiteral("pdf_mtime_ns"), number(pdf->mtimeNs)},
    };
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray target = QFile::encodeName(DoneRecordPath(output));
    // mkstemp replaces the XXXXXX in place. The temporary sits in the target's folder, so rename
    // stays within one file system and replaces any old record in one step.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                         static_cast<ssize_t>(bytes.size());
    const bool closed = ::close(fd) == 0;
    // On any failure the temporary is removed, and an existing record is left as it was.
    if (!written || !closed || std::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool IsDone(const QString& source, const QString& output) {
    // The source's path is kept in the record for people, not compared: the same archive may be
    // mounted at another path on another node.
    const std::optional<FileStamp> pdf = StampOf(output);
    if (!pdf) return false;
    const std::optional<FileStamp> now = StampOf(source);
    if (!now) return false;
    QFile file(DoneRecordPath(output));
    // The size cap keeps a stray large file at this path from being read whole.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecordBytes) return false;
    // Invalid JSON yields an empty object, whose missing program name makes the result false.
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    return record.value(QStringLiteral("program")).toString() == QLatin1String(kProgram) &&
           numberOf(record.value(QStringLiteral("source_size"))) == now->size &&
           numberOf(record.value(QStringLiteral("source_mtime_ns"))) == now->mtimeNs &&
           numberOf(record.value(QStringLiteral("pdf_size"))) == pdf->size &&
           numberOf(record.value(QStringLiteral("pdf_mtime_ns"))) == pdf->mtimeNs;
}

}  // namespace vc
