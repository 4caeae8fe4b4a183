/*
 * Builds a palette for a picture and maps colours to indexes into it. The constructor does all the
 * scanning and leaves one lookup behind: an exact hash table, a grey table, a NeuQuant net, a
 * median cut or a copy of the picture's own palette. IndexOfRGB tests these in a fixed order, so a
 * lookup that is given up has to be emptied before another takes over. An empty picture or a
 * colour count below one leaves no lookup at all, and then each colour maps to 0.
 */
#include "picture/quantizer.h"

#include <algorithm>
#include <cmath>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer_internal.h"

namespace trovane {

using quantizer_detail::MedianCut;
using quantizer_detail::NeuQuant;

namespace {
inline std::uint32_t colour_key(const TRGB& c) {
    return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
}
// mask has to be a power of two minus one. The product wraps at 32 bits, and the shift drops its
// low eight bits, which depend only on the low bits of the key.
inline std::uint32_t hash_slot(std::uint32_t key, std::uint32_t mask) {
    return (key * 2654435761u >> 8) & mask;
}

}  // namespace

// Quality 100 or more gives 1, 50 gives trunc(14.5) + 1 = 15 and 0 gives 30. A negative Quality
// goes by the pixel count: 150000 pixels give 13 + 2 = 15, and large pictures stop at 30.
int TPxQuantizer::SampleFactor(int Quality, std::int64_t Pixels) {
    if (Quality >= 0) {
        const int q = std::min(Quality, 100);
        return static_cast<int>(std::trunc((100 - q) / 100.0 * 29)) + 1;
    }
    if (Pixels < 2000) return 1;
    const double f = std::nearbyint(static_cast<double>(Pixels - 2000) * 13 / 148000 + 2);
    return static_cast<int>(std::clamp(f, 1.0, 30.0));
}

// as_rgb24 stores its copy in m_rgb24 while m_bitmap is being initialised. This works because
// m_rgb24 is declared before m_bitmap and so is already constructed.
TPxQuantizer::TPxQuantizer(TPxBitmap& Bitmap, std::span<TRGB> Palette, int NumColors, int Quality,
                           int /*Method*/)
    : m_bitmap(as_rgb24(Bitmap)), m_num_colors(NumColors) {
    TPxBitmap& bitmap = m_bitmap;
    m_format = bitmap.PixelFormat();
    m_palette_length = bitmap.PaletteLength();
    if (NumColors < 1 || bitmap.IsEmpty()) {
        m_is_gray = false;
        m_format = pxNoFormat;
        return;
    }
    const AccessScope<TPxBitmap> read_only(bitmap, kAccessRead);  // the quantizer only reads
    m_is_gray = bitmap.IsGray();
    const int width = bitmap.Width();
    const int height = bitmap.Height();

    if (!m_is_gray && m_format == pxRGB24) {
        if (build_exact_palette(Palette)) return;
        auto rows = [&b = m_bitmap](int y) { return reinterpret_cast<const TRGB*>(b.ScanLine(y)); };
        if (NumColors >= 128) {
            m_method = 0;
            const int sample_fac = SampleFactor(Quality, static_cast<std::int64_t>(width) * height);
            m_neuquant = std::make_unique<NeuQuant>(NumColors, width, height, sample_fac, rows);
            m_neuquant->Build(Palette);
        } else {
            m_method = 1;
            m_median_cut = std::make_unique<MedianCut>(NumColors, width, height, rows);
            m_median_cut->Build(Palette);
        }
        return;
    }

    const std::size_t n = std::min(Palette.size(), static_cast<std::size_t>(NumColors));
    if (m_format != pxPalette8) {
        // Grey steps spread over 0..255 with both ends, so that black and white survive a
        // reduction to any count; each grey maps to its nearest step.
        std::vector<int> steps(static_cast<std::size_t>(NumColors));
        // Four colours give 0, 85, 170, 255. One colour is handled apart, as NumColors - 1 would
        // divide by zero.
        for (int i = 0; i < NumColors; ++i)
            steps[i] = NumColors == 1 ? 0 : (255 * i + (NumColors - 1) / 2) / (NumColors - 1);
        // A 24-bit grey picture of NumColors greys or fewer that the steps cannot all hold
        // keeps them as its palette, and is no longer taken for grey: its file stores indexes
        // into that palette rather than grey levels.
        if (m_format == pxRGB24 && build_exact_palette(Palette)) {
            // binary_search relies on the steps ascending; red stands for the whole colour in a
            // grey picture.
            const bool on_steps = std::all_of(
                m_exact_palette.begin(), m_exact_palette.end(),
                [&](const TRGB& c) { return std::binary_search(steps.begin(), steps.end(), c.r); });
            if (!on_steps) {
                m_is_gray = false;
                return;
            }
            // IndexOfRGB asks the exact palette first, so leaving it filled would return indexes
            // in order of first appearance while Palette holds the steps.
            m_exact_palette.clear();
            m_exact_keys.clear();
            m_exact_index.clear();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(steps[i]);
            Palette[i] = TRGB{v, v, v};
        }
        m_gray_lookup.assign(256, 0);
        int k = 0;
        // Levels and steps both ascend, so k only moves forward. With two colours, 127 stays at
        // step 0 and 128 moves on to 255; a tie keeps the lower step.
        for (int v = 0; v < 256; ++v) {
            while (k + 1 < NumColors && std::abs(steps[k + 1] - v) < std::abs(steps[k] - v)) ++k;
            m_gray_lookup[v] = k;
        }
        return;
    }

    std::vector<TRGB> own(static_cast<std::size_t>(std::max(m_palette_length, 0)));
    for (int i = 0; i < m_palette_length; ++i) bitmap.GetPaletteEntry(i, own[i]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i < own.size()) Palette[i] = own[i];
    }
    if (m_is_gray) {
        // A grey palette: each grey level goes to the nearest of the first NumColors entries
        // (the first of equals), which is the entry itself for a grey ramp.
        const int count = std::min(NumColors, m_palette_length);
        m_gray_lookup.assign(256, 0);
        for (int v = 0; v < 256; ++v) {
            int best = 0;
            int best_d = 1000;
            for (int i = 0; i < count; ++i) {
                const int d = std::abs(own[i].r - v);
                if (d < best_d) {
                    best_d = d;
                    best = i;
                }
            }
            m_gray_lookup[v] = best;
        }
    } else {
        m_own_palette = std::move(own);
    }
}

// Defined here, where NeuQuant and MedianCut are complete types; the header only declares them,
// and unique_ptr needs the full type to delete.
TPxQuantizer::~TPxQuantizer() = default;

TPxBitmap& TPxQuantizer::as_rgb24(TPxBitmap& bitmap) {
    // Their bytes are no 24-bit colours: read as such they would make a grey palette.
    if (bitmap.IsEmpty() || (bitmap.PixelFormat() != pxCMYK && bitmap.PixelFormat() != pxRGB48))
        return bitmap;
    m_rgb24 = std::make_unique<TPxBitmap>();
    m_rgb24->Assign(bitmap);
    m_rgb24->SetPixelFormat(pxRGB24);
    return *m_rgb24;
}

bool TPxQuantizer::build_exact_palette(std::span<TRGB> palette) {
    const int n = m_num_colors;
    // At least twice as many slots as colours: 100 colours get 256. The table is never full, so
    // each probe meets its key or an empty slot.
    std::uint32_t slots = 16;
    while (slots < static_cast<std::uint32_t>(n) * 2) slots <<= 1;
    std::vector<std::uint32_t> keys(slots, 0);
    std::vector<std::int32_t> index(slots, 0);
    std::vector<TRGB> colours;
    colours.reserve(static_cast<std::size_t>(std::min(n, 4096)));
    const std::uint32_t mask = slots - 1;
    const int width = m_bitmap.Width();
    const int height = m_bitmap.Height();
    for (int y = 0; y < height; ++y) {
        // Stopped: no exact palette, as its colours may be missing.
        if (OperationsAborted()) return false;
        const TRGB* row = reinterpret_cast<const TRGB*>(m_bitmap.ScanLine(y));
        std::uint32_t last = 0;  // runs of one colour skip the hash
        for (int x = 0; x < width; ++x) {
            // Adding one keeps black, whose key is 0, apart from an empty slot and from the
            // starting value of last.
            const std::uint32_t key = colour_key(row[x]) + 1;
            if (key == last) continue;
            last = key;
            std::uint32_t s = hash_slot(key, mask);
            while (keys[s] != 0 && keys[s] != key) s = (s + 1) & mask;
            if (keys[s] == key) continue;
            // One distinct colour too many ends the scan; the members and the caller's palette are
            // written only after a complete one.
            if (static_cast<int>(colours.size()) == n) return false;
            keys[s] = key;
            index[s] = static_cast<std::int32_t>(colours.size());
            colours.push_back(row[x]);
        }
    }
    const std::size_t copy = std::min(palette.size(), colours.size());
    std::copy_n(colours.begin(), copy, palette.begin());
    m_exact_palette = std::move(colours);
    m_exact_keys = std::move(keys);
    m_exact_index = std::move(index);
    return true;
}

int TPxQuantizer::exact_index(const TRGB& c) const {
    // Hash and probe must match build_exact_palette; an empty slot proves the colour was not
    // stored.
    const std::uint32_t key = colour_key(c) + 1;
    const auto mask = static_cast<std::uint32_t>(m_exact_keys.size() - 1);
    std::uint32_t s = hash_slot(key, mask);
    while (m_exact_keys[s] != 0) {
        if (m_exact_keys[s] == key) return m_exact_index[s];
        s = (s + 1) & mask;
    }
    return -1;
}

int TPxQuantizer::IndexOfRGB(const TRGB& Color) const {
    if (!m_exact_palette.empty()) return exact_index(Color);
    if (!m_gray_lookup.empty()) return m_gray_lookup[Color.r];
    if (m_neuquant) return m_neuquant->Search(Color.b, Color.g, Color.r);
    if (m_median_cut) return m_median_cut->Lookup(Color);
    if (m_format == pxPalette8) {
        for (std::size_t i = 0; i < m_own_palette.size(); ++i)
            if (m_own_palette[i] == Color) return static_cast<int>(i);
        return m_palette_length;
    }
    return 0;
}

}  // namespace trovane
