#include "joblist/folderscan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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

// The folder's attribute word in the walk's terms: directory, hidden for a name beginning with
// ".", reparse point for a symbolic link. There is no system attribute here, so the hidden +
// system combinations of the descend test never occur and every folder is walked.
int folderAttributes(const QString& folder) {
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    int attributes = kAttrDirectory;
    if (FileNameOf(path, PathStyle::Posix).startsWith(QLatin1Char('.'))) attributes |= kAttrHidden;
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

enum class ListingOutcome { Listed, Gone, Failed };

// The names of the folders inside `folder` (symbolic links to folders included), sorted.
// Gone: the folder cannot be read (permission denied) or no longer exists.
ListingOutcome listSubfolders(const QString& folder, QStringList& names) {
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
        names.append(QFile::decodeName(raw));
    }
    ::closedir(dir);
    sortNames(names);
    return outcome;
}

void walk(FolderCollection& folders, bool recurse, VisitedFolders& visited, EventPump& pump,
          Dialogs& dialogs) {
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
        const ListingOutcome outcome = listSubfolders(folder, names);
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
        guard(110, [&] { walk(found, true, visited, pump, dialogs); });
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
                           Dialogs& dialogs) {
    // The folders already in the collection count as entered, so a link back to one of them
    // is not followed.
    VisitedFolders visited;
    for (const QString& folder : std::as_const(folders)) {
        FolderId id;
        if (folderId(folder, id)) visited.insert(id);
    }
    walk(folders, recurse, visited, pump, dialogs);
}

QStringList ListFolderFiles(const QString& folder, const QString& pattern) {
    const QString base = WithTrailingSeparator(folder);
    // No QDir::System: sockets, FIFOs and devices are not files to convert.
    const QStringList entries =
        QDir(base).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList names;
    for (const QString& name : entries) {
        if (matchesPattern(name, pattern) && FileIsPresent(base + name)) names.append(name);
    }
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
    GetSubDirectories2016(folders, true, pump, dialogs);
    for (const QString& entry : std::as_const(folders)) {
        const QString parent = entry.chopped(1);
        for (const QString& name : ListFolderFiles(parent, pattern)) {
            if (name.startsWith(QLatin1Char('~'))) continue;
            const QString path = JoinPath(parent, name);
            // The hidden + archive exclusion of the scan has no counterpart: there is no archive
            // attribute here.
            if (FileIsPresent(path)) jobs.append(path);
        }
    }
}

}  // namespace vc
