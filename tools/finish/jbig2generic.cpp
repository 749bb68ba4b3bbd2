#include "jbig2generic.h"

#include "jbig2coder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vellumfinish {

namespace jbig2 {

namespace {

// The context of template 0 with the usual adaptive pixels: five pixels two rows up
// (x-2..x+2), seven one row up (x-3..x+3) and four to the left; the first pixel (top row,
// leftmost) is the highest bit, as decoders number them. Typical prediction borrows the
// context 10011 0110010 0101.
constexpr std::uint32_t kTypicalRowContext = 0x9B25;

// The first x >= from whose bit is set in `row`, or `end` if there is none before it.
int firstBlack(const std::uint8_t* row, int from, int end) {
    int byte = from >> 3;
    unsigned bits = row[byte] & (0xFFU >> (from & 7));
    const int lastByte = (end + 7) >> 3;
    while (bits == 0) {
        if (++byte >= lastByte) return end;
        bits = row[byte];
    }
    int x = byte * 8;
    while ((bits & 0x80) == 0) {
        bits <<= 1;
        ++x;
    }
    return std::min(x, end);
}

}  // namespace

void encodeGenericPixels(ArithmeticEncoder& coder, const Bitmap& image, bool typicalPrediction) {
    const int width = image.width;
    const int height = image.height;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // Rows are copied with the bits past the width cleared, a white byte before the first
    // and room for the template's reach beyond the right edge.
    const std::size_t padded = rowBytes + 3;
    std::vector<std::uint8_t> rows(3 * padded, 0);
    std::vector<std::uint8_t> anyRow(padded, 0);
    std::uint8_t* up2 = rows.data() + 1;
    std::uint8_t* up1 = up2 + padded;
    std::uint8_t* current = up1 + padded;
    std::uint8_t* any = anyRow.data() + 1;
    const unsigned lastMask = width % 8 == 0 ? 0xFFU : (0xFFU << (8 - width % 8)) & 0xFFU;

    bool typical = false;
    for (int y = 0; y < height; ++y) {
        std::memcpy(current, image.rows + static_cast<std::size_t>(y) * image.stride, rowBytes);
        current[rowBytes - 1] &= lastMask;
        // A row equal to the one above (white above the first) is sent as one decision.
        bool same = false;
        if (typicalPrediction) {
            same = std::memcmp(current, up1, rowBytes) == 0;
            coder.encode(kTypicalRowContext, same != typical ? 1 : 0);
            typical = same;
        }
        if (!same) {
            for (std::size_t i = 0; i <= rowBytes; ++i) any[i] = up2[i] | up1[i] | current[i];
            unsigned left = 0;  // the four pixels before x in this row
            int x = 0;
            while (x < width) {
                // Eight pixels at a time from 24 bits of each row above: byte b - 1, b, b + 1.
                const int b = x >> 3;
                const std::uint32_t far = static_cast<std::uint32_t>(up2[b - 1]) << 16 |
                                          static_cast<std::uint32_t>(up2[b]) << 8 | up2[b + 1];
                const std::uint32_t near = static_cast<std::uint32_t>(up1[b - 1]) << 16 |
                                           static_cast<std::uint32_t>(up1[b]) << 8 | up1[b + 1];
                const unsigned pixels = current[b];
                const int stop = std::min(8, width - 8 * b);
                int i = x & 7;
                for (; i < stop; ++i) {
                    // x - 2 .. x + 2 two rows up, x - 3 .. x + 3 one row up.
                    const std::uint32_t cx =
                        ((far >> (13 - i)) & 0x1F) << 11 | ((near >> (12 - i)) & 0x7F) << 4 | left;
                    if (cx == 0) {
                        // White all around: the pixels up to three before the next black
                        // one in any of the three rows have this same empty context.
                        const int at = 8 * b + i;
                        const int run = std::min(firstBlack(any, at, width + 3) - 3, width) - at;
                        if (run > 1) {
                            coder.encodeZeros(0, static_cast<std::size_t>(run));
                            x = at + run;
                            break;
                        }
                    }
                    const unsigned bit = (pixels >> (7 - i)) & 1U;
                    coder.encode(cx, bit);
                    left = ((left << 1) & 0xF) | bit;
                }
                if (i == stop) x = 8 * b + stop;
            }
        }
        std::uint8_t* oldest = up2;
        up2 = up1;
        up1 = current;
        current = oldest;
    }
}

void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putSegmentHeader(std::string& out, std::uint32_t number, std::uint8_t type, std::uint32_t page,
                      std::uint32_t dataLength, const std::vector<std::uint32_t>& refersTo) {
    putU32(out, number);
    out.push_back(static_cast<char>(type));                  // a one-byte page number
    out.push_back(static_cast<char>(refersTo.size() << 5));  // none retained
    for (const std::uint32_t referred : refersTo) out.push_back(static_cast<char>(referred));
    out.push_back(static_cast<char>(page));
    putU32(out, dataLength);
}

void putRegionInfo(std::string& out, int width, int height, int x, int y) {
    putU32(out, static_cast<std::uint32_t>(width));
    putU32(out, static_cast<std::uint32_t>(height));
    putU32(out, static_cast<std::uint32_t>(x));
    putU32(out, static_cast<std::uint32_t>(y));
    out.push_back(0);
}

std::string genericRegionSegment(std::uint32_t number, const Bitmap& image, int x, int y) {
    std::string code;
    ArithmeticEncoder coder(code);
    encodeGenericPixels(coder, image, true);
    coder.finish();
    std::string out;
    out.reserve(code.size() + 48);
    putSegmentHeader(out, number, 38, 1, static_cast<std::uint32_t>(17 + 1 + 8 + code.size()));
    putRegionInfo(out, image.width, image.height, x, y);
    out.push_back(0x08);  // arithmetic coding, template 0, typical prediction
    for (const signed char at : kTemplate0Pixels) out.push_back(static_cast<char>(at));
    out += code;
    return out;
}

void putPageInformation(std::string& out, std::uint32_t number, int width, int height) {
    putSegmentHeader(out, number, 48, 1, 19);
    putU32(out, static_cast<std::uint32_t>(width));
    putU32(out, static_cast<std::uint32_t>(height));
    putU32(out, 0);  // resolution unknown: the PDF page says the size
    putU32(out, 0);
    out.push_back(0);  // white page, regions drawn with OR
    out.push_back(0);  // not striped
    out.push_back(0);
}

}  // namespace jbig2

std::string encodeJbig2Generic(const BilevelImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.rows == nullptr ||
        image.stride < static_cast<std::size_t>((image.width + 7) / 8))
        throw std::invalid_argument("not a bilevel image");
    std::string out;
    jbig2::putPageInformation(out, 0, image.width, image.height);
    out +=
        jbig2::genericRegionSegment(1, {image.rows, image.width, image.height, image.stride}, 0, 0);
    return out;
}

}  // namespace vellumfinish
