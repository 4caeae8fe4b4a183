/*
 * Measures the colours of a picture and remaps them. One row walker turns the handled pixel
 * formats into plain red, green and blue values, and the average, the luminance histogram and the
 * black-and-white threshold are built on it. Histogram matching, intensity and contrast first work
 * out a 256-entry table per channel and then look up each pixel, so costly arithmetic runs per
 * level and not per pixel. The TImagingProc operations change pixels only after BeginOperation has
 * succeeded, and finish with EndOperation.
 */
#include "picture/color_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "picture/bitmap.h"
#include "picture/cmyk.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/mask.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Trunc(value * 255) of a float sample, kept to the 32-bit range (values are meant to lie in 0..1).
int float_level(float value) {
    // A sample of 0.5 gives 127 and one of 1.5 gives 382, so users of this value must expect
    // levels above 255.
    const std::int64_t t = platform::DoubleToInt64Clamped(static_cast<double>(value) * 255.0);
    return static_cast<int>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));
}

// Takes 64-bit arguments because a float sample can yield a level near the 32-bit limit, which
// would overflow once multiplied by a weight. The division drops the fraction.
std::int64_t luminance(std::int64_t r, std::int64_t g, std::int64_t b) {
    return (r * GrayWeightR + g * GrayWeightG + b * GrayWeightB) / 100;
}

// Calls f(r, g, b) for the pixels 0..width-1 of a row, in order, with the channel values that
// the averaging and the threshold read: the palette entry, grey three times, the high byte of a
// 16-bit sample, Trunc(value * 255) of a float (not limited to 0..255), CMYKToRGB of the inks.
template <class F>
void for_each_pixel(const TPxBitmap& bitmap, const std::uint8_t* row, int width, F&& f) {
    // A format without a case calls f not at all, so callers then see no pixels rather than
    // made-up ones.
    switch (bitmap.PixelFormat()) {
    case pxBW1:
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit. Pixel 10 lies in byte 1 and is shifted down
            // by 7 - 2 = 5.
            const int v = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
            f(v, v, v);
        }
        break;
    case pxPalette8: {
        const TRGB* palette = bitmap.Palette();
        for (int x = 0; x < width; ++x) {
            // Without a palette the pixels count as black.
            const TRGB c = palette != nullptr ? palette[row[x]] : TRGB{0, 0, 0};
            f(c.r, c.g, c.b);
        }
        break;
    }
    case pxGray8:
        for (int x = 0; x < width; ++x) f(row[x], row[x], row[x]);
        break;
    case pxGray16:
        // Samples are stored low byte first, so the high byte is the second one.
        for (int x = 0; x < width; ++x) f(row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]);
        break;
    case pxRGB24:
        // Blue comes first in memory, hence the reversed indices.
        for (const std::uint8_t* p = row; p < row + 3 * static_cast<std::ptrdiff_t>(width); p += 3)
            f(p[2], p[1], p[0]);
        break;
    case px32f:
        for (int x = 0; x < width; ++x) {
            float v;
            std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof v);
            const int t = float_level(v);
            f(t, t, t);
        }
        break;
    case pxCMYK:
        for (int x = 0; x < width; ++x) {
            TRGB c;
            CMYKToRGB(row + 4 * static_cast<std::ptrdiff_t>(x), c);
            f(c.r, c.g, c.b);
        }
        break;
    case pxRGB48:
        // Red, green, blue words, low byte first: the high bytes are at 1, 3 and 5.
        for (const std::uint8_t* p = row; p < row + 6 * static_cast<std::ptrdiff_t>(width); p += 6)
            f(p[1], p[3], p[5]);
        break;
    default: break;
    }
}

}  // namespace

// Out needs room for Width() entries. The lambda holds Out by reference, so the pointer moves on
// from pixel to pixel.
void RowToRGB(const TPxBitmap& Bitmap, const std::uint8_t* Row, TRGB* Out) {
    for_each_pixel(Bitmap, Row, Bitmap.Width(), [&Out](int r, int g, int b) {
        *Out++ = TRGB{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                      static_cast<std::uint8_t>(r)};
    });
}

void AverageColor(const TPxBitmap& Bitmap, int& R, int& G, int& B) {
    R = G = B = 0;
    if (Bitmap.IsEmpty()) return;
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    AccessScope<TPxBitmap> scope(Bitmap, kAccessRead);
    // The result is a mean of row means, with the fraction dropped at each division. Two rows that
    // each sum to 5 over a width of 2 give 2 and 2, so the answer is 2 and not 2.5.
    std::int64_t total_r = 0, total_g = 0, total_b = 0;
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        std::int64_t sum_r = 0, sum_g = 0, sum_b = 0;
        for_each_pixel(Bitmap, Bitmap.ScanLine(y), width, [&](int r, int g, int b) {
            sum_r += r;
            sum_g += g;
            sum_b += b;
        });
        total_r += sum_r / width;
        total_g += sum_g / width;
        total_b += sum_b / width;
    }
    R = static_cast<int>(total_r / height);
    G = static_cast<int>(total_g / height);
    B = static_cast<int>(total_b / height);
}

void LuminanceHistogram(const TPxBitmap& Bitmap, TPxHistogram& Hist) {
    Hist.fill(0);
    if (Bitmap.IsEmpty()) return;
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    const TPxPixelFormat format = Bitmap.PixelFormat();
    AccessScope<TPxBitmap> scope(Bitmap, kAccessRead);
    auto count = [&Hist](std::int64_t level) {
        // The clamp keeps the index inside the table: a float sample of 1.5 has level 382 and is
        // counted at 255.
        ++Hist[static_cast<std::size_t>(std::clamp<std::int64_t>(level, 0, 255))];
    };
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        const std::uint8_t* row = Bitmap.ScanLine(y);
        if (format == pxGray8) {
            for (int x = 0; x < width; ++x) ++Hist[row[x]];
        } else if (format == pxGray16) {
            for (int x = 0; x < width; ++x) ++Hist[row[2 * x + 1]];
        } else if (format == px32f || format == pxBW1) {
            // The three channels are equal in these formats, so the value is counted as it is,
            // without passing through the weights.
            for_each_pixel(Bitmap, row, width, [&](int v, int, int) { count(v); });
        } else {
            for_each_pixel(Bitmap, row, width,
                           [&](int r, int g, int b) { count(luminance(r, g, b)); });
        }
    }
}

int MaxEntropyThreshold(const TPxHistogram& Hist) {
    std::int64_t total = 0;
    for (std::int64_t n : Hist) total += n;
    // With no pixels there is nothing to split, and the constant itself is returned as the mark
    // for no threshold found.
    if (total <= 0) return kThresholdMaxEntropy;
    const double count = static_cast<double>(total);
    // Must not be called with 0: the logarithm would be minus infinity and the product NaN, which
    // would spoil the whole sum. Both loops test n > 0 for that reason.
    auto entropy_term = [count](std::int64_t n) {
        const double p = static_cast<double>(n) / count;
        return -p * std::log(p);
    };
    double entropy = 0;
    for (std::int64_t n : Hist)
        if (n > 0) entropy += entropy_term(n);

    // P from the integer count below t, so that the levels with P of exactly 0 or 1 are
    // recognised; Eb adds the same terms in the same order as the total, so it reaches the
    // total exactly.
    int threshold = kThresholdMaxEntropy;
    double best = 0;
    std::int64_t below = 0;
    double entropy_below = 0;
    for (int t = 1; t <= 255; ++t) {
        // Level t itself belongs to the upper side, which matches the >= comparison in
        // ThresholdToBW1.
        const std::int64_t n = Hist[static_cast<std::size_t>(t - 1)];
        below += n;
        if (n > 0) entropy_below += entropy_term(n);
        // With all pixels on one side, p is 0 or 1, and the score would take the logarithm of 0
        // and divide by 0.
        if (below == 0 || below == total) continue;
        const double p = static_cast<double>(below) / count;
        const double score =
            std::log(p - p * p) + entropy_below / p + (entropy - entropy_below) / (1 - p);
        // The strict comparison keeps the lowest of several equally good thresholds.
        if (score > best) {
            best = score;
            threshold = t;
        }
    }
    // A picture of a few clean levels (two levels half and half) scores no level above 0:
    // the threshold then falls midway between the darkest and the lightest level present, so
    // black stays black. A single level keeps -2 (all white).
    if (threshold == kThresholdMaxEntropy) {
        // Both searches end because total is above 0, so some level is in use. Levels 50 and 200
        // in equal shares give (50 + 200 + 1) / 2 = 125.
        int lo = 0, hi = 255;
        while (Hist[static_cast<std::size_t>(lo)] == 0) ++lo;
        while (Hist[static_cast<std::size_t>(hi)] == 0) --hi;
        if (lo < hi) threshold = (lo + hi + 1) / 2;
    }
    return threshold;
}

void ThresholdToBW1(const TPxBitmap& Source, TPxBitmap& Dest, int Threshold,
                    TPxIOProgress* Progress) {
    if (Source.PixelFormat() == pxBW1) {
        Dest.AssignImage(Source);
        return;
    }
    if (Source.IsEmpty()) return;
    const int width = Source.Width();
    const int height = Source.Height();
    // Dest must already be a pxBW1 picture of the same size; it is not allocated here. Only a
    // source that is pxBW1 itself replaces Dest whatever its shape.
    if (Dest.PixelFormat() != pxBW1 || Dest.Width() != width || Dest.Height() != height) return;

    // The extra half row keeps the last report below 100: for 100 rows it is Trunc(10000 / 100.5)
    // = 99.
    const double per = 100.0 / (height + 0.5);
    if (Progress != nullptr) Progress->PercentPerRow = per;

    // The resolved level goes into a separate variable, because Threshold is still needed below to
    // tell which mode was asked for.
    std::int64_t threshold = Threshold;
    if (Threshold == kThresholdAverage) {
        int r, g, b;
        AverageColor(Source, r, g, b);
        threshold = luminance(r, g, b);
    } else if (Threshold == kThresholdMaxEntropy) {
        TPxHistogram hist;
        LuminanceHistogram(Source, hist);
        threshold = MaxEntropyThreshold(hist);
    }

    AccessScope<TPxBitmap> read(Source, kAccessRead);
    AccessScope<TPxBitmap> write(Dest, kAccessWrite);
    if (Threshold == kThresholdAverage) {
        // A picture of one luminance lies wholly at its own mean, which would make it all
        // white (a black page too): it is cut at mid-grey instead.
        bool one_level = true;
        for (int y = 0; y < height && one_level; ++y)
            for_each_pixel(Source, Source.ScanLine(y), width, [&](int r, int g, int b) {
                // The mean of a single-coloured picture is exact, since each row sum divides
                // evenly, so comparing for equality is enough.
                if (luminance(r, g, b) != threshold) one_level = false;
            });
        if (one_level) threshold = 128;
    }
    const std::size_t dest_row_len = static_cast<std::size_t>(Dest.RowLen());
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        const std::uint8_t* src = Source.ScanLine(y);
        std::uint8_t* dst = Dest.ScanLine(y);
        // Clearing the row first means that only white pixels have to be written, and the unused
        // bits at the row's end are 0.
        std::memset(dst, 0, dest_row_len);
        int x = 0;
        for_each_pixel(Source, src, width, [&](int r, int g, int b) {
            if (luminance(r, g, b) >= threshold)
                dst[x >> 3] = static_cast<std::uint8_t>(dst[x >> 3] | 0x80 >> (x & 7));
            // The walker passes no position, so this counter relies on one call per pixel from
            // left to right.
            ++x;
        });
        if (Progress != nullptr) Progress->Report(static_cast<int>(platform::Trunc((y + 1) * per)));
    }
    Dest.SetFull(false);
}

// ---- HSL ----

void RGBToHSL(const TRGB& Color, double& H, double& S, double& L) {
    const double r = Color.r / 255.0;
    const double g = Color.g / 255.0;
    const double b = Color.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    L = (max + min) / 2;
    // Greys have no hue. Leaving here also keeps delta from being 0 in the divisions below.
    if (max == min) {
        S = 0;
        H = 0;
        return;
    }
    const double delta = max - min;
    S = L < 0.5 ? delta / (max + min) : delta / (2 - max - min);
    // The largest channel picks the third of the colour circle, counted in sixths. Pure blue gives
    // 4 / 6 = 0.667. Magenta takes the red branch with -1, which becomes -1 / 6 and is then
    // wrapped to 0.833.
    if (r == max)
        H = (g - b) / delta;
    else if (g == max)
        H = 2 + (b - r) / delta;
    else
        H = 4 + (r - g) / delta;
    H /= 6;
    if (H < 0) H += 1;
}

// Traces one channel around the colour circle: it climbs from M1 to M2 in the first sixth, stays
// at M2 up to one half, falls back by two thirds and rests at M1. One turn at most is added or
// removed, so H must lie within -1..2.
double HueToRGB(double M1, double M2, double H) {
    if (H < 0) H += 1;
    if (H > 1) H -= 1;
    if (6 * H < 1) return M1 + (M2 - M1) * H * 6;
    if (2 * H < 1) return M2;
    if (3 * H < 2) return M1 + (M2 - M1) * (2.0 / 3.0 - H) * 6;
    return M1;
}

TRGB HSLToRGB(double H, double S, double L) {
    if (H < 0) H += 1;
    if (H > 1) H -= 1;
    S = std::clamp(S, 0.0, 1.0);
    L = std::clamp(L, 0.0, 1.0);
    auto to_byte = [](double v) {
        return static_cast<std::uint8_t>(
            std::clamp<std::int64_t>(platform::Round(v * 255), 0, 255));
    };
    if (S == 0) {
        const std::uint8_t v = to_byte(L);
        return TRGB{v, v, v};
    }
    // m2 is the highest and m1 the lowest channel value, and their mean is L. For H = 0, S = 1, L
    // = 0.5 they are 1 and 0; red is read at 1/3 and gets 1, green and blue get 0, which gives
    // 255, 0, 0.
    const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
    const double m1 = 2 * L - m2;
    return MakeRGB(to_byte(HueToRGB(m1, m2, H + 1.0 / 3.0)), to_byte(HueToRGB(m1, m2, H)),
                   to_byte(HueToRGB(m1, m2, H - 1.0 / 3.0)));
}

// ---- Histogram matching ----

void MatchHistogram(const TPxBitmap& Reference, TPxBitmap& Bitmap) {
    // Only the reference has to be pxRGB24 here; the format of Bitmap is checked by
    // MatchChannelHistogram.
    if (Reference.PixelFormat() != pxRGB24 || Reference.IsEmpty() || Bitmap.IsEmpty()) return;
    TPxHistogram red{}, green{}, blue{};
    const int width = Reference.Width();
    const int height = Reference.Height();
    {
        AccessScope<TPxBitmap> scope(Reference, kAccessRead);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* p = Reference.ScanLine(y);
            for (int x = 0; x < width; ++x, p += 3) {
                ++blue[p[0]];
                ++green[p[1]];
                ++red[p[2]];
            }
        }
    }
    const std::int64_t ref_count = static_cast<std::int64_t>(width) * height;
    // Channels are numbered in the byte order of pxRGB24, with 0 for blue, and each is matched
    // independently of the others.
    MatchChannelHistogram(Bitmap, 0, blue, ref_count, 255);
    MatchChannelHistogram(Bitmap, 1, green, ref_count, 255);
    MatchChannelHistogram(Bitmap, 2, red, ref_count, 255);
}

void MatchChannelHistogram(TPxBitmap& Bitmap, int Channel, const TPxHistogram& RefHist,
                           std::int64_t RefCount, int /*MaxValue*/) {
    if (Bitmap.IsEmpty() || RefCount <= 0 || Channel < 0 || Channel > 2) return;
    const TPxPixelFormat format = Bitmap.PixelFormat();
    if (format != pxRGB24 && format != pxRGB48) return;
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    // Byte offset of the channel's 8-bit value in a pixel and the pixel's size.
    const int step = format == pxRGB24 ? 3 : 6;
    // In pxRGB48 the words run red, green, blue, so the channel number is turned round and 1 is
    // added for the high byte: red is at 1 and blue at 5.
    const int offset = format == pxRGB24 ? Channel : 2 * (2 - Channel) + 1;

    TPxHistogram hist{};
    {
        AccessScope<TPxBitmap> scope(Bitmap, kAccessRead);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* p = Bitmap.ScanLine(y) + offset;
            for (int x = 0; x < width; ++x, p += step) ++hist[*p];
        }
    }

    const double pixels = static_cast<double>(width) * height;
    double ref_curve[256];
    std::int64_t below = 0, ref_below = 0;
    int equalised[256];
    for (int i = 0; i < 256; ++i) {
        // The count includes level i itself, so the last entry of each curve reaches 255, provided
        // RefCount is the total of RefHist.
        below += hist[static_cast<std::size_t>(i)];
        equalised[i] = static_cast<int>(static_cast<double>(below) * 255 / pixels);
        ref_below += RefHist[static_cast<std::size_t>(i)];
        ref_curve[i] = static_cast<double>(ref_below) * 255 / static_cast<double>(RefCount);
    }
    int map[256];
    for (int i = 0; i < 256; ++i) {
        int best = 0;
        double best_distance = std::fabs(i - ref_curve[0]);
        // Inverts the reference curve by finding the level whose share comes closest to i; ties
        // keep the darker level. If half the reference is 10 and half 200, the curve is 0 up to
        // level 9, 127.5 from 10 and 255 from 200, so an i of 100 maps to 10 and 255 maps to 200.
        for (int j = 1; j < 256; ++j) {
            const double d = std::fabs(i - ref_curve[j]);
            if (d < best_distance) {
                best_distance = d;
                best = j;
            }
        }
        map[i] = best;
    }
    // Equalisation followed by the inverse reference curve, in one pass.
    std::uint8_t level[256];
    for (int v = 0; v < 256; ++v)
        level[v] = static_cast<std::uint8_t>(map[std::clamp(equalised[v], 0, 255)]);

    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = Bitmap.ScanLine(y);
        if (format == pxRGB24) {
            std::uint8_t* p = row + Channel;
            for (int x = 0; x < width; ++x, p += 3) *p = level[*p];
        } else {
            std::uint8_t* p = row + 2 * (2 - Channel);
            for (int x = 0; x < width; ++x, p += 6) {
                const std::uint8_t v = level[p[1]];
                p[0] = v;  // v * 257: the same byte low and high
                p[1] = v;
            }
        }
    }
    Bitmap.SetFull(false);
}

// ---- Operations of the image-operation object ----

namespace {

// The processing area cut to the work picture.
void clip_area(const TPxBitmap& work, int& x1, int& y1, int& x2, int& y2) {
    // The result may be empty, with x1 >= x2 or y1 >= y2; the loops over it then do not run.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, work.Width());
    y2 = std::min(y2, work.Height());
}

std::uint8_t clamp_byte64(std::int64_t v) {
    // The range is cut in 64 bits before narrowing, so a large sum ends at 0 or 255 instead of
    // wrapping.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Applies one table per channel (blue, green, red) to the area of a pxRGB24 picture.
void apply_tables(TImagingProc& proc, TPxBitmap& work, int x1, int y1, int x2, int y2,
                  const std::uint8_t (&tables)[3][256]) {
    // The corners are passed by value, so the caller's rectangle keeps its unclipped numbers.
    clip_area(work, x1, y1, x2, y2);
    const std::int64_t rows = y2 - y1;
    for (int y = y1; y < y2 && !OperationsAborted(); ++y) {
        std::uint8_t* p = work.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(x1);
        for (int x = x1; x < x2; ++x, p += 3) {
            p[0] = tables[0][p[0]];
            p[1] = tables[1][p[1]];
            p[2] = tables[2][p[2]];
        }
        proc.ReportRow(y - y1 + 1, rows);
    }
}

}  // namespace

void TImagingProc::IntensityRGBall(int R, int G, int B) {
    int x1, y1, x2, y2;
    TPxBitmap* work;
    TPxMask* mask;
    const std::string caption =
        "IntensityRGBall " + std::to_string(R) + "," + std::to_string(G) + "," + std::to_string(B);
    if (!BeginOperation({pxRGB24}, x1, y1, x2, y2, caption, work, mask)) return;
    std::uint8_t tables[3][256];
    for (int v = 0; v < 256; ++v) {
        // Table 0 serves the first byte of a pixel, which is blue, so B goes here and R into table
        // 2. With R = 20 a red of 250 ends at 255.
        tables[0][v] = clamp_byte64(static_cast<std::int64_t>(v) + B);
        tables[1][v] = clamp_byte64(static_cast<std::int64_t>(v) + G);
        tables[2][v] = clamp_byte64(static_cast<std::int64_t>(v) + R);
    }
    apply_tables(*this, *work, x1, y1, x2, y2, tables);
    work->SetFull(false);
    EndOperation(work, mask);
}

void TImagingProc::Contrast(int Value) {
    int x1, y1, x2, y2;
    TPxBitmap* work;
    TPxMask* mask;
    if (!BeginOperation({pxRGB24}, x1, y1, x2, y2, "Contrast " + std::to_string(Value), work, mask))
        return;
    int mean_r, mean_g, mean_b;
    // The mean covers the whole picture, not just the processing area, so the same Value gives the
    // same tables for any area.
    AverageColor(*PxBitmap(), mean_r, mean_g, mean_b);
    // 16.16 fixed point. The products (c - mean) * factor are 64-bit: a 32-bit product overflows
    // from a Value of about 1,275 on.
    const double v = Value;
    // A Value of 10 gives a factor of 2.0, stored as 131072: with a mean of 100, level 130 becomes
    // 100 + 30 * 2 = 160. A Value of -25 gives 1 - 5 / 10 = 0.5 and turns it into 115. At -100 the
    // factor is 0 and each level collapses to the mean.
    const std::int64_t factor =
        platform::DoubleToInt64Clamped((Value >= 0 ? v / 10 + 1 : 1 - std::sqrt(-v) / 10) * 65536);
    // Ordered blue, green, red to match the tables.
    const int means[3] = {mean_b, mean_g, mean_r};
    std::uint8_t tables[3][256];
    for (int c = 0; c < 3; ++c)
        for (int level = 0; level < 256; ++level) {
            const std::int64_t t = static_cast<std::int64_t>(level - means[c]) * factor;
            tables[c][level] = clamp_byte64(means[c] + t / 65536);  // truncates toward zero
        }
    apply_tables(*this, *work, x1, y1, x2, y2, tables);
    work->SetFull(false);
    EndOperation(work, mask);
}

void TImagingProc::ConvertToGray() {
    int x1, y1, x2, y2;
    TPxBitmap* work;
    TPxMask* mask;
    if (!BeginOperation({}, x1, y1, x2, y2, "ConvertToGray", work, mask)) return;
    // Other formats pass through without a pixel change here. The picture stays pxRGB24
    // afterwards, with three equal bytes in each treated pixel.
    if (work->PixelFormat() == pxRGB24) {
        clip_area(*work, x1, y1, x2, y2);
        const std::int64_t rows = y2 - y1;
        for (int y = y1; y < y2; ++y) {
            std::uint8_t* p = work->ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(x1);
            for (int x = x1; x < x2; ++x, p += 3) {
                // The grey level is worked out before the write, as all three source bytes are
                // overwritten by it.
                const std::uint8_t l = clamp_byte64(luminance(p[2], p[1], p[0]));
                p[0] = p[1] = p[2] = l;
            }
            ReportRow(y - y1 + 1, rows);
        }
    }
    EndOperation(work, mask);
}

}  // namespace trovane
