#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "picture/types.h"

namespace trovane::quantizer_detail {

// Row y (0 = top) of a 24-bit picture; the pointer may be valid only until the next call.
using RowSource = std::function<const TRGB*(int y)>;

// Anthony Dekker's Kohonen-network quantizer (1994) for NetSize neurons.
class NeuQuant {
public:
    NeuQuant(int NetSize, int Width, int Height, int SampleFac, RowSource Rows);
    // Learns, unbiases, writes NetSize entries (blue, green, red) and builds the index.
    void Build(std::span<TRGB> Palette);
    // The published nearest-colour search: city-block distance, walking up and down from
    // NetIndex[g].
    int Search(int b, int g, int r) const;

private:
    void init_net();
    int contest(int b, int g, int r);
    void alter_single(int alpha, int i, int b, int g, int r);
    void alter_neigh(int rad, int i, int b, int g, int r);
    void learn();
    void unbias();
    void build_index();

    int m_net_size;
    int m_max_net_pos;
    int m_init_rad;
    int m_init_radius;
    int m_alpha_dec = 0;
    int m_width;
    int m_height;
    std::int64_t m_length_count;  // bytes of the picture, as the published program counts them
    int m_sample_fac;
    RowSource m_rows;
    std::vector<std::array<int, 4>> m_neurons;  // blue, green, red, index
    std::array<int, 256> m_net_index{};
    std::vector<int> m_bias;
    std::vector<int> m_freq;
    std::vector<int> m_rad_power;
};

// Variance-driven median cut on a 32 x 32 x 32 histogram of 5-bit levels.
class MedianCut {
public:
    MedianCut(int NumColors, int Width, int Height, RowSource Rows);
    // Writes one entry per box; returns the number of boxes.
    int Build(std::span<TRGB> Palette);
    int Lookup(const TRGB& c) const {
        return m_lookup[((c.r >> 3) * 32 + (c.g >> 3)) * 32 + (c.b >> 3)];
    }
    int BoxCount() const { return m_box_count; }

private:
    struct Box {
        double Variance = 0;
        double Mean[3] = {0, 0, 0};  // red, green, blue in 5-bit levels
        std::int64_t Count = 0;
        std::int64_t Hist[3][32] = {};
        int Low[3] = {0, 0, 0};
        int High[3] = {32, 32, 32};  // exclusive
    };

    void fill_box(Box& box, bool shrink) const;
    void box_stats(Box& box) const;
    bool split(int index);

    int m_num_colors;
    int m_width;
    int m_height;
    std::int64_t m_total_pixels = 0;
    RowSource m_rows;
    std::vector<std::int64_t> m_histogram;
    std::vector<Box> m_boxes;
    std::vector<std::uint8_t> m_lookup;
    int m_box_count = 0;
};

}  // namespace trovane::quantizer_detail
