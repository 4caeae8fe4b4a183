/*
 * Resizes pictures with a choice of numbered filters and writes the result into a second picture
 * that already carries the wanted size. Control runs from Resample through ResampleBitmap, which
 * picks a routine by filter and pixel format, down to four engines: weighted contributor lists,
 * fast linear, area integration and one-bit projection. The first two take a row reader and a row
 * sink as function objects, so one algorithm serves bytes, 16-bit samples, floats and unpacked
 * bits. The public routines that take a source and a destination first divert to a copy when both
 * are the same object. The engines poll OperationsAborted between rows and simply return, which
 * leaves the destination partly written, so a caller must check for a stop before using it.
 */
#include "picture/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <type_traits>
#include <vector>

#include "picture/bitmap.h"
#include "picture/imaging_proc.h"
#include "picture/proc_helpers.h"
#include "picture/resample_simd.h"
#include "picture/stretch.h"
#include "platform/rtl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovane {

namespace {

// ---- Kernels of the contributor-list filters, in double precision ----

double kernel_triangle(double x) {
    // The weight falls in a straight line from 1 at the centre to 0 at distance 1, so x = 0.25 and
    // x = -0.25 both give 0.75.
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Smooth step with a flat slope at both ends: 1 at distance 0, (1 - 3) * 0.25 + 1 = 0.5 at
// distance 0.5, and 0 at distance 1.
double kernel_hermite(double x) {
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}

// The two parabolas meet at distance 0.5, where both give 0.5, and the outer one reaches 0 at 1.5.
// The support of 1.5 in ResampleFilterTable has to match that reach, or contributors would be cut
// off.
double kernel_bell(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

// Both pieces give 1/6 at distance 1. The centre weight is 2/3, so this filter softens the picture
// even when the size does not change: each direct neighbour still contributes 1/6.
double kernel_bspline(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
    if (x < 2.0) return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    return 0.0;
}

// The limit at 0 is returned directly, because sin(0) / 0 would be NaN and would spoil the weight
// of a pixel that lies exactly on the centre.
double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The outer lobes are negative, so a weighted sum can fall below 0 or pass the sample maximum. The
// integer versions of finish clamp for that reason.
double kernel_lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Mitchell-Netravali with B = C = 1/3.
double kernel_mitchell(double x) {
    // The centre weight is 16/3 / 6 = 8/9 and both pieces give 1/18 at distance 1, so the weights
    // at whole distances add up to 1. Between 1 and 2 the curve dips below zero.
    x = std::fabs(x);
    if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// The interval is open on one side so that a centre halfway between two pixels picks exactly one
// of them. With centre 2.5, pixel 2 sees x = 0.5 and counts, while pixel 3 sees x = -0.5 and does
// not.
double kernel_box(double x) { return x > -0.5 && x <= 0.5 ? 1.0 : 0.0; }

// Gives the same values as kernel_triangle, written as one branch for each side of the centre.
double kernel_linear(double x) {
    if (x >= -1.0 && x < 0.0) return 1.0 + x;
    if (x >= 0.0 && x < 1.0) return 1.0 - x;
    return 0.0;
}

// Cubic convolution kernel with a = -1.
double cubic_kernel(double d) {
    // The pieces meet at 0 for d = 1 and the outer one ends at 0 for d = 2. At d = 0.5 the weight
    // is 0.625 and at d = 1.5 it is -0.125, so four samples around a midpoint add up to 2 * 0.625
    // - 2 * 0.125 = 1.
    d = std::fabs(d);
    if (d <= 1.0) return d * d * d - 2.0 * d * d + 1.0;
    if (d < 2.0) return -d * d * d + 5.0 * d * d - 8.0 * d + 4.0;
    return 0.0;
}

// These two filters produce a pxBW1 picture from whatever source they get, so the dispatchers ask
// this before they settle the destination format.
bool is_projection(TResampleFilter f) { return f == rfProjectBW || f == rfProjectWB; }

// ---- Rows ----

// A write-only row of a temporary-file picture comes back with undefined bytes, so every
// writer fills the padding too.
void zero_padding(std::uint8_t* row, std::int64_t used, int row_len) {
    // used counts the bytes already written. Five 24-bit pixels use 15 bytes, so a row length of
    // 16 has one byte cleared here; a row that is filled completely is left alone.
    if (row_len > used) std::memset(row + used, 0, static_cast<std::size_t>(row_len - used));
}

// Reads Nc-channel rows of samples of type T from a picture whose format stores them so.
template <class T>
class SampleRows {
public:
    // values counts samples, not bytes or pixels: width times channels. Byte rows are handed out
    // in place, so for them the buffer stays empty.
    SampleRows(const TPxBitmap& b, int values) : m_bitmap(b) {
        if constexpr (!std::is_same_v<T, std::uint8_t>)
            m_buffer.resize(static_cast<std::size_t>(values));
    }
    // Valid until the next call.
    const T* operator()(int y) {
        // Wider samples are copied with memcpy into a buffer of T, which gives the callers a
        // properly aligned array of the right type instead of a cast byte pointer.
        const std::uint8_t* p = m_bitmap.ScanLine(y);
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            return p;
        } else {
            std::memcpy(m_buffer.data(), p, m_buffer.size() * sizeof(T));
            return m_buffer.data();
        }
    }

private:
    // Held by reference, so the picture must outlive the reader.
    const TPxBitmap& m_bitmap;
    std::vector<T> m_buffer;
};

// pxBW1 rows as one byte per pixel: 255 for a set bit, 0 for a clear one.
class BitRows {
public:
    // The buffer holds one byte per pixel and is reused for each row, so a second call overwrites
    // the row returned by the first.
    explicit BitRows(const TPxBitmap& b)
        : m_bitmap(b), m_buffer(static_cast<std::size_t>(b.Width())) {}
    const std::uint8_t* operator()(int y) {
        // The leftmost pixel sits in the highest bit of a byte: pixel 10 is read from byte 1 with
        // the mask 0x80 >> 2 = 0x20. Spreading bits to 0 and 255 lets the grey engines filter them
        // like ordinary byte samples.
        const std::uint8_t* p = m_bitmap.ScanLine(y);
        for (std::size_t x = 0; x < m_buffer.size(); ++x)
            m_buffer[x] = (p[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
        return m_buffer.data();
    }

private:
    const TPxBitmap& m_bitmap;
    std::vector<std::uint8_t> m_buffer;
};

// Writes rows of samples into a picture of the same layout.
template <class T>
class SampleSink {
public:
    explicit SampleSink(TPxBitmap& b) : m_bitmap(b) {}
    // count is the number of samples in the row, width times channels, and is turned into bytes
    // here before copying.
    void operator()(int y, const T* values, int count) {
        std::uint8_t* d = m_bitmap.ScanLine(y);
        const std::int64_t bytes = static_cast<std::int64_t>(count) * sizeof(T);
        std::memcpy(d, values, static_cast<std::size_t>(bytes));
        zero_padding(d, bytes, m_bitmap.RowLen());
    }

private:
    TPxBitmap& m_bitmap;
};

// One-channel grey rows into a pxRGB24 picture: red, green and blue equal.
class GraySink {
public:
    explicit GraySink(TPxBitmap& b) : m_bitmap(b) {}
    // count equals the number of pixels here because the engines run with one channel for this
    // sink. The destination row needs three times as many bytes.
    void operator()(int y, const std::uint8_t* values, int count) {
        std::uint8_t* d = m_bitmap.ScanLine(y);
        for (int x = 0; x < count; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = values[x];
        zero_padding(d, static_cast<std::int64_t>(count) * 3, m_bitmap.RowLen());
    }

private:
    TPxBitmap& m_bitmap;
};

// The progress of a routine; a no-op without a handler.
struct Progress {
    // Sender and handler are borrowed from the caller, so a Progress must not be kept beyond the
    // call that built it.
    platform::TObject* sender = nullptr;
    const TPxProgressEvent* event = nullptr;
    void operator()(double per) const {
        if (event != nullptr && *event) (*event)(sender, static_cast<int>(platform::Trunc(per)));
    }
    // contributor_resample asks this to choose its buffering: a handler makes it compute the
    // horizontal pass in full before the vertical one begins.
    bool active() const { return event != nullptr && *event; }
};

// ---- Sample arithmetic per sample type ----

template <class T>
struct Sample;

// A 32-bit accumulator is enough for usual lists: weights totalling about 256 times a sample of
// 255 give roughly 65280, and even the finer unit of 2^20 stays near 2^28.
template <>
struct Sample<std::uint8_t> {
    using Acc = std::int32_t;
    static constexpr double kMax = 255.0;
    // Saturates instead of wrapping: 300 becomes 255 and -4 becomes 0.
    static std::uint8_t from_int(std::int64_t v) {
        return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // a + ((b - a) * F) shr 17: the 17-bit fraction F keeps the result between a and b.
    static std::uint8_t lerp17(std::uint8_t a, std::uint8_t b, std::int32_t f) {
        // The product is at most 255 * 131071, which fits 32 bits. With a = 10, b = 20 and f =
        // 65536 the step is 655360 >> 17 = 5, giving 15. The shift rounds down for negative
        // differences too, so a = 20, b = 10, f = 1 already gives 19.
        return static_cast<std::uint8_t>(a + (((b - a) * f) >> 17));
    }
};

// Sums use 64 bits, because a 16-bit sample times a weight in the finer 2^20 units no longer fits
// 32.
template <>
struct Sample<std::uint16_t> {
    using Acc = std::int64_t;
    static constexpr double kMax = 65535.0;
    static std::uint16_t from_int(std::int64_t v) {
        return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
    // 65535 * 131071 is above 2^32, so the product has to be widened before the shift.
    static std::uint16_t lerp17(std::uint16_t a, std::uint16_t b, std::int32_t f) {
        return static_cast<std::uint16_t>(a + ((static_cast<std::int64_t>(b - a) * f) >> 17));
    }
};

// There is no kMax or from_int for floats: the code that would use them branches on the sample
// type first, and float results are never clamped. The divisor 131072 is 2^17, the same fraction
// scale as in the integer versions.
template <>
struct Sample<float> {
    using Acc = double;
    static float lerp17(float a, float b, std::int32_t f) {
        return static_cast<float>(a + (static_cast<double>(b) - a) * f / 131072.0);
    }
};

// ---- Contributor lists ----

// One destination column (or row): the source indexes start .. start + count - 1 with their
// weights in units of 1/256. Mirrored indexes that meet twice share one merged weight, and
// indexes inside the span that no weight reached carry 0: both leave every sum unchanged.
struct Contributor {
    // Lowest source index the list reads. It need not grow from one list to the next, because
    // mirrored indexes near the edges can reach further in.
    int start = 0;
    int count = 0;
    int offset = 0;  // into Contributors::weights
    // The sum of this list's weights, which rounding may leave slightly off 256. finish divides by
    // it, so an area of one flat colour keeps its exact value.
    std::int32_t total = 0;
    // ceil(2^50 / total) for 0 < total < 2^21: an exact quotient for 0 <= sum < 255 * total.
    std::uint64_t magic = 0;
};

// The weights of all lists lie end to end in one array; list i owns the count entries that begin
// at its offset.
struct Contributors {
    std::vector<Contributor> lists;
    std::vector<std::int32_t> weights;
};

constexpr int kMagicShift = 50;
// Below this limit a sum under 255 * total is under 2^29. Rounding magic up then adds less than
// 2^29 / 2^50 = 2^-21 to the quotient, which is less than 1 / total and so cannot push it to the
// next integer. The product also stays well inside 64 bits.
constexpr std::int32_t kMagicTotalLimit = 1 << 21;

// Builds one weight list per destination position along one axis; the resampler calls it once for
// columns and once for rows. Positions are mapped so that the first and last pixels of both
// pictures coincide: 4 source and 7 destination pixels give scale 6 / 3 = 2 and centres 0, 0.5, 1
// up to 3.
Contributors build_contributors(const TResampleFilterEntry& filter, int src, int dst) {
    Contributors out;
    out.lists.resize(static_cast<std::size_t>(dst));
    // With one pixel on either side the end-to-end mapping breaks down: src - 1 would be a
    // division by zero, and dst - 1 would make the scale 0 and the centre undefined. The plain
    // size ratio is used instead.
    const double scale = (src == 1 || dst == 1) ? static_cast<double>(dst) / src
                                                : static_cast<double>(dst - 1) / (src - 1);
    const double support = filter.Support;
    std::vector<std::pair<int, std::int32_t>> pairs;
    for (int i = 0; i < dst; ++i) {
        const double center = i / scale;
        // When reducing, the kernel is stretched over 1 / scale source pixels and divided by the
        // same factor, so the weights still total about unit. Triangle filter, 5 pixels to 3, i =
        // 1: scale 0.5, centre 2, reach 2, and sources 1, 2 and 3 get 64, 128 and 64.
        const auto gather = [&](double unit) {
            pairs.clear();
            const bool enlarge = scale >= 1.0;
            const double w = enlarge ? support : support / scale;
            const double f = 1.0 / scale;
            const int first = FloorInt(center - w), last = CeilInt(center + w);
            for (int j = first; j <= last; ++j) {
                const double k = enlarge ? filter.Kernel(center - j) * unit
                                         : filter.Kernel((center - j) / f) * unit / f;
                const auto weight = static_cast<std::int32_t>(platform::Round(k));
                // Indexes that round to nothing are dropped, which keeps the list short. If this
                // drops them all, pairs stays empty and signals the caller below to try finer
                // units.
                if (weight == 0) continue;
                // Indexes outside the picture are folded back in. With src = 4, index -1 reads
                // pixel 1, index 4 reads pixel 3 and index 5 reads pixel 2.
                std::int64_t n = j;
                if (j < 0)
                    n = -static_cast<std::int64_t>(j);
                else if (j >= src)
                    n = 2 * static_cast<std::int64_t>(src) - j - 1;
                // A very narrow source can be folded past its other end, as with src = 2, where
                // index -2 becomes 2; the clamp brings it back to 1.
                n = std::clamp<std::int64_t>(n, 0, src - 1);
                pairs.emplace_back(static_cast<int>(n), weight);
            }
        };
        gather(256.0);
        // Reducing by more than about 512 times rounds every 1/256 weight to 0, which would
        // give a black picture; finer units keep the filter's shape (only the quotient
        // Sum div Total is used).
        if (pairs.empty()) gather(static_cast<double>(1 << 20));
        // Last resort: the nearest source pixel with full weight. From here on pairs is never
        // empty, so front() below is valid and each list has at least one entry.
        if (pairs.empty())
            pairs.emplace_back(
                std::clamp(static_cast<int>(platform::Trunc(center + 0.5)), 0, src - 1), 256);

        // Folding at the edges breaks the ascending order of the pairs, so the span is found by
        // searching and not from the first and last pair.
        int lo = pairs.front().first, hi = lo;
        for (const auto& p : pairs) {
            lo = std::min(lo, p.first);
            hi = std::max(hi, p.first);
        }
        Contributor& c = out.lists[static_cast<std::size_t>(i)];
        c.start = lo;
        c.count = hi - lo + 1;
        c.offset = static_cast<int>(out.weights.size());
        out.weights.resize(out.weights.size() + static_cast<std::size_t>(c.count), 0);
        std::int64_t total = 0;
        for (const auto& p : pairs) {
            // Adding merges an index that was reached twice. B-spline at equal size, i = 0: index
            // -1 folds onto 1, so the list becomes 171 for pixel 0 and 43 + 43 = 86 for pixel 1,
            // with total 257.
            out.weights[static_cast<std::size_t>(c.offset + p.first - lo)] += p.second;
            total += p.second;
        }
        c.total = static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
        // Zero, negative and very large totals keep magic at 0, which sends finish to its division
        // branches.
        if (c.total > 0 && c.total < kMagicTotalLimit)
            c.magic =
                ((std::uint64_t{1} << kMagicShift) + static_cast<std::uint64_t>(c.total) - 1) /
                static_cast<std::uint64_t>(c.total);
    }
    return out;
}

// Sum div Total clamped to the sample range; with Total 0, Sum shr 8 of the 32-bit pattern.
inline std::uint8_t finish(std::int32_t sum, const Contributor& c) {
    // The multiplication replaces a division for each sample. With total 257, a sum of 25956
    // yields 100, the truncated value of 100.99. The two tests before it hold the sum inside the
    // range for which the quotient is exact, and 255 * total stays below 2^29 there.
    if (c.magic != 0) {
        if (sum <= 0) return 0;
        if (sum >= 255 * c.total) return 255;
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(sum) * c.magic) >>
                                         kMagicShift);
    }
    if (c.total == 0)
        return static_cast<std::uint8_t>(
            ClampByte(static_cast<int>(static_cast<std::uint32_t>(sum) >> 8)));
    // Reached by negative totals and by totals of 2^21 or more, with an ordinary truncating
    // division.
    return static_cast<std::uint8_t>(ClampByte(sum / c.total));
}

// A total of 0 cannot be a divisor, so the nominal weight scale of 256 takes its place.
inline std::uint16_t finish(std::int64_t sum, const Contributor& c) {
    return Sample<std::uint16_t>::from_int(c.total == 0 ? sum / 256 : sum / c.total);
}

// Float results pass through unclamped, so a filter with negative lobes may return values outside
// the range of its input.
inline float finish(double sum, const Contributor& c) {
    return static_cast<float>(c.total == 0 ? sum / 256.0 : sum / c.total);
}

// The horizontal weights as 16-bit numbers in groups of 8 (zero-filled), for a multiply-add
// over 8 taps at once on one channel plane of a byte row. Same integer sums as the lists.
struct PackedWeights {
    // List i starts at offset[i] and fills groups[i] * 8 entries. These offsets differ from those
    // in Contributor, because each list is padded here.
    std::vector<std::int16_t> weights;
    std::vector<int> offset;
    std::vector<int> groups;
};

// Returns false at the first weight that does not fit 16 bits. out is then only partly filled and
// must not be used; contributor_resample falls back to the plain sums.
bool pack_weights(const Contributors& c, PackedWeights& out) {
    out.offset.resize(c.lists.size());
    out.groups.resize(c.lists.size());
    for (std::size_t i = 0; i < c.lists.size(); ++i) {
        const Contributor& l = c.lists[i];
        out.offset[i] = static_cast<int>(out.weights.size());
        // Rounds up to whole groups: 9 weights take 2 groups, so 16 entries are stored and the
        // last 7 are zero.
        out.groups[i] = (l.count + 7) / 8;
        for (int k = 0; k < l.count; ++k) {
            const std::int32_t v = c.weights[static_cast<std::size_t>(l.offset + k)];
            if (v < INT16_MIN || v > INT16_MAX) return false;
            out.weights.push_back(static_cast<std::int16_t>(v));
        }
        out.weights.resize(
            out.weights.size() + static_cast<std::size_t>(out.groups[i] * 8 - l.count), 0);
    }
    return true;
}

// One source row of Nc byte channels through the horizontal lists. planes holds Nc planes of
// stride values each (stride >= sw + 8, the tail zero), so a group may read past the row.
template <int Nc>
void horizontal_packed(const std::uint8_t* s, int sw, std::uint8_t* w, int dw,
                       const Contributors& c, const PackedWeights& packed, std::int16_t* planes,
                       int stride) {
    // Splits the interleaved row into one plane per channel, so that neighbouring taps of a
    // channel lie side by side. Only the first sw values of a plane are written, which keeps the
    // zero tail intact from row to row.
    for (int x = 0; x < sw; ++x)
        for (int ch = 0; ch < Nc; ++ch) planes[ch * stride + x] = s[x * Nc + ch];
    for (int i = 0; i < dw; ++i) {
        const Contributor& l = c.lists[static_cast<std::size_t>(i)];
        const std::int16_t* weight =
            packed.weights.data() + packed.offset[static_cast<std::size_t>(i)];
        const int groups = packed.groups[static_cast<std::size_t>(i)];
        std::int32_t sum[Nc];
#if defined(__SSE2__)
        __m128i acc[Nc];
        for (int ch = 0; ch < Nc; ++ch) acc[ch] = _mm_setzero_si128();
        for (int g = 0; g < groups; ++g) {
            // A list never reaches past sw, and rounding up to a group adds at most 7 entries, so
            // the loads end inside the stride of sw + 8. The extra samples meet zero weights and
            // add nothing.
            const __m128i wg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + 8 * g));
            for (int ch = 0; ch < Nc; ++ch) {
                const std::int16_t* p = planes + ch * stride + l.start + 8 * g;
                // The multiply-add forms eight 16-bit products and adds neighbours into four
                // 32-bit sums. Byte samples widened to 16 bits stay positive there.
                acc[ch] = _mm_add_epi32(
                    acc[ch],
                    _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wg));
            }
        }
        for (int ch = 0; ch < Nc; ++ch) {
            // Folds the four partial sums into one: first the upper half is added to the lower,
            // then the two remaining neighbours, after which the lowest lane holds the total.
            __m128i a = acc[ch];
            a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
            a = _mm_add_epi32(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
            sum[ch] = _mm_cvtsi128_si32(a);
        }
#else
        for (int ch = 0; ch < Nc; ++ch) {
            const std::int16_t* p = planes + ch * stride + l.start;
            std::int32_t a = 0;
            for (int k = 0; k < groups * 8; ++k) a += p[k] * weight[k];
            sum[ch] = a;
        }
#endif
        for (int ch = 0; ch < Nc; ++ch) w[i * Nc + ch] = finish(sum[ch], l);
    }
}

// The array is left uninitialised, unlike a vector, which saves clearing a large block. A row of
// it must therefore be made before it is read.
template <class T>
std::unique_ptr<T[]> work_buffer(std::int64_t count) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]);
}

// The horizontal weights of 24-bit rows in the layout of the vector routines. A list whose
// weights do not fit 16 bits or whose sum could leave 32 bits gets total -1: the vector
// routines skip it and the plain sum fills it in.
struct RgbTaps {
    // One entry per destination column, in order; offset in each points into weights, which spends
    // 16 values on every group of four taps.
    std::vector<resample_simd::RgbTap> taps;
    std::vector<std::int16_t> weights;
    std::vector<int> plain;  // destination columns left to the plain sum
};

constexpr std::int64_t kVectorWeightLimit = std::int64_t{1} << 23;  // x 255 stays below 2^31

// Each group of four taps is stored as two weight pairs, each repeated four times. A list a, b, c,
// d, e becomes (a, b) x 4, (c, d) x 4, (e, 0) x 4, (0, 0) x 4, so 32 values in 2 groups.
RgbTaps pack_rgb_taps(const Contributors& c) {
    RgbTaps out;
    out.taps.resize(c.lists.size());
    for (std::size_t i = 0; i < c.lists.size(); ++i) {
        const Contributor& l = c.lists[i];
        resample_simd::RgbTap& t = out.taps[i];
        t.start = l.start;
        t.quads = (l.count + 3) / 4;
        t.offset = static_cast<int>(out.weights.size());
        t.total = l.total;
        std::int64_t magnitude = 0;
        const auto weight = [&](int k) -> std::int32_t {
            return k < l.count ? c.weights[static_cast<std::size_t>(l.offset + k)] : 0;
        };
        // The bound uses absolute values because negative weights can cancel in the total while a
        // partial sum is still large. Up to 2^23 times 255 is 2139095040, just under 2^31.
        for (int k = 0; k < l.count; ++k)
            magnitude += std::abs(static_cast<std::int64_t>(weight(k)));
        bool fits = magnitude <= kVectorWeightLimit;
        for (int q = 0; q < t.quads; ++q) {
            for (int half = 0; half < 2; ++half) {
                const std::int32_t w0 = weight(4 * q + 2 * half), w1 = weight(4 * q + 2 * half + 1);
                // The values are still pushed after a misfit, so the offsets of the following
                // lists stay regular; the truncated weights are not used, as the total is set to
                // -1 below.
                if (w0 < INT16_MIN || w0 > INT16_MAX || w1 < INT16_MIN || w1 > INT16_MAX)
                    fits = false;
                for (int n = 0; n < 4; ++n) {
                    out.weights.push_back(static_cast<std::int16_t>(w0));
                    out.weights.push_back(static_cast<std::int16_t>(w1));
                }
            }
        }
        if (!fits) t.total = -1;
        // A column belongs here whenever exact_total refuses its total, not merely when its
        // weights misfit. make_row computes exactly these columns again with plain_horizontal.
        if (!resample_simd::exact_total(t.total)) out.plain.push_back(static_cast<int>(i));
    }
    return out;
}

// The plain weighted sum of one destination value of a horizontal list.
template <class T, int Nc>
T plain_horizontal(const T* s, const Contributors& h, int i, int ch) {
    using Acc = typename Sample<T>::Acc;
    // Steps through the interleaved row one pixel at a time for a single channel. With three
    // channels, start 2 and channel 1, it begins at sample 7.
    const Contributor& c = h.lists[static_cast<std::size_t>(i)];
    const std::int32_t* weight = h.weights.data() + c.offset;
    const T* p = s + static_cast<std::ptrdiff_t>(c.start) * Nc + ch;
    Acc acc{};
    for (int k = 0; k < c.count; ++k, p += Nc) acc += static_cast<Acc>(weight[k]) * *p;
    return finish(acc, c);
}

// The work rows the vertical pass needs at once: list y reads rows start .. start + count - 1,
// and rows made for earlier lists must stay until no later list reads them.
int ring_rows(const Contributors& vertical, int sh) {
    // later_low[y] is the lowest row that list y or a later one still reads; it is found from the
    // end because the starts can go backwards. For lists reading rows 0..2, 1..4 and 3..5 the lows
    // are 0, 1 and 3, the highest rows made are 3, 5 and 6 in count, and the largest difference, 5
    // - 1 = 4, is the ring size.
    const std::size_t n = vertical.lists.size();
    std::vector<int> later_low(n + 1, sh);
    for (std::size_t y = n; y-- > 0;)
        later_low[y] = std::min(later_low[y + 1], vertical.lists[y].start);
    int high = 0, rows = 1;
    for (std::size_t y = 0; y < n; ++y) {
        high = std::max(high, vertical.lists[y].start + vertical.lists[y].count);
        rows = std::max(rows, high - later_low[y]);
    }
    return std::min(rows, sh);
}

// The separable contributor-list resampler: source rows through the horizontal lists into
// work rows of DW values, then the columns of those into the destination. Rows(y) yields
// SW * Nc samples, Sink(y, values, DW * Nc) takes one destination row. Without a progress
// handler only the work rows the vertical lists need at once are kept (a ring, made as the
// destination rows ask for them); with one, every row is made first, as the progress steps
// count them.
template <class T, int Nc, class Rows, class Sink>
void contributor_resample(Rows&& rows, int sw, int sh, Sink&& sink, int dw, int dh,
                          TResampleFilter filter, const Progress& progress) {
    using Acc = typename Sample<T>::Acc;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const std::int64_t dvalues = static_cast<std::int64_t>(dw) * Nc;
    std::vector<T> out(static_cast<std::size_t>(dvalues));
    // With a single source pixel no lists are needed: one row is filled with it and sent out for
    // each destination row.
    if (sw < 2 && sh < 2) {
        // Every filter of a single pixel gives that pixel.
        const T* p = rows(0);
        for (int x = 0; x < dw; ++x)
            for (int ch = 0; ch < Nc; ++ch) out[static_cast<std::size_t>(x) * Nc + ch] = p[ch];
        for (int y = 0; y < dh && !OperationsAborted(); ++y)
            sink(y, out.data(), static_cast<int>(dvalues));
        return;
    }
    const TResampleFilterEntry& entry = ResampleFilterTable[filter];
    // There are sh + dw progress steps; the extra 0.5 keeps the last one below 100. With sh = 60
    // and dw = 40 the final report is 99.
    const double per = 100.0 / (sh + dw + 0.5);
    constexpr bool bytes = std::is_same_v<T, std::uint8_t>;
    // The vector routines work on bytes, so other sample types always take the plain sums.
    const TResampleSimd simd = bytes ? ResampleSimdLevel() : TResampleSimd::Plain;

    const Contributors horizontal = build_contributors(entry, sw, dw);
    const Contributors vertical = build_contributors(entry, sh, dh);
    // With a handler the ring is as deep as the source, so all rows can be made beforehand without
    // one overwriting another.
    const int ring = progress.active() ? sh : ring_rows(vertical, sh);
    // Four values of slack after each work row: the vector routines store whole words.
    const std::int64_t slot = dvalues + 4;
    auto work = work_buffer<T>(slot * ring);

    PackedWeights packed;
    // Prepared even when the RGB vector path is chosen, but used only if that path is not.
    const bool use_packed = bytes && pack_weights(horizontal, packed);
    const int stride = sw + 8;
    // Starts out zeroed; horizontal_packed relies on the tail of each plane staying that way.
    std::vector<std::int16_t> planes(use_packed ? static_cast<std::size_t>(stride) * Nc : 0, 0);
    const bool rgb_vector = bytes && Nc == 3 && simd != TResampleSimd::Plain;
    const RgbTaps rgb = rgb_vector ? pack_rgb_taps(horizontal) : RgbTaps{};
    // Source rows are copied here before the vector routines see them, because those may read
    // beyond the last pixel and the picture's own row might end there.
    std::vector<std::uint8_t> padded(
        rgb_vector ? static_cast<std::size_t>(sw) * 3 + resample_simd::kRgbRowPadding : 0, 0);

    // Row r lives in slot r % ring, so a new row replaces the one ring rows earlier. With a ring
    // of 4, row 5 overwrites row 1, which ring_rows has shown to be no longer needed.
    const auto work_row = [&](int r) { return work.get() + slot * (r % ring); };
    int made = 0;  // work rows 0 .. made - 1 exist
    // Tries the fastest usable method first: RGB vector code, then packed 16-bit weights, then the
    // plain sum. They yield the same integer sums, so the choice must not change the picture.
    const auto make_row = [&](int y) {
        const T* s = rows(y);
        T* w = work_row(y);
        if constexpr (bytes) {
            if (rgb_vector) {
                std::memcpy(padded.data(), s, static_cast<std::size_t>(sw) * 3);
                if (simd == TResampleSimd::Avx2)
                    resample_simd::horizontal_rgb24_avx2(padded.data(), rgb.taps.data(),
                                                         rgb.weights.data(), dw, w);
                else
                    resample_simd::horizontal_rgb24_sse41(padded.data(), rgb.taps.data(),
                                                          rgb.weights.data(), dw, w);
                // The vector routines skipped these columns, so their values are filled in from
                // the unpadded row.
                for (const int i : rgb.plain)
                    for (int ch = 0; ch < Nc; ++ch)
                        w[i * Nc + ch] = plain_horizontal<T, Nc>(s, horizontal, i, ch);
                return;
            }
            if (use_packed) {
                horizontal_packed<Nc>(s, sw, w, dw, horizontal, packed, planes.data(), stride);
                return;
            }
        }
        for (int i = 0; i < dw; ++i)
            for (int ch = 0; ch < Nc; ++ch)
                w[i * Nc + ch] = plain_horizontal<T, Nc>(s, horizontal, i, ch);
    };
    if (progress.active()) {
        // After this loop made equals sh, so the on-demand loop in the vertical pass finds nothing
        // left to do.
        for (; made < sh; ++made) {
            if (OperationsAborted()) return;
            make_row(made);
            progress((made + 1) * per);
        }
    }

    // The columns are summed a whole destination row at a time (the same integer sums in
    // a cache-friendly order); the per-column progress reports keep their count and values.
    std::vector<Acc> acc(static_cast<std::size_t>(dvalues));
    std::vector<const std::uint8_t*> pair_rows;
    std::vector<std::int32_t> pair_weights;
    std::int64_t columns_reported = 0;
    for (int y = 0; y < dh; ++y) {
        if (OperationsAborted()) return;
        const Contributor& c = vertical.lists[static_cast<std::size_t>(y)];
        const std::int32_t* weight = vertical.weights.data() + c.offset;
        // Rows are made strictly in order and never twice. Making them out of order would
        // overwrite ring slots that are still in use.
        for (; made < c.start + c.count; ++made) make_row(made);
        // The number of leading values the vector routine has finished. The plain sum below
        // completes the rest, from 0 if the vector code did not run.
        std::int64_t done = 0;
        if constexpr (bytes) {
            if (simd != TResampleSimd::Plain && resample_simd::exact_total(c.total)) {
                pair_rows.clear();
                pair_weights.clear();
                std::int64_t magnitude = 0;
                bool fits = true;
                for (int k = 0; k < c.count; ++k) {
                    const std::int32_t wk = weight[k];
                    // Rows with weight 0 are left out, so the pairs are formed from the remaining
                    // rows, which need not be adjacent.
                    if (wk == 0) continue;
                    if (wk < INT16_MIN || wk > INT16_MAX) fits = false;
                    magnitude += std::abs(static_cast<std::int64_t>(wk));
                    pair_rows.push_back(work_row(c.start + k));
                    // Two weights share one 32-bit word, the first in the low half. The cast to 16
                    // unsigned bits stops a negative first weight from spilling into the high
                    // half: 64 and -2 pack to FFFE0040 in hexadecimal.
                    if (pair_rows.size() % 2 == 1)
                        pair_weights.push_back(static_cast<std::uint16_t>(wk));
                    else
                        pair_weights.back() = static_cast<std::int32_t>(
                            static_cast<std::uint32_t>(pair_weights.back()) |
                            static_cast<std::uint32_t>(wk) << 16);
                }
                // An odd row count repeats the last pointer so that the final pair has a valid
                // second row; the high half of its weight is still 0.
                if (pair_rows.size() % 2 == 1)
                    pair_rows.push_back(pair_rows.back());  // with weight 0
                if (fits && magnitude <= kVectorWeightLimit && !pair_rows.empty()) {
                    const int pairs = static_cast<int>(pair_weights.size());
                    done =
                        simd == TResampleSimd::Avx2
                            ? resample_simd::vertical_u8_avx2(pair_rows.data(), pair_weights.data(),
                                                              pairs, c.total, dvalues, out.data())
                            : resample_simd::vertical_u8_sse41(pair_rows.data(),
                                                               pair_weights.data(), pairs, c.total,
                                                               dvalues, out.data());
                }
            }
        }
        if (done < dvalues) {
            // Clearing and summing begin at done, so finished values are neither touched nor
            // computed again.
            std::fill(acc.begin() + done, acc.end(), Acc{});
            Acc* a = acc.data();
            for (int k = 0; k < c.count; ++k) {
                const Acc wk = weight[k];
                if (wk == 0) continue;
                const T* r = work_row(c.start + k);
                for (std::int64_t e = done; e < dvalues; ++e) a[e] += wk * r[e];
            }
            for (std::int64_t e = done; e < dvalues; ++e)
                out[static_cast<std::size_t>(e)] = finish(a[e], c);
        }
        sink(y, out.data(), static_cast<int>(dvalues));
        if (progress.active()) {
            // Spreads dw column reports over dh rows. With dw = 10 and dh = 4 the running count is
            // 2, 5, 7 and 10, so exactly dw reports have been sent after the last row.
            const std::int64_t due = static_cast<std::int64_t>(y + 1) * dw / dh;
            for (; columns_reported < due; ++columns_reported)
                progress((sh + columns_reported + 1) * per);
        }
    }
}

// ---- Fast linear ----

template <class T, int Nc, class Rows, class Sink>
void fast_linear(Rows&& rows, int sw, int sh, Sink&& sink, int dw, int dh, bool interpolate_only,
                 const Progress& progress) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const double xs = static_cast<double>(dw) / sw;
    const double ys = static_cast<double>(dh) / sh;
    const std::int64_t dvalues = static_cast<std::int64_t>(dw) * Nc;
    std::vector<int> left(static_cast<std::size_t>(dw)), right(left.size()), frac(left.size());
    for (int x = 0; x < dw; ++x) {
        // Maps the column back to the source and splits it into an index and a 17-bit fraction.
        // Enlarging 4 columns to 8, x = 3 lies at 1.5, so left is 1 and frac is 65536, halfway to
        // pixel 2.
        const double pos = x / xs;
        const auto l = static_cast<int>(platform::Trunc(pos));
        left[x] = std::min(l, sw - 1);
        frac[x] = static_cast<int>(platform::Trunc((pos - l) * 131072.0));
        // The right end is where the next column starts, and it is included. Reducing 6 columns to
        // 3, column 0 averages sources 0..2 and column 1 averages 2..4. The tiny addition keeps a
        // quotient just under a whole number from being cut down by one.
        const auto r = platform::Trunc(MinInteger(x + 1, dw - 1) / xs + 1e-10);
        // An axis that keeps its size takes each column as it is; the box would average it
        // with its right neighbour.
        right[x] =
            dw == sw ? left[x] : static_cast<int>(std::clamp<std::int64_t>(r, left[x], sw - 1));
    }
    // An axis of unchanged size counts as not enlarged. It takes the averaging branch with a
    // single pixel in the box, which copies it.
    const bool x_interpolates = interpolate_only || xs > 1.0;
    const double per = 100.0 / (sh + dh + 0.5);
    const bool box = !interpolate_only && ys <= 1.0;
    // The work rows destination row y reads: r0 .. r1 averaged, or r0 and r1 interpolated.
    // Both ends only grow with y, so the rows are made in order into a ring just as deep as
    // the widest span.
    const auto span = [&](int y, std::int64_t& r0, std::int64_t& r1) {
        // When reducing, r1 is inclusive and neighbouring spans share a row: 6 rows to 3 give 0..2
        // for y = 0 and 2..4 for y = 1. Otherwise the span is two adjacent rows, or one row
        // repeated at the bottom edge.
        if (box) {
            r0 = std::clamp<std::int64_t>(platform::Trunc(y / ys), 0, sh - 1);
            r1 = dh == sh ? r0
                          : std::clamp<std::int64_t>(
                                platform::Trunc(MinInteger(y + 1, dh - 1) / ys), r0, sh - 1);
        } else {
            r0 = std::min<std::int64_t>(platform::Trunc(y / ys), sh - 1);
            r1 = r0 + 1 >= sh ? r0 : r0 + 1;
        }
    };
    // A dry run over all destination rows finds the deepest span. For 6 rows to 3 it is 3, so rows
    // 3 and 4 reuse the slots of rows 0 and 1 while the shared row 2 stays.
    std::int64_t ring = 1;
    for (int y = 0; y < dh; ++y) {
        std::int64_t r0 = 0, r1 = 0;
        span(y, r0, r1);
        ring = std::max(ring, r1 - r0 + 1);
    }
    auto work = work_buffer<T>(dvalues * ring);
    const auto work_row = [&](std::int64_t r) { return work.get() + dvalues * (r % ring); };

    const auto make_row = [&](int y) {
        const T* s = rows(y);
        T* w = work_row(y);
        for (int x = 0; x < dw; ++x) {
            const int l = left[x];
            if (x_interpolates) {
                // At the right edge the neighbour is the pixel itself, so the interpolation
                // returns it whatever the fraction.
                const int r = MinInteger(l + 1, sw - 1);
                for (int ch = 0; ch < Nc; ++ch)
                    w[x * Nc + ch] = Sample<T>::lerp17(s[l * Nc + ch], s[r * Nc + ch], frac[x]);
            } else {
                // right is never below left, so n is at least 1 and the divisions below cannot hit
                // zero.
                const int n = right[x] - l + 1;
                for (int ch = 0; ch < Nc; ++ch) {
                    if constexpr (std::is_floating_point_v<T>) {
                        double sum = 0;
                        for (int j = l; j <= right[x]; ++j) sum += s[j * Nc + ch];
                        w[x * Nc + ch] = static_cast<T>(sum / n);
                    } else {
                        // Integer averages are truncated: 10 and 11 give 10.
                        std::int64_t sum = 0;
                        for (int j = l; j <= right[x]; ++j) sum += s[j * Nc + ch];
                        w[x * Nc + ch] = static_cast<T>(sum / n);
                    }
                }
            }
        }
    };
    // Source rows are taken in order up to `last`; those before `first` no destination row
    // reads any more. Each reports its progress step; false on a stop request.
    int taken = 0;
    // Rows taken for an earlier destination row are not made again, since taken never goes back.
    // Rows that get skipped still count as progress steps, which keeps the number of reports
    // independent of the scale.
    const auto take_rows = [&](std::int64_t first, std::int64_t last) {
        for (; taken <= last; ++taken) {
            if (OperationsAborted()) return false;
            if (taken >= first) make_row(taken);
            progress(taken * per);
        }
        return true;
    };
    // The destination rows' steps follow every source row's, as when all work rows came first.
    int reported = 0;
    // Steps for finished destination rows are held back until all source rows are taken and are
    // then sent together, so the reported percentage never runs backwards.
    const auto report_rows = [&](int done) {
        if (taken < sh) return;
        for (; reported < done; ++reported) progress((reported + sh) * per);
    };

    std::vector<T> out(static_cast<std::size_t>(dvalues));
    // The ring slots are looked up once per destination row, so the inner sum avoids a modulo for
    // each value.
    std::vector<const T*> box_rows(static_cast<std::size_t>(ring));
    for (int y = 0; y < dh; ++y) {
        if (OperationsAborted()) return;
        std::int64_t r0 = 0, r1 = 0;
        span(y, r0, r1);
        if (!take_rows(r0, r1)) return;
        if (box) {
            const std::int64_t n = r1 - r0 + 1;
            for (std::int64_t r = r0; r <= r1; ++r)
                box_rows[static_cast<std::size_t>(r - r0)] = work_row(r);
            const T* const* in = box_rows.data();
            for (std::int64_t e = 0; e < dvalues; ++e) {
                if constexpr (std::is_floating_point_v<T>) {
                    double sum = 0;
                    for (std::int64_t i = 0; i < n; ++i) sum += in[i][e];
                    out[static_cast<std::size_t>(e)] = static_cast<T>(sum / n);
                } else {
                    std::int64_t sum = 0;
                    for (std::int64_t i = 0; i < n; ++i) sum += in[i][e];
                    out[static_cast<std::size_t>(e)] = static_cast<T>(sum / n);
                }
            }
        } else {
            // The same fraction applies to the whole row. It is the position between r0 and r1 in
            // units of 1/131072.
            const double pos = y / ys;
            const auto f =
                static_cast<std::int32_t>(platform::Trunc((pos - platform::Trunc(pos)) * 131072.0));
            const T* a = work_row(r0);
            const T* b = work_row(r1);
            for (std::int64_t e = 0; e < dvalues; ++e)
                out[static_cast<std::size_t>(e)] = Sample<T>::lerp17(a[e], b[e], f);
        }
        sink(y, out.data(), static_cast<int>(dvalues));
        report_rows(y + 1);
    }
    // Source rows below the last span may not have been taken. A first row of sh means none of
    // them is made; the call merely sends their remaining progress steps.
    if (!take_rows(sh, sh - 1)) return;
    report_rows(dh);
}

// ---- Area-integrating bilinear and bicubic ----

// One step of the walk along an axis: the source index it lies in, the fraction of that
// pixel at its end, its length, and whether it closes a destination pixel.
struct AreaStep {
    int source;
    double fraction;
    double length;
    bool closes;
};

// The merged boundaries of source pixels (integers) and destination pixels (multiples of
// ratio), walked from 0 until count destination pixels are closed.
std::vector<AreaStep> area_steps(double ratio, int count, int source_count) {
    // Ratio 1.5 with two destination pixels gives four steps: source 0 with length 1; source 1
    // with length 0.5, closing pixel 0; source 1 again with length 0.5; source 2 with length 1,
    // closing pixel 1. The lengths within one destination pixel add up to the ratio.
    std::vector<AreaStep> steps;
    steps.reserve(static_cast<std::size_t>(count) + static_cast<std::size_t>(source_count) + 2);
    int n = 0;
    double p = 0.0, end = 0.0;
    for (int closed = 0; closed < count;) {
        // The tolerance treats a source boundary that falls on a destination boundary as the
        // destination's, so rounding noise cannot cut a sliver into the next source pixel. The
        // source boundary is then passed by a step of length 0, which carries no area.
        if (n + 1 + 0.0001 < p + ratio) {
            steps.push_back({n, 1.0, (n + 1) - end, false});
            end = n + 1;
            ++n;
        } else {
            p += ratio;
            steps.push_back({n, p - n, p - end, true});
            end = p;
            ++closed;
        }
    }
    return steps;
}

// CubicInterpolate on any sample range; integer samples keep the 0..Max clamp.
template <class T>
double cubic(const double* p, const double* weight) {
    // The outer weights are negative, so the result can overshoot. For 0, 255, 255, 0 at the
    // midpoint the sum is 318.75, which integer samples clamp to 255.
    const double v = p[0] * weight[0] + p[1] * weight[1] + p[2] * weight[2] + p[3] * weight[3];
    if constexpr (std::is_floating_point_v<T>) {
        return v;
    } else {
        return v < 0.0 ? 0.0 : (v > Sample<T>::kMax ? Sample<T>::kMax : v);
    }
}

// w[0] belongs to the sample before the current one and w[3] to the one two places after. At t = 0
// the weights are 0, 1, 0, 0, so the current sample comes back unchanged.
void cubic_weights(double t, double* w) {
    for (int k = -1; k <= 2; ++k) w[k + 1] = cubic_kernel(t - k);
}

template <class T, int Nc, class Sink>
void area_interpolated(const TPxBitmap& source, Sink&& sink, int dw, int dh, bool bicubic,
                       const Progress& progress) {
    const int sw = source.Width(), sh = source.Height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const double xs = static_cast<double>(sw) / dw;
    const double ys = static_cast<double>(sh) / dh;
    const bool x_enlarged = xs < 1.0, y_enlarged = ys < 1.0;
    const std::vector<AreaStep> xsteps = area_steps(xs, dw, sw);
    const std::vector<AreaStep> ysteps = area_steps(ys, dh, sh);
    // The horizontal weights depend on the column step alone, so they are computed once and reused
    // for every row step.
    std::vector<double> xweights(xsteps.size() * 4);
    for (std::size_t i = 0; i < xsteps.size(); ++i)
        cubic_weights(xsteps[i].fraction, &xweights[i * 4]);

    const std::int64_t svalues = static_cast<std::int64_t>(sw) * Nc;
    const std::int64_t dvalues = static_cast<std::int64_t>(dw) * Nc;
    // Rows m - 1 .. m + 2 of the current source row m, clamped at the edges.
    std::vector<T> window[4];
    for (auto& w : window) w.resize(static_cast<std::size_t>(svalues));
    SampleRows<T> rows(source, static_cast<int>(svalues));
    int window_row = -1;
    // The rows are copied because the reader's pointer lasts only until its next call, while four
    // rows are needed together. For m = 0 the window holds rows 0, 0, 1 and 2.
    const auto load_window = [&](int m) {
        for (int k = 0; k < 4; ++k) {
            const int r = std::clamp(m - 1 + k, 0, sh - 1);
            std::memcpy(window[k].data(), rows(r), static_cast<std::size_t>(svalues) * sizeof(T));
        }
        window_row = m;
    };
    const auto col = [sw](int n) {
        return static_cast<std::int64_t>(std::clamp(n, 0, sw - 1)) * Nc;
    };

    std::vector<double> acc(static_cast<std::size_t>(dvalues), 0.0);
    std::vector<T> out(static_cast<std::size_t>(dvalues));
    // A destination pixel covers xs * ys source pixels, and the samples are summed weighted by
    // area; this factor turns the sum back into an average.
    const double normal = 1.0 / (xs * ys);
    int done = 0;
    // Each vertical step adds its share to acc across the full width. A destination row is
    // complete only when a step closes it, so several steps may feed one row and one source row
    // may feed several.
    for (const AreaStep& ys_step : ysteps) {
        if (OperationsAborted()) return;
        // Guards the source index against rounding at the far end of the walk.
        const int m = std::min(ys_step.source, sh - 1);
        if (m != window_row) load_window(m);
        const double fy = ys_step.fraction;
        double yw[4];
        cubic_weights(fy, yw);
        int d = 0;
        for (std::size_t i = 0; i < xsteps.size(); ++i) {
            const AreaStep& xs_step = xsteps[i];
            const double area = xs_step.length * ys_step.length;
            const double fx = xs_step.fraction;
            const std::int64_t c0 = col(xs_step.source), cm = col(xs_step.source - 1);
            const std::int64_t c1 = col(xs_step.source + 1), c2 = col(xs_step.source + 2);
            for (int ch = 0; ch < Nc; ++ch) {
                const auto P = [&](int row, std::int64_t c) {
                    return static_cast<double>(window[row][static_cast<std::size_t>(c + ch)]);
                };
                double v;
                // If neither axis is enlarged, the samples are averaged by area alone and both
                // filters give the same result. Interpolation is applied only along an enlarged
                // axis.
                if (!x_enlarged && !y_enlarged) {
                    v = P(1, c0);
                } else if (!bicubic) {
                    if (x_enlarged && y_enlarged)
                        v = (1 - fy) * ((1 - fx) * P(1, c0) + fx * P(1, c1)) +
                            fy * ((1 - fx) * P(2, c0) + fx * P(2, c1));
                    else if (x_enlarged)
                        v = (1 - fx) * P(1, c0) + fx * P(1, c1);
                    else
                        v = (1 - fy) * P(1, c0) + fy * P(2, c0);
                } else {
                    const double* xw = &xweights[i * 4];
                    // Four rows are interpolated horizontally, then their results vertically. The
                    // intermediate values are cut to whole levels for integer samples; the small
                    // addition keeps a value a hair below a level from losing it.
                    if (x_enlarged && y_enlarged) {
                        double column[4];
                        for (int r = 0; r < 4; ++r) {
                            const double q[4] = {P(r, cm), P(r, c0), P(r, c1), P(r, c2)};
                            column[r] = cubic<T>(q, xw);
                            if constexpr (!std::is_floating_point_v<T>)
                                column[r] = std::trunc(column[r] + 1e-6);
                        }
                        v = cubic<T>(column, yw);
                    } else if (x_enlarged) {
                        const double q[4] = {P(1, cm), P(1, c0), P(1, c1), P(1, c2)};
                        v = cubic<T>(q, xw);
                    } else {
                        const double q[4] = {P(0, c0), P(1, c0), P(2, c0), P(3, c0)};
                        v = cubic<T>(q, yw);
                    }
                }
                acc[static_cast<std::size_t>(d) * Nc + ch] += v * area;
            }
            // The step list ends with the step that closes the last column, so d stays below dw
            // whenever it is used as an index.
            if (xs_step.closes) ++d;
        }
        if (ys_step.closes) {
            for (std::int64_t e = 0; e < dvalues; ++e) {
                const double v = acc[static_cast<std::size_t>(e)] * normal;
                if constexpr (std::is_floating_point_v<T>)
                    out[static_cast<std::size_t>(e)] = static_cast<T>(v);
                else  // the step areas of a pixel add up a hair short of xs * ys: a flat
                      // colour would drop a level under Trunc
                    out[static_cast<std::size_t>(e)] =
                        Sample<T>::from_int(platform::Trunc(v + 1e-6));
            }
            // The sums must return to zero before the next destination row, as the steps only ever
            // add to them.
            std::fill(acc.begin(), acc.end(), 0.0);
            sink(done, out.data(), static_cast<int>(dvalues));
            ++done;
            progress(static_cast<double>(done) / dh * 100.0);
        }
    }
}

// ---- One-bit projection ----

// Is source pixel x of a row the colour that wins? Dark: red, green and blue below 128 or a
// clear bit; light: all three above 128 or a set bit. Grey 128 is neither.
template <bool Bits>
bool wins(const std::uint8_t* row, int x, bool white_wins) {
    // Bit rows have no neutral value: a pixel that is not set counts as dark.
    if constexpr (Bits) {
        const bool set = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
        return white_wins ? set : !set;
    } else {
        const std::uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(x);
        return white_wins ? (p[0] > 128 && p[1] > 128 && p[2] > 128)
                          : (p[0] < 128 && p[1] < 128 && p[2] < 128);
    }
}

template <bool Bits>
void project(TPxBitmap& source, TPxBitmap& dest, bool white_wins, const Progress& progress) {
    const int sw = source.Width(), sh = source.Height();
    if (sw <= 0 || sh <= 0 || dest.Width() <= 0 || dest.Height() <= 0) return;
    // The result is one bit per pixel, so a destination in another format is allocated anew at the
    // same size before its rows are written.
    if (dest.PixelFormat() != pxBW1) dest.Allocate(dest.Width(), dest.Height(), pxBW1);
    const int dw = dest.Width(), dh = dest.Height();
    CopyAccessScope guard(source, dest);
    const double rx = static_cast<double>(sw) / dw;
    const double ry = static_cast<double>(sh) / dh;
    // Destination pixel x covers source columns first(x) .. first(x + 1) - 1 (at least one),
    // so the blocks neither overlap nor leave out the last columns and rows.
    const auto first = [](int i, double r, int n) {
        return static_cast<int>(std::clamp<std::int64_t>(platform::Trunc(i * r), 0, n - 1));
    };
    // The extra entry at the end closes the last block. For 10 source columns and 4 destination
    // columns the starts are 0, 2, 5, 7 and then 10, so the blocks are 0..1, 2..4, 5..6 and 7..9.
    std::vector<int> column(static_cast<std::size_t>(dw) + 1);
    for (int x = 0; x < dw; ++x) column[x] = first(x, rx, sw);
    column[dw] = sw;
    // One flag per destination column, gathered over all source rows of the block. One winning
    // source pixel is enough to decide a destination pixel.
    std::vector<std::uint8_t> hit(static_cast<std::size_t>(dw));
    const int bytes = (dw + 7) / 8;
    for (int y = 0; y < dh; ++y) {
        if (OperationsAborted()) return;
        const int r0 = first(y, ry, sh);
        // The last destination row always runs to the bottom of the source. Elsewhere max keeps at
        // least one row when enlarging, where two neighbouring starts can be equal.
        const int r1 = y + 1 == dh ? sh - 1 : std::max(r0, first(y + 1, ry, sh) - 1);
        std::fill(hit.begin(), hit.end(), 0);
        for (int r = r0; r <= r1; ++r) {
            const std::uint8_t* s = source.ScanLine(r);
            for (int x = 0; x < dw; ++x) {
                if (hit[x] != 0) continue;
                const int c0 = column[x], c1 = std::max(c0, column[x + 1] - 1);
                for (int c = c0; c <= c1; ++c)
                    if (wins<Bits>(s, c, white_wins)) {
                        hit[x] = 1;
                        break;
                    }
            }
        }
        std::uint8_t* d = dest.ScanLine(y);
        // The row is cleared first because the loop below only sets bits, one for each white
        // pixel.
        std::memset(d, 0, static_cast<std::size_t>(bytes));
        for (int x = 0; x < dw; ++x) {
            // Black wins: the row starts white and hit pixels turn black; white wins: the
            // other way round.
            const bool white = white_wins ? hit[x] != 0 : hit[x] == 0;
            if (white) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        zero_padding(d, bytes, dest.RowLen());
        progress(y * 100.0 / (dh + 0.5));
    }
}

// ---- Dispatch helpers ----

// Every routine reads Source while it writes Dest; given one picture as both, it reads from
// a copy (a temporary-file picture maps one row at a time).
template <class F>
bool read_from_copy(TPxBitmap& source, const TPxBitmap& dest, F&& again) {
    // Returns true when it has done the whole job, in which case the caller must return at once.
    // The repeated call gets the copy, whose address differs from Dest, so it does not divert a
    // second time.
    if (&source != &dest) return false;
    TPxBitmap copy;
    copy.Assign(source);
    again(copy);
    return true;
}

// Allocates at the size the picture already reports. A picture that has the right format and is
// not empty is left as it is.
void ensure_format(TPxBitmap& b, TPxPixelFormat f) {
    if (b.PixelFormat() != f || b.IsEmpty()) b.Allocate(b.Width(), b.Height(), f);
}

bool same_size(const TPxBitmap& a, const TPxBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

// Filters 1 to 11 on a picture whose samples are Nc channels of type T, Dest in the same
// format; Dest keeps its format.
template <class T, int Nc>
void resample_samples(TPxBitmap& source, TPxBitmap& dest, TResampleFilter filter,
                      const Progress& progress) {
    const int sw = source.Width(), sh = source.Height();
    const int svalues = sw * Nc;
    CopyAccessScope guard(source, dest);
    SampleSink<T> sink(dest);
    // The range tests depend on the filter numbers from rfTriangle to rfLinear being consecutive.
    // A filter that matches no branch leaves Dest unwritten.
    if (filter >= rfTriangle && filter <= rfLinear) {
        contributor_resample<T, Nc>(SampleRows<T>(source, svalues), sw, sh, sink, dest.Width(),
                                    dest.Height(), filter, progress);
    } else if (filter == rfFastLinear) {
        // An unchanged size becomes a straight copy, with no filtering.
        if (same_size(source, dest)) {
            dest.Assign(source);
            return;
        }
        fast_linear<T, Nc>(SampleRows<T>(source, svalues), sw, sh, sink, dest.Width(),
                           dest.Height(), false, progress);
    } else if (filter == rfBilinear || filter == rfBicubic) {
        area_interpolated<T, Nc>(source, sink, dest.Width(), dest.Height(), filter == rfBicubic,
                                 progress);
    }
}

// Formats without a routine of their own. Palettes and every projection go through a 24-bit
// copy (a filter makes colours a palette cannot hold; the projection judges colours); the
// other formats are filtered in their own samples, so no precision is lost.
void resample_other(TPxBitmap& source, TPxBitmap& dest, TResampleFilter filter,
                    const Progress& progress) {
    const TPxPixelFormat f = source.PixelFormat();
    if (f == pxPalette8 || is_projection(filter)) {
        TPxBitmap rgb;
        rgb.AssignImage(source);
        rgb.SetPixelFormat(pxRGB24);
        // FillTransparentFromVisible accepts pxRGB24 only, so its earlier call in ResampleBitmap
        // did nothing for these formats. It is repeated here on the 24-bit copy, which needs the
        // alpha channel for it.
        if (source.HasAlphaChannel()) {
            rgb.AlphaChannel()->Assign(*source.AlphaChannel());
            FillTransparentFromVisible(rgb);
        }
        // For a projection the format is left to the projection routine, which allocates pxBW1
        // itself.
        if (!is_projection(filter)) ensure_format(dest, pxRGB24);
        ResampleRGB24(rgb, dest, filter, progress.sender,
                      progress.event != nullptr ? *progress.event : TPxProgressEvent{});
        return;
    }
    // Each case names the sample type and channel count that match the format's memory layout; a
    // wrong pair would read beyond the row or mix channels.
    switch (f) {
    case pxGray8: resample_samples<std::uint8_t, 1>(source, dest, filter, progress); break;
    case pxCMYK: resample_samples<std::uint8_t, 4>(source, dest, filter, progress); break;
    case pxGray16: resample_samples<std::uint16_t, 1>(source, dest, filter, progress); break;
    case pxRGB48: resample_samples<std::uint16_t, 3>(source, dest, filter, progress); break;
    case px32f: resample_samples<float, 1>(source, dest, filter, progress); break;
    default: break;
    }
}

}  // namespace

// Indexed by filter number. The entries without a kernel belong to filters that never reach
// build_contributors, since callers test the range first. A support must cover its kernel's reach;
// one that is too wide, as for the box, only costs weights that round to 0 and are dropped.
const TResampleFilterEntry ResampleFilterTable[kResampleFilterCount] = {
    {nullptr, 0.0},        {kernel_triangle, 1.0}, {kernel_hermite, 1.0},  {kernel_bell, 1.5},
    {kernel_bspline, 2.0}, {kernel_lanczos3, 3.0}, {kernel_mitchell, 2.0}, {kernel_box, 1.0},
    {kernel_linear, 1.0},  {nullptr, 0.0},         {nullptr, 0.0},         {nullptr, 0.0},
    {nullptr, 0.0},        {nullptr, 0.0},
};

// T runs from 0 at P0 to 1 at P1, and the result is clamped to 0..255. For 100, 100, 200, 200 at T
// = 0.5 it is 62.5 + 125 - 12.5 - 25 = 150.
double CubicInterpolate(int Pm1, int P0, int P1, int P2, double T) {
    double w[4];
    cubic_weights(T, w);
    const double p[4] = {static_cast<double>(Pm1), static_cast<double>(P0), static_cast<double>(P1),
                         static_cast<double>(P2)};
    return cubic<std::uint8_t>(p, w);
}

// Paints only pixels whose alpha is exactly 0; partly transparent ones keep their colour. If the
// two pictures differ in size, the common area is treated.
void ColorTransparentPixels(TPxBitmap& Bitmap, const TRGB& Color) {
    if (Bitmap.PixelFormat() != pxRGB24 || !Bitmap.HasAlphaChannel() || Bitmap.IsEmpty()) return;
    TPxBitmap& alpha = *Bitmap.AlphaChannel();
    const int w = std::min(Bitmap.Width(), alpha.Width());
    const int h = std::min(Bitmap.Height(), alpha.Height());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* a = alpha.ScanLine(y);
        std::uint8_t* p = nullptr;
        for (int x = 0; x < w; ++x) {
            if (a[x] != 0) continue;
            // The picture row is asked for only when a transparent pixel turns up, so rows without
            // one are not touched.
            if (p == nullptr) p = Bitmap.ScanLine(y);
            std::memcpy(p + 3 * static_cast<std::ptrdiff_t>(x), &Color, 3);
        }
    }
}

// Works in two passes: first gaps within each row are filled from visible pixels of that row, then
// rows without any visible pixel are copied from whole rows. The second pass therefore copies rows
// that are already complete.
void FillTransparentFromVisible(TPxBitmap& Bitmap) {
    if (Bitmap.PixelFormat() != pxRGB24 || !Bitmap.HasAlphaChannel() || Bitmap.IsEmpty()) return;
    TPxBitmap& alpha = *Bitmap.AlphaChannel();
    const int w = std::min(Bitmap.Width(), alpha.Width());
    const int h = std::min(Bitmap.Height(), alpha.Height());
    if (w <= 0 || h <= 0) return;
    const auto row_bytes = 3 * static_cast<std::size_t>(w);
    // Along each row, a run of transparent pixels takes the nearer of the visible pixels at
    // its two ends (the left one on a tie).
    std::vector<bool> row_shows(static_cast<std::size_t>(h), false);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* a = alpha.ScanLine(y);
        std::uint8_t* p = nullptr;
        bool shows = true;
        for (int x = 0; x < w;) {
            if (a[x] != 0) {
                ++x;
                continue;
            }
            int end = x;
            while (end < w && a[end] == 0) ++end;
            // The visible pixels on both sides of the run, or -1 where the run touches the edge.
            // Both are -1 only when the whole row is transparent, and that row is left for the
            // second pass.
            const int l = x - 1;
            const int r = end < w ? end : -1;
            if (l < 0 && r < 0) {
                shows = false;
                break;
            }
            if (p == nullptr) p = Bitmap.ScanLine(y);
            // Up to the middle from the left, the rest from the right.
            const int split = l < 0 ? x : r < 0 ? end : (l + r) / 2 + 1;
            // With visible pixels at 2 and 7 the split is 5, so 3 and 4 take the left colour and 5
            // and 6 the right. With 2 and 6 it is also 5, and the middle pixel 4 goes to the left.
            // The sources l and r lie outside the run, so they are never overwritten here.
            for (int i = x; i < end; ++i) {
                const std::uint8_t* from = p + 3 * static_cast<std::ptrdiff_t>(i < split ? l : r);
                std::uint8_t* to = p + 3 * static_cast<std::ptrdiff_t>(i);
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
            x = end;
        }
        row_shows[static_cast<std::size_t>(y)] = shows;
    }
    // A row where nothing shows takes the nearest row that does (the upper one on a tie).
    std::vector<int> above(static_cast<std::size_t>(h));
    int last = -1;
    // Records for each row the nearest showing row at or above it, or -1. The upward loop below
    // tracks the nearest one beneath.
    for (int y = 0; y < h; ++y) {
        if (row_shows[static_cast<std::size_t>(y)]) last = y;
        above[static_cast<std::size_t>(y)] = last;
    }
    if (last < 0) return;  // nothing shows anywhere: no colour to take
    std::vector<std::uint8_t> copy(row_bytes);
    int below = -1;
    for (int y = h - 1; y >= 0; --y) {
        if (row_shows[static_cast<std::size_t>(y)]) {
            below = y;
            continue;
        }
        // At least one row shows by now, so whenever u is -1, below is valid. Copies are taken
        // only from rows that show and written only to rows that do not, so no copied row serves
        // as a source for another.
        const int u = above[static_cast<std::size_t>(y)];
        const int from = u < 0 || (below >= 0 && below - y < y - u) ? below : u;
        // A row address of a picture in a temporary file lasts until the next row is asked for.
        std::memcpy(copy.data(), Bitmap.ScanLine(from), row_bytes);
        std::memcpy(Bitmap.ScanLine(y), copy.data(), row_bytes);
    }
}

// Dest states the wanted size and is brought to pxRGB24 if needed. Unsuitable input returns
// without writing anything.
void ResampleFastLinear(TPxBitmap& Source, TPxBitmap& Dest, platform::TObject* Sender,
                        const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest,
                       [&](TPxBitmap& s) { ResampleFastLinear(s, Dest, Sender, OnProgress); }))
        return;
    if (Source.PixelFormat() != pxRGB24 || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    // Equal sizes are copied outright, so no progress is reported in that case.
    if (same_size(Source, Dest)) {
        Dest.Assign(Source);
        return;
    }
    ensure_format(Dest, pxRGB24);
    CopyAccessScope guard(Source, Dest);
    fast_linear<std::uint8_t, 3>(SampleRows<std::uint8_t>(Source, Source.Width() * 3),
                                 Source.Width(), Source.Height(), SampleSink<std::uint8_t>(Dest),
                                 Dest.Width(), Dest.Height(), false, Progress{Sender, &OnProgress});
}

// Judges both pictures by bit depth, not by format, and does not allocate Dest: it must already
// hold 8 bits per pixel and have storage.
void ResampleFastLinearGray8(TPxBitmap& Source, TPxBitmap& Dest) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) { ResampleFastLinearGray8(s, Dest); }))
        return;
    if (Source.BitCount() != 8 || Source.IsEmpty() || Dest.BitCount() != 8 || Dest.IsEmpty())
        return;
    if (same_size(Source, Dest)) {
        Dest.Assign(Source);
        return;
    }
    CopyAccessScope guard(Source, Dest);
    fast_linear<std::uint8_t, 1>(SampleRows<std::uint8_t>(Source, Source.Width()), Source.Width(),
                                 Source.Height(), SampleSink<std::uint8_t>(Dest), Dest.Width(),
                                 Dest.Height(), false, Progress{});
}

// Uses one of two methods: if both axes shrink, ShrinkBWToGray counts set bits, otherwise the bits
// are interpolated as 0 and 255. At unchanged size the source is copied and nothing becomes grey.
void ResampleFastLinearBW(TPxBitmap& Source, TPxBitmap& Dest) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) { ResampleFastLinearBW(s, Dest); })) return;
    if (Source.PixelFormat() != pxBW1 || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    const int sw = Source.Width(), sh = Source.Height();
    const double xs = static_cast<double>(Dest.Width()) / sw;
    const double ys = static_cast<double>(Dest.Height()) / sh;
    if (xs == 1.0 && ys == 1.0) {
        Dest.Assign(Source);
        return;
    }
    // This has to come before the branch below, because ShrinkBWToGray returns without a result
    // unless the destination is pxRGB24.
    ensure_format(Dest, pxRGB24);
    if (xs < 1.0 && ys < 1.0) {
        ShrinkBWToGray(Source, 0, 0, sw - 1, sh - 1, Dest);
        return;
    }
    CopyAccessScope guard(Source, Dest);
    // The true argument asks for interpolation on both axes, even on one that shrinks.
    fast_linear<std::uint8_t, 1>(BitRows(Source), sw, sh, GraySink(Dest), Dest.Width(),
                                 Dest.Height(), true, Progress{});
}

// Bicubic selects the kernel for enlarged axes. When both axes shrink or keep their size it makes
// no difference.
void ResampleAreaInterpolated(TPxBitmap& Source, TPxBitmap& Dest, bool Bicubic,
                              platform::TObject* Sender, const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) {
            ResampleAreaInterpolated(s, Dest, Bicubic, Sender, OnProgress);
        }))
        return;
    if (Source.PixelFormat() != pxRGB24 || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    ensure_format(Dest, pxRGB24);
    CopyAccessScope guard(Source, Dest);
    area_interpolated<std::uint8_t, 3>(Source, SampleSink<std::uint8_t>(Dest), Dest.Width(),
                                       Dest.Height(), Bicubic, Progress{Sender, &OnProgress});
}

void ProjectRGB24ToBW1(TPxBitmap& Source, TPxBitmap& Dest, bool WhiteWins,
                       platform::TObject* Sender, const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) {
            ProjectRGB24ToBW1(s, Dest, WhiteWins, Sender, OnProgress);
        }))
        return;
    // Empty pictures are turned away inside project, so only the format is tested here.
    if (Source.PixelFormat() != pxRGB24) return;
    project<false>(Source, Dest, WhiteWins, Progress{Sender, &OnProgress});
}

void ProjectBW1(TPxBitmap& Source, TPxBitmap& Dest, bool WhiteWins, platform::TObject* Sender,
                const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest,
                       [&](TPxBitmap& s) { ProjectBW1(s, Dest, WhiteWins, Sender, OnProgress); }))
        return;
    if (Source.PixelFormat() != pxBW1) return;
    project<true>(Source, Dest, WhiteWins, Progress{Sender, &OnProgress});
}

// X1..X2 and Y1..Y2 are an inclusive rectangle of the source that is mapped onto the whole
// destination. The windows are limited to the picture and not to this rectangle, so they may take
// in pixels just outside it.
void ShrinkBWToGray(TPxBitmap& Source, int X1, int Y1, int X2, int Y2, TPxBitmap& Dest) {
    if (read_from_copy(Source, Dest,
                       [&](TPxBitmap& s) { ShrinkBWToGray(s, X1, Y1, X2, Y2, Dest); }))
        return;
    const int sw = Source.Width(), sh = Source.Height();
    const int dw = Dest.Width(), dh = Dest.Height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    if (Source.PixelFormat() != pxBW1 || Dest.PixelFormat() != pxRGB24) return;
    CopyAccessScope guard(Source, Dest);
    const double rx = (static_cast<double>(X2) - X1 + 1) / dw;
    const double ry = (static_cast<double>(Y2) - Y1 + 1) / dh;
    const auto limit = [](double v, std::int64_t origin, int size) {
        return static_cast<int>(std::clamp<std::int64_t>(origin + platform::Trunc(v), 0, size - 1));
    };
    std::vector<int> c0(static_cast<std::size_t>(dw)), c1(c0.size());
    for (int x = 0; x < dw; ++x) {
        // The window is centred on the mapped position. Eight columns onto two give rx = 4: column
        // 0 would cover -2..2 and is cut to 0..2, while column 1 covers 2..6.
        c0[x] = limit(x * rx - rx / 2, X1, sw);
        c1[x] = std::max(c0[x], limit(rx / 2 + x * rx, X1, sw));
    }
    std::vector<std::int32_t> set(static_cast<std::size_t>(dw));
    for (int y = 0; y < dh; ++y) {
        if (OperationsAborted()) return;
        const int r0 = limit(y * ry - ry / 2, Y1, sh);
        const int r1 =
            std::max(r0, limit(static_cast<double>(platform::Trunc(ry)) / 2 + y * ry, Y1, sh));
        std::fill(set.begin(), set.end(), 0);
        for (int r = r0; r <= r1; ++r) {
            const std::uint8_t* s = Source.ScanLine(r);
            for (int x = 0; x < dw; ++x)
                for (int c = c0[x]; c <= c1[x]; ++c) set[x] += (s[c >> 3] >> (7 - (c & 7))) & 1;
        }
        std::uint8_t* d = Dest.ScanLine(y);
        for (int x = 0; x < dw; ++x) {
            // The grey level is the share of set bits: 3 of 9 give 255 * 3 / 9 = 85. Both windows
            // hold at least one index, so pixels is never 0.
            const std::int64_t pixels =
                static_cast<std::int64_t>(r1 - r0 + 1) * (c1[x] - c0[x] + 1);
            const auto v =
                static_cast<std::uint8_t>(255 * static_cast<std::int64_t>(set[x]) / pixels);
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
        }
        zero_padding(d, static_cast<std::int64_t>(dw) * 3, Dest.RowLen());
    }
}

// Chooses the engine for a pxRGB24 source. rfNone matches no branch and leaves Dest unwritten, as
// nearest-pixel scaling is handled in ResampleBitmap and ResampleGray8.
void ResampleRGB24(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter,
                   platform::TObject* Sender, const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest,
                       [&](TPxBitmap& s) { ResampleRGB24(s, Dest, Filter, Sender, OnProgress); }))
        return;
    if (Source.PixelFormat() != pxRGB24 || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    const Progress progress{Sender, &OnProgress};
    if (Filter >= rfTriangle && Filter <= rfLinear) {
        ensure_format(Dest, pxRGB24);
        CopyAccessScope guard(Source, Dest);
        contributor_resample<std::uint8_t, 3>(
            SampleRows<std::uint8_t>(Source, Source.Width() * 3), Source.Width(), Source.Height(),
            SampleSink<std::uint8_t>(Dest), Dest.Width(), Dest.Height(), Filter, progress);
    } else if (Filter == rfFastLinear) {
        ResampleFastLinear(Source, Dest, Sender, OnProgress);
    } else if (Filter == rfBilinear || Filter == rfBicubic) {
        ResampleAreaInterpolated(Source, Dest, Filter == rfBicubic, Sender, OnProgress);
    } else if (is_projection(Filter)) {
        ProjectRGB24ToBW1(Source, Dest, Filter == rfProjectWB, Sender, OnProgress);
    }
}

// The grey filters run on a single channel that GraySink spreads to three, which costs a third of
// the work of filtering equal colour channels.
void ResampleBW(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) { ResampleBW(s, Dest, Filter); })) return;
    if (Source.PixelFormat() != pxBW1 || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    if (Filter >= rfTriangle && Filter <= rfLinear) {
        ensure_format(Dest, pxRGB24);
        CopyAccessScope guard(Source, Dest);
        contributor_resample<std::uint8_t, 1>(BitRows(Source), Source.Width(), Source.Height(),
                                              GraySink(Dest), Dest.Width(), Dest.Height(), Filter,
                                              Progress{});
    } else if (Filter >= rfFastLinear && Filter <= rfBicubic) {
        // The fast linear, bilinear and bicubic filters share this one routine for one-bit
        // sources, so they give the same result.
        ResampleFastLinearBW(Source, Dest);
    } else if (is_projection(Filter)) {
        ProjectBW1(Source, Dest, Filter == rfProjectWB);
    }
}

// Also scales the alpha channel for ResampleBitmap. Dest must already be an allocated 8-bit
// picture.
void ResampleGray8(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter) {
    if (read_from_copy(Source, Dest, [&](TPxBitmap& s) { ResampleGray8(s, Dest, Filter); })) return;
    if (Source.BitCount() != 8 || Source.IsEmpty() || Dest.BitCount() != 8 || Dest.IsEmpty())
        return;
    if (Filter == rfNone) {
        StretchNearest(Source, Dest);
    } else if (Filter >= rfTriangle && Filter <= rfLinear) {
        CopyAccessScope guard(Source, Dest);
        contributor_resample<std::uint8_t, 1>(
            SampleRows<std::uint8_t>(Source, Source.Width()), Source.Width(), Source.Height(),
            SampleSink<std::uint8_t>(Dest), Dest.Width(), Dest.Height(), Filter, Progress{});
    } else if (Filter < kResampleFilterCount) {
        // All remaining filters end up here, the projections included, so an alpha channel that
        // goes with a projected picture is scaled linearly and keeps its intermediate levels.
        ResampleFastLinearGray8(Source, Dest);
    }
}

// Scales the picture first and its alpha channel afterwards, each with a routine that suits it. A
// pxRGB24 source with an alpha channel is altered by any filter except rfNone: the colours of its
// fully transparent pixels are replaced. A caller that needs them must pass a copy.
void ResampleBitmap(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter,
                    platform::TObject* Sender, const TPxProgressEvent& OnProgress) {
    if (read_from_copy(Source, Dest,
                       [&](TPxBitmap& s) { ResampleBitmap(s, Dest, Filter, Sender, OnProgress); }))
        return;
    if (Filter >= kResampleFilterCount || Source.IsEmpty() || Dest.Width() <= 0 ||
        Dest.Height() <= 0)
        return;
    // A filter mixes neighbours: the colours hidden under transparent pixels must not show in
    // the visible ones.
    if (Source.HasAlphaChannel() && Filter != rfNone) FillTransparentFromVisible(Source);
    if (Filter == rfNone) {
        StretchNearest(Source, Dest, Sender, OnProgress);
        // The nearest pixels keep their indexes, so they need the source's colours.
        if (Source.PixelFormat() == pxPalette8 && Dest.PixelFormat() == pxPalette8) {
            for (int i = 0; i < Source.PaletteLength(); ++i) {
                TRGB c{0, 0, 0};
                Source.GetPaletteEntry(i, c);
                Dest.SetPaletteEntry(i, c);
            }
        }
    } else if (Source.PixelFormat() == pxBW1) {
        // The destination has to be in its final format before the call, which depends on whether
        // the filter yields grey levels or pure black and white.
        ensure_format(Dest, is_projection(Filter) ? pxBW1 : pxRGB24);
        ResampleBW(Source, Dest, Filter);
    } else if (Source.PixelFormat() == pxRGB24) {
        ResampleRGB24(Source, Dest, Filter, Sender, OnProgress);
    } else {
        resample_other(Source, Dest, Filter, Progress{Sender, &OnProgress});
    }
    // The alpha channel is filtered on its own as 8-bit samples, so its edges soften in the same
    // way as the picture's.
    if (Source.HasAlphaChannel()) {
        TPxBitmap& source_alpha = *Source.AlphaChannel();
        TPxBitmap* dest_alpha = Dest.AlphaChannel();
        if (dest_alpha == nullptr) return;
        if (Filter == rfNone)
            StretchNearest(source_alpha, *dest_alpha);
        else
            ResampleGray8(source_alpha, *dest_alpha, Filter);
        dest_alpha->SetFull(source_alpha.Full());
    }
}

// Replaces the picture held by Proc with a resized one and returns true only if that happened. A
// side of -1 follows from the other in proportion, 0 keeps the present size and another negative
// value counts by its magnitude; if both sides are negative there is no resize.
bool Resample(TImagingProc& Proc, int NewWidth, int NewHeight, TResampleFilter Filter) {
    if (Filter >= kResampleFilterCount || !Proc.CheckPixelFormat({})) return false;
    TPxBitmap& picture = *Proc.PxBitmap();
    if (picture.IsEmpty()) return false;
    const std::int64_t pw = picture.Width(), ph = picture.Height();
    const bool unchanged = NewWidth < 0 && NewHeight < 0;
    std::int64_t w = pw, h = ph;
    // For an 800 x 600 picture, -1 and 300 give 400 x 300, and 400 and -1 give the same. The
    // height is worked out second because it uses the width just found.
    if (!unchanged) {
        // 64-bit: the product of a side and a requested side passes 2^31 easily.
        if (NewWidth == -1)
            w = pw * NewHeight / ph;
        else if (NewWidth != 0)
            w = NewWidth < 0 ? -static_cast<std::int64_t>(NewWidth) : NewWidth;
        w = std::max<std::int64_t>(w, 1);
        if (NewHeight == -1)
            h = ph * w / pw;
        else if (NewHeight != 0)
            h = NewHeight < 0 ? -static_cast<std::int64_t>(NewHeight) : NewHeight;
        // A very flat picture could round to a side of 0, so both sides are lifted to at least 1.
        h = std::max<std::int64_t>(h, 1);
        // Refused before the undo step is saved, so an oversized request leaves no trace.
        if (w > kMaxResampleSide || h > kMaxResampleSide) return false;
    }
    if (Proc.AutoUndo())
        Proc.SaveUndoCaptioned("Resample " + platform::IntToStr(NewWidth) + "," +
                               platform::IntToStr(NewHeight));
    if (unchanged) return false;
    try {
        // The result is built in a separate picture, so a stop or a failed allocation during
        // filtering still leaves the size of the original as it was.
        TPxBitmap temporary;
        // A picture that keeps its storage (page after page) lends its kept block for the
        // result and takes the result's block back, keeping its own for the next page.
        const bool keeps = picture.KeepsStorage();
        if (keeps) picture.LendStorageTo(temporary);
        temporary.Allocate(static_cast<int>(w), static_cast<int>(h), picture.PixelFormat());
        // Tested after allocation, because a picture without storage would make ResampleBitmap
        // work on nothing.
        if (temporary.IsEmpty()) return false;
        ResampleBitmap(picture, temporary, Filter, &Proc, Proc.OnProgress);
        // Stopped: the unfinished result is dropped, not copied over the picture.
        if (OperationsAborted()) return false;
        // Exchanging storage avoids copying the pixels, but it is done only when both pictures are
        // in memory and the target is not itself an alpha channel. Otherwise the result is
        // assigned.
        if (keeps && picture.Location() == pxMemory && temporary.Location() == pxMemory &&
            !picture.IsAlpha()) {
            // The order matters: the result is handed over first, and only then does the temporary
            // lend its block back for the next page.
            temporary.TransferTo(picture);
            temporary.LendStorageTo(picture);
        } else {
            picture.Assign(temporary);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as an ordinary failure and does not reach the caller
        // as an exception.
        return false;
    }
    // Called only once the new picture is in place, so the early returns above skip it.
    Proc.Update();
    return true;
}

}  // namespace trovane
