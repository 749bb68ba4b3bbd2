#include "convert/archiveplan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/paths.h"
#include "convert/donerecord.h"
#include "convert/manifest.h"
#include "convert/outputplan.h"

namespace vc {

namespace {

// Reads file sizes, keeping the last folder open: a manifest lists a folder's files one after
// the other, and a look-up of a name in an open folder is much cheaper than of a whole path.
class SizeReader final {
public:
    SizeReader() = default;
    ~SizeReader() {
        if (m_folder >= 0) ::close(m_folder);
    }
    SizeReader(const SizeReader&) = delete;
    SizeReader& operator=(const SizeReader&) = delete;

    // The size of the file at `path` (whole), 0 when there is none.
    qint64 sizeOf(QByteArrayView path) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArrayView folder = path.first(std::max<qsizetype>(slash, 1));
        if (folder != QByteArrayView(m_folderPath)) {
            if (m_folder >= 0) ::close(m_folder);
            m_folderPath = folder.toByteArray();
            m_folder = ::open(m_folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        m_name.assign(path.data() + slash + 1, static_cast<size_t>(path.size() - slash - 1));
        struct stat info {};
        if (m_folder < 0 || ::fstatat(m_folder, m_name.c_str(), &info, 0) != 0) return 0;
        return static_cast<qint64>(info.st_size);
    }

private:
    int m_folder = -1;
    QByteArray m_folderPath;
    std::string m_name;
};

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
    const ShardSpec spec = request.shard.value_or(ShardSpec{});
    std::vector<int> share;
    // The hash of each document's output key (see outputKey), for the check below.
    std::vector<std::uint64_t> keyHashes(n);
    {
        for (size_t i = 0; i < n && !rootPrefix.isEmpty(); ++i)
            if (!list.at(static_cast<qsizetype>(i)).startsWith(rootPrefix))
                throw ArchiveError(QStringLiteral("%1 is not in the folder of --mirror-from, %2")
                                       .arg(list.pathAt(static_cast<qsizetype>(i)), root));
        // The sizes of a million files take a while to ask for (most of it in the kernel's
        // look-up of names): a few threads ask at once, each for a run of the list.
        std::vector<ShardItem> items(n);
        const size_t threads =
            n < 10000 ? 1 : std::clamp<size_t>(QThread::idealThreadCount(), 1, 4);
        const qsizetype rootLength = rootPrefix.size();
        const auto measure = [&, n, threads](size_t part) {
            SizeReader sizes;
            for (size_t i = n * part / threads; i < n * (part + 1) / threads; ++i) {
                const QByteArrayView path = list.at(static_cast<qsizetype>(i));
                items[i] = {StableHash(path), DocumentWeight(sizes.sizeOf(path))};
                keyHashes[i] = StableHash(outputKey(path, request.choice, rootLength));
            }
        };
        std::vector<std::thread> helpers;
        for (size_t part = 1; part < threads; ++part) helpers.emplace_back(measure, part);
        measure(0);
        for (std::thread& helper : helpers) helper.join();
        share = AssignShards(items, spec.count, [&list](size_t a, size_t b) {
            return list.at(static_cast<qsizetype>(a)).compare(list.at(static_cast<qsizetype>(b)));
        });
    }

    // Two documents of the whole batch for one PDF: refused before anything is written, since
    // they may fall to different shares that would overwrite each other's PDF.
    std::vector<std::pair<std::uint64_t, size_t>> keys;
    keys.reserve(n);
    ArchiveShare result;
    for (size_t i = 0; i < n; ++i) {
        if (share[i] < 0) continue;
        ++result.listed;
        keys.emplace_back(keyHashes[i], i);
    }
    keyHashes = {};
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
