#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "streamspill.h"

// tiff2pdf passes the bilevel pages through as CCITT G4 and the pages of few colours as
// indexed Flate. The finishing tool gives them the smaller lossless JBIG2 coding instead;
// every pixel keeps its colour.
namespace vellumfinish {

// Decodes CCITT G4 data of `width` x `height` pixels into rows of (width + 7) / 8 bytes,
// leftmost pixel in the high bit, 1 where the code has a black run. Returns nothing when
// the data do not decode to that many rows.
std::optional<std::vector<std::uint8_t>> decodeG4(const std::string& data, int width, int height);

// Re-codes the page images that tiff2pdf passed through in a form that codes poorly:
// every G4 image (stencil masks aside, tiff2pdf writes none) becomes JBIG2, and every
// indexed image of at most kMaxLayeredColours flat colours becomes a form of the same name
// that paints JBIG2 layers over a background fill, each only where that is smaller. Runs on
// all cores; the new data wait in `spill`. An image that does not decode is left as it was.
// Returns how many were re-coded.
int recodePageImages(QPDF& pdf, std::vector<QPDFPageObjectHelper>& pages,
                     const std::shared_ptr<StreamSpill>& spill);

}  // namespace vellumfinish
