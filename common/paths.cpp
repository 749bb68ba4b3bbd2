/*
 * Splits, strips and joins path strings by an explicit separator style, so Windows-style paths can
 * be handled on any platform without touching the disk. Beside these are file-system checks and
 * writes built on Qt's file classes, and the lookup of the desktop, temporary and program folders.
 * JoinPath relies on CollapseBackslashes to keep a joined path free of doubled separators, and
 * WriteBytesIfAbsent relies on PathExists to leave an existing file alone.
 */
#include "common/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/fault.h"

namespace vc {

PathStyle nativeStyle() {
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QChar separatorOf(PathStyle style) {
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

QString FileNameOf(const QString& path, PathStyle style) {
    const qsizetype at = path.lastIndexOf(separatorOf(style));
    return at < 0 ? path : path.mid(at + 1);
}

QString FolderOf(const QString& path, PathStyle style) {
    const qsizetype at = path.lastIndexOf(separatorOf(style));
    return at < 0 ? QString() : path.left(at + 1);
}

QString StripExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot >= 1 keeps a leading dot: ".profile" stays whole, while "a.tar.gz" becomes
    // "a.tar".
    return dot >= 1 ? name.left(dot) : name;
}

namespace {

// Replaces each non-overlapping pair of separators, scanned left to right, by one.
QString collapsePairs(QStringView text, QChar sep) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skipping the second of a pair means only pairs merge in one pass: "a///b" in POSIX style
        // becomes "a//b", not "a/b".
        if (text[i] == sep && i + 1 < text.size() && text[i + 1] == sep) ++i;
    }
    return out;
}

}  // namespace

QString CollapseBackslashes(const QString& path, PathStyle style) {
    const QChar sep = separatorOf(style);
    // A path that starts with a separator has its whole leading run replaced: "////srv" becomes
    // "/srv" in POSIX style, and in Windows style two backslashes then "srv".
    if (!path.startsWith(sep)) return collapsePairs(path, sep);
    qsizetype rest = 1;
    while (rest < path.size() && path[rest] == sep) ++rest;
    const QString lead = style == PathStyle::Windows ? QString(2, sep) : QString(1, sep);
    return lead + collapsePairs(QStringView(path).mid(rest), sep);
}

QString JoinPath(const QString& folder, const QString& name, PathStyle style) {
    return CollapseBackslashes(folder + separatorOf(style) + name, style);
}

QString WithTrailingSeparator(const QString& folder, PathStyle style) {
    const QChar sep = separatorOf(style);
    return folder.endsWith(sep) ? folder : folder + sep;
}

bool PathExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool IsFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

void DeleteQuietly(const QString& path) {
    if (path.isEmpty()) return;
    QFileInfo info(path);
    // Folders are left in place, but a symbolic link to a folder counts as a file here and is
    // removed.
    if (info.isDir() && !info.isSymLink()) return;
    QFile file(path);
    if (file.remove()) return;
    // A read-only file is removed too, as long as its folder lets us.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    file.remove();
}

void WriteBytesIfAbsent(const QByteArray& bytes, const QString& path) {
    if (PathExists(path)) return;
    QFile file(path);
    // NewOnly makes open fail if the file appeared after the existence check, rather than
    // overwriting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Fault(QStringLiteral("Path/File access error: %1").arg(file.errorString()), 75);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        // The partly written file is removed, because a later call would otherwise find it and
        // skip the write.
        file.remove();
        throw Fault(QStringLiteral("Device I/O error: %1").arg(reason), 57);
    }
}

QString DesktopFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return WithTrailingSeparator(QDir::toNativeSeparators(folder));
}

QString TempFolder() {
    // A variable that is set but empty is passed over.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return value;
    }
    return QDir::tempPath();
}

QString ProgramFolder() {
    return ProgramFolderFor(QCoreApplication::applicationDirPath());
}

QString ProgramFolderFor(const QString& executableFolder) {
    const QString installed =
        QDir::cleanPath(executableFolder + QStringLiteral("/../share/vellumcraft"));
    if (QFileInfo(installed).isDir()) return QDir::toNativeSeparators(installed);
    return QDir::toNativeSeparators(executableFolder);
}

}  // namespace vc
