/*
 * Checks the drawing of one TPxBitmap onto another, and onto a platform bitmap, by reading single
 * destination pixels afterwards. Small pictures are made in memory, drawn through one of two
 * helpers, and compared with values worked out by hand. The draw helper covers the unfiltered path
 * with opacity and blend operations, while the filtered helper covers resampling during the draw,
 * with or without the alpha channel. Destinations start from a known colour, so a pixel left alone
 * can be told from one that was drawn. TRGB literals are in blue, green, red order throughout:
 * TRGB{0, 0, 255} is red.
 */
#include "picture/render.h"

#include <gtest/gtest.h>

#include "picture/bitmap.h"
#include "platform/bitmap.h"

namespace trovane {
namespace {

// The location is set before Allocate, so the pixels are created in memory from the start.
std::unique_ptr<TPxBitmap> rgb(int w, int h, TRGB c) {
    auto b = std::make_unique<TPxBitmap>();
    b->SetLocation(pxMemory);
    b->Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, c);
    return b;
}

// Draws the whole source without a filter. The destination size dw x dh may differ from the source
// size, which scales the picture, and the rectangle may reach outside the destination.
void draw(TPxBitmap& src, TPxBitmap& dst, int dx, int dy, int dw, int dh,
          std::uint8_t opacity = 255, TPxBlendOp op = pxboCopy) {
    src.DrawToTPxBitmapSimple(dst, dx, dy, dw, dh, 0, 0, src.Width(), src.Height(), opacity, rfNone,
                              op);
}

TEST(Render, OpacityAndAlpha) {
    auto src = rgb(2, 1, TRGB{200, 200, 200});
    src->SetPixelRGB(1, 0, TRGB{1, 2, 3});
    auto dst = rgb(2, 1, TRGB{0, 0, 0});
    draw(*src, *dst, 0, 0, 2, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{200, 200, 200}));
    EXPECT_EQ(dst->GetPixelRGB(1, 0), (TRGB{1, 2, 3}));

    dst = rgb(2, 1, TRGB{0, 0, 0});
    draw(*src, *dst, 0, 0, 2, 1, 128);
    // Opacity 128 is about half: 200 over 0 comes out as 100.
    EXPECT_EQ(dst->GetPixelRGB(0, 0).g, 100);

    // An opaque alpha value keeps the source exactly: 255 over 0 stays 255.
    auto white = rgb(3, 1, TRGB{255, 255, 255});
    // Pixel 0 keeps the opaque alpha the channel starts with, so the row holds alphas 255, 0 and
    // 128. White over black then gives those same three numbers.
    white->AlphaChannel()->SetPixelByte(1, 0, 0);
    white->AlphaChannel()->SetPixelByte(2, 0, 128);
    white->AlphaChannel()->SetFull(false);
    dst = rgb(3, 1, TRGB{0, 0, 0});
    draw(*white, *dst, 0, 0, 3, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0).r, 255);
    EXPECT_EQ(dst->GetPixelRGB(1, 0).r, 0);
    EXPECT_EQ(dst->GetPixelRGB(2, 0).r, 128);
    // A channel marked full draws as opaque.
    white->AlphaChannel()->SetFull(true);
    dst = rgb(3, 1, TRGB{0, 0, 0});
    draw(*white, *dst, 0, 0, 3, 1);
    EXPECT_EQ(dst->GetPixelRGB(1, 0).r, 255);
}

TEST(Render, BlendOperations) {
    // Each row gives source, destination and result. Add stops at 255 instead of wrapping at 300,
    // multiply gives 128 * 128 / 255 = 64, and screen is its mirror, 255 - 63 = 192. Dodge with
    // source 255, burn with source 0 and divide by 0 are the rows where a plain formula would
    // divide by zero. An operation number outside the known ones leaves the destination as it is.
    const struct {
        TPxBlendOp op;
        int s, d, result;
    } kCases[] = {
        {pxboDifference, 10, 250, 240},
        {pxboSubtract, 100, 100, 0},
        {pxboInterpolation, 0, 255, 128},
        {pxboAdd, 200, 100, 255},
        {pxboMultiply, 128, 128, 64},
        {pxboScreen, 128, 128, 192},
        {pxboAverage, 10, 20, 15},
        {pxboColorDodge, 255, 3, 255},
        {pxboColorBurn, 0, 200, 0},
        {pxboDivide, 0, 77, 77},
        {static_cast<TPxBlendOp>(38), 10, 99, 99},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        const std::uint8_t s = static_cast<std::uint8_t>(c.s), d = static_cast<std::uint8_t>(c.d);
        auto src = rgb(1, 1, TRGB{s, s, s});
        auto dst = rgb(1, 1, TRGB{d, d, d});
        // Opacity 255 lets the result of the operation through unmixed.
        draw(*src, *dst, 0, 0, 1, 1, 255, c.op);
        EXPECT_EQ(dst->GetPixelRGB(0, 0).g, c.result);
    }
    // The first colour is the source and the second the destination: red, the last member, comes
    // from the source (3), while blue and green stay 7 and 8.
    EXPECT_EQ(BlendPixel(pxboRed, TRGB{1, 2, 3}, TRGB{7, 8, 9}), (TRGB{7, 8, 3}));
    const TRGB hue = BlendPixel(pxboHue, TRGB{0, 0, 255}, TRGB{128, 128, 128});
    EXPECT_EQ(hue, (TRGB{128, 128, 128}));  // grey keeps no hue: saturation 0
}

TEST(Render, ClippingAndScaling) {
    auto src = rgb(20, 1, TRGB{0, 0, 0});
    // The blue value of each source pixel is its column number, so a blue value read from the
    // destination tells which column was drawn there.
    for (int x = 0; x < 20; ++x) src->SetPixelRGB(x, 0, TRGB{static_cast<std::uint8_t>(x), 0, 0});
    // An offset of -10 puts source column 10 at destination column 0. An offset of 25 leaves room
    // for source columns 0 to 4, so column 29 shows 4. Drawn 40 wide, destination column 3 reads
    // column 3 * 20 / 40 = 1. The value 99 is the untouched background.
    const struct {
        const char* name;
        int dx, dw;
        int at, expect_b;
    } kCases[] = {
        {"negative offset skips source columns", -10, 20, 0, 10},
        {"right of the destination draws nothing", 30, 20, 0, 99},
        {"left of the destination draws nothing", -30, 20, 0, 99},
        {"cut at the right edge", 25, 20, 29, 4},
        {"doubled", 0, 40, 3, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto dst = rgb(30, 1, TRGB{99, 99, 99});
        draw(*src, *dst, c.dx, 0, c.dw, 1);
        EXPECT_EQ(dst->GetPixelRGB(c.at, 0).b, c.expect_b);
    }
    // A clip rectangle limits the columns drawn; tables handed back are reused.
    auto dst = rgb(30, 1, TRGB{99, 99, 99});
    TPxDrawTables tables;
    // The right and bottom edges belong to the rectangle: it spans columns 5 and 6 and the single
    // row 0.
    const TRect clip{5, 0, 6, 0};
    src->DrawToTPxBitmap(*dst, tables, &clip, 0, 0, 20, 1, 0, 0, 20, 1, true, true, 255, rfNone,
                         false, pxboCopy);
    EXPECT_EQ(dst->GetPixelRGB(4, 0).b, 99);
    EXPECT_EQ(dst->GetPixelRGB(5, 0).b, 5);
    // The column table covers just the columns left after clipping, two of the twenty.
    EXPECT_EQ(tables.XTable.size(), 2u);
}

TEST(Render, SourceFormats) {
    TPxBitmap g16;
    g16.SetLocation(pxMemory);
    g16.Allocate(3, 1, pxGray16);
    g16.SetPixelWord(0, 0, 1500);
    g16.SetPixelWord(1, 0, 500);
    g16.SetPixelWord(2, 0, 3000);
    // The display range maps 1000 to black and 2000 to white. 1500 gives 500 * 255 / 1000 = 127.5,
    // cut to 127, while 500 and 3000 lie outside and are held at 0 and 255.
    g16.SetDisplayMin(1000);
    g16.SetDisplayMax(2000);
    auto dst = rgb(3, 1, TRGB{9, 9, 9});
    draw(g16, *dst, 0, 0, 3, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0).g, 127);
    EXPECT_EQ(dst->GetPixelRGB(1, 0).g, 0);
    EXPECT_EQ(dst->GetPixelRGB(2, 0).g, 255);

    TPxBitmap bw;
    bw.SetLocation(pxMemory);
    bw.Allocate(2, 1, pxBW1);
    // The highest bit of the byte is the leftmost pixel, and a set bit is white.
    bw.ScanLine(0)[0] = 0x80;
    dst = rgb(2, 1, TRGB{9, 9, 9});
    draw(bw, *dst, 0, 0, 2, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0).r, 255);
    EXPECT_EQ(dst->GetPixelRGB(1, 0).r, 0);

    TPxBitmap pal;
    pal.SetLocation(pxMemory);
    pal.Allocate(1, 1, pxPalette8);
    pal.SetPaletteEntry(3, TRGB{1, 2, 3});
    pal.SetPixelByte(0, 0, 3);
    dst = rgb(1, 1, TRGB{9, 9, 9});
    draw(pal, *dst, 0, 0, 1, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{1, 2, 3}));

    TPxBitmap fl;
    fl.SetLocation(pxMemory);
    fl.Allocate(2, 1, px32f);
    // Floats count 0 to 1 as black to white: 0.5 gives 127.5, cut to 127, and 7.0 is held at 255.
    fl.SetPixelFloat(0, 0, 0.5f);
    fl.SetPixelFloat(1, 0, 7.0f);
    dst = rgb(2, 1, TRGB{9, 9, 9});
    draw(fl, *dst, 0, 0, 2, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0).r, 127);
    EXPECT_EQ(dst->GetPixelRGB(1, 0).r, 255);

    // Channel offset on a 24-bit picture.
    auto src = rgb(1, 1, TRGB{10, 10, 10});
    src->SetApplyChannelOffset(true);
    // Channel 0 is red here, although red is the last member of TRGB: only the third value rises,
    // from 10 to 30.
    src->SetChannelOffset(0, 20);
    dst = rgb(1, 1, TRGB{0, 0, 0});
    draw(*src, *dst, 0, 0, 1, 1);
    EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{10, 10, 30}));
}

// Draws src over a black picture of dw x dh with a filter; UseAlpha as told.
std::unique_ptr<TPxBitmap> filtered(TPxBitmap& src, int dw, int dh, TResampleFilter filter,
                                    bool use_alpha) {
    auto dst = rgb(dw, dh, TRGB{0, 0, 0});
    TPxDrawTables tables;
    src.DrawToTPxBitmap(*dst, tables, nullptr, 0, 0, dw, dh, 0, 0, src.Width(), src.Height(),
                        use_alpha, false, 255, filter, true, pxboCopy);
    return dst;
}

TEST(Render, FilteredDrawKeepsTheColoursOfTransparentPixels) {
    // Red throughout; the right half transparent.
    auto red = rgb(8, 2, TRGB{0, 0, 255});
    // Only the alpha changes; the colour under the transparent pixels stays red, which is what the
    // test relies on.
    for (int y = 0; y < 2; ++y)
        for (int x = 4; x < 8; ++x) red->AlphaChannel()->SetPixelByte(x, y, 0);
    red->AlphaChannel()->SetFull(false);
    for (const TResampleFilter f : {rfTriangle, rfLanczos3, rfFastLinear, rfBicubic}) {
        SCOPED_TRACE(static_cast<int>(f));
        // Without the alpha channel the picture is red everywhere, shrunk or enlarged.
        for (const int dw : {3, 20}) {
            auto plain = filtered(*red, dw, 1, f, false);
            // Transparent pixels blackened or greyed before filtering would show here, where alpha
            // is not applied.
            for (int x = 0; x < dw; ++x) EXPECT_EQ(plain->GetPixelRGB(x, 0), (TRGB{0, 0, 255}));
        }
        // With it, the edge fades from red to the black below, never through grey.
        auto blended = filtered(*red, 20, 1, f, true);
        int fringe = 0;
        for (int x = 0; x < 20; ++x) {
            const TRGB c = blended->GetPixelRGB(x, 0);
            // Source and background both have 0 in green and blue, so any other value must have
            // been mixed in from a colour that is in neither.
            EXPECT_EQ(c.g, 0) << x;
            EXPECT_EQ(c.b, 0) << x;
            // Counts the partly covered pixels. At least one shows that the alpha is filtered
            // along with the colours and not cut off hard at the edge.
            fringe += c.r > 0 && c.r < 255;
        }
        EXPECT_GT(fringe, 0);
    }
}

TEST(Render, FilteredShrinkOfOneBitPicturesAveragesBoxes) {
    // One white pixel of 4 x 4 into 2 x 2: a quarter of its box, with every filter that
    // gives grey levels.
    for (int f = rfTriangle; f <= rfBicubic; ++f) {
        SCOPED_TRACE(f);
        TPxBitmap bw;
        bw.SetLocation(pxMemory);
        bw.Allocate(4, 4, pxBW1);
        bw.ScanLine(0)[0] = 0x80;
        auto dst = filtered(bw, 2, 2, static_cast<TResampleFilter>(f), true);
        // One white pixel out of four: 255 / 4 = 63.75, cut to 63.
        EXPECT_EQ(dst->GetPixelRGB(0, 0), (TRGB{63, 63, 63}));
        EXPECT_EQ(dst->GetPixelRGB(1, 1), (TRGB{0, 0, 0}));
    }
    // The projection keeps the white pixel; an alpha channel in use (all transparent here)
    // takes the resampling path with its alpha.
    const struct {
        TResampleFilter filter;
        bool transparent;
        int want;
    } kCases[] = {{rfProjectWB, false, 255}, {rfTriangle, true, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.filter));
        TPxBitmap bw;
        bw.SetLocation(pxMemory);
        bw.Allocate(4, 4, pxBW1);
        bw.ScanLine(0)[0] = 0x80;
        if (c.transparent) {
            // With alpha 0 everywhere nothing covers the black destination, so the expected value
            // is 0 where the box average would have given 63.
            bw.AlphaChannel()->Fill(0);
            bw.AlphaChannel()->SetFull(false);
        }
        auto dst = filtered(bw, 2, 2, c.filter, true);
        EXPECT_EQ(dst->GetPixelRGB(0, 0).g, c.want);
    }
}

TEST(Render, NearlyOneToOneIsNoSpanCopy) {
    // 40002 columns drawn 40000 wide: the zoom truncates to 1:1, yet the columns move on.
    constexpr int kSource = 40002, kDest = 40000;
    TPxBitmap src;
    src.SetLocation(pxMemory);
    src.Allocate(kSource, 1, pxRGB24);
    auto* row = reinterpret_cast<TRGB*>(src.ScanLine(0));
    for (int x = 0; x < kSource; ++x)
        row[x] = TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), 0};
    auto dst = rgb(kDest, 1, TRGB{0, 0, 0});
    draw(src, *dst, 0, 0, kDest, 1);
    // The last column is the telling one: 39999 * 40002 / 40000 gives source column 40000, where a
    // straight copy would give 39999. The other three still agree with a plain copy.
    for (const int x : {0, 12345, 19999, 39999}) {
        const int want = static_cast<int>(static_cast<std::int64_t>(x) * kSource / kDest);
        const TRGB c = dst->GetPixelRGB(x, 0);
        EXPECT_EQ(c.b | (c.g << 8), want) << x;
    }
}

TEST(Render, IntoAPlatformBitmap) {
    platform::TBitmap dest;
    dest.SetPixelFormat(platform::pf24bit);
    dest.SetSize(3, 2);
    auto src = rgb(1, 1, TRGB{10, 20, 30});
    // The single source pixel is stretched over columns 1 and 2 of row 1.
    src->DrawToTBitmapSimple(dest, 1, 1, 2, 1, 0, 0, 1, 1, 255, rfNone, pxboCopy);
    const std::uint8_t* row = dest.ScanLine(1);
    // Three bytes to a pixel in blue, green, red order: bytes 3 to 5 are column 1, and byte 8 is
    // the red of column 2. The check of row 0 shows that nothing was drawn above the target row.
    EXPECT_EQ(row[3], 10);
    EXPECT_EQ(row[4], 20);
    EXPECT_EQ(row[5], 30);
    EXPECT_EQ(row[6 + 2], 30);
    EXPECT_EQ(dest.ScanLine(0)[3], 0);
}

}  // namespace
}  // namespace trovane
