// Replays what fuzzing found, on every build: each input saved in tests/fixtures/fuzz/ through
// the real DjVuConvert, and each libFuzzer corpus file through the check its target makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <array>
#include <ostream>
#include <string>

#include "fuzzchecks.h"

#include "tools/common/sanitizer.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << list.join(QLatin1Char(' ')).toStdString();
}

namespace {

const QString kSaved = QStringLiteral(VC_FIXTURES "/fuzz");
const QString kCorpus = QStringLiteral(VC_FUZZ_CORPUS);

// The fuzzer's stall limit unless the notes name another, and the outer limit no run may pass.
const char* const kStallSeconds = "10";
constexpr int kTimeoutMs = 90 * 1000;

// Saved inputs that DjVuConvert still fails on. Each stays skipped, by name, until the
// decoder copes with it; then its line goes.
struct KnownFailure {
    const char* name;
    const char* what;
};
// None at present.
constexpr std::array<KnownFailure, 0> kKnownFailures{};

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

class SavedInput : public ::testing::TestWithParam<QString> {};

TEST_P(SavedInput, EndsInTimeWithAnExitCodeAndLeavesNothingBehindOnFailure) {
    const QString name = GetParam();
    for (const KnownFailure& known : kKnownFailures) {
        if (hashOf(name) == QLatin1String(known.name))
            GTEST_SKIP() << "fuzz seed " << known.name << ": " << known.what;
    }
#ifdef VC_ADDRESS_SANITIZER
    if (notesOf(name).contains(QLatin1String("memory")))
        GTEST_SKIP() << "fuzz seed " << hashOf(name).toStdString()
                     << " tries the memory cap, which is off under AddressSanitizer";
#endif
    const QString notes = notesOf(name);
    SCOPED_TRACE(notes.toStdString());
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString document = layOut(name, temp.path());
    const QString out = temp.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELLUMCRAFT_STALL_SECONDS"), stallOf(notes));
    process.setProcessEnvironment(env);
    process.start(
        QStringLiteral(VC_BIN "/DjVuConvert"),
        {document, QStringLiteral("/silent"), QStringLiteral("/convert=") + out + "/out.tif"});
    ASSERT_TRUE(process.waitForStarted(10000));
    const bool ended = process.waitForFinished(kTimeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    ASSERT_TRUE(ended) << "DjVuConvert still ran after " << kTimeoutMs / 1000 << " s";
    const QString err = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit)
        << "killed by a signal; " << err.toStdString();

    const int code = process.exitCode();
    EXPECT_TRUE(code == 0 || code == 1 || code == 3)
        << "exit " << code << ": " << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("crashed"))) << err.toStdString();
    // The reason, and before it the lost-pages line when pages were lost (exit 3).
    EXPECT_LE(err.count(QLatin1Char('\n')), code == 3 ? 2 : 1) << err.toStdString();
    const QStringList left =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (code == 1) {
        EXPECT_FALSE(err.trimmed().isEmpty()) << "exit 1 without a reason";
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    } else {
        EXPECT_EQ(left, QStringList{QStringLiteral("out.tif")});
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SavedInput, ::testing::ValuesIn(savedInputs()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             return hashOf(info.param).toStdString();
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SavedInput);

TEST(FuzzCorpus, EveryFileHoldsItsTargetsChecks) {
    for (const vc::fuzz::NamedCheck& target : vc::fuzz::kChecks) {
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
