/*
 * Tests parseArguments, which turns the tool's argument list into a source, a /convert target and
 * a /silent flag, or into an error text. Accepted lists may give options in any order and any
 * letter case. The source and the target must come back byte for byte. Refused lists must give a
 * one-line reason that names the problem.
 */
#include "tools/djvuconvert/djvuargs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using djvuconvert::parseArguments;

namespace {

// One accepted argument list, with the source, target and silent flag it must give.
struct GoodCase {
    const char* what;
    std::vector<std::string> args;
    std::string source;
    std::string target;
    bool silent;
};

TEST(DjVuArgs, AcceptsOptionsInAnyCaseAndOrderAndTakesTheSourceVerbatim) {
    // Option names match in any case, but the text after "/convert=" keeps its case and any
    // further '='. A source that starts with '-', is "--", or holds quotes or a newline is taken
    // as is. "/book.djvu" must be read as the source even though it starts with a slash.
    const GoodCase cases[] = {
        {"as the tool table writes it",
         {"in.djvu", "/silent", "/convert=out.tif"},
         "in.djvu",
         "out.tif",
         true},
        {"upper case options",
         {"in.djvu", "/SILENT", "/CONVERT=Out.TIF"},
         "in.djvu",
         "Out.TIF",
         true},
        {"mixed case, options first",
         {"/Convert=o.tif", "/sIlEnT", "in.djvu"},
         "in.djvu",
         "o.tif",
         true},
        {"without /silent", {"in.djvu", "/convert=o.tif"}, "in.djvu", "o.tif", false},
        {"absolute paths",
         {"/home/u/My Books/a.djvu", "/silent", "/convert=/tmp/x y/a.tif"},
         "/home/u/My Books/a.djvu",
         "/tmp/x y/a.tif",
         true},
        {"dash-leading source",
         {"-rf.djvu", "/silent", "/convert=o.tif"},
         "-rf.djvu",
         "o.tif",
         true},
        {"double dash source", {"--", "/convert=o.tif"}, "--", "o.tif", false},
        {"quotes and newline in the source",
         {"a \"b\"\n'c'.djvu", "/convert=o.tif"},
         "a \"b\"\n'c'.djvu",
         "o.tif",
         false},
        {"equals sign inside the target",
         {"in.djvu", "/convert=a=b.tif"},
         "in.djvu",
         "a=b.tif",
         false},
        {"root-level file with an extension",
         {"/book.djvu", "/convert=o.tif"},
         "/book.djvu",
         "o.tif",
         false},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parseArguments(c.args);
        // On failure, the error text is printed to show why the list was refused.
        ASSERT_TRUE(parsed.arguments.has_value()) << parsed.error;
        EXPECT_EQ(parsed.arguments->source, c.source);
        EXPECT_EQ(parsed.arguments->target, c.target);
        // silent is false when /silent is absent.
        EXPECT_EQ(parsed.arguments->silent, c.silent);
    }
}

// errorMentions is a piece of text that the error must contain.
struct BadCase {
    const char* what;
    std::vector<std::string> args;
    const char* errorMentions;
};

TEST(DjVuArgs, RejectsBadUsageWithAOneLineReason) {
    // "/silent=yes" and a bare "/convert" count as unknown options, not as misused ones. An empty
    // target or source is refused, not taken. "/fast" is refused even though "/book.djvu" was
    // accepted above.
    const BadCase cases[] = {
        {"nothing at all", {}, "no source"},
        {"options only", {"/silent", "/convert=o.tif"}, "no source"},
        {"no target", {"in.djvu", "/silent"}, "/convert"},
        {"empty target", {"in.djvu", "/convert="}, "/convert"},
        {"target twice", {"in.djvu", "/convert=a.tif", "/convert=b.tif"}, "more than once"},
        {"unknown option", {"in.djvu", "/fast", "/convert=o.tif"}, "unknown option /fast"},
        {"/silent with a value", {"in.djvu", "/silent=yes", "/convert=o.tif"}, "unknown option"},
        {"/convert without a value", {"in.djvu", "/convert"}, "unknown option"},
        {"two sources", {"a.djvu", "b.djvu", "/convert=o.tif"}, "more than one source"},
        {"empty source", {"", "/convert=o.tif"}, "empty"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parseArguments(c.args);
        EXPECT_FALSE(parsed.arguments.has_value());
        EXPECT_NE(parsed.error.find(c.errorMentions), std::string::npos) << parsed.error;
        // The reason must fit on one line.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

}  // namespace
