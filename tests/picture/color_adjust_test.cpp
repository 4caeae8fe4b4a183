/*
 * Builds small pictures whose pixels follow a formula, runs a colour operation on them, and
 * compares the result with numbers that can be worked out by hand. Editing operations go through a
 * TImagingProc, which must have a picture attached before the call and records an undo caption
 * that is checked with the pixels. Averages, histograms, thresholds, HSL and histogram matching
 * are free functions called directly on pictures or colours. The threshold tests build on the
 * luminance and average rules that the earlier tests pin down.
 */
#include "picture/color_adjust.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

class ColorAdjustTest : public StorageTest {
protected:
    // The bits of a pxBW1 picture, one string per row ('1' white).
    static std::vector<std::string> bits(const TPxBitmap& b) {
        std::vector<std::string> rows;
        for (int y = 0; y < b.Height(); ++y) {
            std::string s;
            for (int x = 0; x < b.Width(); ++x) s += bit(b, x, y) ? '1' : '0';
            rows.push_back(s);
        }
        return rows;
    }
};

// Runs each TEST_P body twice, with false and with true, so one set of expected values has to hold
// for both. The HSL test is a plain TEST and runs once, since it handles colours without a
// picture.
INSTANTIATE_TEST_SUITE_P(Storage, ColorAdjustTest, ::testing::Values(false, true), StorageName);

TEST_P(ColorAdjustTest, IntensityClampsEachChannel) {
    auto p = rgb(4, 3, [](int x, int y) {
        return MakeRGB(static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 100), 200);
    });
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // Red is at most 3 * 60 = 180, so +300 pushes even the 0 column past 255. Blue is 200 - 300 =
    // -100 and stops at 0. Green gets 0 and must keep its y * 100.
    proc.IntensityRGBall(300, 0, -300);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(p->GetPixelRGB(x, y), MakeRGB(255, static_cast<std::uint8_t>(y * 100), 0));
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"IntensityRGBall 300,0,-300"}));
}

TEST_P(ColorAdjustTest, ContrastAroundTheMean) {
    // Top half black, bottom half grey 200: mean 100.
    auto make = [] { return rgb(4, 4, [](int, int y) { return y < 2 ? grey(0) : grey(200); }); };
    // Black lies 100 below the mean and grey 100 above it. Doubling gives 100 - 200 = -100 and 100
    // + 200 = 300, clamped to 0 and 255; mirroring gives 200 and 0 with no clamping.
    const struct {
        int value;
        int black, grey;
    } kCases[] = {
        {0, 0, 200},       // factor 65536
        {-100, 100, 100},  // flattened to the mean
        {10, 0, 255},      // distance doubled
        {-400, 200, 0},    // mirrored around the mean
        {5000, 0, 255},    // (c - mean) * factor no longer fits 32 bits
        {2147483647, 0, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        // Contrast changes the pixels in place and adds a caption, so each case needs a new
        // picture and a new proc.
        auto p = make();
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        proc.Contrast(c.value);
        EXPECT_EQ(p->GetPixelRGB(1, 0), grey(c.black));
        EXPECT_EQ(p->GetPixelRGB(2, 3), grey(c.grey));
        EXPECT_EQ(proc.UndoCaptions(),
                  (std::vector<std::string>{"Contrast " + std::to_string(c.value)}));
    }
}

TEST_P(ColorAdjustTest, ConvertToGrayKeepsTwentyFourBits) {
    auto p = rgb(2, 2, [](int x, int) { return x ? MakeRGB(255, 0, 0) : MakeRGB(10, 200, 30); });
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    proc.ConvertToGray();
    EXPECT_EQ(p->PixelFormat(), pxRGB24);
    // Pure red weighs 255 * 21 / 100 = 53.55, and the fraction is dropped, not rounded.
    EXPECT_EQ(p->GetPixelRGB(1, 0), grey(53));
    EXPECT_EQ(p->GetPixelRGB(0, 1), grey((10 * 21 + 200 * 71 + 30 * 8) / 100));

    TPxBitmap g;  // other formats: snapshot, no change
    g.Allocate(2, 2, pxGray8);
    g.SetPixelByte(0, 0, 77);
    proc.SetAttachedPxBitmap(&g);
    proc.ConvertToGray();
    EXPECT_EQ(g.GetPixelByte(0, 0), 77);
    // ConvertToGray has now run twice on this proc, yet the count is 1 after the switch to the
    // second picture.
    EXPECT_EQ(proc.UndoCount(), 1);
}

TEST_P(ColorAdjustTest, AverageColorDividesTwice) {
    int r, g, b;
    auto row =
        rgb(3, 1, [](int x, int) { return MakeRGB(static_cast<std::uint8_t>(10 + 10 * x), 0, 0); });
    AverageColor(*row, r, g, b);
    EXPECT_EQ(r, 20);
    // Row means 1 (0, 2 -> 1) and 2 (1, 4 -> 2, integer division) give 1.
    auto two = rgb(2, 2, [](int x, int y) { return grey(y == 0 ? 2 * x : 1 + 3 * x); });
    AverageColor(*two, r, g, b);
    EXPECT_EQ(r, 1);
    // The three outputs still hold 1 from the call above, so a sum of 0 shows they are written
    // even when there are no pixels to divide by.
    TPxBitmap empty;
    AverageColor(empty, r, g, b);
    EXPECT_EQ(r + g + b, 0);
}

TEST_P(ColorAdjustTest, AverageColorReadsEveryFormat) {
    struct Case {
        const char* name;
        TPxPixelFormat format;
        std::vector<std::uint8_t> pixel;  // the first pixel's bytes
        int r, g, b;
    };
    const float half = 0.5f;
    std::vector<std::uint8_t> f(4);
    std::memcpy(f.data(), &half, 4);
    // The byte lists pin the storage order: 16-bit words have the low byte first and average to
    // their high byte, pxRGB24 stores blue first, and pxRGB48 stores red first. Float 0.5 becomes
    // 127.5 and is cut to 127.
    const Case kCases[] = {
        {"bw1", pxBW1, {0x80}, 255, 255, 255},
        {"gray8", pxGray8, {99}, 99, 99, 99},
        {"gray16", pxGray16, {0xFF, 0x12}, 0x12, 0x12, 0x12},
        {"rgb24", pxRGB24, {1, 2, 3}, 3, 2, 1},
        {"float", px32f, f, 127, 127, 127},
        {"rgb48", pxRGB48, {0, 10, 0, 20, 0, 30}, 10, 20, 30},
        {"cmyk no ink", pxCMYK, {255, 255, 255, 255}, 255, 255, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap p;
        p.Allocate(1, 1, c.format);
        // Raw bytes go straight into the row, bypassing the pixel setters, so the layout itself is
        // tested.
        std::memcpy(p.ScanLine(0), c.pixel.data(), c.pixel.size());
        int r, g, b;
        AverageColor(p, r, g, b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}));
    }
    // Kept out of the table because the palette entry must be filled too. The average is the
    // entry's colour, not the index 3.
    TPxBitmap pal;
    pal.Allocate(1, 1, pxPalette8);
    pal.SetPaletteEntry(3, MakeRGB(7, 8, 9));
    pal.ScanLine(0)[0] = 3;
    int r, g, b;
    AverageColor(pal, r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{7, 8, 9}));
}

TEST_P(ColorAdjustTest, LuminanceHistogramCountsLevels) {
    auto p = rgb(3, 2, [](int x, int) { return x == 0 ? MakeRGB(255, 0, 0) : grey(9); });
    TPxHistogram h;
    // Old counts must be cleared: if they were added to, level 53 would hold 7 instead of 2.
    h.fill(5);
    LuminanceHistogram(*p, h);
    EXPECT_EQ(h[53], 2);
    EXPECT_EQ(h[9], 4);
    std::int64_t total = 0;
    for (auto n : h) total += n;
    EXPECT_EQ(total, 6);
}

TEST_P(ColorAdjustTest, ThresholdToOneBit) {
    // A ramp 120..135 along x.
    auto ramp = rgb(16, 2, [](int x, int) { return grey(120 + x); });
    TPxBitmap bw;
    bw.Allocate(16, 2, pxBW1);
    TPxIOProgress progress;
    std::vector<int> seen;
    progress.OnProgress = [&](platform::TObject*, int per) { seen.push_back(per); };
    // A level equal to the threshold turns white: x = 8 has level 128 and is the first '1'.
    ThresholdToBW1(*ramp, bw, 128, &progress);
    EXPECT_EQ(bits(bw)[0], "0000000011111111");
    // Two rows are divided as 2.5, so a row is worth 40 percent and the last report is 80, not
    // 100.
    EXPECT_DOUBLE_EQ(progress.PercentPerRow, 100 / 2.5);
    EXPECT_EQ(seen, (std::vector<int>{40, 80}));

    // Average: black top, white bottom -> (127, 127, 127), threshold 127.
    auto halves = rgb(9, 4, [](int, int y) { return grey(y < 2 ? 0 : 255); });
    TPxBitmap bw2;
    bw2.Allocate(9, 4, pxBW1);
    ThresholdToBW1(*halves, bw2, kThresholdAverage, nullptr);
    EXPECT_EQ(bits(bw2),
              (std::vector<std::string>{"000000000", "000000000", "111111111", "111111111"}));
    EXPECT_EQ(bw2.ScanLine(2)[1], 0x80);  // bits past the width stay clear
}

TEST_P(ColorAdjustTest, AverageThresholdOfOneLevelCutsAtMidGrey) {
    // Every pixel at the mean: a black page must not turn white.
    const struct {
        TRGB colour;
        const char* row;
    } kCases[] = {{grey(0), "00000"},
                  {grey(127), "00000"},
                  {grey(128), "11111"},
                  {grey(255), "11111"},
                  {MakeRGB(0, 0, 255), "00000"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.colour.r) * 65536 + c.colour.g * 256 + c.colour.b);
        auto flat = rgb(5, 3, [&](int, int) { return c.colour; });
        TPxBitmap bw;
        bw.Allocate(5, 3, pxBW1);
        ThresholdToBW1(*flat, bw, kThresholdAverage, nullptr);
        for (const auto& row : bits(bw)) EXPECT_EQ(row, c.row);
    }
}

TEST_P(ColorAdjustTest, MaximumEntropyThreshold) {
    // One colour: no level scores, threshold stays -2, all white.
    auto flat = rgb(5, 3, [](int, int) { return grey(40); });
    TPxBitmap bw;
    bw.Allocate(5, 3, pxBW1);
    ThresholdToBW1(*flat, bw, kThresholdMaxEntropy, nullptr);
    for (const auto& row : bits(bw)) EXPECT_EQ(row, "11111");

    // Two clusters: the threshold falls between them.
    auto two = rgb(8, 8, [](int x, int y) { return grey((x + y) % 2 ? 200 + x : 30 + y); });
    TPxHistogram h;
    LuminanceHistogram(*two, h);
    const int t = MaxEntropyThreshold(h);
    // The dark cells span 30 to 37 and the bright ones 200 to 207. As the threshold level itself
    // turns white, 200 still separates them, but 37 would whiten the darkest cluster's top level.
    EXPECT_GT(t, 37);
    EXPECT_LE(t, 200);
    TPxBitmap bw2;
    bw2.Allocate(8, 8, pxBW1);
    ThresholdToBW1(*two, bw2, kThresholdMaxEntropy, nullptr);
    const auto rows = bits(bw2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(rows[y][x], (x + y) % 2 ? '1' : '0');

    // Two clean levels half and half score no level: black stays black.
    auto bilevel = rgb(4, 2, [](int x, int) { return grey(x < 2 ? 0 : 255); });
    TPxBitmap bw3;
    bw3.Allocate(4, 2, pxBW1);
    ThresholdToBW1(*bilevel, bw3, kThresholdMaxEntropy, nullptr);
    EXPECT_EQ(bits(bw3), (std::vector<std::string>{"0011", "0011"}));
}

TEST(ColorAdjustHsl, KnownValuesAndRoundTrip) {
    double h, s, l;
    RGBToHSL(MakeRGB(255, 0, 0), h, s, l);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    EXPECT_EQ(HSLToRGB(0, 1, 0.5), MakeRGB(255, 0, 0));
    EXPECT_EQ(HSLToRGB(0.3, 0, 0.5), MakeRGB(128, 128, 128));  // 127.5 rounds to even
    RGBToHSL(MakeRGB(0, 0, 255), h, s, l);
    // Hue runs from 0 to 1 for the full circle, so blue at 240 of 360 degrees is 2/3.
    EXPECT_NEAR(h, 2.0 / 3.0, 1e-12);
    for (const TRGB c :
         {MakeRGB(12, 200, 99), MakeRGB(250, 250, 1), MakeRGB(3, 4, 5), MakeRGB(128, 0, 255)}) {
        RGBToHSL(c, h, s, l);
        EXPECT_GE(h, 0);
        EXPECT_LE(h, 1);
        const TRGB back = HSLToRGB(h, s, l);
        // Converting back rounds to whole bytes, so each channel may be off by one.
        EXPECT_NEAR(back.r, c.r, 1);
        EXPECT_NEAR(back.g, c.g, 1);
        EXPECT_NEAR(back.b, c.b, 1);
    }
}

TEST_P(ColorAdjustTest, MatchHistogramBringsTonesOver) {
    auto pattern = [](int x, int y) {
        return MakeRGB(static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                       static_cast<std::uint8_t>((x + y) * 4));
    };
    auto ref = rgb(32, 32, pattern);
    auto self = rgb(32, 32, pattern);
    // The second argument is changed to match the first. With equal histograms the mapping should
    // be close to identity; 8 is the gap between neighbouring red or green levels.
    MatchHistogram(*ref, *self);
    for (int y = 0; y < 32; y += 5)
        for (int x = 0; x < 32; x += 3) {
            const TRGB a = self->GetPixelRGB(x, y), b = ref->GetPixelRGB(x, y);
            EXPECT_NEAR(a.r, b.r, 8);
            EXPECT_NEAR(a.g, b.g, 8);
            EXPECT_NEAR(a.b, b.b, 8);
        }

    // A dark 48-bit picture matched to a bright reference becomes bright, words x * 257.
    auto bright = rgb(8, 8, [](int x, int) { return grey(200 + x); });
    TPxBitmap dark;
    dark.Allocate(8, 8, pxRGB48);
    // Red reaches only 7000, a high byte of 27, and green and blue are all zero, while the
    // reference starts at 200. Even the constant blue channel must be lifted to that range.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dark.SetPixelRGB48(x, y, TRGB48{static_cast<std::uint16_t>(x * 1000), 0, 0});
    MatchHistogram(*bright, dark);
    const TRGB48 px = dark.GetPixelRGB48(7, 0);
    EXPECT_GE(px.r >> 8, 200);
    // Multiplying by 257 repeats a byte in both halves of the word: 207 * 257 = 53199 = 0xCFCF.
    // The remainder check holds only for such words.
    EXPECT_EQ(px.r % 257, 0);
    EXPECT_GE(px.b >> 8, 200);
}

}  // namespace
}  // namespace trovane
