/*
 * Tests for the headless converter. Argument parsing and job sizing are checked by calling them
 * directly; the rest runs the built program as a child process against fixtures and corpus
 * documents. The PDFs it writes are checked with pdfinfo, pdftotext and djvused. Most program
 * tests point TEMP at a temporary folder of their own, so afterwards they can require that the run
 * left nothing staged there. A run's exit code is checked as 0 for success, 1 when some file
 * failed or the run was stopped, and 2 for a usage error.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <map>

#include "convert/cli/headless.h"
#include "convert/documentreport.h"

using namespace vc;

namespace {

// What a finished child gave back: its exit code and its standard output and error decoded as
// UTF-8.
struct Result {
    int exitCode;
    QString out, err;
};

// Runs a program to its end and collects its result. A non-empty temp replaces TEMP in a copy of
// the system environment, while an empty one leaves the environment inherited. An empty
// workingFolder keeps the test's own current folder, which matters for the tests that pass
// relative paths.
Result runProgram(const QString& program, const QStringList& args, const QByteArray& temp = {},
                  const QString& workingFolder = {}) {
    QProcess p;
    if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
    if (!temp.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEMP", QString::fromUtf8(temp));
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    // Waits at most 300000 ms, that is five minutes, which leaves room for the whole-corpus run.
    p.waitForFinished(300000);
    // A child that crashed or was killed by a signal reports -1, so it can never pass for exit
    // code 0, 1 or 2.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Reads the page count from pdfinfo's "Pages:" line. When there is no match, for example because
// the PDF was never written, it returns -1, which then fails any comparison with a real count.
int pdfPages(const QString& pdf) {
    const Result r = runProgram("pdfinfo", {pdf});
    const auto m = QRegularExpression("Pages:\\s+(\\d+)").match(r.out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

int djvuPages(const QString& djvu) {
    // djvused with the script "n" prints the page count. Output that cannot be parsed turns into 0
    // through toInt.
    return runProgram("djvused", {"-e", "n", djvu}).out.trimmed().toInt();
}

// VC_BIN comes from the build and names the folder that holds the built program.
const QString kProgram = QString(VC_BIN) + "/vellumcraft-convert";

}  // namespace

// Table of argument lists with the action each one must parse to. For Convert the output choice
// and file list are checked as well; for Summarize only the file list is checked.
TEST(HeadlessArguments, FollowGnuConventions) {
    struct Case {
        QStringList args;
        HeadlessOptions::Action action;
        bool toFolder;
        QString folder;
        QStringList files;
    } cases[] = {
        {{"a.djvu"}, HeadlessOptions::Action::Convert, false, "", {"a.djvu"}},
        {{"--to", "/out", "a.djvu", "b.djvu"},
         HeadlessOptions::Action::Convert,
         true,
         "/out",
         {"a.djvu", "b.djvu"}},
        {{"--to=/out", "a.djvu"}, HeadlessOptions::Action::Convert, true, "/out", {"a.djvu"}},
        {{"--beside", "--", "-odd.djvu"},
         HeadlessOptions::Action::Convert,
         false,
         "",
         {"-odd.djvu"}},
        {{"--help", "--bogus"}, HeadlessOptions::Action::Help, false, "", {}},
        {{"--version"}, HeadlessOptions::Action::Version, false, "", {}},
        {{}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--to"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--to", "/o", "--beside", "a"}, HeadlessOptions::Action::BadUsage, true, "/o", {}},
        {{"--frobnicate", "a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--jobs", "0", "a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--jobs=x", "a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--jobs", "3", "a"}, HeadlessOptions::Action::Convert, false, "", {"a"}},
        {{"--ocr", "eng+chi_sim", "a"}, HeadlessOptions::Action::Convert, false, "", {"a"}},
        {{"--ocr=auto", "a"}, HeadlessOptions::Action::Convert, false, "", {"a"}},
        {{"--ocr", "eng;rm", "a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--ocr", "", "a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"a", "--ocr"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        // batches
        {{"--from", "m.txt", "--to", "/o", "--mirror-from=/a", "--shard", "1/4", "--skip-done"},
         HeadlessOptions::Action::Convert,
         true,
         "/o",
         {}},
        {{"--from=-", "--null", "--report", "r.jsonl"},
         HeadlessOptions::Action::Convert,
         false,
         "",
         {}},
        {{"--from"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--from", "m", "--mirror-from", "/a"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--from", "m", "--shard", "4/4"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--report", "r.jsonl"}, HeadlessOptions::Action::BadUsage, false, "", {}},
        {{"--summarize", "a.jsonl", "b.jsonl"},
         HeadlessOptions::Action::Summarize,
         false,
         "",
         {"a.jsonl", "b.jsonl"}},
        {{"--retry-failed"}, HeadlessOptions::Action::BadUsage, false, "", {}},
    };
    // SCOPED_TRACE tags each failure with the joined arguments, so a failure shows which case
    // broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const HeadlessOptions o = ParseHeadlessArguments(c.args);
        EXPECT_EQ(o.action, c.action);
        if (c.action == HeadlessOptions::Action::Summarize) {
            EXPECT_EQ(o.files, c.files);
        }
        // Folder and file fields mean nothing for Help, Version and BadUsage, so a case such as
        // "--to /o --beside a" can list a folder that is never compared.
        if (c.action != HeadlessOptions::Action::Convert) continue;
        EXPECT_EQ(o.choice.toFolder, c.toFolder);
        // besideSource must always be the exact opposite of toFolder, so a parsed choice never
        // sets both or neither.
        EXPECT_EQ(o.choice.besideSource, !c.toFolder);
        EXPECT_EQ(o.choice.folder, c.folder);
        EXPECT_EQ(o.files, c.files);
    }
}

// The job count is the requested count, or two per core when none is asked. It is capped by memory
// at 300 MB a job and never drops below one.
TEST(HeadlessJobs, NeverMoreAtOnceThanTheMemoryHolds) {
    // One GB here is 2^30 bytes, so 4 * GB is 4096 MB.
    constexpr qint64 GB = qint64{1} << 30;
    struct Case {
        int requested, cores;
        qint64 memory;
        int expected;
    } cases[] = {
        {0, 4, 64 * GB, 8},    // two per core by default
        {3, 4, 64 * GB, 3},    // as asked
        {0, 64, 4 * GB, 13},   // 4 GB at 300 MB a job
        {100, 2, 1 * GB, 3},   // asked for more than fits
        {0, 2, 100 << 20, 1},  // less than one job's memory still converts one at a time
        {0, 2, 0, 4},          // memory unknown
    };
    // Worked cases: 4096 MB / 300 MB = 13.65 gives 13; 1024 / 300 = 3.41 caps a request of 100 at
    // 3; 100 MB still gives 1; zero memory is treated as unknown, so 2 cores give 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(JobsAtOnce(c.requested, c.cores, c.memory), c.expected);
    }
    // The machine running the test must report a positive amount of physical memory.
    EXPECT_GT(PhysicalMemory(), 0);
}

// Help exits 0 and version output starts with the program name. An unknown option exits 2 and
// names --help on standard error.
TEST(HeadlessProgram, ExitStatusTellsUsageErrorsApart) {
    const Result help = runProgram(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // section('\n', 0, 0) is the first line of the help text, which must be the usage synopsis
    // listing "[--jobs N]".
    EXPECT_TRUE(help.out.section('\n', 0, 0).contains("[--jobs N]")) << help.out.toStdString();
    // The help must state the 300 MB per job that JobsAtOnce divides the memory by.
    EXPECT_TRUE(help.out.contains("300 MB")) << help.out.toStdString();
    EXPECT_TRUE(runProgram(kProgram, {"--version"}).out.startsWith("vellumcraft-convert "));
    const Result bad = runProgram(kProgram, {"--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--help"));
}

// Pages without text are read in the languages installed of those asked for; the missing one
// is said once for the whole run, with its package, and every PDF is made.
TEST(HeadlessProgram, ReadsPagesWithoutTextAndSaysOnceWhatLanguageIsMissing) {
    QTemporaryDir out;
    const QString fixtures = QStringLiteral(VC_FIXTURES "/ocr/");
    // Two documents at two jobs, so the same missing-language note could be printed by either job.
    const Result r = runProgram(kProgram, {"--ocr", "deu+eng", "--jobs", "2", "--to", out.path(),
                                           fixtures + "english.djvu", fixtures + "czech.djvu"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Both streams are joined, so the count finds the note on whichever stream it appears.
    const QString said = r.out + r.err;
    // The note must appear exactly once for the whole run, not once per document or job.
    EXPECT_EQ(said.count("install: tesseract-ocr-deu"), 1) << said.toStdString();
    EXPECT_TRUE(runProgram("pdftotext", {out.filePath("english.pdf"), "-"})
                    .out.simplified()
                    .contains("The quick brown fox jumps over the lazy dog"));
    // The Czech document still becomes a one-page PDF, even though the language it was asked in is
    // missing.
    EXPECT_EQ(pdfPages(out.filePath("czech.pdf")), 1);
}

// Each argument list is run from the work folder: a bare name puts the PDF beside its source, and
// "--to out" resolves against the work folder.
TEST(HeadlessProgram, RelativePathsCountFromTheWorkingFolder) {
    // Typed in a shell: the PDF goes beside the DjVu, or into the folder named from here.
    QTemporaryDir work, temp;
    QDir().mkpath(work.filePath("out"));
    QFile::copy(QString(VC_CORPUS) + "/boy_jb2.djvu", work.filePath("boy.djvu"));
    for (const QStringList& args : {QStringList{"boy.djvu"}, QStringList{"--to", "out", "boy.djvu"},
                                    QStringList{"--to", "out", "./boy.djvu"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // Outputs from the previous case are removed first, so each check sees only this run's
        // file.
        QFile::remove(work.filePath("boy.pdf"));
        QFile::remove(work.filePath("out/boy.pdf"));
        EXPECT_EQ(runProgram(kProgram, args, temp.path().toUtf8(), work.path()).exitCode, 0);
        // The one-argument case writes beside the source, and both "--to out" cases write into
        // out/.
        EXPECT_EQ(pdfPages(work.filePath(args.size() == 1 ? "boy.pdf" : "out/boy.pdf")), 1);
    }
}

// The same list is converted with one job and with three. The folders, file names, page counts and
// final report must all match.
TEST(HeadlessProgram, SeveralAtOnceGiveTheSameFilesAndOneReportInListOrder) {
    // Same names from different folders, a broken file between them, and more files than jobs.
    QTemporaryDir in, out1, out3, temp;
    QStringList files;
    const char* corpus[] = {"boy_jb2.djvu", "chicken.djvu", "boy.djvu", "links.djvu",
                            "ccitt_2.djvu"};
    // k % 2 alternates the folders 0 and 1, and k / 2 numbers the files: folder 0 gets doc0, doc1,
    // doc2 and folder 1 gets doc0, doc1, so two names clash.
    for (int k = 0; k < 5; ++k) {
        const QString folder = in.filePath(QString::number(k % 2));
        QDir().mkpath(folder);
        const QString target = folder + QString("/doc%1.djvu").arg(k / 2);
        QFile::copy(QString(VC_CORPUS) + "/" + corpus[k], target);
        files << target;
    }
    QFile broken(in.filePath("broken.djvu"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Starts like a DjVu header but holds nothing readable, so its conversion fails.
    broken.write("AT&TFORM not really");
    broken.close();
    // Placed at index 2, between the two doc0 files and the rest, which makes six files in all.
    files.insert(2, broken.fileName());

    const Result one = runProgram(kProgram, QStringList{"--jobs", "1", "--to", out1.path()} + files,
                                  temp.path().toUtf8());
    const Result three = runProgram(
        kProgram, QStringList{"--jobs", "3", "--to", out3.path()} + files, temp.path().toUtf8());
    // Exit code 1 means the run finished but at least one file failed.
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(three.exitCode, 1);
    // Hidden files are listed too, so a dot-named leftover would make the lists differ.
    const QStringList made = QDir(out1.path()).entryList(QDir::Files | QDir::Hidden);
    // The second source of each clashing name gets " (2)". No PDF exists for the broken file.
    EXPECT_EQ(made,
              (QStringList{"doc0 (2).pdf", "doc0.pdf", "doc1 (2).pdf", "doc1.pdf", "doc2.pdf"}));
    EXPECT_EQ(QDir(out3.path()).entryList(QDir::Files | QDir::Hidden), made);
    // Equal page counts under each name show that the numbering follows list order, not which job
    // finished first.
    for (const QString& name : made)
        EXPECT_EQ(pdfPages(out1.filePath(name)), pdfPages(out3.filePath(name)))
            << name.toStdString();

    // The report is everything from the first "Done." onward, so progress lines, which differ
    // between job counts, are left out of the comparison.
    const auto report = [](const QString& err) { return err.mid(err.indexOf("Done.")); };
    EXPECT_EQ(report(three.err), report(one.err));
    // Three jobs still print a single report, not one per job.
    EXPECT_EQ(three.err.count("Done."), 1);
    // Failures are listed with their full source path, followed by ": " and the reason.
    EXPECT_TRUE(
        one.err.contains("1 of 6 files could not be converted:\n" + broken.fileName() + ": "))
        << one.err.toStdString();
    // Staging leaves TEMP empty, even when a file fails.
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(HeadlessProgram, ConvertsTheWholeCorpusAndNamesTheBrokenDocument) {
    QTemporaryDir out, temp;
    // Every .djvu at the top of the corpus, in name order, made into full paths below.
    QStringList files = QDir(VC_CORPUS).entryList({"*.djvu"}, QDir::Files, QDir::Name);
    for (QString& f : files) f = QString(VC_CORPUS) + "/" + f;
    // This document from a subfolder is expected to fail and is placed last in the list.
    const QString broken = QString(VC_CORPUS) + "/czech_indirect/index.djvu";

    const Result r =
        runProgram(kProgram, QStringList{"--to", out.path()} + files + QStringList{broken},
                   temp.path().toUtf8());
    // One failure among many still gives exit code 1, and the rest are converted.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        // completeBaseName drops only the last suffix, so "boy_jb2.djvu" becomes "boy_jb2.pdf".
        const QString pdf = out.filePath(QFileInfo(f).completeBaseName() + ".pdf");
        EXPECT_EQ(pdfPages(pdf), djvuPages(f));
    }
    // The failed document leaves no PDF behind.
    EXPECT_FALSE(QFile::exists(out.filePath("index.pdf")));
    // files.size() + 1 counts the broken document in the total.
    EXPECT_TRUE(r.err.contains(
        QString("1 of %1 files could not be converted:\n%2: ").arg(files.size() + 1).arg(broken)))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The test is run once for SIGHUP and once for SIGTERM, each time on fresh folders.
TEST(HeadlessProgram, AHangupOrTerminationStopsTheRunAndLeavesNothingBehind) {
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        QTemporaryDir in, out, temp;
        QStringList files;
        // Thirty copies of one document, so the run is still busy when the signal arrives.
        for (int k = 0; k < 30; ++k) {
            files << in.filePath(QString("doc%1.djvu").arg(k));
            QFile::copy(QString(VC_CORPUS) + "/carte.djvu", files.back());
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEMP", temp.path());
        p.setProcessEnvironment(env);
        p.start(kProgram, QStringList{"--jobs", "2", "--to", out.path()} + files);
        ASSERT_TRUE(p.waitForStarted());
        // Wait until the run works: its staging folder holds an image being made.
        QElapsedTimer timer;
        timer.start();
        bool working = false;
        // Every 5 ms, for at most 60 s and while the program runs, the loop looks in each
        // subfolder of TEMP for a .tif or a hidden ".*.tif.*" file being written.
        while (!working && timer.elapsed() < 60000 && p.state() == QProcess::Running) {
            for (const QString& d : QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                working =
                    working || !QDir(temp.filePath(d))
                                    .entryList({"*.tif", ".*.tif.*"}, QDir::Files | QDir::Hidden)
                                    .isEmpty();
            QThread::msleep(5);
        }
        // Without an image in staging the signal would arrive too early or too late to test
        // anything.
        ASSERT_TRUE(working);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        // NormalExit with code 1 means the program handled the signal and exited by itself, rather
        // than being ended by it.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        // The last thing written to standard error is "stopped".
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).endsWith("stopped\n"));
        EXPECT_TRUE(
            QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // No hidden, dot-named partial file may remain in the output folder.
        for (const QString& name : QDir(out.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        // No tool of the run goes on running from the removed staging folder.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_FALSE(QFileInfo("/proc/" + pid + "/exe").symLinkTarget().startsWith(temp.path()))
                << pid.toStdString();
    }
}

// A manifest with paths relative to its own folder is mirrored under out/. The run is then
// repeated with --skip-done, and the JSON-lines report is checked line by line.
TEST(HeadlessBatch, MirrorsAManifestAccountsForEveryFileAndResumes) {
    QTemporaryDir work, temp;
    const QString w = work.path();
    const QString fixtures = QString(VC_FIXTURES);
    QDir().mkpath(w + "/archive/a/b");
    QDir().mkpath(w + "/out");
    ASSERT_TRUE(QFile::copy(fixtures + "/one.djvu", w + "/archive/a/one.djvu"));
    ASSERT_TRUE(QFile::copy(fixtures + "/text2.djvu", w + "/archive/a/b/two.djvu"));
    // notdjvu.djvu is the document expected to fail in both runs.
    ASSERT_TRUE(QFile::copy(fixtures + "/notdjvu.djvu", w + "/archive/bad.djvu"));
    QDir().mkpath(w + "/lists");
    {
        // Relative to the manifest's own folder, not to where the program runs.
        QFile manifest(w + "/lists/m.txt");
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        // The paths lead up out of lists/, so they resolve only against the manifest's folder.
        manifest.write("../archive/a/one.djvu\n../archive/a/b/two.djvu\n../archive/bad.djvu\n");
    }
    // These relative paths resolve against the work folder w, which runProgram makes the child's
    // working folder.
    const QStringList batch = {"--from", "lists/m.txt", "--mirror-from", "archive", "--to",
                               "out",    "--report",    "r.jsonl",       "--jobs",  "2"};
    const Result first = runProgram(kProgram, batch, temp.path().toUtf8(), w);
    EXPECT_EQ(first.exitCode, 1) << first.err.toStdString();
    // --mirror-from keeps the folder layout below archive/, so a/ and a/b/ reappear under out/.
    EXPECT_EQ(pdfPages(w + "/out/a/one.pdf"), 1);
    EXPECT_EQ(pdfPages(w + "/out/a/b/two.pdf"), djvuPages(w + "/archive/a/b/two.djvu"));
    EXPECT_FALSE(QFileInfo::exists(w + "/out/bad.pdf"));
    // The modification time is kept to prove that the second run does not rewrite this PDF.
    const QDateTime made = QFileInfo(w + "/out/a/b/two.pdf").lastModified();

    // Again with --skip-done: the finished PDFs are left alone, the broken file is tried again.
    const Result second =
        runProgram(kProgram, batch + QStringList{"--skip-done"}, temp.path().toUtf8(), w);
    EXPECT_EQ(second.exitCode, 1);
    // Two of the three files are reported as skipped, and the failed one is tried again.
    EXPECT_TRUE(second.err.contains("Skipped 2 files already done.")) << second.err.toStdString();
    EXPECT_EQ(QFileInfo(w + "/out/a/b/two.pdf").lastModified(), made);

    QFile reportFile(w + "/r.jsonl");
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = reportFile.readAll().trimmed().split('\n');
    // The report is appended to, not replaced: three lines from each run.
    ASSERT_EQ(lines.size(), 6);
    std::map<QString, QStringList> statuses;
    for (const QByteArray& line : lines) {
        DocumentRecord r;
        ASSERT_TRUE(FromJsonLine(line, r)) << line.toStdString();
        // Statuses are gathered per file name in line order, so the first run's status comes
        // first.
        statuses[QFileInfo(r.source).fileName()] << r.status;
        if (r.status == "complete") {
            // A complete line must agree with the PDF on disk in page count and size, and must
            // name a host.
            EXPECT_EQ(r.pages, pdfPages(r.output));
            EXPECT_EQ(r.bytesOut, QFileInfo(r.output).size());
            EXPECT_FALSE(r.host.isEmpty());
        }
        if (r.status == "failed") {
            EXPECT_FALSE(r.reason.isEmpty());
        }
    }
    EXPECT_EQ(statuses["one.djvu"], QStringList({"complete", "skipped"}));
    EXPECT_EQ(statuses["two.djvu"], QStringList({"complete", "skipped"}));
    EXPECT_EQ(statuses["bad.djvu"], QStringList({"failed", "failed"}));

    // Six lines name three documents, and the summary counts each document once. The two whose
    // newer line is "skipped" still count as complete. Exit code 1 reflects the failure.
    const Result summary = runProgram(kProgram, {"--summarize", w + "/r.jsonl"});
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_TRUE(summary.out.contains("documents: 3\ncomplete: 2\npartial: 0\nfailed: 1\n"))
        << summary.out.toStdString();
    // --retry-failed prints each failed source as a full path on its own line, ready to be fed
    // back in as a manifest.
    const Result retry = runProgram(kProgram, {"--retry-failed", w + "/r.jsonl"});
    EXPECT_EQ(retry.exitCode, 0);
    EXPECT_EQ(retry.out, w + "/archive/bad.djvu\n");
}

// Thirty names are read from standard input and dealt out to three shards, which together must
// cover every name exactly once.
TEST(HeadlessBatch, ReadsStandardInputAndDealsShares) {
    QTemporaryDir work;
    const QString w = work.path();
    QByteArray manifest;
    // The files do not exist; --dry-run only prints the paths each shard would convert.
    for (int i = 0; i < 30; ++i) manifest += QByteArray("doc") + QByteArray::number(i) + ".djvu\n";
    QStringList all;
    for (int k = 0; k < 3; ++k) {
        QProcess p;
        p.setWorkingDirectory(w);
        p.start(kProgram, {"--from", "-", "--shard", QString("%1/3").arg(k), "--dry-run"});
        p.write(manifest);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QStringList share =
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Each shard gets at least 9 of the 30 names, so no shard is left nearly idle.
        EXPECT_GE(share.size(), 9);
        all += share;
    }
    all.sort();
    QStringList expected;
    for (int i = 0; i < 30; ++i) expected << QString("%1/doc%2.djvu").arg(w).arg(i);
    expected.sort();
    // Sorted and compared as lists, a name given to two shards or to none would show as a
    // mismatch. Names come back resolved against the working folder.
    EXPECT_EQ(all, expected);

    // Two files for one PDF refuse the batch before anything is written.
    const Result clash =
        runProgram(kProgram, {"--to", w, "--shard", "0/2", "/a/x.djvu", "/b/x.djvu"});
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_TRUE(clash.err.contains("would both be written to")) << clash.err.toStdString();
}

// A 300-page document must report the page its decoder has reached, on standard error, while the
// run goes on.
TEST(HeadlessProgram, ALongDocumentShowsThePageItsDecoderHasReached) {
    QTemporaryDir out, temp;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEMP", temp.path());
    p.setProcessEnvironment(env);
    p.start(kProgram, {"--to", out.path(), QString(VC_FIXTURES) + "/long-book.djvu"});
    ASSERT_TRUE(p.waitForStarted());
    // The first page line is enough; the rest of the book is not waited for.
    const QRegularExpression pageLine("^Processing: long-book\\.djvu, page (\\d+) of 300$");
    QString err;
    QRegularExpressionMatch seen;
    QElapsedTimer timer;
    timer.start();
    // Standard error is read in waits of up to 200 ms, for at most two minutes, and all of it is
    // kept. A line cut between two reads is matched once its end has arrived.
    while (!seen.hasMatch() && timer.elapsed() < 120000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += QString::fromUtf8(p.readAllStandardError());
        for (const QString& line : err.split('\n'))
            if (!seen.hasMatch()) seen = pageLine.match(line);
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_TRUE(seen.hasMatch()) << err.toStdString();
    EXPECT_GE(seen.captured(1).toInt(), 1);
    // Before any page line, the run first prints the document's name on its own.
    EXPECT_TRUE(err.startsWith("Processing: long-book.djvu\n")) << err.toStdString();
}
