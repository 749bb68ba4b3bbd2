/*
 * Splits an indexed image into one flat background colour plus one JBIG2 bilevel mask for each
 * other colour in use. Painting the masks over a fill of the background reproduces every pixel.
 * splitIntoLayers unpacks the packed indices, merges repeated palette entries and counts how often
 * each colour is used. It then takes the most used colour as background and encodes every other
 * used colour as a mask. codedBytes sums the JBIG2 sizes of all layers; the background adds none.
 */
#include "colourlayers.h"

#include "jbig2generic.h"

#include <algorithm>
#include <numeric>

namespace vellumfinish {

std::size_t ColourLayers::codedBytes() const {
    return std::accumulate(
        layers.begin(), layers.end(), std::size_t{0},
        [](std::size_t sum, const ColourLayer& l) { return sum + l.jbig2.size(); });
}

std::optional<ColourLayers> splitIntoLayers(const IndexedSamples& samples) {
    const int bits = samples.bitsPerIndex;
    // These are the packed index widths that split evenly into bytes.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::nullopt;
    if (samples.width <= 0 || samples.height <= 0 || samples.palette.empty()) return std::nullopt;
    const std::size_t width = static_cast<std::size_t>(samples.width);
    const std::size_t rowBytes = (width * static_cast<std::size_t>(bits) + 7) / 8;

    // Palettes may repeat a colour: indices are mapped onto the distinct colours first.
    std::vector<Colour> colours;
    // colourOf maps each palette index to its distinct colour. Indices past the palette stay -1,
    // so a pixel using one makes the whole image fail.
    std::vector<int> colourOf(256, -1);
    for (std::size_t i = 0; i < samples.palette.size() && i < 256; ++i) {
        const auto found = std::find(colours.begin(), colours.end(), samples.palette[i]);
        // For a new colour, found equals end, and the offset equals colours.size(), the slot the
        // push_back below gives it.
        colourOf[i] = static_cast<int>(found - colours.begin());
        if (found == colours.end()) colours.push_back(samples.palette[i]);
    }

    // One pass over the samples: every pixel's colour, and how often each is used.
    std::vector<std::uint8_t> pixels(width * static_cast<std::size_t>(samples.height));
    std::vector<std::size_t> uses(colours.size(), 0);
    const unsigned mask = (1U << bits) - 1;
    for (int y = 0; y < samples.height; ++y) {
        const std::uint8_t* row = samples.rows + static_cast<std::size_t>(y) * rowBytes;
        std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * static_cast<std::size_t>(bits);
            // The leftmost index is in the high bits. With 2 bits and x = 5: bit 10, byte 1, shift
            // 8 - 2 - 2 = 4.
            const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            const int colour = colourOf[index];
            if (colour < 0) return std::nullopt;
            out[x] = static_cast<std::uint8_t>(colour);
            ++uses[static_cast<std::size_t>(colour)];
        }
    }
    // Palette colours no pixel uses do not count toward the limit.
    const auto inUse = std::count_if(uses.begin(), uses.end(), [](std::size_t n) { return n > 0; });
    if (inUse > kMaxLayeredColours) return std::nullopt;

    ColourLayers result;
    // On a tie, max_element picks the first, so the lowest distinct colour becomes the background.
    const auto background =
        static_cast<std::size_t>(std::max_element(uses.begin(), uses.end()) - uses.begin());
    result.background = colours[background];
    const std::size_t maskBytes = (width + 7) / 8;
    std::vector<std::uint8_t> layer(maskBytes * static_cast<std::size_t>(samples.height));
    // One mask buffer serves every colour and is cleared before each.
    for (std::size_t c = 0; c < colours.size(); ++c) {
        if (c == background || uses[c] == 0) continue;
        std::fill(layer.begin(), layer.end(), 0);
        for (int y = 0; y < samples.height; ++y) {
            const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(y) * width;
            std::uint8_t* out = layer.data() + static_cast<std::size_t>(y) * maskBytes;
            for (std::size_t x = 0; x < width; ++x) {
                // Mask bits run high bit first, one bit per pixel, with the rows padded to whole
                // bytes.
                if (in[x] == c) out[x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
            }
        }
        result.layers.push_back({colours[c], encodeJbig2Generic({layer.data(), samples.width,
                                                                 samples.height, maskBytes})});
    }
    return result;
}

}  // namespace vellumfinish
