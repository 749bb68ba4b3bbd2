#include "layeredpage.h"

#include "jbig2generic.h"

#include "tools/common/djvusession.h"
#include "tools/common/safety.h"

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace vellumfinish {

namespace {

using djvuconvert::DjVuSession;

// The background's JPEG quality: DjVu backgrounds are soft already, and at their own
// resolution this keeps them within what a reader's scaling changes.
constexpr int kBackgroundQuality = 80;
// Larger pages are left as they are.
constexpr long long kMaxPixels = 100'000'000;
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
    const auto at = dump.find("BG44 [");
    if (at == std::string::npos) return chunks;
    const auto end = dump.find('\n', at);
    const std::string line = dump.substr(at, end == std::string::npos ? end : end - at);
    const auto size = line.rfind(", ");
    if (size == std::string::npos) return chunks;
    char* rest = nullptr;
    const long width = std::strtol(line.c_str() + size + 2, &rest, 10);
    if (rest == nullptr || *rest != 'x') return chunks;
    const long height = std::strtol(rest + 1, nullptr, 10);
    if (width > 0 && height > 0 && width <= 32767 && height <= 32767) {
        chunks.backgroundWidth = static_cast<int>(width);
        chunks.backgroundHeight = static_cast<int>(height);
    }
    return chunks;
}

bool render(ddjvu_page_t* page, ddjvu_render_mode_t mode, int width, int height,
            ddjvu_format_t* format, std::size_t rowBytes, std::uint8_t* out) {
    ddjvu_rect_t rect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
    return ddjvu_page_render(page, mode, &rect, &rect, format, static_cast<unsigned long>(rowBytes),
                             reinterpret_cast<char*>(out)) != 0;
}

class Quality final : public Pl_DCT::CompressConfig {
public:
    void apply(jpeg_compress_struct* settings) override {
        jpeg_set_quality(settings, kBackgroundQuality, TRUE);
    }
};

std::string jpegOf(const std::vector<std::uint8_t>& samples, int width, int height, bool grey) {
    std::string out;
    Pl_String sink("background", nullptr, out);
    Quality quality;
    Pl_DCT coder("background", &sink, static_cast<JDIMENSION>(width),
                 static_cast<JDIMENSION>(height), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB,
                 &quality);
    coder.write(samples.data(), samples.size());
    coder.finish();
    return out;
}

// The colours the mask's pixels have in the foreground: at most kMaxInkColours, the most
// used ones, every pixel given the nearest of them. `inkOf` gets each pixel's number in the
// returned list (for pixels outside the mask it is left alone).
std::vector<Colour> inkColours(const std::vector<std::uint8_t>& mask, std::size_t maskStride,
                               const std::vector<std::uint8_t>& colours, int width, int height,
                               std::vector<std::uint8_t>& inkOf) {
    std::map<std::uint32_t, std::size_t> used;
    const auto pixelColour = [&](std::size_t at) {
        return static_cast<std::uint32_t>(colours[3 * at]) << 16 |
               static_cast<std::uint32_t>(colours[3 * at + 1]) << 8 | colours[3 * at + 2];
    };
    const auto inMask = [&](int x, int y) {
        return (mask[static_cast<std::size_t>(y) * maskStride + static_cast<std::size_t>(x / 8)] >>
                (7 - x % 8)) &
               1;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inMask(x, y))
                ++used[pixelColour(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x))];
    std::vector<std::pair<std::size_t, std::uint32_t>> byUse;
    for (const auto& [colour, count] : used) byUse.emplace_back(count, colour);
    std::sort(byUse.rbegin(), byUse.rend());
    std::vector<Colour> palette;
    const auto channel = [](std::uint32_t colour, int k) {
        return static_cast<long>((colour >> (16 - 8 * k)) & 0xFF);
    };
    const auto closest = [&](std::uint32_t colour) {
        std::size_t best = 0;
        long bestDistance = -1;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            long distance = 0;
            for (int k = 0; k < 3; ++k) {
                const long d = channel(colour, k) - palette[i][static_cast<std::size_t>(k)];
                distance += d * d;
            }
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return best;
    };
    if (byUse.size() <= static_cast<std::size_t>(kMaxInkColours)) {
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
        cells.resize(std::min<std::size_t>(cells.size(), kMaxInkColours));
        for (const auto& [count, cell] : cells)
            palette.push_back({static_cast<std::uint8_t>((cell >> 16) | 0x10),
                               static_cast<std::uint8_t>((cell >> 8) | 0x10),
                               static_cast<std::uint8_t>(cell | 0x10)});
        for (int round = 0; round < 6; ++round) {
            std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
            for (const auto& [count, colour] : byUse) {
                auto& sum = sums[closest(colour)];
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
    std::map<std::uint32_t, std::uint8_t> nearest;
    inkOf.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!inMask(x, y)) continue;
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x);
            const std::uint32_t colour = pixelColour(at);
            auto found = nearest.find(colour);
            if (found == nearest.end())
                found = nearest.emplace(colour, static_cast<std::uint8_t>(closest(colour))).first;
            inkOf[at] = found->second;
        }
    }
    return palette;
}

}  // namespace

std::size_t LayeredPage::codedBytes() const {
    std::size_t bytes = background.size();
    for (const ColourLayer& ink : inks) bytes += ink.jbig2.size();
    return bytes;
}

struct LayerSource::State {
    DjVuSession session{"VellumFinish"};
    bool open = false;
    std::set<int> refused;
};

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

std::optional<LayeredPage> LayerSource::layers(int index, int width, int height) {
    DjVuSession& session = m_state->session;
    if (!m_state->open || m_state->refused.count(index) || index >= session.pageCount())
        return std::nullopt;
    const Chunks chunks = chunksOfDump(session.pageDump(index));
    if (!chunks.mask || chunks.backgroundWidth == 0) return std::nullopt;

    const djvuconvert::StartedPage started = session.startPage(index, kMaxPixels);
    if (!started.page) return std::nullopt;
    struct Release {
        DjVuSession& session;
        ddjvu_page_t* page;
        ~Release() { session.release(page); }
    } release{session, started.page};
    const auto deadline = std::chrono::steady_clock::now() +
                          toolsafety::withinStallLimit(std::chrono::milliseconds(10000));
    while (!session.decodingDone(started.page)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        session.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (session.decodingFailed(started.page)) return std::nullopt;
    ddjvu_page_t* page = started.page;
    ddjvu_page_set_rotation(page, ddjvu_page_get_initial_rotation(page));
    if (ddjvu_page_get_width(page) != width || ddjvu_page_get_height(page) != height)
        return std::nullopt;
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

    LayeredPage layered;
    {
        // The text's colours, from the foreground drawn at full size.
        std::vector<std::uint8_t> colours(3 * static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height));
        if (!render(page, DDJVU_RENDER_FOREGROUND, width, height, rgb.get(),
                    3 * static_cast<std::size_t>(width), colours.data()))
            return std::nullopt;
        std::vector<std::uint8_t> inkOf;
        const std::vector<Colour> palette =
            inkColours(mask, maskStride, colours, width, height, inkOf);
        colours.clear();
        colours.shrink_to_fit();
        std::vector<std::uint8_t> layer(maskStride * static_cast<std::size_t>(height));
        for (std::size_t ink = 0; ink < palette.size(); ++ink) {
            std::fill(layer.begin(), layer.end(), 0);
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* maskRow =
                    mask.data() + static_cast<std::size_t>(y) * maskStride;
                std::uint8_t* row = layer.data() + static_cast<std::size_t>(y) * maskStride;
                const std::uint8_t* inks =
                    inkOf.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int x = 0; x < width; ++x)
                    if (((maskRow[x / 8] >> (7 - x % 8)) & 1) && inks[x] == ink)
                        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            // JBIG2 decodes its 1 as 0, which a stencil mask paints.
            layered.inks.push_back(
                {palette[ink], encodeJbig2Generic({layer.data(), width, height, maskStride})});
        }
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
        layered.background = jpegOf(background, backgroundWidth, backgroundHeight, grey);
        layered.backgroundWidth = backgroundWidth;
        layered.backgroundHeight = backgroundHeight;
        layered.backgroundGrey = grey;
    }
    return layered;
}

}  // namespace vellumfinish
