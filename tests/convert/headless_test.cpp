#include <gtest/gtest.h>

#include <signal.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "convert/cli/headless.h"

using namespace vc;

namespace {

struct Result {
    int exitCode;
    QString out, err;
};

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
    p.waitForFinished(300000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

int pdfPages(const QString& pdf) {
    const Result r = runProgram("pdfinfo", {pdf});
    const auto m = QRegularExpression("Pages:\\s+(\\d+)").match(r.out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

int djvuPages(const QString& djvu) {
    return runProgram("djvused", {"-e", "n", djvu}).out.trimmed().toInt();
}

const QString kProgram = QString(VC_BIN) + "/vellumcraft-convert";

}  // namespace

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const HeadlessOptions o = ParseHeadlessArguments(c.args);
        EXPECT_EQ(o.action, c.action);
        if (c.action != HeadlessOptions::Action::Convert) continue;
        EXPECT_EQ(o.choice.toFolder, c.toFolder);
        EXPECT_EQ(o.choice.besideSource, !c.toFolder);
        EXPECT_EQ(o.choice.folder, c.folder);
        EXPECT_EQ(o.files, c.files);
    }
}

TEST(HeadlessJobs, NeverMoreAtOnceThanTheMemoryHolds) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(JobsAtOnce(c.requested, c.cores, c.memory), c.expected);
    }
    EXPECT_GT(PhysicalMemory(), 0);
}

TEST(HeadlessProgram, ExitStatusTellsUsageErrorsApart) {
    const Result help = runProgram(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.section('\n', 0, 0).contains("[--jobs N]")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("300 MB")) << help.out.toStdString();
    EXPECT_TRUE(runProgram(kProgram, {"--version"}).out.startsWith("vellumcraft-convert "));
    const Result bad = runProgram(kProgram, {"--frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--help"));
}

TEST(HeadlessProgram, RelativePathsCountFromTheWorkingFolder) {
    // Typed in a shell: the PDF goes beside the DjVu, or into the folder named from here.
    QTemporaryDir work, temp;
    QDir().mkpath(work.filePath("out"));
    QFile::copy(QString(VC_CORPUS) + "/boy_jb2.djvu", work.filePath("boy.djvu"));
    for (const QStringList& args : {QStringList{"boy.djvu"}, QStringList{"--to", "out", "boy.djvu"},
                                    QStringList{"--to", "out", "./boy.djvu"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QFile::remove(work.filePath("boy.pdf"));
        QFile::remove(work.filePath("out/boy.pdf"));
        EXPECT_EQ(runProgram(kProgram, args, temp.path().toUtf8(), work.path()).exitCode, 0);
        EXPECT_EQ(pdfPages(work.filePath(args.size() == 1 ? "boy.pdf" : "out/boy.pdf")), 1);
    }
}

TEST(HeadlessProgram, SeveralAtOnceGiveTheSameFilesAndOneReportInListOrder) {
    // Same names from different folders, a broken file between them, and more files than jobs.
    QTemporaryDir in, out1, out3, temp;
    QStringList files;
    const char* corpus[] = {"boy_jb2.djvu", "chicken.djvu", "boy.djvu", "links.djvu",
                            "ccitt_2.djvu"};
    for (int k = 0; k < 5; ++k) {
        const QString folder = in.filePath(QString::number(k % 2));
        QDir().mkpath(folder);
        const QString target = folder + QString("/doc%1.djvu").arg(k / 2);
        QFile::copy(QString(VC_CORPUS) + "/" + corpus[k], target);
        files << target;
    }
    QFile broken(in.filePath("broken.djvu"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("AT&TFORM not really");
    broken.close();
    files.insert(2, broken.fileName());

    const Result one = runProgram(kProgram, QStringList{"--jobs", "1", "--to", out1.path()} + files,
                                  temp.path().toUtf8());
    const Result three = runProgram(
        kProgram, QStringList{"--jobs", "3", "--to", out3.path()} + files, temp.path().toUtf8());
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(three.exitCode, 1);
    const QStringList made = QDir(out1.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(made,
              (QStringList{"doc0 (2).pdf", "doc0.pdf", "doc1 (2).pdf", "doc1.pdf", "doc2.pdf"}));
    EXPECT_EQ(QDir(out3.path()).entryList(QDir::Files | QDir::Hidden), made);
    for (const QString& name : made)
        EXPECT_EQ(pdfPages(out1.filePath(name)), pdfPages(out3.filePath(name)))
            << name.toStdString();

    const auto report = [](const QString& err) { return err.mid(err.indexOf("Done.")); };
    EXPECT_EQ(report(three.err), report(one.err));
    EXPECT_EQ(three.err.count("Done."), 1);
    EXPECT_TRUE(
        one.err.contains("1 of 6 files could not be converted:\n" + broken.fileName() + ": "))
        << one.err.toStdString();
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(HeadlessProgram, ConvertsTheWholeCorpusAndNamesTheBrokenDocument) {
    QTemporaryDir out, temp;
    QStringList files = QDir(VC_CORPUS).entryList({"*.djvu"}, QDir::Files, QDir::Name);
    for (QString& f : files) f = QString(VC_CORPUS) + "/" + f;
    const QString broken = QString(VC_CORPUS) + "/czech_indirect/index.djvu";

    const Result r =
        runProgram(kProgram, QStringList{"--to", out.path()} + files + QStringList{broken},
                   temp.path().toUtf8());
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const QString pdf = out.filePath(QFileInfo(f).completeBaseName() + ".pdf");
        EXPECT_EQ(pdfPages(pdf), djvuPages(f));
    }
    EXPECT_FALSE(QFile::exists(out.filePath("index.pdf")));
    EXPECT_TRUE(r.err.contains(
        QString("1 of %1 files could not be converted:\n%2: ").arg(files.size() + 1).arg(broken)))
        << r.err.toStdString();
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(HeadlessProgram, AHangupOrTerminationStopsTheRunAndLeavesNothingBehind) {
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        QTemporaryDir in, out, temp;
        QStringList files;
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
        while (!working && timer.elapsed() < 60000 && p.state() == QProcess::Running) {
            for (const QString& d : QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                working =
                    working || !QDir(temp.filePath(d))
                                    .entryList({"*.tif", ".*.tif.*"}, QDir::Files | QDir::Hidden)
                                    .isEmpty();
            QThread::msleep(5);
        }
        ASSERT_TRUE(working);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).endsWith("stopped\n"));
        EXPECT_TRUE(
            QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        for (const QString& name : QDir(out.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        // No tool of the run goes on running from the removed staging folder.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_FALSE(QFileInfo("/proc/" + pid + "/exe").symLinkTarget().startsWith(temp.path()))
                << pid.toStdString();
    }
}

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
    EXPECT_TRUE(err.startsWith("Processing: long-book.djvu\n")) << err.toStdString();
}
