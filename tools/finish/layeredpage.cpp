#include "layeredpage.h"

#include "jbig2symbols.h"
#include "jpxcoder.h"

#include "tools/common/djvusession.h"
#include "tools/common/safety.h"

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace vellumfinish {

namespace {

using djvuconvert::DjVuSession;

// The background's JPEG is the smallest of these qualities whose picture stays this close to
// DjVuLibre's drawing of the background (at its own resolution). DjVu backgrounds are soft
// already, and most need little.
constexpr int kQualities[] = {40, 50, 60, 70, 80, 90};
constexpr double kBackgroundPsnr = 38.0;
// Larger pages (beyond a 600 dpi A4 scan) are left as they are: each layer of the text
// takes a bit a pixel until it is coded.
constexpr long long kMaxPixels = 40'000'000;
// A background whose every sample is at least this is white paper: no picture at all.
constexpr std::uint8_t kWhite = 250;

struct FormatDeleter {
    void operator()(ddjvu_format_t* format) const { ddjvu_format_release(format); }
};
using Format = std::unique_ptr<ddjvu_format_t, FormatDeleter>;

Format makeFormat(ddjvu_format_style_t style) {
    Format format(ddjvu_format_create(style, 0, nullptr));
    if (format) {
        ddjvu_format_set_row_order(format.get(), 1);
        ddjvu_format_set_y_direction(format.get(), 1);
    }
    return format;
}

// What the page's chunk list says of it: a mask, and the size of its background picture
// ("BG44 [3391] IW4 data #1, 72 slices, v1.2 (color), 1193x851") as stored.
struct Chunks {
    bool mask = false;
    int backgroundWidth = 0;
    int backgroundHeight = 0;
};

Chunks chunksOfDump(const std::string& dump) {
    Chunks chunks;
    chunks.mask =
        dump.find("Sjbz [") != std::string::npos || dump.find("Smmr [") != std::string::npos;
    const djvuconvert::StoredSize background = djvuconvert::backgroundSizeInDump(dump);
    chunks.backgroundWidth = background.width;
    chunks.backgroundHeight = background.height;
    return chunks;
}

// Each colour's layer takes a bit a pixel until it is coded: a large page keeps fewer
// colours, so that its layers stay within this.
constexpr std::size_t kInkLayerBytes = std::size_t{48} << 20;

std::size_t inksWithin(std::size_t layerBytes) {
    return std::clamp<std::size_t>(kInkLayerBytes / std::max<std::size_t>(layerBytes, 1), 4,
                                   kMaxInkColours);
}

// Renders rows [top, top + rows) of the page drawn at width x height.
bool render(ddjvu_page_t* page, ddjvu_render_mode_t mode, int width, int height,
            ddjvu_format_t* format, std::size_t rowBytes, std::uint8_t* out, int top = 0,
            int rows = -1) {
    ddjvu_rect_t whole{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
    ddjvu_rect_t band{0, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(rows < 0 ? height : rows)};
    return ddjvu_page_render(page, mode, &whole, &band, format,
                             static_cast<unsigned long>(rowBytes),
                             reinterpret_cast<char*>(out)) != 0;
}

// Rows of the foreground drawn at a time where the whole page's colours would take more
// memory than is right for one page.
constexpr int kBandRows = 256;
constexpr std::size_t kWholeForeground = std::size_t{32} << 20;

class Quality final : public Pl_DCT::CompressConfig {
public:
    explicit Quality(int quality) : m_quality(quality) {}
    void apply(jpeg_compress_struct* settings) override {
        jpeg_set_quality(settings, m_quality, TRUE);
    }

private:
    int m_quality;
};

std::string jpegOf(const std::vector<std::uint8_t>& samples, int width, int height, bool grey,
                   int quality) {
    std::string out;
    Pl_String sink("background", nullptr, out);
    Quality settings(quality);
    Pl_DCT coder("background", &sink, static_cast<JDIMENSION>(width),
                 static_cast<JDIMENSION>(height), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB,
                 &settings);
    coder.write(samples.data(), samples.size());
    coder.finish();
    return out;
}

// PSNR in dB of the JPEG's samples against `samples`; 0 when it does not decode to as many.
double jpegPsnr(const std::string& jpeg, const std::vector<std::uint8_t>& samples) {
    std::string decoded;
    Pl_String sink("decoded", nullptr, decoded);
    Pl_DCT decoder("decoded", &sink);
    decoder.write(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    decoder.finish();
    return psnrOf(reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size(), samples);
}

// The background as the smallest JPEG of kQualities that keeps kBackgroundPsnr: found by
// halving the range, each try coded and decoded again.
std::string backgroundJpeg(const std::vector<std::uint8_t>& samples, int width, int height,
                           bool grey) {
    std::size_t low = 0, high = std::size(kQualities) - 1;
    std::string best = jpegOf(samples, width, height, grey, kQualities[high]);
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        std::string tried = jpegOf(samples, width, height, grey, kQualities[middle]);
        if (jpegPsnr(tried, samples) >= kBackgroundPsnr) {
            best = std::move(tried);
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return best;
}

// The index of the colour of `palette` nearest to `colour` (0xRRGGBB).
std::size_t closestColour(const std::vector<Colour>& palette, std::uint32_t colour) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        long distance = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const long d = static_cast<long>((colour >> (16 - 8 * k)) & 0xFF) - palette[i][k];
            distance += d * d;
        }
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// The colours of the text, from how many pixels of the mask have each colour (0xRRGGBB):
// all of them when there are at most `most`, else that many standing for the rest.
std::vector<Colour> choosePalette(const std::map<std::uint32_t, std::size_t>& used,
                                  std::size_t most) {
    std::vector<std::pair<std::size_t, std::uint32_t>> byUse;
    for (const auto& [colour, count] : used) byUse.emplace_back(count, colour);
    std::sort(byUse.rbegin(), byUse.rend());
    std::vector<Colour> palette;
    const auto channel = [](std::uint32_t colour, int k) {
        return static_cast<long>((colour >> (16 - 8 * k)) & 0xFF);
    };
    if (byUse.size() <= most) {
        for (const auto& [count, colour] : byUse)
            palette.push_back({static_cast<std::uint8_t>(colour >> 16),
                               static_cast<std::uint8_t>(colour >> 8),
                               static_cast<std::uint8_t>(colour)});
    } else {
        // Many colours: the text's colours vary from letter to letter. The most used cells of
        // a coarse palette (eight levels a channel) give the first guesses, which a few rounds
        // of moving each to the mean of the colours nearest it then settle.
        std::map<std::uint32_t, std::size_t> coarse;
        for (const auto& [count, colour] : byUse) coarse[colour & 0xE0E0E0] += count;
        std::vector<std::pair<std::size_t, std::uint32_t>> cells;
        for (const auto& [cell, count] : coarse) cells.emplace_back(count, cell);
        std::sort(cells.rbegin(), cells.rend());
        cells.resize(std::min(cells.size(), most));
        for (const auto& [count, cell] : cells)
            palette.push_back({static_cast<std::uint8_t>((cell >> 16) | 0x10),
                               static_cast<std::uint8_t>((cell >> 8) | 0x10),
                               static_cast<std::uint8_t>(cell | 0x10)});
        for (int round = 0; round < 6; ++round) {
            std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
            for (const auto& [count, colour] : byUse) {
                auto& sum = sums[closestColour(palette, colour)];
                for (int k = 0; k < 3; ++k)
                    sum[static_cast<std::size_t>(k)] +=
                        static_cast<double>(count) * channel(colour, k);
                sum[3] += static_cast<double>(count);
            }
            for (std::size_t i = 0; i < palette.size(); ++i)
                if (sums[i][3] > 0)
                    for (std::size_t k = 0; k < 3; ++k)
                        palette[i][k] = static_cast<std::uint8_t>(sums[i][k] / sums[i][3] + 0.5);
        }
    }
    return palette;
}

}  // namespace

std::size_t LayeredPage::codedBytes() const {
    std::size_t bytes = background.size();
    for (const ColourLayer& ink : inks) bytes += ink.jbig2.size() + ink.globals.size();
    return bytes;
}

// The first backgrounds of a document are coded both ways; the rest in the way that was
// smaller on them. Documents are scanned alike from page to page, and JPEG 2000 takes several
// times a JPEG's time to code.
constexpr int kBackgroundsMeasured = 3;

struct LayerSource::State {
    DjVuSession session{"VellumFinish"};
    bool open = false;
    std::set<int> refused;

    // The page can be asked of DjVuLibre: the document opened, the page there and not refused.
    bool readable(int index) {
        return open && refused.count(index) == 0 && index < session.pageCount();
    }
};

std::string LayerCoder::codeBackground(const std::vector<std::uint8_t>& samples, int width,
                                       int height, bool grey, bool& jpx) {
    const JpxPicture picture{samples, width, height, grey};
    if (m_measured < kBackgroundsMeasured) {
        ++m_measured;
        // Both at once: each is a good part of the page's time.
        std::string jpeg;
        std::thread other([&] {
            toolsafety::handleCrashesOnThisThread();
            try {
                jpeg = backgroundJpeg(samples, width, height, grey);
            } catch (const std::exception&) {
                jpeg.clear();
            }
        });
        std::string wavelet;
        try {
            wavelet = jpxWithin(picture, kBackgroundPsnr);
        } catch (const std::exception&) {
            wavelet.clear();
        }
        other.join();
        if (jpeg.empty()) throw std::runtime_error("the background could not be coded");
        m_jpegBytes += jpeg.size();
        m_jpxBytes += wavelet.empty() ? jpeg.size() : wavelet.size();
        jpx = !wavelet.empty() && wavelet.size() < jpeg.size();
        return jpx ? std::move(wavelet) : std::move(jpeg);
    }
    if (m_jpxBytes < m_jpegBytes) {
        std::string wavelet = jpxWithin(picture, kBackgroundPsnr);
        jpx = !wavelet.empty();
        if (jpx) return wavelet;
    }
    jpx = false;
    return backgroundJpeg(samples, width, height, grey);
}

LayeredPage LayerCoder::code(DrawnLayers&& drawn) {
    LayeredPage layered;
    // The background on a thread of its own while the text's layers are coded here.
    std::string background;
    bool jpx = false;
    bool failed = false;
    std::thread backgroundThread;
    if (!drawn.background.empty()) {
        backgroundThread = std::thread([&] {
            toolsafety::handleCrashesOnThisThread();
            try {
                background = codeBackground(drawn.background, drawn.backgroundWidth,
                                            drawn.backgroundHeight, drawn.backgroundGrey, jpx);
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{backgroundThread};
    // JBIG2 decodes its 1 as 0, which a stencil mask paints.
    for (std::size_t ink = 0; ink < drawn.palette.size() && ink < drawn.inks.size(); ++ink) {
        Jbig2Coded coded =
            encodeJbig2({drawn.inks[ink].data(), drawn.width, drawn.height, drawn.stride});
        layered.inks.push_back(
            {drawn.palette[ink], std::move(coded.data), std::move(coded.globals)});
        drawn.inks[ink].clear();
        drawn.inks[ink].shrink_to_fit();
    }
    if (backgroundThread.joinable()) backgroundThread.join();
    if (failed) throw std::runtime_error("the background could not be coded");
    if (!drawn.background.empty()) {
        layered.background = std::move(background);
        layered.backgroundJpx = jpx;
        layered.backgroundWidth = drawn.backgroundWidth;
        layered.backgroundHeight = drawn.backgroundHeight;
        layered.backgroundGrey = drawn.backgroundGrey;
    }
    return layered;
}

LayerSource::LayerSource(const std::string& djvuPath) : m_state(std::make_unique<State>()) {
    if (DjVuSession::singlePageIncludesItself(djvuPath)) return;
    std::string error;
    if (!m_state->session.open(djvuPath, error)) return;
    for (const auto& [page, why] : m_state->session.pagesWithIncludeLoops(djvuPath))
        m_state->refused.insert(page);
    for (const auto& [page, why] : m_state->session.pagesWithUnusableNames())
        m_state->refused.insert(page);
    m_state->open = true;
}

LayerSource::~LayerSource() = default;

// A page of the document, decoded and turned as it is shown; released when done with.
class LayerSource::OpenPage final {
public:
    OpenPage(DjVuSession& session, ddjvu_page_t* page) : m_session(session), m_page(page) {}
    ~OpenPage() {
        if (m_page) m_session.release(m_page);
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;
    ddjvu_page_t* get() const { return m_page; }

private:
    DjVuSession& m_session;
    ddjvu_page_t* m_page;
};

std::unique_ptr<LayerSource::OpenPage> LayerSource::decoded(int index, int width, int height) {
    DjVuSession& session = m_state->session;
    const djvuconvert::StartedPage started = session.startPage(index, kMaxPixels);
    if (!started.page) return nullptr;
    auto page = std::make_unique<OpenPage>(session, started.page);
    const auto deadline = std::chrono::steady_clock::now() +
                          toolsafety::withinStallLimit(std::chrono::milliseconds(10000));
    while (!session.decodingDone(started.page)) {
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        session.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (session.decodingFailed(started.page)) return nullptr;
    ddjvu_page_set_rotation(started.page, ddjvu_page_get_initial_rotation(started.page));
    if (ddjvu_page_get_width(started.page) != width ||
        ddjvu_page_get_height(started.page) != height)
        return nullptr;
    return page;
}

std::optional<PageToRead> LayerSource::pageToRead(int index, int width, int height) {
    if (!m_state->readable(index) || static_cast<long long>(width) * height > kMaxPixels)
        return std::nullopt;
    DjVuSession& session = m_state->session;
    const bool mask = chunksOfDump(session.pageDump(index)).mask;
    const auto page = decoded(index, width, height);
    if (!page) return std::nullopt;
    PageToRead out;
    out.width = width;
    out.height = height;
    out.bitonal = mask;
    out.stride = mask ? (static_cast<std::size_t>(width) + 7) / 8 : static_cast<std::size_t>(width);
    out.pixels.resize(out.stride * static_cast<std::size_t>(height));
    const Format format = makeFormat(mask ? DDJVU_FORMAT_MSBTOLSB : DDJVU_FORMAT_GREY8);
    if (!format || !render(page->get(), mask ? DDJVU_RENDER_MASKONLY : DDJVU_RENDER_COLOR, width,
                           height, format.get(), out.stride, out.pixels.data()))
        return std::nullopt;
    return out;
}

std::optional<DrawnLayers> LayerSource::draw(int index, int width, int height) {
    if (!m_state->readable(index)) return std::nullopt;
    DjVuSession& session = m_state->session;
    const Chunks chunks = chunksOfDump(session.pageDump(index));
    if (!chunks.mask || chunks.backgroundWidth == 0) return std::nullopt;

    const auto opened = decoded(index, width, height);
    if (!opened) return std::nullopt;
    ddjvu_page_t* page = opened->get();
    const bool quarterTurn = (ddjvu_page_get_rotation(page) & 1) != 0;
    const int backgroundWidth =
        std::min(width, quarterTurn ? chunks.backgroundHeight : chunks.backgroundWidth);
    const int backgroundHeight =
        std::min(height, quarterTurn ? chunks.backgroundWidth : chunks.backgroundHeight);

    // The mask, 1 for the text.
    const Format bits = makeFormat(DDJVU_FORMAT_MSBTOLSB);
    const Format rgb = makeFormat(DDJVU_FORMAT_RGB24);
    if (!bits || !rgb) return std::nullopt;
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> mask(maskStride * static_cast<std::size_t>(height));
    if (!render(page, DDJVU_RENDER_MASKONLY, width, height, bits.get(), maskStride, mask.data()))
        return std::nullopt;

    DrawnLayers drawn;
    drawn.width = width;
    drawn.height = height;
    drawn.stride = maskStride;
    {
        // The text's colours, from the foreground drawn band by band: first how much of
        // each there is, then each pixel of the mask to the layer of the nearest.
        const std::size_t rgbStride = 3 * static_cast<std::size_t>(width);
        // A page of up to kWholeForeground bytes of colour is drawn once and kept; a larger
        // one band by band, twice.
        const bool whole = rgbStride * static_cast<std::size_t>(height) <= kWholeForeground;
        const int bandRows = whole ? height : kBandRows;
        std::vector<std::uint8_t> band(rgbStride * static_cast<std::size_t>(bandRows));
        const auto colourAt = [&](int x, int row) {
            const std::uint8_t* p = band.data() + static_cast<std::size_t>(row) * rgbStride +
                                    3 * static_cast<std::size_t>(x);
            return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
                   p[2];
        };
        // Calls visit(x) for each pixel of mask row y, skipping its empty bytes.
        const auto forEachInk = [&](int y, auto&& visit) {
            const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * maskStride;
            for (std::size_t b = 0; b < maskStride; ++b) {
                for (unsigned bits = row[b]; bits != 0; bits &= bits - 1) {
                    // The lowest set bit, the pixel furthest right of the byte's.
                    const int x = static_cast<int>(8 * b) + 7 - std::countr_zero(bits);
                    if (x < width) visit(x);
                }
            }
        };
        std::unordered_map<std::uint32_t, std::size_t> used;
        for (int top = 0; top < height; top += bandRows) {
            const int rows = std::min(bandRows, height - top);
            if (!render(page, DDJVU_RENDER_FOREGROUND, width, height, rgb.get(), rgbStride,
                        band.data(), top, rows))
                return std::nullopt;
            // Neighbouring pixels mostly share their colour: the last one found is at hand.
            std::uint32_t last = 0xFFFFFFFF;
            std::size_t* count = nullptr;
            for (int y = 0; y < rows; ++y) {
                forEachInk(top + y, [&](int x) {
                    const std::uint32_t colour = colourAt(x, y);
                    if (colour != last) {
                        last = colour;
                        count = &used[colour];
                    }
                    ++*count;
                });
            }
        }
        const std::vector<Colour> palette =
            choosePalette(std::map<std::uint32_t, std::size_t>(used.begin(), used.end()),
                          inksWithin(maskStride * static_cast<std::size_t>(height)));
        std::unordered_map<std::uint32_t, std::size_t> nearest;
        for (const auto& [colour, count] : used) nearest[colour] = closestColour(palette, colour);
        used.clear();
        std::vector<std::vector<std::uint8_t>> layers;
        if (palette.size() == 1) {
            layers.push_back(std::move(mask));  // text of one colour: the mask is its layer
        } else {
            layers.assign(palette.size(),
                          std::vector<std::uint8_t>(maskStride * static_cast<std::size_t>(height)));
            for (int top = 0; top < height; top += bandRows) {
                const int rows = std::min(bandRows, height - top);
                if (!whole && !render(page, DDJVU_RENDER_FOREGROUND, width, height, rgb.get(),
                                      rgbStride, band.data(), top, rows))
                    return std::nullopt;
                std::uint32_t last = 0xFFFFFFFF;
                std::size_t ink = 0;
                for (int y = 0; y < rows; ++y) {
                    const std::size_t at = static_cast<std::size_t>(top + y) * maskStride;
                    forEachInk(top + y, [&](int x) {
                        const std::uint32_t colour = colourAt(x, y);
                        if (colour != last) {
                            last = colour;
                            const auto found = nearest.find(colour);
                            // A colour the first drawing did not have goes to the most used ink.
                            ink = found == nearest.end() ? 0 : found->second;
                        }
                        layers[ink][at + static_cast<std::size_t>(x / 8)] |=
                            static_cast<std::uint8_t>(0x80 >> (x % 8));
                    });
                }
            }
        }
        drawn.palette = palette;
        drawn.inks = std::move(layers);
    }

    // The background at its own resolution, unless it is white paper.
    std::vector<std::uint8_t> background(3 * static_cast<std::size_t>(backgroundWidth) *
                                         static_cast<std::size_t>(backgroundHeight));
    if (!render(page, DDJVU_RENDER_BACKGROUND, backgroundWidth, backgroundHeight, rgb.get(),
                3 * static_cast<std::size_t>(backgroundWidth), background.data()))
        return std::nullopt;
    const bool white = std::all_of(background.begin(), background.end(),
                                   [](std::uint8_t v) { return v >= kWhite; });
    if (!white) {
        bool grey = true;
        for (std::size_t i = 0; grey && i < background.size(); i += 3)
            grey = background[i] == background[i + 1] && background[i + 1] == background[i + 2];
        if (grey) {
            for (std::size_t i = 0; i < background.size() / 3; ++i)
                background[i] = background[3 * i];
            background.resize(background.size() / 3);
        }
        drawn.background = std::move(background);
        drawn.backgroundWidth = backgroundWidth;
        drawn.backgroundHeight = backgroundHeight;
        drawn.backgroundGrey = grey;
    }
    return drawn;
}

}  // namespace vellumfinish
