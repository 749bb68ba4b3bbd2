#include "convert/archiveplan.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/paths.h"
#include "convert/donerecord.h"
#include "convert/manifest.h"
#include "convert/outputplan.h"

namespace vc {

namespace {

qint64 sizeOf(QByteArrayView path, std::string& buffer) {
    buffer.assign(path.data(), static_cast<size_t>(path.size()));
    struct stat info {};
    return ::stat(buffer.c_str(), &info) == 0 ? static_cast<qint64>(info.st_size) : 0;
}

// The part of `path` that names its PDF, the same for two documents exactly when their PDFs
// would be one file: the path without its extension, less what every PDF path shares (the
// mirror root, or with one output folder, the source's folder).
QByteArrayView outputKey(QByteArrayView path, const OutputChoice& choice, qsizetype rootPrefix) {
    const qsizetype nameStart = path.lastIndexOf('/') + 1;
    const qsizetype dot = path.sliced(nameStart).lastIndexOf('.');
    const qsizetype stemEnd = dot >= 1 ? nameStart + dot : path.size();
    qsizetype start = 0;
    if (rootPrefix > 0)
        start = rootPrefix;
    else if (choice.toFolder && !choice.besideSource)
        start = nameStart;
    return path.sliced(start, stemEnd - start);
}

QString cleanRoot(const QString& root) {
    return root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

}  // namespace

QString FixedOutputPath(const QString& source, const OutputChoice& choice,
                        const QString& mirrorRoot) {
    if (mirrorRoot.isEmpty()) return OutputPathFor(source, choice);
    const qsizetype prefix =
        mirrorRoot.endsWith(QLatin1Char('/')) ? mirrorRoot.size() : mirrorRoot.size() + 1;
    const QString relativeFolder = FolderOf(source.mid(prefix));
    QString folder = choice.folder;
    if (!relativeFolder.isEmpty()) folder = JoinPath(folder, relativeFolder);
    return JoinPath(folder, StripExtension(FileNameOf(source)) + QStringLiteral(".pdf"));
}

ArchiveShare PrepareShare(const ArchiveRequest& request) {
    DocumentList list;
    const QByteArray here = WorkingFolder();
    for (const QString& file : request.files) list.add(QFile::encodeName(file), here);
    for (const QString& manifest : request.manifests)
        list.readManifest(manifest, request.nullSeparated);

    const QString root = cleanRoot(request.mirrorRoot);
    QByteArray rootPrefix = QFile::encodeName(root);
    if (!rootPrefix.isEmpty() && !rootPrefix.endsWith('/')) rootPrefix += '/';

    const auto n = static_cast<size_t>(list.size());
    std::vector<ShardItem> items(n);
    std::string buffer;
    for (size_t i = 0; i < n; ++i) {
        const QByteArrayView path = list.at(static_cast<qsizetype>(i));
        if (!rootPrefix.isEmpty() && !path.startsWith(rootPrefix))
            throw ArchiveError(QStringLiteral("%1 is not in the folder of --mirror-from, %2")
                                   .arg(list.pathAt(static_cast<qsizetype>(i)), root));
        items[i] = {StableHash(path), DocumentWeight(sizeOf(path, buffer))};
    }
    const ShardSpec spec = request.shard.value_or(ShardSpec{});
    const std::vector<int> share = AssignShards(items, spec.count, [&list](size_t a, size_t b) {
        return list.at(static_cast<qsizetype>(a)).compare(list.at(static_cast<qsizetype>(b)));
    });

    // Two documents of the whole batch for one PDF: refused before anything is written, since
    // they may fall to different shares that would overwrite each other's PDF.
    std::vector<std::pair<std::uint64_t, size_t>> keys;
    keys.reserve(n);
    ArchiveShare result;
    for (size_t i = 0; i < n; ++i) {
        if (share[i] < 0) continue;
        ++result.listed;
        keys.emplace_back(StableHash(outputKey(list.at(static_cast<qsizetype>(i)), request.choice,
                                               rootPrefix.size())),
                          i);
    }
    std::sort(keys.begin(), keys.end());
    for (size_t k = 1; k < keys.size(); ++k) {
        if (keys[k].first != keys[k - 1].first) continue;
        const auto a = static_cast<qsizetype>(keys[k - 1].second);
        const auto b = static_cast<qsizetype>(keys[k].second);
        if (outputKey(list.at(a), request.choice, rootPrefix.size()) !=
            outputKey(list.at(b), request.choice, rootPrefix.size()))
            continue;
        const QString first = list.pathAt(std::min(a, b));
        throw ArchiveError(
            QStringLiteral("%1 and %2 would both be written to %3; leave one out of the list%4")
                .arg(first, list.pathAt(std::max(a, b)),
                     FixedOutputPath(first, request.choice, root),
                     root.isEmpty() && request.choice.toFolder && !request.choice.besideSource
                         ? QStringLiteral(", or keep the folders apart with --mirror-from")
                         : QString()));
    }

    for (size_t i = 0; i < n; ++i) {
        if (share[i] != spec.index) continue;
        PlannedDocument document;
        document.source = list.pathAt(static_cast<qsizetype>(i));
        document.output = FixedOutputPath(document.source, request.choice, root);
        if (request.skipDone && IsDone(document.source, document.output))
            result.done.push_back(std::move(document));
        else
            result.todo.push_back(std::move(document));
    }
    return result;
}

}  // namespace vc
