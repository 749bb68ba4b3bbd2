#pragma once

#include <QByteArray>
#include <QString>

namespace vc {

// Windows style joins with a backslash and keeps a UNC prefix of exactly two;
// POSIX style joins with a slash and keeps a single leading root slash.
enum class PathStyle { Windows, Posix };

PathStyle nativeStyle();
QChar separatorOf(PathStyle style);

// The text after the last separator; the whole path when it holds none.
QString FileNameOf(const QString& path, PathStyle style = nativeStyle());
// The text up to and including the last separator; empty when the path holds none.
QString FolderOf(const QString& path, PathStyle style = nativeStyle());
// The name without its last extension, unless the only dot is the first character.
QString StripExtension(const QString& name);
// Replaces doubled separators by one in a single left-to-right pass. A leading run of
// separators becomes exactly two in Windows style (a network path) and one in POSIX style.
QString CollapseBackslashes(const QString& path, PathStyle style = nativeStyle());
// folder + separator + name, collapsed.
QString JoinPath(const QString& folder, const QString& name, PathStyle style = nativeStyle());
// The folder with exactly one trailing separator added unless it already ends in one.
QString WithTrailingSeparator(const QString& folder, PathStyle style = nativeStyle());

// True for an existing file or folder; never throws.
bool PathExists(const QString& path);
// True only for an existing folder (a symbolic link to one counts); never throws.
bool IsFolder(const QString& path);
// Removes a file that may or may not exist; reports nothing.
void DeleteQuietly(const QString& path);
// Writes the bytes to a new file; leaves an existing path untouched. Throws Fault on failure.
void WriteBytesIfAbsent(const QByteArray& bytes, const QString& path);

// The user's desktop folder with a trailing separator; the home folder when there is none.
QString DesktopFolder();
// TEMP, else TMPDIR, else the system's temporary folder.
QString TempFolder();
// The folder of the program's own files (samples, skin, cursors, icon, help page), without a
// trailing separator: share/vellumcraft beside the executable's bin folder in an installed
// copy, wherever it was installed or moved to; else the executable's own folder, as in the
// build tree.
QString ProgramFolder();
// The same for an executable in `executableFolder`.
QString ProgramFolderFor(const QString& executableFolder);

}  // namespace vc
