// The indexed-colour page: colour counting, the bits an index takes, and rows that come
// back exactly, whatever the width (rows are padded to a byte).

#include "tools/djvuconvert/encoders.h"
#include "tools/common/memorytiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

using djvuconvert::IndexedPage;

namespace {

// An RGB page of `width` x `height` whose pixel i has colour (i / run * 7919) % colours,
// spread over the channels so that no two colours share a channel value pattern.
std::vector<std::uint8_t> pageOf(int width, int height, int colours, int run = 1) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) {
        const int c = static_cast<int>((static_cast<long long>(i / run) * 7919) % colours);
        rgb.push_back(static_cast<std::uint8_t>(c * 37));
        rgb.push_back(static_cast<std::uint8_t>(c));
        rgb.push_back(static_cast<std::uint8_t>(255 - c / 2));
    }
    return rgb;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
    std::vector<std::uint8_t> out(size + 1);
    uLongf got = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(got);
    return out;
}

TEST(IndexedPage, PacksEveryIndexAtTheFewestBitsAndGivesTheRowsBack) {
    struct Case {
        int colours;
        int width;
        int bits;
        int run;  // pixels of one colour in a row, across rows too
    };
    for (const Case c : {Case{1, 13, 1, 1}, Case{2, 13, 1, 1}, Case{3, 7, 2, 1}, Case{4, 9, 2, 1},
                         Case{5, 11, 4, 1}, Case{16, 3, 4, 1}, Case{17, 5, 8, 1},
                         Case{256, 33, 8, 1}, Case{2, 203, 1, 37}, Case{3, 203, 2, 16},
                         Case{4, 97, 2, 17}, Case{7, 101, 4, 15}, Case{40, 150, 8, 48}}) {
        SCOPED_TRACE(testing::Message()
                     << c.colours << " colours, width " << c.width << ", runs of " << c.run);
        const int height = 40;
        const std::vector<std::uint8_t> rgb = pageOf(c.width, height, c.colours, c.run);
        IndexedPage page(c.width, height);
        // Fed in two uneven bands, as the renderer does.
        ASSERT_TRUE(page.addRows(rgb.data(), 15));
        ASSERT_TRUE(page.addRows(rgb.data() + page.rowBytes() * 15, height - 15));
        ASSERT_EQ(static_cast<int>(page.colours().size()), c.colours);
        EXPECT_EQ(page.bitsPerIndex(), c.bits);

        // Unpacking the deflated rows through the colour table gives the page again.
        const std::size_t rowBytes = (static_cast<std::size_t>(c.width) * c.bits + 7) / 8;
        const std::vector<std::uint8_t> packed = inflated(page.deflated(), rowBytes * height);
        ASSERT_EQ(packed.size(), rowBytes * height);
        std::vector<std::uint8_t> back;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int bit = x * c.bits;
                const int index =
                    packed[rowBytes * y + bit / 8] >> (8 - c.bits - bit % 8) & ((1 << c.bits) - 1);
                const std::uint32_t colour = page.colours().at(static_cast<std::size_t>(index));
                back.push_back(static_cast<std::uint8_t>(colour >> 16));
                back.push_back(static_cast<std::uint8_t>(colour >> 8));
                back.push_back(static_cast<std::uint8_t>(colour));
            }
        EXPECT_TRUE(back == rgb) << "indices or padding misplaced";

        std::vector<std::uint8_t> row(page.rowBytes());
        page.rgbRow(height - 1, row.data());
        EXPECT_TRUE(std::equal(row.begin(), row.end(), rgb.end() - page.rowBytes()));
    }
}

TEST(IndexedPage, GivesUpPastTheLastIndexKeepingTheRowsBefore) {
    const int width = 64;
    const std::vector<std::uint8_t> rgb = pageOf(width, 4, 200);
    std::vector<std::uint8_t> more = pageOf(width, 2, 200);
    for (std::size_t i = 2; i < more.size(); i += 3) more[i] = 1;  // 128 colours not seen yet
    IndexedPage page(width, 6);
    ASSERT_TRUE(page.addRows(rgb.data(), 4));
    EXPECT_FALSE(page.addRows(more.data(), 2)) << "328 colours do not fit an index";
    EXPECT_EQ(page.rows(), 4);
    std::vector<std::uint8_t> row(page.rowBytes());
    page.rgbRow(3, row.data());
    EXPECT_TRUE(std::equal(row.begin(), row.end(), rgb.begin() + 3 * page.rowBytes()));
}

TEST(IndexedPage, TellsABlackAndWhitePageAndGivesItsInkAsBits) {
    const int width = 10, height = 2;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 255);
    for (int x : {0, 7, 8, 9}) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = 0;  // row 0
    IndexedPage page(width, height);
    ASSERT_TRUE(page.addRows(rgb.data(), height));
    EXPECT_TRUE(page.blackAndWhite());
    EXPECT_EQ(page.rowsOf(0x000000), (std::vector<std::uint8_t>{0x81, 0xC0, 0x00, 0x00}));
    EXPECT_EQ(page.commonestColour(), 0xffffffU);

    rgb[3] = 254;  // one pixel not quite white
    IndexedPage grey(width, height);
    ASSERT_TRUE(grey.addRows(rgb.data(), height));
    EXPECT_FALSE(grey.blackAndWhite());
    EXPECT_EQ(grey.rowsOf(0xfeffff), (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x00}));
}

// A page whose rendering fails halfway drops its encoder unfinished, after the stream
// has outgrown the first output buffer: the encoder must free what it holds exactly once.
TEST(PackInk, DarkerThanMidGreyIsInkMsbFirstAndThePaddingStaysClear) {
    // Widths around the eight-pixel steps, greys on both sides of the threshold.
    const std::uint8_t greys[] = {0, 255, 127, 128, 1, 254, 64, 200, 0, 0, 255};
    for (int width = 1; width <= 35; ++width) {
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) grey[x] = greys[(x * 5 + width) % std::size(greys)];
        std::vector<std::uint8_t> expected((width + 7) / 8, 0);
        for (int x = 0; x < width; ++x)
            if (grey[x] < 128) expected[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        std::vector<std::uint8_t> got(expected.size(), 0xAA);
        djvuconvert::packInk(grey.data(), got.data(), width);
        EXPECT_EQ(got, expected) << "width " << width;
    }
}

TEST(JpegEncoder, DroppedHalfwayAfterItsOutputGrewFreesItOnce) {
    const int width = 512, height = 512;
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(width) * 64 * 3);
    std::uint32_t seed = 12345;
    for (auto& byte : noise) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    {
        djvuconvert::JpegEncoder encoder(width, height, 3, 85);
        for (int band = 0; band < 4; ++band) encoder.addRows(noise.data(), 64);
    }
    // And a whole page still comes out as one stream, however large it grew.
    djvuconvert::JpegEncoder encoder(width, height, 3, 85);
    for (int band = 0; band < height / 64; ++band) encoder.addRows(noise.data(), 64);
    const std::vector<std::uint8_t> stream = encoder.finish();
    ASSERT_GT(stream.size(), 65536u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream[stream.size() - 1], 0xD9);
    EXPECT_FALSE(encoder.tables().empty());
}

}  // namespace

namespace {

// libtiff's G4 coding of the same rows: the strip of a TIFF written in memory.
std::vector<std::uint8_t> libtiffG4(const std::vector<std::uint8_t>& rows, int width, int height) {
    memorytiff::MemoryTiff file;
    TIFF* tiff = memorytiff::open(file, "wm");
    EXPECT_NE(tiff, nullptr);
    if (!tiff) return {};
    EXPECT_TRUE(memorytiff::setG4Fields(tiff, width, height));
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes,
                    row.begin());
        EXPECT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    EXPECT_TRUE(TIFFFlushData(tiff));
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts));
    std::vector<std::uint8_t> strip(
        file.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[0]),
        file.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[0] + counts[0]));
    TIFFClose(tiff);
    return strip;
}

}  // namespace

TEST(G4Encoder, WritesBitForBitWhatLibtiffWrites) {
    // Every mode of the code: runs from one pixel to more than two of the longest make-up
    // codes, changes at every distance from the row above, the padding bits of the last byte
    // set (they are not pixels), rows given in bands of any size.
    struct Case {
        const char* name;
        int width;
        int height;
        double black;  // share of black pixels, at random
        int blocks;    // or, when above 0, black rectangles of about this size
    };
    const Case cases[] = {
        {"white", 2551, 20, 0, 0},
        {"black", 2551, 20, 1, 0},
        {"noise", 301, 60, 0.5, 0},
        {"specks", 2551, 40, 0.02, 0},
        {"letters", 2551, 120, 0, 12},
        {"long runs", 7000, 12, 0, 3000},
        {"one column", 1, 30, 0.5, 0},
        {"seven", 7, 30, 0.5, 0},
        {"eight", 8, 30, 0.3, 0},
        {"nine", 9, 30, 0.7, 0},
        {"a word and a bit", 65, 30, 0.1, 0},
        {"dense letters", 640, 200, 0, 3},
    };
    std::mt19937 random(20261213);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowBytes = (static_cast<std::size_t>(c.width) + 7) / 8;
        std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(c.height), 0);
        const auto set = [&](int x, int y) {
            rows[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x / 8)] |=
                static_cast<std::uint8_t>(0x80 >> (x % 8));
        };
        if (c.blocks > 0) {
            for (int n = 0; n < c.width * c.height / (c.blocks * c.blocks * 3) + 1; ++n) {
                const int x0 = static_cast<int>(random() % static_cast<unsigned>(c.width));
                const int y0 = static_cast<int>(random() % static_cast<unsigned>(c.height));
                const int w = 1 + static_cast<int>(random() % static_cast<unsigned>(c.blocks));
                const int h = 1 + static_cast<int>(random() % static_cast<unsigned>(c.blocks));
                for (int y = y0; y < std::min(c.height, y0 + h); ++y)
                    for (int x = x0; x < std::min(c.width, x0 + w); ++x) set(x, y);
            }
        } else {
            std::bernoulli_distribution ink(c.black);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (ink(random)) set(x, y);
        }
        const auto expected = libtiffG4(rows, c.width, c.height);
        // Bits past the width are no pixels: set, they change nothing.
        if (c.width % 8 != 0)
            for (int y = 0; y < c.height; ++y)
                rows[static_cast<std::size_t>(y) * rowBytes + rowBytes - 1] |=
                    static_cast<std::uint8_t>(0xFF >> (c.width % 8));
        djvuconvert::G4Encoder encoder(c.width, c.height);
        for (int y = 0; y < c.height;) {
            const int band = std::min(c.height - y, 1 + static_cast<int>(random() % 17));
            encoder.addRows(rows.data() + static_cast<std::size_t>(y) * rowBytes, band);
            y += band;
        }
        EXPECT_EQ(encoder.finish(), expected);
    }
}
