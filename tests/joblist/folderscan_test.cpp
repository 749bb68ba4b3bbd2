/*
 * Tests the folder scan that fills the job list: GetSubDirectories2016 walks folders into a
 * FolderCollection, AddFolderFiles appends the matching files of every walked folder to a
 * JobListModel, and ListFolderFiles, FileIsPresent and HasOddCharacters are the tests it rests on.
 * Each fixture builds its tree under a fresh temporary folder, FakeDialogs records every message
 * box, and CountingEventPump counts the yields the scan makes. Its onYield hook lets a test act in
 * the middle of a walk, removing a folder or throwing. The expected lists fix the order: breadth
 * first, each level in case-insensitive name order.
 */
#include "joblist/folderscan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/fault.h"
#include "fakes/countingeventpump.h"
#include "fakes/fakedialogs.h"
#include "fakes/scopedenvironment.h"
#include "joblist/joblistmodel.h"

using namespace vc;

namespace {

// Strips the root prefix so expectations read as "/sub one/"; a path outside the root is kept
// whole, so it shows in full when a comparison fails.
QStringList relativeTo(const QString& root, const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths)
        out.append(path.startsWith(root) ? path.mid(root.size()) : path);
    return out;
}

class FolderScanTest : public ::testing::Test {
protected:
    // The root is not created here; each test makes it through makeFolder or makeFiles, which
    // create the missing parents.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.filePath(QStringLiteral("root"));
        outside = tmp.filePath(QStringLiteral("outside"));
    }

    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir(root).mkpath(relative)); }
    void makeFile(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // Every file gets the DjVu header bytes, so it looks like a DjVu file to anything that
        // reads its start.
        file.write("AT&TFORM");
    }
    void makeFiles(const QStringList& relatives) {
        for (const QString& relative : relatives) makeFile(root + QLatin1Char('/') + relative);
    }
    void makeLink(const QString& target, const QString& relative) {
        // The target is stored as given, so a relative target such as ".." resolves from the
        // link's own folder.
        ASSERT_TRUE(QFile::link(target, root + QLatin1Char('/') + relative));
    }
    void makeFifo(const QString& relative) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + QLatin1Char('/') + relative).constData(), 0644),
                  0);
    }

    // The tree of the scan tests: files of several kinds at the top, folders with spaces and
    // Cyrillic names, a hidden folder, an empty one, a folder with a "?" in its name, a link back
    // to the top (a loop) and one to a folder outside the tree.
    void buildTree() {
        // "." makes the root itself, which the files at the top need.
        makeFolder(QStringLiteral("."));
        makeFiles({QStringLiteral("a.djvu"), QStringLiteral("B.DJVU"), QStringLiteral("~temp.djvu"),
                   QStringLiteral("notes.txt"), QStringLiteral(".hidden.djvu"),
                   QStringLiteral("README")});
        makeFifo(QStringLiteral("x.djvu"));
        makeFolder(QStringLiteral("sub one/deep"));
        makeFiles({QStringLiteral("sub one/c.djvu"), QStringLiteral("sub one/deep/d.djvu")});
        makeFolder(QStringLiteral("Zeta"));
        makeFiles({QStringLiteral("Zeta/e.djvu")});
        makeFolder(QStringLiteral(".hiddendir"));
        makeFiles({QStringLiteral(".hiddendir/h.djvu")});
        makeFolder(QStringLiteral("Книги и статьи"));
        makeFiles({QStringLiteral("Книги и статьи/ж ё.djvu")});
        makeFolder(QStringLiteral("empty"));
        makeFolder(QStringLiteral("what?"));
        makeFiles({QStringLiteral("what?/w.djvu")});
        makeFolder(QStringLiteral("folder.djvu"));
        // The link leads back to the root, which the walk has already taken, so neither it nor
        // anything below it may appear again.
        makeLink(root, QStringLiteral("sub one/deep/loop"));
        ASSERT_TRUE(QDir().mkpath(outside));
        makeFile(outside + QStringLiteral("/o.djvu"));
        makeLink(outside, QStringLiteral("Zeta/far"));
    }

    QTemporaryDir tmp;
    QString root;
    QString outside;
    FakeDialogs dialogs;
    CountingEventPump pump;
};

}  // namespace

// Traced: the top level gives six folders in case-insensitive order, "Zeta" after "sub one";
// "what?" is dropped for its "?", and the loop link adds nothing. The far link to the outside
// folder is kept as "/Zeta/far/".
TEST_F(FolderScanTest, GetSubDirectories2016_WalksBreadthFirstOnceEachAndFollowsLinks) {
    buildTree();
    FolderCollection folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, pump, dialogs);

    const QStringList expected{
        QStringLiteral("/"),
        QStringLiteral("/.hiddendir/"),
        QStringLiteral("/empty/"),
        QStringLiteral("/folder.djvu/"),
        QStringLiteral("/sub one/"),
        QStringLiteral("/Zeta/"),
        QStringLiteral("/Книги и статьи/"),
        QStringLiteral("/sub one/deep/"),
        QStringLiteral("/Zeta/far/"),
    };
    EXPECT_EQ(relativeTo(root, folders), expected);
    EXPECT_TRUE(dialogs.boxes.empty());
    // Once per folder walked and once per subfolder found, at the least.
    EXPECT_GE(pump.count, 2 * (expected.size() - 1));
}

TEST_F(FolderScanTest, GetSubDirectories2016_WithoutRecurseTakesOneLevel) {
    buildTree();
    FolderCollection folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, false, pump, dialogs);
    // The root and its six top-level subfolders; "what?" is still left out.
    EXPECT_EQ(folders.size(), 7);
    EXPECT_FALSE(folders.contains(root + QStringLiteral("/sub one/deep/")));
}

TEST_F(FolderScanTest, GetSubDirectories2016_ALinkToAnAncestorEndsTheWalk) {
    makeFolder(QStringLiteral("a/b"));
    // "again" leads to the same folder as "b" and sorts first, so only it is kept; its "up" and
    // "top" links lead to folders already walked.
    makeLink(QStringLiteral(".."), QStringLiteral("a/b/up"));
    makeLink(root, QStringLiteral("a/b/top"));
    makeLink(QStringLiteral("b"), QStringLiteral("a/again"));
    FolderCollection folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, pump, dialogs);
    EXPECT_EQ(relativeTo(root, folders), (QStringList{QStringLiteral("/"), QStringLiteral("/a/"),
                                                      QStringLiteral("/a/again/")}));
}

TEST_F(FolderScanTest, GetSubDirectories2016_DropsAnUnreadableFolderWithoutABox) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
    makeFolder(QStringLiteral("locked/inner"));
    makeFolder(QStringLiteral("open"));
    makeFiles({QStringLiteral("locked/l.djvu"), QStringLiteral("open/o.djvu")});
    const QString locked = root + QStringLiteral("/locked");
    // Mode 0 makes the folder unreadable, so neither its file nor "inner" can be reached.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);

    JobListModel jobs;
    // The mode is put back before any expectation, so QTemporaryDir can remove the folder
    // afterwards.
    AddFolderFiles(root, QStringLiteral("*.djvu"), jobs, pump, dialogs);
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    EXPECT_EQ(jobs.paths(), QStringList{root + QStringLiteral("/open/o.djvu")});
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, GetSubDirectories2016_DropsAFolderThatVanishesBeforeItIsListed) {
    makeFolder(QStringLiteral("gone"));
    makeFolder(QStringLiteral("keep"));
    // Yields: the top folder, its two subfolders, then "gone/" as the walk reaches it.
    pump.onYield = [&] {
        // The fourth yield is the one made as the walk reaches "gone/", so the folder vanishes
        // after it was found but before it is listed.
        if (pump.count == 4) QDir(root + QStringLiteral("/gone")).removeRecursively();
    };
    FolderCollection folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, pump, dialogs);
    EXPECT_EQ(relativeTo(root, folders),
              (QStringList{QStringLiteral("/"), QStringLiteral("/keep/")}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, GetSubDirectories2016_ReportsOtherFaultsWithItsStampAndGoesOn) {
    makeFolder(QStringLiteral("a"));
    pump.onYield = [&] {
        // The first yield throws an ordinary Fault, here with number 14; the walk must report it
        // in a box and still take "a".
        if (pump.count == 1) throw Fault(QStringLiteral("Out of string space"), 14);
    };
    FolderCollection folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, true, pump, dialogs);

    EXPECT_EQ(relativeTo(root, folders), (QStringList{QStringLiteral("/"), QStringLiteral("/a/")}));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // The text is the fault's message, a line break, then the routine's stamp and the line it
    // failed at.
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral(
        "Out of string space\r\nin Tollgrave2021/08/31.AddFolder.GetSubDirectories2016 at line ")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("Application Error"));
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Warning);
}

TEST_F(FolderScanTest, GetSubDirectories2016_LetsAnInterruptionThrough) {
    makeFolder(QStringLiteral("a"));
    // An Interruption must leave the scan at once, uncaught and unreported.
    pump.onYield = [] { throw Interruption(); };
    FolderCollection folders{root + QLatin1Char('/')};
    EXPECT_THROW(GetSubDirectories2016(folders, true, pump, dialogs), Interruption);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, AddFolderFiles_AppendsMatchingFilesFolderByFolder) {
    buildTree();
    JobListModel jobs;
    AddFolderFiles(root, QStringLiteral("*.djvu"), jobs, pump, dialogs);
    // Folder by folder in walk order, each folder's files in case-insensitive order; hidden files
    // count, while "~temp.djvu", the FIFO, "notes.txt", "README" and the files below "what?" do
    // not.
    const QStringList expected{
        QStringLiteral("/.hidden.djvu"),
        QStringLiteral("/a.djvu"),
        QStringLiteral("/B.DJVU"),
        QStringLiteral("/.hiddendir/h.djvu"),
        QStringLiteral("/sub one/c.djvu"),
        QStringLiteral("/Zeta/e.djvu"),
        QStringLiteral("/Книги и статьи/ж ё.djvu"),
        QStringLiteral("/sub one/deep/d.djvu"),
        QStringLiteral("/Zeta/far/o.djvu"),
    };
    EXPECT_EQ(relativeTo(root, jobs.paths()), expected);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, AddFolderFiles_LeavesTheDesktopsTrashOut) {
    makeFolder(QStringLiteral("home/.local/share/Trash/files"));
    makeFolder(QStringLiteral("home/data/Trash/files"));
    makeFolder(QStringLiteral("home/docs/Trash"));
    makeFolder(QStringLiteral("home/docs/.Trash-1000/files"));
    makeFiles({QStringLiteral("home/.local/share/Trash/files/gone.djvu"),
               QStringLiteral("home/data/Trash/files/gone too.djvu"),
               QStringLiteral("home/docs/Trash/kept.djvu"),
               QStringLiteral("home/docs/.Trash-1000/files/not at a volume's top.djvu"),
               QStringLiteral("home/docs/a.djvu")});
    const QString home = root + QStringLiteral("/home");
    // HOME points into the test tree, so the default data home becomes home/.local/share.
    vc::test::ScopedEnvironment homeVariable("HOME", QFile::encodeName(home));
    struct Case {
        // Each case moves the data home, and with it the one Trash whose contents are left out;
        // "docs/Trash" and a ".Trash-1000" below the top of a volume are always kept.
        const char* dataHome;  // XDG_DATA_HOME; null: unset, the default under HOME
        QStringList expected;
    };
    const Case cases[] = {
        {nullptr,
         {"/home/data/Trash/files/gone too.djvu", "/home/docs/a.djvu",
          "/home/docs/.Trash-1000/files/not at a volume's top.djvu", "/home/docs/Trash/kept.djvu"}},
        {"/home/data",
         {"/home/docs/a.djvu", "/home/.local/share/Trash/files/gone.djvu",
          "/home/docs/.Trash-1000/files/not at a volume's top.djvu", "/home/docs/Trash/kept.djvu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "default");
        vc::test::ScopedEnvironment dataHome(
            "XDG_DATA_HOME",
            c.dataHome ? QFile::encodeName(root + QLatin1String(c.dataHome)) : QByteArray());
        JobListModel jobs;
        AddFolderFiles(home, QStringLiteral("*.djvu"), jobs, pump, dialogs);
        QStringList found = relativeTo(root, jobs.paths());
        // Both sides are sorted, since this test is about which files are taken, not their order.
        found.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(found, expected);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, AddFolderFiles_LeavesTrashAtTheTopOfAVolumeOut) {
    // A writable volume of its own to hold trash folders at its top.
    const QString volume = QStringLiteral("/dev/shm");
    struct stat self {
    }, parent{};
    // The test needs /dev/shm on a device other than /dev's, so that it is the top of a volume,
    // and writable.
    if (::stat("/dev/shm", &self) != 0 || ::stat("/dev", &parent) != 0 ||
        self.st_dev == parent.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable volume of its own at /dev/shm";
    // Both names come from the process id, so runs at once do not share folders; the trash name is
    // offset from the plain id.
    const QString perUser = QStringLiteral("/.Trash-%1").arg(::getpid() + 100000);
    const QString kept = QStringLiteral("/vc-scan-%1").arg(::getpid());
    ASSERT_TRUE(QDir().mkpath(volume + perUser + "/files"));
    ASSERT_TRUE(QDir().mkpath(volume + kept));
    makeFile(volume + perUser + "/files/gone.djvu");
    makeFile(volume + kept + "/kept.djvu");

    JobListModel jobs;
    AddFolderFiles(volume, QStringLiteral("*.djvu"), jobs, pump, dialogs);
    QDir(volume + perUser).removeRecursively();
    QDir(volume + kept).removeRecursively();
    EXPECT_TRUE(jobs.contains(volume + kept + "/kept.djvu"));
    EXPECT_FALSE(jobs.contains(volume + perUser + "/files/gone.djvu"));
}

TEST_F(FolderScanTest, AddFolderFiles_NamesThatAreNotUtf8AreToldNotDropped) {
    makeFolder(QStringLiteral("ok"));
    makeFiles({QStringLiteral("ok/a.djvu")});
    const QByteArray top = QFile::encodeName(root);
    auto rawFile = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ::close(fd);
    };
    // Raw bytes are written through open, bypassing QString, so the names really hold bytes that
    // are not UTF-8.
    rawFile(top + "/caf\xe9.djvu");   // Latin-1, as an old archive may hold
    rawFile(top + "/~\xff.djvu");     // left out by its tilde anyway
    rawFile(top + "/notes\xff.txt");  // not a DjVu name
    ASSERT_EQ(::mkdir(top + "/dir\xfe", 0755), 0);
    rawFile(top + "/dir\xfe/inner.djvu");

    JobListModel jobs;
    AddFolderFiles(root, QStringLiteral("*.djvu"), jobs, pump, dialogs);
    // The file with a bad name and the folder with a bad name, with everything inside it, are not
    // added.
    EXPECT_EQ(relativeTo(root, jobs.paths()), QStringList{QStringLiteral("/ok/a.djvu")});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const QString replacement(QChar(0xFFFD));
    // One box lists the bad names after the message and two carriage returns, the folder first
    // with its trailing separator, then the file, one per line, each bad byte shown as U+FFFD; the
    // tilde name and the non-DjVu name are not listed.
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromLatin1(kUnnamedFilesMessage) + "\r\r" + root +
                                         "/dir" + replacement + "/\r" + root + "/caf" +
                                         replacement + ".djvu");
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Warning);
}

TEST_F(FolderScanTest, AddFolderFiles_EveryFilePatternTakesNamesWithoutExtension) {
    makeFolder(QStringLiteral("."));
    makeFiles({QStringLiteral("README"), QStringLiteral("b.txt"), QStringLiteral("~lock")});
    makeFolder(QStringLiteral("empty"));
    JobListModel jobs;
    // A trailing separator on the chosen folder still gives single separators in the list.
    AddFolderFiles(root + QLatin1Char('/'), QStringLiteral("*.*"), jobs, pump, dialogs);
    // "*.*" also takes a name with no dot, but "~lock" still goes for its tilde, and the empty
    // folder adds nothing.
    EXPECT_EQ(relativeTo(root, jobs.paths()),
              (QStringList{QStringLiteral("/b.txt"), QStringLiteral("/README")}));
}

TEST_F(FolderScanTest, AddFolderFiles_EmptyOrMissingFolderAddsNothing) {
    JobListModel jobs;
    // An empty folder name and a missing folder are both quiet: no job and no box.
    AddFolderFiles(QString(), QStringLiteral("*.djvu"), jobs, pump, dialogs);
    AddFolderFiles(root + QStringLiteral("/missing"), QStringLiteral("*.djvu"), jobs, pump,
                   dialogs);
    EXPECT_EQ(jobs.count(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FolderScanTest, ListFolderFiles_MatchesWildcardsIgnoringCaseAndSkipsNonFiles) {
    makeFolder(QStringLiteral("dir.djvu"));
    makeFiles({QStringLiteral("a.djvu"), QStringLiteral("Ab.DjVu"), QStringLiteral("b.djvux"),
               QStringLiteral("c.djv"), QStringLiteral("[x].djvu"), QStringLiteral("noext"),
               QStringLiteral(".djvu")});
    makeFifo(QStringLiteral("pipe.djvu"));
    makeLink(root + QStringLiteral("/a.djvu"), QStringLiteral("link.djvu"));
    makeLink(root + QStringLiteral("/nowhere"), QStringLiteral("dangling.djvu"));

    struct Case {
        const char* pattern;
        QStringList expected;
    };
    // Matching is case-insensitive and anchored, so "b.djvux" fails "*.djvu"; "?" is one
    // character; brackets are plain characters, so "[x]*" takes "[x].djvu". Only names are
    // returned, in sorted order, and only regular files or links to them: the folder, the FIFO and
    // the dangling link never appear.
    const Case cases[] = {
        {"*.djvu",
         {QStringLiteral(".djvu"), QStringLiteral("[x].djvu"), QStringLiteral("a.djvu"),
          QStringLiteral("Ab.DjVu"), QStringLiteral("link.djvu")}},
        {"*.DJVU",
         {QStringLiteral(".djvu"), QStringLiteral("[x].djvu"), QStringLiteral("a.djvu"),
          QStringLiteral("Ab.DjVu"), QStringLiteral("link.djvu")}},
        {"a?.djvu", {QStringLiteral("Ab.DjVu")}},
        {"[x]*", {QStringLiteral("[x].djvu")}},
        {"*.*",
         {QStringLiteral(".djvu"), QStringLiteral("[x].djvu"), QStringLiteral("a.djvu"),
          QStringLiteral("Ab.DjVu"), QStringLiteral("b.djvux"), QStringLiteral("c.djv"),
          QStringLiteral("link.djvu"), QStringLiteral("noext")}},
        {"*.pdf", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(ListFolderFiles(root, QString::fromLatin1(c.pattern)), c.expected);
    }
    EXPECT_TRUE(
        ListFolderFiles(root + QStringLiteral("/missing"), QStringLiteral("*.*")).isEmpty());
}

TEST_F(FolderScanTest, FileIsPresent_OnlyForRegularFilesThatOpen) {
    makeFolder(QStringLiteral("dir"));
    makeFiles({QStringLiteral("file.djvu")});
    makeFifo(QStringLiteral("x.djvu"));
    makeLink(root + QStringLiteral("/file.djvu"), QStringLiteral("link.djvu"));
    struct Case {
        QString path;
        bool present;
    };
    // A link counts when its target is a regular file; a folder, a FIFO, a missing path and an
    // empty path do not.
    const Case cases[] = {
        {root + QStringLiteral("/file.djvu"), true},
        {root + QStringLiteral("/link.djvu"), true},
        {root + QStringLiteral("/dir"), false},
        {root + QStringLiteral("/x.djvu"), false},  // a FIFO: must not block
        {root + QStringLiteral("/missing.djvu"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(FileIsPresent(c.path), c.present);
    }
}

TEST(HasOddCharacters, FlagsControlCharactersAndQuestionMarksOnly) {
    struct Case {
        QString name;
        bool odd;
    };
    // Only "?" and control characters are odd: 0 to 31, 127 and 128 to 159; 160, the no-break
    // space, and letters outside ASCII are not, nor is the empty name.
    const Case cases[] = {
        {QStringLiteral("plain name.djvu"), false},
        {QStringLiteral("Книги"), false},
        {QStringLiteral("日本語"), false},
        {QStringLiteral("café ÿ"), false},
        {QString(), false},
        {QStringLiteral("what?"), true},
        {QStringLiteral("tab\there"), true},
        {QStringLiteral("line\nbreak"), true},
        {QString(QChar(31)), true},
        {QString(QChar(127)), true},
        {QString(QChar(159)), true},
        {QString(QChar(160)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(HasOddCharacters(c.name), c.odd);
    }
}
