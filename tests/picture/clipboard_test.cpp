/*
 * Checks bit-level row copying, the packing of pictures into DIB memory blocks, the hand-over to
 * the clipboard and the copying of platform bitmaps. PxBitmapToDIB yields a 40-byte header, a
 * palette where the format has one, then the rows from the bottom up, and the tests read that
 * block by byte offset. CopyToClipboard passes such a block to a sink function set for the whole
 * process, so the test that installs one also removes it.
 */
#include "picture/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_kit.h"
#include "picture/bitmap.h"
#include "picture/dib.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"

namespace trovane {
namespace {

using testkit::Bytes;

// Reads four bytes, lowest first, and needs at + 3 to be inside b. The top byte is widened to
// unsigned before the shift, since a value of 0x80 or more would otherwise reach the sign bit of
// an int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(BitRows, CopyBits) {
    const std::uint8_t src[2] = {0b00000011, 0b11000000};  // bits 6..9 set
    std::uint8_t dst[2] = {0xFF, 0xFF};
    // Bits count from the top of the first byte. The five bits land on positions 3..7, so the
    // three ones above them and the second byte must survive.
    CopyBits(dst, src, 3, 6, 5, 2);  // bits 6..10 = 1, 1, 1, 1, 0
    EXPECT_EQ(dst[0], 0b11111110);
    EXPECT_EQ(dst[1], 0xFF);

    // Bits past SourceSize read as 0.
    const std::uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t out[2] = {0xFF, 0xFF};
    // The array is longer than the SourceSize of 1 and full of ones, so reading too far would
    // show. Only source bits 4..7 count, which gives 0xF0 and then 0.
    CopyBits(out, ones, 0, 4, 16, 1);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[1], 0x00);

    // Byte-aligned runs copy bytes; nothing for a negative position or no bits.
    std::uint8_t aligned[3] = {0, 0, 0};
    CopyBits(aligned, ones, 8, 0, 16, 3);
    EXPECT_EQ(Bytes(aligned, aligned + 3), (Bytes{0, 0xFF, 0xFF}));
    std::uint8_t keep = 0x5A;
    CopyBits(&keep, ones, -1, 0, 4, 3);
    CopyBits(&keep, ones, 0, 0, 0, 3);
    EXPECT_EQ(keep, 0x5A);
}

TEST(BitRows, GetAndSet) {
    std::uint8_t row[2] = {0, 0x40};
    // The result is the masked bit in place, not 1: pixel 9 is the second bit of byte 1, hence
    // 0x40.
    EXPECT_EQ(GetRowBit(row, 9), 0x40);
    EXPECT_EQ(GetRowBit(row, 8), 0);
    // Any value other than 0 sets the bit.
    SetRowBit(row, 0, 5);
    SetRowBit(row, 9, 0);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1], 0);
}

TEST(PackDIB, OneBitLayout) {
    TPxBitmap b;
    b.Allocate(13, 2, pxBW1);
    b.ScanLine(1)[0] = 0xAB;  // bottom row
    const Bytes d = PxBitmapToDIB(b, 0, 0, 0, 0);
    // 40 for the header, 8 for two palette entries, two rows of 13 bits padded to 4 bytes, and 4
    // more bytes at the end.
    ASSERT_EQ(d.size(), 60u);
    EXPECT_EQ(le32(d, 0), 40u);
    EXPECT_EQ(le32(d, 4), 13u);
    EXPECT_EQ(le32(d, 8), 2u);
    EXPECT_EQ(d[14], 1);
    EXPECT_EQ(le32(d, 40), 0u);
    EXPECT_EQ(le32(d, 44), 0x00FFFFFFu);
    EXPECT_EQ(d[48], 0xAB);
}

TEST(PackDIB, RectangleAndConversion) {
    TPxBitmap b;
    b.Allocate(10, 5, pxRGB24);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            reinterpret_cast<TRGB*>(b.ScanLine(y))[x] =
                TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
    // A right and bottom of 0 mean the picture's own edges, so the block is 10 - 2 = 8 wide and 5
    // - 1 = 4 high.
    const Bytes d = PxBitmapToDIB(b, 2, 1, 0, 0);
    ASSERT_EQ(le32(d, 4), 8u);
    ASSERT_EQ(le32(d, 8), 4u);
    EXPECT_EQ(d.size(), 40u + 4 * 24 + 4);
    EXPECT_EQ(d[40], 2);  // bottom row first: picture row 4, column 2
    EXPECT_EQ(d[41], 4);
    EXPECT_EQ(d[40 + 3 * 24 + 1], 1);  // last DIB row is picture row 1

    // Back through the DIB reader.
    TPxBitmap back;
    EXPECT_EQ(ConvertDIBToPxBitmap(d, back), 24);
    // The reader turns the rows upright again, so the top left pixel is the source's column 2, row
    // 1.
    EXPECT_EQ(back.GetPixelAsRGB(0, 0), (TRGB{2, 1, 0}));
    EXPECT_EQ(back.GetPixelAsRGB(7, 3), (TRGB{9, 4, 0}));

    TPxBitmap g;
    g.Allocate(3, 1, pxGray16);
    const Bytes d16 = PxBitmapToDIB(g, 0, 0, 0, 0);
    EXPECT_EQ(d16[14], 24);
    // The change to 24 bits happens in the block only; the source keeps its format.
    EXPECT_EQ(g.PixelFormat(), pxGray16);

    TPxBitmap p;
    p.Allocate(1, 1, pxPalette8);
    p.SetPaletteEntry(255, TRGB{1, 2, 3});
    const Bytes dp = PxBitmapToDIB(p, 0, 0, 0, 0);
    EXPECT_EQ(dp.size(), 40u + 1024 + 4 + 4);
    // Palette entries are stored blue, green, red, 0, so {1, 2, 3} reads back as 0x030201.
    EXPECT_EQ(le32(dp, 40 + 4 * 255), 0x030201u);
}

TEST(PackDIB, ClipsOrRefuses) {
    TPxBitmap b;
    b.Allocate(4, 3, pxGray8);
    b.ScanLine(2)[3] = 77;
    const Bytes clipped = PxBitmapToDIB(b, -5, -5, 100, 100);
    ASSERT_FALSE(clipped.empty());
    EXPECT_EQ(le32(clipped, 4), 4u);
    EXPECT_EQ(le32(clipped, 8), 3u);
    EXPECT_EQ(clipped[40 + 1024 + 3], 77);
    EXPECT_TRUE(PxBitmapToDIB(b, 4, 0, 0, 0).empty());
    // The last two arguments are edges, not sizes. A 1 x 1 area at (2, 2) would fit into 4 x 3,
    // but a right edge of 1 lies left of 2.
    EXPECT_TRUE(PxBitmapToDIB(b, 2, 2, 1, 1).empty());
    TPxBitmap empty;
    EXPECT_TRUE(PxBitmapToDIB(empty, 0, 0, 0, 0).empty());
}

TEST(Clipboard, NeedsASink) {
    TPxBitmap b;
    b.Allocate(2, 2, pxRGB24);
    // An empty function means no sink, and copying then reports failure.
    platform::SetClipboardSink({});
    EXPECT_FALSE(CopyToClipboard(b));
    Bytes got;
    platform::SetClipboardSink([&](const Bytes& d) {
        got = d;
        return true;
    });
    EXPECT_TRUE(CopyToClipboard(b));
    // Two pixels take 6 bytes, padded to 8 per row.
    EXPECT_EQ(got.size(), 40u + 16 + 4);
    platform::SetClipboardSink([](const Bytes&) { return false; });  // busy
    EXPECT_FALSE(CopyToClipboard(b));
    TPxBitmap empty;
    EXPECT_FALSE(CopyToClipboard(empty));
    // The sink outlives the test, so it is cleared for whatever runs next.
    platform::SetClipboardSink({});
}

TEST(PlatformBitmapCopy, CloneKeepsRowsAndPalette) {
    platform::TBitmap src;
    src.SetPixelFormat(platform::pf8bit);
    src.SetSize(3, 2);
    src.ScanLine(1)[2] = 9;
    src.SetPaletteEntry(9, platform::TRGBQuad{1, 2, 3, 0});
    const auto copy = CloneTBitmap(src);
    EXPECT_EQ(copy->PixelFormat(), platform::pf8bit);
    EXPECT_EQ(copy->Width(), 3);
    EXPECT_EQ(copy->ScanLine(1)[2], 9);
    EXPECT_EQ(copy->PaletteEntry(9), (platform::TRGBQuad{1, 2, 3, 0}));

    platform::TBitmap empty;
    empty.SetPixelFormat(platform::pf24bit);
    CopyTBitmap(empty, *copy);
    // Copying from a bitmap without a size takes over its format but leaves a width of 1, not 0.
    EXPECT_EQ(copy->Width(), 1);
    EXPECT_EQ(copy->PixelFormat(), platform::pf24bit);
}

}  // namespace
}  // namespace trovane
