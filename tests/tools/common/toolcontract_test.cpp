/*
 * Tests the text contract between the tools and their caller. safeLine turns any message into one
 * printable line of bounded length. pageRanges and parsePageRanges convert page sets to text such
 * as "1-3, 5" and back. The lost-pages and progress helpers write report lines that the matching
 * readers accept only in that exact form, and isReportLine is true for just those lines.
 */
#include "tools/common/toolcontract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace toolcontract;

TEST(ToolContract, SafeLineIsOneLineOfPrintableText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"cannot read x.djvu: No such file", "cannot read x.djvu: No such file"},
        {"two\nlines\r\nand\ta tab", "two lines and a tab"},
        {"  \x1b[31mred\x1b[0m  ", "[31mred [0m"},
        {"del\x7f and C1 \xc2\x85 end", "del and C1 end"},
        {"\xff\xfe bad UTF-8 \xe2\x82", "?? bad UTF-8 ??"},
        {"Příliš žluťoučký kůň", "Příliš žluťoučký kůň"},
        {"\n\n", ""},
    };
    // Control characters, ESC, DEL and U+0085 included, become blanks; runs of blanks shrink to
    // one space and the ends are trimmed. Each byte of broken UTF-8 becomes '?'.
    for (const auto& c : cases) EXPECT_EQ(safeLine(c.in), c.out) << c.in;

    const std::string longText(3000, 'x');
    const std::string cut = safeLine(longText);
    // The three dots come on top of the kMaxReasonBytes bytes kept.
    EXPECT_EQ(cut.size(), kMaxReasonBytes + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // Cut short at a character boundary, never inside a character.
    const std::string cyrillic = safeLine(std::string(999, 'x') + "жжж");
    // The limit falls inside the first two-byte ж, so the whole letter is dropped.
    EXPECT_EQ(cyrillic, std::string(999, 'x') + "...");
}

TEST(ToolContract, PageRangesGoBothWays) {
    EXPECT_EQ(pageRanges({}), "");
    EXPECT_EQ(pageRanges({6}), "6");
    // Consecutive pages form a run, so 1, 2, 3 gives "1-3", and a lone page stays a single number.
    EXPECT_EQ(pageRanges({1, 2, 3, 5, 7, 8}), "1-3, 5, 7-8");
    std::set<int> many;
    for (int p = 1; p <= 838; ++p)
        if (p != 475) many.insert(p);
    EXPECT_EQ(pageRanges(many), "1-474, 476-838");
    EXPECT_EQ(parsePageRanges("1-474, 476-838"), many);
    // Empty text is an empty set, not a failure, unlike the malformed texts below.
    EXPECT_EQ(parsePageRanges(""), std::set<int>{});
    // Page 0, reversed or open runs, a dangling comma, a space without a comma, letters and a
    // number too big to hold are all refused.
    for (const char* bad : {"0", "5-3", "3,", "a", "1-", "-2", "1 2", "99999999999"})
        EXPECT_FALSE(parsePageRanges(bad)) << bad;
}

TEST(ToolContract, LostPagesLineIsReadOnlyInItsOwnForm) {
    EXPECT_EQ(lostPagesLine({3, 4, 5, 9}), "lost pages: 3-5, 9");
    EXPECT_EQ(lostPagesOf("DjVuConvert: lost pages: 3-5, 9"), (std::set<int>{3, 4, 5, 9}));
    EXPECT_EQ(lostPagesOf("lost pages: 2"), (std::set<int>{2}));
    // Prose that merely mentions pages is not the line.
    EXPECT_FALSE(lostPagesOf("DjVuConvert: pages 3, 7 could not be decoded"));
    // The phrase must follow the optional tool prefix directly; the same words inside a path do
    // not count.
    EXPECT_FALSE(lostPagesOf("cannot read /a/lost pages: 3/x.djvu: No such file"));
}

TEST(ToolContract, ProgressLineIsReadBackAndNothingElseIsProgress) {
    EXPECT_EQ(progressLine("DjVuConvert", 3, 800), "DjVuConvert: progress: page 3 of 800");
    // The detail is made one line: its newline becomes a space.
    EXPECT_EQ(progressLine("VellumFinish", 3, 800, "recognising\ntext"),
              "VellumFinish: progress: page 3 of 800, recognising text");
    const struct {
        std::string line;
        std::optional<Progress> progress;
    } cases[] = {
        {"DjVuConvert: progress: page 3 of 800", Progress{3, 800, ""}},
        {"progress: page 800 of 800", Progress{800, 800, ""}},
        {"VellumFinish: progress: page 1 of 2, recognising text",
         Progress{1, 2, "recognising text"}},
        {"DjVuConvert: progress: page 0 of 800", std::nullopt},
        {"DjVuConvert: progress: page 801 of 800", std::nullopt},
        {"DjVuConvert: progress: page 3 of", std::nullopt},
        {"DjVuConvert: progress: page 3 of 800 and more", std::nullopt},
        {"DjVuConvert: progress: page -3 of 800", std::nullopt},
        {"DjVuConvert: cannot read progress: page 3 of 800", std::nullopt},
        {"DjVuConvert: lost pages: 3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progressOf(c.line), c.progress);
        // A line is a report line exactly when it reads as progress or as lost pages.
        EXPECT_EQ(isReportLine(c.line), c.progress.has_value() || lostPagesOf(c.line).has_value());
    }
}
