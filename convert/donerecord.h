#pragma once

#include <QString>
#include <optional>

namespace vc {

// What a file was when it was read: its size and modification time.
struct FileStamp {
    qint64 size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path`; nothing when there is none.
std::optional<FileStamp> StampOf(const QString& path);

// The small record beside a finished PDF that says what it was made from: ".<name>.done" in the
// PDF's folder (hidden, like the run's temporary files).
QString DoneRecordPath(const QString& output);

// Writes the record of `output`, made to its end by this program from `source` as `stamp`
// describes it (taken when the conversion began). Written to a temporary name and renamed, so
// a record is whole or absent. Returns false when it could not be written.
bool WriteDoneRecord(const QString& source, const FileStamp& stamp, const QString& output);

// True when `output` stands finished for `source` as it is now: the PDF is there, and its
// record names this program, the source at its present size and modification time, and the
// PDF at its present size and modification time (so a PDF replaced or cut short since does not
// count, and a PDF without a record never does).
bool IsDone(const QString& source, const QString& output);

}  // namespace vc
