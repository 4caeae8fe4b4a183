/*
 * Reduces a picture to at most 256 colours by cutting its colour space into boxes. Build counts
 * the pixels in a 32 x 32 x 32 histogram, then keeps splitting the box with the largest variance
 * until there are enough boxes or none can be split. For a split, fill_box recounts the two trial
 * halves from the histogram, box_stats measures them and the best pair is stored. A box gives one
 * palette entry, its mean colour, and the lookup table maps histogram cells to box numbers. Build
 * adds to the histogram zeroed by the constructor, so one object serves one Build.
 */
#include "picture/quantizer_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "picture/helpers.h"

namespace trovane::quantizer_detail {

namespace {
// The error of a trial that cannot split: above any reachable sum of variances (a box's
// variance per pixel is below 3 x 31^2 / 4).
constexpr double kNoSplitError = 17523.6;
constexpr int kLevels = 32;

// Red is the high digit and blue the low one: levels (1, 2, 3) give (1 x 32 + 2) x 32 + 3 = 1091.
inline int cell(int r, int g, int b) { return (r * kLevels + g) * kLevels + b; }
}  // namespace

// The clamp to 256 keeps a box number inside m_boxes and inside the byte that m_lookup stores.
MedianCut::MedianCut(int NumColors, int Width, int Height, RowSource Rows)
    : m_num_colors(std::clamp(NumColors, 1, 256)),
      m_width(Width),
      m_height(Height),
      m_rows(std::move(Rows)),
      m_histogram(kLevels * kLevels * kLevels, 0),
      m_boxes(256),
      m_lookup(kLevels * kLevels * kLevels, 0) {}

// Channel histograms and count of a box from the 3D histogram; with shrink, its ranges are
// narrowed to the occupied levels.
void MedianCut::fill_box(Box& box, bool shrink) const {
    for (auto& h : box.Hist) std::fill(std::begin(h), std::end(h), 0);
    box.Count = 0;
    for (int r = box.Low[0]; r < box.High[0]; ++r)
        for (int g = box.Low[1]; g < box.High[1]; ++g)
            for (int b = box.Low[2]; b < box.High[2]; ++b) {
                const std::int64_t n = m_histogram[cell(r, g, b)];
                if (n == 0) continue;
                box.Hist[0][r] += n;
                box.Hist[1][g] += n;
                box.Hist[2][b] += n;
                box.Count += n;
            }
    if (box.Count == 0 || !shrink) return;
    // High is exclusive: occupied levels 4 and 9 narrow a range of 0..32 to Low 4, High 10. Count
    // is nonzero here, so a channel keeps at least one level.
    for (int c = 0; c < 3; ++c) {
        int lo = box.Low[c];
        int hi = box.High[c];
        while (lo < hi && box.Hist[c][lo] == 0) ++lo;
        while (hi > lo && box.Hist[c][hi - 1] == 0) --hi;
        box.Low[c] = lo;
        box.High[c] = hi;
    }
}

// Variance is summed over the channels and divided by the pixels of the whole picture, not of the
// box, so populous boxes are split first and the values of two halves can be added. One pixel each
// at levels 0 and 2 of a two-pixel picture gives (4 - 1 x 1 x 2) / 2 = 1.
void MedianCut::box_stats(Box& box) const {
    box.Variance = 0;
    if (box.Count == 0) return;
    const double n = static_cast<double>(box.Count);
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        double sum_sq = 0;
        for (int i = box.Low[c]; i < box.High[c]; ++i) {
            const double h = static_cast<double>(box.Hist[c][i]);
            sum += i * h;
            sum_sq += static_cast<double>(i) * i * h;
        }
        const double m = sum / n;
        box.Mean[c] = m;
        box.Variance += sum_sq - m * m * n;
    }
    box.Variance /= static_cast<double>(m_total_pixels);
}

// Tries one cut per channel and keeps the one whose halves have the lowest summed variance. On
// success the low half replaces the box and the high half goes to slot m_box_count, which the
// caller then counts; on failure the boxes stay as they were.
bool MedianCut::split(int index) {
    const Box& box = m_boxes[index];
    Box best_low;
    Box best_high;
    double best_error = kNoSplitError;
    for (int c = 0; c < 3; ++c) {
        if (box.High[c] == box.Low[c] + 1) continue;
        const double m = box.Mean[c];
        const std::int64_t n = box.Count;
        // Candidate cuts lie between the midpoints on either side of the mean: Low 0, High 32 and
        // mean 10 give levels 5 to 21.
        const int first = static_cast<int>(std::nearbyint((box.Low[c] + m) / 2));
        const int last = static_cast<int>(std::nearbyint((box.High[c] + m) / 2));
        std::int64_t low_count = 0;
        for (int i = box.Low[c]; i < first; ++i) low_count += box.Hist[c][i];
        double s = 0;
        double best_score = -1;
        int split_at = -1;
        for (int i = first; i <= last && i < kLevels; ++i) {
            low_count += box.Hist[c][i];
            // Leaves before n - low_count, a divisor below, can reach zero.
            if (low_count >= n) break;
            s += i * static_cast<double>(box.Hist[c][i]) / static_cast<double>(n);
            const double score = static_cast<double>(low_count) /
                                 static_cast<double>(n - low_count) * (m - s) * (m - s);
            if (score > best_score) {
                best_score = score;
                split_at = i;
            }
        }
        // split_at is the last level of the low half. Its initial -1, or a cut that leaves the
        // high half without levels, drops this channel.
        if (split_at < box.Low[c] || split_at + 1 >= box.High[c]) continue;
        Box low = box;
        Box high = box;
        low.High[c] = split_at + 1;
        high.Low[c] = split_at + 1;
        fill_box(low, true);
        fill_box(high, true);
        if (low.Count == 0 || high.Count == 0) continue;
        box_stats(low);
        box_stats(high);
        const double error = low.Variance + high.Variance;
        if (error < best_error) {
            best_error = error;
            best_low = low;
            best_high = high;
        }
    }
    if (best_error >= kNoSplitError) return false;
    m_boxes[index] = best_low;
    m_boxes[m_box_count] = best_high;
    return true;
}

int MedianCut::Build(std::span<TRGB> Palette) {
    m_total_pixels = static_cast<std::int64_t>(m_width) * m_height;
    for (int y = 0; y < m_height && !OperationsAborted(); ++y) {
        const TRGB* row = m_rows(y);
        for (int x = 0; x < m_width; ++x)
            ++m_histogram[cell(row[x].r >> 3, row[x].g >> 3, row[x].b >> 3)];
    }
    m_box_count = 0;
    if (m_total_pixels > 0) {
        // The first box keeps the full 0..31 ranges.
        fill_box(m_boxes[0], false);
        box_stats(m_boxes[0]);
        m_box_count = 1;
        while (m_box_count < m_num_colors) {
            int pick = -1;
            double best = 0;
            for (int i = 0; i < m_box_count; ++i) {
                if (m_boxes[i].Variance > best) {
                    best = m_boxes[i].Variance;
                    pick = i;
                }
            }
            // No box has variance left to reduce, so the returned count stays below the number
            // asked for.
            if (pick < 0) break;
            if (split(pick))
                ++m_box_count;
            else
                m_boxes[pick].Variance = 0;
        }
    }
    const std::size_t n = std::min(Palette.size(), static_cast<std::size_t>(m_box_count));
    for (std::size_t i = 0; i < n; ++i) {
        const Box& box = m_boxes[i];
        auto level = [](double mean) {
            // Back to 8 bits: a mean of 30.6 rounds to 31 and becomes 248, the highest value an
            // entry can get.
            return static_cast<std::uint8_t>(static_cast<int>(std::nearbyint(mean)) << 3);
        };
        Palette[i] = TRGB{level(box.Mean[2]), level(box.Mean[1]), level(box.Mean[0])};
    }
    // Cells that shrinking cut away were empty and keep index 0.
    for (int i = 0; i < m_box_count; ++i) {
        const Box& box = m_boxes[i];
        for (int r = box.Low[0]; r < box.High[0]; ++r)
            for (int g = box.Low[1]; g < box.High[1]; ++g)
                for (int b = box.Low[2]; b < box.High[2]; ++b)
                    m_lookup[cell(r, g, b)] = static_cast<std::uint8_t>(i);
    }
    return m_box_count;
}

}  // namespace trovane::quantizer_detail
