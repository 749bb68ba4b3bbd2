#pragma once

#include "jbig2generic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Lossless JBIG2 with a symbol dictionary, for bilevel pages of text. A page is cut into its
// connected shapes; a shape that recurs (DjVu's own coder already drew every copy of a letter
// from one shape, so copies match to the pixel) is coded once in a dictionary that a few
// dozen pages share, and each page is a text region placing the shapes, plus a generic region
// for what is too large to be a symbol (pictures, rules, frames). Every pixel is kept.
namespace vellumfinish {

// A page cut into shapes: the distinct shapes, where each stands, and the generic region
// segment (numbered 3) of the rest of the page, if any.
struct SymbolPage {
    struct Shape {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rows;  // (width + 7) / 8 bytes each, leftmost pixel high
        bool operator==(const Shape&) const = default;
    };
    struct Placement {
        int x = 0;  // left column
        int y = 0;  // top row
        std::uint32_t shape = 0;
    };
    int width = 0;
    int height = 0;
    std::vector<Shape> shapes;
    std::vector<Placement> placements;
    std::string rest;
};

// Cuts the page into shapes; nothing when it is not a page of text (too few shapes, or so
// many that they are a picture's dots), and the page is then better coded whole.
std::optional<SymbolPage> findSymbols(const BilevelImage& page);

// A few dozen pages coded together: the dictionary of all their shapes, which goes in the
// PDF as the JBIG2Globals of each page's image, and each page's image data.
struct SymbolSection {
    std::string globals;
    std::vector<std::string> pages;
};

// Codes the pages, which are emptied of their shapes on the way.
SymbolSection encodeSymbolSection(std::vector<SymbolPage>& pages);

// One bilevel picture as JBIG2, by whichever coding is smaller: its shapes in a dictionary of
// its own (`globals`, for the stream's JBIG2Globals) placed by a text region, or one generic
// region (`globals` empty).
struct Jbig2Coded {
    std::string data;
    std::string globals;
    std::size_t size() const { return data.size() + globals.size(); }
};
Jbig2Coded encodeJbig2(const BilevelImage& image);

}  // namespace vellumfinish
