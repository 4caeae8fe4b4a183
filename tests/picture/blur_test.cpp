/*
 * Checks the blur and sharpen routines against numbers worked out by hand or by a slow second
 * implementation. The picture() helper builds a repeatable picture, a routine changes it in place,
 * and its bytes are then compared with a copy taken before or with reference_blur(). BlurBitmap is
 * called directly where exact output or progress counts, while Blur and Sharpen work through a
 * TImagingProc, which must have a picture attached first and whose undo list shows whether a
 * snapshot was taken.
 */
#include "picture/blur.h"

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

TEST(GaussianKernel, WeightsOfRadiusOneAndAHalf) {
    const struct {
        double radius;
        int size;
        // Listed from offset -size to size, so 2 * size + 1 numbers: 9 for size 4. Both rows add
        // up to 65535, just under 1.0 in 16-bit fixed point.
        std::vector<int> weights;
    } kCases[] = {
        {1.0, 4, {9, 290, 3538, 15858, 26145, 15858, 3538, 290, 9}},
        {0.5, 2, {17, 6976, 51549, 6976, 17}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.radius);
        TGaussianKernel k;
        MakeGaussianKernel(k, c.radius);
        ASSERT_EQ(k.Size, c.size);
        std::vector<int> w;
        for (int j = -c.size; j <= c.size; ++j) w.push_back(k.Weight(j));
        EXPECT_EQ(w, c.weights);
        // One step past the last entry must read as 0.
        EXPECT_EQ(k.Weight(c.size + 1), 0);
    }
}

class BlurTest : public StorageTest {
protected:
    // Fills a new picture with one byte value, or with noise when value is negative. The seed is
    // fixed, so two calls with the same arguments give the same picture.
    static std::unique_ptr<TPxBitmap> picture(int w, int h, TPxPixelFormat f, int value = -1) {
        auto b = std::make_unique<TPxBitmap>();
        b->Allocate(w, h, f);
        std::mt19937 rng(11);
        // Whole pixel bytes only: 37 pixels of 24 bits give 111. Bytes beyond them in the row are
        // not written here.
        const int n = w * kPixelFormatBits[f] / 8;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* r = b->ScanLine(y);
            for (int i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(value < 0 ? rng() : value);
        }
        return b;
    }
    // Takes RowLen bytes of a row, not just the pixel bytes, and copies them before asking for the
    // next row.
    static std::vector<std::uint8_t> bytes(const TPxBitmap& b) {
        std::vector<std::uint8_t> v;
        for (int y = 0; y < b.Height(); ++y) {
            const std::uint8_t* r = b.ScanLine(y);
            v.insert(v.end(), r, r + b.RowLen());
        }
        return v;
    }
};

// The parameter takes false and true, so each BlurTest case runs twice.
INSTANTIATE_TEST_SUITE_P(Storage, BlurTest, ::testing::Values(false, true), StorageName);

// The blur written out directly: rows, then columns, edge pixels repeated.
std::vector<std::uint8_t> reference_blur(const TPxBitmap& b, double radius) {
    TGaussianKernel k;
    MakeGaussianKernel(k, radius);
    const int w = b.Width(), h = b.Height(), bpp = b.BitCount() / 8;
    std::vector<std::vector<int>> p(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = b.ScanLine(y);  // one call: a temporary-file row moves on the next
        p[static_cast<std::size_t>(y)].assign(r, r + w * bpp);
    }
    // Reads from p and writes to q, so a pixel already blurred in this pass never feeds its
    // neighbours. p is replaced only once the pass is complete.
    auto pass = [&](bool rows) {
        auto q = p;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < bpp; ++c) {
                    // Half of 65536, so that the shift by 16 below rounds to nearest instead of
                    // down.
                    long sum = 32768;
                    for (int j = -k.Size; j <= k.Size; ++j) {
                        // Only the coordinate along the pass moves. Clamping repeats the edge: at
                        // x = 0 the offsets -2, -1 and 0 all read column 0, which keeps the full
                        // weight in use at the border.
                        const int sx = rows ? std::clamp(x + j, 0, w - 1) : x;
                        const int sy = rows ? y : std::clamp(y + j, 0, h - 1);
                        sum +=
                            static_cast<long>(k.Weight(j)) *
                            p[static_cast<std::size_t>(sy)][static_cast<std::size_t>(sx * bpp + c)];
                    }
                    q[static_cast<std::size_t>(y)][static_cast<std::size_t>(x * bpp + c)] =
                        static_cast<int>(sum >> 16);
                }
        p = q;
    };
    // The order matters for an exact match, because the first pass already rounds to whole values
    // before the second one reads them.
    pass(true);
    pass(false);
    std::vector<std::uint8_t> out;
    for (const auto& row : p)
        for (int v : row) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST_P(BlurTest, MatchesTheConvolutionWrittenOut) {
    // Besides a wide and a tall picture there is a radius of 20, larger than both sides of its 9 x
    // 4 picture, and a single pixel, where clamping sends each sample back to that pixel.
    const struct {
        int w, h;
        TPxPixelFormat f;
        double radius;
    } kCases[] = {
        {37, 23, pxRGB24, 1.5}, {5, 300, pxGray8, 3}, {9, 4, pxRGB24, 20}, {1, 1, pxGray8, 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " radius " +
                     std::to_string(c.radius));
        auto p = picture(c.w, c.h, c.f);
        const auto expected = reference_blur(*p, c.radius);
        BlurBitmap(*p, nullptr, {}, c.radius);
        std::vector<std::uint8_t> got;
        for (int y = 0; y < c.h; ++y) {
            const std::uint8_t* r = p->ScanLine(y);
            // The same w * bpp bytes per row that reference_blur() returns, so row padding stays
            // out of the comparison.
            got.insert(got.end(), r, r + c.w * p->BitCount() / 8);
        }
        EXPECT_EQ(got, expected);
    }
}

// Guards against drift from weights that do not add up to exactly 65536. With a sum of 65535, a
// value of 200 gives (200 * 65535 + 32768) >> 16 = 200, so the rounding term makes up for the
// missing unit.
TEST_P(BlurTest, OneColourStaysAsItIs) {
    for (const TPxPixelFormat f : {pxRGB24, pxGray8}) {
        for (const int v : {0, 1, 200, 255}) {
            auto p = picture(30, 20, f, v);
            const auto before = bytes(*p);
            TImagingProc proc;
            proc.SetAttachedPxBitmap(p.get());
            Blur(proc, 2.5);
            EXPECT_EQ(bytes(*p), before) << "format " << int{f} << " value " << v;
        }
    }
}

// Two ways of doing nothing are told apart by the undo list: a radius of 0 or below on a 24-bit
// picture still takes a snapshot, while pxBW1 and pxRGB48 leave without one.
TEST_P(BlurTest, RadiusNotAboveZeroAndOtherFormatsChangeNothing) {
    const struct {
        TPxPixelFormat f;
        double radius;
        int snapshots;
    } kCases[] = {{pxRGB24, 0, 1}, {pxRGB24, -3, 1}, {pxBW1, 2, 0}, {pxRGB48, 2, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE("format " + std::to_string(c.f) + " radius " + std::to_string(c.radius));
        auto p = picture(8, 8, c.f);
        const auto before = bytes(*p);
        // Holds a plain pointer to the picture, so it is declared after p and destroyed before it.
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        Blur(proc, c.radius);
        EXPECT_EQ(bytes(*p), before);
        EXPECT_EQ(proc.UndoCount(), c.snapshots);
    }
    auto p = picture(8, 8, pxGray8);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    Blur(proc, 1.5);
    EXPECT_EQ(proc.UndoCaptions().back(), "Blur 1.5");
}

TEST_P(BlurTest, ProgressRunsOverRowsThenColumns) {
    auto p = picture(30, 10, pxRGB24);
    std::vector<int> seen;
    BlurBitmap(
        *p, nullptr, [&](platform::TObject*, int per) { seen.push_back(per); }, 1);
    // 10 rows and then 30 columns, one report for each.
    ASSERT_EQ(seen.size(), 40u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen[9], 22);  // row 9: Trunc(9 * 100 / 40)
    // The last index is 39, and 39 * 100 / 40 = 97.5 is cut to 97, so the blur itself never
    // reports 100.
    EXPECT_EQ(seen.back(), 97);
}

TEST_P(BlurTest, SharpenPushesAPixelAwayFromTheMeanOfItsNeighbours) {
    // Neighbourhood 4: a 5 x 5 window without the centre's row and column, 16 pixels of 80.
    auto p = picture(5, 5, pxRGB24, 80);
    for (int i = 0; i < 5; ++i) {
        p->SetPixelRGB(i, 2, MakeRGB(0, 0, 0));
        p->SetPixelRGB(2, i, MakeRGB(0, 0, 0));
    }
    // Has to follow the loop, which also paints the centre black when i is 2.
    p->SetPixelRGB(2, 2, MakeRGB(100, 100, 100));
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    Sharpen(proc, 10, 4);
    // The 16 neighbours average 80 and the centre is 20 above that, so it moves up by another 20.
    // If the black row and column were counted, the mean would drop to 1280 / 24 = 53 and the
    // result would be higher.
    EXPECT_EQ(p->GetPixelRGB(2, 2), MakeRGB(120, 120, 120));
    EXPECT_EQ(proc.UndoCaptions().back(), "Sharpen");
}

TEST_P(BlurTest, SharpenLeavesPixelsWithoutNeighboursAlone) {
    const struct {
        const char* name;
        int w, h, neighbourhood;
        // Chooses the picture only: 77 paints it in one colour, and any other number gives noise,
        // so 100 is never painted.
        int value;
    } kCases[] = {{"one pixel high", 10, 1, 4, 100},         {"one pixel wide", 1, 10, 4, 100},
                  {"neighbourhood 1", 5, 5, 1, 100},         {"neighbourhood 0", 5, 5, 0, 100},
                  {"negative neighbourhood", 5, 5, -6, 100}, {"one colour", 9, 7, 4, 77}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto p = c.value == 77 ? picture(c.w, c.h, pxRGB24, 77) : picture(c.w, c.h, pxRGB24);
        const auto before = bytes(*p);
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        // Without the centre's row and column a picture one pixel high or wide has no neighbours
        // left. In the one-colour case there are neighbours, but their mean equals the pixel and
        // the difference is 0.
        Sharpen(proc, 10, c.neighbourhood);
        EXPECT_EQ(bytes(*p), before);
    }
    auto grey = picture(5, 5, pxGray8);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(grey.get());
    Sharpen(proc, 10, 4);
    // An 8-bit grey picture is turned away before a snapshot is taken.
    EXPECT_EQ(proc.UndoCount(), 0);
}

}  // namespace
}  // namespace trovane
