#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parts of a JBIG2 coder the finishing tool's encoders share: the adaptive binary
// arithmetic coder, the integer coders of symbol dictionaries and text regions, and segment
// headers.
namespace vellumfinish::jbig2 {

// The probability states of the adaptive binary arithmetic coder: the estimate of the less
// likely symbol, the next state after the more and the less likely one, and whether the
// less likely one swaps the symbols' roles.
struct ProbabilityState {
    std::uint32_t qe;
    std::uint8_t nextMps;
    std::uint8_t nextLps;
    bool swap;
};

inline constexpr std::array<ProbabilityState, 47> kStates{{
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

    // A decision in a context of a table of the caller's (the integer coders' own). The
    // common case, the more likely symbol with room left in the interval, stays in the
    // caller's loop; the rest goes to settle().
    [[gnu::always_inline]] void encodeIn(std::uint8_t& context, unsigned bit) {
        const std::uint32_t qe = kStates[context >> 1].qe;
        m_a -= qe;
        if (bit == (context & 1U) && (m_a & 0x8000)) {
            m_c += qe;
            return;
        }
        settle(context, bit);
    }

    // A decision in context `cx` of the coder's own table (the generic region's).
    [[gnu::always_inline]] void encode(std::uint32_t cx, unsigned bit) {
        encodeIn(m_contexts[cx], bit);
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

// One of the integer coders (IADH, IADW, IAEX, IADT, IAFS, IADS, IAIT): a signed value, or
// out-of-band, as a prefix of its range and the bits of the value within it, each decision
// in a context of the bits sent before it.
class IntegerCoder final {
public:
    void encode(ArithmeticEncoder& coder, int value) {
        std::uint32_t prev = 1;
        const auto bit = [&](unsigned b) {
            coder.encodeIn(m_contexts[prev], b);
            prev = prev < 256 ? (prev << 1) | b : (((prev << 1) | b) & 511) | 256;
        };
        const std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
        bit(value < 0 ? 1 : 0);
        struct Range {
            std::int64_t low;
            int prefixOnes;  // then a zero, except for the last range
            int bits;
        };
        static constexpr Range ranges[] = {{0, 0, 2},  {4, 1, 4},    {20, 2, 6},
                                           {84, 3, 8}, {340, 4, 12}, {4436, 5, 32}};
        const Range* range = &ranges[0];
        for (const Range& r : ranges)
            if (magnitude >= r.low) range = &r;
        for (int i = 0; i < range->prefixOnes; ++i) bit(1);
        if (range->prefixOnes < 5) bit(0);
        const std::uint64_t offset = static_cast<std::uint64_t>(magnitude - range->low);
        for (int i = range->bits - 1; i >= 0; --i) bit(static_cast<unsigned>((offset >> i) & 1));
    }

    // Out-of-band: a negative zero.
    void encodeOutOfBand(ArithmeticEncoder& coder) {
        std::uint32_t prev = 1;
        for (const unsigned b : {1U, 0U, 0U, 0U}) {
            coder.encodeIn(m_contexts[prev], b);
            prev = (prev << 1) | b;
        }
    }

private:
    std::array<std::uint8_t, 512> m_contexts{};
};

// The symbol-number coder of text regions: `codeLength` bits, each in the context of the
// bits before it.
class SymbolIdCoder final {
public:
    explicit SymbolIdCoder(int codeLength)
        : m_length(codeLength), m_contexts(std::size_t{2} << codeLength, 0) {}

    void encode(ArithmeticEncoder& coder, std::uint32_t id) {
        std::uint32_t prev = 1;
        for (int i = m_length - 1; i >= 0; --i) {
            const unsigned b = (id >> i) & 1U;
            coder.encodeIn(m_contexts[prev], b);
            prev = (prev << 1) | b;
        }
    }

private:
    int m_length;
    std::vector<std::uint8_t> m_contexts;
};

// A bilevel image: `height` rows of `stride` bytes, the leftmost pixel in the high bit of
// the first byte, 1 for black. Bits past `width` in a row are ignored.
struct Bitmap {
    const std::uint8_t* rows = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// Codes the pixels of a generic region with template 0 and the usual adaptive pixels into
// `coder`, whose own context table holds the region's statistics; with typical prediction,
// a row that repeats the one above is one decision.
void encodeGenericPixels(ArithmeticEncoder& coder, const Bitmap& image, bool typicalPrediction);

// The adaptive pixels of template 0 as segments carry them: x, y of each of the four.
inline constexpr std::array<signed char, 8> kTemplate0Pixels{3, -1, -3, -1, 2, -2, -2, -2};

void putU32(std::string& out, std::uint32_t v);

// A segment header: its number, type, the segments it refers to (numbers below 256) and
// its page (0 for the globals of a PDF).
void putSegmentHeader(std::string& out, std::uint32_t number, std::uint8_t type, std::uint32_t page,
                      std::uint32_t dataLength, const std::vector<std::uint32_t>& refersTo = {});

// The region segment information field: size, place, combined with OR.
void putRegionInfo(std::string& out, int width, int height, int x, int y);

// The page information segment: the page's size, white, regions drawn with OR.
void putPageInformation(std::string& out, std::uint32_t number, int width, int height);

// A whole immediate generic region segment of page 1 (template 0, typical prediction)
// placing `image` at x, y.
std::string genericRegionSegment(std::uint32_t number, const Bitmap& image, int x, int y);

}  // namespace vellumfinish::jbig2
