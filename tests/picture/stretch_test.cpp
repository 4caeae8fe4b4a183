/*
 * Checks nearest-neighbour scaling, the conversion of pixel rows between bit depths and the CIELab
 * conversions against values known in advance. The scaling cases write a pattern into a source
 * picture and stretch it into a destination allocated beforehand, whose size alone sets the scale.
 * The row cases work on plain byte buffers, with the palette or quantizer supplied by the caller,
 * and check both the returned byte count and the bytes themselves.
 */
#include "picture/stretch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/quantizer.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

constexpr TPxPixelFormat kFormats[] = {pxBW1,   pxPalette8, pxGray8, pxGray16,
                                       pxRGB24, px32f,      pxCMYK,  pxRGB48};

// The division gives 0 for pxBW1, so callers must branch on that format first.
int pixel_bytes(TPxPixelFormat f) { return kPixelFormatBits[f] / 8; }

// The bytes (or the bit, for pxBW1) of pixel (x, y).
std::vector<std::uint8_t> pixel(const TPxBitmap& b, int x, int y) {
    const std::uint8_t* row = b.ScanLine(y);
    if (b.PixelFormat() == pxBW1)
        return {static_cast<std::uint8_t>(row[x >> 3] >> (7 - (x & 7)) & 1)};
    const int n = pixel_bytes(b.PixelFormat());
    return std::vector<std::uint8_t>(row + x * n, row + (x + 1) * n);
}

// Every pixel distinct (within what the format holds): byte k of pixel (x, y) is
// 16 * y + 4 * x + k + 1; pxBW1 gets a checkerboard of odd sums.
void fill_pattern(TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        std::uint8_t* row = b.ScanLine(y);
        if (b.PixelFormat() == pxBW1) {
            // A bit is set where x + 2y is divisible by 3: columns 0 and 3 in row 0, column 1 in
            // row 1. Bits are only ever added, so the picture must start out zeroed.
            for (int x = 0; x < b.Width(); ++x)
                if ((x + 2 * y) % 3 == 0) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            continue;
        }
        const int n = pixel_bytes(b.PixelFormat());
        // In a 4 x 4 picture the largest value is 48 + 12 + 5 + 1 = 66, for the last byte of a
        // pxRGB48 pixel, so nothing wraps.
        for (int x = 0; x < b.Width(); ++x)
            for (int k = 0; k < n; ++k)
                row[x * n + k] = static_cast<std::uint8_t>(16 * y + 4 * x + k + 1);
    }
}

class StretchNearestTest : public StorageTest {};

INSTANTIATE_TEST_SUITE_P(Storage, StretchNearestTest, ::testing::Values(false, true), StorageName);

TEST_P(StretchNearestTest, ShrinkTakesTheCornerOfEachBlockAndEnlargeRepeatsPixels) {
    for (const TPxPixelFormat f : kFormats) {
        SCOPED_TRACE(static_cast<int>(f));
        TPxBitmap source;
        source.Allocate(4, 4, f);
        fill_pattern(source);

        TPxBitmap small;
        small.Allocate(2, 2, f);
        // Halving reads source (2x, 2y), the top left of each 2 x 2 block, with no averaging.
        StretchNearest(source, small);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(pixel(small, x, y), pixel(source, 2 * x, 2 * y));

        TPxBitmap big;
        big.Allocate(8, 8, f);
        StretchNearest(small, big);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(big, x, y), pixel(small, x / 4, y / 4));

        // Rows of 3 pixels leave padding, which stays zero (pxBW1: the low bits too).
        TPxBitmap odd;
        odd.Allocate(3, 3, f);
        StretchNearest(source, odd);
        // Counts the bytes that hold pixels: three bits fit into one byte for pxBW1, and three
        // pxRGB24 pixels take 9.
        const int used = f == pxBW1 ? 1 : 3 * pixel_bytes(f);
        for (int y = 0; y < 3; ++y) {
            const std::uint8_t* row = odd.ScanLine(y);
            for (int k = used; k < odd.RowLen(); ++k) EXPECT_EQ(row[k], 0);
            if (f == pxBW1) {
                // 0x1F covers the five bits after the three pixels.
                EXPECT_EQ(row[0] & 0x1F, 0);
            }
        }
    }
}

TEST_P(StretchNearestTest, ProgressPerDestinationRowAndMismatchedFormatIgnored) {
    TPxBitmap source, dest;
    source.Allocate(3, 3, pxGray8);
    dest.Allocate(3, 10, pxGray8);
    std::vector<int> reports;
    StretchNearest(source, dest, nullptr,
                   [&](platform::TObject*, int per) { reports.push_back(per); });
    // The reports climb by 9.5 a row and are cut to whole numbers, so 28.5 appears as 28 and the
    // tenth row reports 85.
    EXPECT_EQ(reports, (std::vector<int>{0, 9, 19, 28, 38, 47, 57, 66, 76, 85}));

    TPxBitmap other;
    other.Allocate(2, 2, pxRGB24);
    // The source is made non-zero so that any pixel copied despite the differing formats would
    // show in the zeroed destination.
    fill_pattern(source);
    StretchNearest(source, other);
    EXPECT_TRUE(other.IsAllZero());
}

TEST(ConvertPixelRow, DepthPairs) {
    const TRGB palette[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const struct {
        const char* name;
        std::vector<std::uint8_t> source;
        int source_bits, dest_bits, width;
        std::vector<std::uint8_t> expected;  // destination bytes after the call
        int result;
    } kCases[] = {
        {"8 -> 1", {1, 0, 1}, 8, 1, 3, {0xA0, 0xEE}, 1},
        {"1 -> 8", {0xA0}, 1, 8, 3, {1, 0, 1, 0xEE}, 3},
        {"1 -> 4", {0xA0}, 1, 4, 3, {0x10, 0x10}, 2},
        {"4 -> 8", {0x21, 0xF0}, 4, 8, 3, {2, 1, 15}, 3},
        {"8 -> 24 past the palette", {2, 9}, 8, 24, 2, {7, 8, 9, 7, 8, 9}, 6},
        {"1 -> 24", {0x40}, 1, 24, 2, {1, 2, 3, 4, 5, 6}, 6},
        {"4 -> 24", {0x10}, 4, 24, 2, {4, 5, 6, 1, 2, 3}, 6},
        {"32 -> 24", {1, 2, 3, 4, 5, 6, 7, 8}, 32, 24, 2, {1, 2, 3, 5, 6, 7}, 6},
        {"unsupported 24 -> 1", {1, 2, 3}, 24, 1, 1, {0xEE}, 1},
        {"unknown destination depth", {1}, 8, 16, 1, {0xEE}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // 0xEE marks bytes the call must leave alone, such as the second byte of "8 -> 1".
        std::vector<std::uint8_t> dest(c.expected.size(), 0xEE);
        // Three 4-bit pixels leave half a byte over, which is expected to read 0, so this depth
        // starts from zeros.
        if (c.dest_bits == 4) std::fill(dest.begin(), dest.end(), 0);
        // The result counts destination bytes: 3 pixels at 4 bits give 2. The pair 24 -> 1 still
        // returns 1 but writes nothing, while an unknown destination depth returns 0.
        const int n =
            ConvertPixelRow(c.source.data(), dest.data(), static_cast<std::uint16_t>(c.source_bits),
                            static_cast<std::uint16_t>(c.dest_bits),
                            static_cast<std::uint16_t>(c.width), palette, nullptr);
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(dest, c.expected);
    }
}

TEST(ConvertPixelRow, TwentyFourToEightThroughTheQuantizer) {
    TPxBitmap picture;
    picture.Allocate(2, 1, pxRGB24);
    picture.SetPixelRGB(0, 0, TRGB{10, 20, 30});
    picture.SetPixelRGB(1, 0, TRGB{200, 100, 50});
    std::vector<TRGB> palette(2);
    TPxQuantizer quantizer(picture, palette, 2);
    const std::uint8_t row[] = {200, 100, 50, 10, 20, 30, 200, 100, 50};
    std::uint8_t dest[3] = {};
    // The order of the quantizer's palette is not assumed: each index is looked up in it and the
    // colours are compared.
    EXPECT_EQ(ConvertPixelRow(row, dest, 24, 8, 3, palette, &quantizer), 3);
    EXPECT_EQ(palette[dest[0]], (TRGB{200, 100, 50}));
    EXPECT_EQ(palette[dest[1]], (TRGB{10, 20, 30}));
    EXPECT_EQ(dest[2], dest[0]);
}

// Rows past 65535 pixels convert whole.
TEST(ConvertPixelRow, WideRowsConvertWhole) {
    const int w = 70000;
    // Every index is 1, so the row must end in 7, 8, 9. A width cut to 16 bits would convert only
    // 70000 - 65536 = 4464 pixels and leave the end at 0.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w), 1),
        dest(static_cast<std::size_t>(w) * 3);
    const std::vector<TRGB> palette = {TRGB{0, 0, 0}, TRGB{7, 8, 9}};
    EXPECT_EQ(ConvertPixelRow(row.data(), dest.data(), 8, 24, w, palette, nullptr), w * 3);
    EXPECT_EQ(dest[dest.size() - 1], 9);
    EXPECT_EQ(dest[dest.size() - 3], 7);
}

TEST(CIELab, KnownColours) {
    std::uint8_t lab[3];
    RGBToCIELab(TRGB{255, 255, 255}, lab);
    EXPECT_EQ(lab[0], 242);
    // a and b are signed values held in unsigned bytes: 232 reads as -24.
    EXPECT_EQ(static_cast<std::int8_t>(lab[1]), -24);
    EXPECT_EQ(static_cast<std::int8_t>(lab[2]), -6);
    RGBToCIELab(TRGB{0, 0, 0}, lab);
    EXPECT_EQ(lab[0], 0);
    EXPECT_EQ(lab[1], 0);
    EXPECT_EQ(lab[2], 0);

    // Starting from a colour other than black proves that the call writes all three channels.
    TRGB c{1, 1, 1};
    const std::uint8_t black[3] = {0, 0, 0};
    CIELabToRGB(black, c);
    EXPECT_EQ(c, (TRGB{0, 0, 0}));
    // Full lightness with a and b at their neutral values comes back near white, channels
    // clamped to 255.
    const std::uint8_t light[3] = {255, 0, 0};
    CIELabToRGB(light, c);
    EXPECT_GE(c.r, 250);
    EXPECT_GE(c.g, 250);
    EXPECT_GE(c.b, 250);
}

}  // namespace
}  // namespace trovane
