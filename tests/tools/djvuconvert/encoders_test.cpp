// The indexed-colour page: colour counting, the bits an index takes, and rows that come
// back exactly, whatever the width (rows are padded to a byte).

#include "tools/djvuconvert/encoders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <iterator>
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
