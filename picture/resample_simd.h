#pragma once
// The vector forms of the contributor-list sums for byte samples. Every routine here gives
// the bytes of the plain loops in picture/resample.cpp: the weights are integers, the sums
// exact 32-bit integers, and the quotient Sum div Total is taken in single precision only
// where that is exact (0 < Total < 2^15 and the sum clamped to 0 .. 255 * Total first: the
// quotient then lies at least 1 / Total from the next integer, far beyond the rounding).

#include <cstdint>

namespace trovane {

enum class TResampleSimd : std::uint8_t { Plain, Sse41, Avx2 };

// The best level this processor runs, unless a test chose one (ForceResampleSimd).
TResampleSimd ResampleSimdLevel();
// For tests and measurements: the level to use from now on, limited to what the processor
// runs; Plain keeps only the scalar loops.
void ForceResampleSimd(TResampleSimd Level);
// Back to the processor's best.
void ResetResampleSimd();

namespace resample_simd {

// Totals for which the single-precision quotient is exact.
inline bool exact_total(std::int32_t total) { return total > 0 && total < (1 << 15); }

// One destination pixel of a 24-bit row: source pixels start .. start + 4 * quads - 1, their
// weights in quads of four taps laid out as two 128-bit halves, (w0, w1) four times then
// (w2, w3) four times, so one 16-bit multiply-add takes two taps of blue, green and red.
struct RgbTap {
    int start;
    int quads;
    int offset;  // into the weight array, in 16-bit units
    std::int32_t total;
};

// Horizontal pass of one 24-bit row. row holds the source pixels with at least
// kRgbRowPadding zero bytes after them; out receives count pixels and one byte more
// (scratch). Taps whose total is not exact are left for the caller (skipped here).
inline constexpr int kRgbRowPadding = 32;
void horizontal_rgb24_sse41(const std::uint8_t* row, const RgbTap* taps,
                            const std::int16_t* weights, int count, std::uint8_t* out);
void horizontal_rgb24_avx2(const std::uint8_t* row, const RgbTap* taps, const std::int16_t* weights,
                           int count, std::uint8_t* out);

// Vertical sum of pairs of rows: rows[2k], rows[2k + 1] with the weights packed as one 32-bit
// word per pair (low half for the first row). values bytes of each row; total exact. The
// bytes after the last multiple of the vector width are left for the caller; the number
// done is returned.
std::int64_t vertical_u8_sse41(const std::uint8_t* const* rows, const std::int32_t* pair_weights,
                               int pairs, std::int32_t total, std::int64_t values,
                               std::uint8_t* out);
std::int64_t vertical_u8_avx2(const std::uint8_t* const* rows, const std::int32_t* pair_weights,
                              int pairs, std::int32_t total, std::int64_t values,
                              std::uint8_t* out);

}  // namespace resample_simd

}  // namespace trovane
