/*
 * Checks that values written through one SettingsStore read back unchanged from a new store on the
 * same INI file, including text that the INI format would otherwise take as a list, a variant or
 * an escape. Each fixture case works in its own temporary folder, so every store starts with no
 * file there. Reads return the given default for an absent key and do not create the file. A write
 * that cannot reach the disk throws a Fault. The last two tests cover toBool and boolText.
 */
#include "mainwindow/settingsstore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/fault.h"

using namespace vc;

namespace {

// Builds U+0001 through U+00FF, leaving out U+0000, so one value carries each of those characters
// through the store.
QString everyLatin1Character() {
    QString text;
    for (int code = 1; code <= 255; ++code) text += QChar(code);
    return text;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // No file exists at this path until a store writes to it, and it goes with the temporary
    // folder.
    QString iniPath() const { return dir.filePath(QStringLiteral("Marrowind.ini")); }

    QTemporaryDir dir;
};

}  // namespace

// Each case is written by one store and read by another, so a value passes only if it went through
// the file.
TEST_F(SettingsStoreTest, SettingsStore_EveryKeyReadsBackExactlyFromAFreshStore) {
    struct Case {
        const char* key;
        QString value;
    };
    const Case cases[] = {
        {"Text1", QStringLiteral("/home/someone/Desktop/")},
        {"Option1", QStringLiteral("True")},
        {"Option2", QStringLiteral("False")},
        {"LastFolderDot", QStringLiteral("C:\\Users\\a, b\\")},
        {"LastFolder", QStringLiteral("/srv/Документы/with space;and=signs #x")},
        {"Snapshot", everyLatin1Character()},
    };
    {
        // The writing store ends with this block, so the store below opens a file that no live
        // store shares.
        SettingsStore store(iniPath());
        for (const Case& c : cases) store.write(QString::fromLatin1(c.key), c.value);
    }
    const SettingsStore reread(iniPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The default "default" makes a key that was not stored show up as a mismatch rather than
        // as an empty string.
        EXPECT_EQ(reread.read(QString::fromLatin1(c.key), QStringLiteral("default")), c.value);
    }
}

TEST_F(SettingsStoreTest, SettingsStore_TextsTheIniFormatTreatsSpeciallyStayText) {
    // The last entry, an empty QString, must read back empty and not as the default, so an empty
    // text still stores the key.
    const QString values[] = {
        QStringLiteral("1, 2"),
        QStringLiteral("a,b,c"),
        QStringLiteral("true"),
        QStringLiteral("@Variant(x)"),
        QStringLiteral("@ByteArray(y)"),
        QStringLiteral("  padded  "),
        QStringLiteral("\"quoted\""),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("line\nbreak\r\ttab"),
        QStringLiteral("; not a comment"),
        QString(),
    };
    SettingsStore store(iniPath());
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        store.write(QStringLiteral("Text1"), value);
        // Written out at once: a second store on the same file sees it while the first lives.
        const SettingsStore other(iniPath());
        EXPECT_EQ(other.read(QStringLiteral("Text1"), QStringLiteral("default")), value);
        // The writing store must give back its own value too, not only the file.
        EXPECT_EQ(store.read(QStringLiteral("Text1"), QStringLiteral("default")), value);
    }
}

TEST_F(SettingsStoreTest,
       SettingsStore_KeepsValuesInTheVellumcraftSectionAndReadsDefaultsForAbsentKeys) {
    SettingsStore store(iniPath());
    EXPECT_EQ(store.read(QStringLiteral("Option1"), QStringLiteral("1")), QStringLiteral("1"));
    // Without a default, an absent key reads as an empty QString.
    EXPECT_EQ(store.read(QStringLiteral("LastFolder")), QString());
    EXPECT_FALSE(QFile::exists(iniPath()));  // reading writes nothing

    store.write(QStringLiteral("LastFolder"), QStringLiteral("/x/"));
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Vellumcraft]"))) << text.toStdString();
    // The value is stored under the section header as a plain key=value line, with this path left
    // unquoted.
    EXPECT_TRUE(text.contains(QStringLiteral("LastFolder=/x/"))) << text.toStdString();
}

TEST_F(SettingsStoreTest, SettingsStore_ReadsABareListEditedByHandAsItsText) {
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by hand, with no quoting: the unquoted comma must not split the value.
    file.write("[Vellumcraft]\nLastFolder=a, b\n");
    file.close();
    const SettingsStore store(iniPath());
    EXPECT_EQ(store.read(QStringLiteral("LastFolder")), QStringLiteral("a, b"));
}

TEST_F(SettingsStoreTest, SettingsStore_FailedWriteThrowsFault) {
    // The store's folder cannot be made: its parent is a file.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through a regular file, so the store cannot make its folder; the write must
    // throw rather than fail quietly.
    SettingsStore store(dir.filePath(QStringLiteral("file/Marrowind.ini")));
    EXPECT_THROW(store.write(QStringLiteral("Text1"), QStringLiteral("x")), Fault);
}

TEST(SettingsStoreDefault, SettingsStore_UserStoreIsMarrowindIniInTheConfigFolder) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Points the config location at a temporary folder, which the default-constructed store takes
    // its file from.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const SettingsStore store;
    // cleanPath removes doubled or trailing separators before the paths are compared.
    EXPECT_EQ(QDir::cleanPath(store.fileName()),
              QDir(config.path()).filePath(QStringLiteral("Marrowind.ini")));
    EXPECT_EQ(store.read(QStringLiteral("Text1"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST(ToBool, ToBool_AcceptsBooleanWordsAndNumbersAndRejectsOtherText) {
    struct Case {
        const char* text;
        bool mismatch;
        bool expected;
    };
    // Any number counts: nonzero is true, as with -1 and 2.5, and 0 or 0.0 is false. The words
    // true and false count in any letter case. Blanks around either are ignored. Empty or blank
    // text, other words, "1x", nan and inf throw.
    const Case cases[] = {
        {"1", false, true},      {"-1", false, true},     {"0", false, false},
        {" 0 ", false, false},   {"2.5", false, true},    {"0.0", false, false},
        {"True", false, true},   {"false", false, false}, {" TRUE ", false, true},
        {"FaLsE", false, false}, {"abc", true, false},    {"", true, false},
        {"  ", true, false},     {"yes", true, false},    {"1x", true, false},
        {"nan", true, false},    {"inf", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.mismatch) {
            try {
                toBool(QString::fromLatin1(c.text));
                // Reached only when toBool returned instead of throwing.
                ADD_FAILURE() << "no fault";
            } catch (const Fault& fault) {
                EXPECT_EQ(fault.number(), FaultNumber::TypeMismatch);
                EXPECT_EQ(fault.description(), QStringLiteral("Type mismatch"));
            }
        } else {
            EXPECT_EQ(toBool(QString::fromLatin1(c.text)), c.expected);
        }
    }
}

TEST(ToBool, BoolText_ReadsBackThroughToBool) {
    EXPECT_EQ(boolText(true), QStringLiteral("True"));
    EXPECT_EQ(boolText(false), QStringLiteral("False"));
    // The text boolText writes must parse back to the same value.
    EXPECT_TRUE(toBool(boolText(true)));
    EXPECT_FALSE(toBool(boolText(false)));
}
