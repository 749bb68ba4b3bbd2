#pragma once

#include "pageimage.h"

#include "djvusession.h"

#include <libdjvu/ddjvuapi.h>

#include <cstddef>
#include <string>

namespace djvuconvert {

// Limits that keep one page from eating the machine.
struct RenderLimits {
    long long maxPixels = 150LL * 1000 * 1000;  // larger pages are refused
    int jpegQuality = 85;
    long long maxIndexedPixels = 64LL * 1000 * 1000;  // an index byte a pixel while rendering
    std::size_t bandBytes = 8u << 20;                 // rendering buffer per band
    std::size_t inkBandBytes = 128u << 10;            // grey rows of a bitonal page per band
    // Lossless pages up to this many bytes of RGB are rendered in one piece: DjVuLibre's
    // scaled background differs by a level or two along the edges of bands, and a
    // lossless page should hold exactly the pixels of the page.
    std::size_t wholePageBytes = 48u << 20;
};

// What a page's chunks say about colour.
enum class Tone { Grey, Colour, Unsure };

// What a page's chunk list says about its pixels, before it is rendered.
struct PageTraits {
    Tone tone = Tone::Unsure;
    bool mask = false;              // a JB2 or MMR mask (text, line art)
    bool pictureLayer = false;      // an IW44 foreground or a JPEG layer: many colours
    long long backgroundBytes = 0;  // IW44 background data
    int backgroundWidth = 0;        // as the first BG44 chunk gives it, 0 when unknown
    int backgroundHeight = 0;
    // No chunk that draws anything: a page of only INFO (a blank verso, as scanned books
    // have them), or of INFO and annotations. DjVuLibre renders nothing for it.
    bool imageless = true;

    // A ground of one flat colour codes in a few dozen bytes at any page size.
    static constexpr long long kFlatGroundBytes = 128;

    // A mask over a background too small to hold a picture: the page is most likely
    // a few ink colours on a flat ground, which an indexed image keeps losslessly and
    // smaller than JPEG would.
    bool likelyFewColours(long long pixels) const {
        return mask && !pictureLayer && (backgroundBytes - kFlatGroundBytes) * 1000 <= pixels;
    }
};

// What the page's chunk list (DjVuSession::pageDump) says about its pixels.
PageTraits traitsFromDump(const std::string& dump);

// Renders a decoded page and compresses it: G4 for bitonal pages (and for any page that
// turns out black and white), indexed colour for pages of a few flat colours, JPEG for
// the others; the page's rotation applied. Safe to call on a worker thread, one page per thread.
// Never throws: a page that cannot be rendered comes back as Kind::Failed.
EncodedPage renderDecodedPage(ddjvu_page_t* page, const PageTraits& traits,
                              const RenderLimits& limits);

// True when renderDecodedPage() will render this decoded page in one piece as RGB and that
// takes more than a band: DjVuLibre's copy and ours are then held at once.
bool rendersWholeInRgb(ddjvu_page_t* page, const PageTraits& traits, const RenderLimits& limits);

}  // namespace djvuconvert
