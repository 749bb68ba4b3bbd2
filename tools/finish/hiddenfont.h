#pragma once

#include <string>
#include <utility>
#include <vector>

// The font behind the invisible text layer, with a ToUnicode map that gives each code its
// character back for search and copy. A document whose characters fit in one-byte codes gets
// a Type 3 font whose glyphs are one empty procedure; one with more characters gets a Type 0
// font over a TrueType font of our own whose glyphs are all empty, addressed through
// Identity-H (code = CID = glyph index). The Type 3 font is the smaller by far: it has no
// font program, and its codes take half the room in the page content.
namespace vellumfinish {

constexpr int kHiddenUnitsPerEm = 1000;
// Every glyph advances by half an em, about as far as a letter does: poppler judges the scale
// of a Type 3 font by the width of a letter, and would take our text for twice its size
// (and words for joined) if glyphs were as wide as the em. The PDF font dictionaries say
// the same.
constexpr int kHiddenAdvance = 500;
constexpr int kHiddenAscent = 800;
constexpr int kHiddenDescent = -200;

// Returns a complete TrueType font file with `glyphCount` empty glyphs (at least 2; glyph 0
// is .notdef). It holds the tables a font embedded for a CIDFontType2 needs (glyf, head,
// hhea, hmtx, loca, maxp) and nothing else, as subset fonts in PDF files commonly do.
std::string makeHiddenTrueType(int glyphCount);

// Returns a ToUnicode CMap for codes of `codeBytes` bytes (1 or 2): each pair is a code and
// the character it stands for, sorted by code. Codes in one block of 256 that share one
// distance to their characters become one range (codes in its gaps are never used).
// Characters beyond the BMP are written as UTF-16 surrogate pairs.
std::string makeToUnicodeCMap(const std::vector<std::pair<unsigned, char32_t>>& codes,
                              int codeBytes);

}  // namespace vellumfinish
