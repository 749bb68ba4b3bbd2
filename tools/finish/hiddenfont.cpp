/*
 * Builds the invisible text layer's binary font and its character map: a minimal TrueType file
 * whose glyphs are all empty, and ToUnicode CMap text. BigEndian accumulates fields, and each
 * table function returns one table's bytes. makeHiddenTrueType puts the tables behind a table
 * directory, pads each to four bytes and records its checksum, then patches the checksum
 * adjustment in head once the whole file exists. makeToUnicodeCMap groups sorted code/character
 * pairs into ranges and single entries and writes them in blocks, hex-formatted through appendHex.
 */
#include "hiddenfont.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vellumfinish {

namespace {

// Appends fields most significant byte first; take() moves the bytes out, so each object yields
// one table.
class BigEndian final {
public:
    void u8(unsigned v) { m_bytes.push_back(static_cast<char>(v & 0xFF)); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    // Going through int16_t then uint16_t keeps the low 16 bits in two's complement: -200 becomes
    // 0xFF38.
    void s16(int v) {
        u16(static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))));
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void zeros(std::size_t count) { m_bytes.append(count, '\0'); }
    void text(const char* tag) { m_bytes.append(tag); }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Sums the data as big-endian 32-bit words, wrapping modulo 2^32; a short last word is padded with
// zeros on the right, so "abc" counts as 0x61626300.
std::uint32_t checksum(const std::string& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word <<= 8;
            if (i + k < data.size()) word |= static_cast<unsigned char>(data[i + k]);
        }
        sum += word;
    }
    return sum;
}

std::string headTable() {
    BigEndian t;
    t.u32(0x00010000);  // version
    t.u32(0x00010000);  // font revision
    t.u32(0);           // checksum adjustment, filled in once the file is complete
    t.u32(0x5F0F3CF5);  // magic
    t.u16(0x000B);      // baseline at y = 0, left side bearing at x = 0, integer scaling
    t.u16(kHiddenUnitsPerEm);
    t.zeros(16);  // created, modified
    // Bounding box: xMin 0, yMin the descent, xMax one em, yMax the ascent.
    t.s16(0);
    t.s16(kHiddenDescent);
    t.s16(kHiddenUnitsPerEm);
    t.s16(kHiddenAscent);
    t.u16(0);  // mac style
    t.u16(8);  // smallest readable size
    t.s16(2);  // font direction hint
    t.s16(0);  // short loca offsets
    t.s16(0);  // glyph data format
    return t.take();
}

std::string hheaTable() {
    BigEndian t;
    t.u32(0x00010000);
    t.s16(kHiddenAscent);
    t.s16(kHiddenDescent);
    t.s16(0);               // line gap
    t.u16(kHiddenAdvance);  // widest advance
    t.s16(0);               // min left side bearing
    t.s16(0);               // min right side bearing
    t.s16(0);               // max extent
    t.s16(1);               // caret slope rise
    t.s16(0);               // caret slope run
    t.s16(0);               // caret offset
    t.zeros(8);             // reserved
    t.s16(0);               // metric data format
    t.u16(1);               // one long metric, shared by all glyphs
    return t.take();
}

// Version 1.0 maxp is 32 bytes; only the glyph count and the two zones are nonzero.
std::string maxpTable(int glyphs) {
    BigEndian t;
    t.u32(0x00010000);
    t.u16(static_cast<unsigned>(glyphs));
    t.zeros(8);   // points, contours, composite points, composite contours
    t.u16(2);     // zones
    t.zeros(16);  // twilight points up to component depth
    return t.take();
}

// With one long metric in hhea, glyph 0 gets the advance and a side bearing, and every later glyph
// only a two-byte side bearing: 3 glyphs take 4 + 4 bytes.
std::string hmtxTable(int glyphs) {
    BigEndian t;
    t.u16(kHiddenAdvance);
    t.s16(0);
    t.zeros(2 * static_cast<std::size_t>(glyphs - 1));  // left side bearings of the rest
    return t.take();
}

// Short format, so glyphs + 1 two-byte offsets; all zero means each glyph has zero length, which
// is why glyf can be empty.
std::string locaTable(int glyphs) {
    BigEndian t;
    t.zeros(2 * static_cast<std::size_t>(glyphs + 1));  // every glyph empty
    return t.take();
}

// Zero-padded uppercase hex of 2 * bytes digits, from the low 16 bits of value: 0x41 gives "41"
// with one byte, "0041" with two.
void appendHex(std::string& out, unsigned value, int bytes) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%0*X", 2 * bytes, value & 0xFFFF);
    out += buffer;
}

void appendHex4(std::string& out, unsigned value) {
    appendHex(out, value, 2);
}

// U+1F600: v = 0xF600, high unit 0xD800 + 0x3D = D83D, low unit 0xDC00 + 0x200 = DE00.
void appendUtf16Hex(std::string& out, char32_t c) {
    if (c < 0x10000) {
        appendHex4(out, static_cast<unsigned>(c));
    } else {
        const char32_t v = c - 0x10000;
        appendHex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
        appendHex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
}

}  // namespace

// The upper bound keeps the count within maxp's 16-bit glyph field.
std::string makeHiddenTrueType(int glyphCount) {
    if (glyphCount < 2 || glyphCount > 0xFFFF)
        throw std::invalid_argument("glyph count out of range");
    // Tags in ascending byte order, as the table directory requires.
    std::pair<const char*, std::string> tables[] = {
        {"glyf", std::string()},         {"head", headTable()},
        {"hhea", hheaTable()},           {"hmtx", hmtxTable(glyphCount)},
        {"loca", locaTable(glyphCount)}, {"maxp", maxpTable(glyphCount)},
    };
    // For 6 tables: power 4 and log2 2, giving a search range of 64, an entry selector of 2 and a
    // range shift of 96 - 64 = 32.
    const unsigned count = std::size(tables);
    unsigned power = 1, log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    BigEndian directory;
    directory.u32(0x00010000);
    directory.u16(count);
    directory.u16(power * 16);
    directory.u16(log2);
    directory.u16(count * 16 - power * 16);

    std::string body;
    // Tables start after the 12-byte header and one 16-byte record per table: 108 for six.
    std::size_t offset = 12 + 16 * count;
    std::size_t headOffset = 0;
    for (auto& [tag, data] : tables) {
        directory.text(tag);
        directory.u32(checksum(data));
        directory.u32(static_cast<std::uint32_t>(offset));
        directory.u32(static_cast<std::uint32_t>(data.size()));
        if (std::string_view(tag) == "head") headOffset = offset;
        // Padding comes after the length and checksum are recorded; zero padding leaves the
        // checksum unchanged and keeps every offset a multiple of four.
        data.resize((data.size() + 3) & ~std::size_t{3}, '\0');
        body += data;
        offset += data.size();
    }
    std::string font = directory.take() + body;
    // The whole-file sum is taken while the adjustment field is still zero, then written
    // big-endian at byte 8 of head, past version and revision.
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(font);
    for (int k = 0; k < 4; ++k) {
        font[headOffset + 8 + static_cast<std::size_t>(k)] =
            static_cast<char>(adjustment >> (24 - 8 * k));
    }
    return font;
}

std::string makeToUnicodeCMap(const std::vector<std::pair<unsigned, char32_t>>& codes,
                              int codeBytes) {
    struct Range {
        unsigned first;
        unsigned last;
        char32_t start;
    };
    std::vector<Range> ranges;
    std::vector<std::pair<unsigned, char32_t>> singles;
    // Grouping: codes 0x41, 0x42 and 0x44 mapped to 'A', 'B' and 'D' share distance 0 and one
    // block, so they become the range <41> <44> <0041>. Characters beyond the BMP are never
    // grouped.
    for (std::size_t i = 0; i < codes.size();) {
        const auto [code, c] = codes[i];
        std::size_t j = i + 1;
        if (c < 0x10000) {
            // Same block of 256 on both sides, same distance between code and character.
            while (j < codes.size() && codes[j].second < 0x10000 &&
                   (codes[j].first >> 8) == (code >> 8) &&
                   codes[j].second - codes[j].first == c - code &&
                   (codes[j].second >> 8) == (c >> 8)) {
                ++j;
            }
        }
        // A run of one pair becomes a single entry.
        if (j - i > 1) {
            ranges.push_back({code, codes[j - 1].first, c});
        } else {
            singles.emplace_back(code, c);
        }
        i = j;
    }

    std::string out =
        "/CIDInit/ProcSet findresource begin 12 dict begin begincmap/CMapName/VcU def\n"
        "1 begincodespacerange";
    // The codespace follows the code width, so every code the page content uses falls inside it.
    out += codeBytes == 1 ? "<00><FF>" : "<0000><FFFF>";
    out += "endcodespacerange\n";
    // Entries go out in blocks of at most 100 per beginbfrange or beginbfchar section: 250 ranges
    // make sections of 100, 100 and 50.
    for (std::size_t i = 0; i < ranges.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, ranges.size() - i);
        out += std::to_string(n) + " beginbfrange\n";
        for (std::size_t k = i; k < i + n; ++k) {
            out += '<';
            appendHex(out, ranges[k].first, codeBytes);
            out += "> <";
            appendHex(out, ranges[k].last, codeBytes);
            out += "> <";
            appendUtf16Hex(out, ranges[k].start);
            out += ">\n";
        }
        out += "endbfrange\n";
    }
    for (std::size_t i = 0; i < singles.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, singles.size() - i);
        out += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k) {
            out += '<';
            appendHex(out, singles[k].first, codeBytes);
            out += "> <";
            appendUtf16Hex(out, singles[k].second);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap CMapName currentdict/CMap defineresource pop end end";
    return out;
}

}  // namespace vellumfinish
