#include "picture/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "picture/bitmap.h"

namespace trovane {
namespace {

using testkit::Bytes;
using testkit::put_le32;

std::uint32_t fourcc(const char* s) {
    return static_cast<std::uint8_t>(s[0]) | static_cast<std::uint8_t>(s[1]) << 8 |
           static_cast<std::uint8_t>(s[2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

// A packed DIB: header of header_size bytes, then the tail (colour table, masks, pixels).
Bytes dib(int width, int height, int bits, std::uint32_t compression, const Bytes& tail,
          std::uint32_t colours_used = 0, std::uint32_t header_size = 40) {
    Bytes b(header_size, 0);
    put_le32(b, 0, header_size);
    put_le32(b, 4, static_cast<std::uint32_t>(width));
    put_le32(b, 8, static_cast<std::uint32_t>(height));
    b[12] = 1;
    b[14] = static_cast<std::uint8_t>(bits);
    put_le32(b, 16, compression);
    put_le32(b, 32, colours_used);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(Dibbitmap, AllocateAndAssign) {
    TPxDibbitmap d;
    d.Allocate(3, 2, pxRGB24);
    EXPECT_EQ(d.RowLen(), 12);
    EXPECT_EQ(d.PixelFormat(), pxRGB24);
    EXPECT_EQ(d.ScanLine(0), d.ScanLine(1) + 12);
    EXPECT_EQ(d.Info().bmiHeader.biSizeImage, 24u);
    d.Allocate(5, 5, pxGray8);  // not a DIB bitmap format: nothing
    EXPECT_EQ(d.Width(), 3);
    d.ScanLine(0)[0] = 7;
    TPxDibbitmap copy;
    copy.Assign(d);
    EXPECT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.ScanLine(0)[0], 7);
    TPxBitmap other;
    copy.Assign(other);
    EXPECT_EQ(copy.Width(), 3);

    TPxWorkBitmap w(4, 3, 24);
    EXPECT_EQ(w.RowLen(), 12);
    EXPECT_EQ(w.ScanLine(0), w.ScanLine(2) + 24);
}

// The drawing wrappers stretch a DIB onto a device context: a DIB bitmap's rows or a platform
// bitmap's canvas; the context lives as long as the rows.
TEST(Dibbitmap, DrawDibStretchesOntoADeviceContext) {
    // 2 x 2, 8 bits, bottom-up: bottom row indexes 0 1, top row 2 3.
    const Bytes tail = {0,   0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0,
                        255, 0, 0, 0, 0, 1, 0,   0, 2, 3,   0, 0};
    const Bytes d = dib(2, 2, 8, 0, tail, 4);
    TPxDibbitmap target;
    EXPECT_EQ(target.DC(), nullptr);
    target.AllocateBits(4, 4, 24);
    ASSERT_NE(target.DC(), nullptr);
    EXPECT_EQ(target.Handle(), target.Bits());
    platform::HDRAWDIB h = PxDrawDibOpen();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PxDrawDibRealize(h, target.DC(), false), 0);
    const std::uint8_t* header = d.data();
    const std::uint8_t* bits = d.data() + 40 + 16;
    ASSERT_TRUE(PxDrawDibDraw(h, target.DC(), 0, 0, 4, 4, header, 56, bits, 0, 0, 2, 2, 0));
    // Top-left quarter: entry 2 (green); bottom-right: entry 1 (red).
    EXPECT_EQ(target.ScanLine(0)[1], 255);
    EXPECT_EQ(target.ScanLine(1)[4], 255);
    EXPECT_EQ(target.ScanLine(3)[3 * 3 + 2], 255);
    EXPECT_EQ(target.ScanLine(0)[3 * 2], 255);  // entry 3 (blue) top right

    platform::TBitmap canvas;
    canvas.SetPixelFormat(platform::pf24bit);
    canvas.SetSize(2, 2);
    platform::TCanvasContext dc(canvas);
    ASSERT_TRUE(PxDrawDibDraw(h, &dc, 0, 0, -1, -1, header, 56, bits, 0, 0, 2, 2, 0));
    EXPECT_EQ(canvas.ColorAt(1, 1), 0x0000FFu);                                        // red
    EXPECT_FALSE(PxDrawDibDraw(h, &dc, 0, 0, 2, 2, header, 40, bits, 0, 0, 2, 2, 0));  // table cut
    EXPECT_TRUE(PxDrawDibClose(h));
    EXPECT_FALSE(PxDrawDibClose(h));
    target.FreeBits();
    EXPECT_EQ(target.DC(), nullptr);
}

TEST(Dib, SwapRB) {
    const std::uint8_t px[3] = {1, 2, 3};
    std::uint8_t out[3];
    CopySwapRB(out, px, 1);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{3, 2, 1}));
    Bytes row{1, 2, 3, 4, 5, 6};
    SwapRBRow(row, 2);
    EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(ConvertDIB, YuvBlackAndWhite) {
    // Y0 U Y1 V, top-down: first row black, second white (1.164 x 219 = 254.9 rounds to 255).
    const Bytes yuy2{16, 128, 16, 128, 235, 128, 235, 128};
    TPxBitmap b;
    EXPECT_EQ(ConvertDIBToPxBitmap(dib(2, 2, 16, fourcc("YUY2"), yuy2), b), 16);
    ASSERT_EQ(b.PixelFormat(), pxRGB24);
    EXPECT_EQ(b.GetPixelAsRGB(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(b.GetPixelAsRGB(0, 1), (TRGB{255, 255, 255}));
}

TEST(ConvertDIB, EveryYuvLayoutCoversThePicture) {
    // All bytes 128: every converted pixel is grey 130 (1.164 x 112 = 130.4).
    const struct {
        const char* code;
        std::size_t bytes;  // for 8 x 4 pixels
    } cases[] = {{"UYVY", 64}, {"UYNV", 64}, {"cyuv", 64}, {"YUY2", 64}, {"YUNV", 64},
                 {"YVYU", 64}, {"Y211", 32}, {"IYU1", 48}, {"IYU2", 96}, {"Y41P", 48},
                 {"YVU9", 36}, {"YV12", 48}, {"IYUV", 48}, {"I420", 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TPxBitmap b;
        ASSERT_EQ(ConvertDIBToPxBitmap(dib(8, 4, 16, fourcc(c.code), Bytes(c.bytes, 128)), b), 16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(b.GetPixelAsRGB(x, y), (TRGB{130, 130, 130})) << x << "," << y;
        // One byte short is refused.
        TPxBitmap s;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(8, 4, 16, fourcc(c.code), Bytes(c.bytes - 1, 128)), s),
                  0);
        EXPECT_TRUE(s.IsEmpty());
    }
}

TEST(ConvertDIB, YuvByteOrderAndOddSizes) {
    // U Y0 V Y1: Y0 black, Y1 white.
    TPxBitmap b;
    ConvertDIBToPxBitmap(dib(2, 1, 16, fourcc("UYVY"), Bytes{128, 16, 128, 235}), b);
    EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(b.GetPixelAsRGB(1, 0), (TRGB{255, 255, 255}));
    // "IYU2" converts every pixel of an odd width.
    TPxBitmap five;
    ConvertDIBToPxBitmap(dib(5, 1, 24, fourcc("IYU2"), Bytes(15, 128)), five);
    EXPECT_EQ(five.GetPixelAsRGB(4, 0), (TRGB{130, 130, 130}));
    // Planes of odd sizes: the last row and column reuse the chroma before them.
    TPxBitmap odd;
    EXPECT_EQ(ConvertDIBToPxBitmap(dib(3, 3, 12, fourcc("YV12"), Bytes(9 + 2, 128)), odd), 12);
    EXPECT_EQ(odd.GetPixelAsRGB(1, 2), (TRGB{130, 130, 130}));
}

TEST(ConvertDIB, RgbBitCounts) {
    {
        TPxBitmap b;  // 16 bits, 5-5-5: 0x7FFF is (248, 248, 248)
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(1, 1, 16, 0, Bytes{0xFF, 0x7F, 0, 0}), b), 16);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{248, 248, 248}));
    }
    {
        // 16 bits with narrow 3-3-2 masks in the low byte: no shift by a negative count.
        Bytes tail(12, 0);
        put_le32(tail, 0, 0xE0);
        put_le32(tail, 4, 0x1C);
        put_le32(tail, 8, 0x03);
        tail.insert(tail.end(), {0xFF, 0x00, 0x00, 0x00});
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(1, 1, 16, 3, tail), b), 16);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{192, 224, 224}));
    }
    {
        // 8 bits with a count of 0 uses 256 entries; the pixels follow them.
        Bytes tail(1024, 0);
        tail[4 * 200] = 11, tail[4 * 200 + 1] = 22, tail[4 * 200 + 2] = 33;
        tail.insert(tail.end(), {200, 0, 0, 0});
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(1, 1, 8, 0, tail), b), 8);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{11, 22, 33}));
    }
    {
        // 4 bits with 3 entries: the data starts after them; index 7 is past the table.
        Bytes tail{0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 0};
        tail.insert(tail.end(), {0x27, 0, 0, 0});
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(2, 1, 4, 0, tail, 3), b), 4);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{5, 6, 7}));
        EXPECT_EQ(b.GetPixelAsRGB(1, 0), (TRGB{0, 0, 0}));
    }
    {
        // 32 bits: blue, green, red, skipped; bottom row first. A 124-byte header.
        const Bytes px{1, 2, 3, 4, 5, 6, 7, 8};
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(1, 2, 32, 0, px, 0, 124), b), 32);
        EXPECT_EQ(b.GetPixelAsRGB(0, 1), (TRGB{1, 2, 3}));
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{5, 6, 7}));
    }
    {
        // One bit: rows copied, the colour table not applied.
        Bytes tail{255, 255, 255, 0, 0, 0, 0, 0, 0xA0, 0, 0, 0};
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(3, 1, 1, 0, tail), b), 1);
        ASSERT_EQ(b.PixelFormat(), pxBW1);
        EXPECT_EQ(b.ScanLine(0)[0], 0xA0);
    }
    {
        // 24 bits from a separate pixel block.
        const Bytes px{9, 8, 7, 0};
        TPxBitmap b;
        EXPECT_EQ(ConvertDIBToPxBitmap(dib(1, 1, 24, 0, {}), b, px), 24);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{9, 8, 7}));
    }
}

TEST(ConvertDIB, OutsideBlocksAreRefused) {
    Bytes long_header = dib(1, 1, 24, 0, Bytes{1, 2, 3, 0});
    put_le32(long_header, 0, 400);
    const struct {
        const char* name;
        Bytes block;
    } bad[] = {
        {"shorter than a header", Bytes(39, 0)},
        {"header size past the block", long_header},
        {"header size below 40",
         [] {
             Bytes b = dib(1, 1, 24, 0, Bytes(4, 0));
             put_le32(b, 0, 12);
             return b;
         }()},
        {"colour table past the block", dib(1, 1, 8, 0, Bytes(100, 0))},
        {"colour count in the billions", dib(1, 1, 8, 0, Bytes(1028, 0), 0x40000000)},
        {"masks past the block", dib(1, 1, 16, 3, Bytes(8, 0))},
        {"pixels short", dib(100, 100, 24, 0, Bytes(1000, 0))},
        {"huge size, few bytes", dib(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, Bytes(16, 0))},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        b.Allocate(2, 2, pxGray8);
        EXPECT_EQ(ConvertDIBToPxBitmap(c.block, b), 0);
        EXPECT_TRUE(b.IsEmpty());
    }
}

TEST(ConvertDIB, TopDownAndUnknownLayouts) {
    TPxBitmap b;
    EXPECT_EQ(ConvertDIBToPxBitmap(dib(2, -2, 24, 0, Bytes(16, 9)), b), 24);
    EXPECT_TRUE(b.IsEmpty());
    // An RLE compression is not decoded: the picture stays zero.
    TPxBitmap rle;
    EXPECT_EQ(ConvertDIBToPxBitmap(dib(2, 2, 8, 1, Bytes(1024 + 4, 9)), rle), 8);
    EXPECT_EQ(rle.Width(), 2);
    EXPECT_EQ(rle.GetPixelAsRGB(0, 0), (TRGB{0, 0, 0}));
    // Rows that need no bytes (a one-pixel-wide pair layout) do not make a giant picture.
    TPxBitmap tall;
    ConvertDIBToPxBitmap(dib(1, 0x7FFFFFFF, 16, fourcc("YUY2"), Bytes(8, 0)), tall);
    EXPECT_TRUE(tall.IsEmpty());
    TPxDibbitmap tall_dib;
    DrawDIBToDibbitmap(dib(1, 0x7FFFFFFF, 16, fourcc("YUY2"), Bytes(8, 0)), tall_dib);
    EXPECT_EQ(tall_dib.Bits(), nullptr);
}

TEST(DrawDIB, DepthsAndPalettes) {
    {
        Bytes tail(1024, 0);
        tail[4] = 50, tail[5] = 60, tail[6] = 70;
        tail.insert(tail.end(), {1, 0, 0, 0});
        TPxDibbitmap d;
        EXPECT_EQ(DrawDIBToDibbitmap(dib(1, 1, 8, 0, tail), d), 8);
        ASSERT_EQ(d.BitCount(), 24);
        EXPECT_EQ(Bytes(d.ScanLine(0), d.ScanLine(0) + 3), (Bytes{50, 60, 70}));
    }
    {
        // A one-bit DIB whose entry 0 is white draws its clear bits white.
        Bytes tail{255, 255, 255, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
        TPxDibbitmap d;
        EXPECT_EQ(DrawDIBToDibbitmap(dib(3, 1, 1, 0, tail), d), 1);
        ASSERT_EQ(d.BitCount(), 1);
        EXPECT_EQ(d.ScanLine(0)[0], 0xA0);
    }
    {
        // Top-down rows land top-down.
        TPxDibbitmap d;
        DrawDIBToDibbitmap(dib(1, -2, 24, 0, Bytes{1, 1, 1, 0, 2, 2, 2, 0}), d);
        EXPECT_EQ(d.Height(), 2);
        EXPECT_EQ(d.ScanLine(0)[0], 1);
    }
    {
        TPxDibbitmap d;
        d.AllocateBits(4, 4, 24);
        EXPECT_EQ(DrawDIBToDibbitmap(dib(1, 1, 2, 0, Bytes(64, 0)), d), 2);
        EXPECT_EQ(d.Width(), 4);
    }
}

}  // namespace
}  // namespace trovane
