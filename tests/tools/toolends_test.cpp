// How both tools end when they cannot finish: on a signal, and on a disk without room. Either
// way the tool removes every temporary file it made, leaves an older result at the target as
// it was, says why on its last line of standard error and exits with 1.

#include "djvuconvert/toolrun.h"

#include "tools/common/sanitizer.h"
#include "tools/common/toolcontract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

namespace {

const QString kCorpus = QStringLiteral(VC_CORPUS);

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// One tool and its command line for a DjVu, the PDF made of it and a target.
struct Tool {
    const char* name;
    QStringList (*arguments)(const QString& djvu, const QString& pdf, const QString& target);
    const char* targetName;
};

// The DjVu format chapters (6 pages) and the PDF of their images; and a book long enough to
// be stopped part way: the chapters forty times over (240 pages), and its PDF.
class Inputs final {
public:
    Inputs() {
        QStringList djvm{"-c", book()}, pages{"--empty", "--pages"};
        for (int i = 0; i < 40; ++i) {
            djvm << chapters();
            pages << chaptersPdf();
        }
        pages << "--" << bookPdf();
        const QString tiff = m_dir.filePath("chapters.tif");
        m_ready = runTool("djvm", djvm).exitCode == 0 &&
                  runDjVuConvert(chapters(), tiff).exitCode == 0 &&
                  runTool(QStringLiteral(VC_TIFF2PDF), {tiff, "-o", chaptersPdf()}).exitCode == 0 &&
                  runTool("qpdf", pages).exitCode == 0;
    }
    bool ready() const { return m_ready; }
    QString chapters() const { return kCorpus + "/DjVu3Spec_5-10.djvu"; }
    QString chaptersPdf() const { return m_dir.filePath("chapters.pdf"); }
    QString book() const { return m_dir.filePath("book.djvu"); }
    QString bookPdf() const { return m_dir.filePath("book.pdf"); }

    static const Inputs& get() {
        static const Inputs inputs;
        return inputs;
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

const Tool kTools[] = {
    {"DjVuConvert",
     [](const QString& djvu, const QString&, const QString& target) {
         return QStringList{djvu, "/silent", "/convert=" + target};
     },
     "out.tif"},
    {"VellumFinish",
     [](const QString& djvu, const QString& pdf, const QString& target) {
         return QStringList{djvu, pdf, "-o", target};
     },
     "out.pdf"},
};

QString lastLine(const QString& text) {
    return text.trimmed().split('\n').last();
}

// ---- signals -------------------------------------------------------------------------

TEST(ToolEnds, EverySignalRemovesTheTemporaryOutputAndSaysWhyItEnded) {
    ASSERT_TRUE(Inputs::get().ready());
    struct Signal {
        int number;
        const char* name;
        bool crash;
    } cases[] = {
        {SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false},  {SIGHUP, "SIGHUP", false},
        {SIGSEGV, "SIGSEGV", true},  {SIGBUS, "SIGBUS", true},   {SIGFPE, "SIGFPE", true},
        {SIGILL, "SIGILL", true},    {SIGABRT, "SIGABRT", true},
    };
    for (const Tool& tool : kTools) {
        for (const Signal& signal : cases) {
            SCOPED_TRACE(std::string(tool.name) + " " + signal.name);
#ifdef VC_ADDRESS_SANITIZER
            // The sanitizer handles crash signals itself.
            if (signal.crash) continue;
#endif
            QTemporaryDir out;
            const QString target = out.filePath(tool.targetName);
            QFile older(target);
            ASSERT_TRUE(older.open(QIODevice::WriteOnly));
            older.write("older result");
            older.close();

            QProcess process;
            process.start(QStringLiteral(VC_BIN "/") + tool.name,
                          tool.arguments(Inputs::get().book(), Inputs::get().bookPdf(), target));
            ASSERT_TRUE(process.waitForStarted(10000));
            // Wait for the temporary output to appear beside the target, then signal.
            QElapsedTimer timer;
            timer.start();
            while (entriesOf(out.path()).size() < 2 && timer.elapsed() < 30000 &&
                   process.state() == QProcess::Running)
                QThread::msleep(1);
            ASSERT_EQ(entriesOf(out.path()).size(), 2) << "no temporary output seen";
            ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal.number), 0);
            ASSERT_TRUE(process.waitForFinished(30000));

            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            // A crash is the file's failure; a stop signal is the run being stopped.
            EXPECT_EQ(process.exitCode(),
                      signal.crash ? toolcontract::ExitFailed : toolcontract::ExitStopped);
            const QString err = QString::fromUtf8(process.readAllStandardError());
            EXPECT_EQ(lastLine(err),
                      QString(tool.name) + (signal.crash ? ": the program crashed on this "
                                                           "file; giving up"
                                                         : ": stopped by a signal"))
                << err.toStdString();
            EXPECT_EQ(entriesOf(out.path()).join(", ").toStdString(), tool.targetName);
            ASSERT_TRUE(older.open(QIODevice::ReadOnly));
            EXPECT_EQ(older.readAll(), "older result");
            older.close();
        }
    }
}

// ---- a full disk -----------------------------------------------------------------------

// Runs `program` with `arguments` in a mount namespace of its own, where `folder` is a file
// system of 256 KiB holding the target with an older result (`target`) and a filler that
// leaves `room` bytes free. Standard output gets, after the tool's, the folder's entries and
// the target's text. Exit code 99: no such file system could be made here.
ToolRun runOnSmallDisk(const QString& folder, const QString& target, int room,
                       const QString& program, const QStringList& arguments) {
    const QString script = QStringLiteral(R"(
folder=$1 target=$2 room=$3
shift 3
mount -t tmpfs -o size=256k vellum-test "$folder" || exit 99
printf 'older result' >"$target"
head -c 1M /dev/zero >"$folder/filler" 2>/dev/null
truncate -s "-$room" "$folder/filler" || exit 99
"$@"
code=$?
echo "--"
ls -A "$folder"
cat "$target"
exit $code
)");
    QStringList args{"--user", "--map-root-user",     "--mount", "sh", "-c", script, "sh", folder,
                     target,   QString::number(room), program};
    return runTool("unshare", args + arguments);
}

TEST(ToolEnds, FullDiskIsAFailureWithItsCauseAndLeavesNothingBehind) {
    ASSERT_TRUE(Inputs::get().ready());
    for (const Tool& tool : kTools) {
        // No room at all, room for the start of the file, and room for a good part of it (the
        // TIFF is about 350 KiB, the finished PDF 80 KiB).
        for (const int room : {0, 8 << 10, 48 << 10}) {
            SCOPED_TRACE(std::string(tool.name) + ", bytes free: " + std::to_string(room));
            QTemporaryDir dir;
            const QString folder = dir.filePath("disk");
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString target = folder + "/" + tool.targetName;
            const ToolRun run = runOnSmallDisk(
                folder, target, room, QStringLiteral(VC_BIN "/") + tool.name,
                tool.arguments(Inputs::get().chapters(), Inputs::get().chaptersPdf(), target));
            if (run.exitCode == 99)
                GTEST_SKIP() << "no small file system here: " << run.err.toStdString();
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(lastLine(run.err).startsWith(QString(tool.name) + ": cannot write"))
                << run.err.toStdString();
            EXPECT_TRUE(lastLine(run.err).endsWith("no space left on the device"))
                << run.err.toStdString();
            EXPECT_EQ(run.out, QString("--\nfiller\n%1\nolder result").arg(tool.targetName));
        }
    }
}

}  // namespace
