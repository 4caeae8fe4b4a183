#include "picture/mask.h"

#include <gtest/gtest.h>

#include "picture/bitmap.h"

namespace trovane {
namespace {

TEST(Mask, EightBitFillAndBox) {
    TPxMask m;
    m.AllocateBits(4, 4, 8);
    EXPECT_EQ(m.RowLen(), 4);
    EXPECT_EQ(m.GetPixel(3, 3), 0);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.Full());
    m.Fill(255);
    EXPECT_TRUE(m.Full());
    EXPECT_TRUE(m.IsEmpty());
    m.SyncBoundingBox();
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.Y1(), 0);
    EXPECT_EQ(m.X2(), 3);
    EXPECT_EQ(m.Y2(), 3);

    m.SetPixel(10, 10, 255);
    EXPECT_TRUE(m.Full());
    m.SetPixel(1, 2, 0);
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(m.GetPixel(1, 2), 0);
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    m.Clear();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.X2(), 0);

    m.SetPixel(3, 1, 7);
    m.SetPixel(0, 5, 7);  // outside: ignored
    m.SetPixel(0, 3, 9);
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.Y1(), 1);
    EXPECT_EQ(m.X2(), 3);
    EXPECT_EQ(m.Y2(), 3);
    EXPECT_TRUE(m.IsPixelSet(3, 1));
    // ScanLine(0) is the top row, in a bottom-up block.
    EXPECT_EQ(m.ScanLine(1)[3], 7);
    EXPECT_EQ(m.ScanLine(0), m.Bits() + 3 * m.RowLen());
}

TEST(Mask, OneBit) {
    TPxMask m;
    m.AllocateBits(10, 2, 1);
    EXPECT_EQ(m.RowLen(), 4);
    m.Fill(0);
    EXPECT_FALSE(m.Full());
    m.Fill(255);
    EXPECT_TRUE(m.Full());
    m.SetPixel(0, 0, 0);
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(m.GetPixel(0, 0), 0);
    EXPECT_NE(m.GetPixel(1, 0), 0);

    // All ones in the ten pixels, zero in the alignment bits: full.
    for (int y = 0; y < 2; ++y) {
        m.ScanLine(y)[0] = 0xFF;
        m.ScanLine(y)[1] = 0xC0;
    }
    m.SyncFull();
    EXPECT_TRUE(m.Full());
    m.ScanLine(1)[1] = 0x80;
    m.SyncFull();
    EXPECT_FALSE(m.Full());

    m.Clear();
    EXPECT_EQ(m.FillSpan(0, 3, 5, 1), 3);  // one-bit spans set whatever the value
    EXPECT_EQ(m.ScanLine(1)[0], 0x1C);
    EXPECT_TRUE(m.IsEmpty());  // FillSpan leaves the box alone
    m.SyncBoundingBox();
    EXPECT_EQ(m.X1(), 3);
    EXPECT_EQ(m.X2(), 5);
    EXPECT_EQ(m.Y1(), 1);
}

TEST(Mask, FillSpanClipsAndEmptyMaskDoesNothing) {
    TPxMask m;
    m.AllocateBits(4, 2, 8);
    m.Fill(255);
    EXPECT_EQ(m.FillSpan(9, -3, 100, 0), 4);
    EXPECT_EQ(m.GetPixel(3, 0), 9);
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(m.FillSpan(1, 3, 2, 0), 0);
    // A row outside the mask paints nothing (not the nearest row).
    EXPECT_EQ(m.FillSpan(7, 0, 3, 2), 0);
    EXPECT_EQ(m.FillSpan(7, 0, 3, -1), 0);
    EXPECT_EQ(m.GetPixel(0, 1), 255);
    EXPECT_EQ(m.GetPixel(0, 0), 9);

    TPxMask empty;
    EXPECT_EQ(empty.FillSpan(255, 0, 10, 0), 0);
    empty.SetPixel(0, 0, 1);
    empty.Fill(0);
    EXPECT_EQ(empty.GetPixel(0, 0), 0);
    empty.SyncFull();
    EXPECT_TRUE(empty.Full());
}

TEST(Mask, ResizeKeepsTopLeftAndClipsBox) {
    TPxMask m;
    m.AllocateBits(3, 3, 8);
    m.SetPixel(2, 0, 5);
    m.SetPixel(2, 2, 6);
    m.SetPixel(0, 0, 4);
    m.Resize(2, 4);
    EXPECT_EQ(m.Width(), 2);
    EXPECT_EQ(m.Height(), 4);
    EXPECT_EQ(m.GetPixel(0, 0), 4);
    EXPECT_EQ(m.GetPixel(0, 3), 0);
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.X2(), 1);
    EXPECT_EQ(m.Y2(), 2);
    // The cut column does not linger in the padding.
    EXPECT_EQ(m.ScanLine(0)[2], 0);
}

TEST(Mask, CopyMaskedRegionBlendsByValue) {
    const struct {
        int mask, dest, src, want;
    } kCases[] = {{128, 0, 200, 100}, {255, 0, 255, 254}, {0, 30, 200, 30}, {64, 200, 0, 150}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.mask << " " << c.dest << " " << c.src);
        TPxBitmap d, s;
        d.Allocate(2, 1, pxGray8);
        s.Allocate(2, 1, pxGray8);
        d.Fill(c.dest);
        s.Fill(c.src);
        TPxMask m;
        m.AllocateBits(2, 1, 8);
        m.SetPixel(0, 0, c.mask);
        m.SetPixel(1, 0, 1);  // the box must cover column 0
        m.SetPixel(1, 0, 0);
        m.CopyMaskedRegion(d, s, false, false, false);
        EXPECT_EQ(d.GetPixelByte(0, 0), c.want);
        EXPECT_EQ(d.GetPixelByte(1, 0), c.dest);
    }
}

TEST(Mask, CopyMaskedRegionOneBitAndInBox) {
    TPxBitmap d, s;
    d.Allocate(4, 4, pxRGB24);
    s.Allocate(2, 2, pxRGB24);
    s.Fill(0x0000FF);
    TPxMask m;
    m.AllocateBits(4, 4, 1);
    m.SetPixel(1, 1, 1);
    m.SetPixel(2, 2, 1);
    m.CopyMaskedRegion(d, s, false, true, false);
    EXPECT_EQ(d.GetPixelRGB(1, 1), (TRGB{0, 0, 255}));
    EXPECT_EQ(d.GetPixelRGB(2, 2), (TRGB{0, 0, 255}));
    EXPECT_EQ(d.GetPixelRGB(2, 1), (TRGB{0, 0, 0}));

    // Unequal formats copy nothing.
    TPxBitmap g;
    g.Allocate(4, 4, pxGray8);
    g.Fill(1);
    m.CopyMaskedRegion(d, g, false, false, false);
    EXPECT_EQ(d.GetPixelRGB(2, 1), (TRGB{0, 0, 0}));

    // A source smaller than the box is not read outside its rows.
    TPxBitmap tiny;
    tiny.Allocate(1, 1, pxRGB24);
    tiny.Fill(0x00FF00);
    m.CopyMaskedRegion(d, tiny, false, false, false);
    EXPECT_EQ(d.GetPixelRGB(1, 1), (TRGB{0, 0, 255}));
}

TEST(Mask, CopyMaskedRegionAlpha) {
    TPxBitmap d, s;
    d.Allocate(3, 1, pxGray8);
    s.Allocate(3, 1, pxGray8);
    TPxMask m;
    m.AllocateBits(3, 1, 8);
    m.SetPixel(0, 0, 100);
    m.SetPixel(2, 0, 255);
    m.SetPixel(1, 0, 0);
    m.CopyMaskedRegion(d, s, false, false, true);
    ASSERT_TRUE(d.HasAlphaChannel());
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(0, 0), 100);
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(1, 0), 0);
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(2, 0), 255);
    EXPECT_FALSE(d.AlphaChannel()->Full());

    s.AlphaChannel()->Fill(50);
    m.CopyMaskedRegion(d, s, false, false, true);
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(2, 0), 50);
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(0, 0), 50);
}

// A viewer draws the mask as a one-bit bottom-up DIB: the 8-bit rows come thresholded, the
// display buffers live as long as the rows.
TEST(Mask, DisplayBitsFollowTheHeader) {
    TPxMask m;
    EXPECT_EQ(m.DisplayBits(), nullptr);
    m.AllocateBits(10, 3, 8);
    m.SetPixel(0, 0, 200);
    m.SetPixel(9, 2, 1);
    const std::uint8_t* bits = m.DisplayBits();
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(m.DisplayInfo().biWidth, 10);
    EXPECT_EQ(m.DisplayInfo().biHeight, 3);
    // Rows of 4 bytes, bottom row first.
    EXPECT_EQ(bits[0], 0x00);
    EXPECT_EQ(bits[1], 0x40);  // pixel 9 of the bottom row
    EXPECT_EQ(bits[8], 0x80);  // pixel 0 of the top row
    EXPECT_EQ(bits[4], 0x00);

    TPxMask one;
    one.AllocateBits(8, 2, 1);
    EXPECT_EQ(one.DisplayBits(), one.Bits());

    std::uint8_t* b = m.DisplayBuffer(1, 64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(m.DisplayBuffer(1, 16), b);  // kept while large enough
    EXPECT_EQ(m.DisplayBuffer(2, 16), nullptr);
    m.FreeBits();
    EXPECT_EQ(m.DisplayBuffer(0, 0), nullptr);
}

}  // namespace
}  // namespace trovane
