// Whatever goes wrong around a job, the run goes on with the next one, names what failed and
// why, keeps the user's older PDF and leaves nothing in the temporary folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <thread>

#include "convert/runfixture.h"

using namespace vc;

namespace {

// Starts the real tool, then ends the decoder with a signal it cannot catch, as the kernel's
// out-of-memory killer would.
class CrashingDecoderLauncher final : public ProcessLauncher {
public:
    // Delegates to the base launcher. Only when a process really started (pid > 0) and its program
    // path ends in "/DjVuConvert" does it send SIGKILL at once. Every other tool runs untouched,
    // and the pid is still returned, so the run waits for the killed decoder like any other.
    pid_t start(const CommandLine& command, const QString& stderrPath) override {
        const pid_t pid = ProcessLauncher::start(command, stderrPath);
        if (pid > 0 && command.program().endsWith("/DjVuConvert")) ::kill(pid, SIGKILL);
        return pid;
    }
};

// Writes bytes to path, replacing any content. ASSERT_TRUE inside a void helper only returns from
// the helper, so a failed open skips the write but does not end the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// The four sources go in this order: a FIFO, a directory, a file deleted while the job before it
// is running, and a real document. Only the last must become a PDF, and each of the other three
// needs a non-empty reason.
TEST_F(ConversionRunTest, BrokenSourcesAreNamedWithTheirReasons) {
    host.choice = {true, false, out()};
    const QString good = source("boy_jb2.djvu", "good.djvu");
    const QString fifo = in("pipe.djvu");
    // A named pipe with mode 0600 carries a .djvu name but is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = in("folder.djvu");
    QDir().mkpath(folder);
    const QString vanished = source("boy.djvu", "vanished.djvu");
    // onYield runs whenever the run yields to the host. As soon as the folder job is announced,
    // vanished is removed, so the file still exists when the list is handed over but is gone by
    // its own turn.
    host.onYield = [&] {
        if (host.text().startsWith("Processing: folder.djvu")) QFile::remove(vanished);
    };

    auto report = run({fifo, folder, vanished, good});
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->failed.size(), 3u);
    // Streaming the source makes a failing expectation name the job that lacks a reason.
    for (const auto& f : report->failed) EXPECT_FALSE(f.reason.isEmpty()) << f.source.toStdString();
    EXPECT_TRUE(isPdf(out("good.pdf")));
    EXPECT_TRUE(tempIsEmpty());
}

// With this launcher every decoder dies, so both jobs fail. The first reason must carry the signal
// number, which is 9 for SIGKILL.
TEST_F(ConversionRunTest, ACrashedDecoderIsReportedAndTheRunGoesOn) {
    CrashingDecoderLauncher crashing;
    launcher = &crashing;
    host.choice = {true, false, out()};
    // An older a.pdf is written first; after the run it must still hold these exact bytes.
    writeFile(out("a.pdf"), "%PDF-1.4 older");
    const QString a = source("boy_jb2.djvu", "a.djvu");
    const QString b = source("boy.djvu", "b.djvu");

    auto report = run({a, b});
    ASSERT_EQ(report->failed.size(), 2u);
    EXPECT_EQ(report->failed[0].reason, "the decoder ended abnormally (signal 9)");
    EXPECT_EQ(readAll(out("a.pdf")), "%PDF-1.4 older");
    EXPECT_TRUE(tempIsEmpty());
}

// TEMP points at a path that does not exist, so the tools cannot be staged. Both jobs (the same
// source twice) fail with the prepare reason, yet exactly two boxes appear, not one error box per
// job.
TEST_F(ConversionRunTest, AnUnwritableTemporaryFolderFailsEveryJobWithOneBox) {
    qputenv("TEMP", root.filePath("no/such/temp").toUtf8());
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");
    auto report = run({a, a});
    ASSERT_EQ(report->failed.size(), 2u);
    EXPECT_TRUE(report->failed[0].reason.startsWith("the tools could not be prepared: "));
    ASSERT_EQ(host.fakeDialogs.boxes.size(), 2u);  // the error report, then the final report
    EXPECT_TRUE(host.fakeDialogs.boxes[0].text.contains("Form1.PushButton2_Click at line 110"));
    EXPECT_EQ(host.fakeDialogs.boxes[0].title, "Application Error");
    EXPECT_TRUE(
        host.fakeDialogs.boxes[1].text.startsWith("Done.\n\n2 of 2 files could not be converted:"));
    // The pointer is back at 0 even though the run ended through the error path.
    EXPECT_EQ(host.pointer, 0);
}

// The output folder is removed recursively as soon as job b is announced. Only b may fail, and its
// reason must start with "output folder not writable".
TEST_F(ConversionRunTest, AnOutputFolderRemovedDuringTheRunIsReported) {
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");
    const QString b = source("boy.djvu", "b.djvu");
    host.onYield = [&] {
        if (host.text().startsWith("Processing: b.djvu")) QDir(out()).removeRecursively();
    };
    auto report = run({a, b});
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].source, b);
    EXPECT_TRUE(report->failed[0].reason.startsWith("output folder not writable"))
        << report->failed[0].reason.toStdString();
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ConversionRunTest, AFullDiskKeepsTheOlderPdf) {
    // Mounting tmpfs needs root, so other users skip the test instead of failing it.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const QString small = root.filePath("small");
    QDir().mkpath(small);
    // A 64 KiB tmpfs holds the older PDF plus a 56 KiB filler. That leaves at most 64*1024 -
    // 56*1024 = 8192 bytes, minus the older PDF, for the converted carte.djvu.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    writeFile(small + "/big.pdf", "%PDF-1.4 the older PDF");
    writeFile(small + "/filler", QByteArray(56 * 1024, 'x'));
    host.choice = {true, false, small};
    const QString big = source("carte.djvu", "big.djvu");

    auto report = run({big});
    // The kept PDF and the listing are read before unmounting. After umount the path shows the
    // empty directory underneath instead.
    const QByteArray kept = readAll(small + "/big.pdf");
    const QStringList left = QDir(small).entryList(QDir::Files | QDir::Hidden);
    ::umount(QFile::encodeName(small).constData());

    ASSERT_EQ(report->failed.size(), 1u);
    // The reason must end with the disk-full phrase, naming the folder with a trailing slash.
    EXPECT_TRUE(report->failed[0].reason.endsWith("(the disk holding " + small + "/ is full)"))
        << report->failed[0].reason.toStdString();
    EXPECT_EQ(kept, "%PDF-1.4 the older PDF");
    // Only the two files that were there before may remain, so no partial or temporary PDF is left
    // on the full disk.
    EXPECT_EQ(left, (QStringList{"big.pdf", "filler"}));
    EXPECT_TRUE(tempIsEmpty());
}

namespace {

// Starts the real tools, then ends the finishing tool with a signal.
class CrashingFinisherLauncher final : public ProcessLauncher {
public:
    // Same as the decoder launcher, but it targets program paths ending in "/VellumFinish".
    // Decoding and tiff2pdf run normally and only the finishing step is killed.
    pid_t start(const CommandLine& command, const QString& stderrPath) override {
        const pid_t pid = ProcessLauncher::start(command, stderrPath);
        if (pid > 0 && command.program().endsWith("/VellumFinish")) ::kill(pid, SIGKILL);
        return pid;
    }
};

// Runs pdftotext in raw mode with "-" as output, so the text arrives on stdout, and returns it
// decoded as UTF-8. It waits up to 60 seconds. If pdftotext cannot start, the result is an empty
// string.
QString pdfText(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-raw", pdf, "-"});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// The text2.djvu fixture carries a hidden text layer. Finding both non-ASCII phrases in the
// extracted text shows that the text passes through every tool with its letters intact.
TEST_F(ConversionRunTest, TheHiddenTextAndOutlineReachThePdf) {
    host.choice = {true, false, out()};
    const QString text = in("text2.djvu");
    // QFile::copy refuses to overwrite an existing target, so a failed copy ends the test before
    // the run.
    ASSERT_TRUE(QFile::copy(QString(VC_FIXTURES) + "/text2.djvu", text));
    auto report = run({text});
    ASSERT_TRUE(report->allConverted()) << FinalReportText(*report).toStdString();
    const QString words = pdfText(out("text2.pdf"));
    EXPECT_TRUE(words.contains(QString::fromUtf8("Příliš žluťoučký kůň"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QString::fromUtf8("Съешь же ещё этих"))) << words.toStdString();
    EXPECT_TRUE(tempIsEmpty());
}

// When the finisher dies, the job still counts as converted (failed stays empty) but is listed
// once in lost. The PDF holds only page images, so pdftotext finds nothing but whitespace, and the
// final box names what was not carried over.
TEST_F(ConversionRunTest, AFailedFinishingToolStillGivesThePdfAndSaysWhatIsMissing) {
    CrashingFinisherLauncher crashing;
    launcher = &crashing;
    host.choice = {true, false, out()};
    const QString text = in("text2.djvu");
    ASSERT_TRUE(QFile::copy(QString(VC_FIXTURES) + "/text2.djvu", text));
    auto report = run({text});
    EXPECT_TRUE(report->failed.empty());
    ASSERT_EQ(report->lost.size(), 1u);
    EXPECT_TRUE(isPdf(out("text2.pdf")));
    EXPECT_TRUE(pdfText(out("text2.pdf")).trimmed().isEmpty());  // the images only
    EXPECT_TRUE(host.fakeDialogs.boxes.back().text.startsWith(
        "Done.\n\n1 file was converted without all of its text, outline or links:\n" + text +
        ": text layer, outline, links and metadata not carried over"))
        << host.fakeDialogs.boxes.back().text.toStdString();
    // The hidden-file listing shows that the killed finisher left nothing beside text2.pdf.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList{"text2.pdf"});
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ConversionRunTest, AnotherProgramOfTheDecodersNameDoesNotHoldTheRunUp) {
    // Say a second copy of the program converts a long book meanwhile.
    ASSERT_TRUE(QFile::copy("/bin/sleep", root.filePath("DjVuConvert")));
    // A copy of /bin/sleep named DjVuConvert in the test root runs for 60 seconds and shares the
    // decoder's program name, but it belongs to another launcher.
    ProcessLauncher other;
    CommandLine stray(root.filePath("DjVuConvert"));
    stray.plain("60");
    const pid_t pid = other.start(stray);
    ASSERT_GT(pid, 0);

    host.choice = {true, false, out()};
    auto report = run({source("boy_jb2.djvu", "a.djvu")});
    // The stray's state is read before killing it; reversed, the stray would always look ended.
    const bool strayStillRunning = other.exitCode(pid) == ProcessLauncher::kStillActive;
    other.kill(pid);
    EXPECT_TRUE(report->allConverted());
    EXPECT_TRUE(strayStillRunning);  // the run ended without waiting for it
}

namespace {

// Runs a shell script in place of one of the staged tools; the script gets the real tool's
// path and arguments as "$@", so it can run it and then say or do more.
class ScriptedToolLauncher final : public ProcessLauncher {
public:
    // The leading "/" added to the tool name makes "DjVuConvert" match only a path whose last
    // component is exactly that name, not a longer name that ends in it.
    ScriptedToolLauncher(QString tool, QString script)
        : m_tool("/" + std::move(tool)), m_script(std::move(script)) {}
    // Unmatched tools start normally. A matched tool becomes sh -c script sh program args...,
    // where "sh" fills $0, so the real program is $1 and "$@" expands to the program and all its
    // arguments.
    pid_t start(const CommandLine& command, const QString& stderrPath) override {
        if (!command.program().endsWith(m_tool)) return ProcessLauncher::start(command, stderrPath);
        CommandLine shell("/bin/sh");
        shell.plain("-c").plain(m_script).plain("sh").plain(command.program());
        for (const QString& a : command.arguments()) shell.plain(a);
        return ProcessLauncher::start(shell, stderrPath);
    }

private:
    QString m_tool, m_script;
};

// Returns the permission bits, including setuid, setgid and sticky, with the file-type bits masked
// off by 07777. It returns 0 if stat fails.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A 256 KiB tmpfs serves as TEMP. The run must detect that it is full before launching anything,
// so commands stays empty and nothing partial is left in the mount.
TEST_F(ConversionRunTest, AFullTemporaryFolderStopsTheRunBeforeAnyToolRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const QString small = root.filePath("smalltemp");
    QDir().mkpath(small);
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    qputenv("TEMP", QFile::encodeName(small));
    host.choice = {true, false, out()};
    const QString a = source("boy_jb2.djvu", "a.djvu");

    auto report = run({a, a});
    // The listing is taken before umount, including hidden entries and directories, so a leftover
    // staging folder would show.
    const QStringList left =
        QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ::umount(QFile::encodeName(small).constData());

    EXPECT_TRUE(commands.isEmpty()) << commands.join('\n').toStdString();
    ASSERT_EQ(report->failed.size(), 2u);
    EXPECT_TRUE(report->failed[0].reason.contains("the temporary folder " + small + " is full"))
        << report->failed[0].reason.toStdString();
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// Three sources whose PDFs collide: a/x, b/x and "a/x (2)". The traced result is that the first
// takes x.pdf and the third keeps its own x (2).pdf. The second is numbered x (3).pdf, skipping 2,
// because another job of the same run claims that name directly.
TEST_F(ConversionRunTest, NoConvertedDocumentReplacesAnotherOfTheSameRun) {
    host.choice = {true, false, out()};
    const QString first = source("boy_jb2.djvu", "a/x.djvu");
    const QString second = source("chicken.djvu", "b/x.djvu");
    const QString third = source("boy.djvu", "a/x (2).djvu");
    auto report = run({first, second, third});
    EXPECT_TRUE(report->allConverted()) << FinalReportText(*report).toStdString();
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"x (2).pdf", "x (3).pdf", "x.pdf"}));
    // converted follows job order, which shows which source received which name.
    EXPECT_EQ(report->converted, (QStringList{out("x.pdf"), out("x (3).pdf"), out("x (2).pdf")}));
}

// Beside-the-source output for a file named scan.pdf gives an output path equal to the source. The
// job must fail with that exact reason, the source bytes must stay unchanged, and no extra file
// may appear beside it.
TEST_F(ConversionRunTest, APdfNeverReplacesItsOwnSource) {
    // A DjVu document that only carries a ".pdf" name, converted beside itself.
    host.choice = {false, true, {}};
    const QString scan = source("boy_jb2.djvu", "scan.pdf");
    const QByteArray original = readAll(scan);
    auto report = run({scan});
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].reason, "the PDF would replace its own source " + scan);
    EXPECT_EQ(readAll(scan), original);
    EXPECT_EQ(QDir(in("")).entryList(QDir::Files | QDir::Hidden), QStringList{"scan.pdf"});
}

TEST_F(ConversionRunTest, LongAndUndecodableFileNames) {
    host.choice = {true, false, out()};
    // 255 bytes, the most a name may have: the run's own temporary names must still fit.
    const QString longest = source("boy_jb2.djvu", QString(250, 'n') + ".djvu");
    // 123 letters of two UTF-8 bytes each plus ".djvu" give 246 + 5 = 251 bytes.
    const QString twoByte = source("boy_jb2.djvu", QString(123, QChar(0x0416)) + ".djvu");
    // A name that is not UTF-8 (as a command line hands it over) cannot be passed on by name;
    // it is reported as such, never as a missing file and never dropped.
    const QByteArray rawName = QFile::encodeName(in("latin1-")) + "caf\xe9.djvu";
    // A hard link gives the valid document a second name that contains a byte invalid in UTF-8, so
    // only the name can make this job fail.
    ASSERT_EQ(::link(QFile::encodeName(longest).constData(), rawName.constData()), 0);
    // decodeName turns the raw bytes into the QString that the run receives as its source, and the
    // failure entry must carry that same string.
    const QString undecodable = QFile::decodeName(rawName);

    auto report = run({longest, twoByte, undecodable});
    EXPECT_TRUE(isPdf(out(QString(250, 'n') + ".pdf")));
    EXPECT_TRUE(isPdf(out(QString(123, QChar(0x0416)) + ".pdf")));
    ASSERT_EQ(report->failed.size(), 1u) << FinalReportText(*report).toStdString();
    EXPECT_EQ(report->failed[0].source, undecodable);
    EXPECT_TRUE(report->failed[0].reason.contains("not valid UTF-8"))
        << report->failed[0].reason.toStdString();
    // Exactly two PDFs exist, so the undecodable job wrote nothing under any name.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_TRUE(tempIsEmpty());
}

// A prior a.pdf is given mode 0640 with chmod. After the run it must hold new content and still
// have mode 0640.
TEST_F(ConversionRunTest, AReplacedPdfKeepsItsPermissions) {
    host.choice = {true, false, out()};
    writeFile(out("a.pdf"), "%PDF-1.4 older");
    ASSERT_EQ(::chmod(QFile::encodeName(out("a.pdf")).constData(), 0640), 0);
    auto report = run({source("boy_jb2.djvu", "a.djvu")});
    EXPECT_TRUE(report->allConverted());
    EXPECT_NE(readAll(out("a.pdf")), "%PDF-1.4 older");
    EXPECT_EQ(modeOf(out("a.pdf")), 0640u);
}

TEST_F(ConversionRunTest, LostPagesAreReadFromTheLostPagesLineOnly) {
    // The decoder's reason holds other numbers; only the contract's line names the pages.
    ScriptedToolLauncher decoder("DjVuConvert",
                                 "\"$@\" || exit; "
                                 "echo 'DjVuConvert: lost pages: 2-4, 7' >&2; "
                                 "echo 'DjVuConvert: 4 of 12 pages could not be decoded' >&2; "
                                 "exit 3");
    launcher = &decoder;
    host.choice = {true, false, out()};
    auto report = run({source("boy_jb2.djvu", "a.djvu")});
    ASSERT_EQ(report->partial.size(), 1u);
    EXPECT_EQ(report->partial[0].pages, "2-4, 7");
    EXPECT_TRUE(report->failed.empty());
    EXPECT_TRUE(isPdf(out("a.pdf")));
    // The partial section closes the final box and names the source path with "pages" and the
    // list.
    EXPECT_TRUE(host.fakeDialogs.boxes.back().text.endsWith(
        "1 file was converted with unreadable pages:\n" + in("a.djvu") + ": pages 2-4, 7"))
        << host.fakeDialogs.boxes.back().text.toStdString();
}

TEST_F(ConversionRunTest, AToolEndedOutrightLeavesNoTemporaryFileBehind) {
    // The finishing tool dies by a signal it cannot catch right after creating its own
    // temporary file beside its output, as it would under the out-of-memory killer.
    ScriptedToolLauncher finisher(
        "VellumFinish",
        "out=$3; touch \"$(dirname \"$out\")/.$(basename \"$out\").Ab12Cd\"; kill -9 $$");
    launcher = &finisher;
    host.choice = {true, false, out()};
    auto report = run({source("boy_jb2.djvu", "a.djvu")});
    EXPECT_TRUE(report->failed.empty());
    ASSERT_EQ(report->lost.size(), 1u);
    // The listing includes hidden files, so the created dot file would show if it were left
    // behind.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(ConversionRunTest, AToolStoppedWithTheProgramLeavesTheOlderPdf) {
    // A scheduler cancelling a job signals every process of it at once: the finishing tool
    // ends by SIGTERM a moment before the run's own stop request arrives. The job must stop
    // too, not put the PDF without text in place of the older one.
    class StopAlongLauncher final : public ProcessLauncher {
    public:
        // Called without a check, so it must be set before the run reaches the finisher.
        std::function<void()> onFinisher;
        pid_t start(const CommandLine& command, const QString& stderrPath) override {
            if (!command.program().endsWith("/VellumFinish"))
                return ProcessLauncher::start(command, stderrPath);
            onFinisher();
            CommandLine shell("/bin/sh");
            shell.plain("-c").plain("kill -TERM $$");
            return ProcessLauncher::start(shell, stderrPath);
        }
    } launcher;
    host.choice = {true, false, out()};
    {
        // The enclosing braces close the QFile, so the older bytes are written out before the run
        // starts.
        QFile older(out("a.pdf"));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write("%PDF-1.4 older");
    }
    JobListModel jobs;
    jobs.append(source("boy_jb2.djvu", "a.djvu"));
    RealTicker ticker;
    // The test builds its own ConversionRun instead of using run(), so the stopper thread can
    // reach the object.
    ConversionRun conversion(host, launcher, ticker);
    std::thread stopper;
    launcher.onFinisher = [&] {
        // The thread calls requestStop 100 ms after the finisher was launched. It captures
        // conversion by reference and is joined only after PushButton2_Click returns, so
        // conversion outlives it.
        stopper = std::thread([&conversion] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            conversion.requestStop();
        });
    };
    const auto report = conversion.PushButton2_Click(jobs);
    stopper.join();
    ASSERT_TRUE(report);
    // The stop must win over the signal-ended finisher. The older PDF stays, and no text-less PDF
    // replaces it.
    EXPECT_TRUE(report->stopped);
    EXPECT_EQ(readAll(out("a.pdf")), "%PDF-1.4 older");
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
    EXPECT_TRUE(tempIsEmpty());
}
