/*
 * Tests the sample roster. RecordSampleRoster lists the regular files in the Samples folder under
 * a program folder, joins their paths with '|' and stores them scrambled under Snapshot.
 * SampleRosterPaths reads that list back, and AddSampleFiles appends the samples still on disk to
 * a job list. RenewSampleRoster records the roster again when listed samples are gone and the
 * given folder has samples to replace them. The scrambler cases fix the byte arithmetic so that
 * scrambled text stays within U+0001..U+00FF.
 */
#include "startup/samples.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "joblist/joblistmodel.h"
#include "mainwindow/settingsstore.h"

using namespace vc;

namespace {

// The same key the roster functions use, so stored text can be unscrambled here.
const QString kKey = QString::fromLatin1(kRosterKey);

// Builds a string from raw code units, so expected results can be written as sums.
QString chars(std::initializer_list<int> codes) {
    QString text;
    for (int code : codes) text += QChar(code);
    return text;
}

}  // namespace

TEST(RosterScrambler, Scramble_WrapsAt256ByLessThanAByte) {
    // 'm' is 109 and 'a' is 97; U+009E is C2 9E in UTF-8 and U+009F is C2 9F.
    struct Case {
        const char* what;
        QString text;
        QString key;
        QString expected;
    };
    // Each UTF-8 byte of the text is added to the matching key character, and a sum above 255
    // loses 255. For example, 0xC2+109=303 gives 48, 0x9F+97=256 gives 1, and 0x9E+97=255 stays
    // 255, so no result is 0. The ninth A gets the first key character's offset again.
    const Case cases[] = {
        {"empty", QString(), kKey, QString()},
        {"plain", QStringLiteral("ab"), kKey, chars({97 + 109, 98 + 97})},
        {"key cycles", QStringLiteral("AAAAAAAAA"), kKey,
         chars({65 + 109, 65 + 97, 65 + 114, 65 + 105, 65 + 103, 65 + 111, 65 + 108, 65 + 100,
                65 + 109})},
        {"sum 255 stays 255", QString(QChar(0x9E)), kKey, chars({0xC2 + 109 - 255, 255})},
        {"sum 256 becomes 1", QString(QChar(0x9F)), kKey, chars({0xC2 + 109 - 255, 1})},
        {"single-letter key", QString(QChar(0x9F)), QStringLiteral("a"),
         chars({0xC2 + 97 - 255, 0x9F + 97 - 255})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString scrambled = Scramble(c.text, c.key);
        EXPECT_EQ(scrambled, c.expected);
        // Unscramble must undo every case, the empty text included.
        EXPECT_EQ(Unscramble(scrambled, c.key), c.text);
    }
}

TEST(RosterScrambler, Scramble_RoundTripsAnyTextThroughTheSettingsFile) {
    QString everyByte;
    // Starts at 1: NUL is left out.
    for (int code = 1; code <= 255; ++code) everyByte += QChar(code);
    const QString texts[] = {
        everyByte,
        QStringLiteral("/opt/Vellumcraft/Samples/a b.djvu|/opt/Прога/Samples/ж.djvu"),
        QStringLiteral("日本語|emoji \U0001F600|tab\tnew\nline"),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Marrowind.ini"));
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString scrambled = Scramble(text, kKey);
        // Every scrambled character must be in 1..255, the range the store test shows the settings
        // file keeps intact.
        for (QChar c : scrambled)
            ASSERT_TRUE(c.unicode() >= 1 && c.unicode() <= 255) << int(c.unicode());
        {
            SettingsStore store(ini);
            store.write(QStringLiteral("Snapshot"), scrambled);
        }
        const SettingsStore reread(ini);
        const QString stored = reread.read(QStringLiteral("Snapshot"));
        // The stored text must equal the scrambled text exactly, or the unscrambled paths would be
        // wrong.
        EXPECT_EQ(stored, scrambled);
        EXPECT_EQ(Unscramble(stored, kKey), text);
    }
}

TEST(RosterScrambler, Unscramble_TakesACharacterAboveLatin1AsQuestionMark) {
    QString edited = Scramble(QStringLiteral("/a/b.djvu"), kKey);
    QString asQuestionMark = edited;
    // U+0416 cannot come out of Scramble; putting it in place must decode exactly as '?' would.
    edited[3] = QChar(0x0416);
    asQuestionMark[3] = QLatin1Char('?');
    EXPECT_EQ(Unscramble(edited, kKey), Unscramble(asQuestionMark, kKey));
}

namespace {

class SampleRosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // A Cyrillic name with a space, so the roster paths need multi-byte UTF-8 to survive
        // scrambling.
        program = tmp.filePath(QStringLiteral("Прога dir"));
        samples = program + QStringLiteral("/Samples");
        ASSERT_TRUE(QDir().mkpath(samples));
        settings = std::make_unique<SettingsStore>(tmp.filePath(QStringLiteral("Marrowind.ini")));
    }
    void makeSample(const QString& name) {
        QFile file(samples + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("AT&TFORM");
    }
    QString sample(const QString& name) const { return samples + QLatin1Char('/') + name; }

    QTemporaryDir tmp;
    QString program;
    QString samples;
    std::unique_ptr<SettingsStore> settings;
};

}  // namespace

TEST_F(SampleRosterTest, RecordSampleRoster_StoresTheSampleFilesScrambled) {
    makeSample(QStringLiteral("Two.djvu"));
    makeSample(QStringLiteral("one.djvu"));
    makeSample(QStringLiteral("read me"));
    ASSERT_TRUE(QDir(samples).mkdir(QStringLiteral("sub")));
    // A named pipe with a sample's extension; mkfifo returns 0 when it made one.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sample(QStringLiteral("pipe.djvu"))).constData(), 0644),
              0);

    RecordSampleRoster(program, *settings);

    // The folder and the pipe are left out, "read me" stays despite having no extension, and one,
    // read me, Two is an order that ignores letter case.
    const QStringList expected{sample(QStringLiteral("one.djvu")),
                               sample(QStringLiteral("read me")),
                               sample(QStringLiteral("Two.djvu"))};
    EXPECT_EQ(SampleRosterPaths(*settings), expected);
    const QString stored = settings->read(QStringLiteral("Snapshot"));
    EXPECT_FALSE(stored.isEmpty());
    // The stored roster must not show the paths in plain text.
    EXPECT_FALSE(stored.contains(QStringLiteral("Samples")));
    EXPECT_EQ(Unscramble(stored, kKey), expected.join(QLatin1Char('|')));
}

TEST_F(SampleRosterTest, AddSampleFiles_AddsEachExistingSampleOnce) {
    makeSample(QStringLiteral("a.djvu"));
    makeSample(QStringLiteral("b.djvu"));
    RecordSampleRoster(program, *settings);

    JobListModel jobs;
    // Differs from a sample only in letter case: a different path, so the sample still goes in.
    const QString otherCase = sample(QStringLiteral("A.DJVU"));
    jobs.append(otherCase);

    // Both samples are added after the job already listed, in roster order, and the count added is
    // returned.
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 2);
    // Both samples are now listed, so nothing is added.
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 0);
    EXPECT_EQ(jobs.paths(), (QStringList{otherCase, sample(QStringLiteral("a.djvu")),
                                         sample(QStringLiteral("b.djvu"))}));
}

TEST_F(SampleRosterTest, AddSampleFiles_SkipsSamplesThatAreGone) {
    makeSample(QStringLiteral("a.djvu"));
    makeSample(QStringLiteral("b.djvu"));
    RecordSampleRoster(program, *settings);
    ASSERT_TRUE(QFile::remove(sample(QStringLiteral("a.djvu"))));

    JobListModel jobs;
    // Only the sample still on disk is added.
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 1);
    EXPECT_EQ(jobs.paths(), QStringList{sample(QStringLiteral("b.djvu"))});

    ASSERT_TRUE(QDir(samples).removeRecursively());
    JobListModel none;
    // With the whole Samples folder gone, nothing is added and no error follows.
    EXPECT_EQ(AddSampleFiles(*settings, none), 0);
    EXPECT_EQ(none.count(), 0);
}

TEST_F(SampleRosterTest, AddSampleFiles_EmptyOrMissingRosterAddsNothing) {
    JobListModel jobs;
    EXPECT_TRUE(SampleRosterPaths(*settings).isEmpty());
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 0);

    // An empty sample folder records an empty roster, to be recorded again at the next start.
    RecordSampleRoster(program, *settings);
    // The empty roster is stored as an empty value, not left absent, so the default "absent" is
    // not returned.
    EXPECT_EQ(settings->read(QStringLiteral("Snapshot"), QStringLiteral("absent")), QString());
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 0);
    EXPECT_EQ(jobs.count(), 0);
}

TEST_F(SampleRosterTest, RenewSampleRoster_RecordsTheSamplesAgainAfterTheProgramFolderMoved) {
    makeSample(QStringLiteral("a.djvu"));
    makeSample(QStringLiteral("b.djvu"));
    RecordSampleRoster(program, *settings);
    // Every listed sample exists, so false is returned and nothing is written.
    EXPECT_FALSE(RenewSampleRoster(program, *settings));  // all there: the roster stays

    const QString moved = tmp.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(program, moved));
    const QString roster = settings->read(QStringLiteral("Snapshot"));
    // The old folder has no samples now, so the roster is kept unchanged and false is returned.
    EXPECT_FALSE(RenewSampleRoster(program, *settings));  // no samples to take their place
    EXPECT_EQ(settings->read(QStringLiteral("Snapshot")), roster);

    // The moved folder's samples replace the roster, and true is returned.
    EXPECT_TRUE(RenewSampleRoster(moved, *settings));
    const QStringList expected{moved + QStringLiteral("/Samples/a.djvu"),
                               moved + QStringLiteral("/Samples/b.djvu")};
    EXPECT_EQ(SampleRosterPaths(*settings), expected);
    JobListModel jobs;
    EXPECT_EQ(AddSampleFiles(*settings, jobs), 2);
    EXPECT_EQ(jobs.paths(), expected);
    // The renewed roster is complete, so a further call changes nothing.
    EXPECT_FALSE(RenewSampleRoster(moved, *settings));
}
