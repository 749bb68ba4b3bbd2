#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

// tiff2pdf passes the bilevel pages through as CCITT G4. The finishing tool gives each of
// them the smaller lossless JBIG2 coding instead; every pixel stays as it was.
namespace vellumfinish {

// Decodes CCITT G4 data of `width` x `height` pixels into rows of (width + 7) / 8 bytes,
// leftmost pixel in the high bit, 1 where the code has a black run. Returns nothing when
// the data do not decode to that many rows.
std::optional<std::vector<std::uint8_t>> decodeG4(const std::string& data, int width, int height);

// Re-encodes every G4 image of the pages (stencil masks aside, tiff2pdf writes none) as
// JBIG2 where that is smaller, on all cores.
// An image that does not decode is left as it was. Returns how many were re-encoded.
int recompressBilevelImages(std::vector<QPDFPageObjectHelper>& pages);

}  // namespace vellumfinish
