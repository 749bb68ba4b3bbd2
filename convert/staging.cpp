#include "convert/staging.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fault.h"
#include "common/paths.h"
#include "convert/tooltable.h"

namespace vc {

void StagingFolder::stage(const QString& parent) {
    remove();
    QByteArray pattern = QFile::encodeName(JoinPath(parent, QStringLiteral("vellumcraft-XXXXXX")));
    if (::mkdtemp(pattern.data()) == nullptr)
        throw Fault(
            QStringLiteral("Path/File access error: cannot create a staging folder in %1: %2")
                .arg(parent, QString::fromLocal8Bit(std::strerror(errno))),
            75);
    m_path = QFile::decodeName(pattern);

    for (const ToolEntry& tool : kToolTable) {
        QFile resource(QString::fromLatin1(tool.resource));
        if (!resource.open(QIODevice::ReadOnly))
            throw Fault(
                QStringLiteral("Resource not found: %1").arg(QString::fromLatin1(tool.resource)),
                326);
        const QString target = toolPath(tool.stagedName);
        WriteBytesIfAbsent(resource.readAll(), target);
        QFile::setPermissions(
            target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
