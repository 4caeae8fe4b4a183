/*
 * Checks how TPxBitmap reads, writes, fills, copies, moves and resizes pixels, and how its Full
 * flag follows those operations. The parametrised tests run through LocationTest, which sets the
 * global MemoryThresholdOverride before a body allocates its pictures, so the same expectations
 * must hold in memory and in a temporary file. A test usually allocates, writes a known pattern,
 * runs one operation, then compares single pixels or raw row bytes. Raw bytes matter because rows
 * are padded and colour structs differ in channel order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

constexpr int kWhite = 0xFFFFFF;

// Each test runs with pictures in memory and in temporary files.
class PixelAccess : public LocationTest {};

INSTANTIATE_TEST_SUITE_P(Storage, PixelAccess, ::testing::Values(pxMemory, pxTempFile),
                         LocationName);

// Gives pixel (x, y) the value y * 16 + x + 1, so (3, 2) holds 36. Values are distinct and
// non-zero up to 16 columns by 15 rows, so a 0 found in a target means that nothing was written
// there.
void Numbered(TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixelByte(x, y, static_cast<std::uint8_t>(y * 16 + x + 1));
}

TEST_P(PixelAccess, TypedAccessorsAndFull) {
    TPxBitmap g16, f, c, rgb, r48;
    g16.Allocate(3, 2, pxGray16);
    f.Allocate(3, 2, px32f);
    c.Allocate(3, 2, pxCMYK);
    rgb.Allocate(3, 2, pxRGB24);
    r48.Allocate(3, 2, pxRGB48);
    // The flag is set by hand over zero pixels, so what follows tests how the setters treat the
    // flag and not what the pictures contain.
    for (TPxBitmap* b : {&g16, &f, &c, &rgb, &r48}) b->SetFull(true);

    g16.SetPixelWord(2, 1, 65535);
    f.SetPixelFloat(2, 1, 1.0f);
    // This value is not white, yet the picture still counts as Full below: SetPixelDWord does not
    // clear the flag. That is why c is absent from the second loop.
    c.SetPixelDWord(2, 1, 0x11223344);
    rgb.SetPixelRGB(2, 1, TRGB{255, 255, 255});
    r48.SetPixelRGB48(2, 1, TRGB48{65535, 65535, 65535});
    EXPECT_EQ(g16.GetPixelWord(2, 1), 65535);
    EXPECT_EQ(f.GetPixelFloat(2, 1), 1.0f);
    EXPECT_EQ(c.GetPixelDWord(2, 1), 0x11223344u);
    EXPECT_EQ(c.ScanLine(1)[8], 0x44);  // first byte in the low byte
    EXPECT_EQ(rgb.GetPixelRGB(2, 1), (TRGB{255, 255, 255}));
    EXPECT_EQ(r48.GetPixelRGB48(2, 1), (TRGB48{65535, 65535, 65535}));
    for (TPxBitmap* b : {&g16, &f, &c, &rgb, &r48}) EXPECT_TRUE(b->Full());

    // Each write misses the maximum in at least one channel, if only by one step (65534, 254), and
    // that is enough to clear the flag.
    g16.SetPixelWord(0, 0, 65534);
    f.SetPixelFloat(0, 0, 0.999f);
    rgb.SetPixelRGB(0, 0, TRGB{255, 254, 255});
    r48.SetPixelRGB48(0, 0, TRGB48{65535, 0, 65535});
    for (TPxBitmap* b : {&g16, &f, &rgb, &r48}) EXPECT_FALSE(b->Full());

    TPxBitmap g;
    g.Allocate(2, 2, pxGray8);
    g.SetFull(true);
    EXPECT_EQ(g.GetAlpha(1, 1), 255);  // creates the alpha channel
    // A value below 255 clears Full on the alpha channel and on the picture that owns it.
    g.SetAlpha(1, 1, 10);
    EXPECT_EQ(g.AlphaChannel()->GetPixelByte(1, 1), 10);
    EXPECT_FALSE(g.AlphaChannel()->Full());
    EXPECT_FALSE(g.Full());
}

TEST(PixelAccessFormats, GetPixelAsRGBEveryFormat) {
    TPxBitmap bw, pal, g8, g16, rgb, f, cmyk, r48, none;
    bw.Allocate(9, 1, pxBW1);
    bw.ScanLine(0)[1] = 0x80;  // pixel 8
    pal.Allocate(1, 1, pxPalette8);
    pal.SetPaletteEntry(3, TRGB{1, 2, 3});
    pal.SetPixelByte(0, 0, 3);
    g8.Allocate(1, 1, pxGray8);
    g8.SetPixelByte(0, 0, 77);
    g16.Allocate(1, 1, pxGray16);
    g16.SetPixelWord(0, 0, 0x1234);
    rgb.Allocate(1, 1, pxRGB24);
    rgb.SetPixelRGB(0, 0, TRGB{5, 6, 7});
    f.Allocate(1, 1, px32f);
    f.SetPixelFloat(0, 0, 0.5f);
    cmyk.Allocate(1, 1, pxCMYK);
    // The fourth byte scales the other three: red is 128 * 128 / 255 = 64, green and blue are 255
    // * 128 / 255 = 128.
    const std::uint8_t ink[4] = {128, 255, 255, 128};
    std::memcpy(cmyk.ScanLine(0), ink, 4);
    r48.Allocate(1, 1, pxRGB48);
    // TRGB48 lists red first and TRGB blue first, so the expected high bytes appear in reverse
    // order in the table.
    r48.SetPixelRGB48(0, 0, TRGB48{0x1100, 0x2200, 0x3300});

    // Fractions are cut, not rounded: float 0.5 gives 127 from 127.5. A picture without a format
    // reads as black instead of failing.
    const struct {
        const char* name;
        TPxBitmap* b;
        int x;
        TRGB want;
    } kCases[] = {
        {"bw set", &bw, 8, {255, 255, 255}},
        {"bw clear", &bw, 7, {0, 0, 0}},
        {"palette", &pal, 0, {1, 2, 3}},
        {"gray8", &g8, 0, {77, 77, 77}},
        {"gray16 high byte", &g16, 0, {0x12, 0x12, 0x12}},
        {"rgb24", &rgb, 0, {5, 6, 7}},
        {"float", &f, 0, {127, 127, 127}},
        {"cmyk", &cmyk, 0, {128, 128, 64}},
        {"rgb48", &r48, 0, {0x33, 0x22, 0x11}},
        {"no format", &none, 0, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.b->GetPixelAsRGB(c.x, 0), c.want);
    }
}

TEST_P(PixelAccess, FillAndFillRect) {
    TPxBitmap f;
    f.Allocate(2, 2, px32f);
    f.Fill(0.5);
    EXPECT_EQ(f.GetPixelFloat(1, 1), 0.5f);
    EXPECT_FALSE(f.Full());
    // Corners are inclusive, so this covers the whole 2 x 2 picture. Unlike Fill, FillRect does
    // not keep the fraction of 0.5, and the float pixels become 0.0.
    f.FillRect(0, 0, 1, 1, 0.5);
    EXPECT_EQ(f.GetPixelFloat(1, 1), 0.0f);
    f.Fill(1.0);
    EXPECT_TRUE(f.Full());

    // Every pixel bit set, the row padding left zero.
    TPxBitmap bw;
    bw.Allocate(13, 3, pxBW1);
    bw.Fill(1);
    EXPECT_TRUE(bw.Full());
    for (int y = 0; y < 3; ++y) {
        const std::uint8_t* row = bw.ScanLine(y);
        EXPECT_EQ(row[0], 0xFF);
        // Pixels 8 to 12 are the top five bits of the second byte, 11111000. The three unused bits
        // stay clear.
        EXPECT_EQ(row[1], 0xF8);
        EXPECT_EQ(row[2], 0);
        EXPECT_EQ(row[3], 0);
    }
    // Clears pixels 2, 3 and 4, leaving 11000111.
    bw.FillRect(2, 1, 4, 1, 0);
    EXPECT_EQ(bw.ScanLine(1)[0], 0xC7);
    EXPECT_TRUE(bw.Full());  // FillRect leaves Full alone

    TPxBitmap g;
    g.Allocate(10, 10, pxGray8);
    // The rectangle is clipped to the picture. The next one has its right and bottom edges before
    // its left and top, so it paints nothing.
    g.FillRect(-5, -5, 1000, 1000, 200);
    g.FillRect(5, 5, 2, 2, 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(g.GetPixelByte(x, y), 200);
    g.FillRect(3, 4, 5, 4, 9);
    EXPECT_EQ(g.GetPixelByte(2, 4), 200);
    EXPECT_EQ(g.GetPixelByte(3, 4), 9);
    EXPECT_EQ(g.GetPixelByte(5, 4), 9);
    EXPECT_EQ(g.GetPixelByte(6, 4), 200);
    EXPECT_EQ(g.GetPixelByte(3, 5), 200);

    const struct {
        TPxPixelFormat format;
        bool full;
    } kColour[] = {{pxRGB24, true}, {pxCMYK, true}, {pxRGB48, true}};
    for (const auto& c : kColour) {
        TPxBitmap b;
        b.Allocate(3, 1, c.format);
        // The lowest byte of a fill colour is red, so 0x00332211 further down means red 0x11,
        // green 0x22 and blue 0x33.
        b.Fill(0x0000FF);  // red
        EXPECT_FALSE(b.Full());
        b.Fill(kWhite);
        EXPECT_EQ(b.Full(), c.full);
    }
    TPxBitmap rgb;
    rgb.Allocate(3, 1, pxRGB24);
    rgb.Fill(0x00332211);
    EXPECT_EQ(rgb.GetPixelRGB(2, 0), (TRGB{0x33, 0x22, 0x11}));
    TPxBitmap r48;
    r48.Allocate(1, 1, pxRGB48);
    // Each 8-bit channel is widened to the full 16-bit range, so 255 becomes 65535.
    r48.Fill(0x0000FF);
    EXPECT_EQ(r48.GetPixelRGB48(0, 0), (TRGB48{65535, 0, 0}));
}

TEST_P(PixelAccess, CopyRectToClipping) {
    TPxBitmap src, dst;
    src.Allocate(16, 4, pxGray8);
    Numbered(src);
    dst.Allocate(8, 4, pxGray8);

    // The arguments are source x and y, target x and y, width and height. Cutting three columns
    // off the left of the target moves the source start by three as well.
    src.CopyRectTo(dst, 2, 0, -3, 0, 10, 1);  // 7 columns from column 5 to column 0
    for (int x = 0; x < 7; ++x) EXPECT_EQ(dst.GetPixelByte(x, 0), src.GetPixelByte(5 + x, 0));
    EXPECT_EQ(dst.GetPixelByte(7, 0), 0);

    // Here the source start does not move: column 0, value 17, lands in column 7.
    src.CopyRectTo(dst, 0, 1, 50, 1, 4, 1);  // past the right edge: the last column only
    EXPECT_EQ(dst.GetPixelByte(7, 1), src.GetPixelByte(0, 1));
    EXPECT_EQ(dst.GetPixelByte(6, 1), 0);

    TPxBitmap bw, gray, rgb;
    bw.Allocate(8, 1, pxBW1);
    bw.ScanLine(0)[0] = 0xA0;
    gray.Allocate(8, 1, pxGray8);
    // A one-bit source leaves a grey target untouched, while an RGB24 target gets it expanded to
    // black and white.
    bw.CopyRectTo(gray, 0, 0, 0, 0, 8, 1);
    EXPECT_TRUE(gray.IsAllZero());
    rgb.Allocate(4, 1, pxRGB24);
    bw.CopyRectTo(rgb, 0, 0, 1, 0, 3, 1);
    EXPECT_EQ(rgb.GetPixelRGB(1, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(rgb.GetPixelRGB(2, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(rgb.GetPixelRGB(3, 0), (TRGB{255, 255, 255}));

    TPxBitmap bw2;
    bw2.Allocate(16, 1, pxBW1);
    bw2.Fill(1);
    // Pixels 6 and 8 are cleared, on either side of a byte border, so the copy has to shift bits
    // and keep the neighbours in both bytes.
    bw.CopyRectTo(bw2, 0, 0, 5, 0, 4, 1);  // bits 1010 at bit 5
    EXPECT_EQ(bw2.ScanLine(0)[0], 0xFD);
    EXPECT_EQ(bw2.ScanLine(0)[1], 0x7F);
}

// Covers two kinds of empty picture, one without a format and one with a format but no pixels,
// each as source or target.
TEST_P(PixelAccess, RectangleOperationsOnEmptyPicturesDoNothing) {
    TPxBitmap empty, empty_same_format, g;
    empty_same_format.Allocate(0, 0, pxGray8);
    g.Allocate(4, 4, pxGray8);
    g.Fill(7);
    g.CopyRectTo(empty, 0, 0, 0, 0, 4, 4);
    g.CopyRectTo(empty_same_format, 0, 0, 2, 2, 4, 4);
    empty_same_format.CopyRectTo(g, 0, 0, 0, 0, 4, 4);
    empty.MoveRegion(0, 0, 3, 3, 1, 1, 0);
    empty.FillRect(0, 0, 3, 3, 1);
    empty.Fill(1);
    g.MoveRegion(2, 2, 1, 1, 0, 0, 0);  // an empty region
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(g.GetPixelByte(x, y), 7);
}

TEST_P(PixelAccess, MergeAlphaRectTo) {
    TPxBitmap a, b;
    a.Allocate(4, 4, pxRGB24);
    b.Allocate(4, 4, pxRGB24);
    // The first merge creates the missing alpha channels on both pictures, filled with 255.
    a.MergeAlphaRectTo(b, 0, 0, 0, 0, 4, 4);
    ASSERT_TRUE(a.HasAlphaChannel());
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(3, 3), 255);

    b.AlphaChannel()->Fill(10);
    a.AlphaChannel()->Fill(5);
    a.AlphaChannel()->SetPixelByte(1, 1, 99);
    // The larger value wins: 99 replaces 10 at (2, 2), while the source's 5 leaves the 10 at (3,
    // 3). Pixel (1, 1) lies outside the target rectangle.
    a.MergeAlphaRectTo(b, 1, 1, 2, 2, 2, 2);
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(2, 2), 99);
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(3, 3), 10);
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(1, 1), 10);
}

TEST_P(PixelAccess, MoveRegionInsideThePicture) {
    TPxBitmap g;
    g.Allocate(6, 6, pxGray8);
    Numbered(g);
    const std::uint8_t moved = g.GetPixelByte(1, 1);
    // Moves columns and rows 1 to 3 one step right and down. A plain top-down copy would carry the
    // 18 of (1, 1) along the diagonal into (4, 4), where 52 from (3, 3) is expected. Vacated
    // pixels take the last argument, 0.
    g.MoveRegion(1, 1, 3, 3, 2, 2, 0);  // overlapping
    EXPECT_EQ(g.GetPixelByte(2, 2), moved);
    EXPECT_EQ(g.GetPixelByte(4, 4), 3 * 16 + 3 + 1);
    EXPECT_EQ(g.GetPixelByte(1, 1), 0);
    EXPECT_EQ(g.GetPixelByte(0, 0), 1);
}

TEST_P(PixelAccess, ResizeCanvasAligns) {
    TPxBitmap b;
    b.Allocate(10, 10, pxRGB24);
    b.Fill(0x000080);
    b.AlphaChannel()->Fill(200);
    // Alignment 1 centres: (20 - 10) / 2 = 5 new columns on each side, in white with alpha 0.
    b.ResizeCanvas(20, 10, kWhite, 0, 1, 1);
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.AlphaChannel()->Width(), 20);
    for (int x = 0; x < 20; ++x) {
        SCOPED_TRACE(x);
        const bool content = x >= 5 && x < 15;
        EXPECT_EQ(b.GetPixelRGB(x, 9), content ? (TRGB{0, 0, 0x80}) : (TRGB{255, 255, 255}));
        EXPECT_EQ(b.AlphaChannel()->GetPixelByte(x, 9), content ? 200 : 0);
    }

    TPxBitmap s;
    s.Allocate(6, 6, pxGray8);
    Numbered(s);
    // Alignment 2 keeps the right and bottom part, so columns 2 to 5 and rows 3 to 5 remain.
    s.ResizeCanvas(4, 3, 0, 0, 2, 2);
    ASSERT_EQ(s.Width(), 4);
    ASSERT_EQ(s.Height(), 3);
    EXPECT_EQ(s.GetPixelByte(0, 0), 3 * 16 + 2 + 1);
    EXPECT_EQ(s.GetPixelByte(3, 2), 5 * 16 + 5 + 1);
}

TEST_P(PixelAccess, WholePictureTests) {
    TPxBitmap g;
    g.Allocate(3, 2, pxGray8);
    EXPECT_TRUE(g.IsAllZero());
    g.FillRect(0, 0, 2, 1, 255);
    g.SyncFull();  // the pixels decide, not the padding byte of each row
    EXPECT_TRUE(g.Full());
    g.SetPixelByte(1, 1, 254);
    // Puts a wrong value in the flag, so that SyncFull has something to correct from the pixels.
    g.SetFull(true);
    g.SyncFull();
    EXPECT_FALSE(g.Full());
    EXPECT_FALSE(g.IsAllZero());

    TPxBitmap bw;
    bw.Allocate(10, 1, pxBW1);
    bw.ScanLine(0)[0] = 0xFF;
    bw.ScanLine(0)[1] = 0xC0;
    bw.SyncFull();
    EXPECT_TRUE(bw.Full());

    TPxBitmap rgb;
    rgb.Allocate(2, 2, pxRGB24);
    rgb.Fill(0x00404040);
    EXPECT_TRUE(rgb.IsGray());
    rgb.SetPixelRGB(1, 1, TRGB{1, 2, 1});
    EXPECT_FALSE(rgb.IsGray());

    TPxBitmap pal;
    pal.Allocate(1, 1, pxPalette8);
    EXPECT_TRUE(pal.IsGray());
    // No pixel uses entry 255, yet the picture stops being grey: IsGray judges the palette, not
    // the indexes in use.
    pal.SetPaletteEntry(255, TRGB{0, 0, 1});
    EXPECT_FALSE(pal.IsGray());

    TPxBitmap g16;
    g16.Allocate(1, 1, pxGray16);
    EXPECT_TRUE(g16.IsGray());
    TPxBitmap none;
    EXPECT_TRUE(none.IsAllZero());
}

}  // namespace
}  // namespace trovane
