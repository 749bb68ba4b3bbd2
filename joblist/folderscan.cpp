#include "joblist/folderscan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "common/dialogs.h"
#include "common/errorreport.h"
#include "common/eventpump.h"
#include "common/paths.h"
#include "joblist/joblistmodel.h"

namespace vc {

namespace {

const QString kWalkStamp = QStringLiteral("Tollgrave2021/08/31.AddFolder.GetSubDirectories2016");

// Folder attribute bits as the walk's descend test knows them.
constexpr int kAttrHidden = 2;
constexpr int kAttrSystem = 4;
constexpr int kAttrDirectory = 16;
constexpr int kAttrReparsePoint = 1024;

// A folder that is hidden and system (22), or that plus a reparse point (1046), is neither
// listed nor walked.
constexpr int kSkippedHiddenSystem = kAttrDirectory | kAttrSystem | kAttrHidden;
constexpr int kSkippedHiddenSystemLink = kSkippedHiddenSystem | kAttrReparsePoint;

using FolderId = std::pair<dev_t, ino_t>;
using VisitedFolders = std::set<FolderId>;

// Names compare without regard to letter case, as the listings of a case-preserving file system
// come back; names equal but for case keep a fixed order among themselves.
void sortNames(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

// Wildcards of the file listing: "*" any run, "?" any one character, everything else literal,
// letters matched without regard to case. A pattern ending in ".*" also takes names without an
// extension, so "*.*" takes every name.
bool wildcardMatch(QStringView name, QStringView pattern) {
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                          pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
    return p == pattern.size();
}

bool matchesPattern(const QString& name, const QString& pattern) {
    if (wildcardMatch(name, pattern)) return true;
    if (pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')))
        return wildcardMatch(name, QStringView(pattern).chopped(2));
    return false;
}

bool folderId(const QString& path, FolderId& id) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

bool statOf(const QString& path, struct stat& info) {
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool sameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `folder` is the top of a mounted volume (or the root): its parent lies on another
// device, or is the folder itself.
bool isVolumeTop(const QString& folder) {
    struct stat self {
    }, parent{};
    if (!statOf(folder, self) || !statOf(folder + QStringLiteral("/.."), parent)) return false;
    return self.st_dev != parent.st_dev || sameFolder(self, parent);
}

// The desktop's trash folders: the user's own ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) and, at the top of each mounted volume, ".Trash" (one folder per user
// inside) and ".Trash-<uid>". Their files are deleted files, never documents to convert.
bool isTrashFolder(const QString& path) {
    const QString name = FileNameOf(path, PathStyle::Posix);
    if (name == QLatin1String("Trash")) {
        QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
        if (!dataHome.startsWith(QLatin1Char('/')))
            dataHome = QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.local/share");
        struct stat self {
        }, trash{};
        return statOf(path, self) && statOf(dataHome + QStringLiteral("/Trash"), trash) &&
               sameFolder(self, trash);
    }
    static const QRegularExpression volumeTrash(QStringLiteral("^\\.Trash(-[0-9]+)?$"));
    if (!volumeTrash.match(name).hasMatch()) return false;
    return isVolumeTop(FolderOf(path, PathStyle::Posix));
}

// The folder's attribute word in the walk's terms: directory, hidden for a name beginning with
// ".", reparse point for a symbolic link. The desktop's trash folders count as hidden and
// system, as a recycle bin does, so the walk leaves them out; no other folder is system.
int folderAttributes(const QString& folder) {
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    int attributes = kAttrDirectory;
    if (FileNameOf(path, PathStyle::Posix).startsWith(QLatin1Char('.'))) attributes |= kAttrHidden;
    if (isTrashFolder(path)) attributes |= kAttrHidden | kAttrSystem;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        attributes |= kAttrReparsePoint;
    return attributes;
}

bool isRootFolder(const QString& folder) {
    return !folder.isEmpty() && folder.count(QLatin1Char('/')) == folder.size();
}

bool passesDescendTest(const QString& folder) {
    if (isRootFolder(folder)) return true;
    const int attributes = folderAttributes(folder);
    return attributes != kSkippedHiddenSystem && attributes != kSkippedHiddenSystemLink;
}

bool tooLongForPath(const QString& path) {
    return QFile::encodeName(path).size() >= PATH_MAX;
}
bool tooLongForName(const QString& name) {
    return QFile::encodeName(name).size() > NAME_MAX;
}

// The name of a directory entry as text, or nothing when its bytes are not valid UTF-8: such
// a name would not turn back into the same bytes, so nothing could open the file by it.
std::optional<QString> textNameOf(const char* raw) {
    QString name = QFile::decodeName(raw);
    if (QFile::encodeName(name) != QByteArrayView(raw)) return std::nullopt;
    return name;
}

enum class ListingOutcome { Listed, Gone, Failed };

// The names of the folders inside `folder` (symbolic links to folders included), sorted.
// Gone: the folder cannot be read (permission denied) or no longer exists.
ListingOutcome listSubfolders(const QString& folder, QStringList& names, QStringList* unnamed) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        const int error = errno;
        return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR
                   ? ListingOutcome::Gone
                   : ListingOutcome::Failed;
    }
    ListingOutcome outcome = ListingOutcome::Listed;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) outcome = ListingOutcome::Failed;
            break;
        }
        const char* raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0) continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), raw, &info, 0) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (const std::optional<QString> name = textNameOf(raw)) {
            names.append(*name);
        } else if (unnamed != nullptr) {
            unnamed->append(folder + QFile::decodeName(raw) + QLatin1Char('/'));
        }
    }
    ::closedir(dir);
    sortNames(names);
    return outcome;
}

void walk(FolderCollection& folders, bool recurse, VisitedFolders& visited, EventPump& pump,
          Dialogs& dialogs, QStringList* unnamed) {
    GuardedProcedure guard(dialogs, kWalkStamp);
    FolderCollection found;
    const FolderCollection entries = folders;

    for (const QString& folder : entries) {
        bool isFolder = false;
        guard(100, [&] { isFolder = IsFolder(folder); });
        if (!isFolder) continue;

        bool tooLong = true;
        guard(102, [&] { tooLong = tooLongForPath(folder); });
        if (tooLong) continue;

        guard(104, [&] { pump.yield(); });

        bool descend = false;
        guard(106, [&] { descend = passesDescendTest(folder); });
        if (!descend) continue;

        // Listing failures are the walk's own business and show no box.
        QStringList names;
        const ListingOutcome outcome = listSubfolders(folder, names, unnamed);
        if (outcome == ListingOutcome::Gone) {
            const qsizetype at = folders.indexOf(folder);
            if (at >= 0) folders.removeAt(at);
            continue;
        }
        guard(108, [&] {
            for (const QString& name : names) {
                pump.yield();
                if (tooLongForName(name) || HasOddCharacters(name)) continue;
                const QString subfolder = folder + name + QLatin1Char('/');
                FolderId id;
                if (!folderId(subfolder, id) || !visited.insert(id).second) continue;
                found.append(subfolder);
            }
        });
    }

    if (recurse && !found.isEmpty()) {
        guard(110, [&] { walk(found, true, visited, pump, dialogs, unnamed); });
    }

    for (const QString& subfolder : std::as_const(found)) {
        bool isFolder = false;
        guard(112, [&] { isFolder = IsFolder(subfolder); });
        if (!isFolder) continue;
        guard(114, [&] { pump.yield(); });
        guard(116, [&] {
            if (passesDescendTest(subfolder)) folders.append(subfolder);
        });
    }
}

}  // namespace

void GetSubDirectories2016(FolderCollection& folders, bool recurse, EventPump& pump,
                           Dialogs& dialogs, QStringList* unnamed) {
    // The folders already in the collection count as entered, so a link back to one of them
    // is not followed.
    VisitedFolders visited;
    for (const QString& folder : std::as_const(folders)) {
        FolderId id;
        if (folderId(folder, id)) visited.insert(id);
    }
    walk(folders, recurse, visited, pump, dialogs, unnamed);
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern, QStringList* unnamed) {
    const QString base = WithTrailingSeparator(folder);
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(base).constData());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (entry->d_type == DT_DIR || std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        if (const std::optional<QString> name = textNameOf(raw)) {
            // Sockets, FIFOs and devices are not files to convert.
            if (matchesPattern(*name, pattern) && FileIsPresent(base + *name)) names.append(*name);
            continue;
        }
        const QString shown = QFile::decodeName(raw);
        struct stat info {};
        if (unnamed != nullptr && matchesPattern(shown, pattern) &&
            ::fstatat(::dirfd(dir), raw, &info, 0) == 0 && S_ISREG(info.st_mode))
            unnamed->append(base + shown);
    }
    ::closedir(dir);
    sortNames(names);
    return names;
}

bool FileIsPresent(const QString& path) {
    if (path.isEmpty()) return false;
    // Non-blocking, so that a FIFO that happens to carry a matching name never stalls the scan.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

bool HasOddCharacters(const QString& name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t code = c.unicode();
        return code < 32 || code == u'?' || (code >= 127 && code <= 159);
    });
}

void AddFolderFiles(const QString& folder, const QString& pattern, JobListModel& jobs,
                    EventPump& pump, Dialogs& dialogs) {
    // An empty folder text would make the seed the file system's root.
    if (folder.isEmpty()) return;
    FolderCollection folders{folder + separatorOf(nativeStyle())};
    QStringList unnamed;
    GetSubDirectories2016(folders, true, pump, dialogs, &unnamed);
    for (const QString& entry : std::as_const(folders)) {
        const QString parent = entry.chopped(1);
        for (const QString& name : ListFolderFiles(parent, pattern, &unnamed)) {
            if (name.startsWith(QLatin1Char('~'))) continue;
            const QString path = JoinPath(parent, name);
            // The hidden + archive exclusion of the scan has no counterpart: there is no archive
            // attribute here.
            if (FileIsPresent(path)) jobs.append(path);
        }
    }
    // A file left out by its "~" anyway needs no word.
    unnamed.removeIf([](const QString& path) {
        return FileNameOf(path, PathStyle::Posix).startsWith(QLatin1Char('~'));
    });
    if (!unnamed.isEmpty()) {
        dialogs.message(QString::fromLatin1(kUnnamedFilesMessage) + QStringLiteral("\r\r") +
                            unnamed.join(QLatin1Char('\r')),
                        QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
    }
}

}  // namespace vc
