#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rawbytes.h"

namespace djvuconvert {

// Packs a row of 8-bit grey into ink bits, MSB first, the last byte padded with 0: a pixel
// darker than mid-grey (below 128) is 1.
void packInk(const std::uint8_t* grey, std::uint8_t* out, int width);

// Compresses a bitonal page, fed in bands of packed rows (MSB first, 1 = black), into a
// single CCITT G4 strip. Throws std::runtime_error when libtiff fails.
class G4Encoder final {
public:
    G4Encoder(int width, int height);
    ~G4Encoder();
    G4Encoder(const G4Encoder&) = delete;
    G4Encoder& operator=(const G4Encoder&) = delete;

    // Row stride of the bands that addRows expects.
    std::size_t rowBytes() const { return (static_cast<std::size_t>(m_width) + 7) / 8; }
    void addRows(const std::uint8_t* rows, int count);
    // Returns the strip once every row was added.
    std::vector<std::uint8_t> finish();

private:
    struct Memory;
    int m_width;
    int m_height;
    int m_row = 0;
    std::unique_ptr<Memory> m_memory;
};

// Compresses an 8-bit grey or RGB page, fed in bands, into a baseline JPEG whose tables
// are kept apart, as a tiled JPEG TIFF wants them. Colour is stored as YCbCr with 2x2
// chroma subsampling. Throws std::runtime_error when libjpeg fails.
class JpegEncoder final {
public:
    JpegEncoder(int width, int height, int components, int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    std::size_t rowBytes() const { return static_cast<std::size_t>(m_width) * m_components; }
    void addRows(const std::uint8_t* rows, int count);
    // The image stream without tables, once every row was added.
    std::vector<std::uint8_t> finish();
    // The tables-only stream.
    const std::vector<std::uint8_t>& tables() const { return m_tables; }

private:
    struct State;
    int m_width;
    int m_components;
    std::vector<std::uint8_t> m_tables;
    std::unique_ptr<State> m_state;
};

// Gathers an RGB page, fed in bands, as indices into a table of the page's own colours,
// for as long as the page holds no more than 256 of them. Text pages with a few ink
// colours on a flat background come out much smaller this way, losslessly, than as JPEG.
class IndexedPage final {
public:
    static constexpr int kMaxColours = 256;

    IndexedPage(int width, int height);

    std::size_t rowBytes() const { return static_cast<std::size_t>(m_width) * 3; }
    // Returns false as soon as the page shows more than kMaxColours colours; the page
    // is then of no further use.
    bool addRows(const std::uint8_t* rgb, int count);

    // Rows taken so far (rows of a band that overflowed do not count).
    int rows() const { return m_row; }
    // Row `y` (< rows()) back as RGB, rowBytes() bytes into `out`.
    void rgbRow(int y, std::uint8_t* out) const;

    // The colours as 0xRRGGBB, in the order they were first met.
    const std::vector<std::uint32_t>& colours() const { return m_colours; }
    // True when every pixel is black or white.
    bool blackAndWhite() const;
    // The colour most pixels have.
    std::uint32_t commonestColour() const;
    // The fewest bits (1, 2, 4 or 8) that hold every index.
    int bitsPerIndex() const;
    // The page as 1-bit rows (MSB first, the last byte padded with 0), 1 where a pixel has
    // the colour `ink` (0xRRGGBB).
    std::vector<std::uint8_t> rowsOf(std::uint32_t ink) const;
    // The indices packed at bitsPerIndex(), each row starting on a byte, as one
    // zlib (Deflate) stream.
    std::vector<std::uint8_t> deflated() const;

private:
    int indexOf(std::uint32_t colour);

    int m_width;
    int m_height;
    int m_row = 0;
    RawBytes m_indices;  // one byte a pixel
    std::vector<std::uint32_t> m_colours;
    // Open-addressing table from colour to index; 0 marks an empty slot, so keys carry
    // a marker bit above the 24 colour bits.
    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint8_t> m_values;
};

// Compresses an 8-bit RGB page, fed in bands, losslessly into one zlib (Deflate) stream
// of its rows, with no predictor. For text pages whose background holds a little colour:
// JPEG would spend far more on the edges of the letters. Throws std::runtime_error
// when zlib fails.
class FlateEncoder final {
public:
    FlateEncoder(int width, int height, int components);
    ~FlateEncoder();
    FlateEncoder(const FlateEncoder&) = delete;
    FlateEncoder& operator=(const FlateEncoder&) = delete;

    std::size_t rowBytes() const { return static_cast<std::size_t>(m_width) * m_components; }
    void addRows(const std::uint8_t* rows, int count);
    std::vector<std::uint8_t> finish();

private:
    struct State;
    int m_width;
    int m_height;
    int m_components;
    int m_row = 0;
    std::unique_ptr<State> m_state;
};

// A white page of the given size as a G4 strip.
std::vector<std::uint8_t> encodeBlankG4(int width, int height);

}  // namespace djvuconvert
