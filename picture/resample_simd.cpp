/*
 * Computes the weighted sums of a picture resize with SSE4.1 or AVX2, and holds the process-wide
 * level that says which of the two the CPU can run. The horizontal kernels build a 24-bit pixel
 * from neighbouring pixels of one row, the vertical ones a byte from the same position in several
 * rows. Both add up 16-bit products in 32-bit lanes, then clamp, divide by the weight total and
 * pack to bytes. The kernels don't test the CPU themselves, so the level has to be consulted
 * before one is called. They may also leave work undone: horizontal skips pixels whose total fails
 * exact_total, and vertical returns how many values it finished.
 */
#include "picture/resample_simd.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// The kernels carry target attributes, so they build without enabling SSE4.1 or AVX2 for the whole
// program; other processors get the empty versions at the end.
#define TROVANE_RESAMPLE_X86 1
#include <immintrin.h>
#endif

namespace trovane {

namespace {

// Tests the widest instruction set first, since a CPU with AVX2 also reports SSE4.1.
TResampleSimd best_level() {
#if defined(TROVANE_RESAMPLE_X86)
    // Fills the data __builtin_cpu_supports reads; needed when the first query comes from a static
    // initializer that runs before the runtime has done it.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return TResampleSimd::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return TResampleSimd::Sse41;
#endif
    return TResampleSimd::Plain;
}

// A function-local static is set up on first use, thread-safely, so the level can be read even
// during the static initialization of other files.
std::atomic<TResampleSimd>& chosen() {
    static std::atomic<TResampleSimd> level{best_level()};
    return level;
}

}  // namespace

// Relaxed order is enough because the level is a lone value: no other data is published through
// it.
TResampleSimd ResampleSimdLevel() { return chosen().load(std::memory_order_relaxed); }

// Lowers a request the CPU can't meet: Avx2 on a machine that stops at SSE4.1 stores Sse41.
// Without this a kernel could hit an illegal instruction. The comparison relies on the enum's
// numbers rising with capability.
void ForceResampleSimd(TResampleSimd Level) {
    const TResampleSimd best = best_level();
    chosen().store(
        static_cast<std::uint8_t>(Level) <= static_cast<std::uint8_t>(best) ? Level : best,
        std::memory_order_relaxed);
}

void ResetResampleSimd() { chosen().store(best_level(), std::memory_order_relaxed); }

namespace resample_simd {

#if defined(TROVANE_RESAMPLE_X86)

namespace {

// Sum div Total of four exact sums, clamped to 0..255 first (see the header).
__attribute__((target("sse4.1"))) inline __m128i quotient4(__m128i sum, __m128i limit,
                                                           __m128 total) {
    // Negative weights can push a sum below 0 or above 255 * total. With total 256 the limit is
    // 65280, so -500 gives 0, 70000 gives 255 and 10000 gives 39 (39.06 truncated). The clamp also
    // bounds what is converted to float, which is exact for integers up to 2^24. The total must be
    // positive.
    sum = _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), limit);
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sum), total));
}

__attribute__((target("avx2"))) inline __m256i quotient8(__m256i sum, __m256i limit, __m256 total) {
    sum = _mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), limit);
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), total));
}

// Blue, green and red of two neighbouring pixels (bytes 0..5) as 16-bit pairs per channel.
#define TROVANE_PAIR_LO 0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1
// The same for the pixels at bytes 6..11.
#define TROVANE_PAIR_HI 6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1

// Writes four bytes for a three-byte pixel: blue, green, red and a zero. The extra byte lands on
// the next pixel's blue, so pixels must be stored from left to right, and one writable byte is
// needed after the last.
__attribute__((target("sse4.1"))) inline void store_pixel(std::uint8_t* out, __m128i sum,
                                                          std::int32_t total) {
    const __m128i q =
        quotient4(sum, _mm_set1_epi32(255 * total), _mm_set1_ps(static_cast<float>(total)));
    // Only the low four bytes are used, so the second operand of the outer pack doesn't matter.
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(q, q), q);
    const std::int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &v, 4);
}

}  // namespace

__attribute__((target("sse4.1"))) void horizontal_rgb24_sse41(const std::uint8_t* row,
                                                              const RgbTap* taps,
                                                              const std::int16_t* weights,
                                                              int count, std::uint8_t* out) {
    const __m128i pair = _mm_setr_epi8(TROVANE_PAIR_LO);
    for (int i = 0; i < count; ++i) {
        const RgbTap& t = taps[i];
        // The pixel is left for the caller to compute, and after this call: the store of the pixel
        // before it may have zeroed its first byte.
        if (!exact_total(t.total)) continue;
        const std::uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(t.start);
        const std::int16_t* w = weights + t.offset;
        __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
        // One quad is four source pixels (12 bytes) and 16 weights. After the shuffle the first
        // pixel's weight is read at w[0], w[2] and w[4], the second's at w[1], w[3] and w[5]; the
        // other two pixels use the same places from w + 8. A tap whose pixel count isn't a
        // multiple of four needs zero weights for the rest.
        for (int q = 0; q < t.quads; ++q, p += 12, w += 16) {
            const __m128i x0 =
                _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), pair);
            // Loads eight bytes and uses six, so the row must be readable for two bytes past the
            // last quad.
            const __m128i x1 =
                _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 6)), pair);
            a0 = _mm_add_epi32(
                a0, _mm_madd_epi16(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
            a1 = _mm_add_epi32(
                a1, _mm_madd_epi16(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
        }
        store_pixel(out + 3 * static_cast<std::ptrdiff_t>(i), _mm_add_epi32(a0, a1), t.total);
    }
}

namespace {

// The sums of blue, green and red (and a zero) of one destination pixel.
__attribute__((target("avx2"))) inline __m128i rgb_sum_avx2(const std::uint8_t* row,
                                                            const RgbTap& t,
                                                            const std::int16_t* weights,
                                                            __m256i quad) {
    const std::uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(t.start);
    const std::int16_t* w = weights + t.offset;
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    int q = 0;
    // Takes two quads per round, one in each accumulator; with three quads this runs once and the
    // block below handles the third.
    for (; q + 2 <= t.quads; q += 2, p += 24, w += 32) {
        // Both lanes get the same 16 bytes; the shuffle then picks pixels 0 and 1 in the low lane
        // and 2 and 3 in the high one, which matches the weight order of the SSE4.1 kernel. The
        // load reaches four bytes past the quad, and those must be readable.
        const __m256i x0 =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i x1 =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
        a0 = _mm256_add_epi32(
            a0, _mm256_madd_epi16(_mm256_shuffle_epi8(x0, quad),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
        a1 = _mm256_add_epi32(
            a1, _mm256_madd_epi16(_mm256_shuffle_epi8(x1, quad),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16))));
    }
    if (q < t.quads) {
        const __m256i x0 =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        a0 = _mm256_add_epi32(
            a0, _mm256_madd_epi16(_mm256_shuffle_epi8(x0, quad),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
    }
    const __m256i a = _mm256_add_epi32(a0, a1);
    // Adds the lane of pixels 0 and 1 to that of pixels 2 and 3, channel by channel.
    return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

}  // namespace

__attribute__((target("avx2"))) void horizontal_rgb24_avx2(const std::uint8_t* row,
                                                           const RgbTap* taps,
                                                           const std::int16_t* weights, int count,
                                                           std::uint8_t* out) {
    const __m256i quad = _mm256_setr_epi8(TROVANE_PAIR_LO, TROVANE_PAIR_HI);
    int i = 0;
    // Two destination pixels share one quotient of eight lanes.
    for (; i + 1 < count; i += 2) {
        const RgbTap& t0 = taps[i];
        const RgbTap& t1 = taps[i + 1];
        const bool e0 = exact_total(t0.total), e1 = exact_total(t1.total);
        // A pair with an inexact total can't share the division, so whichever pixel qualifies is
        // stored alone and the other is left to the caller.
        if (!e0 || !e1) {
            if (e0)
                store_pixel(out + 3 * static_cast<std::ptrdiff_t>(i),
                            rgb_sum_avx2(row, t0, weights, quad), t0.total);
            if (e1)
                store_pixel(out + 3 * static_cast<std::ptrdiff_t>(i + 1),
                            rgb_sum_avx2(row, t1, weights, quad), t1.total);
            continue;
        }
        // _mm256_set_m128i takes the high half first: pixel i sits in the low lane, i + 1 in the
        // high one. The limits and totals below follow the same order.
        const __m256i sum = _mm256_set_m128i(rgb_sum_avx2(row, t1, weights, quad),
                                             rgb_sum_avx2(row, t0, weights, quad));
        const __m256i limit =
            _mm256_set_m128i(_mm_set1_epi32(255 * t1.total), _mm_set1_epi32(255 * t0.total));
        const __m256 total = _mm256_set_m128(_mm_set1_ps(static_cast<float>(t1.total)),
                                             _mm_set1_ps(static_cast<float>(t0.total)));
        const __m256i q = quotient8(sum, limit, total);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q, q), q);
        const std::int32_t v0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const std::int32_t v1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        // v0 has to go first: its fourth byte, a zero, falls on the blue of pixel i + 1, which v1
        // then overwrites.
        std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(i), &v0, 4);
        std::memcpy(out + 3 * static_cast<std::ptrdiff_t>(i + 1), &v1, 4);
    }
    // The last pixel of an odd count has no partner.
    if (i < count && exact_total(taps[i].total))
        store_pixel(out + 3 * static_cast<std::ptrdiff_t>(i),
                    rgb_sum_avx2(row, taps[i], weights, quad), taps[i].total);
}

// Blends 2 * pairs rows into one, eight values at a time, and returns how many were written, a
// multiple of eight; for 30 values that is 24, and the caller finishes the other six. All values
// share one total, which isn't checked here, so it must already suit the float division.
__attribute__((target("sse4.1"))) std::int64_t vertical_u8_sse41(const std::uint8_t* const* rows,
                                                                 const std::int32_t* pair_weights,
                                                                 int pairs, std::int32_t total,
                                                                 std::int64_t values,
                                                                 std::uint8_t* out) {
    const __m128i limit = _mm_set1_epi32(255 * total);
    const __m128 divisor = _mm_set1_ps(static_cast<float>(total));
    std::int64_t e = 0;
    for (; e + 8 <= values; e += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int k = 0; k < pairs; ++k) {
            const __m128i a = _mm_cvtepu8_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2 * k] + e)));
            const __m128i b = _mm_cvtepu8_epi16(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + e)));
            // Each entry packs two 16-bit weights, the low half for rows[2 * k] and the high half
            // for rows[2 * k + 1]. Weights 3 and 1 are stored as 65539; with total 4, samples 100
            // and 200 give (300 + 200) / 4 = 125. An odd number of rows needs a readable partner
            // row with weight 0.
            const __m128i w = _mm_set1_epi32(pair_weights[k]);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        const __m128i words =
            _mm_packus_epi32(quotient4(lo, limit, divisor), quotient4(hi, limit, divisor));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(words, words));
    }
    return e;
}

// Works like the SSE4.1 version in steps of 16, so 30 values return 16 and leave 14 to the caller.
__attribute__((target("avx2"))) std::int64_t vertical_u8_avx2(const std::uint8_t* const* rows,
                                                              const std::int32_t* pair_weights,
                                                              int pairs, std::int32_t total,
                                                              std::int64_t values,
                                                              std::uint8_t* out) {
    const __m256i limit = _mm256_set1_epi32(255 * total);
    const __m256 divisor = _mm256_set1_ps(static_cast<float>(total));
    std::int64_t e = 0;
    for (; e + 16 <= values; e += 16) {
        // Unpacking inside the 128-bit lanes: lo holds values 0-3 and 8-11, hi 4-7 and 12-15,
        // which the lane-wise pack below puts back in order.
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k < pairs; ++k) {
            const __m256i a = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + e)));
            const __m256i b = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + e)));
            const __m256i w = _mm256_set1_epi32(pair_weights[k]);
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
        const __m256i words =
            _mm256_packus_epi32(quotient8(lo, limit, divisor), quotient8(hi, limit, divisor));
        // The pack leaves values 0-7 in quarters 0 and 1 and 8-15 in quarters 2 and 3; the permute
        // brings quarters 0 and 2 together in the low half, which is what gets stored.
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), _mm256_castsi256_si128(bytes));
    }
    return e;
}

#undef TROVANE_PAIR_LO
#undef TROVANE_PAIR_HI

#else

// Does nothing, leaving the output untouched; it lets callers link on processors where best_level
// gives Plain.
void horizontal_rgb24_sse41(const std::uint8_t*, const RgbTap*, const std::int16_t*, int,
                            std::uint8_t*) {}
void horizontal_rgb24_avx2(const std::uint8_t*, const RgbTap*, const std::int16_t*, int,
                           std::uint8_t*) {}
// Zero values done, so a caller that continues from the returned count computes the entire row
// itself.
std::int64_t vertical_u8_sse41(const std::uint8_t* const*, const std::int32_t*, int, std::int32_t,
                               std::int64_t, std::uint8_t*) {
    return 0;
}
std::int64_t vertical_u8_avx2(const std::uint8_t* const*, const std::int32_t*, int, std::int32_t,
                              std::int64_t, std::uint8_t*) {
    return 0;
}

#endif

}  // namespace resample_simd

}  // namespace trovane
