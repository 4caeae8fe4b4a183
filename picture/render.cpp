/*
 * Draws a picture onto a 24-bit picture or a platform bitmap, with zoom, clipping, blending and
 * opacity. DrawToTPxBitmap cuts the rectangles to the destination, builds tables that give the
 * source column and row for each destination column and row, and picks a render method by pixel
 * format. The render methods hand a colour-fetching function to one shared row loop, which 24-bit
 * pictures may bypass with whole-row copies. When a resampling filter applies, a scaled copy is
 * made first and drawn by a second call without a filter. The tables belong to the caller and can
 * serve later calls with the same drawn range.
 */
#include "picture/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "picture/bitmap.h"
#include "picture/cmyk.h"
#include "picture/color_adjust.h"
#include "platform/bitmap.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Entry i = Round(64 - 64 cos(i pi / 255)): 0 for 0, 128 for 255.
const std::array<int, 256>& cosine_table() {
    static const std::array<int, 256> t = [] {
        std::array<int, 256> a{};
        constexpr double kPi = 3.14159265358979323846;
        for (int i = 0; i < 256; ++i)
            a[i] = static_cast<int>(platform::Round(64.0 - 64.0 * std::cos(i * kPi / 255.0)));
        return a;
    }();
    return t;
}

inline std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// S is the source and D the destination, both 0..255. Each result has to lie in 0..255 too, since
// BlendPixel narrows it to a byte without a clamp. An op without a case leaves the destination as
// it is.
int blend_channel(int op, int S, int D) {
    switch (op) {
    case pxboCopy: return S;
    case pxboAdd: return clamp_byte(D + S);
    case pxboDifference: return std::abs(D - S);
    case pxboDivide: return clamp_byte(D / std::max(S, 1));
    // The shift divides by 256, not 255, so white times white gives 65025 >> 8 = 254.
    case pxboMultiply: return (D * S) >> 8;
    case pxboOr: return D | S;
    case pxboAnd: return D & S;
    case pxboXor: return D ^ S;
    case pxboLighten: return std::max(D, S);
    case pxboDarken: return std::min(D, S);
    case pxboAverage: return (D + S) >> 1;
    case pxboScreen: return 255 - (((255 - D) * (255 - S)) >> 8);
    case pxboNegation: return 255 - std::abs(255 - S - D);
    case pxboExclusion: return static_cast<std::uint8_t>(S + D - ((S * D) >> 7));
    case pxboOverlay:
        return D >= 128 ? static_cast<std::uint8_t>(255 - (((255 - S) * (255 - D)) >> 7))
                        : static_cast<std::uint8_t>((S * D) >> 7);
    case pxboHardLight:
        return S >= 128 ? static_cast<std::uint8_t>(255 - (((255 - S) * (255 - D)) >> 7))
                        : static_cast<std::uint8_t>((S * D) >> 7);
    case pxboSoftLight: {
        const double s = S / 255.0, d = D / 255.0;
        const double r = s < 0.5 ? 2 * d * s + d * d * (1 - 2 * s)
                                 : 2 * d * (1 - s) + std::sqrt(d) * (2 * s - 1);
        return clamp_byte(static_cast<int>(r * 255));
    }
    case pxboSoftLight2: {
        // Mixes multiply (m) and screen (sc) by D, so dark destinations lean to multiply. S = D =
        // 128 gives m = 64, sc = 192 and 64 + 64 = 128.
        const int m = (D * S) >> 8;
        const int sc = 255 - (((255 - D) * (255 - S)) >> 8);
        return clamp_byte(m + (((sc - m) * D) >> 8));
    }
    // The tests for 255 and 0 in the dodge and burn family keep the divisor from being zero. The
    // inverse ops are the same formulas with S and D exchanged, as Glow is to Reflect and Heat to
    // Freeze.
    case pxboColorDodge: return S == 255 ? 255 : std::min((D << 8) / (255 - S), 255);
    case pxboColorBurn: return S == 0 ? 0 : std::max(255 - ((255 - D) << 8) / S, 0);
    case pxboInverseDodge: return D == 255 ? 255 : std::min((S << 8) / (255 - D), 255);
    case pxboInverseBurn: return D == 0 ? 0 : std::max(255 - ((255 - S) << 8) / D, 0);
    // The sum picks the formula: S = D = 100 gives 12800 / 155 = 82, and S = D = 200 gives 255 -
    // 7040 / 200 = 220. Soft burn exchanges S and D.
    case pxboSoftDodge:
        if (S + D >= 256) return D == 0 ? 0 : std::max(255 - ((255 - S) << 7) / D, 0);
        return S == 255 ? 255 : std::min((D << 7) / (255 - S), 255);
    case pxboSoftBurn:
        if (S + D >= 256) return S == 0 ? 0 : std::max(255 - ((255 - D) << 7) / S, 0);
        return D == 255 ? 255 : std::min((S << 7) / (255 - D), 255);
    case pxboReflect: return S == 255 ? 255 : std::min(D * D / (255 - S), 255);
    case pxboGlow: return D == 255 ? 255 : std::min(S * S / (255 - D), 255);
    case pxboFreeze: return S == 0 ? 0 : std::max(255 - (255 - D) * (255 - D) / S, 0);
    case pxboHeat: return D == 0 ? 0 : std::max(255 - (255 - S) * (255 - S) / D, 0);
    case pxboSubtract: return clamp_byte(D + S - 256);
    // Each table value reaches 128, so white on white sums to 256 and needs the cap.
    case pxboInterpolation: return std::min(cosine_table()[S] + cosine_table()[D], 255);
    case pxboStamp: return clamp_byte(D + 2 * S - 256);
    default: return D;
    }
}

// The alpha blend: a of 255 gives the source exactly, a of 0 the destination.
inline std::uint8_t mix(int s, int d, int a) {
    // The 127 rounds to the nearest: s = 200, d = 100, a = 128 give 38427 / 255 = 150. The
    // numerator never passes 255 * 255 + 127, so the result fits a byte.
    return static_cast<std::uint8_t>((s * a + d * (255 - a) + 127) / 255);
}

// The colour adjustment of 24- and 48-bit pictures: offsets and contrast.
struct Adjust {
    bool on = false;
    int off_r = 0, off_g = 0, off_b = 0;
    std::int64_t k = 65536;
    explicit Adjust(const TPxBitmap& b) {
        on = b.ApplyChannelOffset() || b.Contrast() != 0;
        if (b.ApplyChannelOffset()) {
            off_r = b.ChannelOffset()[0];
            off_g = b.ChannelOffset()[1];
            off_b = b.ChannelOffset()[2];
        }
        const int c = b.Contrast();
        // Contrast 5 gives 1.5; -25 gives 1 - 5 / 10 = 0.5, and -100 gives 0, which turns each
        // channel to 128. The fall follows a square root, so small negative values act strongly.
        const double f = c >= 0 ? 1.0 + c / 10.0 : 1.0 - std::sqrt(static_cast<double>(-c)) / 10.0;
        k = platform::Trunc(f * 65536.0);
    }
    std::uint8_t channel(int v, int off) const {
        // The offset comes first, then the contrast stretches the distance from 128: at factor
        // 1.5, 200 becomes 72 * 1.5 + 128 = 236 and 100 becomes 86.
        const std::int64_t r = (static_cast<std::int64_t>(v + off - 128) * k) / 65536 + 128;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(r, 0, 255));
    }
    TRGB operator()(const TRGB& c) const {
        return TRGB{channel(c.b, off_b), channel(c.g, off_g), channel(c.r, off_r)};
    }
};

// The shared row loop: Fetch(source row, column) gives the colour before the blend step.
template <class Fetch>
void render(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin, bool adjust_and_blend,
            Fetch fetch) {
    const Adjust adjust(src);
    // With adjust_and_blend false the blend op, offsets and contrast are ignored; the one-bit,
    // palette, grey, float and CMYK renderers pass false.
    const bool blend = adjust_and_blend && a.BlendOp != pxboCopy;
    const bool adjust_on = adjust_and_blend && adjust.on;
    const TPxBitmap* alpha = nullptr;
    TPxBitmap* src_mut = const_cast<TPxBitmap*>(&src);
    if (alpha_twin && a.UseAlpha && src.HasAlphaChannel()) alpha = src_mut->AlphaChannel();
    const bool dest_memory = a.RowTable != nullptr;
    int prev_sy = -1;
    std::uint8_t* prev_row = nullptr;
    const int n = a.X2 - a.X1 + 1;
    for (int y = a.Y1; y <= a.Y2; ++y) {
        const int sy = a.YTable[y - a.Y1];
        // RowTable is indexed by the absolute destination row, YTable and XTable from the first
        // drawn row and column.
        std::uint8_t* drow = (dest_memory ? a.RowTable[y] : a.Dest->ScanLine(y)) + 3 * a.X1;
        // A row drawn from the same source row is copied finished, with whatever it was blended
        // over. Drawing with alpha or a blend op over a background that varies by row therefore
        // needs CopyRepeatedRows false.
        if (a.CopyRepeatedRows && dest_memory && sy == prev_sy && prev_row != nullptr) {
            std::memcpy(drow, prev_row, static_cast<std::size_t>(3 * n));
            continue;
        }
        const std::uint8_t* srow = src.ScanLine(sy);
        const std::uint8_t* arow = a.FullAlphaRow;
        bool alpha_by_source = false;
        // Rows below the end of the alpha channel count as opaque.
        if (alpha != nullptr && sy < alpha->Height()) {
            arow = alpha->ScanLine(sy);
            alpha_by_source = true;
        }
        auto* d = reinterpret_cast<TRGB*>(drow);
        for (int i = 0; i < n; ++i) {
            const int sx = a.XTable[i];
            TRGB s = fetch(srow, sx);
            // The order matters: adjusted colours enter the blend op, which reads the untouched
            // destination, and the alpha mix then weighs the blended colour against that same
            // destination.
            if (adjust_on) s = adjust(s);
            if (blend) s = BlendPixel(a.BlendOp, s, d[i]);
            if (alpha_twin) {
                // Opacity is a ceiling, not a factor: with 128, an alpha of 200 becomes 128 and
                // one of 50 stays 50.
                const int al = std::min<int>(a.Opacity, alpha_by_source ? arow[sx] : 255);
                if (al == 0) continue;
                if (al < 255) {
                    d[i] = TRGB{mix(s.b, d[i].b, al), mix(s.g, d[i].g, al), mix(s.r, d[i].r, al)};
                    continue;
                }
            }
            d[i] = s;
        }
        prev_sy = sy;
        prev_row = drow;
    }
}

void render_rgb24(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    const Adjust adjust(src);
    // Whole spans: 1:1, opaque, unchanged colours. A zoom that only truncates to 16384
    // (40002 columns drawn 40000 wide) is no 1:1: the table must run without a gap.
    const int n = a.X2 - a.X1 + 1;
    if (!alpha_twin && !adjust.on && a.BlendOp == pxboCopy && a.ZoomX == 16384 &&
        a.XTable[n - 1] - a.XTable[0] == n - 1) {
        for (int y = a.Y1; y <= a.Y2; ++y) {
            std::uint8_t* drow = (a.RowTable ? a.RowTable[y] : a.Dest->ScanLine(y)) + 3 * a.X1;
            // Only the columns have to run 1:1; the table still picks the row, so rows may repeat
            // or be skipped.
            const std::uint8_t* srow = src.ScanLine(a.YTable[y - a.Y1]);
            std::memcpy(drow, srow + 3 * a.XTable[0], static_cast<std::size_t>(3 * n));
        }
        return;
    }
    render(src, a, alpha_twin, true,
           [](const std::uint8_t* row, int x) { return reinterpret_cast<const TRGB*>(row)[x]; });
}

void render_rgb48(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    render(src, a, alpha_twin, true, [](const std::uint8_t* row, int x) {
        const auto* p = reinterpret_cast<const std::uint16_t*>(row) + 3 * x;
        return TRGB{static_cast<std::uint8_t>(p[2] >> 8), static_cast<std::uint8_t>(p[1] >> 8),
                    static_cast<std::uint8_t>(p[0] >> 8)};
    });
}

void render_bw1(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    render(src, a, alpha_twin, false, [](const std::uint8_t* row, int x) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20. A set bit is
        // white.
        const std::uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        return TRGB{v, v, v};
    });
}

void render_palette8(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    const TRGB* pal = src.Palette();
    static const TRGB kBlack[256] = {};
    if (pal == nullptr) pal = kBlack;
    render(src, a, alpha_twin, false,
           [pal](const std::uint8_t* row, int x) { return pal[row[x]]; });
}

// Grey pictures with a display range: values limited to Trunc(min)..Trunc(max) and spread
// over 0..255.
inline std::uint8_t range_grey(double v, double tlo, double thi, double lo, double hi) {
    // The bounds are truncated but the divisor is not: lo = 0.5 and hi = 4.5 limit v to 0..4 and
    // divide by 4.0. Callers handle hi == lo first, as it would divide by zero here.
    const double gv = (std::clamp(v, tlo, thi) - tlo) / (hi - lo) * 255.0;
    return gv <= 0 ? 0 : gv >= 255 ? 255 : static_cast<std::uint8_t>(gv);
}

void render_gray8(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    const double lo = src.DisplayMin(), hi = src.DisplayMax();
    if (hi == lo) {
        render(src, a, alpha_twin, false, [](const std::uint8_t* row, int x) {
            return TRGB{row[x], row[x], row[x]};
        });
        return;
    }
    const double tlo = static_cast<double>(platform::Trunc(lo)),
                 thi = static_cast<double>(platform::Trunc(hi));
    render(src, a, alpha_twin, false, [=](const std::uint8_t* row, int x) {
        const std::uint8_t g = range_grey(row[x], tlo, thi, lo, hi);
        return TRGB{g, g, g};
    });
}

void render_gray16(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    const double lo = src.DisplayMin(), hi = src.DisplayMax();
    if (hi == lo) {
        render(src, a, alpha_twin, false, [](const std::uint8_t* row, int x) {
            const std::uint8_t v =
                static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(row)[x] >> 8);
            return TRGB{v, v, v};
        });
        return;
    }
    const double tlo = static_cast<double>(platform::Trunc(lo)),
                 thi = static_cast<double>(platform::Trunc(hi));
    render(src, a, alpha_twin, false, [=](const std::uint8_t* row, int x) {
        const std::uint8_t g =
            range_grey(reinterpret_cast<const std::uint16_t*>(row)[x], tlo, thi, lo, hi);
        return TRGB{g, g, g};
    });
}

void render_float(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    const double lo = src.DisplayMin(), hi = src.DisplayMax();
    render(src, a, alpha_twin, false, [=](const std::uint8_t* row, int x) {
        double v = reinterpret_cast<const float*>(row)[x];
        double gv;
        // Without a range 0..1 spans black to white, so 0.5 gives 127. With one, the ends are used
        // untruncated, unlike in the integer grey formats.
        if (hi == lo) {
            gv = v * 255.0;
        } else {
            v = std::clamp(v, lo, hi);
            gv = (v - lo) / (hi - lo) * 255.0;
        }
        // NaN and values past the range give black or white, never an undefined conversion.
        const std::uint8_t out = !(gv > 0) ? 0 : gv >= 255 ? 255 : static_cast<std::uint8_t>(gv);
        return TRGB{out, out, out};
    });
}

void render_cmyk(const TPxBitmap& src, const TPxRenderArgs& a, bool alpha_twin) {
    render(src, a, alpha_twin, false, [](const std::uint8_t* row, int x) {
        TRGB c;
        CMYKToRGB(row + 4 * x, c);
        return c;
    });
}

}  // namespace

TRGB BlendPixel(TPxBlendOp Op, const TRGB& S, const TRGB& D) {
    // This relies on the order of the enumeration: the ops up to pxboStamp work on one channel at
    // a time, the later ones need the whole colour.
    if (Op <= pxboStamp)
        return TRGB{static_cast<std::uint8_t>(blend_channel(Op, S.b, D.b)),
                    static_cast<std::uint8_t>(blend_channel(Op, S.g, D.g)),
                    static_cast<std::uint8_t>(blend_channel(Op, S.r, D.r))};
    switch (Op) {
    case pxboRed: return TRGB{D.b, D.g, S.r};
    case pxboGreen: return TRGB{D.b, S.g, D.r};
    case pxboBlue: return TRGB{S.b, D.g, D.r};
    case pxboHue:
    case pxboSaturation:
    case pxboColor:
    case pxboHueLightness: {
        double sh, ss, sl, dh, ds, dl;
        RGBToHSL(S, sh, ss, sl);
        RGBToHSL(D, dh, ds, dl);
        if (Op == pxboHue) return HSLToRGB(sh, ds, dl);
        if (Op == pxboSaturation) return HSLToRGB(dh, ss, dl);
        if (Op == pxboColor) return HSLToRGB(sh, ss, dl);
        return HSLToRGB(sh, ds, sl);
    }
    default: return D;
    }
}

// The plain and Alpha variants differ in a flag: without it Opacity and the alpha channel are not
// read. No range is checked on this path, so X1..Y2 and the table entries must already lie inside
// both pictures, as DrawToTPxBitmap arranges.
void TPxBitmap::RenderRGB24(const TPxRenderArgs& A) const { render_rgb24(*this, A, false); }
void TPxBitmap::RenderRGB24Alpha(const TPxRenderArgs& A) const { render_rgb24(*this, A, true); }
void TPxBitmap::RenderBW1(const TPxRenderArgs& A) const { render_bw1(*this, A, false); }
void TPxBitmap::RenderBW1Alpha(const TPxRenderArgs& A) const { render_bw1(*this, A, true); }
void TPxBitmap::RenderGray8(const TPxRenderArgs& A) const { render_gray8(*this, A, false); }
void TPxBitmap::RenderGray8Alpha(const TPxRenderArgs& A) const { render_gray8(*this, A, true); }
void TPxBitmap::RenderPalette8(const TPxRenderArgs& A) const { render_palette8(*this, A, false); }
void TPxBitmap::RenderPalette8Alpha(const TPxRenderArgs& A) const {
    render_palette8(*this, A, true);
}
void TPxBitmap::RenderGray16(const TPxRenderArgs& A) const { render_gray16(*this, A, false); }
void TPxBitmap::RenderGray16Alpha(const TPxRenderArgs& A) const { render_gray16(*this, A, true); }
void TPxBitmap::RenderFloat(const TPxRenderArgs& A) const { render_float(*this, A, false); }
void TPxBitmap::RenderFloatAlpha(const TPxRenderArgs& A) const { render_float(*this, A, true); }
void TPxBitmap::RenderCMYK(const TPxRenderArgs& A) const { render_cmyk(*this, A, false); }
void TPxBitmap::RenderCMYKAlpha(const TPxRenderArgs& A) const { render_cmyk(*this, A, true); }
void TPxBitmap::RenderRGB48(const TPxRenderArgs& A) const { render_rgb48(*this, A, false); }
void TPxBitmap::RenderRGB48Alpha(const TPxRenderArgs& A) const { render_rgb48(*this, A, true); }

// Works in steps whose order matters: the rectangles are cut to Dest, a filter redirects to a
// scaled copy, the clip rectangle narrows the drawn range, the tables are made or reused, and
// entries outside the source are trimmed before a renderer runs. Dest has to be 24-bit, otherwise
// nothing is drawn.
void TPxBitmap::DrawToTPxBitmap(TPxBitmap& Dest, TPxDrawTables& Tables, const TRect* ClipRect,
                                int DstX, int DstY, int DstWidth, int DstHeight, int SrcX, int SrcY,
                                int SrcWidth, int SrcHeight, bool UseAlpha, bool CopyRepeatedRows,
                                std::uint8_t Opacity, TResampleFilter Filter, bool FreeTables,
                                TPxBlendOp BlendOp) {
    // Puts the access flags back on each way out, exceptions included.
    struct FlagsGuard {
        const TPxBitmap& b;
        std::uint8_t old;
        ~FlagsGuard() { b.AccessFlags = old; }
    } guard{*this, AccessFlags};
    AccessFlags = kAccessRead;
    // Each return below calls this first, so FreeTables holds for calls that draw nothing as well.
    auto finish = [&] {
        if (FreeTables) Tables.Clear();
    };
    // Negative sizes draw nothing, as zero sizes do.
    if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0 || IsEmpty() ||
        Dest.IsEmpty() || Dest.PixelFormat() != pxRGB24 || DstX >= Dest.Width() ||
        DstY >= Dest.Height()) {
        finish();
        return;
    }
    // Source pixels per destination pixel, taken before any cut: later steps change the sizes by
    // whole pixels, and a ratio of cut sizes would shift the scale.
    const double zx = static_cast<double>(SrcWidth) / DstWidth;
    const double zy = static_cast<double>(SrcHeight) / DstHeight;
    if (DstX < 0) {
        // With DstX = -10 and a ratio of 2, the source starts 20 columns further on and loses them
        // from its width, and the destination loses 10.
        const int cut = static_cast<int>(platform::Trunc(-static_cast<double>(DstX) * zx));
        DstWidth += DstX;
        SrcX += cut;
        SrcWidth -= cut;
        DstX = 0;
    }
    if (DstY < 0) {
        const int cut = static_cast<int>(platform::Trunc(-static_cast<double>(DstY) * zy));
        DstHeight += DstY;
        SrcY += cut;
        SrcHeight -= cut;
        DstY = 0;
    }
    // A destination entirely left of or above Dest is clipped away, never drawn with a
    // negative size.
    if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) {
        finish();
        return;
    }
    if (DstX + DstWidth > Dest.Width()) {
        const int excess = DstX + DstWidth - Dest.Width();
        DstWidth -= excess;
        SrcWidth -= static_cast<int>(platform::Trunc(excess * zx));
    }
    if (DstY + DstHeight > Dest.Height()) {
        const int excess = DstY + DstHeight - Dest.Height();
        DstHeight -= excess;
        SrcHeight -= static_cast<int>(platform::Trunc(excess * zy));
    }
    if (SrcWidth <= 0 || SrcHeight <= 0) {
        finish();
        return;
    }

    const TPxPixelFormat pf = PixelFormat();
    // Filters act on one-bit and 24-bit pictures whose size changes; the rest falls through to the
    // table lookup below.
    if (Filter != rfNone && (SrcWidth != DstWidth || SrcHeight != DstHeight) &&
        (pf == pxBW1 || pf == pxRGB24)) {
        const int sx = std::clamp(SrcX, 0, Width() - 1), sy = std::clamp(SrcY, 0, Height() - 1);
        const int sw = std::min(SrcWidth, Width() - sx), sh = std::min(SrcHeight, Height() - sy);
        const bool alpha_in_use = UseAlpha && HasAlphaChannel() && !AlphaChannel()->Full();
        const bool projection = Filter == rfProjectBW || Filter == rfProjectWB;
        TPxBitmap scaled;
        scaled.SetLocation(pxMemory);
        // Box averaging is for shrinking on both sides; a projection filter or alpha that matters
        // takes the general way, which also carries the alpha channel over.
        if (pf == pxBW1 && !projection && !alpha_in_use && DstWidth < sw && DstHeight < sh) {
            // A shrunk one-bit picture: each pixel the share of white in its box.
            scaled.Allocate(DstWidth, DstHeight, pxRGB24);
            ShrinkBWToGray(*this, sx, sy, sx + sw - 1, sy + sh - 1, scaled);
        } else {
            // The colours and the alpha channel are resampled apart: the colours of
            // transparent pixels stay as they are, so no grey bleeds into the edges.
            TPxBitmap part;
            part.SetLocation(pxMemory);
            part.Allocate(sw, sh, pf);
            CopyRectTo(part, sx, sy, 0, 0, sw, sh);
            scaled.Allocate(DstWidth, DstHeight, pf);
            ResampleBitmap(part, scaled, Filter);
            if (HasAlphaChannel()) {
                TPxBitmap* a = AlphaChannel();
                TPxBitmap alpha_part;
                alpha_part.SetLocation(pxMemory);
                alpha_part.Allocate(sw, sh, a->PixelFormat());
                a->CopyRectTo(alpha_part, sx, sy, 0, 0, sw, sh);
                TPxBitmap* sa = scaled.AlphaChannel();
                ResampleGray8(alpha_part, *sa, Filter);
                // The second call tests Full() to decide whether alpha is read, so the flag must
                // follow the resampled channel.
                sa->SetFull(a->Full());
            }
        }
        // Offsets and contrast are applied while drawing, so the scaled bitmap has to carry the
        // settings into the second call.
        for (int i = 0; i < 4; ++i) scaled.SetChannelOffset(i, ChannelOffset()[i]);
        scaled.SetApplyChannelOffset(ApplyChannelOffset());
        scaled.SetContrast(Contrast());
        // Separate tables, because their columns count from 0 in the scaled copy. In the caller's
        // Tables they would match the same destination range next time and pick the wrong source
        // columns. Passing rfNone ends the recursion after one level.
        TPxDrawTables own;
        scaled.DrawToTPxBitmap(Dest, own, ClipRect, DstX, DstY, DstWidth, DstHeight, 0, 0,
                               scaled.Width(), scaled.Height(), UseAlpha, CopyRepeatedRows, Opacity,
                               rfNone, true, BlendOp);
        finish();
        return;
    }

    // The drawn range: the destination rectangle within the clip rectangle.
    int x1 = DstX, y1 = DstY, x2 = DstX + DstWidth - 1, y2 = DstY + DstHeight - 1;
    if (ClipRect != nullptr) {
        // Right and Bottom are inclusive, like x2 and y2.
        x1 = std::max(x1, ClipRect->Left);
        y1 = std::max(y1, ClipRect->Top);
        x2 = std::min(x2, ClipRect->Right);
        y2 = std::min(y2, ClipRect->Bottom);
    }
    if (x1 > x2 || y1 > y2) {
        finish();
        return;
    }
    // Only the destination range is compared. A caller that keeps Tables while the source
    // rectangle, the zoom or the destination changes has to clear them first.
    const bool reuse = Tables.X1 == x1 && Tables.X2 == x2 && Tables.Y1 == y1 && Tables.Y2 == y2 &&
                       !Tables.XTable.empty() && !Tables.YTable.empty();
    if (!reuse) {
        Tables.XTable.resize(static_cast<std::size_t>(x2 - x1 + 1));
        Tables.YTable.resize(static_cast<std::size_t>(y2 - y1 + 1));
        // Positions count from DstX, not from the clipped x1, so a clipped draw picks the same
        // source columns as a full one. A ratio of 0.5 with SrcX = 0 gives 0, 0, 1, 1.
        for (int x = x1; x <= x2; ++x)
            Tables.XTable[x - x1] = static_cast<int>(platform::Trunc((x - DstX) * zx + SrcX));
        for (int y = y1; y <= y2; ++y)
            Tables.YTable[y - y1] = static_cast<int>(platform::Trunc((y - DstY) * zy + SrcY));
        Tables.RowTable.clear();
        if (Dest.Location() == pxMemory) {
            // One address per row of Dest, not just the drawn ones, as the row loop indexes by
            // absolute y. For other locations the table stays empty and rows come from ScanLine.
            Tables.RowTable.resize(static_cast<std::size_t>(Dest.Height()));
            for (int y = 0; y < Dest.Height(); ++y) Tables.RowTable[y] = Dest.ScanLine(y);
        }
        Tables.X1 = x1;
        Tables.X2 = x2;
        Tables.Y1 = y1;
        Tables.Y2 = y2;
    }
    // Columns and rows whose table entry falls outside this picture are not drawn.
    int i1 = 0, i2 = x2 - x1;
    while (i1 <= i2 && (Tables.XTable[i1] < 0 || Tables.XTable[i1] >= Width())) ++i1;
    while (i2 >= i1 && (Tables.XTable[i2] < 0 || Tables.XTable[i2] >= Width())) --i2;
    // Trimming the ends is enough because the ratios are positive and the entries never decrease:
    // rows -1, 0, 1, 2 of a picture two high leave 0 and 1.
    int j1 = 0, j2 = y2 - y1;
    while (j1 <= j2 && (Tables.YTable[j1] < 0 || Tables.YTable[j1] >= Height())) ++j1;
    while (j2 >= j1 && (Tables.YTable[j2] < 0 || Tables.YTable[j2] >= Height())) --j2;
    if (i1 > i2 || j1 > j2) {
        finish();
        return;
    }

    TPxRenderArgs a;
    a.Dest = &Dest;
    a.RowTable = Tables.RowTable.empty() ? nullptr : Tables.RowTable.data();
    a.X1 = x1 + i1;
    a.X2 = x1 + i2;
    a.Y1 = y1 + j1;
    a.Y2 = y1 + j2;
    // The pointers move along with X1 and Y1, so entry 0 still belongs to the first drawn column
    // or row.
    a.XTable = Tables.XTable.data() + i1;
    a.YTable = Tables.YTable.data() + j1;
    a.ZoomX = static_cast<int>(platform::Trunc(zx * 16384.0));
    a.ZoomY = static_cast<int>(platform::Trunc(zy * 16384.0));
    a.CopyRepeatedRows = CopyRepeatedRows;
    a.Opacity = Opacity;
    a.BlendOp = BlendOp;
    bool use_alpha = false;
    if (UseAlpha && HasAlphaChannel()) use_alpha = !AlphaChannel()->Full();
    a.UseAlpha = use_alpha;
    // Declared outside the block because a.FullAlphaRow points into it until the renderer returns.
    std::vector<std::uint8_t> full_row;
    const bool alpha_path = Opacity < 255 || use_alpha;
    if (alpha_path) {
        full_row.assign(static_cast<std::size_t>(std::max(Width(), 1)), 255);
        a.FullAlphaRow = full_row.data();
    }
    const std::uint8_t dest_flags = Dest.AccessFlags;
    Dest.AccessFlags = kAccessRead | kAccessWrite;
    switch (pf) {
    case pxRGB24: alpha_path ? RenderRGB24Alpha(a) : RenderRGB24(a); break;
    case pxBW1: alpha_path ? RenderBW1Alpha(a) : RenderBW1(a); break;
    case pxGray8: alpha_path ? RenderGray8Alpha(a) : RenderGray8(a); break;
    case pxPalette8: alpha_path ? RenderPalette8Alpha(a) : RenderPalette8(a); break;
    case pxGray16: alpha_path ? RenderGray16Alpha(a) : RenderGray16(a); break;
    case px32f: alpha_path ? RenderFloatAlpha(a) : RenderFloat(a); break;
    case pxCMYK: alpha_path ? RenderCMYKAlpha(a) : RenderCMYK(a); break;
    case pxRGB48: alpha_path ? RenderRGB48Alpha(a) : RenderRGB48(a); break;
    default: break;
    }
    Dest.AccessFlags = dest_flags;
    finish();
}

void TPxBitmap::DrawToTPxBitmapSimple(TPxBitmap& Dest, int DstX, int DstY, int DstWidth,
                                      int DstHeight, int SrcX, int SrcY, int SrcWidth,
                                      int SrcHeight, std::uint8_t Opacity, TResampleFilter Filter,
                                      TPxBlendOp BlendOp) {
    // CopyRepeatedRows stays false below: with alpha in use, rows from one source row can differ
    // by their background.
    TPxDrawTables tables;
    DrawToTPxBitmap(Dest, tables, nullptr, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY, SrcWidth,
                    SrcHeight, true, false, Opacity, Filter, true, BlendOp);
}

void TPxBitmap::DrawToTBitmap(platform::TBitmap& Dest, TPxDrawTables& Tables, const TRect* ClipRect,
                              int DstX, int DstY, int DstWidth, int DstHeight, int SrcX, int SrcY,
                              int SrcWidth, int SrcHeight, bool UseAlpha, bool CopyRepeatedRows,
                              std::uint8_t Opacity, TResampleFilter Filter, bool FreeTables,
                              TPxBlendOp BlendOp) {
    TPxBitmap wrap;
    wrap.WrapTBitmap(&Dest, false);
    // Row addresses of a platform bitmap stay valid, but the table is made for each call.
    Tables.RowTable.clear();
    // No drawn range ends at -1, since x2 is at least 0 by then, so the reuse test fails and the
    // tables are built for this call's Dest.
    Tables.X2 = -1;
    DrawToTPxBitmap(wrap, Tables, ClipRect, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY, SrcWidth,
                    SrcHeight, UseAlpha, CopyRepeatedRows, Opacity, Filter, FreeTables, BlendOp);
}

void TPxBitmap::DrawToTBitmapSimple(platform::TBitmap& Dest, int DstX, int DstY, int DstWidth,
                                    int DstHeight, int SrcX, int SrcY, int SrcWidth, int SrcHeight,
                                    std::uint8_t Opacity, TResampleFilter Filter,
                                    TPxBlendOp BlendOp) {
    TPxDrawTables tables;
    DrawToTBitmap(Dest, tables, nullptr, DstX, DstY, DstWidth, DstHeight, SrcX, SrcY, SrcWidth,
                  SrcHeight, true, false, Opacity, Filter, true, BlendOp);
}

}  // namespace trovane
