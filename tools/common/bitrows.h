#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Rows of a bilevel picture, leftmost pixel in the high bit of the first byte, 1 for black.
namespace bitrows {

// Calls `change(x)`, left to right, for each column x of a row of `width` pixels whose colour
// differs from the pixel before it (the imaginary pixel before the first is white); bits past
// the width are no pixels. Eight bytes at a time: a page of text is mostly white, and its black
// runs short, so a row goes by the places where the colour changes.
template <typename Change>
void forEachChange(const std::uint8_t* row, int width, Change&& change) {
    const int bytes = (width + 7) >> 3;
    std::uint64_t before = 0;  // the pixel left of the word, in the high bit
    for (int byte = 0; byte < bytes; byte += 8) {
        std::uint64_t word = 0;
        if (byte + 8 <= bytes) {
            std::memcpy(&word, row + byte, sizeof word);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
        } else {
            for (int k = byte; k < bytes; ++k)
                word |= static_cast<std::uint64_t>(row[k]) << (56 - 8 * (k - byte));
        }
        const int base = byte * 8;
        if (width - base < 64) word &= ~(~std::uint64_t{0} >> (width - base));
        for (std::uint64_t left = word ^ (word >> 1 | before); left != 0;) {
            const int k = std::countl_zero(left);
            left &= ~(std::uint64_t{1} << (63 - k));
            change(base + k);
        }
        before = word << 63;
    }
}

}  // namespace bitrows
