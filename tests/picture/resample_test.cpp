/*
 * Checks the resizing of pictures, both through Resample, which changes the picture attached to a
 * TImagingProc, and through ResampleBitmap, which fills a destination whose size is already set.
 * Most tests go through the resample helper and then read pixels back from the same bitmap. Broad
 * loops over formats, filters and sizes look for lost content, while short rows and columns pin
 * down exact results, rounding and edge handling. Further tests cover the size rules with their
 * undo snapshots, progress reports, one-bit projections and the treatment of colours under
 * transparent pixels.
 */
#include "picture/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

// The loops over this table run each filter on one-bit, palette, grey, colour, ink and float
// samples.
constexpr TPxPixelFormat kFormats[] = {pxBW1,   pxPalette8, pxGray8, pxGray16,
                                       pxRGB24, px32f,      pxCMYK,  pxRGB48};
// In blue, green, red order. Their luma values are 38 and 211, well clear of the limits 100 and
// 150 used below.
constexpr TRGB kDark{50, 40, 30};
constexpr TRGB kLight{200, 210, 220};

// A weighted brightness in whole numbers, from 0 to 255, as the weights 21, 71 and 8 add up to
// 100. It lets one limit serve for pictures of any format once they are read as RGB.
int luma(const TRGB& c) { return (c.r * 21 + c.g * 71 + c.b * 8) / 100; }

// Dark left half, light right half, in format f.
std::unique_ptr<TPxBitmap> halves(int w, int h, TPxPixelFormat f) {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(w, h, pxRGB24);
    // The split is at w / 2 rounded down: a width of 5 has two dark columns and three light ones,
    // and a width of 1 has only a light one.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, x < w / 2 ? kDark : kLight);
    // Converting comes last, since SetPixelRGB needs the 24-bit picture.
    b->SetPixelFormat(f);
    return b;
}

// Makes a one-row grey picture from the values, so that reading any one channel gives them back.
std::unique_ptr<TPxBitmap> rgb_row(const std::vector<int>& values) {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(static_cast<int>(values.size()), 1, pxRGB24);
    for (std::size_t x = 0; x < values.size(); ++x) {
        const auto v = static_cast<std::uint8_t>(values[x]);
        b->SetPixelRGB(static_cast<int>(x), 0, TRGB{v, v, v});
    }
    return b;
}

// Reads the red channel of row 0 only; meant for grey rows, where the three channels agree.
std::vector<int> red_row(const TPxBitmap& b) {
    std::vector<int> out;
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelRGB(x, 0).r);
    return out;
}

std::vector<int> red_row_at(const TPxBitmap& b, int y) {
    std::vector<int> out;
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelRGB(x, y).r);
    return out;
}

// The order of the checks matters: no filter keeps even one-bit and palette pictures as they are,
// and a projection gives one bit whatever the source. Only after that do one-bit and palette
// sources turn to 24 bits, as they cannot hold the shades that filtering makes.
TPxPixelFormat expected_format(TPxPixelFormat f, TResampleFilter filter) {
    if (filter == rfNone) return f;
    if (filter == rfProjectBW || filter == rfProjectWB) return pxBW1;
    if (f == pxBW1 || f == pxPalette8) return pxRGB24;
    return f;
}

// Resizes b in place. The proc lives only for this call, so tests that look at the undo list make
// their own.
bool resample(TPxBitmap& b, int w, int h, TResampleFilter filter) {
    TImagingProc proc;
    proc.SetAttachedPxBitmap(&b);
    return Resample(proc, w, h, filter);
}

class ResampleTest : public StorageTest {};

// Each TEST_P of this fixture runs twice, with the parameter false and true; the plain TEST cases
// run once.
INSTANTIATE_TEST_SUITE_P(Storage, ResampleTest, ::testing::Values(false, true), StorageName);

// No filter on any format may leave a blank (or black, or palette-less) picture behind.
TEST_P(ResampleTest, EveryFilterOnEveryFormatKeepsTheContent) {
    // The source is 12 x 9, so the first size shrinks it and the second enlarges it on both axes.
    const struct { int w, h; } kSizes[] = {{7, 5}, {20, 15}};
    for (const TPxPixelFormat f : kFormats) {
        for (int filter = rfNone; filter <= rfProjectWB; ++filter) {
            for (const auto size : kSizes) {
                SCOPED_TRACE(::testing::Message() << "format " << int(f) << " filter " << filter
                                                  << " to " << size.w << "x" << size.h);
                auto b = halves(12, 9, f);
                ASSERT_TRUE(resample(*b, size.w, size.h, static_cast<TResampleFilter>(filter)));
                ASSERT_EQ(b->Width(), size.w);
                ASSERT_EQ(b->Height(), size.h);
                EXPECT_EQ(b->PixelFormat(),
                          expected_format(f, static_cast<TResampleFilter>(filter)));
                // The two samples lie in the middle of the dark and the light half, away from the
                // edge between them, where filters blend. At width 20 they are columns 5 and 15.
                const int y = size.h / 2;
                EXPECT_LT(luma(b->GetPixelAsRGB(size.w / 4, y)), 100);
                EXPECT_GT(luma(b->GetPixelAsRGB(size.w * 3 / 4, y)), 150);
            }
        }
    }
}

// Grey, ink and deep formats are filtered in their own samples: a flat picture stays exactly
// the value it was, 16-bit and float precision included.
TEST(Resample, FlatPicturesKeepTheirExactSamples) {
    // Samples wider than a byte are written low byte first: 0xD0, 0x07 is 2000 and 0xB8, 0x0B is
    // 3000. The three RGB48 samples differ, so swapped channels would show too.
    const struct {
        TPxPixelFormat format;
        std::vector<std::uint8_t> pixel;  // the bytes of every pixel
    } kCases[] = {
        {pxGray16, {0xE8, 0x03}},  // 1000
        {pxRGB48, {0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B}},
        {pxCMYK, {10, 20, 30, 40}},
        {pxGray8, {77}},
        {px32f, {0x9A, 0x99, 0x99, 0x3E}},  // 0.3f
    };
    for (const auto& c : kCases) {
        for (const TResampleFilter filter : {rfTriangle, rfLanczos3, rfMitchell, rfFastLinear}) {
            for (const int w : {7, 20}) {
                SCOPED_TRACE(::testing::Message() << "format " << int(c.format) << " filter "
                                                  << int(filter) << " width " << w);
                TPxBitmap b;
                b.Allocate(12, 9, c.format);
                // The number of sample bytes is also the distance from one pixel to the next in a
                // row.
                const std::size_t n = c.pixel.size();
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 12; ++x)
                        std::copy(c.pixel.begin(), c.pixel.end(), b.ScanLine(y) + x * n);
                // The height of -1 follows the width in proportion, so the loops below ask the
                // bitmap for it.
                ASSERT_TRUE(resample(b, w, -1, filter));
                // Must hold before the byte comparison, because the offsets x * n are only right
                // for the same format.
                ASSERT_EQ(b.PixelFormat(), c.format);
                for (int y = 0; y < b.Height(); ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_TRUE(
                            std::equal(c.pixel.begin(), c.pixel.end(), b.ScanLine(y) + x * n))
                            << x << "," << y;
            }
        }
    }
}

// Blocks of rx = ry = 2 around each destination pixel, sharing their edge column and row.
TEST(Resample, ShrinkBWToGrayAveragesTheBlocks) {
    TPxBitmap source, dest;
    source.Allocate(4, 4, pxBW1);
    for (int y = 0; y < 4; ++y) source.ScanLine(y)[0] = 0xC0;  // columns 0 and 1 white
    dest.Allocate(2, 2, pxRGB24);
    // Columns and rows 0 to 3 are the source area, with the last ones included.
    ShrinkBWToGray(source, 0, 0, 3, 3, dest);
    // (0, 0) covers columns 0..1, (1, 0) columns 1..3: 2 white of 6 in each row.
    EXPECT_EQ(dest.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    // One of the three columns it covers is white, and 255 / 3 = 85.
    EXPECT_EQ(dest.GetPixelRGB(1, 0), (TRGB{85, 85, 85}));
    EXPECT_EQ(dest.GetPixelRGB(1, 1), (TRGB{85, 85, 85}));
}

// A single column or row is an edge case for the scale: a ratio such as (new - 1) / (old - 1)
// would divide by zero. All 20 destination pixels must still take the one light colour.
TEST_P(ResampleTest, SinglePixelFillsTheWholeDestination) {
    for (const TPxPixelFormat f : kFormats) {
        for (int filter = rfNone; filter <= rfProjectWB; ++filter) {
            SCOPED_TRACE(::testing::Message() << "format " << int(f) << " filter " << filter);
            auto b = halves(1, 1, f);  // the single column is the light half
            ASSERT_TRUE(resample(*b, 5, 4, static_cast<TResampleFilter>(filter)));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) ASSERT_GT(luma(b->GetPixelAsRGB(x, y)), 150);
        }
    }
}

// The Lanczos kernel is 1 at distance 0 and 0 at the other whole distances. At scale 1 each pixel
// therefore gets only itself, and even noise must come back unchanged.
TEST_P(ResampleTest, Lanczos3AtScaleOneIsTheIdentity) {
    TPxBitmap b, original;
    b.Allocate(10, 10, pxRGB24);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random())});
    // The copy has to be taken first, since resampling overwrites b.
    original.Assign(b);
    ASSERT_TRUE(resample(b, 10, 10, rfLanczos3));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(b.GetPixelRGB(x, y), original.GetPixelRGB(x, y));
}

// One picture as source and destination (same size): the filters that are exact at scale 1
// leave it as it was.
TEST_P(ResampleTest, SamePictureAsSourceAndDestination) {
    for (const TResampleFilter filter : {rfNone, rfTriangle, rfLanczos3, rfFastLinear}) {
        SCOPED_TRACE(static_cast<int>(filter));
        auto b = halves(6, 4, pxRGB24);
        // A mark in the last row: it would be lost if the destination were cleared or overwritten
        // before the source had been read to its end.
        b->SetPixelRGB(0, 3, TRGB{1, 2, 3});
        ResampleBitmap(*b, *b, filter);
        EXPECT_EQ(b->GetPixelRGB(0, 3), (TRGB{1, 2, 3}));
        EXPECT_EQ(b->GetPixelRGB(1, 1), kDark);
        EXPECT_EQ(b->GetPixelRGB(5, 0), kLight);
    }
}

TEST(Resample, SizeRules) {
    // The picture is 400 x 200. A -1 beside a given size keeps the proportions: height 100 gives
    // width 200. A 0 keeps the old side. Any other negative beside a given size counts without its
    // sign, so -30 with 60 gives 30 x 60. With -1 and 0 the proportional width would be 0 and is
    // raised to 1, while the height stays 200. Two negatives change nothing.
    const struct {
        int new_width, new_height;
        bool resampled;
        int width, height;
    } kCases[] = {
        {-1, 100, true, 200, 100},
        {300, -1, true, 300, 150},
        {0, 50, true, 400, 50},
        {-20, -1, false, 400, 200},
        {-1, 0, true, 1, 200},
        {-30, 60, true, 30, 60},
        // Past the largest side (4e9 in 64 bits; a 32-bit product would wrap to 1).
        {-1, 2000000000, false, 400, 200},
        {int{kMaxResampleSide} + 1, 5, false, 400, 200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.new_width << "," << c.new_height);
        TPxBitmap b;
        b.Allocate(400, 200, pxGray8);
        b.Fill(77);
        // Made here and not in the helper, because the undo list is examined after the call.
        TImagingProc proc;
        proc.SetAttachedPxBitmap(&b);
        EXPECT_EQ(Resample(proc, c.new_width, c.new_height, rfNone), c.resampled);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(b.Height(), c.height);
        EXPECT_EQ(b.GetPixelByte(0, 0), 77);
        // Both sizes negative still takes the snapshot; a refused size takes none.
        const bool snapshot = c.resampled || (c.new_width < 0 && c.new_height < 0);
        // Stops the test when the count is wrong, so the caption below is read only if there is
        // one.
        ASSERT_EQ(proc.UndoCount(), snapshot ? 1 : 0);
        if (snapshot) {
            // The caption holds the sizes as they were asked for, such as "Resample -1,100", not
            // the ones worked out from them.
            EXPECT_EQ(proc.UndoCaptions()[0], "Resample " + std::to_string(c.new_width) + "," +
                                                  std::to_string(c.new_height));
        }
    }

    TPxBitmap b;
    b.Allocate(4, 4, pxGray8);
    // The filter count itself is the first number past the last filter. It is refused, as is a
    // picture without pixels below.
    EXPECT_FALSE(resample(b, 8, 8, static_cast<TResampleFilter>(kResampleFilterCount)));
    TPxBitmap empty;
    EXPECT_FALSE(resample(empty, 8, 8, rfLanczos3));
}

TEST(Resample, OneRowResults) {
    // Enlarging {0, 255} to 4 columns reads positions 0, 0.5, 1 and 1.5. The second gives 127, and
    // the last has no right neighbour, so it repeats 255. The bilinear and bicubic reductions
    // average separate pairs: (0 + 100) / 2 = 50 and (200 + 100) / 2 = 150.
    const struct {
        const char* name;
        TResampleFilter filter;
        std::vector<int> source;
        int width;
        std::vector<int> expected;
    } kCases[] = {
        // Scale (3 - 1) / (2 - 1) = 2: the middle takes both ends with weight 128 each.
        {"triangle enlarge", rfTriangle, {0, 255}, 3, {0, 127, 255}},
        {"fast linear enlarge", rfFastLinear, {0, 255}, 4, {0, 127, 255, 255}},
        // Columns 0..2, then 2..2 (the boxes share their edge column).
        {"fast linear reduce", rfFastLinear, {0, 30, 60, 90}, 2, {30, 60}},
        {"fast linear same size", rfFastLinear, {9, 8, 7}, 3, {9, 8, 7}},
        {"bilinear reduce averages", rfBilinear, {0, 100, 200, 100}, 2, {50, 150}},
        {"bicubic reduce averages", rfBicubic, {0, 100, 200, 100}, 2, {50, 150}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = rgb_row(c.source);
        ASSERT_TRUE(resample(*b, c.width, 1, c.filter));
        EXPECT_EQ(red_row(*b), c.expected);
    }
}

// The fast linear rows of one column: boxes of rows that share their edge row, or two rows
// interpolated; each row made once however many destination rows read it.
TEST(Resample, FastLinearColumnResults) {
    // The last destination row reads only the first row of its box. In the 7 to 3 case that is row
    // 4, giving 40, and with one destination row it is row 0, giving 10 and not the mean of 30.
    const struct {
        const char* name;
        std::vector<int> source;
        int height;
        std::vector<int> expected;
    } kCases[] = {
        {"enlarge", {0, 255}, 4, {0, 127, 255, 255}},
        {"reduce by two", {0, 30, 60, 90}, 2, {30, 60}},
        // Rows 0..2, 2..4 and 4..4 for a ratio of 3/7.
        {"reduce by 7/3", {0, 10, 20, 30, 40, 50, 60}, 3, {10, 30, 40}},
        {"reduce to one", {10, 20, 30, 40, 50}, 1, {10}},
        {"same size", {9, 8, 7}, 3, {9, 8, 7}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        b.Allocate(1, static_cast<int>(c.source.size()), pxRGB24);
        for (std::size_t y = 0; y < c.source.size(); ++y)
            b.SetPixelRGB(0, static_cast<int>(y), grey(c.source[y]));
        ASSERT_TRUE(resample(b, 1, c.height, rfFastLinear));
        std::vector<int> column;
        for (int y = 0; y < b.Height(); ++y) column.push_back(b.GetPixelRGB(0, y).r);
        EXPECT_EQ(column, c.expected);
    }
}

TEST(Resample, FastLinearProgress) {
    auto source = halves(5, 4, pxRGB24);
    TPxBitmap dest;
    dest.Allocate(3, 2, pxRGB24);
    std::vector<int> reports;
    ResampleBitmap(*source, dest, rfFastLinear, nullptr,
                   [&](platform::TObject*, int per) { reports.push_back(per); });
    // per = 100 / (4 + 2 + 0.5): the four source rows, then the two destination rows.
    EXPECT_EQ(reports, (std::vector<int>{0, 15, 30, 46, 61, 76}));
}

// Reducing by more than 512 times rounds every 1/256 weight to 0.
TEST(Resample, HugeReductionKeepsTheColour) {
    // Each destination pixel spans 550 source columns, so even an even share is 256 / 550 = 0.47,
    // which rounds to 0. If nothing made up for that, the sum would be 0 and the picture black.
    TPxBitmap b;
    b.Allocate(1100, 3, pxRGB24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1100; ++x) b.SetPixelRGB(x, y, TRGB{50, 100, 200});
    ASSERT_TRUE(resample(b, 2, 3, rfLanczos3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(b.GetPixelRGB(x, y), (TRGB{50, 100, 200}));
}

TEST(Resample, ContributorListProgress) {
    auto source = halves(5, 4, pxRGB24);
    TPxBitmap dest;
    dest.Allocate(3, 6, pxRGB24);
    std::vector<int> reports;
    ResampleBitmap(*source, dest, rfMitchell, nullptr,
                   [&](platform::TObject*, int per) { reports.push_back(per); });
    // per = 100 / (4 + 3 + 0.5): four source rows, then three destination columns.
    EXPECT_EQ(reports, (std::vector<int>{13, 26, 40, 53, 66, 80, 93}));
}

TEST_P(ResampleTest, ProjectionsKeepOneBitAndLetTheirColourWin) {
    // 128 is the border and belongs to neither side: a pixel is dark below it and light above it.
    // The spots at 127 and 129 are the nearest values that still count. A grey of 128 therefore
    // turns white when black is to win, and black when white is to win.
    const struct {
        const char* name;
        TResampleFilter filter;
        TRGB background, spot;
        int spot_x, spot_y;
        bool background_white, spot_white;
    } kCases[] = {
        {"black wins", rfProjectBW, {255, 255, 255}, {10, 20, 127}, 1, 2, true, false},
        {"white wins", rfProjectWB, {0, 0, 0}, {129, 200, 255}, 2, 1, false, true},
        {"grey 128 is not dark", rfProjectBW, {128, 128, 128}, {128, 128, 128}, 1, 1, true, true},
        {"grey 128 is not light",
         rfProjectWB,
         {128, 128, 128},
         {128, 128, 128},
         1,
         1,
         false,
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        b.Allocate(4, 4, pxRGB24);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) b.SetPixelRGB(x, y, c.background);
        b.SetPixelRGB(c.spot_x, c.spot_y, c.spot);
        ASSERT_TRUE(resample(b, 2, 2, c.filter));
        ASSERT_EQ(b.PixelFormat(), pxBW1);
        // Each destination pixel covers its own 2 x 2 block of the source.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                const bool white = b.GetPixelAsRGB(x, y).r == 255;
                // Halving the spot's position gives its block: a spot at (1, 2) lands in
                // destination pixel (0, 1).
                const bool spot = x == c.spot_x / 2 && y == c.spot_y / 2;
                EXPECT_EQ(white, spot ? c.spot_white : c.background_white) << x << "," << y;
            }
    }
}

// Every source pixel falls in exactly one block: a black pixel anywhere in an 8 x 8 white
// picture blackens exactly the one destination pixel of its block.
TEST_P(ResampleTest, ProjectionBlocksPartitionTheSource) {
    // Blocks are 4 x 4 here. The spots include three corners and (3, 4), which touches the border
    // between blocks on both axes and belongs to block (0, 1). If blocks shared their edges, as in
    // the fast linear filter, such a spot would blacken more than one pixel.
    const struct { int x, y; } kSpots[] = {{0, 0}, {5, 5}, {7, 0}, {7, 7}, {3, 4}};
    for (const bool one_bit : {false, true}) {
        for (const auto& spot : kSpots) {
            SCOPED_TRACE(::testing::Message()
                         << (one_bit ? "BW1 " : "RGB24 ") << spot.x << "," << spot.y);
            auto b = rgb(8, 8, [&](int x, int y) {
                return x == spot.x && y == spot.y ? grey(0) : grey(255);
            });
            // Runs the same picture again as a one-bit source; pure black and white survive the
            // conversion unchanged.
            if (one_bit) b->SetPixelFormat(pxBW1);
            ASSERT_TRUE(resample(*b, 2, 2, rfProjectBW));
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_EQ(bit(*b, x, y), !(x == spot.x / 4 && y == spot.y / 4))
                        << x << "," << y;
        }
    }
}

// A flat colour stays flat through every filter and size.
TEST_P(ResampleTest, FlatColourStaysFlat) {
    // From 13 x 9 these cover shrinking, enlarging by an uneven ratio, the same size, exact
    // doubling, and one axis shrinking while the other grows.
    const struct { int w, h; } kSizes[] = {{7, 5}, {35, 25}, {13, 9}, {26, 18}, {5, 13}};
    for (int filter = rfTriangle; filter <= rfBicubic; ++filter) {
        for (const auto& size : kSizes) {
            SCOPED_TRACE(::testing::Message()
                         << "filter " << filter << " to " << size.w << "x" << size.h);
            // The colour stays exact only if the weights of each destination pixel still add up to
            // the whole after rounding. A share lost or gained would move the channels by
            // different amounts, since their values differ.
            auto b = rgb(13, 9, [](int, int) { return TRGB{32, 64, 128}; });
            ASSERT_TRUE(resample(*b, size.w, size.h, static_cast<TResampleFilter>(filter)));
            // Counting the wrong pixels gives one message for each size instead of one for each
            // pixel.
            int off = 0;
            for (int y = 0; y < b->Height(); ++y)
                for (int x = 0; x < b->Width(); ++x)
                    off += b->GetPixelRGB(x, y) != TRGB{32, 64, 128};
            EXPECT_EQ(off, 0);
        }
    }
}

// The fast linear filter leaves an axis that keeps its size unchanged.
TEST_P(ResampleTest, FastLinearKeepsAnAxisOfEqualSize) {
    // One white column next to black ones: any mixing along the unchanged width would leak white
    // into columns 0 and 2. The second picture turns the same check by 90 degrees.
    auto b = rgb(4, 4, [](int x, int) { return grey(x == 1 ? 255 : 0); });
    ASSERT_TRUE(resample(*b, 4, 8, rfFastLinear));
    for (int y = 0; y < 8; ++y) EXPECT_EQ(red_row_at(*b, y), (std::vector<int>{0, 255, 0, 0})) << y;
    auto t = rgb(4, 4, [](int, int y) { return grey(y == 1 ? 255 : 0); });
    ASSERT_TRUE(resample(*t, 8, 4, rfFastLinear));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(t->GetPixelRGB(x, 1).r, 255) << x;
    for (int x = 0; x < 8; ++x) EXPECT_EQ(t->GetPixelRGB(x, 0).r, 0) << x;
}

TEST(Resample, OneBitPicturesBecomeGreyLevelsUnlessProjected) {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(8, 8, pxBW1);
    // Draws a checkerboard: 0x80 >> x is the bit of column x, counted from the left.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if ((x + y) % 2 == 0) b->ScanLine(y)[0] |= static_cast<std::uint8_t>(0x80 >> x);
    ASSERT_TRUE(resample(*b, 3, 3, rfLanczos3));
    ASSERT_EQ(b->PixelFormat(), pxRGB24);
    const TRGB c = b->GetPixelRGB(1, 1);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.g, c.b);
    // Half of the pixels are white, so the middle should lie near 127. The wide limits leave room
    // for the filter's uneven weights but rule out plain black or white.
    EXPECT_GT(c.r, 60);
    EXPECT_LT(c.r, 200);
}

TEST_P(ResampleTest, AlphaFollowsTheSizeAndTransparentPixelsTakeVisibleColours) {
    TPxBitmap b;
    b.Allocate(4, 4, pxRGB24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b.SetPixelRGB(x, y, TRGB{0, 0, 255});
    // Asking for the channel is enough to create it, fully opaque.
    b.AlphaChannel();
    ASSERT_TRUE(resample(b, 8, 6, rfLanczos3));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel()->Width(), 8);
    EXPECT_EQ(b.AlphaChannel()->Height(), 6);
    // An opaque channel must still be marked full after resizing, and its far corner must be
    // opaque too.
    EXPECT_TRUE(b.AlphaChannel()->Full());
    EXPECT_EQ(b.GetAlpha(7, 5), 255);

    TPxBitmap t;
    t.Allocate(4, 4, pxRGB24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) t.SetPixelRGB(x, y, TRGB{0, 0, 255});
    t.SetAlpha(1, 1, 0);
    // The alpha of 0 at (1, 1) counts only once the channel is no longer marked full.
    t.AlphaChannel()->SetFull(false);
    t.SetPixelRGB(1, 1, TRGB{0, 255, 0});
    // The size stays the same, where Lanczos3 changes nothing by itself. A red pixel at (1, 1) can
    // therefore only come from the visible neighbours, whose colour replaces the green before
    // filtering; its alpha stays 0.
    ASSERT_TRUE(resample(t, 4, 4, rfLanczos3));
    // The green under the transparent pixel is not filtered into its neighbours.
    EXPECT_EQ(t.GetPixelRGB(1, 1), (TRGB{0, 0, 255}));
    EXPECT_EQ(t.GetPixelRGB(1, 2), (TRGB{0, 0, 255}));
    EXPECT_EQ(t.GetPixelRGB(2, 2), (TRGB{0, 0, 255}));
    EXPECT_EQ(t.GetAlpha(1, 1), 0);
    EXPECT_FALSE(t.AlphaChannel()->Full());
}

TEST(FillTransparentFromVisible, TakesTheNearestVisibleColour) {
    // 4 x 4; "." is transparent, letters show; of two equally near pixels the left one gives
    // the colour. Row 1 shows nothing and takes row 0, the upper of its two nearest rows.
    const char* const kAlpha[] = {"A..B", "....", ".C.A", "A.B."};
    // The hidden colour is that of the transparent pixels. It is absent from the expected picture,
    // so any pixel left unfilled shows up.
    const TRGB a{1, 1, 1}, b{2, 2, 2}, c{3, 3, 3}, hidden{9, 9, 9};
    TPxBitmap p;
    p.Allocate(4, 4, pxRGB24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const char k = kAlpha[y][x];
            p.SetPixelRGB(x, y, k == 'A' ? a : k == 'B' ? b : k == 'C' ? c : hidden);
            // Alpha 1, the faintest value above 0, already counts as visible.
            p.SetAlpha(x, y, k == '.' ? 0 : 1);
        }
    FillTransparentFromVisible(p);
    // A row that shows anything is filled from itself alone: the pixel at (1, 3) takes A from its
    // left, although C stands directly above it.
    const TRGB kWant[4][4] = {{a, a, b, b}, {a, a, b, b}, {c, c, c, a}, {a, a, b, b}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(p.GetPixelRGB(x, y), kWant[y][x]);
        }

    // Where nothing shows there is no colour to take.
    TPxBitmap clear;
    clear.Allocate(2, 2, pxRGB24);
    clear.SetPixelRGB(1, 1, hidden);
    clear.AlphaChannel()->Fill(0);
    FillTransparentFromVisible(clear);
    EXPECT_EQ(clear.GetPixelRGB(1, 1), hidden);
}

TEST(CubicInterpolate, KeepsTheNegativeLobesAndClamps) {
    // At 0.5 the weights are -1/8, 5/8, 5/8, -1/8. For 100, 200, 200, 100 that is 250 - 25 = 225,
    // above both middle samples. The next two would come to 318.75 and -31.875 and are held at 255
    // and 0. At position 0 the result is the second sample itself.
    EXPECT_DOUBLE_EQ(CubicInterpolate(0, 0, 255, 255, 0.5), 127.5);
    EXPECT_DOUBLE_EQ(CubicInterpolate(100, 200, 200, 100, 0.5), 225.0);
    EXPECT_DOUBLE_EQ(CubicInterpolate(0, 255, 255, 0, 0.5), 255.0);
    EXPECT_DOUBLE_EQ(CubicInterpolate(255, 0, 0, 0, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(CubicInterpolate(10, 20, 30, 40, 0.0), 20.0);
}

}  // namespace
}  // namespace trovane
