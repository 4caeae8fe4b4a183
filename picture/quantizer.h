#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/types.h"

namespace trovane {

class TPxBitmap;

namespace quantizer_detail {
class NeuQuant;
class MedianCut;
}  // namespace quantizer_detail

// Reduces a picture to a palette of NumColors colours and maps colours to palette indexes.
// The palette comes from, in this order: the grey steps (grey pictures), the picture's own
// palette (pxPalette8), an exact palette (a 24-bit picture with few enough colours), NeuQuant
// (128 colours or more) or a variance-driven median cut (fewer than 128).
// The picture must not change while the quantizer is in use.
class TPxQuantizer {
public:
    // Writes the palette into the first entries of Palette (at most Palette.size()).
    // Quality: -1 picks NeuQuant's sample factor from the pixel count, 0..100 sets it
    // (100 finest). Method: 0; the method then follows NumColors.
    TPxQuantizer(TPxBitmap& Bitmap, std::span<TRGB> Palette, int NumColors, int Quality = -1,
                 int Method = 0);
    ~TPxQuantizer();
    TPxQuantizer(const TPxQuantizer&) = delete;
    TPxQuantizer& operator=(const TPxQuantizer&) = delete;

    // -1 for a colour missing from an exact palette; PaletteLength for a colour missing from
    // the picture's own (non-grey) palette.
    int IndexOfRGB(const TRGB& Color) const;

    // 0 NeuQuant, 1 median cut.
    int Method() const { return m_method; }
    bool IsGray() const { return m_is_gray; }
    bool HasExactPalette() const { return !m_exact_palette.empty(); }
    int NumColors() const { return m_num_colors; }

    // NeuQuant's sample factor (1..30) for a quality and a pixel count.
    static int SampleFactor(int Quality, std::int64_t Pixels);

private:
    bool build_exact_palette(std::span<TRGB> palette);
    int exact_index(const TRGB& c) const;

    TPxBitmap& as_rgb24(TPxBitmap& bitmap);

    // CMYK and 48-bit pictures are quantized through a 24-bit copy.
    std::unique_ptr<TPxBitmap> m_rgb24;
    TPxBitmap& m_bitmap;
    int m_method = 0;
    int m_num_colors = 0;
    bool m_is_gray = false;
    TPxPixelFormat m_format = pxNoFormat;
    int m_palette_length = 0;
    std::vector<TRGB> m_exact_palette;
    // Open-addressed set of the exact palette: 24-bit colour + 1 (0 = empty) and its index.
    std::vector<std::uint32_t> m_exact_keys;
    std::vector<std::int32_t> m_exact_index;
    // Grey pictures: palette index per grey level.
    std::vector<std::int32_t> m_gray_lookup;
    // pxPalette8 pictures that are not grey: the picture's palette.
    std::vector<TRGB> m_own_palette;
    std::unique_ptr<quantizer_detail::NeuQuant> m_neuquant;
    std::unique_ptr<quantizer_detail::MedianCut> m_median_cut;
};

}  // namespace trovane
