/*
 * Tests a conversion run end to end and the report helpers it builds on. The ConversionRunTest
 * fixture supplies the source and output folders, a fake host that records dialog boxes, progress
 * values, texts and the pointer, and the command lines each run starts. Most tests call run() with
 * a list of sources and then check the returned report, the final box and the files left behind.
 * Some build their own JobListModel and ConversionRun so that code inside host.onYield can reach
 * the run while it is busy. The last two tests feed RunReport directly through RecordOutcome and
 * check only the text from FinalReportText and the folder from FolderToOffer.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "convert/conversionrun.h"
#include "convert/runfixture.h"
#include "joblist/joblistmodel.h"

using namespace vc;

// An empty list returns nullptr with "No files added.". A folder path that does not exist and a
// path that is a regular file both give "Folder does not exist. Please select another folder." The
// source in("a.djvu") is never created, because refusal comes before any source is looked at.
TEST_F(ConversionRunTest, RefusesAnEmptyListOrAMissingFolderWithoutStagingAnything) {
    EXPECT_EQ(run({}), nullptr);
    host.choice = {true, false, root.filePath("nowhere")};
    EXPECT_EQ(run({in("a.djvu")}), nullptr);
    // The file stays open; only its name serves as the chosen folder.
    QFile file(root.filePath("a-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    host.choice = {true, false, file.fileName()};
    EXPECT_EQ(run({in("a.djvu")}), nullptr);

    ASSERT_EQ(host.fakeDialogs.boxes.size(), 3u);
    EXPECT_EQ(host.fakeDialogs.boxes[0].text, "No files added.");
    EXPECT_EQ(host.fakeDialogs.boxes[1].text,
              "Folder does not exist. Please select another folder.");
    EXPECT_EQ(host.fakeDialogs.boxes[2].text,
              "Folder does not exist. Please select another folder.");
    // No progress value was set, showing that refusal happens before the run starts.
    EXPECT_TRUE(host.values.empty());
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ConversionRunTest, OutputLocationFollowsTheChoice) {
    // The source "a.b.djvu" sits in a subfolder. Only the last suffix is replaced, so the output
    // is a.b.pdf.
    const QString src = source("boy_jb2.djvu", "sub/a.b.djvu");
    struct Case {
        const char* name;
        OutputChoice choice;
        QString expected;
    } cases[] = {
        {"folder", {true, false, out()}, out("a.b.pdf")},
        {"folder without trailing separator", {true, false, root.filePath("out")}, out("a.b.pdf")},
        {"beside the source", {false, true, "/does/not/matter"}, in("sub/a.b.pdf")},
        {"neither choice means beside", {false, false, ""}, in("sub/a.b.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the expected PDF first means isPdf proves that this case wrote it.
        QFile::remove(c.expected);
        host.choice = c.choice;
        auto report = run({src});
        ASSERT_NE(report, nullptr);
        EXPECT_TRUE(report->allConverted()) << FinalReportText(*report).toStdString();
        EXPECT_TRUE(isPdf(c.expected));
        EXPECT_EQ(host.fakeDialogs.boxes.back().text, "Done.");
        EXPECT_TRUE(tempIsEmpty());
    }
    // The decoder's line names the source and the intermediate file in the run's own folder.
    ASSERT_EQ(commands.size(), 3);  // decoder, tiff2pdf, finishing tool
    // Group 1 is the folder the decoder was staged in, group 2 is the source and group 3 is the
    // folder of the .tif. Equal groups 1 and 3 mean the intermediate file goes into the decoder's
    // own folder, which lies under temp.path() with the "vellumcraft-" prefix.
    const auto decoder =
        QRegularExpression("^\"(.*)/DjVuConvert\" \"(.*)\" /silent /convert=\"(.*)/a.b.tif\"$")
            .match(commands[0]);
    ASSERT_TRUE(decoder.hasMatch()) << commands[0].toStdString();
    EXPECT_EQ(decoder.captured(2), src);
    EXPECT_EQ(decoder.captured(3), decoder.captured(1));
    EXPECT_TRUE(decoder.captured(1).startsWith(temp.path() + "/vellumcraft-"));
    // tiff2pdf takes its options first and its file after "--".
    const auto maker = QRegularExpression(
                           "^\"(.*)/tiff2pdf\" -o \"(.*)/\\.a\\.b\\.pdf\\.[^/]{6}\" -- "
                           "\"(.*)/a.b.tif\"$")
                           .match(commands[1]);
    EXPECT_TRUE(maker.hasMatch()) << commands[1].toStdString();
}

TEST_F(ConversionRunTest, BadFilesAreReportedAndTheOthersConverted) {
    host.choice = {true, false, out()};
    const QString good = source("boy.djvu", "boy.djvu");
    // This name starts with "-a" and holds double quotes, spaces and Cyrillic letters, so it is
    // passed to the tools as one argument and never read as an option.
    const QString odd =
        source("boy_jb2.djvu", "-a \"quoted\" \u041a\u043d\u0438\u0433\u0430 name.djvu");
    const QString bad = in("notes.djvu");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text, not a DjVu document\n");
    f.close();
    const QString missing = in("gone.djvu");

    // Failures are listed in job order: bad comes before missing even though odd lies between
    // them.
    auto report = run({good, bad, odd, missing});
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(isPdf(out("boy.pdf")));
    EXPECT_TRUE(isPdf(out("-a \"quoted\" \u041a\u043d\u0438\u0433\u0430 name.pdf")));
    EXPECT_FALSE(QFile::exists(out("notes.pdf")));
    ASSERT_EQ(report->failed.size(), 2u);
    EXPECT_EQ(report->failed[0].source, bad);
    EXPECT_EQ(report->failed[1].source, missing);

    const QString text = host.fakeDialogs.boxes.back().text;
    // The final box starts with the count line, and the first failure follows at once.
    EXPECT_TRUE(text.startsWith("Done.\n\n2 of 4 files could not be converted:\n" + bad + ": "))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\n" + missing + ": ")) << text.toStdString();
    EXPECT_EQ(host.fakeDialogs.boxes.size(), 1u);  // no error box on the way
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ConversionRunTest, AFailedConversionKeepsTheOlderPdf) {
    host.choice = {true, false, out()};
    const QString bad = in("report.djvu");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file starts with the DjVu header bytes "AT&TFORM" but the rest is garbage, so the
    // decoder itself must reject it.
    f.write("AT&TFORM garbage");
    f.close();
    QFile old(out("report.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("%PDF-1.4 the user's older PDF");
    old.close();

    auto report = run({bad});
    EXPECT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(readAll(out("report.pdf")), "%PDF-1.4 the user's older PDF");
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
}

TEST_F(ConversionRunTest, SameNameFromTwoFoldersIsNumberedAndTheSameSourceTwiceWritesOnce) {
    host.choice = {true, false, out()};
    const QString first = source("boy_jb2.djvu", "one/x.djvu");
    const QString second = source("boy.djvu", "two/x.djvu");
    // The first source appears twice. The second folder's x.djvu is numbered x (2).pdf, and the
    // repeated source writes nothing more.
    auto report = run({first, second, first});
    EXPECT_TRUE(report->allConverted());
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"x (2).pdf", "x.pdf"}));
}

TEST_F(ConversionRunTest, ProgressShowsEachJobsShareAndEndsReset) {
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");
    const QString b = source("chicken.djvu", "b.djvu");
    int pointerDuringRun = -1;
    // The pointer is recorded whenever it is non-zero, so its value during the run survives the
    // reset at the end.
    host.onYield = [&] {
        if (host.pointer != 0) pointerDuringRun = host.pointer;
    };
    run({a, b});
    // Each of the two jobs adds half, giving 50 and then 100, and the end resets the value to 0.
    // Each job's text appears four times, once per tool step, before "Progress Bar" is restored.
    EXPECT_EQ(host.values, (std::vector<double>{50, 100, 0}));
    EXPECT_EQ(host.texts,
              (QStringList{"Processing: a.djvu", "Processing: a.djvu", "Processing: a.djvu",
                           "Processing: a.djvu", "Processing: b.djvu", "Processing: b.djvu",
                           "Processing: b.djvu", "Processing: b.djvu", "Progress Bar"}));
    EXPECT_EQ(pointerDuringRun, 11);
    EXPECT_EQ(host.pointer, 0);
}

TEST_F(ConversionRunTest, ASecondClickDuringARunDoesNothing) {
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");
    JobListModel jobs;
    jobs.append(a);
    ProcessLauncher launcher;
    RealTicker ticker;
    ConversionRun conversion(host, launcher, ticker);
    int nested = 0;
    host.onYield = [&] {
        // Only the first yield tries a nested click. It must return nullptr without adding a box,
        // and the outer run then finishes with a single final box.
        if (nested++ == 0) {
            EXPECT_EQ(conversion.PushButton2_Click(jobs), nullptr);
        }
    };
    auto report = conversion.PushButton2_Click(jobs);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->converted.size(), 1);
    EXPECT_EQ(host.fakeDialogs.boxes.size(), 1u);
    EXPECT_FALSE(conversion.Converting());
}

TEST_F(ConversionRunTest, StoppingARunLeavesNothingBehind) {
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");
    const QString b = source("history_2.djvu", "b.djvu");
    JobListModel jobs;
    jobs.append(a);
    jobs.append(b);
    ProcessLauncher launcher;
    RealTicker ticker;
    ConversionRun conversion(host, launcher, ticker);
    host.onYield = [&] {
        // requestStop() with no argument while b is running: the report is marked stopped, no box
        // appears at all, b.pdf is never put in place and a.pdf stays.
        if (host.text().startsWith("Processing: b.djvu")) conversion.requestStop();
    };
    auto report = conversion.PushButton2_Click(jobs);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->stopped);
    EXPECT_TRUE(host.fakeDialogs.boxes.empty());
    EXPECT_TRUE(tempIsEmpty());
    EXPECT_FALSE(QFile::exists(out("b.pdf")));
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
    EXPECT_FALSE(conversion.Converting());
}

TEST_F(ConversionRunTest, AStopAskedForInTheWindowNamesTheFilesNotConverted) {
    host.choice = {true, false, out()};
    const QStringList sources{source("boy_jb2.djvu", "a.djvu"), source("history_2.djvu", "b.djvu"),
                              source("boy_jb2.djvu", "c.djvu")};
    JobListModel jobs;
    for (const QString& s : sources) jobs.append(s);
    ProcessLauncher launcher;
    RealTicker ticker;
    ConversionRun conversion(host, launcher, ticker);
    host.onYield = [&] {
        if (host.text().startsWith("Processing: b.djvu"))
            conversion.requestStop(ConversionRun::StopReport::Shown);
    };
    auto report = conversion.PushButton2_Click(jobs);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->stopped);
    ASSERT_EQ(host.fakeDialogs.boxes.size(), 1u);
    EXPECT_EQ(host.fakeDialogs.boxes[0].text,
              "Done.\n\n2 of 3 files not converted because the run was stopped:\n" + sources[1] +
                  "\n" + sources[2]);
    EXPECT_EQ(host.fakeDialogs.boxes[0].buttons, Dialogs::Buttons::Ok);
    EXPECT_TRUE(tempIsEmpty());
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
}

TEST_F(ConversionRunTest, TheFinalBoxOffersToOpenTheOneFolderOfThePdfs) {
    host.choice = {true, false, out()};
    // The fake dialog answers OpenFolder. The box offers it only because every PDF lies in out()
    // and nothing failed, so openedFolders receives out().
    host.fakeDialogs.answers = {Dialogs::Answer::OpenFolder};
    auto report = run({source("boy_jb2.djvu", "a.djvu"), source("boy_jb2.djvu", "b.djvu")});
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(host.fakeDialogs.boxes.size(), 1u);
    EXPECT_EQ(host.fakeDialogs.boxes[0].text, "Done.");
    EXPECT_EQ(host.fakeDialogs.boxes[0].buttons, Dialogs::Buttons::OkOpenFolder);
    EXPECT_EQ(host.openedFolders, QStringList{out()});

    // A file that failed: the box has only its OK.
    host.fakeDialogs.boxes.clear();
    report = run({source("boy_jb2.djvu", "c.djvu"), in("missing.djvu")});
    ASSERT_EQ(host.fakeDialogs.boxes.size(), 1u);
    EXPECT_EQ(host.fakeDialogs.boxes[0].buttons, Dialogs::Buttons::Ok);
}

TEST_F(ConversionRunTest, AReadOnlyOutputFolderIsReportedAndItsPdfKept) {
    // As root, permissions do not stop a write; a read-only mount does.
    const bool asRoot = ::geteuid() == 0;
    const QByteArray folder = QFile::encodeName(out());
    if (asRoot && ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    QFile old(out("a.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("%PDF-1.4 older");
    old.close();
    if (asRoot)
        ASSERT_EQ(::mount("tmpfs", folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
                  0);
    else
        QFile::setPermissions(out(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    host.choice = {true, false, out()};
    auto report = run({source("boy_jb2.djvu", "a.djvu")});
    // The contents are read and the mount or permissions undone before any ASSERT, so a failure
    // cannot leave the folder read-only.
    const QByteArray kept = readAll(out("a.pdf"));
    if (asRoot)
        ::umount(folder.constData());
    else
        QFile::setPermissions(
            out(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_TRUE(report->failed[0].reason.startsWith("output folder not writable"));
    EXPECT_EQ(kept, "%PDF-1.4 older");
    EXPECT_TRUE(tempIsEmpty());
}

namespace {

// Builds an outcome with only failure set and every other field left at its default.
JobOutcome failedWith(const QString& reason) {
    JobOutcome outcome;
    outcome.failure = reason;
    return outcome;
}

// Sets converted to true. someLostPages follows whether lostPages is non-empty; the unnamed case
// below overrides it to test the fallback to the reason.
JobOutcome convertedWith(const QString& lostPages, const QString& lostExtras = {}) {
    JobOutcome outcome;
    outcome.converted = true;
    outcome.lostPages = lostPages;
    outcome.someLostPages = !lostPages.isEmpty();
    outcome.lostExtras = lostExtras;
    return outcome;
}

}  // namespace

TEST(FinalReportText, NamesFailuresAndLostPagesAsRangesInSafeLines) {
    RunReport report;
    report.total = 3;
    EXPECT_EQ(FinalReportText(report), "Done.");
    // The newline inside this reason shows up as a space and the escape byte is dropped, as the
    // expected text shows. A single page "5" reads "page" while ranges read "pages". Source c
    // appears in both the partial and the lost section.
    RecordOutcome(report, {1, "/in/a.djvu", "/out/a.pdf"}, failedWith("not a\n\x1b[31mDjVu file"));
    RecordOutcome(report, {2, "/in/b.djvu", "/out/b.pdf"}, convertedWith("1-474, 476-838"));
    RecordOutcome(report, {3, "/in/c.djvu", "/out/c.pdf"}, convertedWith("5", "links lost"));
    EXPECT_EQ(report.converted, (QStringList{"/out/b.pdf", "/out/c.pdf"}));
    EXPECT_EQ(FinalReportText(report),
              "Done.\n\n1 of 3 files could not be converted:\n/in/a.djvu: not a [31mDjVu file"
              "\n\n2 files were converted with unreadable pages:"
              "\n/in/b.djvu: pages 1-474, 476-838\n/in/c.djvu: page 5"
              "\n\n1 file was converted without all of its text, outline or links:"
              "\n/in/c.djvu: links lost");

    RunReport unnamed;  // a tool that lost pages without naming them: its words, no numbers
    unnamed.total = 1;
    JobOutcome lost = convertedWith({});
    lost.someLostPages = true;
    lost.lostPagesReason = "pages 3, 7 could not be decoded";
    RecordOutcome(unnamed, {1, "/in/a.djvu", "/out/a.pdf"}, lost);
    EXPECT_EQ(unnamed.partial.at(0).pages, "");
    EXPECT_EQ(FinalReportText(unnamed),
              "Done.\n\n1 file was converted with unreadable pages:"
              "\n/in/a.djvu: pages 3, 7 could not be decoded");

    RunReport one;
    one.total = 1;
    // The newline in the source path is printed as a space, and a total of 1 gives the singular "1
    // of 1 file".
    RecordOutcome(one, {1, "/in/a\nb.djvu", "/out/a.pdf"}, failedWith("unreadable"));
    EXPECT_EQ(FinalReportText(one),
              "Done.\n\n1 of 1 file could not be converted:\n/in/a b.djvu: unreadable");
}

TEST(FinalReportText, NamesTheFilesAStopLeftUnconvertedAndOffersOnlyOneWholeFolder) {
    RunReport stopped;
    stopped.total = 3;
    RecordOutcome(stopped, {1, "/in/a.djvu", "/out/a.pdf"}, convertedWith({}));
    stopped.stopped = true;
    // Newlines in the notConverted sources are also printed as spaces, and a stopped run offers no
    // folder.
    stopped.notConverted = {{"/in/b\n.djvu", 2}, {"/in/c.djvu", 3}};
    EXPECT_EQ(FinalReportText(stopped),
              "Done.\n\n2 of 3 files not converted because the run was stopped:"
              "\n/in/b .djvu\n/in/c.djvu");
    EXPECT_EQ(FolderToOffer(stopped), "");

    // FolderToOffer returns the folder with a trailing slash only when every converted PDF shares
    // one folder and nothing failed. Two folders, a failure, or nothing converted all give an
    // empty string.
    const struct {
        const char* name;
        QStringList converted;
        bool failure;
        QString folder;
    } cases[] = {
        {"one folder", {"/out/a.pdf", "/out/b.pdf"}, false, "/out/"},
        {"two folders", {"/out/a.pdf", "/in/b.pdf"}, false, ""},
        {"a failure beside", {"/out/a.pdf"}, true, ""},
        {"nothing converted", {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunReport report;
        // total counts the conversions plus one for the failure.
        report.total = static_cast<int>(c.converted.size()) + (c.failure ? 1 : 0);
        for (const QString& output : c.converted)
            RecordOutcome(report, {1, "/in/x.djvu", output}, convertedWith({}));
        if (c.failure) RecordOutcome(report, {2, "/in/y.djvu", "/out/y.pdf"}, failedWith("no"));
        EXPECT_EQ(FolderToOffer(report), c.folder);
    }
}
