#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Lossless JBIG2 for bilevel page images: one generic region coded with the adaptive
// arithmetic coder (template 0, typical prediction of rows that repeat the row above).
// On scanned text it takes a little over half the room of CCITT G4, and every PDF reader
// since PDF 1.4 decodes it.
namespace vellumfinish {

// A bilevel image: `height` rows of `stride` bytes, the leftmost pixel in the high bit of
// the first byte, 1 for black. Bits past `width` in a row are ignored.
struct BilevelImage {
    const std::uint8_t* rows = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// Returns the image as the contents of a PDF JBIG2Decode stream: a page information
// segment and one immediate generic region segment, without the file header and
// end-of-page segments a PDF leaves out. The decoded samples are 0 for black.
std::string encodeJbig2Generic(const BilevelImage& image);

}  // namespace vellumfinish
