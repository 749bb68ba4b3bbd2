// The engine of batches: manifests, shares, done records, report files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <map>
#include <set>
#include <thread>

#include "convert/archiveplan.h"
#include "convert/documentreport.h"
#include "convert/donerecord.h"
#include "convert/manifest.h"
#include "convert/shard.h"
#include "convert/tiffpages.h"

using namespace vc;

namespace {

// Creates the parent folders first, so tests can write nested paths in a fresh temporary folder;
// failing to open fails the test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Collects the list's paths in order, for comparison with a QStringList.
QStringList pathsOf(const DocumentList& list) {
    QStringList paths;
    for (qsizetype i = 0; i < list.size(); ++i) paths << list.pathAt(i);
    return paths;
}

QStringList sourcesOf(const std::vector<PlannedDocument>& documents) {
    QStringList sources;
    for (const PlannedDocument& d : documents) sources << d.source;
    return sources;
}

// Sets a file's modification time, in whole seconds.
void setModified(const QString& path, time_t seconds) {
    // Sets both access and modification time to the given seconds; a non-zero return stops the
    // test.
    const struct utimbuf times { seconds, seconds };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

// Each case rewrites the same manifest under list/, so relative entries resolve against that
// folder: "../up.djvu" lands in the temporary root. Line mode drops CR and empty lines and cleans
// dot segments and doubled slashes; NUL mode keeps newlines and leading spaces inside names.
TEST(DocumentList, ReadsManifestsRelativeToTheirFolder) {
    QTemporaryDir dir;
    const QString d = dir.path();
    struct Case {
        const char* name;
        QByteArray text;
        bool nullSeparated;
        QStringList expected;
    } cases[] = {
        {"lines, relative and whole",
         "a/x.djvu\n/abs/y.djvu\n",
         false,
         {d + "/list/a/x.djvu", "/abs/y.djvu"}},
        {"CRLF, empty lines and no final line break",
         "\r\nx.djvu\r\n\n../up.djvu",
         false,
         {d + "/list/x.djvu", d + "/up.djvu"}},
        {"paths are cleaned",
         "/abs//b/./c.djvu\n/abs/b/../d.djvu\n",
         false,
         {"/abs/b/c.djvu", "/abs/d.djvu"}},
        {"NUL-separated keeps line breaks and spaces in names",
         QByteArray("line\nbreak.djvu\0 lead.djvu\0", 26),
         true,
         {d + "/list/line\nbreak.djvu", d + "/list/ lead.djvu"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(d + "/list/m.txt", c.text);
        DocumentList list;
        list.readManifest(d + "/list/m.txt", c.nullSeparated);
        EXPECT_EQ(pathsOf(list), c.expected);
    }
    DocumentList list;
    // A manifest that cannot be read throws ArchiveError.
    EXPECT_THROW(list.readManifest(d + "/missing.txt", false), ArchiveError);
}

TEST(ParseShard, ReadsKOfNOrTheSlurmArrayTask) {
    std::map<std::string, QByteArray> env;
    // Stands in for the environment, returning empty for any variable the case does not set.
    const auto environment = [&env](const char* name) { return env[name]; };
    struct Case {
        QString text;
        std::map<std::string, QByteArray> env;
        bool ok;
        int index, count;
    } cases[] = {
        {"0/4", {}, true, 0, 4},
        {"3/4", {}, true, 3, 4},
        {"4/4", {}, false, 0, 0},
        {"-1/4", {}, false, 0, 0},
        {"1/0", {}, false, 0, 0},
        {"2", {}, false, 0, 0},
        {"a/b", {}, false, 0, 0},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "8"}}, true, 2, 8},
        // --array=1-8 counts from 1, --array=0-14:2 in steps of 2
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "8"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_COUNT", "8"}},
         true,
         7,
         8},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "14"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "8"}},
         true,
         7,
         8},
        {"slurm", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.env.size()));
        env = c.env;
        QString error;
        const std::optional<ShardSpec> spec = ParseShard(c.text, environment, &error);
        ASSERT_EQ(spec.has_value(), c.ok) << error.toStdString();
        if (spec) {
            EXPECT_EQ(spec->index, c.index);
            EXPECT_EQ(spec->count, c.count);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(AssignShards, DealsEveryItemOnceBalancedAndIndependentOfOrder) {
    // Sizes spread like an archive's: many small volumes, a few large ones.
    std::vector<ShardItem> items;
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i) {
        keys.push_back("/archive/" + std::to_string(i) + ".djvu");
        const QByteArray key = QByteArray::fromStdString(keys.back());
        const qint64 size = (i % 97 == 0) ? 50'000'000 : 10'000 + (i * 7919) % 3'000'000;
        // Each item carries only the stable hash of its path and a weight from its size, so a
        // share cannot depend on where the item sits in the list.
        items.push_back({StableHash(key), DocumentWeight(size)});
    }
    // The same path listed a second time.
    keys.push_back(keys[5]);
    // The duplicate makes the check below require that exactly one of the two entries is dealt and
    // the other gets a negative share.
    items.push_back(items[5]);
    const auto shardsOf = [](const std::vector<ShardItem>& list,
                             const std::vector<std::string>& names) {
        // The comparator lets AssignShards compare the paths at two item indices.
        return AssignShards(list, 7,
                            [&names](size_t a, size_t b) { return names[a].compare(names[b]); });
    };
    const std::vector<int> share = shardsOf(items, keys);

    // Sums the weights per share over dealt items only; the heaviest share may exceed the lightest
    // by less than 2 percent.
    std::vector<qint64> load(7, 0);
    std::map<std::string, int> shareOf;
    for (size_t i = 0; i < items.size(); ++i) {
        if (share[i] < 0) continue;
        ASSERT_LT(share[i], 7);
        EXPECT_TRUE(shareOf.emplace(keys[i], share[i]).second) << keys[i] << " dealt twice";
        load[static_cast<size_t>(share[i])] += items[i].weight;
    }
    // All 2000 distinct paths are dealt, each exactly once.
    EXPECT_EQ(shareOf.size(), 2000u);
    const auto [least, most] = std::minmax_element(load.begin(), load.end());
    EXPECT_LT(static_cast<double>(*most) / static_cast<double>(*least), 1.02);

    // Reversed, the list gives every path the same share.
    std::vector<ShardItem> reversedItems(items.rbegin(), items.rend());
    std::vector<std::string> reversedKeys(keys.rbegin(), keys.rend());
    const std::vector<int> again = shardsOf(reversedItems, reversedKeys);
    for (size_t i = 0; i < reversedItems.size(); ++i)
        if (again[i] >= 0) {
            // After reversal the duplicate may be dealt at its other index, so only dealt items
            // are compared, looked up by path.
            EXPECT_EQ(again[i], shareOf.at(reversedKeys[i]));
        }
}

TEST(PrepareShare, MirrorsTheTreeAndTheSharesMakeUpTheWholeBatch) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/archive";
    QByteArray manifest;
    for (int i = 0; i < 40; ++i) {
        const QString rel = QString("vol%1/part %2/scan.djvu").arg(i % 5).arg(i);
        writeFile(root + "/" + rel, QByteArray(100 * i, 'x'));
        manifest += "archive/" + rel.toUtf8() + "\n";
    }
    manifest += "archive/vol0/part 0/scan.djvu\n";  // listed twice
    writeFile(dir.path() + "/m.txt", manifest);

    ArchiveRequest request;
    request.manifests = {dir.path() + "/m.txt"};
    request.choice = {true, false, "/out"};
    request.mirrorRoot = root + "/";
    std::multiset<QString> seen;
    for (int k = 0; k < 3; ++k) {
        request.shard = ShardSpec{k, 3};
        const ArchiveShare share = PrepareShare(request);
        EXPECT_EQ(share.listed, 40);
        for (const PlannedDocument& d : share.todo) {
            seen.insert(d.source);
            // The path below the root; dropping its last five characters removes ".djvu", so the
            // output mirrors it under /out as a PDF.
            const QString rel = d.source.mid(root.size() + 1);
            EXPECT_EQ(d.output, "/out/" + rel.left(rel.size() - 5) + ".pdf");
        }
    }
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(std::set<QString>(seen.begin(), seen.end()).size(), 40u);
}

TEST(PrepareShare, RefusesBatchesThatWouldLoseAPdf) {
    QTemporaryDir dir;
    const QString d = dir.path();
    // A batch is refused when two sources would write one PDF, whether same names flattened into
    // one folder or x.djvu and x.djv side by side, or when a file lies outside the mirror root.
    // Mirroring, writing beside the sources, or one file listed twice cause no clash.
    struct Case {
        const char* name;
        QStringList files;
        OutputChoice choice;
        QString mirrorRoot;
        bool refused;
    } cases[] = {
        {"same name in two folders, one output folder",
         {d + "/a/x.djvu", d + "/b/x.djvu"},
         {true, false, "/out"},
         {},
         true},
        {"the same, mirrored", {d + "/a/x.djvu", d + "/b/x.djvu"}, {true, false, "/out"}, d, false},
        {"the same beside their sources",
         {d + "/a/x.djvu", d + "/b/x.djvu"},
         {false, true, {}},
         {},
         false},
        {"two extensions of one name in one folder",
         {d + "/a/x.djvu", d + "/a/x.djv"},
         {true, false, "/out"},
         d,
         true},
        {"a file outside the mirror root",
         {d + "/a/x.djvu", "/elsewhere/y.djvu"},
         {true, false, "/out"},
         d,
         true},
        {"the same file twice",
         {d + "/a/x.djvu", d + "/a/x.djvu"},
         {true, false, "/out"},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveRequest request;
        request.files = c.files;
        request.choice = c.choice;
        request.mirrorRoot = c.mirrorRoot;
        if (c.refused) {
            EXPECT_THROW(PrepareShare(request), ArchiveError);
        } else {
            EXPECT_NO_THROW(PrepareShare(request));
        }
    }
}

TEST(DoneRecord, CountsOnlyAFinishedPdfOfTheSourceAsItIsNow) {
    QTemporaryDir dir;
    const QString source = dir.path() + "/x.djvu";
    const QString pdf = dir.path() + "/out/x.pdf";
    // Each case starts from a fresh source, PDF and done record, applies one change, then asks
    // IsDone. The record is a hidden ".name.done" file beside the PDF; a changed source time or
    // size, a rewritten or missing PDF, a missing record, or a record without the expected content
    // all count as not done.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool done;
    } cases[] = {
        {"as written", [] {}, true},
        {"source changed since", [&] { setModified(source, 1'000'000'000); }, false},
        {"source grew", [&] { writeFile(source, "AT&TFORM and more"); }, false},
        {"PDF cut short", [&] { writeFile(pdf, "%PDF-"); }, false},
        {"PDF gone", [&] { QFile::remove(pdf); }, false},
        {"no record", [&] { QFile::remove(DoneRecordPath(pdf)); }, false},
        {"a record of something else", [&] { writeFile(DoneRecordPath(pdf), "{\"a\":1}"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(source, "AT&TFORM");
        writeFile(pdf, "%PDF-1.4 ... %%EOF");
        // With no record written yet, even a finished PDF is not done.
        EXPECT_FALSE(IsDone(source, pdf));
        const std::optional<FileStamp> stamp = StampOf(source);
        ASSERT_TRUE(stamp);
        ASSERT_TRUE(WriteDoneRecord(source, *stamp, pdf));
        EXPECT_EQ(DoneRecordPath(pdf), dir.path() + "/out/.x.pdf.done");
        c.change();
        EXPECT_EQ(IsDone(source, pdf), c.done);
        // Removing the record keeps cases independent, since the next one checks that no record
        // exists.
        QFile::remove(DoneRecordPath(pdf));
    }
}

TEST(PrepareShare, SkipsWhatIsDone) {
    QTemporaryDir dir;
    const QString a = dir.path() + "/a.djvu";
    const QString b = dir.path() + "/b.djvu";
    writeFile(a, "AT&TFORM a");
    writeFile(b, "AT&TFORM b");
    writeFile(dir.path() + "/out/a.pdf", "%PDF-");
    writeFile(dir.path() + "/out/b.pdf", "%PDF-");
    ASSERT_TRUE(WriteDoneRecord(a, *StampOf(a), dir.path() + "/out/a.pdf"));
    ArchiveRequest request;
    request.files = {a, b};
    request.choice = {true, false, dir.path() + "/out"};
    request.skipDone = true;
    const ArchiveShare share = PrepareShare(request);
    EXPECT_EQ(sourcesOf(share.done), QStringList{a});
    EXPECT_EQ(sourcesOf(share.todo), QStringList{b});
}

TEST(ReportFile, LinesOfManyWritersStayWholeAndSumUp) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/report.jsonl";
    // Four writers at once, as four processes sharing the file would.
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&path, w] {
            ReportWriter writer(path);
            for (int i = 0; i < 200; ++i) {
                DocumentRecord r;
                r.source = QString("/a/%1-%2.djvu").arg(w).arg(i) + QString(300, QChar(0x0416));
                r.output = "/out/x.pdf";
                r.status = i % 10 == 0 ? "failed" : "complete";
                r.reason = i % 10 == 0 ? "not a DjVu file\nat all" : "";
                r.pages = 3;
                r.bytesIn = 1000;
                r.bytesOut = 500;
                r.seconds = 0.25;
                writer.append(r);
            }
        });
    }
    for (std::thread& t : writers) t.join();
    // A writer that died in the middle of a line, then a retry that made one failure good,
    // and a later pass that skipped a finished one.
    {
        // Twenty failures per writer make 80. The appended torn line counts as unreadable, and the
        // retried record makes one failure complete, leaving 79 failed and 721 complete. The later
        // skipped record for that source does not replace its completion, so skipped stays 0.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"source\":\"/a/torn");
        file.write("\n");
        DocumentRecord retried;
        retried.source = QString("/a/0-0.djvu") + QString(300, QChar(0x0416));
        retried.status = "complete";
        retried.pages = 3;
        retried.bytesIn = 1000;
        retried.bytesOut = 500;
        file.write(ToJsonLine(retried));
        DocumentRecord skipped = retried;
        skipped.status = "skipped";
        file.write(ToJsonLine(skipped));
    }
    const ReportSummary summary = SummarizeReports({path});
    EXPECT_EQ(summary.documents, 800);
    EXPECT_EQ(summary.failed, 79);
    EXPECT_EQ(summary.complete, 721);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(summary.unreadableLines, 1);
    // Pages and output bytes are summed over completed documents only: 721 of each.
    EXPECT_EQ(summary.pages, 721 * 3);
    EXPECT_EQ(summary.bytesOut, 721 * 500);
    const QString text = SummaryText(summary);
    // The summary text lists failures by source, with each reason's newline turned into a space so
    // one failure takes one line.
    EXPECT_TRUE(text.contains("failed: 79\n"));
    EXPECT_TRUE(text.contains("/a/1-0.djvu")) << text.toStdString();
    EXPECT_TRUE(text.contains(": not a DjVu file at all\n"));  // one line per failure
    // The retry manifest lists the 79 still-failed sources, one per line in encoded file-name
    // form, and leaves out the retried one.
    const QByteArray retry = RetryManifest(summary, false);
    EXPECT_EQ(retry.count('\n'), 79);
    EXPECT_FALSE(retry.contains("/a/0-0.djvu"));
    EXPECT_TRUE(retry.contains(QFile::encodeName("/a/0-10.djvu" + QString(300, QChar(0x0416)))));
    // A report file that cannot be read throws ArchiveError.
    EXPECT_THROW(SummarizeReports({dir.path() + "/none.jsonl"}), ArchiveError);
}

TEST(ReportFile, RecordSurvivesTheRoundTrip) {
    // Quotes, a backslash and a newline in the source must be escaped so the record stays one
    // line; a byte count above 32 bits must come back whole.
    DocumentRecord r;
    r.source = "/a/\"quoted\" \\ name\n.djvu";
    r.output = "/out/x.pdf";
    r.status = "partial";
    r.pages = 12;
    r.lostPages = "3-5, 9";
    r.reason = "page 3 is damaged";
    r.seconds = 1.5;
    r.bytesIn = 5'000'000'000;
    r.bytesOut = 123;
    r.host = "node7";
    r.time = "2026-01-01T00:00:00.000Z";
    const QByteArray line = ToJsonLine(r);
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    DocumentRecord back;
    ASSERT_TRUE(FromJsonLine(line, back));
    EXPECT_EQ(back.source, r.source);
    EXPECT_EQ(back.lostPages, r.lostPages);
    EXPECT_EQ(back.bytesIn, r.bytesIn);
    EXPECT_EQ(back.pages, r.pages);
    EXPECT_EQ(back.host, r.host);
    // Truncated JSON and a top-level array are both rejected.
    EXPECT_FALSE(FromJsonLine("{\"source\":\"x\"", back));
    EXPECT_FALSE(FromJsonLine("[1,2]", back));
}

TEST(CountTiffPages, FollowsTheDirectoryChain) {
    QTemporaryDir dir;
    // Header, then directories of no entries at 8, 14 and 20, each pointing to the next.
    const auto littleEndian = [](std::initializer_list<std::uint32_t> nexts) {
        QByteArray bytes("II\x2a\x00\x08\x00\x00\x00", 8);
        for (const std::uint32_t next : nexts) {
            bytes += QByteArray(2, '\0');
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((next >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        int pages;
    } cases[] = {
        {"three pages", littleEndian({14, 20, 0}), 3},
        {"big-endian, one page",
         QByteArray("MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 14), 1},
        {"a loop", littleEndian({14, 8}), -1},
        {"running past the end", littleEndian({400}), -1},
        {"not a TIFF", "%PDF-1.4", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path() + "/t.tif", c.bytes);
        EXPECT_EQ(CountTiffPages(dir.path() + "/t.tif"), c.pages);
    }
    EXPECT_EQ(CountTiffPages(dir.path() + "/missing.tif"), -1);
}
