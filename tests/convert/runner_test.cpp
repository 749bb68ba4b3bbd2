/*
 * Tests for command-line rendering, the RunAndWait polling loop, real child processes and tool
 * messages. Scripted fakes stand in for the launcher, the ticker and the progress bar, so
 * RunAndWait can be driven poll by poll with no real waiting and every bar change recorded. The
 * launcher tests then start real children through /bin/sh to check argument passing, exit codes,
 * launch errors and stopping. Process lookup by name and by program file, and the reading of a
 * tool's standard error, are tested last.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "convert/commandline.h"
#include "convert/runner.h"
#include "convert/toolmessage.h"

using namespace vc;

namespace {

// A child that reports "still running" for a given number of polls, then exits.
class ScriptedLauncher final : public ProcessLauncher {
public:
    explicit ScriptedLauncher(int runningPolls, int code = 0)
        : m_left(runningPolls), m_code(code) {}
    // No process is started; 4242 is only a pid for the runner to pass back.
    pid_t start(const CommandLine&, const QString&) override { return 4242; }
    int exitNotifier(pid_t) override { return -1; }
    // Each poll uses up one count: the first runningPolls calls report kStillActive, and every
    // later call returns the scripted code.
    int exitCode(pid_t) override { return m_left-- > 0 ? kStillActive : m_code; }
    void kill(pid_t) override { killed = true; }
    bool killed = false;

private:
    int m_left;
    int m_code;
};

// Adds up the milliseconds asked for instead of sleeping, so a test can check the number of ticks.
class CountingTicker final : public Ticker {
public:
    void sleep(int ms, int) override { slept += ms; }
    int slept = 0;
};

// Keeps every value, text and detail the runner sets, in order, with empty details included.
class RecordingBar final : public ProgressView {
public:
    double value() const override { return m_value; }
    void setValue(double v) override {
        m_value = v;
        values.push_back(v);
    }
    QString text() const override { return m_text; }
    void setText(const QString& t) override {
        m_text = t;
        texts.push_back(t);
    }
    void setDetail(const QString& d) override { details.push_back(d); }
    std::vector<double> values;
    std::vector<QString> texts;
    std::vector<QString> details;

private:
    double m_value = 0;
    QString m_text;
};

// A child that writes the given standard error lines, one per poll, and then exits.
class TalkingLauncher final : public ProcessLauncher {
public:
    TalkingLauncher(QString stderrPath, QStringList lines)
        : m_path(std::move(stderrPath)), m_lines(std::move(lines)) {}
    pid_t start(const CommandLine&, const QString&) override { return 4242; }
    int exitNotifier(pid_t) override { return -1; }
    // Each poll appends the next line to the file the runner reads as the tool's standard error
    // and reports still running. Once the lines run out, the child exits with 0.
    int exitCode(pid_t) override {
        if (m_lines.isEmpty()) return 0;
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        file.write(m_lines.takeFirst().toUtf8() + "\n");
        return kStillActive;
    }
    void kill(pid_t) override {}

private:
    QString m_path;
    QStringList m_lines;
};

}  // namespace

// quoted() wraps an argument in double quotes in text(), while arguments() holds it bare. A prefix
// such as "/convert=" goes before the opening quote.
TEST(CommandLine, RendersTheDecoderAndPdfMakerLinesCharacterForCharacter) {
    CommandLine decoder(R"(C:\T\DjVuConvert.exe)");
    decoder.quoted(R"(C:\in\a.djvu)").plain("/silent").quoted(R"(C:\T\a.tif)", "/convert=");
    EXPECT_EQ(decoder.text(),
              R"("C:\T\DjVuConvert.exe" "C:\in\a.djvu" /silent /convert="C:\T\a.tif")");
    EXPECT_EQ(decoder.arguments(),
              (QStringList{R"(C:\in\a.djvu)", "/silent", R"(/convert=C:\T\a.tif)"}));

    CommandLine maker(R"(C:\T\tiff2pdf.exe)");
    maker.quoted(R"(C:\T\a.tif)").plain("-o").quoted(R"(D:\out\a.pdf)");
    EXPECT_EQ(maker.text(), R"("C:\T\tiff2pdf.exe" "C:\T\a.tif" -o "D:\out\a.pdf")");
}

// Thirty polls end before tick 50, when the bar would first move, so no value and no waiting text
// are set. The base text alone is put back.
TEST(RunAndWait, QuickChildLeavesTheBarAloneAndRestoresItsText) {
    ScriptedLauncher launcher(30, 7);
    CountingTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};
    RecordingBar bar;
    const int code =
        RunAndWait(services, CommandLine("x"), {0, &bar, "Processing: a.djvu", 50, 2, {}});
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(bar.values.empty());
    EXPECT_EQ(bar.texts, std::vector<QString>{"Processing: a.djvu"});
}

TEST(RunAndWait, CountsTicksAndAdvancesByATenthOfAShareEveryFifteenSeconds) {
    // Four items, the second of them: the bar starts at 25, moves by round(2.5) = 2 every
    // 150 ticks from tick 50 on, and stops at round(25 + 25 - 2) = 48.
    ScriptedLauncher launcher(50 + 150 * 13, 0);
    CountingTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};
    RecordingBar bar;
    RunAndWait(services, CommandLine("x"), {0, &bar, "Processing: a.djvu", 25, 4, {}});

    ASSERT_GE(bar.texts.size(), 3u);
    EXPECT_EQ(bar.texts[0], "Processing: a.djvu, Please wait.. 0");
    EXPECT_EQ(bar.texts[1], "Processing: a.djvu, Please wait.. 1");
    EXPECT_EQ(bar.texts.back(), "Processing: a.djvu");
    ASSERT_GE(bar.values.size(), 13u);
    // Starting at 25 and adding 2 twelve times reaches 47. The thirteenth step is capped at 48,
    // the end of this item's share minus one step.
    const std::vector<double> first{25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 48};
    EXPECT_EQ(std::vector<double>(bar.values.begin(), bar.values.begin() + 13), first);
    EXPECT_EQ(bar.values.back(), 48);
    // Every poll sleeps once for kTickMilliseconds, so the total is polls times the tick.
    EXPECT_EQ(ticker.slept, (50 + 150 * 13) * kTickMilliseconds);
}

// With one item the share is 100 and a tenth of it is 10, and nothing caps the bar at 100: three
// steps of 150 ticks after tick 50 give 110, 120 and 130.
TEST(RunAndWait, ASingleItemMayPassOneHundredAndAnEmptyBaseTextRestoresTheCaption) {
    ScriptedLauncher launcher(50 + 150 * 3, 0);
    CountingTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};
    RecordingBar bar;
    RunAndWait(services, CommandLine("x"), {0, &bar, "", 100, 1, {}});
    // An empty base text leaves the waiting text without a prefix, and the end restores the
    // "Progress Bar" caption.
    EXPECT_EQ(bar.texts.front(), "Please wait.. 0");
    EXPECT_EQ(bar.values, (std::vector<double>{100, 110, 120, 130}));
    EXPECT_EQ(bar.texts.back(), "Progress Bar");
}

// A progress line from any tool prefix becomes the detail, with its note kept. Other lines and
// lost-page lines change nothing, and the detail is cleared with "" at the end.
TEST(RunAndWait, ShowsTheToolsNewestPageAsTheDetailAndClearsItAtTheEnd) {
    QTemporaryDir dir;
    const QString err = dir.filePath("decoder.err");
    TalkingLauncher launcher(err, {"DjVuConvert: progress: page 3 of 800", "a word of its own",
                                   "DjVuConvert: progress: page 9 of 800",
                                   "VellumFinish: progress: page 2 of 800, recognising text",
                                   "DjVuConvert: lost pages: 4"});
    CountingTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};
    RecordingBar bar;
    RunAndWait(services, CommandLine("x"), {0, &bar, "Processing: a.djvu", 50, 2, err});
    EXPECT_EQ(bar.details, (std::vector<QString>{
                               "Processing: a.djvu, page 3 of 800",
                               "Processing: a.djvu, page 9 of 800",
                               "Processing: a.djvu, page 2 of 800, recognising text",
                               "",
                           }));
    // Only five polls run, too few for any waiting text, so the texts hold just the restored base.
    EXPECT_EQ(bar.texts, std::vector<QString>{"Processing: a.djvu"});
}

TEST(RunAndWait, WindowStyleOutsideZeroToSixMeansSix) {
    // A missing value and any value above 6 or below 0 all give 6.
    EXPECT_EQ(EffectiveWindowStyle(std::nullopt), 6);
    EXPECT_EQ(EffectiveWindowStyle(7), 6);
    EXPECT_EQ(EffectiveWindowStyle(-1), 6);
    EXPECT_EQ(EffectiveWindowStyle(0), 0);
    // Ties round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(33.3), 33);
}

TEST(RunAndWait, StopRequestEndsTheChildAndThrows) {
    ScriptedLauncher launcher(1000, 0);
    CountingTicker ticker;
    NoEventPump pump;
    int asked = 0;
    // The stop callback answers true on its fourth call. The runner must then kill the child and
    // throw RunCancelled.
    RunnerServices services{launcher, ticker, pump, [&] { return ++asked > 3; }};
    EXPECT_THROW(RunAndWait(services, CommandLine("x"), {}), RunCancelled);
    EXPECT_TRUE(launcher.killed);
}

TEST(ProcessLauncher, ArgumentsArriveIntactAndExitCodesComeBack) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    ProcessLauncher launcher;
    RealTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};

    // Spaces, quotes, a newline, $HOME, single quotes and a Cyrillic letter must all reach the
    // child unchanged.
    const QString odd = "-a \"quoted\" name\nwith newline, $HOME and 'single' \u0416.djvu";
    CommandLine printArg("/bin/sh");
    // In sh -c the word after the script becomes $0, so the odd name is $1 and the output path is
    // $2. The script's exit status 5 must come back as RunAndWait's result.
    printArg.plain("-c")
        .plain("printf '%s' \"$1\" > \"$2\"; exit 5")
        .plain("sh")
        .quoted(odd)
        .quoted(out);
    EXPECT_EQ(RunAndWait(services, printArg, {}), 5);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), odd);

    CommandLine missing(dir.filePath("no-such-program"));
    // A program that cannot be started reports its errno offset by kLaunchErrorBase, which keeps
    // it apart from the program's own exit codes.
    EXPECT_EQ(RunAndWait(services, missing, {}), ENOENT + kLaunchErrorBase);

    CommandLine killed("/bin/sh");
    killed.plain("-c").plain("kill -9 $$");
    // A child ended by signal 9 reports 128 + 9, as shells do.
    EXPECT_EQ(RunAndWait(services, killed, {}), 128 + 9);
}

// A program still open for writing somewhere (a tool being staged while another thread
// starts a child, which holds our descriptors until it runs its program) cannot be run for a
// moment: it starts once the writer lets go, instead of the job failing.
TEST(ProcessLauncher, StartsAProgramOnceItIsNoLongerOpenForWriting) {
    QTemporaryDir dir;
    const QByteArray tool = QFile::encodeName(dir.filePath("tool"));
    // The file stays open for writing until the thread below closes it. Until then Linux refuses
    // to run it, failing with "Text file busy".
    const int fd = ::open(tool.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    const char script[] = "#!/bin/sh\nexit 7\n";
    ASSERT_EQ(::write(fd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    // The descriptor is closed after 100 ms. RunAndWait must keep trying until then, and then
    // return the script's 7.
    std::thread writer([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(fd);
    });
    ProcessLauncher launcher;
    RealTicker ticker;
    NoEventPump pump;
    RunnerServices services{launcher, ticker, pump};
    EXPECT_EQ(RunAndWait(services, CommandLine(QFile::decodeName(tool)), {}), 7);
    writer.join();
}

// The name must match in full: case is ignored, and neither a prefix nor an added ".exe" counts.
TEST(IsProcessRunning, MatchesTheExecutableNameIgnoringCaseOnly) {
    ProcessLauncher launcher;
    CommandLine sleeper("/bin/sleep");
    sleeper.plain("30");
    const pid_t pid = launcher.start(sleeper);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(IsProcessRunning("sleep"));
    EXPECT_TRUE(IsProcessRunning("SLEEP"));
    EXPECT_FALSE(IsProcessRunning("slee"));
    EXPECT_FALSE(IsProcessRunning("sleep.exe"));
    launcher.kill(pid);
    EXPECT_EQ(launcher.exitCode(pid), 0);  // reaped: no longer our child
}

TEST(IsProgramRunning, MatchesOnlyThatProgramFileNotOthersOfTheSameName) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("a"));
    QDir().mkpath(dir.filePath("b"));
    // Two identical copies of sleep under one name in two folders, of which only a/ is started.
    ASSERT_TRUE(QFile::copy("/bin/sleep", dir.filePath("a/DjVuConvert")));
    ASSERT_TRUE(QFile::copy("/bin/sleep", dir.filePath("b/DjVuConvert")));
    ProcessLauncher launcher;
    CommandLine sleeper(dir.filePath("a/DjVuConvert"));
    sleeper.plain("30");
    const pid_t pid = launcher.start(sleeper);
    ASSERT_GT(pid, 0);
    // Matching is by program file, so only the started copy counts.
    EXPECT_TRUE(IsProgramRunning(dir.filePath("a/DjVuConvert")));
    EXPECT_FALSE(IsProgramRunning(dir.filePath("b/DjVuConvert")));
    EXPECT_TRUE(IsProcessRunning("DjVuConvert"));  // by name, any copy counts
    launcher.kill(pid);
    EXPECT_FALSE(IsProgramRunning(dir.filePath("a/DjVuConvert")));
}

TEST(ProcessLauncher, StoppingAChildAsksFirstThenEndsItOutright) {
    // A child that answers SIGTERM cleans up and ends; one that ignores it is ended anyway.
    QTemporaryDir dir;
    const QString marker = dir.filePath("cleaned-up");
    struct Case {
        const char* name;
        QString script;
        bool cleansUp;
    } cases[] = {
        {"answers SIGTERM", "trap 'touch \"$1\"; exit 0' TERM; while :; do sleep 0.02; done", true},
        {"ignores SIGTERM", "trap '' TERM; while :; do sleep 0.02; done", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(marker);
        ProcessLauncher launcher;
        RealTicker ticker;
        NoEventPump pump;
        int polls = 0;
        // A stop is asked for on the fourth poll.
        RunnerServices services{launcher, ticker, pump, [&] { return ++polls > 3; }};
        CommandLine child("/bin/sh");
        child.plain("-c").plain(c.script).plain("sh").quoted(marker);
        QElapsedTimer timer;
        timer.start();
        EXPECT_THROW(RunAndWait(services, child, {}), RunCancelled);
        EXPECT_EQ(QFile::exists(marker), c.cleansUp);
        // The elapsed time must stay under 1.5 s plus the grace period, so a child that ignores
        // SIGTERM is ended after the grace period rather than waited on.
        EXPECT_LT(timer.elapsed(), 1500 + ProcessLauncher::kGracePeriod.count());
    }
}

TEST(ToolMessage, TheReasonIsTheLastLineThatIsNeitherProgressNorLostPages) {
    QTemporaryDir dir;
    const QString err = dir.filePath("decoder.err");
    QFile file(err);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "DjVuConvert: progress: page 3 of 8\n"
        "DjVuConvert: lost pages: 2, 5\n"
        "DjVuConvert: pages 2, 5 could not be decoded\n"
        "DjVuConvert: progress: page 8 of 8\n");
    file.close();
    // The tool's "DjVuConvert: " prefix is stripped from the reason. Every number on the
    // lost-pages line goes into the set.
    const ToolMessage message = ReadToolMessage(err, "DjVuConvert");
    EXPECT_EQ(message.reason, "pages 2, 5 could not be decoded");
    EXPECT_EQ(message.lostPages, (std::set<int>{2, 5}));
    // NewestProgress takes the last progress line, page 8 of 8, which has no note.
    EXPECT_EQ(NewestProgress(err), (toolcontract::Progress{8, 8, ""}));
}
