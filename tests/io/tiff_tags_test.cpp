/*
 * Checks the TIFF tag helpers on small hand-built inputs: byte swapping, type sizes, reading tag
 * values through a directory, loading a directory from raw bytes, and turning a bitmap by its
 * orientation value. A TTIFFDirectory holds the entries and a pointer to the stream with their
 * data, so that stream has to outlive it. One test fills such a directory by hand, another lets
 * ReadIFD fill it from the handler's Data stream.
 */
#include "io/tiff_tags.h"

#include <gtest/gtest.h>

#include "io/exif_block.h"
#include "io/exif_fields.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/streams.h"

namespace trovane {
namespace {

TEST(TiffTags, SwapHelpers) {
    EXPECT_EQ(SwapWordIf(0x1234, true), 0x3412);
    EXPECT_EQ(SwapWordIf(0x1234, false), 0x1234);
    EXPECT_EQ(SwapDWordIf(0x12345678u, true), 0x78563412u);
    EXPECT_EQ(SwapDWordIf(0x12345678u, false), 0x12345678u);
    EXPECT_EQ(TIFFTypeSize(0), 1u);
    EXPECT_EQ(TIFFTypeSize(tiffRATIONAL), 8u);
    EXPECT_EQ(TIFFTypeSize(13), 0u);
}

// Data that is not all in the stream reads as absent, and the failed read leaves the stream
// where it was: the reader's position after a page stays where its last good read ended.
TEST(TiffTags, DataPastTheEndReadsAsAbsentWithoutMoving) {
    std::uint8_t bytes[20] = {};
    TPxMemStream s(bytes, sizeof bytes);
    TTIFFDirectory dir;
    dir.Stream = &s;
    // The fields are tag, type, count and data offset. The stream ends at 20: the rational at 16
    // needs bytes up to 24, the text up to 22, and element 1 of the LONG array starts at 19 + 4 =
    // 23.
    dir.Entries = {{tagXResolution, tiffRATIONAL, 1, 16},
                   {tagImageDescription, tiffASCII, 10, 12},
                   {tagStripOffsets, tiffLONG, 2, 19},
                   {tagYResolution, tiffRATIONAL, 1, 400}};
    dir.Count = 4;
    s.SetPosition(5);
    EXPECT_EQ(ReadTIFFTagRational(dir, tagXResolution), 0.0);
    EXPECT_EQ(ReadTIFFTagRational(dir, tagYResolution), 0.0);
    std::string text = "old";
    ReadTIFFTagString(dir, tagImageDescription, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadTIFFTagIntegerAt(dir, tagStripOffsets, 1), 0);
    EXPECT_EQ(s.Position(), 5);
}

TEST(TiffTags, TagsHandlerDirectory) {
    TPxTagsHandler h;
    h.ReadIFD();  // empty Data: nothing
    EXPECT_EQ(h.Directory.Count, 0);
    EXPECT_EQ(h.Directory.Stream, &h.Data);
    EXPECT_TRUE(h.Directory.LittleEndian);
    const std::uint8_t zero[2] = {0, 0};
    h.Data.WriteBuffer(zero, 2);
    // No seek comes between the write and this call, so ReadIFD has to find the start of Data
    // itself.
    h.ReadIFD();
    EXPECT_TRUE(h.Directory.Entries.empty());
    // A count of 3 with room for one entry loads only that one.
    const std::uint8_t one[14] = {3, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
    h.Data.Clear();
    h.Data.WriteBuffer(one, sizeof one);
    h.ReadIFD();
    ASSERT_EQ(h.Directory.Count, 1);
    // Bytes 0x0F, 0x01 read low byte first give 0x010F. A second entry would need bytes 14 to 25,
    // past the end of the block.
    EXPECT_EQ(h.Directory.Entries[0].Tag, 0x010F);
    EXPECT_EQ(h.Directory.Entries[0].Count, 4u);
}

TEST(TiffTags, ApplyOrientationSetsUpright) {
    // Being constexpr, W and H can be used in the lambdas without a capture; a lambda with a
    // capture would not convert to the function pointers below.
    constexpr int W = 3, H = 2;
    const struct {
        int orientation;
        int out_w;
        // source pixel that lands at (X, Y) of the result
        int (*sx)(int X, int Y);
        int (*sy)(int X, int Y);
    } kCases[] = {
        {1, 3, [](int X, int) { return X; }, [](int, int Y) { return Y; }},
        {0, 3, [](int X, int) { return X; }, [](int, int Y) { return Y; }},
        {9, 3, [](int X, int) { return X; }, [](int, int Y) { return Y; }},
        {2, 3, [](int X, int) { return W - 1 - X; }, [](int, int Y) { return Y; }},
        {3, 3, [](int X, int) { return W - 1 - X; }, [](int, int Y) { return H - 1 - Y; }},
        {4, 3, [](int X, int) { return X; }, [](int, int Y) { return H - 1 - Y; }},
        {5, 2, [](int, int Y) { return Y; }, [](int X, int) { return X; }},
        {6, 2, [](int, int Y) { return Y; }, [](int X, int) { return H - 1 - X; }},
        {7, 2, [](int, int Y) { return W - 1 - Y; }, [](int X, int) { return H - 1 - X; }},
        {8, 2, [](int, int Y) { return W - 1 - Y; }, [](int X, int) { return X; }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.orientation);
        TPxBitmap b;
        b.Allocate(3, 2, pxGray8);
        // The six values 1, 2, 11, 12, 21, 22 differ and are not zero, so a misplaced or unwritten
        // pixel shows.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                b.SetPixelByte(x, y, static_cast<std::uint8_t>(10 * x + y + 1));
        // Orientation 6, for example, gives a 2 x 3 result whose pixel (0, 0) comes from source
        // (0, 1), value 2. Values outside 1 to 8 leave the picture as it is.
        ApplyOrientation(b, c.orientation);
        ASSERT_EQ(b.Width(), c.out_w);
        ASSERT_EQ(b.Height(), c.out_w == 3 ? 2 : 3);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                EXPECT_EQ(b.GetPixelByte(x, y), 10 * c.sx(x, y) + c.sy(x, y) + 1) << x << "," << y;
    }
}

}  // namespace
}  // namespace trovane
