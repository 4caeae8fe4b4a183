/*
 * Turns and mirrors generated pictures and compares the outcome with pixels worked out
 * independently. The picture cases build a TPxBitmap, attach it to a TImagingProc by pointer and
 * call Rotate or Flip, which change the attached picture itself; where the original is needed for
 * comparison, a twin made from the same seed stands in for it. Quarter turns are held to exact
 * bytes, while free angles are checked by size, corner, centre and edge pixels. Two cases steer
 * the process-wide MemoryThresholdOverride and AbortOperations, and put them back before later
 * cases run.
 */
#include "picture/rotate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

// TColor keeps red in its lowest byte, so this value equals MakeRGB(255, 0, 0) in the corner
// checks.
constexpr TColor kRed = 0x0000FF;

// The helpers below treat pxBW1 apart and take every other entry as a whole number of bytes per
// pixel; another packed format would need its own branch in noise and pixel.
const TPxPixelFormat kAllFormats[] = {pxBW1,   pxPalette8, pxGray8, pxGray16,
                                      pxRGB24, px32f,      pxCMYK,  pxRGB48};

// The picture helpers hand ownership to the caller. Tests declare the picture before the
// TImagingProc that points at it, so the picture is still alive when the latter is destroyed.
class RotateTest : public StorageTest {
protected:
    // Random pixels; the bits past a pxBW1 row's width stay 0.
    static std::unique_ptr<TPxBitmap> noise(int w, int h, TPxPixelFormat f, unsigned seed = 5) {
        auto b = std::make_unique<TPxBitmap>();
        b->Allocate(w, h, f);
        // Seeding afresh on each call makes two calls with equal size, format and seed give
        // identical pictures, which lets a test rotate one and keep the other as the reference.
        std::mt19937 rng(seed);
        const int bytes = f == pxBW1 ? (w + 7) / 8 : w * kPixelFormatBits[f] / 8;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* r = b->ScanLine(y);
            // A px32f pixel gets an arbitrary bit pattern, possibly a NaN, which never equals
            // itself as a float; pixels are therefore compared as raw bytes.
            for (int i = 0; i < bytes; ++i) r[i] = static_cast<std::uint8_t>(rng());
            // Keeps the used high bits of the last byte. For w = 13, 0xFF00 >> 5 is 0x07F8, cut to
            // 0xF8: five pixels stay and three padding bits become 0.
            if (f == pxBW1 && w % 8 != 0)
                r[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        }
        return b;
    }
    static std::unique_ptr<TPxBitmap> rgb(int w, int h, TRGB c) {
        auto b = std::make_unique<TPxBitmap>();
        b->Allocate(w, h, pxRGB24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, c);
        return b;
    }
    // The raw bytes of one pixel ("0"/"1" for one bit).
    static std::string pixel(const TPxBitmap& b, int x, int y) {
        if (b.PixelFormat() == pxBW1) return bit(b, x, y) ? "1" : "0";
        const std::uint8_t* r = b.ScanLine(y);
        const int n = b.BitCount() / 8;
        // The length is passed explicitly, so a zero byte inside a pixel does not end the string.
        return std::string(reinterpret_cast<const char*>(r) + x * n, static_cast<std::size_t>(n));
    }
};

INSTANTIATE_TEST_SUITE_P(Storage, RotateTest, ::testing::Values(false, true), StorageName);

// Counterclockwise quarters an angle amounts to, and where destination (x, y) reads.
struct Quarter {
    double angle;
    int turns;
};
// turns is the angle in quarters brought into 0 to 3: -270 + 360 and 450 - 360 are both 90, hence
// 1, while 360 and 720 come back to 0.
const Quarter kQuarters[] = {{90, 1},  {-90, 3},  {270, 3}, {180, 2}, {-180, 2},
                             {450, 1}, {-270, 1}, {360, 0}, {720, 0}};

TEST_P(RotateTest, QuarterTurnsMoveEveryPixelExactlyInEveryFormat) {
    const int w = 13, h = 7;
    for (const TPxPixelFormat f : kAllFormats) {
        for (const auto& q : kQuarters) {
            SCOPED_TRACE("format " + std::to_string(f) + " angle " + std::to_string(q.angle));
            auto src = noise(w, h, f);
            auto p = noise(w, h, f);
            TImagingProc proc;
            proc.SetAttachedPxBitmap(p.get());
            Rotate(proc, q.angle, true, 1, kRed);
            ASSERT_EQ(p->PixelFormat(), f);
            // An odd number of quarters exchanges the sides, so 13 x 7 becomes 7 x 13.
            const bool swap = q.turns % 2 == 1;
            ASSERT_EQ(p->Width(), swap ? h : w);
            ASSERT_EQ(p->Height(), swap ? w : h);
            for (int y = 0; y < p->Height(); ++y) {
                for (int x = 0; x < p->Width(); ++x) {
                    // Zero turns read the same position. With w = 13 and h = 7, destination (0, 0)
                    // reads (12, 0), the top right, after one turn, (12, 6) after two and (0, 6),
                    // the bottom left, after three.
                    int sx = x, sy = y;
                    if (q.turns == 1) sx = w - 1 - y, sy = x;
                    if (q.turns == 2) sx = w - 1 - x, sy = h - 1 - y;
                    if (q.turns == 3) sx = y, sy = h - 1 - x;
                    ASSERT_EQ(pixel(*p, x, y), pixel(*src, sx, sy)) << x << "," << y;
                }
            }
        }
    }
}

// A picture kept in a temporary file is turned window by window: every path gives the bytes the
// same picture gives in memory, across window boundaries.
TEST(RotateWindowed, TemporaryFilePicturesTurnLikePicturesInMemory) {
    const struct {
        TPxPixelFormat f;
        double angle;
        bool aa;
        std::uint8_t method;
    } kCases[] = {
        {pxRGB24, 90, true, 1},  {pxRGB24, -90, true, 1},   {pxRGB24, 180, true, 1},
        {pxBW1, 90, false, 0},   {pxBW1, 270, false, 0},    {pxBW1, 180, false, 0},
        {pxRGB24, 30, true, 1},  {pxRGB24, -17.5, true, 2}, {pxRGB24, 30, false, 0},
        {pxRGB24, 120, true, 0}, {pxGray8, 25, true, 0},    {pxRGB48, -40, true, 0},
        {pxBW1, 30, false, 0},   {pxBW1, -100, false, 0},   {pxCMYK, 60, false, 0},
    };
    const std::int64_t saved = MemoryThresholdOverride;
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.f << " angle " << c.angle << " method " << int(c.method));
        std::unique_ptr<TPxBitmap> pictures[2];
        for (int k = 0; k < 2; ++k) {
            // The override is in force for both Allocate and Rotate. -1 yields pxMemory and 0
            // yields pxTempFile; the Location check below confirms this, so the comparison cannot
            // end up pairing two pictures of the same kind.
            MemoryThresholdOverride = k == 0 ? -1 : 0;
            auto p = std::make_unique<TPxBitmap>();
            p->Allocate(600, 300, c.f);
            // Both passes use seed 11 and therefore start from the same pixels.
            std::mt19937 rng(11);
            // 600 is a multiple of 8, so a pxBW1 row fills 75 whole bytes and has no spare bits to
            // mask in its last one.
            const int bytes = c.f == pxBW1 ? 600 / 8 : 600 * kPixelFormatBits[c.f] / 8;
            for (int y = 0; y < 300; ++y) {
                std::uint8_t* r = p->ScanLine(y);
                for (int i = 0; i < bytes; ++i) r[i] = static_cast<std::uint8_t>(rng() % 251);
            }
            // The filling loop is over and its row pointer is out of scope, so no pointer from
            // ScanLine is still in use when the rows are unmapped.
            p->UnmapAllRows();
            ASSERT_EQ(p->Location(), k == 0 ? pxMemory : pxTempFile);
            TImagingProc proc;
            proc.SetAttachedPxBitmap(p.get());
            Rotate(proc, c.angle, c.aa, c.method, kRed);
            // Moving the unique_ptr leaves the bitmap at its address, so the pointer given to proc
            // stays valid until proc is destroyed at the end of this pass.
            pictures[k] = std::move(p);
        }
        MemoryThresholdOverride = saved;
        const TPxBitmap& mem = *pictures[0];
        const TPxBitmap& file = *pictures[1];
        ASSERT_EQ(file.Width(), mem.Width());
        ASSERT_EQ(file.Height(), mem.Height());
        ASSERT_EQ(file.PixelFormat(), mem.PixelFormat());
        std::vector<std::uint8_t> a(static_cast<std::size_t>(mem.RowLen()));
        for (int y = 0; y < mem.Height(); ++y) {
            // The first row is copied before the other picture's row is fetched, so two ScanLine
            // pointers need not be valid at once. RowLen makes the comparison cover the padding
            // too.
            std::memcpy(a.data(), mem.ScanLine(y), a.size());
            ASSERT_EQ(std::memcmp(a.data(), file.ScanLine(y), a.size()), 0) << "row " << y;
        }
    }
    MemoryThresholdOverride = saved;
}

TEST_P(RotateTest, PositiveAnglesTurnCounterclockwise) {
    auto p = rgb(40, 30, MakeRGB(0, 0, 0));
    // Red values 1 to 4 tell the corners apart from each other and from the black inside.
    const TRGB tl = MakeRGB(1, 0, 0), tr = MakeRGB(2, 0, 0), bl = MakeRGB(3, 0, 0),
               br = MakeRGB(4, 0, 0);
    p->SetPixelRGB(0, 0, tl);
    p->SetPixelRGB(39, 0, tr);
    p->SetPixelRGB(0, 29, bl);
    p->SetPixelRGB(39, 29, br);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // One quarter makes destination (x, y) read source (39 - y, x): (0, 0) takes the top right at
    // (39, 0), and (0, 39) takes the top left at (0, 0).
    Rotate(proc, 90, false, 0);
    ASSERT_EQ(p->Width(), 30);
    EXPECT_EQ(p->GetPixelRGB(0, 0), tr);
    EXPECT_EQ(p->GetPixelRGB(0, 39), tl);
    Rotate(proc, -180, false, 0);  // now 270 in all: the old top-left at the new top-right
    EXPECT_EQ(p->GetPixelRGB(29, 0), tl);
    // After both turns destination (x, y) reads the original (y, 29 - x), so (0, 39) reads (39,
    // 29), the old bottom right.
    EXPECT_EQ(p->GetPixelRGB(0, 39), br);
}

TEST_P(RotateTest, AnyAngleGrowsAndFillsTheCornersWithTheBackground) {
    // Shears: 128 x 100, then 128 x 137, then 138 x 137. Inverse mapping: the 106 x 106
    // framed picture gives Round(105 (cos 30 + sin 30)) = 143, less the frame.
    const struct {
        const char* name;
        bool aa;
        std::uint8_t method;
        int w, h;
    } kCases[] = {{"shears", false, 0, 138, 137},
                  {"antialiased shears", true, 0, 138, 137},
                  {"bilinear", true, 1, 137, 137},
                  {"bicubic", true, 2, 137, 137},
                  {"unknown method", true, 7, 137, 137}};
    // The frame adds 3 pixels on each side, so 143 - 6 gives 137. Method 7 is expected to match
    // the size of methods 1 and 2 rather than that of the shears.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto p = rgb(100, 100, MakeRGB(0, 0, 200));
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        Rotate(proc, 30, c.aa, c.method, kRed);
        EXPECT_EQ(p->Width(), c.w);
        EXPECT_EQ(p->Height(), c.h);
        const int w = p->Width(), h = p->Height();
        // The corners of the enlarged picture lie outside the turned square and must be pure
        // background, even where the edges are blended.
        for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
            EXPECT_EQ(p->GetPixelRGB(x, y), MakeRGB(255, 0, 0));
        EXPECT_EQ(p->GetPixelRGB(w / 2, h / 2), MakeRGB(0, 0, 200));
        // Only the antialiased cases have to blend; plain shears move whole pixels, so nothing is
        // asked of their edge.
        if (c.aa) {
            // Along the middle row the picture's left edge fades from red into blue.
            bool blended = false;
            for (int x = 0; x < w / 2; ++x) {
                const TRGB px = p->GetPixelRGB(x, h / 2);
                // A pixel half red and half blue holds about 127 red and 100 blue. Pure background
                // fails on r = 255 and pure picture on r = 0, so only a true mixture counts.
                blended |= px.r > 0 && px.r < 255 && px.b > 0;
            }
            EXPECT_TRUE(blended);
        }
    }
}

TEST_P(RotateTest, TheBackgroundDefaultsToTheObjectsProperty) {
    auto p = rgb(20, 20, MakeRGB(9, 9, 9));
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    proc.SetBackground(0x00FF00);
    // The colour argument is left out, so the corner must come from SetBackground. 0x00FF00 is
    // green whichever end of the value holds red.
    Rotate(proc, 45, false, 0);
    EXPECT_EQ(p->GetPixelRGB(0, 0), MakeRGB(0, 255, 0));
}

TEST_P(RotateTest, TinyAnglesAndUndo) {
    // Thousandths of a degree truncate to 0: unchanged, but a snapshot was stored.
    auto p = noise(30, 20, pxRGB24);
    auto copy = noise(30, 20, pxRGB24);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    Rotate(proc, 0.0004, false, 0);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions().back(), "Rotate 0.0004");
    // 90 bytes are the 30 pixels of 3 bytes each; the row's padding is left out.
    for (int y = 0; y < 20; ++y) EXPECT_EQ(std::memcmp(p->ScanLine(y), copy->ScanLine(y), 90), 0);
    // Clearing first makes the next count speak for the zero angle alone, which must not store a
    // snapshot.
    proc.ClearUndo();
    Rotate(proc, 0, false, 0);
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST_P(RotateTest, InverseMappingOfATinyAngleSamplesHalfAPixelOn) {
    auto p = std::make_unique<TPxBitmap>();
    p->Allocate(100, 80, pxRGB24);
    // Red climbs by 2 a column and green by 3 a row, peaking at 198 and 237, so no byte wraps and
    // a shift of half a pixel shows as 1 and 1.5.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            p->SetPixelRGB(
                x, y,
                MakeRGB(static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(3 * y), 50));
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // The frame arithmetic of the 30 degree case applies here too: 100 + 6 - 1 - 6 = 99 and 80 + 6
    // - 1 - 6 = 79. The angle that leaves sheared pictures unchanged thus costs a column and a row
    // with inverse mapping.
    Rotate(proc, 0.0004, true, 1);
    ASSERT_EQ(p->Width(), 99);
    ASSERT_EQ(p->Height(), 79);
    // Half way between columns 40 and 41 and rows 30 and 31: red 81, green 91.5.
    const TRGB c = p->GetPixelRGB(40, 30);
    EXPECT_NEAR(c.r, 81, 1);
    // 92 would fail: a green of 91.5 must not be rounded up.
    EXPECT_EQ(c.g, 91);
    EXPECT_EQ(c.b, 50);
}

TEST_P(RotateTest, OneBitPicturesStayOneBitWithBlackOrWhiteCorners) {
    const struct {
        TColor bg;
        // Brightness does not decide the corner: yellow, with red and green at 255, is expected to
        // give 0, and the nearly black 0x010101 to give 1.
        const char* corner;
    } kCases[] = {{0x00FFFF, "0"}, {0x010101, "1"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.corner);
        auto p = std::make_unique<TPxBitmap>();
        p->Allocate(40, 40, pxBW1);
        p->Fill(0);
        p->SetPixelByte(0, 20, 0xFF);  // bits 0..7 of row 20: white at the left edge
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        // Antialiasing and method 1 are requested, yet the format must stay pxBW1, which has no
        // room for blended values.
        Rotate(proc, 30, true, 1, c.bg);
        ASSERT_EQ(p->PixelFormat(), pxBW1);
        EXPECT_GT(p->Width(), 40);
        EXPECT_EQ(pixel(*p, 0, 0), c.corner);
        EXPECT_EQ(pixel(*p, p->Width() - 1, p->Height() - 1), c.corner);
        EXPECT_EQ(pixel(*p, p->Width() / 2, p->Height() / 2), "0");
    }
}

// A small angle maps each destination pixel from its own source pixel: the row survives whole.
TEST_P(RotateTest, OneBitRotationByASmallAngleKeepsEveryColumn) {
    auto p = std::make_unique<TPxBitmap>();
    p->Allocate(16, 1, pxBW1);
    // 0xAA alternates 1 and 0, so a column skipped or doubled would put two equal bits side by
    // side.
    p->SetPixelByte(0, 0, 0xAA);
    p->SetPixelByte(1, 0, 0xAA);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    Rotate(proc, 0.5, false, 0, 0x000000);
    ASSERT_EQ(p->Width(), 16);
    std::string row;
    for (int x = 0; x < 16; ++x) row += pixel(*p, x, 0);
    EXPECT_EQ(row, "1010101010101010");
}

// The bicubic kernel undershoots at a black-to-white edge: the result is clamped at 0, not
// mirrored into a grey.
TEST_P(RotateTest, BicubicUndershootClampsToBlack) {
    auto p = std::make_unique<TPxBitmap>();
    p->Allocate(20, 10, pxRGB24);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            p->SetPixelRGB(x, y, x < 10 ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // The tiny angle samples half a pixel on. Destination column 8 reads near 8.5, where source
    // columns 7 to 10 take part; only column 10 is white and its weight is negative, which pushes
    // the sum below 0.
    Rotate(proc, 0.0004, true, 2);
    const int y = p->Height() / 2;
    int last = 0;
    // Up to the edge the row only rises: no grey pixel before the black ends.
    std::string row;
    // The whole row is collected only to be shown when a check fails.
    for (int x = 0; x < p->Width(); ++x) row += std::to_string(p->GetPixelRGB(x, y).r) + " ";
    // Equal neighbours pass and a drop fails. The loop stops at 10, the first white source column.
    for (int x = 0; x < 10; ++x) {
        const int v = p->GetPixelRGB(x, y).r;
        EXPECT_GE(v, last) << row;
        last = v;
    }
    EXPECT_EQ(p->GetPixelRGB(0, y).r, 0) << row;
}

TEST_P(RotateTest, EveryFormatTurnsByAnyAngleKeepingItsFormat) {
    for (const TPxPixelFormat f : kAllFormats) {
        SCOPED_TRACE("format " + std::to_string(f));
        auto p = std::make_unique<TPxBitmap>();
        p->Allocate(21, 21, f);
        p->Fill(f == px32f ? 0.5 : 0x404040);
        // The palette's entries are black but 7: white corners take entry 7.
        if (f == pxPalette8) p->SetPaletteEntry(7, MakeRGB(255, 255, 255));
        // Reading the centre back after Fill spares the test from knowing how each format stores
        // the fill value.
        const std::string centre = pixel(*p, 10, 10);
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        Rotate(proc, 30, false, 0, 0xFFFFFF);
        ASSERT_EQ(p->PixelFormat(), f);
        ASSERT_GT(p->Width(), 21);
        EXPECT_EQ(pixel(*p, p->Width() / 2, p->Height() / 2), centre);
        // A single pixel filled with white in the same format supplies the raw bytes expected in
        // the corner; for a palette picture that is index 7, for px32f it is 1.0.
        auto white = std::make_unique<TPxBitmap>();
        white->Allocate(1, 1, f);
        white->Fill(f == px32f ? 1.0 : f == pxPalette8 ? 7 : 0xFFFFFF);
        EXPECT_EQ(pixel(*p, 0, 0), pixel(*white, 0, 0));
    }
}

TEST_P(RotateTest, AlphaTurnsWithThePictureAndItsCornersAreTransparent) {
    const struct {
        const char* name;
        TPxPixelFormat f;
        bool aa;
        std::uint8_t method;
    } kCases[] = {{"shears", pxRGB24, false, 0},
                  {"bilinear", pxRGB24, true, 1},
                  {"bicubic", pxRGB24, true, 2},
                  {"one bit", pxBW1, true, 1},
                  {"grey", pxGray8, true, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_unique<TPxBitmap>();
        p->Allocate(31, 23, c.f);
        // The channel is opaque throughout, so a 0 found in a corner afterwards can only come from
        // the area the turned picture does not cover.
        p->AlphaChannel()->Fill(255);
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        Rotate(proc, 20, c.aa, c.method);
        ASSERT_TRUE(p->HasAlphaChannel());
        TPxBitmap& a = *p->AlphaChannel();
        ASSERT_EQ(a.Width(), p->Width());
        ASSERT_EQ(a.Height(), p->Height());
        EXPECT_EQ(a.GetPixelByte(0, 0), 0);
        EXPECT_EQ(a.GetPixelByte(a.Width() - 1, a.Height() - 1), 0);
        EXPECT_EQ(a.GetPixelByte(a.Width() / 2, a.Height() / 2), 255);
    }
    // Quarter turns move the alpha channel exactly.
    auto p = noise(5, 3, pxRGB24);
    p->AlphaChannel()->Fill(255);
    p->AlphaChannel()->SetPixelByte(4, 0, 7);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // Destination (0, 0) reads source (4, 0), where the 7 was placed.
    Rotate(proc, 90, true, 1);
    EXPECT_EQ(p->AlphaChannel()->GetPixelByte(0, 0), 7);
}

TEST_P(RotateTest, FlipMirrorsEveryFormatAndItsAlpha) {
    for (const TPxPixelFormat f : kAllFormats) {
        for (const TPxFlipDirection d : {pxFlipHorizontal, pxFlipVertical}) {
            SCOPED_TRACE("format " + std::to_string(f) + " direction " + std::to_string(d));
            const int w = 13, h = 5;
            auto src = noise(w, h, f);
            auto p = noise(w, h, f);
            // A single marked alpha value is enough to follow the channel: (0, 0) goes to (12, 0)
            // when flipped horizontally and to (0, 4) when flipped vertically.
            p->AlphaChannel()->SetPixelByte(0, 0, 3);
            TImagingProc proc;
            proc.SetAttachedPxBitmap(p.get());
            Flip(proc, d);
            EXPECT_EQ(proc.UndoCaptions().back(), "Flip");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(pixel(*p, x, y), d == pxFlipHorizontal ? pixel(*src, w - 1 - x, y)
                                                                     : pixel(*src, x, h - 1 - y));
            const int ax = d == pxFlipHorizontal ? w - 1 : 0, ay = d == pxFlipVertical ? h - 1 : 0;
            EXPECT_EQ(p->AlphaChannel()->GetPixelByte(ax, ay), 3);
            if (f == pxBW1) {
                // 13 pixels use one byte and five bits of the next, which leaves its low three
                // bits as padding. A mirror that reversed whole bytes would move pixels into them.
                EXPECT_EQ(p->ScanLine(0)[1] & 0x07, 0);  // the padding bits stay 0
            }
            // The same flip twice is the identity, and comparing RowLen bytes covers the padding
            // as well.
            Flip(proc, d);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(p->ScanLine(y), src->ScanLine(y), p->RowLen()), 0);
        }
    }
}

TEST_P(RotateTest, ProgressRisesToJustBelowAHundred) {
    // Shears: 100 / (h + W1 + H) a step over the rows, columns and rows of the three passes.
    const struct {
        const char* name;
        TPxPixelFormat f;
        bool aa;
        std::uint8_t method;
    } kCases[] = {{"shears", pxRGB24, false, 0},
                  {"bilinear", pxRGB24, true, 1},
                  {"one bit", pxBW1, false, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto p = noise(50, 40, c.f);
        std::vector<int> seen;
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        proc.OnProgress = [&](platform::TObject* sender, int per) {
            EXPECT_EQ(sender, &proc);
            seen.push_back(per);
        };
        Rotate(proc, 25, c.aa, c.method);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0);
        // Repeated values are allowed, a fall is not. As the last value is below 100, no report
        // reaches 100.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_GE(seen.back(), 97);
        EXPECT_LT(seen.back(), 100);
    }
}

TEST(RotateHelpers, IsMultipleOf90) {
    const struct {
        double angle;
        // 1e300 is beyond the range of every built-in integer type and must simply give false.
        bool result;
    } kCases[] = {{90, true},  {-270, true},  {0, true},     {450, true},
                  {45, false}, {90.5, false}, {1e300, false}};
    for (const auto& c : kCases) EXPECT_EQ(IsMultipleOf90(c.angle), c.result) << c.angle;
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// With the abort flag up, a free-angle rotation stops at its first band and leaves the
// picture as it was; without it the rotation runs.
TEST(OperationAbort, RotationStopsAtItsFirstBand) {
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort);
        TPxBitmap b;
        b.SetLocation(pxMemory);
        b.Allocate(40, 30, pxRGB24);
        TImagingProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&b);
        // The flag is global, so it is lowered again right after the width has been read, before
        // the expectation and the next pass.
        AbortOperations = abort;
        Rotate(proc, 30, true, 1, 0);
        const int rotated_width = b.Width();
        AbortOperations = false;
        // Turned by 30 degrees, 40 x 30 needs about 40 cos 30 + 30 sin 30 = 50 columns, so a width
        // still at 40 means that no rotation took place. That must hold exactly when the flag was
        // up.
        EXPECT_EQ(rotated_width == 40, abort);
    }
}

}  // namespace
}  // namespace trovane
