#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "colourlayers.h"
#include "streamspill.h"

// tiff2pdf passes the bilevel pages through as CCITT G4, the pages of two colours as
// indexed G4 and the pages of a few more as indexed Flate. The finishing tool gives them the
// smaller lossless JBIG2 coding instead; every pixel keeps its colour.
namespace vellumfinish {

// Decodes CCITT G4 data of `width` x `height` pixels into rows of (width + 7) / 8 bytes,
// leftmost pixel in the high bit, 1 where the code has a black run. Returns nothing when
// the data do not decode to that many rows.
std::optional<std::vector<std::uint8_t>> decodeG4(const std::string& data, int width, int height);

// The size and polarity of a G4 page image that can be re-encoded.
struct G4Image {
    int width = 0;
    int height = 0;
    bool blackIs1 = false;
};

// An indexed page image under plain Flate, as tiff2pdf writes the pages of few colours.
struct IndexedImage {
    int width = 0;
    int height = 0;
    int bits = 0;
    bool rgb = true;
    std::vector<Colour> palette;
};

// A stencil of one colour, waiting in the spill: its JBIG2 data and their JBIG2Globals, if any.
struct StencilData {
    Colour colour{};
    StreamSpill::Extent data;
    std::optional<StreamSpill::Extent> globals;
};

// Re-codes the page images that tiff2pdf passed through in a form that codes poorly:
// every G4 image (stencil masks aside, tiff2pdf writes none) becomes JBIG2, and every
// indexed image (G4 or Flate) of at most kMaxLayeredColours flat colours becomes a form of
// the same name that paints JBIG2 layers over a background fill, each only where that is
// smaller. An image that does not decode is left as it was. The work starts in the background on
// all cores as soon as the recoder is made, while the owning thread goes on with the PDF.
class PageImageRecoder final {
public:
    // Finds the images to re-code on `pages` of the PDF at `path` (the document the pages
    // belong to was read from that file) and starts on them; the new data wait in `spill`.
    PageImageRecoder(const std::string& path, std::vector<QPDFPageObjectHelper>& pages,
                     std::shared_ptr<StreamSpill> spill);
    ~PageImageRecoder();
    PageImageRecoder(const PageImageRecoder&) = delete;
    PageImageRecoder& operator=(const PageImageRecoder&) = delete;

    // Starts reading the compound pages of `djvu`, the document the PDF was made from, in
    // their layers, on a thread of its own. Only once nothing else in the program has the
    // document open: DjVuLibre takes a second opening of a file while the first is still
    // decoding it for a file that includes itself, and refuses the page.
    void readLayersOf(const std::string& djvu);

    // Joins in until every image is done (calling `tick` after each image it did itself),
    // then gives the images of `pdf` their new data. Returns how many were re-coded.
    int finish(QPDF& pdf, const std::function<void()>& tick);

    struct Job {
        QPDFObjectHandle stream;  // in the owning thread's document
        QPDFObjGen id;
        std::optional<G4Image> g4;
        std::optional<IndexedImage> indexed;
        std::optional<StreamSpill::Extent> jbig2;  // the G4 image's new data
        Colour background{};                       // the indexed image's layers
        std::vector<StencilData> layers;
        // A bilevel page coded with the shapes of its section (jbig2 then needs the
        // section's dictionary); pages of text go by sections of kSectionPages.
        std::optional<std::size_t> section;
        bool symbolic = false;
    };

    // A picture of a whole compound page, and its layers once they are read.
    struct LayerJob {
        QPDFObjectHandle stream;
        int page = 0;  // in the DjVu, 0-based
        int width = 0;
        int height = 0;
        long long rawBytes = -1;  // the picture's data, when known
        std::optional<StreamSpill::Extent> background;
        int backgroundWidth = 0;
        int backgroundHeight = 0;
        bool backgroundGrey = false;
        bool backgroundJpx = false;
        std::vector<StencilData> inks;
        bool layered = false;
    };

    // The bilevel pages that share one dictionary of shapes.
    static constexpr std::size_t kSectionPages = 32;

private:
    struct Section;
    void work(QPDF& reader, const std::function<void()>& tick);
    void recodeBilevel(Job& job, std::vector<std::uint8_t>& rows, std::size_t rawBytes);
    void pageDone(Job& job);

    std::string m_path;
    std::shared_ptr<StreamSpill> m_spill;
    void readLayers(const std::string& djvu);

    std::vector<Job> m_jobs;
    std::vector<std::unique_ptr<Section>> m_sections;
    std::vector<LayerJob> m_layerJobs;
    std::atomic<std::size_t> m_layersDone{0};
    std::atomic<bool> m_stopLayers{false};
    std::thread m_layerThread;
    std::atomic<std::size_t> m_next{0};
    std::vector<std::thread> m_threads;
};

// Makes a recoder and finishes it at once.
int recodePageImages(QPDF& pdf, const std::string& path, const std::string& djvu,
                     std::vector<QPDFPageObjectHelper>& pages,
                     const std::shared_ptr<StreamSpill>& spill);

}  // namespace vellumfinish
