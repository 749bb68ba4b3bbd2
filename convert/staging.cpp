#include "convert/staging.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/fault.h"
#include "common/paths.h"
#include "convert/tooltable.h"

namespace vc {

namespace {

constexpr const char* kFolderPrefix = "vellumcraft-";
constexpr const char* kOwnerFile = "owner";
// Room for the intermediate image of the first job, on top of the tools.
constexpr qint64 kWorkingRoom = 1024 * 1024;

// This process as the owner file names it: its id and its start time, so that a later process
// that happens to get the same id is not taken for it.
QByteArray processStamp(const QByteArray& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    // The start time is the 22nd field; the 2nd (the command) may hold blanks, so count from
    // the ')' that closes it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? pid + ' ' + fields.at(19) : QByteArray();
}

bool ownerIsGone(const QString& folder) {
    QFile owner(JoinPath(folder, QString::fromLatin1(kOwnerFile)));
    if (!owner.open(QIODevice::ReadOnly)) return true;
    const QByteArray stamp = owner.readAll().trimmed();
    const QByteArray pid = stamp.left(stamp.indexOf(' '));
    bool number = false;
    pid.toUInt(&number);
    return !number || processStamp(pid) != stamp;
}

QString freeSpaceText(qint64 bytes) {
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

}  // namespace

void SweepAbandonedStagingFolders(const QString& parent, const QDateTime& now) {
    const QDir dir(parent);
    const QStringList names = dir.entryList({QString::fromLatin1(kFolderPrefix) + "??????"},
                                            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        const QFileInfo info(folder);
        if (info.isSymLink() || info.ownerId() != ::geteuid()) continue;
        if (info.lastModified().secsTo(now) < 24 * 60 * 60 || !ownerIsGone(folder)) continue;
        QDir(folder).removeRecursively();
    }
}

void StagingFolder::stage(const QString& parent) {
    remove();
    SweepAbandonedStagingFolders(parent, QDateTime::currentDateTime());

    std::vector<QByteArray> tools;
    qint64 needed = kWorkingRoom;
    for (const ToolEntry& tool : kToolTable) {
        QFile resource(QString::fromLatin1(tool.resource));
        if (!resource.open(QIODevice::ReadOnly))
            throw Fault(
                QStringLiteral("Resource not found: %1").arg(QString::fromLatin1(tool.resource)),
                326);
        tools.push_back(resource.readAll());
        needed += tools.back().size();
    }
    // A tool cut short by a full disk must never run; better to say at once that it won't fit.
    const QStorageInfo storage(parent);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
        throw Fault(
            QStringLiteral("the temporary folder %1 is full: the tools need %2, %3 are free")
                .arg(parent, freeSpaceText(needed), freeSpaceText(storage.bytesAvailable())),
            61);

    QByteArray pattern =
        QFile::encodeName(JoinPath(parent, QString::fromLatin1(kFolderPrefix) + "XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        throw Fault(
            QStringLiteral("Path/File access error: cannot create a staging folder in %1: %2")
                .arg(parent, QString::fromLocal8Bit(std::strerror(errno))),
            75);
    m_path = QFile::decodeName(pattern);
    try {
        WriteBytesIfAbsent(processStamp(QByteArray::number(::getpid())),
                           JoinPath(m_path, QString::fromLatin1(kOwnerFile)));
        for (size_t k = 0; k < tools.size(); ++k) {
            const QString target = toolPath(kToolTable[k].stagedName);
            WriteBytesIfAbsent(tools[k], target);
            // Whatever the writer said, a tool is run only when all of it is there.
            if (QFileInfo(target).size() != tools[k].size())
                throw Fault(QStringLiteral("Device I/O error: %1 was written short").arg(target),
                            57);
            QFile::setPermissions(
                target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } catch (const Fault& fault) {
        remove();
        const QStorageInfo after(parent);
        if (after.isValid() && after.bytesAvailable() < needed)
            throw Fault(QStringLiteral("the temporary folder %1 is full: %2")
                            .arg(parent, fault.description()),
                        61);
        throw;
    }
}

void StagingFolder::remove() {
    if (m_path.isEmpty()) return;
    QDir(m_path).removeRecursively();
    m_path.clear();
}

QString StagingFolder::toolPath(const char* stagedName) const {
    return JoinPath(m_path, QString::fromLatin1(stagedName));
}

}  // namespace vc
