/*
 * Checks what pixels become when a picture changes format or is filled from another kind of
 * bitmap. The helpers build expected pixels as raw bytes in memory order, and the tests write such
 * bytes into rows, convert, and compare either the bytes or the colour read back. A checkerboard
 * covers all pairs of formats with black and white, and a table then pins exact values, rounding
 * and saturation for chosen pairs. Later tests cover palettes, dithering, alpha, the places a
 * picture can be stored, and copies from platform bitmaps, masks and DIBs.
 */
#include "picture/pixel_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "picture/bitmap.h"
#include "picture/dib.h"
#include "picture/helpers.h"
#include "picture/mask.h"
#include "platform/bitmap.h"

namespace trovane {
namespace {

using testkit::Bytes;

// Takes red first but returns blue first, the byte order of a pxRGB24 row. TRGB braces list blue
// first as well, so rgb(100, 50, 0) and TRGB{0, 50, 100} are the same colour.
Bytes rgb(int r, int g, int b) {
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(r)};
}
// Low byte first: 0xABCD becomes CD AB.
Bytes w16(int v) {
    Bytes b;
    testkit::append_le16(b, static_cast<std::uint32_t>(v));
    return b;
}
// Red comes first in memory here, the reverse of rgb(). For example rgb48(257, 514, 65535) gives
// 01 01 02 02 FF FF.
Bytes rgb48(int r, int g, int b) {
    Bytes out = w16(r);
    for (int v : {g, b}) {
        const Bytes w = w16(v);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}
// Copies the float's own bytes, so comparisons with it are exact to the last bit.
Bytes f32(float v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// The format's number is the index, so the names must stay in the order of the enumeration, and a
// new format needs its name at the same position.
const char* name_of(TPxPixelFormat f) {
    static const char* const names[] = {"none",  "BW1", "Palette8", "Gray8", "Gray16",
                                        "RGB24", "32f", "CMYK",     "RGB48"};
    return names[f];
}

// Pixel bytes of black and white in each format.
Bytes black_white(TPxPixelFormat f, bool white) {
    switch (f) {
    case pxPalette8:
    case pxGray8: return {static_cast<std::uint8_t>(white ? (f == pxPalette8 ? 1 : 255) : 0)};
    case pxGray16: return w16(white ? 65535 : 0);
    case pxRGB24: return white ? rgb(255, 255, 255) : rgb(0, 0, 0);
    case px32f: return f32(white ? 1.0f : 0.0f);
    // The colour bytes are scaled by the fourth one, as red = 128 * 128 / 255 = 64 in the table
    // below. White therefore needs 255 throughout, and zero colour bytes give black whatever the
    // fourth byte is.
    case pxCMYK: return white ? Bytes{255, 255, 255, 255} : Bytes{0, 0, 0, 1};
    case pxRGB48: return white ? rgb48(65535, 65535, 65535) : rgb48(0, 0, 0);
    // One bit has no whole byte per pixel, so make_checker sets its bits itself and never asks
    // here.
    default: return {};
    }
}

// A 9 x 2 picture (a partial last byte in one bit) of alternating black and white, white
// first on the second row.
void make_checker(TPxBitmap& b, TPxPixelFormat f) {
    b.Allocate(9, 2, f);
    if (f == pxPalette8) {
        // Entries 0 and 1 match the indices black_white returns for pxPalette8.
        b.SetPaletteEntry(0, TRGB{0, 0, 0});
        b.SetPaletteEntry(1, TRGB{255, 255, 255});
    }
    for (int y = 0; y < 2; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < 9; ++x) {
            const bool white = (x + y) % 2 == 1;
            if (f == pxBW1) {
                // Bits are only added, never cleared, so the row must start at zero. The first row
                // becomes 55 00 and the second AA 80, with the ninth pixel in the top bit of the
                // second byte.
                if (white) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                continue;
            }
            const Bytes px = black_white(f, white);
            // The size of the pixel bytes is also the step from one pixel to the next, from 1 byte
            // for grey to 6 for 48 bits.
            std::memcpy(row + x * px.size(), px.data(), px.size());
        }
    }
}

// Black and white have an exact value in each format, so no tolerance is needed. Eight formats
// give 56 pairs, and the seven that end in one bit run a second time with the threshold.
TEST(PixelFormat, EveryPairKeepsBlackAndWhite) {
    for (int from = pxBW1; from <= pxRGB48; ++from) {
        for (int to = pxBW1; to <= pxRGB48; ++to) {
            if (from == to) continue;
            for (TPxBWConversion bw : {pxbwOrdered, pxbwThreshold}) {
                // The one-bit method matters only when the target is one bit; for other targets a
                // second round would repeat the first.
                if (bw == pxbwThreshold && to != pxBW1) continue;
                SCOPED_TRACE(std::string(name_of(TPxPixelFormat(from))) + " -> " +
                             name_of(TPxPixelFormat(to)) +
                             (bw == pxbwOrdered ? " ordered" : " threshold"));
                TPxBitmap b;
                make_checker(b, TPxPixelFormat(from));
                b.SetBWConversion(bw);
                b.SetPixelFormat(TPxPixelFormat(to));
                ASSERT_EQ(b.PixelFormat(), to);
                ASSERT_EQ(b.Width(), 9);
                ASSERT_EQ(b.Height(), 2);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 9; ++x) {
                        const std::uint8_t v = (x + y) % 2 == 1 ? 255 : 0;
                        EXPECT_EQ(b.GetPixelAsRGB(x, y), (TRGB{v, v, v})) << x << "," << y;
                    }
            }
        }
    }
}

// A single pixel before and after a conversion. Both byte strings are in memory layout, and pixel
// must be as long as one pixel of its format, since it is copied into the row unchecked.
struct ValueCase {
    const char* name;
    TPxPixelFormat from;
    Bytes pixel;
    TPxPixelFormat to;
    Bytes want;
};

// Results are cut, not rounded: grey of (100, 50, 0) is (2100 + 3550) / 100 = 56.5, stored as 56,
// and half a float gives 127. Going up, 8 bits are multiplied by 257, so 200 becomes 51400; going
// down to 8 bits keeps the high byte. CMYK {128, 255, 255, 128} reaches grey by way of (64, 128,
// 128): (1344 + 9088 + 1024) / 100 = 114. For 48 bits the grey uses the high bytes 18, 86 and 154:
// 7716 / 100 = 77.
const ValueCase kValues[] = {
    {"white to 16-bit grey", pxRGB24, rgb(255, 255, 255), pxGray16, w16(65535)},
    {"red to 16-bit grey", pxRGB24, rgb(255, 0, 0), pxGray16, w16(13893)},
    {"grey weights 21, 71, 8", pxRGB24, rgb(100, 50, 0), pxGray8, {56}},
    {"colour to CMYK", pxRGB24, rgb(100, 50, 0), pxCMYK, {255, 127, 0, 100}},
    {"colour to 48 bits", pxRGB24, rgb(1, 2, 255), pxRGB48, rgb48(257, 514, 65535)},
    {"white to float", pxRGB24, rgb(255, 255, 255), px32f, f32(1.0f)},
    {"CMYK to colour", pxCMYK, {128, 255, 255, 128}, pxRGB24, rgb(64, 128, 128)},
    {"CMYK to grey through 24 bits", pxCMYK, {128, 255, 255, 128}, pxGray8, {114}},
    {"grey to CMYK through 24 bits", pxGray8, {200}, pxCMYK, {255, 255, 255, 200}},
    {"grey to 16 bits", pxGray8, {200}, pxGray16, w16(51400)},
    {"grey to 48 bits", pxGray8, {200}, pxRGB48, rgb48(51400, 51400, 51400)},
    {"grey to float", pxGray8, {200}, px32f, f32(static_cast<float>(200 / 255.0))},
    {"16-bit grey to 8 bits", pxGray16, w16(0xABCD), pxGray8, {0xAB}},
    {"16-bit grey to palette index", pxGray16, w16(0xABCD), pxPalette8, {0xAB}},
    {"16-bit grey to 48 bits", pxGray16, w16(0xABCD), pxRGB48, rgb48(0xABCD, 0xABCD, 0xABCD)},
    {"16-bit grey to float", pxGray16, w16(0xABCD), px32f,
     f32(static_cast<float>(0xABCD / 65535.0))},
    {"float half to grey", px32f, f32(0.5f), pxGray8, {127}},
    {"float half to colour", px32f, f32(0.5f), pxRGB24, rgb(127, 127, 127)},
    {"float half to 48 bits", px32f, f32(0.5f), pxRGB48, rgb48(32767, 32767, 32767)},
    {"float 2.0 saturates to white", px32f, f32(2.0f), pxGray8, {255}},
    {"float -0.5 saturates to black", px32f, f32(-0.5f), pxGray8, {0}},
    {"float 1.5 saturates to the top word", px32f, f32(1.5f), pxGray16, w16(65535)},
    {"white 48 bits to float is 1.0", pxRGB48, rgb48(65535, 65535, 65535), px32f, f32(1.0f)},
    {"48 bits to 24: high bytes", pxRGB48, rgb48(0x1234, 0x5678, 0x9ABC), pxRGB24,
     rgb(0x12, 0x56, 0x9A)},
    {"48 bits to grey of the high bytes", pxRGB48, rgb48(0x1234, 0x5678, 0x9ABC), pxGray8, {77}},
    {"48 bits to 16-bit luminance", pxRGB48, rgb48(0x1234, 0x5678, 0x9ABC), pxGray16, w16(19741)},
    {"one bit to 48 bits", pxBW1, {0x80}, pxRGB48, rgb48(65535, 65535, 65535)},
    {"one bit to 16-bit grey", pxBW1, {0x80}, pxGray16, w16(65535)},
    {"one bit to palette", pxBW1, {0x80}, pxPalette8, {1}},
};

TEST(PixelFormat, ValuesByPair) {
    for (const auto& c : kValues) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        b.Allocate(1, 1, c.from);
        std::memcpy(b.ScanLine(0), c.pixel.data(), c.pixel.size());
        b.SetPixelFormat(c.to);
        ASSERT_EQ(b.PixelFormat(), c.to);
        // Compares just the bytes of the one pixel, so padding at the end of the row plays no
        // part.
        EXPECT_EQ(Bytes(b.ScanLine(0), b.ScanLine(0) + c.want.size()), c.want);
    }
}

// The indices 7 and 9 differ from all expected values, so a conversion that copied indices in
// place of colours would fail. Entry 7 is red 100, green 50, blue 0, which makes grey 56.
TEST(PixelFormat, PaletteSourceGoesThroughItsEntries) {
    TPxBitmap b;
    b.Allocate(2, 1, pxPalette8);
    b.SetPaletteEntry(7, TRGB{0, 50, 100});
    b.SetPaletteEntry(9, TRGB{255, 0, 1});
    b.ScanLine(0)[0] = 7;
    b.ScanLine(0)[1] = 9;
    TPxBitmap g;
    g.Allocate(2, 1, pxGray8);
    g.ConvertPixelsFrom(b);
    EXPECT_EQ(g.ScanLine(0)[0], 56);
    TPxBitmap w;
    w.Allocate(2, 1, pxRGB48);
    w.ConvertPixelsFrom(b);
    // Palette colours widen like others, 100 becoming 25700, and change from blue first to red
    // first. Two pixels of 6 bytes make the 12 compared.
    Bytes want = rgb48(100 * 257, 50 * 257, 0);
    const Bytes second = rgb48(257, 0, 65535);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(w.ScanLine(0), w.ScanLine(0) + 12), want);
}

// The palette must be filled in by the conversion, since the one-bit source has none set here. The
// first row of the checkerboard starts black, then white, hence indices 0 and 1.
TEST(PixelFormat, OneBitToPaletteIsBlackAndWhite) {
    TPxBitmap b;
    make_checker(b, pxBW1);
    b.SetPixelFormat(pxPalette8);
    TRGB c0, c1;
    b.GetPaletteEntry(0, c0);
    b.GetPaletteEntry(1, c1);
    EXPECT_EQ(c0, (TRGB{0, 0, 0}));
    EXPECT_EQ(c1, (TRGB{255, 255, 255}));
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    EXPECT_EQ(b.ScanLine(0)[1], 1);
}

// Counts white pixels in the 8 x 8 cell whose top left corner is (cx, cy). The cell has to lie
// wholly inside the picture.
int set_bits_in_cell(TPxBitmap& b, int cx, int cy) {
    int n = 0;
    for (int y = cy; y < cy + 8; ++y)
        for (int x = cx; x < cx + 8; ++x) n += (b.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1;
    return n;
}

// A pixel turns white when its matrix value is below a quarter of its grey: 128 / 4 = 32 lets the
// values 0 to 31 through, half of the 64. By that rule 255 would reach only 63, so full white is
// pinned separately at 64.
TEST(PixelFormat, OrderedDither) {
    const struct {
        int grey;
        int set_per_cell;
    } cases[] = {{0, 0}, {128, 32}, {255, 64}};  // pure white stays white
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grey);
        TPxBitmap b;
        b.Allocate(16, 16, pxGray8);
        for (int y = 0; y < 16; ++y) std::memset(b.ScanLine(y), c.grey, 16);
        b.SetBWConversion(pxbwOrdered);
        b.SetPixelFormat(pxBW1);
        EXPECT_EQ(set_bits_in_cell(b, 0, 0), c.set_per_cell);
        // The second cell, one matrix further in both directions, shows that the pattern repeats
        // every 8 pixels.
        EXPECT_EQ(set_bits_in_cell(b, 8, 8), c.set_per_cell);
        if (c.grey == 128) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    EXPECT_EQ((b.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1,
                              kBayer8[x][y] < 32 ? 1 : 0);
        }
    }
    // The matrix is indexed by x, then y. These two unequal entries fix that orientation, which
    // the counts per cell could not reveal.
    EXPECT_EQ(kBayer8[0][1], 32);
    EXPECT_EQ(kBayer8[1][0], 48);
}

// The average is 480 / 4 = 120, so the third and fourth pixels are white: bits 0011 0000, or 0x30.
TEST(PixelFormat, ThresholdUsesTheAverageLuminance) {
    TPxBitmap b;
    b.Allocate(4, 1, pxGray8);
    const std::uint8_t row[] = {10, 20, 200, 250};  // average 120
    std::memcpy(b.ScanLine(0), row, 4);
    b.SetBWConversion(pxbwThreshold);
    b.SetPixelFormat(pxBW1);
    EXPECT_EQ(b.ScanLine(0)[0], 0x30);
}

TEST(PixelFormat, AlphaChannelSurvives) {
    TPxBitmap b;
    b.Allocate(3, 2, pxRGB24);
    // Writes one value away from the origin, so a lost or shifted channel shows up. Untouched
    // places hold 255, which the last check relies on.
    b.AlphaChannel()->ScanLine(1)[2] = 77;
    b.SetPixelFormat(pxGray16);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->ScanLine(1)[2], 77);
    EXPECT_EQ(b.AlphaChannel()->ScanLine(0)[0], 255);
}

// The call changes its source: a CMYK picture is left in 24 bits, and its alpha channel moves to
// the target and is gone from the source. Callers that still need the source as it was must copy
// it first.
TEST(PixelFormat, ConvertPixelsFromMovesAlphaAndConvertsCmykSourceOnTheWay) {
    TPxBitmap src;
    src.Allocate(1, 1, pxCMYK);
    const std::uint8_t px[] = {128, 255, 255, 128};
    std::memcpy(src.ScanLine(0), px, 4);
    src.AlphaChannel()->ScanLine(0)[0] = 9;
    TPxBitmap dst;
    dst.Allocate(1, 1, pxGray8);
    dst.ConvertPixelsFrom(src);
    EXPECT_EQ(src.PixelFormat(), pxRGB24);
    EXPECT_FALSE(src.HasAlphaChannel());
    EXPECT_EQ(dst.ScanLine(0)[0], 114);
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.AlphaChannel()->ScanLine(0)[0], 9);

    // The source is 1 x 1 and this target 2 x 1. On unequal sizes the call leaves the target's
    // pixels at the zero they were allocated with.
    TPxBitmap other;
    other.Allocate(2, 1, pxGray8);
    other.ConvertPixelsFrom(src);  // sizes differ: nothing
    EXPECT_EQ(other.ScanLine(0)[0], 0);
}

// As many palette places as there are colours, so nothing may be merged or approximated. Colours
// are compared through the palette because the order of its entries is not fixed.
TEST(PixelFormat, FewColoursToPaletteAreExact) {
    TPxBitmap b;
    b.Allocate(7, 3, pxRGB24);
    const TRGB colours[] = {{1, 2, 3}, {200, 10, 0}, {0, 0, 255}, {9, 99, 199}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            reinterpret_cast<TRGB*>(b.ScanLine(y))[x] = colours[(x * 3 + y) % 4];
    b.SetQuantizeColors(4);
    b.SetPixelFormat(pxPalette8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(b.GetPixelAsRGB(x, y), colours[(x * 3 + y) % 4]);
}

TEST(PixelFormat, TemporaryFilePictures) {
    const std::int64_t saved = MemoryThresholdOverride;
    // A threshold of 0 sends any picture of at least one byte to a temporary file. The inner block
    // ends the picture's life before the old value is put back.
    MemoryThresholdOverride = 0;
    {
        TPxBitmap b;
        b.Allocate(5, 4, pxRGB24);
        ASSERT_EQ(b.Location(), pxTempFile);
        for (int y = 0; y < 4; ++y) {
            TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
            // Equal channels keep their value as grey, because the weights 21, 71 and 8 add up to
            // 100: row 3 stays 150.
            for (int x = 0; x < 5; ++x)
                row[x] = TRGB{static_cast<std::uint8_t>(y * 50), static_cast<std::uint8_t>(y * 50),
                              static_cast<std::uint8_t>(y * 50)};
        }
        b.SetPixelFormat(pxGray8);
        EXPECT_EQ(b.Location(), pxTempFile);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(b.ScanLine(y)[4], y * 50);
    }
    MemoryThresholdOverride = saved;
}

// The picture lives in a platform bitmap, whose own format has to follow each change. Location is
// chosen before Allocate, so the pixels are created there from the start.
TEST(PixelFormat, PlatformBitmapPlace) {
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    b.Allocate(10, 3, pxRGB24);
    ASSERT_EQ(b.Location(), pxTBitmap);
    for (int y = 0; y < 3; ++y) {
        TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
        for (int x = 0; x < 10; ++x) row[x] = x < 5 ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    }
    b.SetBWConversion(pxbwOrdered);
    b.SetPixelFormat(pxBW1);
    EXPECT_EQ(b.PixelFormat(), pxBW1);
    EXPECT_EQ(b.VclBitmap()->PixelFormat(), platform::pf1bit);
    // Five white pixels, then black: 1111 1000. Dithering leaves pure black and white alone, so
    // the edge stays sharp and survives the way back to 24 bits.
    EXPECT_EQ(b.ScanLine(1)[0], 0xF8);
    b.SetPixelFormat(pxRGB24);
    EXPECT_EQ(b.VclBitmap()->PixelFormat(), platform::pf24bit);
    EXPECT_EQ(b.GetPixelAsRGB(4, 2), (TRGB{255, 255, 255}));
    EXPECT_EQ(b.GetPixelAsRGB(5, 2), (TRGB{0, 0, 0}));
}

TEST(CopyFromTBitmap, ByPlatformFormat) {
    {
        // A word of FF FF has all bits of 5-6-5 set. The fields are shifted up without filling the
        // low bits, so 31 becomes 248 and 63 becomes 252, not 255.
        platform::TBitmap t;
        t.SetPixelFormat(platform::pf16bit);
        t.SetSize(2, 1);
        t.ScanLine(0)[0] = 0xFF;
        t.ScanLine(0)[1] = 0xFF;
        TPxBitmap b;
        b.Assign(t);
        ASSERT_EQ(b.PixelFormat(), pxRGB24);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{248, 252, 248}));
        EXPECT_EQ(b.GetPixelAsRGB(1, 0), (TRGB{0, 0, 0}));
    }
    {
        // With 5 bits per channel and the top bit unused, 0x7FFF is white, and each channel
        // becomes 31 * 8 = 248.
        platform::TBitmap t;
        t.SetPixelFormat(platform::pf15bit);
        t.SetSize(1, 1);
        t.ScanLine(0)[0] = 0xFF;
        t.ScanLine(0)[1] = 0x7F;
        TPxBitmap b;
        b.Assign(t);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{248, 248, 248}));
    }
    {
        // Two pixels share a byte, the left one in the high half: 2F 20 holds the indices 2, 15
        // and 2. They are spread to a byte each, and the palette comes along.
        platform::TBitmap t;
        t.SetPixelFormat(platform::pf4bit);
        t.SetSize(3, 1);
        t.SetPaletteEntry(2, platform::TRGBQuad{10, 20, 30, 0});
        t.ScanLine(0)[0] = 0x2F;
        t.ScanLine(0)[1] = 0x20;
        TPxBitmap b;
        b.Assign(t);
        ASSERT_EQ(b.PixelFormat(), pxPalette8);
        EXPECT_EQ(b.ScanLine(0)[0], 2);
        EXPECT_EQ(b.ScanLine(0)[1], 15);
        EXPECT_EQ(b.ScanLine(0)[2], 2);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{10, 20, 30}));
    }
    {
        platform::TBitmap t;
        t.SetPixelFormat(platform::pf1bit);
        t.SetSize(9, 1);
        t.SetPaletteEntry(1, platform::TRGBQuad{0, 0, 200, 0});  // not monochrome any more
        t.ScanLine(0)[1] = 0x80;
        TPxBitmap b;
        b.Assign(t);
        ASSERT_EQ(b.PixelFormat(), pxPalette8);
        EXPECT_EQ(b.ScanLine(0)[8], 1);
        EXPECT_EQ(b.GetPixelAsRGB(8, 0), (TRGB{0, 0, 200}));
    }
    {
        // The first three bytes become the colour and the fourth is dropped.
        platform::TBitmap t;
        t.SetPixelFormat(platform::pf32bit);
        t.SetSize(1, 1);
        const std::uint8_t px[] = {1, 2, 3, 4};
        std::memcpy(t.ScanLine(0), px, 4);
        TPxBitmap b;
        b.Assign(t);
        EXPECT_EQ(b.GetPixelAsRGB(0, 0), (TRGB{1, 2, 3}));
        EXPECT_FALSE(b.Full());
    }
}

// Assigning copies the pixels into the picture's own platform bitmap and does not take over the
// one passed in. Full is set first so that the check sees Assign clear it.
TEST(CopyFromTBitmap, IntoAPictureInAPlatformBitmap) {
    platform::TBitmap t;
    t.SetPixelFormat(platform::pf24bit);
    t.SetSize(3, 2);
    // Byte 3 is where the second pixel of the row begins, so this is the blue of (1, 1).
    t.ScanLine(1)[3] = 200;
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    b.SetFull(true);
    b.Assign(t);
    EXPECT_EQ(b.Location(), pxTBitmap);
    EXPECT_EQ(b.PixelFormat(), pxRGB24);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.GetPixelAsRGB(1, 1).b, 200);
    EXPECT_NE(b.VclBitmap(), &t);
    EXPECT_FALSE(b.Full());
}

TEST(MaskCopies, FromAndToMasks) {
    TPxBitmap alpha;
    alpha.Allocate(3, 2, pxGray8);
    // Without a mask each pixel counts as fully selected: the three pixels of a row become 255 and
    // the padding byte stays 0.
    alpha.CopyFromTIEMask(nullptr);
    EXPECT_TRUE(alpha.Full());
    EXPECT_EQ(Bytes(alpha.ScanLine(1), alpha.ScanLine(1) + 4), (Bytes{255, 255, 255, 0}));

    TPxMask m;
    m.AllocateBits(3, 2, 8);
    m.ScanLine(1)[2] = 99;
    TPxBitmap b;
    b.CopyFromTIEMask(&m);
    ASSERT_EQ(b.PixelFormat(), pxGray8);
    EXPECT_EQ(b.ScanLine(1)[2], 99);
    EXPECT_FALSE(b.Full());

    TPxMask back;
    b.CopyToTIEMask(back);
    EXPECT_EQ(back.BitsPerPixel(), 8);
    EXPECT_EQ(back.ScanLine(1)[2], 99);

    TPxBitmap bw;
    bw.Allocate(10, 1, pxBW1);
    // The second byte begins at x = 8, so 0x40 is pixel 9.
    bw.ScanLine(0)[1] = 0x40;
    TPxMask one;
    bw.CopyToTIEMask(one);
    EXPECT_EQ(one.BitsPerPixel(), 1);
    EXPECT_TRUE(one.IsPixelSet(9, 0));

    // A 24-bit picture has no mask form, so the target mask is left unallocated. The variable
    // hides the rgb() helper for the rest of this test.
    TPxBitmap rgb;
    rgb.Allocate(2, 2, pxRGB24);
    TPxMask untouched;
    rgb.CopyToTIEMask(untouched);
    EXPECT_EQ(untouched.BitsPerPixel(), 0);
}

TEST(DibCopies, FromDibBitmap) {
    TPxDibbitmap d;
    d.AllocateBits(3, 2, 24);
    // Byte 6 is the blue of the third pixel, at 3 bytes a pixel.
    d.ScanLine(1)[6] = 42;
    TPxBitmap b;
    b.CopyFromTIEDibbitmap(d);
    ASSERT_EQ(b.PixelFormat(), pxRGB24);
    EXPECT_EQ(b.GetPixelAsRGB(2, 1).b, 42);

    // A DIB of 4 bits per pixel is not taken over, and the picture stays empty.
    TPxDibbitmap d4;
    d4.AllocateBits(3, 2, 4);
    TPxBitmap none;
    none.CopyFromTIEDibbitmap(d4);
    EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
}  // namespace trovane
