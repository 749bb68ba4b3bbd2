#include "djvudocument.h"

#include "encoders.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace djvuconvert {
namespace {

struct FormatDeleter {
    void operator()(ddjvu_format_t* format) const { ddjvu_format_release(format); }
};
using Format = std::unique_ptr<ddjvu_format_t, FormatDeleter>;

Format makeFormat(ddjvu_format_style_t style) {
    Format format(ddjvu_format_create(style, 0, nullptr));
    if (!format) throw std::runtime_error("cannot create a pixel format");
    ddjvu_format_set_row_order(format.get(), 1);
    ddjvu_format_set_y_direction(format.get(), 1);
    return format;
}

}  // namespace

// Reads the page's colour and layers from its dump (the chunk list, one chunk a line:
// "  BG44 [87]  IW4 data ..."), so that the page need not be rendered to find out.
PageTraits traitsFromDump(const std::string& text) {
    const char* dump = text.c_str();
    PageTraits traits;
    if (std::strstr(dump, "(color)") || std::strstr(dump, "BGjp") || std::strstr(dump, "FGjp"))
        traits.tone = Tone::Colour;
    else if (std::strstr(dump, "FGbz"))
        traits.tone = Tone::Unsure;  // JB2 colour data may hold greys only; the pixels decide
    else
        traits.tone = Tone::Grey;
    for (const char* line = dump; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        const char* id = line;
        while (id < end && *id == ' ') ++id;
        if (end - id >= 7 && id[4] == ' ' && id[5] == '[') {
            const std::string chunk(id, 4);
            if (chunk == "Sjbz" || chunk == "Smmr" || chunk == "BG44" || chunk == "FG44" ||
                chunk == "BGjp" || chunk == "FGjp" || chunk == "BG2k" || chunk == "FG2k" ||
                chunk == "INCL")
                traits.imageless = false;  // an included file may hold a layer too
            if (chunk == "Sjbz" || chunk == "Smmr")
                traits.mask = true;
            else if (chunk == "FG44" || chunk == "BGjp" || chunk == "FGjp" || chunk == "BG2k" ||
                     chunk == "FG2k")
                traits.pictureLayer = true;
            else if (chunk == "BG44")
                traits.backgroundBytes += std::strtoll(id + 6, nullptr, 10);
        }
        line = *end ? end + 1 : end;
    }
    const StoredSize background = backgroundSizeInDump(text);
    traits.backgroundWidth = background.width;
    traits.backgroundHeight = background.height;
    return traits;
}

namespace {

bool rowsAreGrey(const std::uint8_t* rgb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3)
        if (rgb[0] != rgb[1] || rgb[1] != rgb[2]) return false;
    return true;
}

enum class Rendered { Whole, Stopped, Failed, Nothing };

// Renders the page top to bottom in bands and hands each band to `sink(rows, count)`,
// which returns false to stop early. Nothing means DjVuLibre rendered nothing at all,
// Failed that it stopped after the first band.
template <typename Sink>
Rendered renderInBands(ddjvu_page_t* page, ddjvu_format_t* format, int width, int height,
                       std::size_t rowBytes, std::size_t bandBytes, Sink&& sink,
                       ddjvu_render_mode_t mode = DDJVU_RENDER_COLOR) {
    int band =
        static_cast<int>(std::max<std::size_t>(16, bandBytes / std::max<std::size_t>(rowBytes, 1)));
    band = std::min(band - band % 16, height);
    RawBytes buffer(rowBytes * static_cast<std::size_t>(band));
    ddjvu_rect_t pageRect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        ddjvu_rect_t bandRect{0, y, static_cast<unsigned>(width), static_cast<unsigned>(rows)};
        if (!ddjvu_page_render(page, mode, &pageRect, &bandRect, format,
                               static_cast<unsigned long>(rowBytes),
                               reinterpret_cast<char*>(buffer.data())))
            return y == 0 ? Rendered::Nothing : Rendered::Failed;
        if (!sink(buffer.data(), rows)) return Rendered::Stopped;
    }
    return Rendered::Whole;
}

// Renders the whole page into `encoder`, band by band.
template <typename Encoder>
Rendered renderInto(Encoder& encoder, ddjvu_page_t* page, ddjvu_format_t* format, int width,
                    int height, std::size_t bandBytes, ddjvu_render_mode_t mode) {
    return renderInBands(
        page, format, width, height, encoder.rowBytes(), bandBytes,
        [&](const std::uint8_t* rows, int count) {
            encoder.addRows(rows, count);
            return true;
        },
        mode);
}

// How the page is drawn whole. A page of text whose background is white paper (a few dozen
// bytes of IW44, as many encoders leave behind) is drawn as its foreground alone, which DjVuLibre
// lays on white: the same pixels, without scaling a white background up to the page first
// (a sixth of the decoder's time on such pages).
ddjvu_render_mode_t wholePageMode(ddjvu_page_t* page, const PageTraits& traits, int width,
                                  int height) {
    // White paper codes in a few hundred bytes; a background of more is a picture, not worth
    // drawing twice to find out.
    constexpr long long kWhitePaperBytes = 4096;
    if (!traits.mask || traits.pictureLayer || traits.backgroundWidth <= 0 ||
        traits.backgroundBytes > kWhitePaperBytes)
        return DDJVU_RENDER_COLOR;
    const bool quarterTurn = (ddjvu_page_get_rotation(page) & 1) != 0;
    const int w = std::min(width, quarterTurn ? traits.backgroundHeight : traits.backgroundWidth);
    const int h = std::min(height, quarterTurn ? traits.backgroundWidth : traits.backgroundHeight);
    if (static_cast<long long>(w) * h > 4'000'000) return DDJVU_RENDER_COLOR;
    const Format rgb = makeFormat(DDJVU_FORMAT_RGB24);
    std::vector<std::uint8_t> ground(3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    ddjvu_rect_t rect{0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h)};
    if (!ddjvu_page_render(page, DDJVU_RENDER_BACKGROUND, &rect, &rect, rgb.get(),
                           3 * static_cast<unsigned long>(w),
                           reinterpret_cast<char*>(ground.data())))
        return DDJVU_RENDER_COLOR;
    const bool white =
        std::all_of(ground.begin(), ground.end(), [](std::uint8_t v) { return v == 0xFF; });
    return white ? DDJVU_RENDER_FOREGROUND : DDJVU_RENDER_COLOR;
}

EncodedPage failedPage(int width, int height, int dpi, std::string error) {
    EncodedPage page;
    page.kind = EncodedPage::Kind::Failed;
    page.width = width;
    page.height = height;
    page.dpi = dpi;
    page.error = std::move(error);
    return page;
}

bool takesIndexedPath(long long pixels, const PageTraits& traits, const RenderLimits& limits) {
    return traits.likelyFewColours(pixels) && pixels <= limits.maxIndexedPixels;
}

EncodedPage renderOrThrow(ddjvu_page_t* page, const PageTraits& traits,
                          const RenderLimits& limits) {
    ddjvu_page_set_rotation(page, ddjvu_page_get_initial_rotation(page));
    const int width = ddjvu_page_get_width(page);
    const int height = ddjvu_page_get_height(page);
    const int dpi = ddjvu_page_get_resolution(page);
    if (width <= 0 || height <= 0) return failedPage(0, 0, 0, "page has no size");
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels > limits.maxPixels)
        return failedPage(width, height, dpi, "page too large to render");

    EncodedPage result;
    result.width = width;
    result.height = height;
    result.dpi = dpi;
    // A page DjVuLibre renders nothing of, and that holds nothing to render, is white:
    // that is what it shows.
    const auto notRendered = [&](Rendered how) {
        if (how != Rendered::Nothing || !traits.imageless)
            return failedPage(width, height, dpi, "page could not be rendered");
        EncodedPage white = result;
        white.kind = EncodedPage::Kind::G4;
        white.data = encodeBlankG4(width, height);
        return white;
    };

    if (ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL) {
        // Rendered as grey in bands small enough to stay in the cache, and packed here:
        // DjVuLibre's own 1-bit output packs one pixel at a time and took a quarter of the
        // time of a text page.
        const Format format = makeFormat(DDJVU_FORMAT_GREY8);
        G4Encoder encoder(width, height);
        RawBytes ink;
        if (const Rendered how = renderInBands(
                page, format.get(), width, height, static_cast<std::size_t>(width),
                limits.inkBandBytes,
                [&](const std::uint8_t* rows, int count) {
                    const std::size_t inkBytes = encoder.rowBytes();
                    ink.resize(inkBytes * static_cast<std::size_t>(count));
                    for (int y = 0; y < count; ++y)
                        packInk(rows + static_cast<std::size_t>(y) * width,
                                ink.data() + inkBytes * static_cast<std::size_t>(y), width);
                    encoder.addRows(ink.data(), count);
                    return true;
                });
            how != Rendered::Whole)
            return notRendered(how);
        result.kind = EncodedPage::Kind::G4;
        result.data = encoder.finish();
        return result;
    }

    const ddjvu_render_mode_t mode = wholePageMode(page, traits, width, height);
    if (takesIndexedPath(pixels, traits, limits)) {
        const Format format = makeFormat(DDJVU_FORMAT_RGB24);
        IndexedPage indexed(width, height);
        // More colours than an index holds, yet a text page over a background of little
        // data: lossless RGB, still far smaller than JPEG around the letters. The rows
        // taken so far come back from their indices, so nothing is rendered twice.
        std::optional<FlateEncoder> flate;
        const auto switchToRgb = [&] {
            flate.emplace(width, height, 3);
            std::vector<std::uint8_t> row(flate->rowBytes());
            for (int y = 0; y < indexed.rows(); ++y) {
                indexed.rgbRow(y, row.data());
                flate->addRows(row.data(), 1);
            }
        };
        const std::size_t bandBytes = std::max(limits.bandBytes, limits.wholePageBytes);
        if (const Rendered how = renderInBands(
                page, format.get(), width, height, indexed.rowBytes(), bandBytes,
                [&](const std::uint8_t* rows, int count) {
                    if (!flate && indexed.addRows(rows, count)) return true;
                    if (!flate) switchToRgb();
                    flate->addRows(rows, count);
                    return true;
                },
                mode);
            how != Rendered::Whole)
            return notRendered(how);
        if (flate) {
            result.kind = EncodedPage::Kind::FlateColour;
            result.data = flate->finish();
        } else if (indexed.blackAndWhite()) {
            G4Encoder encoder(width, height);
            encoder.addRows(indexed.rowsOf(0x000000).data(), height);
            result.kind = EncodedPage::Kind::G4;
            result.data = encoder.finish();
        } else if (indexed.colours().size() <= 2) {
            // Text of one colour on a ground of another: as small as a bitonal page. The
            // ground is index 0, coded as white runs, and the ink index 1, as black runs.
            // (An index of one bit must never go out as Deflate: tiff2pdf labels every
            // 1-bit picture as CCITT whatever its coding.)
            const auto& colours = indexed.colours();
            const std::uint32_t ground = indexed.commonestColour();
            const std::uint32_t ink = colours.size() == 1    ? ground
                                      : colours[0] == ground ? colours[1]
                                                             : colours[0];
            G4Encoder encoder(width, height);
            if (ink != ground)
                encoder.addRows(indexed.rowsOf(ink).data(), height);
            else
                encoder.addRows(std::vector<std::uint8_t>(encoder.rowBytes() * height).data(),
                                height);
            result.kind = EncodedPage::Kind::TwoColourG4;
            result.data = encoder.finish();
            result.bitsPerIndex = 1;
            result.palette = {ground, ink};
        } else {
            result.kind = EncodedPage::Kind::Indexed;
            result.data = indexed.deflated();
            result.bitsPerIndex = indexed.bitsPerIndex();
            result.palette = indexed.colours();
        }
        return result;
    }

    if (traits.tone != Tone::Grey) {
        const Format format = makeFormat(DDJVU_FORMAT_RGB24);
        JpegEncoder encoder(width, height, 3, limits.jpegQuality);
        bool grey = traits.tone == Tone::Unsure;
        if (const Rendered how = renderInBands(
                page, format.get(), width, height, encoder.rowBytes(), limits.bandBytes,
                [&](const std::uint8_t* rows, int count) {
                    if (grey) grey = rowsAreGrey(rows, static_cast<std::size_t>(width) * count);
                    encoder.addRows(rows, count);
                    return true;
                },
                mode);
            how != Rendered::Whole)
            return notRendered(how);
        if (!grey) {
            result.kind = EncodedPage::Kind::JpegColour;
            result.data = encoder.finish();
            result.tables = encoder.tables();
            return result;
        }
        // Every pixel turned out grey: render once more (no second decoding) as grey.
    }

    const Format format = makeFormat(DDJVU_FORMAT_GREY8);
    JpegEncoder encoder(width, height, 1, limits.jpegQuality);
    if (const Rendered how =
            renderInto(encoder, page, format.get(), width, height, limits.bandBytes, mode);
        how != Rendered::Whole)
        return notRendered(how);
    result.kind = EncodedPage::Kind::JpegGrey;
    result.data = encoder.finish();
    result.tables = encoder.tables();
    return result;
}

}  // namespace

bool rendersWholeInRgb(ddjvu_page_t* page, const PageTraits& traits, const RenderLimits& limits) {
    if (ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL) return false;
    const long long pixels =
        static_cast<long long>(ddjvu_page_get_width(page)) * ddjvu_page_get_height(page);
    return pixels > 0 && takesIndexedPath(pixels, traits, limits) &&
           static_cast<unsigned long long>(pixels) * 3 > limits.bandBytes;
}

EncodedPage renderDecodedPage(ddjvu_page_t* page, const PageTraits& traits,
                              const RenderLimits& limits) {
    try {
        return renderOrThrow(page, traits, limits);
    } catch (const std::bad_alloc&) {
        return failedPage(0, 0, 0, "out of memory");
    } catch (const std::exception& e) {
        return failedPage(0, 0, 0, e.what());
    }
}

}  // namespace djvuconvert
