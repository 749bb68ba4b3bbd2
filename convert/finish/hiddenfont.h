#pragma once

#include <string>
#include <utility>
#include <vector>

// The font behind the invisible text layer: a TrueType font of our own whose glyphs are all
// empty, addressed through Identity-H (code = CID = glyph index), and a ToUnicode map that
// gives each code its character back for search and copy.
namespace vellumfinish {

// Every glyph advances by one em; the PDF font dictionaries say the same.
constexpr int kHiddenUnitsPerEm = 1000;
constexpr int kHiddenAscent = 800;
constexpr int kHiddenDescent = -200;

// Returns a complete TrueType font file with `glyphCount` empty glyphs (at least 2; glyph 0
// is .notdef). It holds the tables a font embedded for a CIDFontType2 needs (glyf, head,
// hhea, hmtx, loca, maxp) and nothing else, as subset fonts in PDF files commonly do.
std::string makeHiddenTrueType(int glyphCount);

// Returns a ToUnicode CMap for two-byte codes: each pair is a code and the character it
// stands for, sorted by code. Codes in one block of 256 that share one distance to their
// characters become one range (codes in its gaps are never used). Characters beyond the
// BMP are written as UTF-16 surrogate pairs.
std::string makeToUnicodeCMap(const std::vector<std::pair<unsigned, char32_t>>& codes);

}  // namespace vellumfinish
