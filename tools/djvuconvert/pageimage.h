#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace djvuconvert {

// One page, compressed and ready to be placed in the TIFF as it is.
struct EncodedPage {
    enum class Kind {
        G4,           // 1 bit, min-is-white, one CCITT G4 strip
        JpegGrey,     // 8 bit grey, one JPEG tile
        JpegColour,   // YCbCr 2x2, one JPEG tile (RGB in, RGB out)
        TwoColourG4,  // 1 bit indices into `palette` (two colours), one CCITT G4 strip
        Indexed,      // 2, 4 or 8 bit indices into `palette`, one Deflate strip
        FlateColour,  // 8 bit RGB, one Deflate strip
        Failed,       // could not be decoded; written as a blank page
    };
    Kind kind = Kind::Failed;
    int width = 0;   // pixels, as displayed (rotation applied)
    int height = 0;  // pixels, as displayed (rotation applied)
    int dpi = 0;     // 0 when unknown
    // G4, TwoColourG4: the strip. JPEG: the abbreviated image stream (tables in `tables`). Indexed,
    // FlateColour: the zlib stream of the (packed) rows.
    std::vector<std::uint8_t> data;
    // JPEG only: a tables-only stream (SOI, DQT, DHT, EOI) for the JPEGTables tag.
    std::vector<std::uint8_t> tables;
    // Indexed, TwoColourG4: bits an index, and the colours as 0xRRGGBB.
    int bitsPerIndex = 0;
    std::vector<std::uint32_t> palette;
    // Failed only: why, for the summary when no page decodes at all.
    std::string error;
};

}  // namespace djvuconvert
