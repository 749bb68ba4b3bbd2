#pragma once

#include "colourlayers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A compound DjVu page (a scan in layers: a bilevel text mask at full resolution, the colours
// of the text, and a background picture at a fraction of the resolution) comes from the
// decoder as one picture of the whole page at full resolution, which codes poorly. Kept in
// its layers, as the DjVu holds it, it takes a fraction of the room: the background as a JPEG
// or JPEG 2000 at its own resolution, drawn over the page, and the text painted through one JBIG2
// stencil for each of its colours, pixel for pixel as sharp as DjVuLibre draws it.
namespace vellumfinish {

struct LayeredPage {
    std::string background;  // JPEG or JPEG 2000; empty when the background is plain white
    int backgroundWidth = 0;
    int backgroundHeight = 0;
    bool backgroundGrey = false;
    bool backgroundJpx = false;     // a JPEG 2000 codestream, not a JPEG
    std::vector<ColourLayer> inks;  // drawn in this order over the background
    std::size_t codedBytes() const;
};

// A compound page drawn by DjVuLibre in its layers, none of them coded yet.
struct DrawnLayers {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;                       // of each ink's rows
    std::vector<Colour> palette;                  // the text's colours
    std::vector<std::vector<std::uint8_t>> inks;  // for each colour: 1 where the text has it
    std::vector<std::uint8_t> background;         // RGB or grey samples; empty for white paper
    int backgroundWidth = 0;
    int backgroundHeight = 0;
    bool backgroundGrey = false;
};

// Codes the drawn pages of one document, in the order they are given. The first backgrounds
// of a document are coded both as JPEG and as JPEG 2000; the rest in the way that was smaller
// on them, so that the choice depends only on the document.
class LayerCoder final {
public:
    LayeredPage code(DrawnLayers&& drawn);

private:
    std::string codeBackground(const std::vector<std::uint8_t>& samples, int width, int height,
                               bool grey, bool& jpx);
    int m_measured = 0;
    std::size_t m_jpegBytes = 0;
    std::size_t m_jpxBytes = 0;
};

// Most colours the text of a compound page keeps, each a stencil of its own (a page of 25
// flat colours brought to 8 fell to 26 dB from DjVuLibre's drawing); text of more (a
// foreground picture, which varies from letter to letter) is brought to this many, each
// pixel to the nearest.
constexpr int kMaxInkColours = 32;

// A page as it is shown, for reading its text: the mask (1 bit a pixel, 1 for ink, rows
// from the top) where the page has one, else the page in grey (a byte a pixel).
struct PageToRead {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    bool bitonal = false;
    int dpi = 300;
};

// The pages of one DjVu document, read in layers. Used from one thread.
class LayerSource final {
public:
    // Opens the document; pages it cannot read (or whose includes loop) are never layered.
    explicit LayerSource(const std::string& djvuPath);
    ~LayerSource();
    LayerSource(const LayerSource&) = delete;
    LayerSource& operator=(const LayerSource&) = delete;

    // Page `index` (0-based) drawn in its layers when it is a compound page of a mask over a
    // background picture and shows `width` x `height` pixels; nothing otherwise, or when it
    // cannot be read in time. Only DjVuLibre's part of the work: LayerCoder codes the layers,
    // on any thread.
    std::optional<DrawnLayers> draw(int index, int width, int height);

    // Page `index` drawn for reading its text, when it shows `width` x `height` pixels.
    std::optional<PageToRead> pageToRead(int index, int width, int height);

private:
    class OpenPage;
    std::unique_ptr<OpenPage> decoded(int index, int width, int height);
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vellumfinish
