/*
 * Checks how TPxQuantizer fills a palette for a picture and then maps colours back to palette
 * indexes. Apart from the sampling test at the end, the tests build a bitmap, size a palette
 * vector to the colour count they pass, and let the constructor write into it. The checks then
 * read that same vector and call IndexOfRGB on the quantizer. The pictures are chosen to lead to
 * different kinds of palette: the picture's own few colours, even grey steps, the stored palette
 * of a palette picture, or a computed one.
 */
#include "picture/quantizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "picture/bitmap.h"

namespace trovane {
namespace {

// TRGB holds blue, green, red in that order, so the arguments are turned round here and the tests
// can write r, g, b.
TRGB colour(int r, int g, int b) {
    return TRGB{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(r)};
}

// A width x height picture whose pixel i is f(i).
template <class F>
void fill_rgb(TPxBitmap& b, int width, int height, F f) {
    b.Allocate(width, height, pxRGB24);
    for (int y = 0; y < height; ++y) {
        // The cast holds only for pxRGB24, where a row is a run of three-byte pixels.
        TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < width; ++x) row[x] = f(y * width + x);
    }
}

// The sum of the channel differences, from 0 for equal colours to 765 for black against white.
int distance(const TRGB& a, const TRGB& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST(Quantizer, ExactPaletteInOrderOfFirstAppearance) {
    const TRGB five[] = {colour(9, 0, 0), colour(0, 200, 0), colour(1, 2, 3), colour(0, 0, 255),
                         colour(50, 60, 70)};
    TPxBitmap b;
    // The expression picks entries 0, 1, 2, 4, 0, 2, 3, 4, 1, 2, 4, 0, so entry 4 is seen before
    // entry 3. A palette in the order of the array would therefore fail.
    fill_rgb(b, 3, 4, [&](int i) { return five[(i * 7 / 5) % 5]; });
    // The filler colour marks the entries past the five found, so that a write to them shows.
    std::vector<TRGB> palette(16, colour(7, 7, 7));
    TPxQuantizer q(b, palette, 16);
    ASSERT_TRUE(q.HasExactPalette());
    std::vector<TRGB> order;
    for (int i = 0; i < 12; ++i) {
        const TRGB c = five[(i * 7 / 5) % 5];
        if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(palette[i], order[i]);
        EXPECT_EQ(q.IndexOfRGB(order[i]), i);
    }
    EXPECT_EQ(palette[5], colour(7, 7, 7));  // the rest is not touched
    EXPECT_EQ(q.IndexOfRGB(colour(1, 1, 1)), -1);
}

TEST(Quantizer, GreyStepsKeepBlackAndWhite) {
    TPxBitmap b;
    b.Allocate(4, 1, pxGray8);
    std::vector<TRGB> palette(4);
    TPxQuantizer q(b, palette, 4);
    EXPECT_TRUE(q.IsGray());
    EXPECT_EQ(palette[0], colour(0, 0, 0));
    EXPECT_EQ(palette[1], colour(85, 85, 85));
    EXPECT_EQ(palette[2], colour(170, 170, 170));
    EXPECT_EQ(palette[3], colour(255, 255, 255));
    // The four steps lie 85 apart and the nearest one wins. The first border is at 42.5, which
    // parts 42 from 43, and the last is at 212.5, so 213 already goes to white.
    const struct {
        int grey;
        int index;
    } cases[] = {{0, 0}, {42, 0}, {43, 1}, {200, 2}, {213, 3}, {255, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(q.IndexOfRGB(colour(c.grey, c.grey, c.grey)), c.index) << c.grey;
}

TEST(Quantizer, GreyColourPictureTakesGreySteps) {
    TPxBitmap b;
    // The 25 greys run from 0 to 240. With 256 entries the step is 1, so each grey is its own
    // index and entry 255 is white although the picture holds no white.
    fill_rgb(b, 5, 5, [](int i) { return colour(i * 10, i * 10, i * 10); });
    std::vector<TRGB> palette(256);
    TPxQuantizer q(b, palette, 256);
    EXPECT_FALSE(q.HasExactPalette());
    EXPECT_TRUE(q.IsGray());
    EXPECT_EQ(palette[255], colour(255, 255, 255));
    EXPECT_EQ(q.IndexOfRGB(colour(130, 130, 130)), 130);
}

TEST(Quantizer, FewGreysOffTheStepsKeepThemselves) {
    // With 16 entries the steps are multiples of 17. The second row fits them (17 = 1 * 17, 136 =
    // 8 * 17), while 128 and 192 fall between two steps and need a palette of their own.
    const struct {
        const char* name;
        std::vector<int> greys;
        bool exact;
    } cases[] = {
        {"between the steps", {0, 128, 192, 255}, true},
        {"on the steps", {0, 17, 136, 255}, false},  // 16 steps of 17
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        fill_rgb(b, 4, 1, [&](int i) { return colour(c.greys[i], c.greys[i], c.greys[i]); });
        std::vector<TRGB> palette(16);
        TPxQuantizer q(b, palette, 16);
        EXPECT_EQ(q.HasExactPalette(), c.exact);
        EXPECT_EQ(q.IsGray(), !c.exact);  // grey files store levels, palette files indexes
        for (const int v : c.greys)
            EXPECT_EQ(palette[q.IndexOfRGB(colour(v, v, v))], colour(v, v, v));
    }
}

// CMYK and 48-bit pictures hold colours, not grey: they are quantized as their 24-bit colours.
TEST(Quantizer, CmykAndRgb48PicturesKeepTheirColours) {
    for (const TPxPixelFormat f : {pxCMYK, pxRGB48}) {
        SCOPED_TRACE(f);
        TPxBitmap b;
        fill_rgb(b, 2, 1, [](int i) { return i == 0 ? colour(255, 0, 0) : colour(0, 0, 255); });
        b.SetPixelFormat(f);
        std::vector<TRGB> palette(4);
        TPxQuantizer q(b, palette, 4);
        EXPECT_FALSE(q.IsGray());
        EXPECT_EQ(palette[q.IndexOfRGB(colour(255, 0, 0))], colour(255, 0, 0));
        EXPECT_EQ(palette[q.IndexOfRGB(colour(0, 0, 255))], colour(0, 0, 255));
        // Quantizing reads the picture as 24-bit colours but leaves its own format as it was.
        EXPECT_EQ(b.PixelFormat(), f);
    }
}

TEST(Quantizer, OwnPaletteOfAPalettePicture) {
    TPxBitmap b;
    b.Allocate(2, 2, pxPalette8);
    b.SetPaletteEntry(3, colour(10, 20, 30));
    std::vector<TRGB> palette(256);
    TPxQuantizer q(b, palette, 256);
    EXPECT_EQ(palette[3], colour(10, 20, 30));
    EXPECT_EQ(q.IndexOfRGB(colour(10, 20, 30)), 3);
    // A colour that is not in the picture's own palette gives the palette length here, not the -1
    // of an exact palette.
    EXPECT_EQ(q.IndexOfRGB(colour(11, 20, 30)), b.PaletteLength());
}

TEST(Quantizer, MethodFollowsTheColourCount) {
    TPxBitmap b;
    // All 300 colours differ: red and green repeat after 256 pixels, but blue has moved on by then
    // (0 at pixel 0, 85 at pixel 256). That is more than the largest palette can hold exactly.
    fill_rgb(b, 20, 15, [](int i) { return colour(i % 256, (i * 37) % 256, (i / 3) % 256); });
    for (int n : {256, 128, 64, 16}) {
        SCOPED_TRACE(n);
        std::vector<TRGB> palette(n);
        TPxQuantizer q(b, palette, n);
        ASSERT_FALSE(q.HasExactPalette());
        EXPECT_EQ(q.Method(), n >= 128 ? 0 : 1);
        std::set<int> used;
        double total = 0;
        for (int i = 0; i < 300; ++i) {
            const TRGB c = colour(i % 256, (i * 37) % 256, (i / 3) % 256);
            const int k = q.IndexOfRGB(c);
            // These two stop the test before a bad index is used on the palette below.
            ASSERT_GE(k, 0);
            ASSERT_LT(k, n);
            used.insert(k);
            total += distance(c, palette[k]);
        }
        // Far better than one colour for all: the palette follows the picture.
        EXPECT_GT(used.size(), static_cast<std::size_t>(n / 4));
        EXPECT_LT(total / 300, 90);
    }
}

TEST(Quantizer, NeuQuantOnAPictureSmallerThanItsStep) {
    // 169 pixels, all different: the sampling step (499 pixels) wraps around many times.
    TPxBitmap b;
    fill_rgb(b, 13, 13, [](int i) { return colour(i, 255 - i, (i * 5) % 256); });
    std::vector<TRGB> palette(128);
    TPxQuantizer q(b, palette, 128, 100);
    EXPECT_EQ(q.Method(), 0);
    // This is the colour of pixel 0. The learned palette only comes near the picture's colours,
    // hence a tolerance instead of equality.
    const int k = q.IndexOfRGB(colour(0, 255, 0));
    EXPECT_LT(distance(palette[k], colour(0, 255, 0)), 40);
}

TEST(Quantizer, MedianCutOfOneColour) {
    TPxBitmap b;
    // Two colours in the same 5-bit cell: not exact for one colour, one box.
    fill_rgb(b, 4, 4, [](int i) { return i % 2 ? colour(100, 50, 200) : colour(101, 51, 201); });
    std::vector<TRGB> palette(1, colour(1, 1, 1));
    TPxQuantizer q(b, palette, 1);
    EXPECT_EQ(q.Method(), 1);
    // The result is the lower corner of the 5-bit cell: 100 and 101 both give 12 * 8 = 96, 50 and
    // 51 give 6 * 8 = 48, and 200 and 201 give 25 * 8 = 200.
    EXPECT_EQ(palette[0], colour(96, 48, 200));
    EXPECT_EQ(q.IndexOfRGB(colour(0, 0, 0)), 0);
}

TEST(Quantizer, SampleFactor) {
    // A quality from 0 to 100 sets the factor itself, from 30 down to 1. With -1 the pixel count
    // decides, and the factor stays at 30 however large the picture; the last count needs 64 bits.
    const struct {
        int quality;
        std::int64_t pixels;
        int factor;
    } cases[] = {{100, 10, 1},
                 {0, 10, 30},
                 {50, 10, 15},
                 {-1, 1000, 1},
                 {-1, 150000, 15},
                 {-1, 12000000, 30},
                 {-1, std::int64_t{1} << 40, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(TPxQuantizer::SampleFactor(c.quality, c.pixels), c.factor)
            << c.quality << " " << c.pixels;
}

}  // namespace
}  // namespace trovane
