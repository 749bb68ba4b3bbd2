/*
 * Tests the path helpers: separator collapsing, name, folder and extension splitting, and joining
 * in both path styles. It also covers the file tests and deletion that never throw, write-once
 * file creation, and the lookup of the temporary, desktop and program folders from the environment
 * and the file tree. Table cases go through expectAll, which traces each input so a failing row
 * names itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/fault.h"
#include "common/paths.h"
#include "scopedenvironment.h"

using namespace vc;

namespace {

struct StringCase {
    const char* input;
    const char* expected;
};

// Runs every case through one string function with a fixed style; SCOPED_TRACE prints the input
// beside any failure, so one call checks a whole table.
void expectAll(std::initializer_list<StringCase> cases, QString (*fn)(const QString&, PathStyle),
               PathStyle style) {
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fn(QString::fromUtf8(c.input), style), QString::fromUtf8(c.expected));
    }
}

}  // namespace

TEST(CollapseBackslashes, WindowsStyleKeepsNetworkPrefixAndCollapsesPairs) {
    // Windows style keeps a leading pair as a network prefix, even adding a backslash to a single
    // leading one, and otherwise turns each pair into one; the run of three shows the pass over
    // pairs is not repeated.
    expectAll({{R"(C:\x\\y.pdf)", R"(C:\x\y.pdf)"},
               {R"(\\server\\share\a)", R"(\\server\share\a)"},
               {R"(\x\y)", R"(\\x\y)"},
               {R"(\\\\\x)", R"(\\x)"},
               {R"(C:\a\\\b)", R"(C:\a\\b)"},  // one pass over pairs: three become two
               {"plain", "plain"},
               {"", ""}},
              CollapseBackslashes, PathStyle::Windows);
}

TEST(CollapseBackslashes, PosixStyleKeepsOneRootSlash) {
    // In POSIX style a leading pair is not a prefix: "//srv" keeps one root slash, and "a///b"
    // loses only one slash of the three.
    expectAll({{"/x//y.pdf", "/x/y.pdf"},
               {"//srv//share/a", "/srv/share/a"},
               {"/x/y", "/x/y"},
               {"a///b", "a//b"},
               {"plain", "plain"}},
              CollapseBackslashes, PathStyle::Posix);
}

TEST(PathStrings, NameFolderAndExtensionInBothStyles) {
    // FileNameOf gives empty for a path ending in a separator, and FolderOf keeps the trailing
    // separator, giving empty for a bare name.
    expectAll({{R"(C:\a\b.djvu)", "b.djvu"}, {"b.djvu", "b.djvu"}, {R"(C:\a\)", ""}}, FileNameOf,
              PathStyle::Windows);
    expectAll({{R"(C:\a\b.djvu)", R"(C:\a\)"}, {"b.djvu", ""}}, FolderOf, PathStyle::Windows);
    expectAll({{"/a/b.djvu", "b.djvu"}, {"b.djvu", "b.djvu"}}, FileNameOf, PathStyle::Posix);
    expectAll({{"/a/b.djvu", "/a/"}, {"b.djvu", ""}}, FolderOf, PathStyle::Posix);

    // StripExtension removes only the suffix after the last dot, leaves a name that begins with
    // its only dot whole, and drops a bare final dot.
    const StringCase stems[] = {
        {"a.b.djvu", "a.b"}, {".djvu", ".djvu"}, {"readme", "readme"}, {"", ""}, {"x.", "x"}};
    for (const StringCase& c : stems) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(StripExtension(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(PathStrings, JoiningADriveRootGivesOneSeparator) {
    // JoinPath adds a separator only when the folder does not already end in one, so a drive root
    // or "/" yields no doubled separator.
    EXPECT_EQ(JoinPath(R"(C:\)", "a.pdf", PathStyle::Windows), R"(C:\a.pdf)");
    EXPECT_EQ(JoinPath(R"(D:\out)", "a.pdf", PathStyle::Windows), R"(D:\out\a.pdf)");
    EXPECT_EQ(JoinPath(R"(\\server\share)", "a.pdf", PathStyle::Windows),
              R"(\\server\share\a.pdf)");
    EXPECT_EQ(JoinPath("/", "a.pdf", PathStyle::Posix), "/a.pdf");
    EXPECT_EQ(WithTrailingSeparator("/home/u", PathStyle::Posix), "/home/u/");
    // A root that already ends in a separator is returned as it is.
    EXPECT_EQ(WithTrailingSeparator("/", PathStyle::Posix), "/");
}

TEST(FileHelpers, TestsAndDeletionNeverThrow) {
    QTemporaryDir dir;
    const QString file = dir.filePath("f.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    // Existence and folder tests return false for missing and empty paths instead of throwing.
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(PathExists(dir.path()));
    EXPECT_FALSE(PathExists(dir.filePath("missing")));
    EXPECT_FALSE(PathExists(QString()));
    EXPECT_TRUE(IsFolder(dir.path()));
    EXPECT_FALSE(IsFolder(file));
    EXPECT_FALSE(IsFolder(dir.filePath("missing")));

    DeleteQuietly(dir.filePath("missing"));
    DeleteQuietly(dir.path());  // a folder is not a file: left alone
    EXPECT_TRUE(IsFolder(dir.path()));
    // Making the file read-only for the owner checks that DeleteQuietly still removes it.
    QFile::setPermissions(file, QFileDevice::ReadOwner);
    DeleteQuietly(file);
    EXPECT_FALSE(PathExists(file));
}

TEST(FileHelpers, WriteBytesIfAbsentNeverOverwrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tool");
    // The second write finds the file present and does nothing, so the shorter first content
    // survives unchanged.
    WriteBytesIfAbsent("first", path);
    WriteBytesIfAbsent("second, longer", path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "first");

    // A missing parent folder is not created; the write throws Fault instead.
    EXPECT_THROW(WriteBytesIfAbsent("x", dir.filePath("no/such/folder/tool")), Fault);
}

TEST(FileHelpers, TemporaryFolderFollowsTempThenTmpdir) {
    {
        // TEMP wins over TMPDIR when both are set; with TEMP cleared TMPDIR is used, and with both
        // cleared a non-empty fallback is still returned.
        const test::ScopedEnvironment temp("TEMP", "/from/temp"), tmpdir("TMPDIR", "/from/tmpdir");
        EXPECT_EQ(TempFolder(), "/from/temp");
    }
    {
        const test::ScopedEnvironment temp("TEMP", {}), tmpdir("TMPDIR", "/from/tmpdir");
        EXPECT_EQ(TempFolder(), "/from/tmpdir");
    }
    const test::ScopedEnvironment temp("TEMP", {}), tmpdir("TMPDIR", {});
    EXPECT_FALSE(TempFolder().isEmpty());
}

TEST(FileHelpers, DesktopFolderEndsInSeparatorAndFallsBackToHome) {
    // HOME and XDG_CONFIG_HOME point into a fresh folder, so the result depends only on whether it
    // holds a Desktop folder; both variables are put back at the end.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    EXPECT_EQ(DesktopFolder(), home.path() + "/");  // no Desktop folder yet
    QDir(home.path()).mkdir("Desktop");
    EXPECT_EQ(DesktopFolder(), home.path() + "/Desktop/");
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(FileHelpers, ProgramFilesAreFoundBesideTheExecutableOrInItsShareFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("build/bin"));
    ASSERT_TRUE(QDir(root.path()).mkpath("moved/usr/bin"));
    ASSERT_TRUE(QDir(root.path()).mkpath("moved/usr/share/vellumcraft/Samples"));
    // The build tree keeps the files beside the program.
    EXPECT_EQ(ProgramFolderFor(root.filePath("build/bin")), root.filePath("build/bin"));
    // An installed copy, wherever it was moved, finds them relative to itself.
    EXPECT_EQ(ProgramFolderFor(root.filePath("moved/usr/bin")),
              root.filePath("moved/usr/share/vellumcraft"));
}
