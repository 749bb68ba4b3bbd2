// The parts of VellumFinish that need no files: text decoding, dates, link targets, page
// geometry, text placement, the hidden font and its maps, the command line.

#include "tools/finish/finishargs.h"
#include "tools/finish/hiddenfont.h"
#include "tools/finish/jpxcoder.h"
#include "tools/finish/losses.h"
#include "tools/finish/pageframe.h"
#include "tools/finish/targets.h"
#include "tools/finish/textcodec.h"
#include "tools/finish/textlayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace vellumfinish;

namespace {

// Encodes the expected code points with the library's own toUtf8, so the byte output of
// normalizeDjVuText can be checked against the same table of UTF-32 text.
std::string utf8(std::u32string_view text) {
    return toUtf8(text);
}

}  // namespace

// Valid UTF-8 is decoded as UTF-8. Where the bytes are not valid UTF-8, each byte becomes the code
// point of the same value, so \xC0\xAF gives U+00C0 U+00AF. An overlong slash, an encoded
// surrogate and a sequence cut off at the end all count as invalid. Empty input gives empty text.
TEST(DjVuText, ReadsUtf8AndFallsBackToLatin1) {
    struct Case {
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        {"P\xC5\x99\xC3\xADli\xC5\xA1", U"Příliš"},
        {"\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C", U"Съешь"},
        {"\xF0\x9D\x92\x9C", U"𝒜"},
        {"Caf\xE9 cr\xE8me", U"Café crème"},      // Latin-1
        {"\xC0\xAF", U"\u00C0\u00AF"},            // overlong slash: not UTF-8
        {"\xED\xA0\x80", U"\u00ED\u00A0\u0080"},  // a surrogate: not UTF-8
        {"ab\xC5", U"ab\u00C5"},                  // cut short
        {"", U""},
    };
    for (const auto& c : cases) {
        // The raw bytes in the trace name the failing case, since the table has no names.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeDjVuText(c.bytes), c.expected);
        // normalizeDjVuText must give exactly the UTF-8 of what decodeDjVuText gives, so the two
        // agree on each case, the Latin-1 fallback included.
        EXPECT_EQ(normalizeDjVuText(c.bytes), utf8(c.expected));
    }
}

// RFC 3339 text becomes a PDF date string. A bare date gives D:YYYYMMDD, and an offset of +01:00
// becomes +01'00'. Fractional seconds are dropped while Z stays, a space may stand for T, and
// missing seconds become 00. Text already in PDF form is kept once trimmed. A month of 13, an hour
// of 25, an offset without its colon and free text give no date.
TEST(DjVuText, DatesBecomePdfDates) {
    const std::pair<const char*, const char*> cases[] = {
        {"2014-02-06", "D:20140206"},
        {"2014-02-06T10:20:30+01:00", "D:20140206102030+01'00'"},
        {"2014-02-06T10:20:30.25Z", "D:20140206102030Z"},
        {"2014-02-06 10:20-05:30", "D:20140206102000-05'30'"},
        {" D:20140206102030 ", "D:20140206102030"},
        {"2014-13-06", nullptr},
        {"yesterday", nullptr},
        {"2014-02-06T25:00:00Z", nullptr},
        {"2014-02-06T10:20:30+0100", nullptr},
    };
    // A null expected value means the text must be refused.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto date = pdfDateFromRfc3339(text);
        if (expected) {
            // ASSERT stops the case before *date would read an empty optional.
            ASSERT_TRUE(date.has_value());
            EXPECT_EQ(*date, expected);
        } else {
            EXPECT_FALSE(date.has_value());
        }
    }
}

// A link resolves against the page list. #n is a 1-based page number, and numbers are taken this
// way before any name. Otherwise the text after #, percent-decoded so that %20 matches a space, is
// matched against any of a page's three names. #+n and #-n count from the page the link is on.
// Text without # becomes a URI, except a bare query like ?zoom=width, which resolves to nothing.
// Blanks around the href are trimmed.
TEST(LinkTargets, ResolveLikeTheDjVuViewers) {
    const std::vector<PageName> pages = {
        {"nb0001.djvu", "nb0001.djvu", ""},
        {"nb0002.djvu", "second.djvu", "ii"},
        {"p 3.djvu", "p 3.djvu", "7"},
        {"nb0004.djvu", "nb0004.djvu", "Appendix"},
    };
    // A default Target is the unresolved result that every failing case expects.
    const Target none{};
    // Page targets carry the 0-based index, so #1 expects page(0).
    auto page = [](int index) { return Target{Target::Kind::Page, index, {}}; };
    // URI targets carry index -1 and the href text as given.
    auto uri = [](const char* text) { return Target{Target::Kind::Uri, -1, text}; };
    struct Case {
        const char* href;
        // The 0-based index of the page holding the link, or -1 when there is none, which makes
        // every relative link fail.
        int from;
        Target expected;
    } cases[] = {
        {"#1", -1, page(0)},
        {"#4", -1, page(3)},
        {"#5", -1, none},  // beyond the document
        {"#0", -1, none},
        {"#nb0002.djvu", -1, page(1)},
        {"#second.djvu", -1, page(1)},
        {"#p%203.djvu", -1, page(2)},
        {"#Appendix", -1, page(3)},
        {"#ii", -1, page(1)},
        {"#7", -1, none},  // a number is a page number before it is a title
        {"#+1", 1, page(2)},
        {"#-1", 1, page(0)},
        {"#-2", 1, none},
        {"#+1", -1, none},  // nothing to count from
        {"#nowhere", -1, none},
        {"#", -1, none},
        {"", -1, none},
        {"?zoom=width", -1, none},
        {"https://example.org/a?b=1", -1, uri("https://example.org/a?b=1")},
        {"colorbook.djvu", -1, uri("colorbook.djvu")},
        {"  #2  ", -1, page(1)},
    };
    // From page 1, #+1 gives page(2) and #-1 gives page(0); #-2 would reach index -1, before the
    // first page, and resolves to nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.href) + " from " + std::to_string(c.from));
        EXPECT_EQ(resolveTarget(c.href, pages, c.from), c.expected);
    }
}

// displayed() maps a box on the stored page to the page as shown after rotation, and stored() maps
// it back. For a stored page of 600 x 400: rotation 1 sends x to 400 - y and y to x, so
// 10,20..110,60 goes to 340,10..380,110. Rotation 2 gives 600 - x and 400 - y. Rotation 3 gives y
// and 600 - x.
TEST(PageFrame, TurnsStoredBoxesAsThePageIsShownAndBack) {
    // A page stored 600 x 400; a box near its bottom left corner.
    const PixelBox stored{10, 20, 110, 60};
    struct Case {
        int rotation;
        PixelBox expected;
    } cases[] = {
        {0, {10, 20, 110, 60}},
        {1, {340, 10, 380, 110}},   // counter-clockwise: bottom left goes to bottom right
        {2, {490, 340, 590, 380}},  // upside down: to the top right
        {3, {20, 490, 60, 590}},    // clockwise: to the top left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        // Odd rotations are quarter turns, which swap the displayed width and height given in the
        // facts.
        const bool quarter = c.rotation % 2 == 1;
        const PageFacts facts{quarter ? 400 : 600, quarter ? 600 : 400, 300, c.rotation};
        // The media box is 0.24 times the displayed size each way; these cases check only pixel
        // boxes, not points.
        const PageFrame frame(facts, {0, 0, facts.width * 0.24, facts.height * 0.24});
        EXPECT_EQ(frame.displayed(stored), c.expected);
        // Going back from each displayed box must give the stored box unchanged, so the two maps
        // invert each other in every rotation here.
        EXPECT_EQ(frame.stored(c.expected), stored);
    }
}

// toPoints scales displayed pixels onto the media box and adds its lower left corner without
// flipping y. Here 360/1000 = 180/500 = 0.36 points a pixel, so x 100 gives 10 + 36 = 46 and y 150
// gives 20 + 54 = 74.
TEST(PageFrame, MapsDisplayedPixelsOntoTheMediaBox) {
    const PageFrame frame({1000, 500, 200, 0}, {10, 20, 370, 200});  // 360 x 180 points
    const PointRect r = frame.toPoints({100, 50, 300, 150});
    EXPECT_DOUBLE_EQ(r.llx, 46);
    EXPECT_DOUBLE_EQ(r.lly, 38);
    EXPECT_DOUBLE_EQ(r.urx, 118);
    EXPECT_DOUBLE_EQ(r.ury, 74);
}

// placeText trims blanks from each piece and turns a run of control characters into one space, as
// in two parts. It keeps DEL and drops pieces left empty, such as the lone newline. A box without
// area grows to one pixel each way. Survivors keep their order, so four of five come back.
TEST(TextPlacement, CleansTextAndDropsEmptyPieces) {
    const PageFrame frame({1000, 1000, 300, 0}, {0, 0, 240, 240});
    const std::vector<TextPiece> pieces = {
        {{10, 10, 100, 40}, " \tword\n"},
        {{110, 10, 200, 40}, "\n"},
        {{210, 10, 400, 40}, "two\x1F\x1Dparts"},
        {{410, 10, 500, 40},
         "G\x7F"
         "A"},                        // DEL is kept: it is text the DjVu has
        {{510, 10, 510, 10}, "dot"},  // no area: still placed, one pixel big
    };
    const auto placed = placeText(pieces, frame);
    // ASSERT the count first so the indexing below stays within the result.
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[0].text, U"word");
    EXPECT_EQ(placed[1].text, U"two parts");
    EXPECT_EQ(placed[2].text, U"G\u007FA");
    EXPECT_EQ(placed[3].box, (PixelBox{510, 10, 511, 11}));
}

// Pieces sharing one box split it by letters, with one letter's width between words. 1100 pixels
// over 9 letters and 2 gaps is 100 a unit, so ab takes 0..200, cde 300..600 and fghi 700..1100. A
// piece with a box of its own keeps it.
TEST(TextPlacement, SharesOutABoxGivenToSeveralWords) {
    const PageFrame frame({2000, 1000, 300, 0}, {0, 0, 480, 240});
    // Three words of 2, 3 and 4 letters in one box of 1100 pixels: 9 letters and 2 gaps.
    const std::vector<TextPiece> pieces = {
        {{0, 0, 1100, 50}, "ab"},
        {{0, 0, 1100, 50}, "cde"},
        {{0, 0, 1100, 50}, "fghi"},
        {{1200, 0, 1300, 50}, "next"},
    };
    const auto placed = placeText(pieces, frame);
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[0].box, (PixelBox{0, 0, 200, 50}));
    EXPECT_EQ(placed[1].box, (PixelBox{300, 0, 600, 50}));
    EXPECT_EQ(placed[2].box, (PixelBox{700, 0, 1100, 50}));
    EXPECT_EQ(placed[3].box, (PixelBox{1200, 0, 1300, 50}));
}

// When a word's box reaches or passes the start of the next word on the same line, the first is
// cut back to leave a gap; touching or overlapping at 300 both end the first word at 289. A first
// word too narrow for that keeps half its width and the second moves on, giving 0..5 and 16..600.
// Boxes already apart, on another line, or with the second wholly before the first, are left
// alone.
TEST(TextPlacement, OpensAGapBetweenWordsWhoseBoxesTouch) {
    const PageFrame frame({3000, 1000, 300, 0}, {0, 0, 720, 240});
    struct Case {
        const char* name;
        PixelBox first, second;
        PixelBox expectedFirst, expectedSecond;
    } cases[] = {
        {"apart already", {0, 0, 300, 60}, {320, 0, 600, 60}, {0, 0, 300, 60}, {320, 0, 600, 60}},
        {"touching", {0, 0, 300, 60}, {300, 0, 600, 60}, {0, 0, 289, 60}, {300, 0, 600, 60}},
        {"overlapping a little",
         {0, 0, 305, 60},
         {300, 0, 600, 60},
         {0, 0, 289, 60},
         {300, 0, 600, 60}},
        {"narrow first word", {0, 0, 10, 60}, {10, 0, 600, 60}, {0, 0, 5, 60}, {16, 0, 600, 60}},
        {"next line", {0, 100, 900, 160}, {0, 0, 600, 60}, {0, 100, 900, 160}, {0, 0, 600, 60}},
        {"far back on one line",
         {500, 0, 900, 60},
         {0, 0, 400, 60},
         {500, 0, 900, 60},
         {0, 0, 400, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is just two pieces, one and two, so only the pair's boxes are compared.
        const auto placed = placeText({{c.first, "one"}, {c.second, "two"}}, frame);
        ASSERT_EQ(placed.size(), 2u);
        EXPECT_EQ(placed[0].box, c.expectedFirst);
        EXPECT_EQ(placed[1].box, c.expectedSecond);
    }
}

namespace {

// Reads a ToUnicode CMap back into code -> UTF-16 text.
std::map<unsigned, std::u16string> readToUnicode(const std::string& cmap) {
    // Turns a run of hex digits into UTF-16 units, four digits at a time; a trailing group of
    // fewer than four is ignored.
    auto units = [](const std::string& hex) {
        std::u16string out;
        for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
            out.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
        }
        return out;
    };
    std::map<unsigned, std::u16string> map;
    // A bfrange-style line with one destination string; source codes have two to four upper-case
    // hex digits.
    static const std::regex range(R"(<([0-9A-F]{2,4})> <([0-9A-F]{2,4})> <([0-9A-F]+)>)");
    // A bfchar-style line mapping one code to one string.
    static const std::regex single(R"(^<([0-9A-F]{2,4})> <([0-9A-F]+)>$)");
    std::istringstream lines(cmap);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // regex_match needs the whole line to match, and lines matching neither pattern are
        // ignored.
        if (std::regex_match(line, m, range)) {
            const unsigned first = std::stoul(m[1], nullptr, 16),
                           last = std::stoul(m[2], nullptr, 16);
            std::u16string text = units(m[3]);
            // Successive codes get the destination with its last unit raised by one each, so <01>
            // <03> <0041> maps codes 1, 2 and 3 to A, B and C.
            for (unsigned code = first; code <= last; ++code, ++text.back()) map[code] = text;
        } else if (std::regex_match(line, m, single)) {
            map[std::stoul(m[1], nullptr, 16)] = units(m[2]);
        }
    }
    return map;
}

}  // namespace

// Characters are added to a GlyphCodes table, which is then frozen and gives each a code. The
// ToUnicode CMap made from the table must map every code back to its character in UTF-16. The 13
// distinct characters of few fit one-byte codes; the 313 of many take two.
TEST(HiddenFont, CodesComeBackAsTheirCharactersThroughToUnicode) {
    const std::u32string few = U"ABCé Жж Ωω 汉字 𝒜𝓁 ";
    std::u32string many = few;  // more characters than one byte can address
    // Adds U+4E00 to U+4F2B, none of which is already in few.
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) many.push_back(c);
    struct Case {
        const char* name;
        std::u32string text;
        int codeBytes;
    } cases[] = {{"few", few, 1}, {"many", many, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphCodes codes;
        codes.add(c.text);
        codes.freeze();
        // codeBytes is checked first because the CMap and the code bound below depend on it.
        ASSERT_EQ(codes.codeBytes(), c.codeBytes);
        const auto map = readToUnicode(makeToUnicodeCMap(codes.table(), codes.codeBytes()));
        std::set<unsigned> seen;
        for (const char32_t ch : c.text) {
            SCOPED_TRACE(static_cast<unsigned>(ch));
            const unsigned code = codes.code(ch);
            // Code 0 is given to no character in these cases.
            ASSERT_NE(code, 0u);
            // One-byte codes stay under 0x100; two-byte codes stay under glyphCount.
            ASSERT_LT(code, c.codeBytes == 1 ? 0x100u : static_cast<unsigned>(codes.glyphCount()));
            std::u16string expected;
            // A character beyond the BMP becomes a surrogate pair. For U+1D49C, 0xD49C >> 10 is
            // 0x35 and 0xD49C & 0x3FF is 0x9C, giving D835 DC9C.
            if (ch < 0x10000) {
                expected.push_back(static_cast<char16_t>(ch));
            } else {
                expected.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
                expected.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
            }
            ASSERT_TRUE(map.count(code));
            EXPECT_EQ(map.at(code), expected);
            seen.insert(code);
        }
        // As many distinct codes as table entries, so no two characters of the text share a code.
        EXPECT_EQ(seen.size(), codes.table().size()) << "one code for each character";
    }

    GlyphCodes oneByte;
    oneByte.add(few);
    oneByte.freeze();
    // Characters below U+0100 are their own codes; the others take the free codes from 1 up,
    // in the order of their characters.
    EXPECT_EQ(oneByte.code(U'é'), 0xE9u);
    // In few, the 8 characters at or above U+0100, sorted by code point, are Ω ω Ж ж 字 汉 𝒜 𝓁, so Ω
    // gets 1 and 𝓁 gets 8.
    EXPECT_EQ(oneByte.code(U'Ω'), 1u);
    EXPECT_EQ(oneByte.code(U'𝓁'), 8u);

    GlyphCodes twoBytes;
    twoBytes.add(many);
    twoBytes.freeze();
    // Characters of the BMP are their own codes; the two beyond it follow the highest one
    // (汉, U+6C49).
    EXPECT_EQ(twoBytes.code(U'Ж'), 0x416u);
    EXPECT_EQ(twoBytes.code(U'𝒜'), 0x6C4Au);
    EXPECT_EQ(twoBytes.code(U'𝓁'), 0x6C4Bu);
    // Codes run from 0 to 0x6C4B, so the font needs 0x6C4C glyphs.
    EXPECT_EQ(twoBytes.glyphCount(), 0x6C4C);
}

// makeHiddenTrueType must give a font whose checksums, table directory and a few fixed fields
// hold, from 2 glyphs up to 0xFFFF, the most a 16-bit count can hold.
TEST(HiddenFont, IsAWellFormedTrueTypeFile) {
    for (const int glyphs : {2, 300, 0xFFFF}) {
        SCOPED_TRACE(glyphs);
        const std::string font = makeHiddenTrueType(glyphs);
        // TrueType checksums sum 32-bit words, so the file must come in whole words.
        ASSERT_EQ(font.size() % 4, 0u);
        // Fields are read big-endian, as TrueType stores them.
        auto u16 = [&](std::size_t at) {
            return static_cast<unsigned>(static_cast<unsigned char>(font[at]) << 8 |
                                         static_cast<unsigned char>(font[at + 1]));
        };
        auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} << 16 | u16(at + 2); };
        // The whole file sums to the magic number, as head's checksum adjustment promises.
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < font.size(); i += 4) sum += u32(i);
        EXPECT_EQ(sum, 0xB1B0AFBAu);

        // numTables sits at byte 4 of the offset table.
        const unsigned tables = u16(4);
        std::string previous;
        std::map<std::string, std::pair<std::size_t, std::size_t>> directory;
        for (unsigned t = 0; t < tables; ++t) {
            // Table records follow the 12-byte header, 16 bytes each: tag, checksum, offset,
            // length.
            const std::size_t entry = 12 + 16 * t;
            const std::string tag = font.substr(entry, 4);
            // Strictly rising tags also rule out a table listed twice.
            EXPECT_LT(previous, tag) << "tables in tag order";
            previous = tag;
            const std::size_t offset = u32(entry + 8), length = u32(entry + 12);
            // ASSERT so the sum below never reads past the end of the file.
            ASSERT_LE(offset + length, font.size()) << tag;
            std::uint32_t tableSum = 0;
            // A table's checksum is the sum of its big-endian words, with the last word padded
            // with zero bytes when the length is not a multiple of four.
            for (std::size_t i = offset; i < offset + length; i += 4) {
                std::uint32_t word = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    word = word << 8 |
                           (i + k < offset + length ? static_cast<unsigned char>(font[i + k]) : 0);
                }
                tableSum += word;
            }
            // head's own checksum is taken with checkSumAdjustment as zero, so summing the table
            // as stored would not match it.
            if (tag != "head") {
                EXPECT_EQ(tableSum, u32(entry + 4)) << tag;
            }
            directory[tag] = {offset, length};
        }
        for (const char* tag : {"glyf", "head", "hhea", "hmtx", "loca", "maxp"}) {
            EXPECT_TRUE(directory.count(tag)) << tag;
        }
        // numGlyphs sits at byte 4 of maxp.
        EXPECT_EQ(u16(directory["maxp"].first + 4), static_cast<unsigned>(glyphs));
        // unitsPerEm sits at byte 18 of head.
        EXPECT_EQ(u16(directory["head"].first + 18), static_cast<unsigned>(kHiddenUnitsPerEm));
        EXPECT_EQ(directory["loca"].second, 2u * (glyphs + 1));  // short offsets, all empty
        // The first advance width in hmtx.
        EXPECT_EQ(u16(directory["hmtx"].first), static_cast<unsigned>(kHiddenAdvance));
    }
}

// The command line takes exactly two names, source then input, and one output given by -o or
// --output=, in any order; after --, names may start with a dash. --help alone asks for help. A
// missing or repeated output, a third name, a dangling -o or an unknown option is bad usage, each
// with a problem text.
TEST(FinishArguments, TakeSourceInputAndOutput) {
    using Action = FinishArgs::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string source, input, output;
    } cases[] = {
        {{"a.djvu", "a.pdf", "-o", "out.pdf"}, Action::Run, "a.djvu", "a.pdf", "out.pdf"},
        {{"-o", "out.pdf", "a.djvu", "a.pdf"}, Action::Run, "a.djvu", "a.pdf", "out.pdf"},
        {{"--output=out.pdf", "a.djvu", "a.pdf"}, Action::Run, "a.djvu", "a.pdf", "out.pdf"},
        {{"-o", "-out.pdf", "--", "-a.djvu", "-a.pdf"},
         Action::Run,
         "-a.djvu",
         "-a.pdf",
         "-out.pdf"},
        {{"--help"}, Action::Help, "", "", ""},
        {{"a.djvu", "a.pdf"}, Action::BadUsage, "", "", ""},
        {{"a.djvu", "-o", "out.pdf"}, Action::BadUsage, "", "", ""},
        {{"a.djvu", "a.pdf", "b.pdf", "-o", "out.pdf"}, Action::BadUsage, "", "", ""},
        {{"a.djvu", "a.pdf", "-o"}, Action::BadUsage, "", "", ""},
        {{"-x", "a.djvu", "a.pdf", "-o", "out.pdf"}, Action::BadUsage, "", "", ""},
        {{"a.djvu", "a.pdf", "-o", "1.pdf", "-o", "2.pdf"}, Action::BadUsage, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const FinishArgs args = parseFinishArgs(c.args);
        EXPECT_EQ(args.action, c.action);
        if (c.action == Action::BadUsage) {
            EXPECT_FALSE(args.problem.empty());
        }
        // Paths are checked only when the action is Run.
        if (c.action != Action::Run) continue;
        EXPECT_EQ(args.source, c.source);
        EXPECT_EQ(args.input, c.input);
        EXPECT_EQ(args.output, c.output);
    }
}

// Losses take 0-based pages and print them 1-based with runs joined, so 2, 4, 5, 6, 9 read 3, 5-7,
// 10. The message lists text, links, outline and metadata in that order. lostPages gathers the
// 1-based pages of lost text and links, so text of page 2 and links of pages 0 and 1 give 1, 2, 3.
TEST(Losses, SayWhatWasLostInOneLine) {
    Losses none;
    EXPECT_TRUE(none.empty());

    Losses text;
    for (const int page : {2, 4, 5, 6, 9}) text.textOfPage(page);
    EXPECT_EQ(text.message(), "text layer of pages 3, 5-7, 10 lost");

    Losses several;
    several.textOfPage(2);
    several.linksOfPage(0);
    several.linksOfPage(1);
    several.outline();
    several.metadataField("CreationDate");
    EXPECT_EQ(several.message(),
              "text layer of page 3 lost; links of pages 1-2 lost; outline lost; metadata "
              "(CreationDate) lost");
    EXPECT_EQ(several.lostPages(), (std::set<int>{1, 2, 3}));

    Losses outlineOnly;
    outlineOnly.outline();
    EXPECT_TRUE(outlineOnly.lostPages().empty()) << "no page lost, no lost-pages line";

    Losses unreadable;
    // everything() puts its reason first and counts each of the given 4 pages as lost.
    unreadable.everything("cannot read x.djvu: not a DjVu file", 4);
    EXPECT_EQ(unreadable.lostPages(), (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(unreadable.message(),
              "cannot read x.djvu: not a DjVu file; text layer, outline, links and metadata lost");

    // A problem that cut something short is a loss of its own, and follows what was lost.
    Losses cut;
    cut.problem("outline titles longer than 2000 bytes cut");
    // A problem alone already makes the losses non-empty.
    EXPECT_FALSE(cut.empty());
    cut.textOfPage(1);
    cut.problem("include loop on page 2");
    // Problems follow the named losses in the order they were reported, whatever the order of
    // calls.
    EXPECT_EQ(cut.message(),
              "text layer of page 2 lost; outline titles longer than 2000 bytes cut; include "
              "loop on page 2");
}

// A background picture in JPEG 2000 comes back within the faithfulness asked, at any size
// down to a single pixel (too small for OpenJPEG's six wavelet levels) and in grey or colour.
TEST(JpxPictures, ComeBackWithinTheAskedPsnr) {
    struct Case {
        int width, height;
        bool grey;
    };
    // Sizes range from a single pixel to 640 x 480, with odd widths and a tall narrow strip.
    for (const Case c :
         {Case{1, 1, false}, Case{3, 700, true}, Case{257, 130, false}, Case{640, 480, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.grey ? " grey" : ""));
        const int channels = c.grey ? 1 : 3;
        // Samples are interleaved by channel, row after row. Each is 120 + (x + 2y + 40k) mod 100
        // + (7x + 13y) mod 11, at most 120 + 99 + 10 = 229, so it fits a byte.
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(c.width * c.height * channels));
        // A soft gradient with paper texture, as a scan's background is.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < channels; ++k)
                    samples[static_cast<std::size_t>((y * c.width + x) * channels + k)] =
                        static_cast<std::uint8_t>(120 + (x + 2 * y + 40 * k) % 100 +
                                                  ((x * 7 + y * 13) % 11));
        const vellumfinish::JpxPicture picture{samples, c.width, c.height, c.grey};
        // jpxWithin encodes aiming at a PSNR of at least 38 dB, which the decode below checks
        // against the samples.
        const std::string jp2 = vellumfinish::jpxWithin(picture, 38.0);
        ASSERT_FALSE(jp2.empty());
        // decodeJpx is told the size and kind to expect, and its samples are compared with the
        // originals.
        const auto decoded = vellumfinish::decodeJpx(jp2, c.width, c.height, c.grey);
        EXPECT_GE(vellumfinish::psnrOf(decoded.data(), decoded.size(), samples), 38.0);
        // Read as a picture of another kind or size, it is refused rather than misread.
        EXPECT_TRUE(vellumfinish::decodeJpx(jp2, c.width + 1, c.height, c.grey).empty());
        EXPECT_TRUE(vellumfinish::decodeJpx(jp2, c.width, c.height, !c.grey).empty());
    }
    const std::vector<std::uint8_t> tooFew(10);
    // encodeJpx gets 10 samples for a 4 x 4 grey picture that needs 16, and must return nothing.
    EXPECT_TRUE(vellumfinish::encodeJpx({tooFew, 4, 4, true}, 38.0).empty());
}
