/*
 * Builds a compact list of absolute, cleaned paths from single adds or whole manifests. add joins
 * a relative path to its base, appends the bytes to the last block, cleans them in place only when
 * needed, and records a Span of block, length and offset. readManifest reads in 1 MiB pieces,
 * splits on newline or NUL, and carries a line cut by a piece boundary over to the next piece.
 */
#include "convert/manifest.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace vc {

namespace {

// Paths are kept in blocks of this size, so that adding one never moves much.
constexpr qsizetype kBlock = 4 * 1024 * 1024;

// True when `path` (whole) needs cleaning: an empty, "." or ".." component, or a trailing "/".
bool needsCleaning(QByteArrayView path) {
    // Scanning starts after the leading slash. "/a//b" and "/a/./b" need cleaning, "/a/b" does
    // not, and "/" alone is kept.
    if (path.size() > 1 && path.back() == '/') return true;
    qsizetype start = 1;
    while (start <= path.size()) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0) end = path.size();
        const QByteArrayView part = path.sliced(start, end - start);
        // An empty part counts only when a '/' follows it, that is, a doubled slash.
        if (part.isEmpty() ? end < path.size() : (part == "." || part == "..")) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

QByteArray WorkingFolder() {
    return QFile::encodeName(QDir::currentPath());
}

std::uint64_t StableHash(QByteArrayView bytes) {
    // The FNV-1a 64-bit offset basis and prime.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

QString DocumentList::pathAt(qsizetype i) const {
    const QByteArrayView bytes = at(i);
    return QFile::decodeName(QByteArray(bytes.data(), bytes.size()));
}

void DocumentList::add(QByteArrayView path, QByteArrayView base) {
    if (path.isEmpty()) return;
    const bool relative = path.front() != '/';
    const qsizetype size = relative ? base.size() + 1 + path.size() : path.size();
    // A path that would overflow the current block starts a new one. The reserve of max(kBlock,
    // size) gives an oversized path a block of its own, and appends within reserved capacity leave
    // earlier paths in place.
    if (m_blocks.empty() || m_blocks.back().size() + size > kBlock) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(kBlock, size));
    }
    QByteArray& block = m_blocks.back();
    const qsizetype offset = block.size();
    if (relative) block.append(base.data(), base.size()).append('/');
    block.append(path.data(), path.size());
    // Only flagged paths take the round trip through QString. "/docs/./a/../b.pdf" becomes
    // "/docs/b.pdf".
    if (needsCleaning(QByteArrayView(block.constData() + offset, size))) {
        const QByteArray clean =
            QFile::encodeName(QDir::cleanPath(QFile::decodeName(block.mid(offset, size))));
        block.truncate(offset);
        block.append(clean);
    }
    // The length is taken after cleaning, so it can be shorter than size.
    m_spans.push_back({static_cast<std::uint32_t>(m_blocks.size() - 1),
                       static_cast<std::uint32_t>(block.size() - offset), offset});
}

void DocumentList::readManifest(const QString& file, bool nullSeparated) {
    QFile in;
    const bool standardInput = file == QStringLiteral("-");
    const bool opened = standardInput ? in.open(stdin, QIODevice::ReadOnly)
                                      : (in.setFileName(file), in.open(QIODevice::ReadOnly));
    const auto refusal = [&file, &in] {
        return ArchiveError(
            QStringLiteral("cannot read the manifest %1: %2").arg(file, in.errorString()));
    };
    if (!opened) throw refusal();
    const QByteArray base =
        standardInput ? WorkingFolder() : QFile::encodeName(QFileInfo(file).absolutePath());
    const char separator = nullSeparated ? '\0' : '\n';
    const auto addLine = [&](QByteArrayView line) {
        // A "\r" is stripped only in newline mode; NUL-separated names keep every byte.
        if (!nullSeparated && line.endsWith('\r')) line.chop(1);
        add(line, base);
    };
    // Read in pieces, each path copied once into the list's blocks: a manifest of millions of
    // lines is never held twice.
    constexpr qint64 kPiece = 1024 * 1024;
    QByteArray pending;
    for (;;) {
        const QByteArray piece = in.read(kPiece);
        if (piece.isEmpty()) break;
        qsizetype start = 0;
        for (qsizetype end = piece.indexOf(separator); end >= 0;
             start = end + 1, end = piece.indexOf(separator, start)) {
            const QByteArrayView line(piece.constData() + start, end - start);
            // A non-empty pending holds the start of this line from the previous piece and is
            // joined to it before adding.
            if (pending.isEmpty()) {
                addLine(line);
            } else {
                pending.append(line.data(), line.size());
                addLine(pending);
                pending.clear();
            }
        }
        pending.append(piece.constData() + start, piece.size() - start);
    }
    // Checked before the last line is added, so a read error does not add a partial final path.
    if (in.error() != QFileDevice::NoError) throw refusal();
    // The final line without a trailing separator; an empty one is dropped by add.
    addLine(pending);
}

}  // namespace vc
