/*
 * Pins down the memory layout of TBitmap and what its pixels, palette and canvas keep when size or
 * format changes. The cases draw through Canvas and then read raw bytes through ScanLine, or the
 * other way round, so both views must agree on row order, padding and colour order.
 */
#include "platform/bitmap.h"

#include <gtest/gtest.h>

namespace trovane::platform {
namespace {

TEST(PlatformBitmap, RowsAreBottomUpAndPadded) {
    const struct {
        TPixelFormat format;
        int width;
        std::int64_t row;
    } kCases[] = {{pf1bit, 33, 8},  {pf4bit, 9, 8},   {pf8bit, 5, 8},  {pf16bit, 3, 8},
                  {pf24bit, 3, 12}, {pf32bit, 3, 12}, {pfDevice, 1, 4}};
    // Rows are rounded up to 4 bytes: 33 one-bit pixels need 5 bytes and take 8, and three 24-bit
    // pixels need 9 and take 12.
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetSize(c.width, 3);
        EXPECT_EQ(b.RowLength(), c.row);
        // Row 0 lies at the higher address, so moving down a row means stepping back by the row
        // length.
        EXPECT_EQ(b.ScanLine(0), b.ScanLine(1) + c.row);
        EXPECT_EQ(b.ScanLine(3), nullptr);
    }
    TBitmap empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty.HandleAllocated());
    EXPECT_EQ(empty.ScanLine(0), nullptr);
}

TEST(PlatformBitmap, SizeAndFormatChangesKeepContent) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(4, 3);
    b.Canvas().SetPixel(1, 2, 0x00123456);
    b.SetWidth(9);
    EXPECT_EQ(b.Canvas().Pixel(1, 2), 0x00123456);
    EXPECT_EQ(b.Canvas().Pixel(8, 2), 0);
    b.SetHeight(2);
    EXPECT_EQ(b.Height(), 2);
    b.Canvas().SetPixel(0, 0, 0xFFFFFF);

    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.Canvas().Pixel(0, 0), 0xFFFFFF);
    b.SetPixelFormat(pf1bit);
    EXPECT_TRUE(b.Monochrome());
    EXPECT_EQ(b.Canvas().Pixel(0, 0), 0xFFFFFF);
    EXPECT_EQ(b.Canvas().Pixel(1, 0), 0);
    // White became a set bit, and the leftmost pixel is the highest one.
    EXPECT_EQ(b.ScanLine(0)[0], 0x80);

    // A narrowed one-bit row keeps no cut pixels in its last byte.
    b.Canvas().Brush.Color = 0xFFFFFF;
    b.Canvas().FillRect(0, 0, 9, 2);
    b.SetWidth(3);
    EXPECT_EQ(b.ScanLine(1)[0], 0xE0);
}

TEST(PlatformBitmap, PaletteAndCanvas) {
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    b.SetSize(4, 4);
    EXPECT_EQ(b.PaletteEntry(200), (TRGBQuad{200, 200, 200, 0}));
    b.SetPaletteEntry(7, TRGBQuad{0, 0, 255, 0});  // red
    b.Canvas().Brush.Color = 0x0000FF;
    // Clipping leaves columns 0 and 1 of rows 1 to 3, filled with index 7, the entry that matches
    // the red brush.
    b.Canvas().FillRect(-2, 1, 2, 10);  // right and bottom exclusive, clipped
    EXPECT_EQ(b.ScanLine(1)[1], 7);
    EXPECT_EQ(b.ScanLine(3)[0], 7);
    EXPECT_EQ(b.ScanLine(1)[2], 0);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    EXPECT_EQ(b.Canvas().Pixel(0, 1), 0x0000FF);
    // Column 4 is outside the width of 4, and -1 cannot be mistaken for a colour.
    EXPECT_EQ(b.Canvas().Pixel(4, 0), -1);
    EXPECT_TRUE(b.Modified());

    TBitmap c;
    c.Assign(b);
    EXPECT_EQ(c.Width(), 4);
    EXPECT_EQ(c.PixelFormat(), pf8bit);
    EXPECT_EQ(c.ScanLine(1)[1], 7);
    EXPECT_EQ(c.PaletteEntry(7), (TRGBQuad{0, 0, 255, 0}));
    // Assign gives the copy its own pixel memory.
    EXPECT_NE(c.ScanLine(0), b.ScanLine(0));
}

TEST(PlatformBitmap, SixteenBitPixels) {
    TBitmap b;
    b.SetPixelFormat(pf16bit);
    b.SetSize(1, 1);
    b.ScanLine(0)[0] = 0xFF;
    b.ScanLine(0)[1] = 0xFF;
    // Five bits shifted up by 3 give 0xF8 and green's six bits shifted up by 2 give 0xFC; after
    // pf15bit green has five bits as well.
    EXPECT_EQ(b.Canvas().Pixel(0, 0), 0x00F8FCF8);
    b.SetPixelFormat(pf15bit);
    EXPECT_EQ(b.Canvas().Pixel(0, 0), 0x00F8F8F8);
}

}  // namespace
}  // namespace trovane::platform
