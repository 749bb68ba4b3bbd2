#include "jbig2generic.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vellumfinish {

namespace {

// The probability states of the adaptive binary arithmetic coder: the estimate of the less
// likely symbol, the next state after the more and the less likely one, and whether the
// less likely one swaps the symbols' roles.
struct ProbabilityState {
    std::uint32_t qe;
    std::uint8_t nextMps;
    std::uint8_t nextLps;
    bool swap;
};

constexpr std::array<ProbabilityState, 47> kStates{{
    {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},
    {0x0AC1, 4, 12, false},  {0x0521, 5, 29, false},  {0x0221, 38, 33, false},
    {0x5601, 7, 6, true},    {0x5401, 8, 14, false},  {0x4801, 9, 14, false},
    {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
    {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},
    {0x5401, 16, 14, false}, {0x5101, 17, 15, false}, {0x4801, 18, 16, false},
    {0x3801, 19, 17, false}, {0x3401, 20, 18, false}, {0x3001, 21, 19, false},
    {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
    {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false},
    {0x1401, 28, 25, false}, {0x1201, 29, 26, false}, {0x1101, 30, 27, false},
    {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false}, {0x08A1, 33, 30, false},
    {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
    {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false},
    {0x0085, 40, 37, false}, {0x0049, 41, 38, false}, {0x0025, 42, 39, false},
    {0x0015, 43, 40, false}, {0x0009, 44, 41, false}, {0x0005, 45, 42, false},
    {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
}};

// The encoder half of the adaptive binary arithmetic coder. Each context of 16 bits keeps
// its probability state and its more likely symbol in one byte: state * 2 + symbol.
class ArithmeticEncoder final {
public:
    explicit ArithmeticEncoder(std::string& out) : m_out(out), m_contexts(1 << 16, 0) {}

    // The common case, the more likely symbol with room left in the interval, stays in the
    // caller's loop; the rest goes to settle().
    [[gnu::always_inline]] void encode(std::uint32_t cx, unsigned bit) {
        std::uint8_t& context = m_contexts[cx];
        const std::uint32_t qe = kStates[context >> 1].qe;
        m_a -= qe;
        if (bit == (context & 1U) && (m_a & 0x8000)) {
            m_c += qe;
            return;
        }
        settle(context, bit);
    }

    // The same as `count` calls of encode(cx, 0), in far fewer steps while 0 is the more
    // likely symbol: as long as the interval stays wide enough no bits leave the coder.
    void encodeZeros(std::uint32_t cx, std::size_t count) {
        while (count > 0) {
            if ((m_contexts[cx] & 1U) != 0) {
                encode(cx, 0);
                --count;
                continue;
            }
            const std::uint32_t qe = kStates[m_contexts[cx] >> 1].qe;
            const std::size_t quiet = std::min<std::size_t>(count, (m_a - 0x8000) / qe);
            m_a -= static_cast<std::uint32_t>(quiet) * qe;
            m_c += static_cast<std::uint32_t>(quiet) * qe;
            count -= quiet;
            if (count > 0) {
                encode(cx, 0);
                --count;
            }
        }
    }

    // Ends the code and appends the end marker.
    void finish() {
        const std::uint32_t top = m_c + m_a;
        m_c |= 0xFFFF;
        if (m_c >= top) m_c -= 0x8000;
        m_c <<= m_ct;
        byteOut();
        m_c <<= m_ct;
        byteOut();
        if (m_b != 0xFF) emit();
        m_out.push_back(static_cast<char>(0xFF));
        m_out.push_back(static_cast<char>(0xAC));
    }

private:
    // The rest of encode(), after the interval has been narrowed by the estimate.
    [[gnu::noinline]] void settle(std::uint8_t& context, unsigned bit) {
        const ProbabilityState& s = kStates[context >> 1];
        const unsigned mps = context & 1U;
        if (bit == mps) {
            if (m_a < s.qe) {
                m_a = s.qe;
            } else {
                m_c += s.qe;
            }
            context = static_cast<std::uint8_t>(s.nextMps << 1 | mps);
        } else {
            if (m_a < s.qe) {
                m_c += s.qe;
            } else {
                m_a = s.qe;
            }
            context = static_cast<std::uint8_t>(s.nextLps << 1 | (s.swap ? mps ^ 1U : mps));
        }
        renormalise();
    }

    void renormalise() {
        do {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_ct == 0) byteOut();
        } while ((m_a & 0x8000) == 0);
    }

    // Moves the top bits of the code register into the byte in hand, with carry into that
    // byte and a stuffed bit after every 0xFF.
    void byteOut() {
        if (m_b != 0xFF && m_c >= 0x8000000) {
            ++m_b;
            if (m_b == 0xFF) m_c &= 0x7FFFFFF;
        }
        emit();
        if (m_b == 0xFF) {
            m_b = (m_c >> 20) & 0xFF;
            m_c &= 0xFFFFF;
            m_ct = 7;
        } else {
            m_b = (m_c >> 19) & 0xFF;
            m_c &= 0x7FFFF;
            m_ct = 8;
        }
    }

    // The first byte in hand is a placeholder before the code and is never written.
    void emit() {
        if (m_started) m_out.push_back(static_cast<char>(m_b));
        m_started = true;
    }

    std::string& m_out;
    std::vector<std::uint8_t> m_contexts;
    std::uint32_t m_a = 0x8000;
    std::uint32_t m_c = 0;
    int m_ct = 12;
    std::uint32_t m_b = 0;
    bool m_started = false;
};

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

void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putSegmentHeader(std::string& out, std::uint32_t number, std::uint8_t type,
                      std::uint32_t dataLength) {
    putU32(out, number);
    out.push_back(static_cast<char>(type));  // one-byte page number, no retained segments
    out.push_back(0);                        // refers to no other segment
    out.push_back(1);                        // page 1
    putU32(out, dataLength);
}

}  // namespace

std::string encodeJbig2Generic(const BilevelImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.rows == nullptr ||
        image.stride < static_cast<std::size_t>((image.width + 7) / 8))
        throw std::invalid_argument("not a bilevel image");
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

    std::string code;
    ArithmeticEncoder coder(code);
    bool typical = false;
    for (int y = 0; y < height; ++y) {
        std::memcpy(current, image.rows + static_cast<std::size_t>(y) * image.stride, rowBytes);
        current[rowBytes - 1] &= lastMask;
        // A row equal to the one above (white above the first) is sent as one decision.
        const bool same = std::memcmp(current, up1, rowBytes) == 0;
        coder.encode(kTypicalRowContext, same != typical ? 1 : 0);
        typical = same;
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
    coder.finish();

    std::string out;
    out.reserve(code.size() + 64);
    putSegmentHeader(out, 0, 48, 19);  // page information
    putU32(out, static_cast<std::uint32_t>(width));
    putU32(out, static_cast<std::uint32_t>(height));
    putU32(out, 0);  // resolution unknown: the PDF page says the size
    putU32(out, 0);
    out.push_back(0);  // white page, regions drawn with OR
    out.push_back(0);  // not striped
    out.push_back(0);
    putSegmentHeader(out, 1, 38, static_cast<std::uint32_t>(17 + 1 + 8 + code.size()));
    putU32(out, static_cast<std::uint32_t>(width));  // the region covers the page
    putU32(out, static_cast<std::uint32_t>(height));
    putU32(out, 0);
    putU32(out, 0);
    out.push_back(0);
    out.push_back(0x08);  // arithmetic coding, template 0, typical prediction
    for (const int at : {3, -1, -3, -1, 2, -2, -2, -2}) out.push_back(static_cast<char>(at));
    out += code;
    return out;
}

}  // namespace vellumfinish
