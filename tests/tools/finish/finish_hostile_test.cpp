// VellumFinish on hostile documents (tests/fixtures/hostile, made by make-fixtures.sh
// hostile): the three-page book text2.djvu broken in one way each. The tool must end in
// time and in little memory, keep what the sound pages hold, and name what it lost.

#include "finishsupport.h"

#include "tools/common/sanitizer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <map>
#include <set>

using namespace finishtest;

namespace {

const QString kFixtures = QStringLiteral(VC_FIXTURES);

// The exit code of a PDF written with something lost.
constexpr int kSomethingLost = 3;

#ifdef VC_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The words of each page (1-based) as pdftotext finds them.
std::map<int, QStringList> wordsByPage(const std::vector<BoxedWord>& words) {
    std::map<int, QStringList> pages;
    for (const BoxedWord& word : words) pages[word.page] << word.text;
    return pages;
}

int linkCount(QPDFPageObjectHelper page) {
    return static_cast<int>(page.getAnnotations("/Link").size());
}

// Outline entries in all, and the deepest level (1 for top-level entries only).
std::pair<int, int> outlineShape(QPDF& pdf) {
    int entries = 0, deepest = 0;
    std::function<void(std::vector<QPDFOutlineObjectHelper>, int)> walk =
        [&](std::vector<QPDFOutlineObjectHelper> items, int depth) {
            for (auto& item : items) {
                ++entries;
                deepest = std::max(deepest, depth);
                walk(item.getKids(), depth + 1);
            }
        };
    QPDFOutlineDocumentHelper helper(pdf);
    walk(helper.getTopLevelOutlines(), 1);
    return {entries, deepest};
}

}  // namespace

TEST(FinishHostile, KeepsTheSoundPagesAndNamesWhatItLost) {
    QTemporaryDir dir;
    // The images of the sound book stand in for the hostile ones: the decoder's own
    // handling of these documents is not what is tested here.
    const QString book = intermediatePdf(kFixtures + "/text2.djvu", dir.path());
    ASSERT_FALSE(book.isEmpty());
    const QString bigText = intermediatePdf(kFixtures + "/hostile/big-text.djvu", dir.path());
    ASSERT_FALSE(bigText.isEmpty());
    const auto expected = wordsByPage(djvuBoxedWords(kFixtures + "/text2.djvu"));
    ASSERT_EQ(expected.size(), 3u);

    struct Case {
        const char* fixture;
        int exitCode;
        const char* reason;       // part of the line on standard error
        std::set<int> textKept;   // pages (1-based) whose words must all be there
        std::set<int> linksKept;  // pages whose link must be there (pages 1 and 3 have one)
        int outlineEntries;       // -1: not checked
        int outlineDepth;         // 0: not checked
    } cases[] = {
        {"self-include", kSomethingLost, "include loop on page 2", {1, 3}, {1, 3}, 4, 2},
        {"shared-loop", kSomethingLost, "include loop on page 2", {1, 3}, {1, 3}, 4, 2},
        {"directory-offset",
         kSomethingLost,
         "links not read in time on page 2",
         {1, 2, 3},
         {1, 3},
         4,
         2},
        {"deep-annotation", 0, "", {1, 2, 3}, {1, 3}, 4, 2},
        // Nesting that would take DjVuLibre's reader through the stack is never handed to it.
        {"deeper-annotation",
         kSomethingLost,
         "annotations nested deeper than 4096 levels on page 2",
         {1, 2, 3},
         {1, 3},
         4,
         2},
        // Text of length zero, which DjVuLibre's decoder would write through a null buffer
        // for: the page simply has no words.
        {"empty-text", 0, "", {1, 3}, {1, 3}, 4, 2},
        // DjVuLibre waits without end for the annotations of a page including it.
        {"damaged-include", kSomethingLost, "include loop on page 2", {1, 3}, {1, 3}, 4, 2},
        // The file page 2 includes is nowhere, so nothing can loop through it: its text
        // stays; DjVuLibre gives no annotations for the page.
        {"missing-include/index", kSomethingLost, "links of page 2 lost", {1, 2, 3}, {1, 3}, 4, 2},
        // All 1000 entries kept, those past 32 levels side by side at the deepest level.
        {"deep-outline",
         kSomethingLost,
         "outline entries nested deeper than 32 levels flattened",
         {1, 2, 3},
         {1, 3},
         1000,
         32},
        // Page 2's links stall DjVuLibre: given up on, with the page after it.
        {"many-links", kSomethingLost, "links not read in time on pages 2-3", {1, 2, 3}, {1}, 4, 2},
        // DjVuLibre takes seconds over these keys before they are ours to cut short; under
        // the sanitizers, whose string functions it then calls, it may take past the
        // patience of a page, and which of the two it is is not checked there.
        {"many-keys",
         kSomethingLost,
         kSanitized ? "" : "metadata keys beyond the first 1000 dropped",
         {1, 2, 3},
         kSanitized ? std::set<int>{} : std::set<int>{1, 3},
         4,
         2},
        {"big-outline",
         kSomethingLost,
         "outline titles longer than 2000 bytes cut",
         {1, 2, 3},
         {1, 3},
         6,
         0},
        // A page's text is kept to a few megabytes, whatever it claims.
        {"big-text", kSomethingLost, "more text than a page can hold on page 1", {}, {}, -1, 0},
        // DjVuLibre would take hundreds of megabytes to unpack page 2's text: the request
        // is refused its memory (not under the sanitizers, where our own limit on a page's
        // text is what stops it).
        {"many-words",
         kSomethingLost,
         kSanitized ? "more text than a page can hold on page 2"
                    : "text needing too much memory on page 2",
         {1, 3},
         {1, 3},
         4,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString source = kFixtures + "/hostile/" + c.fixture + ".djvu";
        const QString output = dir.filePath(QString(c.fixture).replace('/', '-') + ".pdf");
        QElapsedTimer clock;
        clock.start();
        const ToolRun run =
            runFinish(source, c.fixture == QString("big-text") ? bigText : book, output);
        // No page stalls the tool up to its 60 s watchdog.
        EXPECT_LT(clock.elapsed(), 40000);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();

        const auto found = wordsByPage(pdfBoxedWords(output));
        for (int page : c.textKept) {
            SCOPED_TRACE(page);
            const auto words = found.find(page);
            ASSERT_NE(words, found.end());
            // The same words; pdftotext may take the lines of a page in another order.
            QStringList have = words->second, want = expected.at(page);
            have.sort();
            want.sort();
            EXPECT_EQ(have, want);
        }
        QPDF pdf;
        pdf.processFile(output.toLocal8Bit().constData());
        const auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (int page : c.linksKept) EXPECT_EQ(linkCount(pages.at(page - 1)), 1) << page;
        if (c.outlineEntries >= 0) {
            const auto [entries, depth] = outlineShape(pdf);
            EXPECT_EQ(entries, c.outlineEntries);
            if (c.outlineDepth > 0) {
                EXPECT_EQ(depth, c.outlineDepth);
            }
        }
    }
    // The largest of all the runs (and of the helpers around them) stayed small, whatever
    // the documents claimed. (Under the sanitizers the shadow memory counts too.)
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    if (!kSanitized) {
        EXPECT_LT(usage.ru_maxrss, 300 * 1024);  // KiB
    }
}
