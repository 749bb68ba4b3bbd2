#include "encoders.h"

#include "tifferrors.h"
#include "tools/common/bitrows.h"

#include <tiffio.h>

#include <jerror.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <cstdio>  // jpeglib.h needs FILE

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace djvuconvert {

// ---- G4: CCITT T.6, coded here ------------------------------------------------------
//
// Bit for bit what libtiff's coder writes (the same choice of modes, the same splitting of
// long runs, the end-of-block code), found from the places where each row changes colour,
// eight bytes at a time: libtiff walked the rows a pixel span at a time and took a sixth of the
// decoder's time on a book.

namespace {

struct Code {
    std::uint16_t bits;
    std::uint8_t length;
};

// Run lengths 0-63 (terminating codes), then 64, 128, ... 1728 (make-up codes), of ITU-T T.4;
// then the make-up codes from 1792 to 2560, the same for both colours.
// clang-format off
constexpr Code kWhiteRuns[] = {
    {0x35, 8}, {0x7, 6}, {0x7, 4}, {0x8, 4}, {0xb, 4}, {0xc, 4}, {0xe, 4}, {0xf, 4},
    {0x13, 5}, {0x14, 5}, {0x7, 5}, {0x8, 5}, {0x8, 6}, {0x3, 6}, {0x34, 6}, {0x35, 6},
    {0x2a, 6}, {0x2b, 6}, {0x27, 7}, {0xc, 7}, {0x8, 7}, {0x17, 7}, {0x3, 7}, {0x4, 7},
    {0x28, 7}, {0x2b, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x2, 8}, {0x3, 8}, {0x1a, 8},
    {0x1b, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2a, 8}, {0x2b, 8}, {0x2c, 8}, {0x2d, 8}, {0x4, 8}, {0x5, 8}, {0xa, 8},
    {0xb, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5a, 8}, {0x5b, 8}, {0x4a, 8}, {0x4b, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
    {0x1b, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8}, {0x65, 8},
    {0x68, 8}, {0x67, 8}, {0xcc, 9}, {0xcd, 9}, {0xd2, 9}, {0xd3, 9}, {0xd4, 9}, {0xd5, 9},
    {0xd6, 9}, {0xd7, 9}, {0xd8, 9}, {0xd9, 9}, {0xda, 9}, {0xdb, 9}, {0x98, 9}, {0x99, 9},
    {0x9a, 9}, {0x18, 6}, {0x9b, 9},
};
constexpr Code kBlackRuns[] = {
    {0x37, 10}, {0x2, 3}, {0x3, 2}, {0x2, 2}, {0x3, 3}, {0x3, 4}, {0x2, 4}, {0x3, 5},
    {0x5, 6}, {0x4, 6}, {0x4, 7}, {0x5, 7}, {0x7, 7}, {0x4, 8}, {0x7, 8}, {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x8, 10}, {0x67, 11}, {0x68, 11}, {0x6c, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xca, 12}, {0xcb, 12}, {0xcc, 12}, {0xcd, 12}, {0x68, 12}, {0x69, 12},
    {0x6a, 12}, {0x6b, 12}, {0xd2, 12}, {0xd3, 12}, {0xd4, 12}, {0xd5, 12}, {0xd6, 12}, {0xd7, 12},
    {0x6c, 12}, {0x6d, 12}, {0xda, 12}, {0xdb, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2b, 12}, {0x2c, 12}, {0x5a, 12}, {0x66, 12}, {0x67, 12},
    {0xf, 10}, {0xc8, 12}, {0xc9, 12}, {0x5b, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6c, 13},
    {0x6d, 13}, {0x4a, 13}, {0x4b, 13}, {0x4c, 13}, {0x4d, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5a, 13},
    {0x5b, 13}, {0x64, 13}, {0x65, 13},
};
constexpr Code kLongRuns[] = {
    {0x8, 11}, {0xc, 11}, {0xd, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12}, {0x16, 12},
    {0x17, 12}, {0x1c, 12}, {0x1d, 12}, {0x1e, 12}, {0x1f, 12},
};
// clang-format on
static_assert(std::size(kWhiteRuns) == 64 + 27 && std::size(kBlackRuns) == 64 + 27 &&
              std::size(kLongRuns) == 13);

// The code of a run of `run` pixels, at most 63 or a multiple of 64 up to 2560.
Code runCode(int run, const Code* table) {
    if (run < 64) return table[run];
    const int makeup = run >> 6;  // 1 ... 40
    return makeup <= 27 ? table[63 + makeup] : kLongRuns[makeup - 28];
}

// Vertical mode by b1 - a1, from -3 to 3; pass, horizontal and end-of-line.
constexpr Code kVertical[] = {{0x3, 7}, {0x3, 6}, {0x3, 3}, {0x1, 1}, {0x2, 3}, {0x2, 6}, {0x2, 7}};
constexpr Code kPass{0x1, 4};
constexpr Code kHorizontal{0x1, 3};
constexpr Code kEndOfLine{0x1, 12};

}  // namespace

struct G4Encoder::Memory {
    std::vector<std::uint8_t> out;
    std::uint64_t pending = 0;  // bits not yet written, the first in the highest place used
    int pendingBits = 0;
    // Where the row above and this row change colour: white to black at even places, back at
    // odd ones; then the width, three times over, as the end of every search.
    std::vector<int> above;
    std::vector<int> row;

    void put(Code code) {
        pending = pending << code.length | code.bits;
        pendingBits += code.length;
        while (pendingBits >= 8) {
            pendingBits -= 8;
            out.push_back(static_cast<std::uint8_t>(pending >> pendingBits));
        }
    }

    void putRun(int run, const Code* table) {
        while (run >= 2624) {
            put(runCode(2560, table));
            run -= 2560;
        }
        if (run >= 64) {
            put(runCode(run & ~63, table));
            run &= 63;
        }
        put(runCode(run, table));
    }
};

namespace {

// Fills `changes` with the columns at which a row of `width` pixels changes colour.
void changesOf(const std::uint8_t* bits, int width, std::vector<int>& changes) {
    changes.clear();
    bitrows::forEachChange(bits, width, [&](int x) { changes.push_back(x); });
}

}  // namespace

G4Encoder::G4Encoder(int width, int height)
    : m_width(width), m_height(height), m_memory(std::make_unique<Memory>()) {
    if (width <= 0 || height <= 0) throw std::runtime_error("G4 page has no size");
    m_memory->above.assign(3, width);
}

G4Encoder::~G4Encoder() = default;

void G4Encoder::addRows(const std::uint8_t* rows, int count) {
    Memory& m = *m_memory;
    const int width = m_width;
    for (int r = 0; r < count; ++r, ++m_row) {
        if (m_row >= m_height) throw std::logic_error("G4Encoder: more rows than the page has");
        changesOf(rows + static_cast<std::size_t>(r) * rowBytes(), width, m.row);
        m.row.insert(m.row.end(), 3, width);
        const std::vector<int>& cur = m.row;
        const std::vector<int>& ref = m.above;
        int a0 = -1;
        unsigned colour = 0;  // of a0: 0 white, 1 black
        std::size_t i = 0, j = 0;
        for (;;) {
            while (cur[i] <= a0) ++i;
            while (ref[j] <= a0) ++j;
            const int a1 = cur[i];
            // b1 changes to the colour opposite a0's: white to black at even places.
            const std::size_t k = j + ((j & 1U) != colour ? 1 : 0);
            const int b1 = ref[k];
            const int b2 = ref[k + 1];
            if (b2 < a1) {
                m.put(kPass);
                a0 = b2;
            } else if (const int d = b1 - a1; d >= -3 && d <= 3) {
                m.put(kVertical[d + 3]);
                a0 = a1;
                colour ^= 1U;
            } else {
                const int a2 = cur[i + 1];
                m.put(kHorizontal);
                const int first = a1 - std::max(a0, 0);
                m.putRun(first, colour == 0 ? kWhiteRuns : kBlackRuns);
                m.putRun(a2 - a1, colour == 0 ? kBlackRuns : kWhiteRuns);
                a0 = a2;
            }
            if (a0 >= width) break;
        }
        std::swap(m.above, m.row);
    }
}

std::vector<std::uint8_t> G4Encoder::finish() {
    if (m_row != m_height) throw std::logic_error("G4Encoder: page is missing rows");
    Memory& m = *m_memory;
    // The end of the block: two end-of-line codes, then zeros up to the byte.
    m.put(kEndOfLine);
    m.put(kEndOfLine);
    if (m.pendingBits > 0) m.put({0, static_cast<std::uint8_t>(8 - m.pendingBits)});
    std::vector<std::uint8_t> strip = std::move(m.out);
    m.out = {};
    return strip;
}

std::vector<std::uint8_t> encodeBlankG4(int width, int height) {
    G4Encoder encoder(width, height);
    const int band = 256;
    const std::vector<std::uint8_t> white(encoder.rowBytes() * band, 0);
    for (int y = 0; y < height; y += band)
        encoder.addRows(white.data(), std::min(band, height - y));
    return encoder.finish();
}

void packInk(const std::uint8_t* grey, std::uint8_t* out, int width) {
    static_assert(std::endian::native == std::endian::little, "the word loads below");
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, grey + x, sizeof word);
        // A byte's top bit clear is ink; each ink byte becomes 1, then byte k goes to bit 63 - k.
        const std::uint64_t ink = (~word >> 7) & 0x0101010101010101ULL;
        *out++ = static_cast<std::uint8_t>((ink * 0x8040201008040201ULL) >> 56);
    }
    if (x < width) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k, ++x) byte = byte << 1 | (x < width && grey[x] < 128 ? 1U : 0U);
        *out = static_cast<std::uint8_t>(byte);
    }
}

// ---- Indexed colour: a page's own colour table, the indices deflated ----------------

namespace {

constexpr std::uint32_t kKeyMarker = 1u << 24;
constexpr std::size_t kTableSlots = 1024;  // a power of two, well above kMaxColours
// libdeflate's level 6: within a few per cent of its slowest levels on these pages, at a
// fraction of their time.
constexpr int kDeflateLevel = 6;

// Packs one row of 8-bit indices at Bits bits each, MSB first, the last byte padded.
template <int Bits>
void packRow(const std::uint8_t* in, std::uint8_t* out, int width) {
    static_assert(std::endian::native == std::endian::little, "the word loads below");
    constexpr int perByte = 8 / Bits;
    int x = 0;
    // perByte indices at a time: one load, and a multiply that moves each index (each below
    // 1 << Bits) to its place in the top byte of the product without any two overlapping.
    for (; x + 8 <= width; x += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + x, sizeof word);
        if constexpr (Bits == 1) {
            // Byte k (0 or 1) to bit 63 - k.
            *out++ = static_cast<std::uint8_t>((word * 0x8040201008040201ULL) >> 56);
        } else if constexpr (Bits == 2) {
            for (int half = 0; half < 2; ++half, word >>= 32)
                *out++ = static_cast<std::uint8_t>(((word & 0xFFFFFFFFU) * 0x40100401ULL) >> 24);
        } else {
            for (int quarter = 0; quarter < 4; ++quarter, word >>= 16)
                *out++ = static_cast<std::uint8_t>(((word & 0xFFFFU) * 0x1001ULL) >> 8);
        }
    }
    for (; x + perByte <= width; x += perByte) {
        unsigned byte = 0;
        for (int k = 0; k < perByte; ++k) byte = byte << Bits | in[x + k];
        *out++ = static_cast<std::uint8_t>(byte);
    }
    if (x < width) {
        unsigned byte = 0;
        int k = 0;
        for (; x < width; ++x, ++k) byte = byte << Bits | in[x];
        *out = static_cast<std::uint8_t>(byte << (Bits * (perByte - k)));
    }
}

std::size_t slotOf(std::uint32_t key) {
    return (key * 2654435761u) >> 22 & (kTableSlots - 1);
}

}  // namespace

IndexedPage::IndexedPage(int width, int height)
    : m_width(width), m_height(height), m_keys(kTableSlots, 0), m_values(kTableSlots, 0) {
    m_indices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    m_colours.reserve(kMaxColours);
}

int IndexedPage::indexOf(std::uint32_t colour) {
    const std::uint32_t key = colour | kKeyMarker;
    for (std::size_t slot = slotOf(key);; slot = (slot + 1) & (kTableSlots - 1)) {
        if (m_keys[slot] == key) return m_values[slot];
        if (m_keys[slot] == 0) {
            if (static_cast<int>(m_colours.size()) == kMaxColours) return -1;
            m_keys[slot] = key;
            m_values[slot] = static_cast<std::uint8_t>(m_colours.size());
            m_colours.push_back(colour);
            return m_values[slot];
        }
    }
}

bool IndexedPage::addRows(const std::uint8_t* rgb, int count) {
    if (m_row + count > m_height) throw std::logic_error("IndexedPage: too many rows");
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(count);
    const std::size_t start = m_indices.size();
    m_indices.resize(start + pixels);
    std::uint8_t* out = m_indices.data() + start;
    // Pages are mostly long runs of one colour: only a change of colour is looked up, and
    // sixteen pixels at a time that repeat the last colour are taken in one step (48 bytes,
    // compared as six words against the colour laid out sixteen times).
    constexpr std::size_t kStep = 16;
    std::uint32_t last = kKeyMarker;  // matches no pixel
    int lastIndex = 0;
    std::uint64_t run[6] = {};
    for (std::size_t i = 0; i < pixels;) {
        if (i + kStep <= pixels && last != kKeyMarker) {
            std::uint64_t words[6];
            std::memcpy(words, rgb, sizeof words);
            if (((words[0] ^ run[0]) | (words[1] ^ run[1]) | (words[2] ^ run[2]) |
                 (words[3] ^ run[3]) | (words[4] ^ run[4]) | (words[5] ^ run[5])) == 0) {
                std::memset(out + i, lastIndex, kStep);
                i += kStep;
                rgb += 3 * kStep;
                continue;
            }
        }
        const std::uint32_t colour =
            std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
        if (colour != last) {
            lastIndex = indexOf(colour);
            if (lastIndex < 0) {
                m_indices.resize(start);
                return false;
            }
            last = colour;
            std::uint8_t pattern[sizeof run];
            for (std::size_t k = 0; k < sizeof pattern; k += 3) std::memcpy(pattern + k, rgb, 3);
            std::memcpy(run, pattern, sizeof run);
        }
        out[i] = static_cast<std::uint8_t>(lastIndex);
        ++i;
        rgb += 3;
    }
    m_row += count;
    return true;
}

void IndexedPage::rgbRow(int y, std::uint8_t* out) const {
    if (y < 0 || y >= m_row) throw std::logic_error("IndexedPage: no such row");
    const std::uint8_t* in =
        m_indices.data() + static_cast<std::size_t>(m_width) * static_cast<std::size_t>(y);
    for (int x = 0; x < m_width; ++x, out += 3) {
        const std::uint32_t colour = m_colours[in[x]];
        out[0] = static_cast<std::uint8_t>(colour >> 16);
        out[1] = static_cast<std::uint8_t>(colour >> 8);
        out[2] = static_cast<std::uint8_t>(colour);
    }
}

bool IndexedPage::blackAndWhite() const {
    return std::all_of(m_colours.begin(), m_colours.end(),
                       [](std::uint32_t c) { return c == 0 || c == 0xffffff; });
}

int IndexedPage::bitsPerIndex() const {
    const std::size_t count = m_colours.size();
    return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
}

std::uint32_t IndexedPage::commonestColour() const {
    if (m_colours.empty()) throw std::logic_error("IndexedPage: no pixels");
    std::size_t uses[kMaxColours] = {};
    const std::uint8_t* index = m_indices.data();
    for (const std::uint8_t* end = index + m_indices.size(); index != end; ++index) ++uses[*index];
    return m_colours[static_cast<std::size_t>(std::max_element(uses, uses + kMaxColours) - uses)];
}

std::vector<std::uint8_t> IndexedPage::rowsOf(std::uint32_t ink) const {
    if (m_row != m_height) throw std::logic_error("IndexedPage: page is missing rows");
    std::uint8_t isInk[kMaxColours] = {};
    for (std::size_t i = 0; i < m_colours.size(); ++i) isInk[i] = m_colours[i] == ink;
    const std::size_t width = static_cast<std::size_t>(m_width);
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(m_height));
    std::vector<std::uint8_t> bits(width);
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* in = m_indices.data() + width * static_cast<std::size_t>(y);
        for (std::size_t x = 0; x < width; ++x) bits[x] = isInk[in[x]];
        packRow<1>(bits.data(), rows.data() + rowBytes * static_cast<std::size_t>(y), m_width);
    }
    return rows;
}

std::vector<std::uint8_t> IndexedPage::deflated() const {
    if (m_row != m_height) throw std::logic_error("IndexedPage: page is missing rows");
    const int bits = bitsPerIndex();
    const std::size_t rowBytes =
        (static_cast<std::size_t>(m_width) * static_cast<std::size_t>(bits) + 7) / 8;
    RawBytes packed;
    const std::uint8_t* source = m_indices.data();
    if (bits == 8) {
        // Already one byte an index; rows need no padding.
    } else {
        packed.resize(rowBytes * static_cast<std::size_t>(m_height));
        const auto pack = bits == 1 ? packRow<1> : bits == 2 ? packRow<2> : packRow<4>;
        for (int y = 0; y < m_height; ++y)
            pack(m_indices.data() + static_cast<std::size_t>(m_width) * static_cast<std::size_t>(y),
                 packed.data() + rowBytes * static_cast<std::size_t>(y), m_width);
        source = packed.data();
    }
    const std::size_t size = rowBytes * static_cast<std::size_t>(m_height);

    struct CompressorDeleter {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) throw std::bad_alloc();
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), size));
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), source, size, out.data(), out.size());
    if (written == 0) throw std::runtime_error("Deflate: output did not fit");
    out.resize(written);
    return out;
}

namespace {
// zlib's default level: level 1 leaves these pages more than half as large again.
constexpr int kZlibLevel = 6;
}  // namespace

// ---- Flate: zlib, streamed band by band ---------------------------------------------

struct FlateEncoder::State {
    z_stream stream{};
    std::vector<std::uint8_t> output;
    bool open = false;
    ~State() {
        if (open) deflateEnd(&stream);
    }
    // Runs deflate over the pending input, growing the output as needed.
    void run(int flush) {
        do {
            if (output.size() - stream.total_out < 65536) output.resize(output.size() + (1u << 20));
            stream.next_out = output.data() + stream.total_out;
            stream.avail_out = static_cast<uInt>(output.size() - stream.total_out);
            const int status = deflate(&stream, flush);
            if (status == Z_STREAM_END) return;
            if (status != Z_OK && status != Z_BUF_ERROR)
                throw std::runtime_error(std::string("Deflate: ") +
                                         (stream.msg ? stream.msg : "failed"));
        } while (stream.avail_in > 0 || stream.avail_out == 0 || flush == Z_FINISH);
    }
};

FlateEncoder::FlateEncoder(int width, int height, int components)
    : m_width(width),
      m_height(height),
      m_components(components),
      m_state(std::make_unique<State>()) {
    if (deflateInit(&m_state->stream, kZlibLevel) != Z_OK)
        throw std::runtime_error("Deflate: cannot start");
    m_state->open = true;
}

FlateEncoder::~FlateEncoder() = default;

void FlateEncoder::addRows(const std::uint8_t* rows, int count) {
    if (m_row + count > m_height) throw std::logic_error("FlateEncoder: too many rows");
    z_stream& z = m_state->stream;
    z.next_in = const_cast<Bytef*>(rows);
    z.avail_in = static_cast<uInt>(rowBytes() * static_cast<std::size_t>(count));
    m_state->run(Z_NO_FLUSH);
    m_row += count;
}

std::vector<std::uint8_t> FlateEncoder::finish() {
    if (m_row != m_height) throw std::logic_error("FlateEncoder: page is missing rows");
    m_state->stream.avail_in = 0;
    m_state->run(Z_FINISH);
    std::vector<std::uint8_t> out = std::move(m_state->output);
    out.resize(m_state->stream.total_out);
    return out;
}

// ---- JPEG: libjpeg straight into memory --------------------------------------------

namespace {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void onJpegMessage(j_common_ptr) {}

}  // namespace

// The compressed stream goes into a vector the encoder owns, so whichever way the page
// ends (finished, or given up halfway through a failed render) the bytes are freed exactly
// once, by the vector. libjpeg's own memory destination swaps its buffer as it grows and
// only tells the caller where the bytes are at the very end, which leaves no pointer that
// is safe to free when compression stops early.
struct VectorDestination {
    jpeg_destination_mgr pub{};
    std::vector<std::uint8_t> bytes;
};

namespace {

constexpr std::size_t kJpegFirstBuffer = 64 * 1024;

VectorDestination& destinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

void failOutOfMemory(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 10;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

void initVectorDestination(j_compress_ptr cinfo) {
    VectorDestination& dest = destinationOf(cinfo);
    bool grown = true;
    try {
        dest.bytes.clear();
        dest.bytes.resize(kJpegFirstBuffer);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) failOutOfMemory(cinfo);
    dest.pub.next_output_byte = dest.bytes.data();
    dest.pub.free_in_buffer = dest.bytes.size();
}

boolean emptyVectorDestination(j_compress_ptr cinfo) {
    VectorDestination& dest = destinationOf(cinfo);
    // Called only when the buffer is full, so every byte so far is in use.
    const std::size_t used = dest.bytes.size();
    bool grown = true;
    try {
        dest.bytes.resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) failOutOfMemory(cinfo);
    dest.pub.next_output_byte = dest.bytes.data() + used;
    dest.pub.free_in_buffer = dest.bytes.size() - used;
    return TRUE;
}

void termVectorDestination(j_compress_ptr cinfo) {
    VectorDestination& dest = destinationOf(cinfo);
    dest.bytes.resize(dest.bytes.size() - dest.pub.free_in_buffer);
    dest.pub.next_output_byte = nullptr;
    dest.pub.free_in_buffer = 0;
}

}  // namespace

struct JpegEncoder::State {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    VectorDestination destination;
    bool created = false;

    ~State() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// libjpeg reports errors by longjmp; every call below is made from a frame that holds
// no object with a destructor between the setjmp and the call.
#define VC_JPEG_GUARD(state)         \
    if (setjmp((state).errors.jump)) \
    throw std::runtime_error(std::string("JPEG: ") + (state).errors.message)

JpegEncoder::JpegEncoder(int width, int height, int components, int quality)
    : m_width(width), m_components(components), m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.cinfo.err = jpeg_std_error(&s.errors.pub);
    s.errors.pub.error_exit = onJpegError;
    s.errors.pub.output_message = onJpegMessage;
    s.destination.pub.init_destination = initVectorDestination;
    s.destination.pub.empty_output_buffer = emptyVectorDestination;
    s.destination.pub.term_destination = termVectorDestination;
    VC_JPEG_GUARD(s);
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.cinfo.image_width = static_cast<JDIMENSION>(width);
    s.cinfo.image_height = static_cast<JDIMENSION>(height);
    s.cinfo.input_components = components;
    s.cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    if (components == 3) {
        jpeg_set_colorspace(&s.cinfo, JCS_YCbCr);
        s.cinfo.comp_info[0].h_samp_factor = 2;
        s.cinfo.comp_info[0].v_samp_factor = 2;
        s.cinfo.comp_info[1].h_samp_factor = s.cinfo.comp_info[1].v_samp_factor = 1;
        s.cinfo.comp_info[2].h_samp_factor = s.cinfo.comp_info[2].v_samp_factor = 1;
    }
    // Inside a TIFF the stream carries neither JFIF nor Adobe markers; the TIFF tags say
    // what the components are.
    s.cinfo.write_JFIF_header = FALSE;
    s.cinfo.write_Adobe_marker = FALSE;
    s.cinfo.optimize_coding = FALSE;  // the tables are shared, so they stay the standard ones
    s.cinfo.dest = &s.destination.pub;
    // The tables first, on their own; the page's stream then starts afresh in the same
    // vector.
    jpeg_write_tables(&s.cinfo);
    m_tables = std::move(s.destination.bytes);
    s.destination.bytes.clear();
    jpeg_start_compress(&s.cinfo, FALSE);
}

JpegEncoder::~JpegEncoder() = default;

namespace {

JDIMENSION writeScanlines(jpeg_compress_struct& cinfo, JpegErrorManager& errors, JSAMPARRAY rows,
                          int count) {
    if (setjmp(errors.jump)) throw std::runtime_error(std::string("JPEG: ") + errors.message);
    return jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
}

}  // namespace

void JpegEncoder::addRows(const std::uint8_t* rows, int count) {
    State& s = *m_state;
    JSAMPROW pointers[64];
    for (int done = 0; done < count;) {
        const int chunk = std::min(count - done, 64);
        for (int i = 0; i < chunk; ++i)
            pointers[i] =
                const_cast<JSAMPROW>(rows + static_cast<std::size_t>(done + i) * rowBytes());
        const auto written = writeScanlines(s.cinfo, s.errors, pointers, chunk);
        if (written == 0) throw std::runtime_error("JPEG: no rows accepted");
        done += static_cast<int>(written);
    }
}

std::vector<std::uint8_t> JpegEncoder::finish() {
    State& s = *m_state;
    if (s.cinfo.next_scanline != s.cinfo.image_height)
        throw std::logic_error("JpegEncoder: page is missing rows");
    VC_JPEG_GUARD(s);
    jpeg_finish_compress(&s.cinfo);
    return std::move(s.destination.bytes);
}

#undef VC_JPEG_GUARD

}  // namespace djvuconvert
