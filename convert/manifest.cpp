#include "convert/manifest.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace vc {

namespace {

// Blocks of rewritten paths are kept below this size, so that adding to one never moves much.
constexpr qsizetype kRewrittenBlock = 4 * 1024 * 1024;

// True when `path` (whole) needs cleaning: an empty, "." or ".." component, or a trailing "/".
bool needsCleaning(QByteArrayView path) {
    if (path.size() > 1 && path.back() == '/') return true;
    qsizetype start = 1;
    while (start <= path.size()) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0) end = path.size();
        const QByteArrayView part = path.sliced(start, end - start);
        if (part.isEmpty() ? end < path.size() : (part == "." || part == "..")) return true;
        start = end + 1;
    }
    return false;
}

QByteArray readAllOf(const QString& file) {
    QFile in;
    const bool standardInput = file == QStringLiteral("-");
    const bool opened = standardInput ? in.open(stdin, QIODevice::ReadOnly)
                                      : (in.setFileName(file), in.open(QIODevice::ReadOnly));
    if (!opened)
        throw ArchiveError(
            QStringLiteral("cannot read the manifest %1: %2").arg(file, in.errorString()));
    QByteArray text = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw ArchiveError(
            QStringLiteral("cannot read the manifest %1: %2").arg(file, in.errorString()));
    return text;
}

}  // namespace

QByteArray WorkingFolder() {
    return QFile::encodeName(QDir::currentPath());
}

std::uint64_t StableHash(QByteArrayView bytes) {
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
    addRewritten(path, base);
}

void DocumentList::addRewritten(QByteArrayView path, QByteArrayView base) {
    QByteArray whole;
    if (path.front() == '/') {
        whole = path.toByteArray();
    } else {
        whole.reserve(base.size() + 1 + path.size());
        whole.append(base).append('/').append(path);
    }
    if (needsCleaning(whole)) whole = QFile::encodeName(QDir::cleanPath(QFile::decodeName(whole)));
    if (m_rewritten == UINT32_MAX ||
        m_blocks[m_rewritten].size() + whole.size() > kRewrittenBlock) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(kRewrittenBlock, whole.size()));
        m_rewritten = static_cast<std::uint32_t>(m_blocks.size() - 1);
    }
    QByteArray& block = m_blocks[m_rewritten];
    m_spans.push_back({m_rewritten, static_cast<std::uint32_t>(whole.size()), block.size()});
    block.append(whole);
}

void DocumentList::addText(QByteArray text, char separator, QByteArrayView base) {
    m_blocks.push_back(std::move(text));
    const auto block = static_cast<std::uint32_t>(m_blocks.size() - 1);
    // A shared copy: the vector of blocks may move while rewritten paths are added.
    const QByteArray bytes = m_blocks[block];
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf(separator, start);
        if (end < 0) end = bytes.size();
        QByteArrayView line(bytes.constData() + start, end - start);
        if (separator == '\n' && line.endsWith('\r')) line.chop(1);
        if (!line.isEmpty()) {
            if (line.front() == '/' && !needsCleaning(line))
                m_spans.push_back({block, static_cast<std::uint32_t>(line.size()), start});
            else
                addRewritten(line, base);
        }
        start = end + 1;
    }
}

void DocumentList::readManifest(const QString& file, bool nullSeparated) {
    QByteArray text = readAllOf(file);
    const QByteArray base = file == QStringLiteral("-")
                                ? WorkingFolder()
                                : QFile::encodeName(QFileInfo(file).absolutePath());
    addText(std::move(text), nullSeparated ? '\0' : '\n', base);
}

}  // namespace vc
