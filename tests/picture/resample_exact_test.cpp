// The contributor-list resamplers against a direct reading of their definition: integer
// weights in 1/256, mirrored edges, Sum div Total truncated and clamped. Every vector level
// the processor runs and the plain loops must give these bytes exactly, with and without a
// progress handler (which changes how many work rows are kept).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/imaging_proc.h"
#include "picture/resample.h"
#include "picture/resample_simd.h"
#include "platform/rtl.h"

namespace trovane {
namespace {

using Taps = std::vector<std::pair<int, std::int64_t>>;

// For each destination position, lists the source positions that contribute and their integer
// weights. Support and Kernel come from ResampleFilterTable, so the reference is independent in
// how it builds the lists and does the arithmetic, not in the shape of the kernels.
std::vector<Taps> reference_lists(TResampleFilter filter, int src, int dst) {
    const TResampleFilterEntry& e = ResampleFilterTable[filter];
    // Measured between the centres of the end pixels, so the last destination pixel falls on the
    // last source pixel: 9 to 4 gives 3 / 8, and position 3 lands on 8. With a side of 1 that
    // quotient would be 0 or a division by zero, so the plain ratio is used.
    const double scale = (src == 1 || dst == 1) ? static_cast<double>(dst) / src
                                                : static_cast<double>(dst - 1) / (src - 1);
    std::vector<Taps> lists(static_cast<std::size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        const double center = i / scale;
        const bool enlarge = scale >= 1.0;
        // When reducing, the kernel is widened by f = 1 / scale so that it reaches every source
        // pixel it has to average. Its weights are divided by f in turn, which keeps their sum
        // near 256.
        const double w = enlarge ? e.Support : e.Support / scale, f = 1.0 / scale;
        for (int j = static_cast<int>(std::floor(center - w));
             j <= static_cast<int>(std::ceil(center + w)); ++j) {
            const double k =
                enlarge ? e.Kernel(center - j) * 256 : e.Kernel((center - j) / f) * 256 / f;
            const std::int64_t weight = platform::Round(k);
            if (weight == 0) continue;
            // The two edges mirror differently: on the left -1 reads pixel 1, so pixel 0 is not
            // repeated, while on the right position src reads src - 1, so the last pixel is.
            int n = j < 0 ? -j : (j >= src ? 2 * src - j - 1 : j);
            // On very small sources the mirrored position can still lie outside: with 3 pixels, -4
            // becomes 4 and is held at 2.
            n = std::clamp(n, 0, src - 1);
            lists[static_cast<std::size_t>(i)].emplace_back(n, weight);
        }
    }
    return lists;
}

// Divides by the real sum of the weights, since rounding can leave it off 256. The division
// truncates toward zero and the clamp comes after it, so a sum of -1000 over 256 gives -3 and then
// 0.
std::uint8_t reference_value(std::int64_t sum, const Taps& taps) {
    std::int64_t total = 0;
    for (const auto& t : taps) total += t.second;
    // With a zero total the sum is taken as unsigned 32 bits, so a negative one turns large and
    // ends at 255, not 0. An empty list gives 0.
    const std::int64_t v = total != 0 ? sum / total : static_cast<std::uint32_t>(sum) >> 8;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// values[y][x * channels + c] of a source into the destination's rows likewise.
using Plane = std::vector<std::vector<std::uint8_t>>;

// Filters along the rows first, then down the columns. The order matters: the work plane holds
// bytes already truncated and clamped, so columns first could give other results.
Plane reference_resample(const Plane& src, int sw, int sh, int dw, int dh, int channels,
                         TResampleFilter f) {
    const auto hl = reference_lists(f, sw, dw), vl = reference_lists(f, sh, dh);
    Plane work(static_cast<std::size_t>(sh),
               std::vector<std::uint8_t>(static_cast<std::size_t>(dw) * channels));
    for (int y = 0; y < sh; ++y)
        for (int i = 0; i < dw; ++i)
            for (int c = 0; c < channels; ++c) {
                std::int64_t sum = 0;
                for (const auto& t : hl[i]) sum += t.second * src[y][t.first * channels + c];
                work[y][i * channels + c] = reference_value(sum, hl[i]);
            }
    Plane out(static_cast<std::size_t>(dh),
              std::vector<std::uint8_t>(static_cast<std::size_t>(dw) * channels));
    for (int y = 0; y < dh; ++y)
        for (int e = 0; e < dw * channels; ++e) {
            std::int64_t sum = 0;
            for (const auto& t : vl[y]) sum += t.second * work[t.first][e];
            out[y][e] = reference_value(sum, vl[y]);
        }
    return out;
}

// Noise over the whole range (the negative lobes reach past 0 and 255) with flat patches.
Plane test_values(int w, int h, int channels, unsigned seed) {
    // A fixed seed makes a failing case repeat with the same values.
    std::mt19937 rng(seed);
    Plane p(static_cast<std::size_t>(h),
            std::vector<std::uint8_t>(static_cast<std::size_t>(w) * channels));
    for (int y = 0; y < h; ++y)
        for (int e = 0; e < w * channels; ++e) {
            const int x = e / channels;
            // The patches are 5 columns by 4 rows. Where the patch numbers add up to a multiple of
            // 3, columns alternate between 255 and 0 in all channels, the hardest contrast for a
            // kernel; elsewhere each sample is random.
            p[y][e] = ((x / 5 + y / 4) % 3 == 0) ? static_cast<std::uint8_t>(x % 2 == 0 ? 255 : 0)
                                                 : static_cast<std::uint8_t>(rng() & 255);
        }
    return p;
}

struct Size {
    int sw, sh, dw, dh;
};

// Beside plain reductions and enlargements these cover an unchanged size, a single column or row,
// a result of 1 x 1, one axis kept, and 33 x 35 to 32 x 36, where one axis shrinks while the other
// grows.
constexpr Size kSizes[] = {
    {500, 375, 200, 150},  // the converter's 0.4 reduction
    {37, 23, 15, 9},      {17, 13, 40, 31}, {64, 48, 64, 48}, {3, 2, 7, 5},     {200, 3, 7, 3},
    {1, 20, 5, 8},        {9, 1, 4, 1},     {50, 40, 1, 1},   {33, 35, 32, 36}, {5, 300, 5, 41},
};

std::string describe(const Size& s, int f, TResampleSimd level, bool with_progress) {
    return std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " + std::to_string(s.dw) + "x" +
           std::to_string(s.dh) + " filter " + std::to_string(f) + " level " +
           std::to_string(static_cast<int>(level)) + (with_progress ? " with progress" : "");
}

// Lets a test run the same resampling at each vector level in turn. The forced level is shared by
// the whole process, so it has to be put back afterwards.
class ResampleExact : public ::testing::Test {
protected:
    void TearDown() override { ResetResampleSimd(); }
    static std::vector<TResampleSimd> levels() {
        std::vector<TResampleSimd> out;
        for (TResampleSimd l : {TResampleSimd::Plain, TResampleSimd::Sse41, TResampleSimd::Avx2}) {
            // Forcing a level and reading it back shows whether it can be used here. Levels that
            // do not take are left out, so the tests also pass on a processor without them.
            ForceResampleSimd(l);
            if (ResampleSimdLevel() == l) out.push_back(l);
        }
        ResetResampleSimd();
        return out;
    }
};

TEST_F(ResampleExact, Rgb24EqualsTheDefinitionAtEveryLevel) {
    for (const Size& s : kSizes) {
        const Plane values = test_values(s.sw, s.sh, 3, 7u + static_cast<unsigned>(s.sw));
        TPxBitmap source;
        source.Allocate(s.sw, s.sh, pxRGB24);
        for (int y = 0; y < s.sh; ++y)
            std::copy(values[y].begin(), values[y].end(), source.ScanLine(y));
        // Relies on the filters from rfTriangle to rfLinear being consecutive numbers.
        for (int f = rfTriangle; f <= rfLinear; ++f) {
            const auto filter = static_cast<TResampleFilter>(f);
            const Plane expected = reference_resample(values, s.sw, s.sh, s.dw, s.dh, 3, filter);
            for (TResampleSimd level : levels()) {
                for (bool with_progress : {false, true}) {
                    // Must come after levels(), which ends by resetting the level.
                    ForceResampleSimd(level);
                    TPxBitmap dest;
                    dest.Allocate(s.dw, s.dh, pxRGB24);
                    int reports = 0;
                    const TPxProgressEvent progress = [&](platform::TObject*, int) { ++reports; };
                    ResampleRGB24(source, dest, filter, nullptr,
                                  with_progress ? progress : TPxProgressEvent{});
                    bool same = true;
                    // Compared row by row over the length of the expected row, so bytes that pad a
                    // scan line do not count.
                    for (int y = 0; y < s.dh && same; ++y)
                        same = std::equal(expected[y].begin(), expected[y].end(), dest.ScanLine(y));
                    EXPECT_TRUE(same) << describe(s, f, level, with_progress);
                }
            }
        }
    }
}

TEST_F(ResampleExact, OneChannelEqualsTheDefinitionAtEveryLevel) {
    for (const Size& s : kSizes) {
        const Plane values = test_values(s.sw, s.sh, 1, 11u + static_cast<unsigned>(s.sh));
        TPxBitmap source;
        source.Allocate(s.sw, s.sh, pxGray8);
        for (int y = 0; y < s.sh; ++y)
            std::copy(values[y].begin(), values[y].end(), source.ScanLine(y));
        for (int f = rfTriangle; f <= rfLinear; ++f) {
            const auto filter = static_cast<TResampleFilter>(f);
            const Plane expected = reference_resample(values, s.sw, s.sh, s.dw, s.dh, 1, filter);
            for (TResampleSimd level : levels()) {
                ForceResampleSimd(level);
                TPxBitmap dest;
                dest.Allocate(s.dw, s.dh, pxGray8);
                // One channel has a routine of its own, so it gets the same sizes, filters and
                // levels as the 24-bit test.
                ResampleGray8(source, dest, filter);
                bool same = true;
                for (int y = 0; y < s.dh && same; ++y)
                    same = std::equal(expected[y].begin(), expected[y].end(), dest.ScanLine(y));
                EXPECT_TRUE(same) << describe(s, f, level, false);
            }
        }
    }
}

// A picture that keeps its storage gets the result's block and keeps its own for the next
// page: the pixels are those of an ordinary picture.
TEST(ResampleKeptStorage, SamePixelsAndTheLargeBlockStays) {
    const Plane values = test_values(300, 200, 3, 5u);
    TPxBitmap kept, plain;
    kept.SetKeepStorage(true);
    for (TPxBitmap* b : {&kept, &plain}) {
        b->SetLocation(pxMemory);
        b->Allocate(300, 200, pxRGB24);
        for (int y = 0; y < 200; ++y) std::copy(values[y].begin(), values[y].end(), b->ScanLine(y));
    }
    // The address identifies the block: the checks below compare pointers to see whether storage
    // was reused or allocated anew.
    const std::uint8_t* large = kept.Memory();
    for (TPxBitmap* b : {&kept, &plain}) {
        TImagingProc proc;
        proc.SetAttachedPxBitmap(b);
        ASSERT_TRUE(Resample(proc, 120, 80, rfLanczos3));
    }
    ASSERT_EQ(kept.Width(), 120);
    // 360 bytes are 120 pixels of 3 bytes.
    for (int y = 0; y < 80; ++y)
        EXPECT_TRUE(std::equal(kept.ScanLine(y), kept.ScanLine(y) + 360, plain.ScanLine(y))) << y;
    const std::uint8_t* small = kept.Memory();
    // Going back to the first size must return the block set aside by the resize, as a next page
    // of the same size would need.
    kept.Allocate(300, 200, pxRGB24);
    EXPECT_EQ(kept.Memory(), large);
    // The next resize finds the small block again.
    TImagingProc proc;
    proc.SetAttachedPxBitmap(&kept);
    ASSERT_TRUE(Resample(proc, 120, 80, rfLanczos3));
    EXPECT_EQ(kept.Memory(), small);
}

}  // namespace
}  // namespace trovane
