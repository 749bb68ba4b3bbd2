#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace djvuconvert {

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

// A white page of the given size as a G4 strip.
std::vector<std::uint8_t> encodeBlankG4(int width, int height);

}  // namespace djvuconvert
