#include "encoders.h"

#include "memorytiff.h"
#include "tifferrors.h"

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

// ---- G4: libtiff's encoder writing into a TIFF held in memory ----------------------

struct G4Encoder::Memory {
    memorytiff::MemoryTiff file;
    TIFF* tiff = nullptr;
};

G4Encoder::G4Encoder(int width, int height)
    : m_width(width), m_height(height), m_memory(std::make_unique<Memory>()) {
    TIFF* tiff = memorytiff::open(m_memory->file, "wm");
    if (!tiff) throw std::runtime_error(lastTiffError());
    m_memory->tiff = tiff;
    if (!memorytiff::setG4Fields(tiff, width, height)) throw std::runtime_error(lastTiffError());
}

G4Encoder::~G4Encoder() {
    if (m_memory->tiff) TIFFClose(m_memory->tiff);
}

void G4Encoder::addRows(const std::uint8_t* rows, int count) {
    for (int i = 0; i < count; ++i, ++m_row) {
        // The G4 coder only reads the row; libtiff's signature is not const.
        auto* row = const_cast<std::uint8_t*>(rows + static_cast<std::size_t>(i) * rowBytes());
        if (TIFFWriteScanline(m_memory->tiff, row, static_cast<std::uint32_t>(m_row), 0) < 0)
            throw std::runtime_error(lastTiffError());
    }
}

std::vector<std::uint8_t> G4Encoder::finish() {
    if (m_row != m_height) throw std::logic_error("G4Encoder: page is missing rows");
    TIFF* tiff = m_memory->tiff;
    if (!TIFFFlushData(tiff)) throw std::runtime_error(lastTiffError());
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts ||
        offsets[0] + counts[0] > m_memory->file.bytes.size())
        throw std::runtime_error("G4 strip not found after encoding");
    const auto* begin = m_memory->file.bytes.data() + offsets[0];
    std::vector<std::uint8_t> strip(begin, begin + counts[0]);
    TIFFClose(tiff);
    m_memory->tiff = nullptr;
    m_memory->file = {};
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
