// Replays what fuzzing found, on every build: each input saved in tests/fixtures/fuzz/ through
// a job's real tools (DjVuConvert, tiff2pdf, VellumFinish), and each libFuzzer corpus file
// through the check its target makes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <array>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "finishchecks.h"
#include "fuzzchecks.h"

#include "tools/common/sanitizer.h"
#include "tools/common/toolcontract.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << list.join(QLatin1Char(' ')).toStdString();
}

namespace {

const QString kSaved = QStringLiteral(VC_FIXTURES "/fuzz");
const QString kCorpus = QStringLiteral(VC_FUZZ_CORPUS);

// The fuzzer's stall limit unless the notes name another, and the outer limit no tool may pass.
const char* const kStallSeconds = "10";
constexpr int kTimeoutMs = 90 * 1000;
// What no tool of a job may use at its peak, whatever the input.
constexpr long kPeakLimitKiB = 300 * 1024;

// Saved inputs that a tool still fails on. The job is replayed up to that tool, whose step is
// then skipped, by name, until the tool copes with the input; then its line goes.
struct KnownFailure {
    const char* name;
    const char* tool;
    const char* what;
};
constexpr std::array<KnownFailure, 0> kKnownFailures{};

const KnownFailure* knownFailureOf(const QString& hash, const char* tool) {
    for (const KnownFailure& known : kKnownFailures) {
        if (hash == QLatin1String(known.name) && std::string_view(tool) == known.tool)
            return &known;
    }
    return nullptr;
}

// The saved inputs: <hash>.djvu files, and <hash>/ folders for documents of several files.
QStringList savedInputs() {
    const QDir dir(kSaved);
    QStringList names = dir.entryList({QStringLiteral("*.djvu")}, QDir::Files, QDir::Name);
    names += dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.sort();
    return names;
}

QString hashOf(const QString& name) {
    return QFileInfo(name).completeBaseName();
}

// What the fuzzer wrote down about the input.
QString notesOf(const QString& name) {
    QFile file(kSaved + QLatin1Char('/') + hashOf(name) + QStringLiteral(".txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString stallOf(const QString& notes) {
    for (const QString& line : notes.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("stall: "))) return line.mid(7).trimmed();
    }
    return QString::fromLatin1(kStallSeconds);
}

// Lays the input out in `folder` as the fuzzer ran it, special files included (SPECIAL lists
// them: "<name> fifo|dir|link:<target>|absent"). Returns the document to convert.
QString layOut(const QString& name, const QString& folder) {
    const QString source = kSaved + QLatin1Char('/') + name;
    if (QFileInfo(source).isFile()) {
        EXPECT_TRUE(QFile::copy(source, folder + QStringLiteral("/in.djvu")));
        return folder + QStringLiteral("/in.djvu");
    }
    const QDir dir(source);
    for (const QString& file : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (file == QLatin1String("SPECIAL")) continue;
        EXPECT_TRUE(QFile::copy(dir.filePath(file), folder + QLatin1Char('/') + file));
    }
    QFile special(dir.filePath(QStringLiteral("SPECIAL")));
    if (special.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : special.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space <= 0) continue;
            const QByteArray path = QFile::encodeName(folder) + '/' + line.left(space);
            const QByteArray kind = line.mid(space + 1);
            if (kind == "fifo") {
                EXPECT_EQ(::mkfifo(path.constData(), 0600), 0) << line.toStdString();
            } else if (kind == "dir") {
                EXPECT_EQ(::mkdir(path.constData(), 0700), 0) << line.toStdString();
            } else if (kind.startsWith("link:")) {
                EXPECT_EQ(::symlink(kind.mid(5).constData(), path.constData()), 0)
                    << line.toStdString();
            }
        }
    }
    const QString index = folder + QStringLiteral("/index.djvu");
    return QFileInfo::exists(index) || QFileInfo(index).isSymLink() ? index : folder + "/in.djvu";
}

// One tool of the job, run on its own target folder.
struct ToolRun {
    int exitCode = -1;
    bool ended = false;  // by itself, within kTimeoutMs
    bool signaled = false;
    QString reason;        // the last line on standard error
    QStringList errLines;  // all of them
    QStringList left;      // what stands in the target folder afterwards
};

ToolRun runTool(const QString& program, const QStringList& arguments, const QString& stall,
                const QString& targetFolder) {
    ToolRun run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELLUMCRAFT_STALL_SECONDS"), stall);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return run;
    run.ended = process.waitForFinished(kTimeoutMs);
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    run.signaled = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errLines = QString::fromUtf8(process.readAllStandardError())
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.reason = run.errLines.isEmpty() ? QString() : run.errLines.last();
    run.left =
        QDir(targetFolder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return run;
}

// What one of our tools (DjVuConvert, VellumFinish) must do whatever the input: end by itself
// within its exit codes, not crash nor stall, give its reason as the last line on standard
// error whenever it does not end complete (the line before it at most the lost-pages line),
// and leave its target whole, or nothing at all after a failure.
void expectWithinContract(const char* tool, const ToolRun& run, const QString& target) {
    SCOPED_TRACE(tool);
    const std::string err = run.errLines.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(run.ended) << tool << " still ran after " << kTimeoutMs / 1000 << " s";
    ASSERT_FALSE(run.signaled) << "killed by a signal; " << err;
    const int code = run.exitCode;
    EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 3) << "exit " << code << ": " << err;
    EXPECT_FALSE(run.reason.contains(QLatin1String("crashed"))) << err;
    EXPECT_FALSE(
        run.reason.contains(QRegularExpression(QStringLiteral(" for [0-9.]+ s; giving up$"))))
        << "stalled: " << err;
    for (qsizetype i = 0; i + 1 < run.errLines.size(); ++i)
        EXPECT_TRUE(toolcontract::lostPagesOf(run.errLines[i].toStdString()).has_value())
            << "more than the reason on standard error: " << err;
    if (code != 0) {
        EXPECT_TRUE(run.reason.startsWith(QLatin1String(tool) + QStringLiteral(": ")))
            << "exit " << code << " without a reason: " << err;
    }
    if (code == 0 || code == 3) {
        EXPECT_EQ(run.left, QStringList{QFileInfo(target).fileName()});
    } else {
        EXPECT_TRUE(run.left.isEmpty()) << run.left.join(' ').toStdString();
    }
}

class SavedInput : public ::testing::TestWithParam<QString> {};

// The saved input goes through the job's three tools as the run starts them, each only when
// the one before it made its file: DjVuConvert -> tiff2pdf -> VellumFinish.
TEST_P(SavedInput, GoesThroughEveryToolWithinTheToolContract) {
    const QString name = GetParam();
    const QString hash = hashOf(name);
    const QString notes = notesOf(name);
#ifdef VC_ADDRESS_SANITIZER
    if (notes.contains(QLatin1String("memory")))
        GTEST_SKIP() << "fuzz seed " << hash.toStdString()
                     << " tries the memory cap, which is off under AddressSanitizer";
#endif
    SCOPED_TRACE(notes.toStdString());
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString document = layOut(name, temp.path());
    const QString stall = stallOf(notes);
    auto folder = [&](const char* step) {
        const QString path = temp.filePath(QLatin1String(step));
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    };
    auto skipIfKnown = [&](const char* tool) {
        const KnownFailure* known = knownFailureOf(hash, tool);
        if (known) std::cout << "fuzz seed " << known->name << ": " << known->what << "\n";
        return known != nullptr;
    };

    if (skipIfKnown("DjVuConvert")) GTEST_SKIP();
    const QString tif = folder("tif") + QStringLiteral("/out.tif");
    const ToolRun decoder =
        runTool(QStringLiteral(VC_BIN "/DjVuConvert"),
                {document, QStringLiteral("/silent"), QStringLiteral("/convert=") + tif}, stall,
                QFileInfo(tif).path());
    expectWithinContract("DjVuConvert", decoder, tif);
    if (HasFatalFailure() || (decoder.exitCode != 0 && decoder.exitCode != 3)) return;

    // tiff2pdf is libtiff's: it need only end by itself, and with a PDF when it exits 0.
    const QString pdf = folder("pdf") + QStringLiteral("/out.pdf");
    const ToolRun maker =
        runTool(QStringLiteral(VC_TIFF2PDF), {QStringLiteral("-o"), pdf, QStringLiteral("--"), tif},
                stall, QFileInfo(pdf).path());
    ASSERT_TRUE(maker.ended && !maker.signaled) << maker.errLines.join('\n').toStdString();
    EXPECT_TRUE(maker.exitCode == 0 || !maker.reason.isEmpty()) << "tiff2pdf failed silently";
    if (maker.exitCode != 0) return;

    if (skipIfKnown("VellumFinish")) GTEST_SKIP();
    const QString final = folder("final") + QStringLiteral("/final.pdf");
    const ToolRun finisher =
        runTool(QStringLiteral(VC_BIN "/VellumFinish"),
                {document, pdf, QStringLiteral("-o"), final}, stall, QFileInfo(final).path());
    expectWithinContract("VellumFinish", finisher, final);

#ifndef VC_ADDRESS_SANITIZER
    // The peak of the biggest child this process has waited for: one job's tools, as CTest
    // runs each case on its own.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LE(usage.ru_maxrss, kPeakLimitKiB) << "a tool's peak memory in KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SavedInput, ::testing::ValuesIn(savedInputs()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             return hashOf(info.param).toStdString();
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SavedInput);

TEST(FuzzCorpus, EveryFileHoldsItsTargetsChecks) {
    std::vector<vc::fuzz::NamedCheck> targets(std::begin(vc::fuzz::kChecks),
                                              std::end(vc::fuzz::kChecks));
    targets.insert(targets.end(), std::begin(vc::fuzz::kFinishChecks),
                   std::end(vc::fuzz::kFinishChecks));
    for (const vc::fuzz::NamedCheck& target : targets) {
        const QDir dir(kCorpus + QLatin1Char('/') + QLatin1String(target.name));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        EXPECT_FALSE(files.isEmpty()) << "no corpus in " << dir.path().toStdString();
        for (const QString& file : files) {
            SCOPED_TRACE(std::string(target.name) + "/" + file.toStdString());
            QFile input(dir.filePath(file));
            ASSERT_TRUE(input.open(QIODevice::ReadOnly));
            const QByteArray bytes = input.readAll();
            EXPECT_EQ(target.check(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size())),
                      "");
        }
    }
}

}  // namespace
