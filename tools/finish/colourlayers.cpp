#include "colourlayers.h"

#include "jbig2symbols.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vellumfinish {

std::size_t ColourLayers::codedBytes() const {
    return std::accumulate(layers.begin(), layers.end(), std::size_t{0},
                           [](std::size_t sum, const ColourLayer& l) {
                               return sum + l.jbig2.size() + l.globals.size();
                           });
}

namespace {

// The eight bytes at `p` are all the same.
bool isRepeatedByte(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word == p[0] * 0x0101010101010101ULL;
}

}  // namespace

std::optional<ColourLayers> splitIntoLayers(const IndexedSamples& samples) {
    const int bits = samples.bitsPerIndex;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::nullopt;
    if (samples.width <= 0 || samples.height <= 0 || samples.palette.empty()) return std::nullopt;
    const std::size_t width = static_cast<std::size_t>(samples.width);
    const std::size_t height = static_cast<std::size_t>(samples.height);
    const std::size_t rowBytes = (width * static_cast<std::size_t>(bits) + 7) / 8;
    const int perByte = 8 / bits;
    const unsigned indexMask = (1U << bits) - 1;
    const auto indexAt = [&](unsigned byte, int k) {
        return (byte >> (8 - bits * (k + 1))) & indexMask;
    };

    // Palettes may repeat a colour: indices are mapped onto the distinct colours first.
    std::vector<Colour> colours;
    std::vector<int> colourOf(256, -1);
    for (std::size_t i = 0; i < samples.palette.size() && i < 256; ++i) {
        const auto found = std::find(colours.begin(), colours.end(), samples.palette[i]);
        colourOf[i] = static_cast<int>(found - colours.begin());
        if (found == colours.end()) colours.push_back(samples.palette[i]);
    }

    // How often each index is used: whole bytes through a histogram, the samples of a row's
    // last byte one by one (the rest of it is padding).
    const std::size_t lastSamples = width - (rowBytes - 1) * static_cast<std::size_t>(perByte);
    std::vector<std::size_t> byteCount(256, 0);
    std::vector<std::size_t> indexUses(256, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = samples.rows + y * rowBytes;
        std::size_t b = 0;
        // Most of a page is its ground: eight bytes alike are counted at once.
        for (; b + 9 <= rowBytes; b += 8) {
            if (isRepeatedByte(row + b)) {
                byteCount[row[b]] += 8;
            } else {
                for (std::size_t k = b; k < b + 8; ++k) ++byteCount[row[k]];
            }
        }
        for (; b + 1 < rowBytes; ++b) ++byteCount[row[b]];
        for (std::size_t k = 0; k < lastSamples; ++k)
            ++indexUses[indexAt(row[rowBytes - 1], static_cast<int>(k))];
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (byteCount[byte] == 0) continue;
        for (int k = 0; k < perByte; ++k) indexUses[indexAt(byte, k)] += byteCount[byte];
    }
    std::vector<std::size_t> uses(colours.size(), 0);
    for (unsigned index = 0; index < 256; ++index) {
        if (indexUses[index] == 0) continue;
        if (colourOf[index] < 0) return std::nullopt;  // past the palette
        uses[static_cast<std::size_t>(colourOf[index])] += indexUses[index];
    }
    const auto inUse = std::count_if(uses.begin(), uses.end(), [](std::size_t n) { return n > 0; });
    if (inUse > kMaxLayeredColours) return std::nullopt;

    ColourLayers result;
    const auto background =
        static_cast<std::size_t>(std::max_element(uses.begin(), uses.end()) - uses.begin());
    result.background = colours[background];
    const std::size_t maskBytes = (width + 7) / 8;
    std::vector<std::uint8_t> layer(maskBytes * height);
    std::array<std::uint8_t, 256> bitsOf{};
    for (std::size_t c = 0; c < colours.size(); ++c) {
        if (c == background || uses[c] == 0) continue;
        // For every byte of samples, the bits of the pixels in colour c.
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned set = 0;
            for (int k = 0; k < perByte; ++k)
                set = (set << 1) | (colourOf[indexAt(byte, k)] == static_cast<int>(c) ? 1U : 0U);
            bitsOf[byte] = static_cast<std::uint8_t>(set);
        }
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* in = samples.rows + y * rowBytes;
            std::uint8_t* out = layer.data() + y * maskBytes;
            std::fill(out, out + maskBytes, 0);
            std::size_t b = 0;
            if (perByte == 1) {
                // A byte a pixel: eight samples make a mask byte, at once where they are alike.
                for (; b + 8 <= rowBytes; b += 8) {
                    if (isRepeatedByte(in + b)) {
                        out[b / 8] = bitsOf[in[b]] != 0 ? 0xFF : 0x00;
                        continue;
                    }
                    unsigned set = 0;
                    for (std::size_t k = b; k < b + 8; ++k) set = set << 1 | bitsOf[in[k]];
                    out[b / 8] = static_cast<std::uint8_t>(set);
                }
            }
            // perByte sample bytes make one mask byte; eight bytes of other colours leave
            // their mask bytes clear.
            for (; b + 8 <= rowBytes && perByte > 1; b += 8) {
                if (isRepeatedByte(in + b) && bitsOf[in[b]] == 0) continue;
                for (std::size_t k = b; k < b + 8; ++k) {
                    const std::size_t firstPixel = k * static_cast<std::size_t>(perByte);
                    const unsigned shift = static_cast<unsigned>(8 - perByte - firstPixel % 8);
                    out[firstPixel / 8] |= static_cast<std::uint8_t>(bitsOf[in[k]] << shift);
                }
            }
            for (; b < rowBytes; ++b) {
                const std::size_t firstPixel = b * static_cast<std::size_t>(perByte);
                const unsigned shift = static_cast<unsigned>(8 - perByte - firstPixel % 8);
                out[firstPixel / 8] |= static_cast<std::uint8_t>(bitsOf[in[b]] << shift);
            }
            // The padding of the last byte may have matched; pixels past the width stay clear.
            if (width % 8 != 0)
                out[maskBytes - 1] &= static_cast<std::uint8_t>(0xFF00U >> (width % 8));
        }
        Jbig2Coded coded = encodeJbig2({layer.data(), samples.width, samples.height, maskBytes});
        result.layers.push_back({colours[c], std::move(coded.data), std::move(coded.globals)});
    }
    return result;
}

}  // namespace vellumfinish
