/*
 * Pins down how TPxBitmap stores and changes a picture: in memory, in a temporary file or in a
 * platform bitmap, with an optional palette and alpha channel. The PictureStorage tests run for
 * the first two places; the others reach a place through size, threshold, SetLocation or wrapping.
 * Pixels are mostly reached through ScanLine, whose pointer into a temporary file is good until
 * another row is mapped, unless the row is kept. Tests that change the globals
 * MemoryThresholdOverride or AbortOperations put them back, because later tests in the same
 * process read them too.
 */
#include "picture/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "picture/file_buffer.h"
#include "picture/helpers.h"
#include "platform/bitmap.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

// Every storage-independent test runs once with pictures in memory and once with every
// picture of at least one byte in a temporary file.
class PictureStorage : public LocationTest {
protected:
    TPxLocation Expected() const { return GetParam(); }
};

// The platform bitmap is left out because it refuses or converts some pixel formats; tests of its
// own cover it.
INSTANTIATE_TEST_SUITE_P(Storage, PictureStorage, ::testing::Values(pxMemory, pxTempFile),
                         LocationName);

// Writes the bytes that hold pixels and leaves the row padding alone, so PaddingIsZero and
// whole-row comparisons stay meaningful. Values wrap at 256 and differ between neighbouring rows
// and bytes: row 1, byte 2 gets 31 + 14 + 1 = 46.
void FillPattern(TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        std::uint8_t* row = b.ScanLine(y);
        const int bytes = (b.Width() * b.BitCount() + 7) / 8;
        for (int i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(y * 31 + i * 7 + 1);
    }
}

// Compares size, format and whole rows including padding, but not palette, alpha channel or
// location. That lets it match pictures held in different places; palettes and alpha need checks
// of their own.
bool SamePixels(const TPxBitmap& a, const TPxBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    std::vector<std::uint8_t> row;
    for (int y = 0; y < a.Height(); ++y) {
        const std::uint8_t* ra = a.ScanLine(y);
        // A copy, so that no pointer into a is still in use when b maps its row. With the same
        // picture passed twice, the second ScanLine call could otherwise pull the row away.
        row.assign(ra, ra + a.RowLen());
        if (std::memcmp(row.data(), b.ScanLine(y), row.size()) != 0) return false;
    }
    return true;
}

// Looks at whole bytes after the last pixel byte: for a row of 5 gray pixels, bytes 5 to 7. Unused
// bits inside the last pixel byte of a one-bit row are not looked at.
bool PaddingIsZero(const TPxBitmap& b) {
    const int bytes = (b.Width() * b.BitCount() + 7) / 8;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int i = bytes; i < b.RowLen(); ++i)
            if (row[i] != 0) return false;
    }
    return true;
}

TEST(Picture, NewPictureIsEmpty) {
    TPxBitmap b;
    EXPECT_EQ(b.PixelFormat(), pxNoFormat);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    // The starting place is the temporary file although nothing is allocated yet. The size rule
    // replaces it at the first Allocate, and it decides when the size equals the threshold.
    EXPECT_EQ(b.Location(), pxTempFile);
    EXPECT_EQ(b.PaletteLength(), 0);
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(b.AccessFlags, 3);
    EXPECT_EQ(b.BWConversion(), pxbwThreshold);
    EXPECT_EQ(b.QuantizeColors(), 256);
}

TEST(Picture, SmallRGB24InMemoryBottomUp) {
    TPxBitmap b;
    b.Allocate(3, 2, pxRGB24);
    // 3 pixels x 3 bytes = 9, rounded up to a multiple of 4.
    EXPECT_EQ(b.RowLen(), 12);
    EXPECT_EQ(b.BitCount(), 24);
    EXPECT_EQ(b.Location(), pxMemory);
    // Row 0 is the last in the block, one row length above row 1, so code that walks Memory()
    // directly meets the bottom row first.
    EXPECT_EQ(b.ScanLine(0), b.ScanLine(1) + 12);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Memory()) % 32, 0u);
    EXPECT_TRUE(b.IsAllZero());
}

TEST(Picture, ThresholdChoosesStorage) {
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = 0;
    {
        TPxBitmap b;
        EXPECT_EQ(b.MemoryThreshold(), 0);
        // Even one pixel takes a 4-byte row, which is more than the threshold of 0.
        b.Allocate(1, 1, pxBW1);
        EXPECT_EQ(b.Location(), pxTempFile);
        EXPECT_TRUE(b.FileBuffer().IsAllocated());
    }
    MemoryThresholdOverride = saved;

    // A size equal to the threshold keeps the place asked for.
    TPxBitmap t;
    // 2 rows x 12 bytes = 24, exactly the threshold. This picture is still at its initial
    // pxTempFile and stays there, while m below is first brought into memory by a 4-byte picture
    // and stays in memory at the same 24 bytes.
    t.SetMemoryThreshold(24);
    t.Allocate(3, 2, pxRGB24);
    EXPECT_EQ(t.Location(), pxTempFile);
    TPxBitmap m;
    m.SetMemoryThreshold(24);
    m.Allocate(1, 1, pxGray8);
    ASSERT_EQ(m.Location(), pxMemory);
    m.Allocate(3, 2, pxRGB24);
    EXPECT_EQ(m.Location(), pxMemory);
}

TEST(Picture, SizesPast2GiBGoToTheTemporaryFile) {
    TPxBitmap b;
    b.SetMemoryThreshold(1LL << 30);
    b.SetLocation(pxMemory);
    // 50000 x 15000 x 3 bytes = 2.25 GB: a 32-bit product would wrap below the threshold.
    b.Allocate(50000, 15000, pxRGB24);
    ASSERT_EQ(b.Location(), pxTempFile);
    EXPECT_EQ(b.RowLen(), 150000);
    std::uint8_t* last = b.ScanLine(14999);
    ASSERT_NE(last, nullptr);
    last[149999] = 7;
    // Mapping another row makes the picture let go of row 14999, so the next read has to fetch the
    // 7 from the file.
    b.ScanLine(0);
    EXPECT_EQ(b.ScanLine(14999)[149999], 7);
}

TEST(Picture, NothingAllocatedForNoFormatOrNoSize) {
    TPxBitmap a, b;
    a.Allocate(1, 1, pxNoFormat);
    b.Allocate(0, 5, pxGray8);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.ScanLine(0), nullptr);
}

TEST(Picture, PaletteOnlyForPalette8AndZeroed) {
    TPxBitmap b;
    b.Allocate(4, 4, pxPalette8);
    ASSERT_EQ(b.PaletteLength(), 256);
    TRGB c{1, 2, 3};
    b.GetPaletteEntry(200, c);
    EXPECT_EQ(c, (TRGB{0, 0, 0}));
    b.SetPaletteEntry(7, TRGB{10, 20, 30});
    b.SetPaletteEntry(256, TRGB{1, 1, 1});
    c = TRGB{9, 9, 9};
    // An index outside 0 to 255 leaves the output argument untouched, so callers have to give c a
    // value beforehand if the index may be out of range.
    b.GetPaletteEntry(-1, c);
    EXPECT_EQ(c, (TRGB{9, 9, 9}));
    b.GetPaletteEntry(7, c);
    EXPECT_EQ(c, (TRGB{10, 20, 30}));
    b.Allocate(4, 4, pxRGB24);
    EXPECT_EQ(b.PaletteLength(), 0);
    EXPECT_EQ(b.Palette(), nullptr);
}

TEST(Picture, PlatformBitmapFormats) {
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    b.Allocate(5, 3, pxGray16);
    // The platform bitmap takes no 16-bit gray, so the format is lowered to 8 bits rather than
    // refused. Code that allocates here must read PixelFormat() back before it addresses pixels.
    // The row is 5 bytes rounded up to 8.
    EXPECT_EQ(b.PixelFormat(), pxGray8);
    EXPECT_EQ(b.RowLen(), 8);
    ASSERT_NE(b.VclBitmap(), nullptr);
    EXPECT_EQ(b.VclBitmap()->PixelFormat(), platform::pf8bit);

    const struct {
        TPxPixelFormat format;
        const char* message;
    } kRefused[] = {
        {px32f, "px32f pixel format not allowed when Location=pxTBitmap"},
        {pxCMYK, "pxCMYK pixel format not allowed when Location=pxTBitmap"},
        {pxRGB48, "pxRGB48 pixel format not allowed when Location=pxTBitmap"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.message);
        TPxBitmap p;
        p.SetLocation(pxTBitmap);
        try {
            p.Allocate(4, 4, c.format);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // No rows: no size either.
        EXPECT_TRUE(p.IsEmpty());
        EXPECT_EQ(p.Width(), 0);
        EXPECT_EQ(p.Height(), 0);
    }
}

TEST(Picture, AssignGray16IntoPlatformBitmapTakesHighBytes) {
    TPxBitmap g16;
    g16.Allocate(3, 1, pxGray16);
    g16.SetPixelWord(2, 0, 0xAB12);
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    b.Assign(g16);
    EXPECT_EQ(b.PixelFormat(), pxGray8);
    // Going from 16 to 8 bits drops the low byte: 0xAB12 becomes 0xAB, with no rounding or
    // scaling.
    EXPECT_EQ(b.GetPixelByte(2, 0), 0xAB);
}

TEST(Picture, PlatformBitmapRowsAreTheBitmapsRows) {
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    b.Allocate(3, 2, pxRGB24);
    platform::TBitmap* v = b.VclBitmap();
    EXPECT_EQ(b.ScanLine(0), v->ScanLine(0));
    b.ScanLine(1)[0] = 0x55;
    EXPECT_EQ(v->ScanLine(1)[0], 0x55);
    // A size change behind the picture's back is picked up by the next getter.
    v->SetWidth(7);
    // The getter compares against the platform bitmap, so the row length follows too: 7 x 3 = 21,
    // rounded up to 24. Row pointers taken before such a change must be fetched again.
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.RowLen(), 24);
    EXPECT_EQ(b.ScanLine(1), v->ScanLine(1));
    EXPECT_EQ(b.ScanLine(1)[0], 0x55);
}

TEST(Picture, WrapTBitmapAndMemory) {
    platform::TBitmap bmp;
    bmp.SetPixelFormat(platform::pf1bit);
    bmp.SetSize(10, 3);
    {
        TPxBitmap b;
        b.WrapTBitmap(&bmp, true);
        EXPECT_EQ(b.Location(), pxTBitmap);
        EXPECT_EQ(b.PixelFormat(), pxBW1);
        EXPECT_EQ(b.Width(), 10);
        EXPECT_EQ(b.RowLen(), 4);
        b.ScanLine(0)[0] = 0x80;
    }
    // The caller's bitmap survives the picture.
    EXPECT_EQ(bmp.ScanLine(0)[0], 0x80);

    // Rows of other platform formats do not have the picture's layout: the bitmap goes to
    // 24 bits, keeping its pixels, instead of being read past its rows.
    platform::TBitmap four;
    four.SetPixelFormat(platform::pf4bit);
    four.SetSize(9, 2);
    // Index 1 gets a colour with three different parts, so a swapped channel would show after the
    // change to 24 bits.
    four.SetPaletteEntry(1, platform::TRGBQuad{10, 20, 30, 0});
    four.ScanLine(1)[4] = 0x10;  // pixel 8 is the high half of byte 4
    TPxBitmap w4;
    w4.WrapTBitmap(&four, true);
    EXPECT_EQ(w4.PixelFormat(), pxRGB24);
    EXPECT_EQ(four.PixelFormat(), platform::pf24bit);
    EXPECT_EQ(w4.RowLen(), four.RowLength());
    EXPECT_EQ(w4.GetPixelRGB(8, 1), (TRGB{10, 20, 30}));

    // Rows of 5 gray pixels take 8 bytes, hence 8 * 2. The block is declared before m and so
    // outlives the picture that works on it.
    std::vector<std::uint8_t> block(8 * 2, 0);
    block[8] = 42;  // bottom-up: the second row of the block is the top row
    TPxBitmap m;
    m.WrapMemory(block.data(), 5, 2, pxGray8, true);
    EXPECT_EQ(m.Location(), pxMemory);
    EXPECT_EQ(m.GetPixelByte(0, 0), 42);
}

TEST_P(PictureStorage, FreeImageKeepsFormat) {
    TPxBitmap b;
    b.Allocate(4, 4, pxRGB24);
    EXPECT_EQ(b.Location(), Expected());
    b.FreeImage(true);
    EXPECT_EQ(b.PixelFormat(), pxRGB24);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_FALSE(b.FileBuffer().IsAllocated());
}

TEST_P(PictureStorage, SetWidthKeepsContentAndAlphaFollows) {
    TPxBitmap b;
    b.Allocate(10, 3, pxGray8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            b.SetPixelByte(x, y, static_cast<std::uint8_t>(10 * y + x + 1));
    // The first AlphaChannel() call creates the channel filled with 255; the 9 marks a pixel that
    // lies inside the narrowed width.
    b.AlphaChannel()->SetPixelByte(2, 1, 9);
    b.SetWidth(4);
    ASSERT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Location(), Expected());
    EXPECT_TRUE(PaddingIsZero(b));
    b.SetWidth(10);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // Columns 0 to 3 survive and the cut ones come back as zero: (3, 2) is still 24, while
            // (4, 2), once 25, is 0.
            EXPECT_EQ(b.GetPixelByte(x, y), x < 4 ? 10 * y + x + 1 : 0);
        }
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->Width(), 10);
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(2, 1), 9);
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(3, 0), 255);
    // Columns added to an existing alpha channel are 0, not the 255 a newly created channel starts
    // with.
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(4, 0), 0);

    b.SetHeight(1);
    b.SetHeight(2);
    EXPECT_EQ(b.GetPixelByte(3, 0), 4);
    EXPECT_EQ(b.GetPixelByte(3, 1), 0);
    EXPECT_EQ(b.AlphaChannel()->Height(), 2);
}

TEST_P(PictureStorage, SizeChangeKeepsPaletteAndBits) {
    TPxBitmap p;
    p.Allocate(3, 2, pxPalette8);
    p.SetPaletteEntry(1, TRGB{1, 2, 3});
    p.SetPixelByte(0, 0, 1);
    p.SetWidth(5);
    TRGB c{};
    p.GetPaletteEntry(1, c);
    EXPECT_EQ(c, (TRGB{1, 2, 3}));
    EXPECT_EQ(p.GetPixelAsRGB(0, 0), (TRGB{1, 2, 3}));

    // Narrowing a one-bit row must not leave the cut pixels in the last byte.
    TPxBitmap bw;
    bw.Allocate(16, 1, pxBW1);
    bw.Fill(1);
    bw.SetWidth(3);
    bw.SetWidth(16);
    // 0xE0 is binary 11100000: pixels 0 to 2 sit in the top three bits, and the other 13 are
    // cleared.
    EXPECT_EQ(bw.ScanLine(0)[0], 0xE0);
    EXPECT_EQ(bw.ScanLine(0)[1], 0x00);
}

TEST_P(PictureStorage, NoSizeOnlyRecordsTheValue) {
    TPxBitmap b;
    // Without a pixel format there is nothing to allocate, so the width is stored and the picture
    // stays empty.
    b.SetWidth(8);
    EXPECT_EQ(b.Width(), 8);
    EXPECT_TRUE(b.IsEmpty());
    b.Allocate(0, 3, pxGray8);
    b.SetWidth(2);  // a format and rows: allocated anew
    EXPECT_FALSE(b.IsEmpty());
    EXPECT_TRUE(b.IsAllZero());
}

TEST_P(PictureStorage, AlphaChannelOnDemand) {
    TPxBitmap b;
    b.Allocate(5, 5, pxRGB24);
    TPxBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->PixelFormat(), pxGray8);
    EXPECT_EQ(a->Width(), 5);
    EXPECT_EQ(a->Height(), 5);
    EXPECT_TRUE(a->Full());
    EXPECT_TRUE(a->IsAlpha());
    EXPECT_EQ(a->GetPixelByte(4, 4), 255);
    // An alpha channel has none of its own, so here the getter returns null instead of creating
    // one. Code that walks from a picture to its alpha has to expect this.
    EXPECT_EQ(a->AlphaChannel(), nullptr);
    EXPECT_FALSE(a->HasAlphaChannel());
    b.RemoveAlphaChannel();
    EXPECT_FALSE(b.HasAlphaChannel());
}

TEST_P(PictureStorage, AssignCopiesAndAssignImageKeepsAlpha) {
    TPxBitmap src;
    src.Allocate(7, 3, pxPalette8);
    FillPattern(src);
    src.SetPaletteEntry(3, TRGB{4, 5, 6});
    src.SetBWConversion(pxbwOrdered);

    TPxBitmap a;
    a.Allocate(2, 2, pxGray8);
    a.AlphaChannel();
    a.Assign(src);
    EXPECT_TRUE(SamePixels(a, src));
    // The channel a had is gone because src has none. HasAlphaChannel() has to be asked here:
    // AlphaChannel() would create a channel and hide the result.
    EXPECT_FALSE(a.HasAlphaChannel());
    EXPECT_EQ(a.BWConversion(), pxbwOrdered);
    TRGB c{};
    a.GetPaletteEntry(3, c);
    EXPECT_EQ(c, (TRGB{4, 5, 6}));
    // Assign has to leave the access flags of both pictures at read and write, or later row
    // changes in a temporary file could be lost.
    EXPECT_EQ(src.AccessFlags, 3);
    EXPECT_EQ(a.AccessFlags, 3);

    src.AlphaChannel()->SetPixelByte(1, 1, 77);
    a.Assign(src);
    ASSERT_TRUE(a.HasAlphaChannel());
    EXPECT_EQ(a.AlphaChannel()->GetPixelByte(1, 1), 77);

    TPxBitmap i;
    i.Allocate(7, 3, pxGray8);
    i.AlphaChannel()->SetPixelByte(0, 0, 5);
    TPxBitmap plain;
    plain.Allocate(7, 3, pxRGB24);
    plain.SetFull(true);
    // Unlike Assign, this takes pixels and format but keeps the alpha of i. The Full mark of plain
    // must not come along, since the kept channel holds a 5.
    i.AssignImage(plain);
    EXPECT_EQ(i.PixelFormat(), pxRGB24);
    EXPECT_FALSE(i.Full());
    ASSERT_TRUE(i.HasAlphaChannel());
    EXPECT_EQ(i.AlphaChannel()->GetPixelByte(0, 0), 5);
}

TEST_P(PictureStorage, AssignImageOfAnotherSizeResizesTheKeptAlpha) {
    TPxBitmap i;
    i.Allocate(2, 2, pxGray8);
    i.AlphaChannel()->SetPixelByte(0, 0, 5);
    TPxBitmap big;
    big.Allocate(9, 4, pxGray8);
    // The kept channel has to grow with the picture from 2 x 2 to 9 x 4, or the two would no
    // longer match pixel for pixel.
    i.AssignImage(big);
    EXPECT_EQ(i.AlphaChannel()->Width(), 9);
    EXPECT_EQ(i.AlphaChannel()->Height(), 4);
    EXPECT_EQ(i.AlphaChannel()->GetPixelByte(0, 0), 5);
}

TEST_P(PictureStorage, TransferToMovesEverything) {
    TPxBitmap a;
    a.Allocate(6, 4, pxRGB24);
    FillPattern(a);
    a.AlphaChannel()->SetPixelByte(5, 3, 1);
    TPxBitmap copy;
    // The reference is copied before the transfer, because a holds nothing to compare with
    // afterwards.
    copy.Assign(a);

    TPxBitmap d;
    a.TransferTo(d);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.PixelFormat(), pxNoFormat);
    EXPECT_FALSE(a.HasAlphaChannel());
    EXPECT_EQ(a.Location(), Expected());
    EXPECT_TRUE(SamePixels(d, copy));
    EXPECT_EQ(d.AlphaChannel()->GetPixelByte(5, 3), 1);
    // The emptied picture is usable again.
    a.Allocate(2, 2, pxGray8);
    EXPECT_TRUE(a.IsAllZero());
}

TEST_P(PictureStorage, SetLocationKeepsContent) {
    TPxBitmap b;
    b.Allocate(5, 4, pxPalette8);
    FillPattern(b);
    b.SetPaletteEntry(9, TRGB{9, 8, 7});
    b.AlphaChannel()->SetPixelByte(1, 2, 3);
    TPxBitmap ref;
    ref.Assign(b);

    b.SetLocation(pxTBitmap);
    EXPECT_EQ(b.Location(), pxTBitmap);
    EXPECT_TRUE(SamePixels(b, ref));
    // The palette must reach the platform bitmap itself, not just the picture, and then survive
    // the way back.
    EXPECT_EQ(b.VclBitmap()->PaletteEntry(9), (platform::TRGBQuad{9, 8, 7, 0}));
    b.SetLocation(Expected());
    EXPECT_EQ(b.Location(), Expected());
    EXPECT_TRUE(SamePixels(b, ref));
    TRGB c{};
    b.GetPaletteEntry(9, c);
    EXPECT_EQ(c, (TRGB{9, 8, 7}));
    EXPECT_EQ(b.AlphaChannel()->GetPixelByte(1, 2), 3);
}

TEST(Picture, SetLocationFollowsTheSizeRule) {
    TPxBitmap b;
    b.SetMemoryThreshold(10);
    b.Allocate(8, 8, pxGray8);
    ASSERT_EQ(b.Location(), pxTempFile);
    // The request loses to the size: 8 x 8 = 64 bytes is above the threshold of 10. The other way
    // round, the 8 bytes of s stay in memory although a file is asked for.
    b.SetLocation(pxMemory);
    EXPECT_EQ(b.Location(), pxTempFile);

    TPxBitmap s;
    s.Allocate(2, 2, pxGray8);
    ASSERT_EQ(s.Location(), pxMemory);
    s.SetLocation(pxTempFile);
    EXPECT_EQ(s.Location(), pxMemory);
}

TEST(Picture, SetLocationToPlatformBitmapRefusedKeepsContent) {
    TPxBitmap b;
    b.Allocate(3, 3, pxCMYK);
    b.SetPixelDWord(1, 1, 0x01020304);
    // The refusal has to come before the old storage is given up; otherwise the caller would catch
    // the exception and hold an empty picture.
    EXPECT_THROW(b.SetLocation(pxTBitmap), std::runtime_error);
    EXPECT_EQ(b.Location(), pxMemory);
    EXPECT_EQ(b.GetPixelDWord(1, 1), 0x01020304u);
}

TEST(PictureTempFile, RowMappingsAndKeptRows) {
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = 0;
    TPxBitmap b;
    b.Allocate(5, 8, pxGray8);
    ASSERT_EQ(b.Location(), pxTempFile);
    b.ScanLine(0)[0] = 11;
    b.ScanLine(1);  // row 0 is written back here
    EXPECT_EQ(b.ScanLine(0)[0], 11);

    // A kept row stays mapped while other rows come and go, so kept remains valid through the loop
    // below, until ReleaseRow(5) ends the mapping.
    std::uint8_t* kept = b.GetRowKeep(5);
    kept[2] = 22;
    for (int y = 0; y < 8; ++y) b.ScanLine(y);
    EXPECT_EQ(kept[2], 22);  // still mapped
    b.ReleaseRow(5);
    EXPECT_EQ(b.ScanLine(5)[2], 22);
    b.ReleaseRow(5);  // not kept any more: nothing

    // A write-only mapping starts clean, so the padding written back is zero.
    b.AccessFlags = kAccessWrite;
    std::uint8_t* w = b.ScanLine(3);
    EXPECT_EQ(w[5], 0);
    EXPECT_EQ(w[7], 0);
    // Fills the 5 pixel bytes and leaves bytes 5 to 7 of the 8-byte row, which are written back as
    // they stand.
    std::memset(w, 0xAB, 5);
    b.AccessFlags = 3;
    EXPECT_TRUE(PaddingIsZero(b));

    // Reading only: changes are not written back.
    b.AccessFlags = kAccessRead;
    b.ScanLine(4)[0] = 99;
    // Moving to another row drops the mapping of row 4 together with the 99, so the read below
    // finds the file's original 0.
    b.ScanLine(0);
    b.AccessFlags = 3;
    EXPECT_EQ(b.ScanLine(4)[0], 0);
    MemoryThresholdOverride = saved;
}

TEST(PictureTempFile, AssignBetweenTempFilesCopiesTheFile) {
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = 0;
    TPxBitmap a, b;
    a.Allocate(33, 17, pxRGB24);
    FillPattern(a);
    b.Allocate(1, 1, pxGray8);
    b.Assign(a);
    EXPECT_EQ(b.Location(), pxTempFile);
    // Equal pixels alone would also pass if both pictures shared one file; different names show
    // that each has its own.
    EXPECT_NE(b.FileBuffer().FileName(), a.FileBuffer().FileName());
    EXPECT_TRUE(SamePixels(a, b));
    MemoryThresholdOverride = saved;
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

bool all_zero(const TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        if (std::any_of(row, row + b.RowLen(), [](std::uint8_t v) { return v != 0; })) return false;
    }
    return true;
}

// Dirties the padding as well as the pixels, so that all_zero finds any byte a later Allocate
// failed to clear.
void fill_ff(TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        std::memset(b.ScanLine(y), 0xFF, static_cast<std::size_t>(b.RowLen()));
}

TEST(Picture, KeptStorageIsTakenAgainAndComesZeroed) {
    TPxBitmap b;
    b.SetLocation(pxMemory);
    // With the largest possible threshold the size rule cannot send the picture to a file, so
    // Memory() can be compared between allocations.
    b.SetMemoryThreshold(INT64_MAX);
    b.SetKeepStorage(true);
    b.Allocate(301, 200, pxRGB24);
    const std::uint8_t* first = b.Memory();
    fill_ff(b);
    // Same size, then smaller, then another format that fits: the block is reused and clear.
    const struct {
        int w, h;
        TPxPixelFormat f;
    } kNext[] = {{301, 200, pxRGB24}, {120, 77, pxRGB24}, {301, 200, pxGray8}};
    // The first block holds 904 x 200 = 180800 bytes. The next pictures need the same, 360 x 77 =
    // 27720 and 304 x 200 = 60800, so each fits into it. Refilling with 0xFF at the end of a round
    // keeps the next check from passing on old zeros.
    for (const auto& n : kNext) {
        b.Allocate(n.w, n.h, n.f);
        EXPECT_EQ(b.Memory(), first);
        EXPECT_EQ(b.Width(), n.w);
        EXPECT_EQ(b.PixelFormat(), n.f);
        EXPECT_TRUE(all_zero(b)) << n.w << "x" << n.h;
        fill_ff(b);
    }
    // Assign takes the kept block too and copies over it.
    TPxBitmap small;
    small.Allocate(10, 10, pxRGB24);
    small.SetPixelRGB(3, 4, TRGB{1, 2, 3});
    b.Assign(small);
    EXPECT_EQ(b.Memory(), first);
    EXPECT_EQ(b.GetPixelRGB(3, 4), (TRGB{1, 2, 3}));
    // The block was full of 0xFF, so a zero here shows that the copy replaced the old content and
    // not just the one pixel that was set.
    EXPECT_EQ(b.GetPixelRGB(4, 4), (TRGB{0, 0, 0}));
    // Larger rows need a new block, zero as well.
    b.Allocate(400, 300, pxRGB24);
    EXPECT_TRUE(all_zero(b));
    fill_ff(b);
    // A stop while a kept block is cleared: a fresh block takes its place, zero too.
    const std::uint8_t* kept = b.Memory();
    AbortOperations = true;
    b.Allocate(400, 300, pxRGB24);
    // Reset at once: the flag is global, and the row checks and allocations that follow are meant
    // to run without a stop.
    AbortOperations = false;
    EXPECT_NE(b.Memory(), kept);
    EXPECT_TRUE(all_zero(b));
    fill_ff(b);
    b.SetKeepStorage(false);
    // With keeping switched off the picture must still come zeroed, although the size is unchanged
    // and the old block was full of 0xFF.
    b.Allocate(400, 300, pxRGB24);
    EXPECT_TRUE(all_zero(b));
}

}  // namespace
}  // namespace trovane
