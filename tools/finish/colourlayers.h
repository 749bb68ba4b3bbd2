#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A page of a few flat colours (black text with coloured headings or links on white paper)
// comes from tiff2pdf as an indexed image under Flate, which codes text poorly. Split into
// one bilevel layer per colour over a background fill, each layer coded as JBIG2, it takes
// a fraction of the room and every pixel keeps its colour.
namespace vellumfinish {

using Colour = std::array<std::uint8_t, 3>;

// Indexed samples: `height` rows of (width * bitsPerIndex + 7) / 8 bytes, the first
// sample in the high bits; `palette` gives each index its colour.
struct IndexedSamples {
    const std::uint8_t* rows = nullptr;
    int width = 0;
    int height = 0;
    int bitsPerIndex = 0;  // 1, 2, 4 or 8
    std::vector<Colour> palette;
};

struct ColourLayer {
    Colour colour{};
    std::string jbig2;    // a JBIG2Decode stream: 1 (decoded as 0) where the colour is
    std::string globals;  // its JBIG2Globals, when it has any
};

struct ColourLayers {
    Colour background{};  // the most common colour, filled under the layers
    std::vector<ColourLayer> layers;
    std::size_t codedBytes() const;
};

// Most colours a page may have to be split.
constexpr int kMaxLayeredColours = 4;

// Splits the samples into the background and a layer for every other colour in use, in
// order of first appearance in the palette. Returns nothing when more than
// kMaxLayeredColours colours are in use, or when an index lies past the palette.
std::optional<ColourLayers> splitIntoLayers(const IndexedSamples& samples);

}  // namespace vellumfinish
