#pragma once

#include "pageframe.h"
#include "sourcemodel.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellumfinish {

// A piece of hidden text ready to be written: its box on the displayed page and its
// characters.
struct PlacedText {
    PixelBox box;
    std::u32string text;
};

// Prepares a page's text pieces for writing: control characters and runs of white space
// become one space and are trimmed, empty pieces are dropped, boxes are turned to the
// displayed orientation, and consecutive pieces that share one box (some OCR tools give
// every word its line's box) get a share of it each, in proportion to their length.
std::vector<PlacedText> placeText(const std::vector<TextPiece>& pieces, const PageFrame& frame);

// The codes of the hidden font. When the document uses at most 255 characters, codes are
// one byte: a character below U+0100 is its own code and the others take the codes left
// free, in order. Otherwise they are two bytes: a character of the BMP is its own code, so
// the ToUnicode map is a few ranges whatever the script, and characters beyond the BMP get
// the codes after the highest one in use; the font then holds as many (empty) glyphs as the
// highest code needs.
class GlyphCodes final {
public:
    void add(std::u32string_view text);
    // Assigns the codes; call once, after the last add().
    void freeze();

    unsigned code(char32_t c) const;
    // Every code in use with its character, by code.
    const std::vector<std::pair<unsigned, char32_t>>& table() const { return m_table; }
    // 1 or 2.
    int codeBytes() const { return m_codeBytes; }
    int glyphCount() const { return m_glyphCount; }
    bool empty() const { return m_used.empty(); }

private:
    void freezeOneByte(const std::vector<char32_t>& characters);

    std::unordered_map<char32_t, unsigned> m_used;
    std::vector<std::pair<unsigned, char32_t>> m_table;
    int m_codeBytes = 2;
    int m_glyphCount = 2;
};

// Returns the content stream that draws a page's hidden text: invisible (render mode 3),
// every piece stretched over its box and followed by a space, in the order given. It is
// appended after the page's own content; when that needed wrapping in q/Q, `closeWrap`
// makes the stream start with the closing "Q". `tolerance` is how far (in displayed pixels)
// a piece's edges may be rounded.
std::string textContent(const std::vector<PlacedText>& placed, const PageFrame& frame,
                        const GlyphCodes& codes, std::string_view fontName, bool closeWrap,
                        double tolerance);

}  // namespace vellumfinish
