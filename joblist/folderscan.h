#pragma once

#include <QString>
#include <QStringList>

namespace vc {

class Dialogs;
class EventPump;
class JobListModel;

// The folder collection of a walk: paths each ending in a separator, breadth first.
using FolderCollection = QStringList;

// Appends every qualifying descendant of the folders in `folders` to it, breadth first: the
// seed, then all first-level subfolders, then the second level grouped by parent, and so on.
// Folders that fail the descend test are neither listed nor walked; a folder whose listing is
// denied is dropped from the collection. A symbolic link to a folder is walked like a folder
// (a reparse point alone does not stop the walk), but no folder is entered twice (device +
// inode), so link loops end and a folder reached by two ways is listed once, by the first.
// Other faults show the error report box with the walk's own stamp and the walk goes on.
// A subfolder whose name is not valid UTF-8 cannot be named as text and is not walked; when
// `unnamed` is given, its path (ending in a separator, the bad bytes shown as U+FFFD) is
// added there so the caller can say so.
void GetSubDirectories2016(FolderCollection& folders, bool recurse, EventPump& pump,
                           Dialogs& dialogs, QStringList* unnamed = nullptr);

// Bare names of the plain files (hidden ones included) in `folder` matching `pattern`
// (case-insensitive wildcards), sorted by name ignoring case, each passing FileIsPresent.
// Files whose names are not valid UTF-8 cannot be named as text; when `unnamed` is given,
// the paths of those that match (the bad bytes shown as U+FFFD) are added there.
QStringList ListFolderFiles(const QString& folder, const QString& pattern,
                            QStringList* unnamed = nullptr);

// Said before the list of files and folders a scan had to leave out for their names.
inline constexpr const char* kUnnamedFilesMessage =
    "These files and folders were not added: their names are not valid UTF-8 text, so they "
    "cannot be handed to the converter intact. Rename them and add them again.";

// True when the path is a regular file that can be opened for reading.
bool FileIsPresent(const QString& path);

// True when the name holds a control character (below 32, or 127..159) or a "?".
bool HasOddCharacters(const QString& name);

// The shared body of "Add All" and folder drops: walks `folder` and its subfolders and appends
// every file matching `pattern` that does not begin with "~" and is present. Files and folders
// left out because their names are not valid UTF-8 are named in one box at the end.
void AddFolderFiles(const QString& folder, const QString& pattern, JobListModel& jobs,
                    EventPump& pump, Dialogs& dialogs);

}  // namespace vc
