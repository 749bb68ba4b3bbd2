#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vc {

// A manifest that cannot be read, or a list that cannot be converted as asked; the text is
// the message for the user.
class ArchiveError final : public std::runtime_error {
public:
    explicit ArchiveError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The documents of a batch as whole, clean paths in the file system's own bytes. A manifest of
// a million lines costs little more than its own size: the paths are kept end to end in large
// blocks.
class DocumentList final {
public:
    // Adds `path`; a relative one counts from `base` (a whole folder path).
    void add(QByteArrayView path, QByteArrayView base);

    // Adds every path of the manifest `file` ("-" for standard input): one a line (a line
    // ending "\r\n" loses its "\r", empty lines are left out), or separated by NUL bytes.
    // Relative paths count from the manifest's own folder, or from the working folder for
    // standard input. Throws ArchiveError when the manifest cannot be read.
    void readManifest(const QString& file, bool nullSeparated);

    qsizetype size() const { return static_cast<qsizetype>(m_spans.size()); }
    QByteArrayView at(qsizetype i) const {
        const Span& s = m_spans[static_cast<size_t>(i)];
        return QByteArrayView(m_blocks[s.block].constData() + s.offset, s.length);
    }
    QString pathAt(qsizetype i) const;

private:
    struct Span {
        std::uint32_t block;
        std::uint32_t length;
        qint64 offset;
    };
    std::vector<QByteArray> m_blocks;
    std::vector<Span> m_spans;
};

// The working folder as bytes.
QByteArray WorkingFolder();

// 64-bit FNV-1a of `bytes`: the same on every machine and every run.
std::uint64_t StableHash(QByteArrayView bytes);

}  // namespace vc
