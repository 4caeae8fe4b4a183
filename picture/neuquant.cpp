/*
 * Trains a row of neurons on sampled pixels until they form a palette, then finds the nearest
 * entry for a colour. Build starts the neurons as a grey ramp, lets learn pull them toward the
 * samples, scales them back to 8 bits, copies them to the palette and finally sorts them by green
 * for searching. In learn, contest picks a neuron per sample, alter_single moves it and
 * alter_neigh moves its neighbours less, with strength and reach shrinking over time. Search
 * relies on the sorted neurons and the green index, so it needs a finished Build.
 */
#include "picture/quantizer_internal.h"

#include <algorithm>
#include <utility>

#include "picture/helpers.h"

namespace trovane::quantizer_detail {

namespace {
// While learning, channel values carry four fraction bits: 255 is held as 4080.
constexpr int kNetBiasShift = 4;
constexpr int kCycles = 100;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;                       // 64
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
// Candidate sampling steps in pixels; the last is the fallback when the other three all divide the
// data length.
constexpr int kPrimes[4] = {499, 491, 487, 503};

// C division truncates toward zero; the products stay below 2^31 but are taken in 64 bits.
inline int move_toward(int v, std::int64_t weight, int target, std::int64_t divisor) {
    // Moves v by weight / divisor of its distance: 1600 toward 800 with 512 / 1024 gives 1200.
    // Short moves vanish in the truncation: distance 10 with weight 100 is 1000 / 1024 = 0.
    return v - static_cast<int>(weight * (v - target) / divisor);
}
}  // namespace

// NetSize must be at least 1, as init_net divides by it and contest needs a winner. The first
// radius is an eighth of the net: 256 neurons give 32, held as 2048 with six fraction bits.
NeuQuant::NeuQuant(int NetSize, int Width, int Height, int SampleFac, RowSource Rows)
    : m_net_size(NetSize),
      m_max_net_pos(NetSize - 1),
      m_init_rad(NetSize / 8),
      m_init_radius(NetSize / 8 * kRadiusBias),
      m_width(Width),
      m_height(Height),
      m_length_count(static_cast<std::int64_t>(Width) * Height * 3),
      m_sample_fac(std::clamp(SampleFac, 1, 30)),
      m_rows(std::move(Rows)),
      m_neurons(static_cast<std::size_t>(NetSize)),
      m_bias(static_cast<std::size_t>(NetSize)),
      m_freq(static_cast<std::size_t>(NetSize)),
      m_rad_power(static_cast<std::size_t>(std::max(m_init_rad, 1))) {}

void NeuQuant::init_net() {
    for (int i = 0; i < m_net_size; ++i) {
        // Neuron 128 of 256 starts at 2048, which is grey 128 with its fraction bits.
        const int v = (i << (kNetBiasShift + 8)) / m_net_size;
        m_neurons[i] = {v, v, v, 0};
        m_freq[i] = kIntBias / m_net_size;
        m_bias[i] = 0;
    }
}

// Finds two winners: the neuron nearest to the colour, whose frequency and bias are updated, and
// the nearest after bias correction, which is returned for training. The bias handicaps neurons
// that win often, so that rarely used ones also get moved.
int NeuQuant::contest(int b, int g, int r) {
    int best_d = 0x7FFFFFFF;
    int best_bias_d = best_d;
    int best_pos = -1;
    int best_bias_pos = -1;
    for (int i = 0; i < m_net_size; ++i) {
        const auto& n = m_neurons[i];
        const int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
        if (dist < best_d) {
            best_d = dist;
            best_pos = i;
        }
        const int bias_dist = dist - (m_bias[i] >> (kIntBiasShift - kNetBiasShift));
        if (bias_dist < best_bias_d) {
            best_bias_d = bias_dist;
            best_bias_pos = i;
        }
        // Frequencies decay by 1/1024, and the lost part returns as bias. With 256 neurons they
        // start at 256, where the shift yields 0, so decay begins only at 1024.
        const int beta_freq = m_freq[i] >> kBetaShift;
        m_freq[i] -= beta_freq;
        m_bias[i] += beta_freq << kGammaShift;
    }
    m_freq[best_pos] += kBeta;
    // 65536 of bias shifts down to 16 in the distance above, so one win costs a neuron one 8-bit
    // level.
    m_bias[best_pos] -= kBetaGamma;
    return best_bias_pos;
}

void NeuQuant::alter_single(int alpha, int i, int b, int g, int r) {
    auto& n = m_neurons[i];
    n[0] = move_toward(n[0], alpha, b, kInitAlpha);
    n[1] = move_toward(n[1], alpha, g, kInitAlpha);
    n[2] = move_toward(n[2], alpha, r, kInitAlpha);
}

// Both bounds are exclusive: radius 32 reaches up to 31 neurons on either side, fewer at the ends
// of the net. Weights are read from m_rad_power[1] on, as entry 0 would belong to the winner
// itself.
void NeuQuant::alter_neigh(int rad, int i, int b, int g, int r) {
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, m_net_size);
    int j = i + 1;
    int k = i - 1;
    int q = 0;
    while (j < hi || k > lo) {
        const int a = m_rad_power[++q];
        if (j < hi) {
            auto& p = m_neurons[j++];
            p[0] = move_toward(p[0], a, b, kAlphaRadBias);
            p[1] = move_toward(p[1], a, g, kAlphaRadBias);
            p[2] = move_toward(p[2], a, r, kAlphaRadBias);
        }
        if (k > lo) {
            auto& p = m_neurons[k--];
            p[0] = move_toward(p[0], a, b, kAlphaRadBias);
            p[1] = move_toward(p[1], a, g, kAlphaRadBias);
            p[2] = move_toward(p[2], a, r, kAlphaRadBias);
        }
    }
}

void NeuQuant::learn() {
    const std::int64_t pixels = static_cast<std::int64_t>(m_width) * m_height;
    if (pixels <= 0) return;
    m_alpha_dec = 30 + (m_sample_fac - 1) / 3;
    const std::int64_t sample_pixels = m_length_count / (3 * m_sample_fac);
    // The strength is lowered about a hundred times: 30720 samples give a lowering every 307.
    // Below 100 samples it happens after each one, and the minimum of 1 keeps the modulo further
    // down from dividing by zero.
    std::int64_t delta = sample_pixels / kCycles;
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha;
    int radius = m_init_radius;
    int rad = radius >> kRadiusBiasShift;
    // Radius 1 has no neighbours inside the exclusive bounds of alter_neigh.
    if (rad <= 1) rad = 0;
    // Weights fall off as a parabola: radius 32 at distance 16 gives (1024 - 256) x 256 / 1024 =
    // 192, or three quarters of alpha. With radius 0 the loop does not run, so nothing divides by
    // zero. The table must be refilled whenever alpha or rad changes.
    auto set_rad_power = [&] {
        for (int i = 0; i < rad; ++i)
            m_rad_power[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    set_rad_power();

    int step = kPrimes[3];
    // A prime step that does not divide the pixel count visits every pixel before repeating one.
    // The factor 3 in m_length_count does not alter the test, since none of the primes is 3.
    for (int p = 0; p < 3; ++p) {
        if (m_length_count % kPrimes[p] != 0) {
            step = kPrimes[p];
            break;
        }
    }
    // Stepping by pixels and wrapping modulo the pixel count keeps every sample inside the
    // picture, also when the picture is smaller than the step.
    const std::int64_t step_px = step % pixels;
    std::int64_t pos = 0;
    for (std::int64_t i = 0; i < sample_pixels;) {
        // A row's worth of samples between the checks of a stop.
        if (i % m_width == 0 && OperationsAborted()) return;
        const int y = static_cast<int>(pos / m_width);
        const int x = static_cast<int>(pos % m_width);
        const TRGB c = m_rows(y)[x];
        const int b = c.b << kNetBiasShift;
        const int g = c.g << kNetBiasShift;
        const int r = c.r << kNetBiasShift;
        const int j = contest(b, g, r);
        alter_single(alpha, j, b, g, r);
        if (rad != 0) alter_neigh(rad, j, b, g, r);
        pos += step_px;
        // Both pos and step_px are below pixels, so one subtraction is enough.
        if (pos >= pixels) pos -= pixels;
        ++i;
        if (i % delta == 0) {
            // At sampling factor 1, alpha goes from 1024 to 990; a radius of 2048 drops to 1980,
            // which makes rad 30.
            alpha -= alpha / m_alpha_dec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            set_rad_power();
        }
    }
}

void NeuQuant::unbias() {
    for (int i = 0; i < m_net_size; ++i) {
        for (int j = 0; j < 3; ++j) m_neurons[i][j] >>= kNetBiasShift;
        // Remembers the palette position before build_index reorders the neurons; Search returns
        // this number.
        m_neurons[i][3] = i;
    }
}

// Selection sort by green, which also fills m_net_index: for a green level, the position where
// Search starts. Greens 0, 0, 10 set entry 0 to (0 + 2) >> 1 = 1, the middle of its run, and
// entries 1 to 9 to position 2.
void NeuQuant::build_index() {
    int previous_col = 0;
    int start_pos = 0;
    for (int i = 0; i < m_net_size; ++i) {
        int small_pos = i;
        int small_val = m_neurons[i][1];
        for (int j = i + 1; j < m_net_size; ++j) {
            if (m_neurons[j][1] < small_val) {
                small_pos = j;
                small_val = m_neurons[j][1];
            }
        }
        if (i != small_pos) std::swap(m_neurons[i], m_neurons[small_pos]);
        // Learned values lie in 0..255; the clamp only guards the table.
        small_val = std::clamp(small_val, 0, 255);
        if (small_val != previous_col) {
            m_net_index[previous_col] = (start_pos + i) >> 1;
            for (int j = previous_col + 1; j < small_val; ++j) m_net_index[j] = i;
            previous_col = small_val;
            start_pos = i;
        }
    }
    m_net_index[previous_col] = (start_pos + m_max_net_pos) >> 1;
    for (int j = previous_col + 1; j < 256; ++j) m_net_index[j] = m_max_net_pos;
}

void NeuQuant::Build(std::span<TRGB> Palette) {
    init_net();
    learn();
    unbias();
    const std::size_t n = std::min(Palette.size(), static_cast<std::size_t>(m_net_size));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = m_neurons[i];
        Palette[i] = TRGB{static_cast<std::uint8_t>(std::clamp(p[0], 0, 255)),
                          static_cast<std::uint8_t>(std::clamp(p[1], 0, 255)),
                          static_cast<std::uint8_t>(std::clamp(p[2], 0, 255))};
    }
    // Must follow the palette copy: sorting first would put the colours out of step with the
    // numbers stored in the neurons.
    build_index();
}

// Walks outward from the start position, up with i and down with j, by turns. As the neurons are
// sorted by green, a direction ends once the green difference alone reaches the best distance: for
// green 100 and best distance 12, the upward walk stops at green 112.
int NeuQuant::Search(int b, int g, int r) const {
    // Above 765, the largest distance between two byte colours, so the first neuron visited is
    // accepted. The result is -1 only when nothing was accepted.
    int best_d = 1000;
    int best = -1;
    int i = m_net_index[std::clamp(g, 0, 255)];
    int j = i - 1;
    while (i < m_net_size || j >= 0) {
        if (i < m_net_size) {
            const auto& p = m_neurons[i];
            int dist = p[1] - g;
            if (dist >= best_d) {
                i = m_net_size;
            } else {
                ++i;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < best_d) {
                    dist += std::abs(p[2] - r);
                    if (dist < best_d) {
                        best_d = dist;
                        best = p[3];
                    }
                }
            }
        }
        if (j >= 0) {
            const auto& p = m_neurons[j];
            int dist = g - p[1];
            if (dist >= best_d) {
                j = -1;
            } else {
                --j;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < best_d) {
                    dist += std::abs(p[2] - r);
                    if (dist < best_d) {
                        best_d = dist;
                        best = p[3];
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace trovane::quantizer_detail
