#pragma once

#include "pageimage.h"

#include <libdjvu/ddjvuapi.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace djvuconvert {

// The reason for a page whose includes lead back to itself.
inline constexpr const char* kIncludesItself = "the page includes itself";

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

// A page whose decoding has been started, or the reason it could not be.
struct StartedPage {
    ddjvu_page_t* page = nullptr;  // null when the page failed before decoding
    int width = 0;                 // as displayed; 0 when unknown
    int height = 0;
    int dpi = 0;
    std::string error;  // when page is null
};

// The open document: one DjVuLibre context and one document handle, used from the one
// thread that opened it (DjVuLibre delivers its messages to the context and wants them
// drained by the thread that works with it). DjVuLibre decodes each started page in a
// thread of its own; the decoded pages are then rendered on worker threads with
// renderDecodedPage(), which touches only the page.
class DjVuSession final {
public:
    // `onMessage` is called, on any thread, whenever DjVuLibre posts a message; it must
    // not call DjVuLibre.
    explicit DjVuSession(std::function<void()> onMessage = {});
    ~DjVuSession();
    DjVuSession(const DjVuSession&) = delete;
    DjVuSession& operator=(const DjVuSession&) = delete;

    // Opens the document and waits until its directory is known. Returns false with
    // the library's first error in `error` when it cannot be opened. Indirect
    // documents are opened through their index file.
    bool open(const std::string& path, std::string& error);
    int pageCount() const;

    // Pages (0-based) whose include chain loops back on itself or nests absurdly deep, or
    // leads to a component this check cannot follow (missing, unreadable), each with the
    // reason it is refused. DjVuLibre would recurse until its stack overflows on them, so
    // they must never be started, nor even asked for their size. `path` is the path given
    // to open().
    std::map<int, std::string> pagesWithIncludeLoops(const std::string& path);

    // Starts decoding page `index` (0-based), unless its size is unknown or beyond the
    // limits.
    StartedPage startPage(int index, const RenderLimits& limits);
    // Handles pending messages without waiting.
    void pump();
    bool decodingDone(ddjvu_page_t* page) const;
    bool decodingFailed(ddjvu_page_t* page) const;
    // The first error reported for the page, else the first one for the document.
    std::string errorFor(ddjvu_page_t* page) const;
    PageTraits traitsOf(int index);
    void release(ddjvu_page_t* page);

private:
    // Handles all pending messages; waits for one first when `block` is set.
    void pump(bool block);

    std::function<void()> m_onMessage;
    ddjvu_context_t* m_context = nullptr;
    ddjvu_document_t* m_document = nullptr;
    std::string m_firstError;  // first error not tied to a page
    std::string m_lastError;   // latest error not tied to a page
    std::map<ddjvu_page_t*, std::string> m_pageErrors;
};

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
