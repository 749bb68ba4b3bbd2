#pragma once

#include <tiffio.h>

#include <cstdint>
#include <vector>

// A TIFF file held in memory, so that libtiff's codecs can work on a page without a file.
// DjVuConvert codes its bitonal pages to G4 through it, VellumFinish decodes them again.
namespace memorytiff {

struct MemoryTiff {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

// Opens `file` with libtiff in `mode` ("w" to write it anew, "r" to read it from the
// start). `options` may be null; libtiff's global message handlers apply then. Returns
// null when libtiff refuses.
TIFF* open(MemoryTiff& file, const char* mode, TIFFOpenOptions* options = nullptr);

// Describes one bilevel image of `width` x `height` (0 white, most significant bit first)
// in a single strip coded as CCITT G4. Returns false when libtiff refuses a field.
bool setG4Fields(TIFF* tiff, int width, int height);

}  // namespace memorytiff
