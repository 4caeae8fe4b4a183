/*
 * Checks colour counting and the reduction of pictures to one bit or to a small palette, along
 * with the way back to 24 bits. Most operations run through a TImagingProc on the attached picture
 * and may change its pixel format in place, so the tests look at the format before reading pixels.
 * Reduced pictures of more than two colours stay 24-bit; only the number of distinct colours
 * falls. Undo captions show which calls took a snapshot, and attaching another picture empties
 * that list.
 */
#include "picture/color_reduce.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "picture/bitmap.h"
#include "picture/color_adjust.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "platform/bitmap.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

class ColorReduceTest : public StorageTest {
protected:
    // Counts by brute force through a set of packed values, as an independent check on CountColors
    // and on the palette limits.
    static std::set<std::uint32_t> colours(const TPxBitmap& b) {
        std::set<std::uint32_t> s;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) s.insert(PackRGB(b.GetPixelRGB(x, y)));
        return s;
    }
};

INSTANTIATE_TEST_SUITE_P(Storage, ColorReduceTest, ::testing::Values(false, true), StorageName);

TEST_P(ColorReduceTest, CountColorsByFormat) {
    const TRGB red = MakeRGB(255, 0, 0), blue = MakeRGB(0, 0, 255), green = MakeRGB(0, 255, 0);
    auto p = rgb(2, 2, [&](int x, int y) { return y == 0 ? red : (x ? green : blue); });
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    EXPECT_EQ(proc.CountColors(), 3);
    // Counting only reads, so it leaves no snapshot.
    EXPECT_EQ(proc.UndoCount(), 0);

    TPxBitmap bw, gray;
    bw.Allocate(5, 5, pxBW1);
    gray.Allocate(5, 5, pxGray8);
    proc.SetAttachedPxBitmap(&bw);
    // The answer follows from the format, not from the pixels; for 8-bit grey below it is 0.
    EXPECT_EQ(proc.CountColors(), 2);  // also blank
    proc.SetAttachedPxBitmap(&gray);
    EXPECT_EQ(proc.CountColors(), 0);
}

TEST_P(ColorReduceTest, CountColorsMatchesASetOfNoisyColours) {
    std::mt19937 rng(7);
    auto p = rgb(301, 67, [&](int x, int y) {
        // Repeats (a small range) mixed with colours spread over all 24 bits.
        const std::uint32_t v = (x + y) % 5 == 0 ? rng() % 50 : rng() & 0xFFFFFF;
        return UnpackRGB(v);
    });
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    EXPECT_EQ(proc.CountColors(), static_cast<int>(colours(*p).size()));
    // The area is clipped to the picture, which leaves the one pixel in the bottom right corner.
    EXPECT_EQ(CountColorsInArea(*p, 300, 66, 1000, 1000), 1);
    // The right edge is not part of the area, so left and right both at 5 leave no column.
    EXPECT_EQ(CountColorsInArea(*p, 5, 5, 5, 9), 0);
}

TEST_P(ColorReduceTest, ConvertToTwoColours) {
    auto make = [] { return rgb(16, 8, [](int x, int) { return grey(x < 8 ? 128 : 251); }); };
    {
        auto p = make();
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        std::vector<int> seen;
        proc.OnProgress = [&](platform::TObject* s, int per) {
            // The sender is the TImagingProc itself, not the bitmap.
            EXPECT_EQ(s, &proc);
            seen.push_back(per);
        };
        proc.ConvertTo(2, pxbwThreshold);  // average (128 + 251) / 2 = 189
        ASSERT_EQ(p->PixelFormat(), pxBW1);
        EXPECT_FALSE(bit(*p, 7, 3));
        EXPECT_TRUE(bit(*p, 8, 3));
        // One report for each of the 8 rows.
        EXPECT_EQ(seen.size(), 8u);
        EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertTo 2"}));
    }
    {
        // Ordered: 251 is white everywhere; mid grey (v = 32) is white exactly where the
        // matrix value is below 32 (the matrix entry [x & 7][y & 7]).
        auto p = make();
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        proc.ConvertTo(2, pxbwOrdered);
        ASSERT_EQ(p->PixelFormat(), pxBW1);
        const int kFirstColumn[8] = {0, 32, 8, 40, 2, 34, 10, 42};      // x = 0
        const int kSecondColumn[8] = {48, 16, 56, 24, 50, 18, 58, 26};  // x = 1
        for (int y = 0; y < 8; ++y) {
            SCOPED_TRACE(y);
            // The entries are compared strictly: 0 is below 32 and gives white, 32 is not and
            // gives black. Down the first column this alternates, and the second column is its
            // opposite, so grey 128 becomes a checkerboard.
            EXPECT_EQ(bit(*p, 0, y), kFirstColumn[y] < 32);
            EXPECT_EQ(bit(*p, 1, y), kSecondColumn[y] < 32);
            for (int x = 8; x < 16; ++x) EXPECT_TRUE(bit(*p, x, y));
        }
    }
    {
        // Black must stay black even where the matrix entry is 0, since 0 is not below 0. Row and
        // column 8 are past the 8 x 8 matrix and use its first entries again.
        auto p = rgb(9, 9, [](int, int) { return grey(0); });
        ConvertTo1BitOrdered(*p, nullptr);
        for (int x = 0; x < 9; ++x) EXPECT_FALSE(bit(*p, x, 8));
    }
}

TEST_P(ColorReduceTest, ConvertToAPalette) {
    auto p = rgb(40, 30, [](int x, int y) {
        return MakeRGB(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8),
                       static_cast<std::uint8_t>((x + y) * 3));
    });
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    int reports = 0;
    proc.OnProgress = [&](platform::TObject*, int per) {
        ++reports;
        EXPECT_LT(per, 100);
    };
    proc.ConvertTo(16);
    // The reduced picture keeps its format; the palette shows only in the colours that remain.
    EXPECT_EQ(p->PixelFormat(), pxRGB24);
    EXPECT_LE(colours(*p).size(), 16u);
    // A lower bound as well, so that a result collapsed to a few colours does not pass.
    EXPECT_GT(colours(*p).size(), 4u);
    EXPECT_EQ(reports, 30);

    auto q = rgb(4, 4, [](int x, int) { return grey(x * 10); });
    proc.SetAttachedPxBitmap(q.get());
    proc.ConvertTo(5000);  // past 1024: snapshot, no change
    EXPECT_EQ(q->GetPixelRGB(3, 0), grey(30));
    // The earlier ConvertTo 16 is no longer listed, because the list was emptied when q was
    // attached.
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertTo 5000"}));
}

TEST_P(ColorReduceTest, ConvertToPaletteReturnsTheColours) {
    // Five colours into 16: the exact palette, in order of first appearance; the picture
    // keeps its colours.
    const TRGB kColours[5] = {MakeRGB(9, 0, 0), MakeRGB(0, 9, 0), MakeRGB(0, 0, 9),
                              MakeRGB(9, 9, 9), MakeRGB(1, 2, 3)};
    auto p = rgb(5, 3, [&](int x, int) { return kColours[x]; });
    // Filled with a marker colour, which shows below which entries were written.
    std::vector<TRGB> palette(16, MakeRGB(77, 77, 77));
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    proc.ConvertToPalette(16, palette);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(palette[i], kColours[i]);
    EXPECT_EQ(palette[5], MakeRGB(77, 77, 77));  // entries past the used ones untouched
    for (int x = 0; x < 5; ++x) EXPECT_EQ(p->GetPixelRGB(x, 2), kColours[x]);
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertToPalette"}));

    std::vector<TRGB> two(2);
    // Two colours take the one-bit path instead of building a palette, so the result is plain
    // black and white, whatever the five colours were.
    proc.ConvertToPalette(2, two);
    EXPECT_EQ(p->PixelFormat(), pxBW1);
    EXPECT_EQ(two[0], MakeRGB(0, 0, 0));
    EXPECT_EQ(two[1], MakeRGB(255, 255, 255));

    // A palette shorter than the colour count gets what fits.
    auto q = rgb(5, 3, [&](int x, int) { return kColours[x]; });
    std::vector<TRGB> small(3);
    proc.SetAttachedPxBitmap(q.get());
    // The vector is not enlarged: three of the five colours are stored and nothing is written past
    // its end.
    proc.ConvertToPalette(16, small);
    EXPECT_EQ(small[2], kColours[2]);
}

TEST_P(ColorReduceTest, ConvertToBWThresholdKeepsAlpha) {
    auto p = rgb(4, 2, [](int x, int) { return grey(x * 80); });
    // Set on a single pixel before the conversion, which replaces the pixel rows by one-bit rows
    // and must carry the alpha channel over.
    p->SetAlpha(1, 1, 33);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // The levels are 0, 80, 160 and 240, so the change from black to white falls between x = 1 and
    // x = 2.
    proc.ConvertToBWThreshold(100);
    ASSERT_EQ(p->PixelFormat(), pxBW1);
    EXPECT_FALSE(bit(*p, 1, 0));
    EXPECT_TRUE(bit(*p, 2, 0));
    ASSERT_TRUE(p->HasAlphaChannel());
    EXPECT_EQ(p->GetAlpha(1, 1), 33);
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertToBWThreshold 100"}));
}

TEST_P(ColorReduceTest, OneBitToTwentyFourAndBack) {
    TPxBitmap p;
    p.Allocate(10, 3, pxBW1);
    p.ScanLine(0)[0] = 0xA5;
    p.ScanLine(0)[1] = 0x40;  // x = 9
    p.ScanLine(2)[1] = 0x80;  // x = 8
    p.SetAlpha(9, 0, 7);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(&p);
    proc.ConvertTo24Bit();
    ASSERT_EQ(p.PixelFormat(), pxRGB24);
    const TRGB W = grey(255), K = grey(0);
    // 0xA5 is 10100101 from the left, followed by the 0 and 1 at the top of 0x40.
    const TRGB kRow0[10] = {W, K, W, K, K, W, K, W, K, W};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(p.GetPixelRGB(x, 0), kRow0[x]) << x;
    EXPECT_EQ(p.GetPixelRGB(8, 2), W);
    EXPECT_EQ(p.GetPixelRGB(9, 2), K);
    EXPECT_EQ(p.GetAlpha(9, 0), 7);  // the alpha channel survives the expansion
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"ConvertTo24Bit"}));

    proc.ConvertTo24Bit();  // pxRGB24: nothing, no snapshot
    EXPECT_EQ(proc.UndoCount(), 1);

    platform::TBitmap src, dst;
    src.SetPixelFormat(platform::pf1bit);
    src.SetSize(9, 2);
    // The lowest bit of byte 0 is x = 7 and the top bit of byte 1 is x = 8, so the two white
    // pixels sit on either side of a byte boundary.
    src.ScanLine(1)[0] = 0x01;
    src.ScanLine(1)[1] = 0x80;
    ConvertTBitmap1To24(src, dst, nullptr);
    ASSERT_EQ(dst.PixelFormat(), platform::pf24bit);
    ASSERT_EQ(dst.Width(), 9);
    EXPECT_EQ(dst.ScanLine(1)[3 * 7], 255);
    // The third byte of pixel 8, while the line above reads the first byte of pixel 7.
    EXPECT_EQ(dst.ScanLine(1)[3 * 8 + 2], 255);
    EXPECT_EQ(dst.ScanLine(1)[3 * 6], 0);
}

TEST_P(ColorReduceTest, TwoColourTest) {
    const TRGB black = grey(0), white = grey(255);
    // White text first (top-left) on black: bit 0 black, bit 1 white either way.
    auto text = rgb(12, 4, [&](int x, int y) {
        return (x == 0 && y == 0) || (x == 5 && y == 2) ? white : black;
    });
    TRGB c0{1, 1, 1}, c1{1, 1, 1};
    // The colours are put in order of brightness, not of appearance: white is met first at (0, 0)
    // but still ends up in c1. This lets a caller rely on bit 0 being the darker one.
    auto bw = ConvertTwoColorsTo1Bit(*text, c0, c1);
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(c0, black);
    EXPECT_EQ(c1, white);
    EXPECT_TRUE(bit(*bw, 0, 0));
    EXPECT_TRUE(bit(*bw, 5, 2));
    EXPECT_FALSE(bit(*bw, 1, 0));
    EXPECT_FALSE(bit(*bw, 11, 3));

    // Any format: a grey picture of two levels.
    TPxBitmap g;
    g.Allocate(3, 1, pxGray8);
    g.SetPixelByte(0, 0, 10);
    g.SetPixelByte(1, 0, 200);
    g.SetPixelByte(2, 0, 10);
    bw = ConvertTwoColorsTo1Bit(g, c0, c1);
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(c0, grey(10));
    EXPECT_EQ(c1, grey(200));
    // The mask keeps the three real pixels. Levels 10, 200, 10 give the bits 0, 1, 0, which is
    // 0x40.
    EXPECT_EQ(bw->ScanLine(0)[0] & 0xE0, 0x40);

    auto one = rgb(4, 4, [](int, int) { return grey(9); });
    // One colour is refused just as three are; a result exists only for exactly two.
    EXPECT_EQ(ConvertTwoColorsTo1Bit(*one, c0, c1), nullptr);
    auto three = rgb(4, 4, [](int x, int) { return grey(x % 3); });
    EXPECT_EQ(ConvertTwoColorsTo1Bit(*three, c0, c1), nullptr);
}

TEST(ColorReduceHelpers, FindNearestColor) {
    const TRGB palette[] = {MakeRGB(0, 0, 0), MakeRGB(10, 10, 10), MakeRGB(200, 0, 0)};
    // Both (0, 0, 0) and (10, 10, 10) are 5 away in each channel, so the lower index wins.
    EXPECT_EQ(FindNearestColor(palette, 3, MakeRGB(5, 5, 5)), 0);  // equal distances: first
    EXPECT_EQ(FindNearestColor(palette, 3, MakeRGB(9, 12, 9)), 1);
    EXPECT_EQ(FindNearestColor(palette, 3, 0x00B40000u), 2);  // packed red 180
    // An empty palette also returns 0, so the result alone does not prove that an entry exists.
    EXPECT_EQ(FindNearestColor(palette, 0, MakeRGB(200, 0, 0)), 0);
}

TEST_P(ColorReduceTest, InvertBitmapBitsTwiceRestores) {
    TPxBitmap p;
    p.Allocate(13, 3, pxBW1);
    p.ScanLine(1)[0] = 0x3C;
    InvertBitmapBits(p);
    EXPECT_EQ(p.ScanLine(1)[0], 0xC3);
    // 13 pixels need two bytes, so byte 3 holds no pixel at all and still flips.
    EXPECT_EQ(p.ScanLine(2)[3], 0xFF);  // padding included
    InvertBitmapBits(p);
    EXPECT_EQ(p.ScanLine(1)[0], 0x3C);
    // The second call has to clear the padding again too, otherwise the rows would differ from the
    // original ones.
    EXPECT_TRUE(p.ScanLine(2)[3] == 0 && p.ScanLine(0)[1] == 0);
}

}  // namespace
}  // namespace trovane
