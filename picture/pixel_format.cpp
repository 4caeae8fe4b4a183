/*
 * Converts pictures between pixel formats and fills them from platform bitmaps, masks and
 * device-independent bitmaps. ConvertPixelFormat moves the old content to a temporary, allocates
 * the new format and calls ConvertPixelsFrom, which goes through 24 bits for pairs without a
 * direct rule and leaves the pixels to convert_rows. A picture stored in a platform bitmap takes
 * another path, convert_tbitmap, which changes that bitmap in place. One-bit output follows the
 * picture's BWConversion, ordered dither or threshold. Destination rows are unmapped while write
 * access is still held.
 */
#include "picture/pixel_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/cmyk.h"
#include "picture/color_adjust.h"
#include "picture/dib.h"
#include "picture/helpers.h"
#include "picture/mask.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "platform/bitmap.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// The Bayer matrix by its recursion M(2n) = [[4M, 4M + 2], [4M + 3, 4M + 1]] from M(1) = [0].
constexpr std::array<std::array<std::uint8_t, 8>, 8> make_bayer() {
    // Each round doubles the filled corner from n to 2n, in place. v is taken before the top-left
    // cell is overwritten, because all four quadrants need the old value. [0] becomes [0 2; 3 1],
    // and after three rounds the cells hold 0..63.
    std::array<std::array<std::uint8_t, 8>, 8> m{};
    for (int n = 1; n < 8; n *= 2) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int v = 4 * m[i][j];
                m[i][j] = static_cast<std::uint8_t>(v);
                m[i][j + n] = static_cast<std::uint8_t>(v + 2);
                m[i + n][j] = static_cast<std::uint8_t>(v + 3);
                m[i + n][j + n] = static_cast<std::uint8_t>(v + 1);
            }
    }
    return m;
}
constexpr auto kBayer = make_bayer();
// Over the three rounds cell [0][1] goes 2, 8, 32 and cell [1][0] goes 3, 12, 48.
static_assert(kBayer[0][1] == 32 && kBayer[1][0] == 48 && kBayer[1][7] == 26);

// Dither level 64 is above every matrix value: pure white stays white.
constexpr int kWhiteLevel = 64;

inline int L8(int r, int g, int b) {
    return (r * GrayWeightR + g * GrayWeightG + b * GrayWeightB) / 100;
}
inline int L8(const TRGB& c) { return L8(c.r, c.g, c.b); }
// (212 R + 713 G + 75 B) x 257 / 1000 for bytes.
inline std::uint16_t L16(const TRGB& c) {
    // The factors are 212, 713 and 75 times 257, so white gives 255 x 257000 / 1000 = 65535
    // exactly. The sum before the division is at most 65535000 and fits an int.
    return static_cast<std::uint16_t>((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000);
}
inline std::uint16_t L16(const TRGB48& c) {
    return static_cast<std::uint16_t>(
        (212 * std::int64_t{c.r} + 713 * std::int64_t{c.g} + 75 * std::int64_t{c.b}) / 1000);
}
inline float LF(double r, double g, double b) {
    // The weights add up to 1, so white gives 1.0.
    return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255);
}
inline float LF(const TRGB& c) { return LF(c.r, c.g, c.b); }
// 65535 is full scale, so that white is 1.0 as it is from 8-bit pixels.
inline float LF(const TRGB48& c) {
    return LF(c.r * (255 / 65535.0), c.g * (255 / 65535.0), c.b * (255 / 65535.0));
}
inline TRGB hi_bytes(const TRGB48& c) {
    // TRGB is built blue first. Taking the high byte undoes the widening by 257 used for the
    // opposite direction: 200 x 257 = 51400 = 0xC8C8, and its high byte is 200.
    return TRGB{static_cast<std::uint8_t>(c.b >> 8), static_cast<std::uint8_t>(c.g >> 8),
                static_cast<std::uint8_t>(c.r >> 8)};
}
// Trunc(v x scale) saturated to 0..scale, without undefined behaviour for values far
// outside 0..1 or NaN: a value a hair above 1.0 stays white instead of wrapping to black.
inline std::int64_t trunc_scaled(float v, double scale) {
    return std::clamp<std::int64_t>(platform::DoubleToInt64Clamped(static_cast<double>(v) * scale),
                                    0, static_cast<std::int64_t>(scale));
}
// 8-bit luminance to the dither level 0..63, white to 64.
inline int dither_level(int l8) { return l8 >= 255 ? kWhiteLevel : std::max(l8, 0) / 4; }

template <class T>
inline T* row_as(std::uint8_t* p) {
    return reinterpret_cast<T*>(p);
}
template <class T>
inline const T* row_as(const std::uint8_t* p) {
    return reinterpret_cast<const T*>(p);
}
// Copies the bytes, so that 16-bit, 48-bit and float pixels can be read at any address and without
// breaking the aliasing rules. store does the same for writing.
template <class T>
inline T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// One-bit rows are written a byte at a time, so the padding stays zero.
template <class Bit>
void write_bits(std::uint8_t* d, int width, Bit bit) {
    std::uint8_t acc = 0;
    for (int x = 0; x < width; ++x) {
        if (bit(x)) acc |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        if ((x & 7) == 7) {
            d[x >> 3] = acc;
            acc = 0;
        }
    }
    // Flushes an unfinished last byte: at width 10, pixels 8 and 9 land in the top two bits of
    // d[1].
    if ((width & 7) != 0) d[width >> 3] = acc;
}
inline bool bit_of(const std::uint8_t* s, int x) { return (s[x >> 3] & (0x80 >> (x & 7))) != 0; }

// Gives entry i the grey value i, so that grey pixels can be stored directly as indices. A picture
// without a palette is left alone.
void gray_ramp(TPxBitmap& b) {
    TRGB* p = b.Palette();
    if (p == nullptr) return;
    for (int i = 0; i < 256; ++i)
        p[i] = TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                    static_cast<std::uint8_t>(i)};
}

// The destination's rows are written back before its flags return.
struct ConvertScope {
    CopyAccessScope flags;
    const TPxBitmap& dest;
    ConvertScope(const TPxBitmap& source, const TPxBitmap& d) : flags(source, d), dest(d) {}
    // A destructor's body runs before its members are destroyed, so the rows are unmapped while
    // flags is still in force.
    ~ConvertScope() { dest.UnmapAllRows(); }
};

// The result has 256 entries whatever the picture's palette length, so that any byte pixel is a
// valid index; entries the picture lacks are black.
std::vector<TRGB> palette_of(const TPxBitmap& b) {
    std::vector<TRGB> p(256, TRGB{0, 0, 0});
    for (int i = 0; i < std::min(b.PaletteLength(), 256); ++i) b.GetPaletteEntry(i, p[i]);
    return p;
}

// Ordered dither into a one-bit picture. With bright_cut, colours whose channels are all
// above 250 count as white (the colour reduction's own rule).
void ordered_to_bw1(TPxBitmap& src, TPxBitmap& dst, bool bright_cut) {
    const int w = src.Width();
    const int h = src.Height();
    const TPxPixelFormat f = src.PixelFormat();
    // Palette pixels need one luminance per entry rather than one per pixel, so the levels are
    // worked out up front.
    std::array<int, 256> pal_level{};
    if (f == pxPalette8) {
        const std::vector<TRGB> pal = palette_of(src);
        for (int i = 0; i < 256; ++i) pal_level[i] = dither_level(L8(pal[i]));
    }
    for (int y = 0; y < h && !OperationsAborted(); ++y) {
        const std::uint8_t* s = src.ScanLine(y);
        std::uint8_t* d = dst.ScanLine(y);
        const int yy = y & 7;
        auto level = [&](int x) -> int {
            switch (f) {
            case pxPalette8: return pal_level[s[x]];
            case pxGray8: return dither_level(s[x]);
            case pxGray16: {
                const std::uint16_t v = load<std::uint16_t>(s + 2 * x);
                // Dividing by 1024 maps 0..65534 to 0..63; full scale is raised to the white
                // level, as 255 is for 8-bit grey.
                return v == 0xFFFF ? kWhiteLevel : v / 1024;
            }
            case pxRGB24: {
                const TRGB& c = row_as<TRGB>(s)[x];
                // Only this format applies bright_cut: (251, 252, 253) becomes plain white here,
                // while without the flag it would get level 62 or 63 and could leave black dots.
                if (bright_cut && c.r > 250 && c.g > 250 && c.b > 250) return kWhiteLevel;
                return dither_level(L8(c));
            }
            case px32f: {
                // Floating-point grey dithers as its 8-bit value would.
                const std::int64_t v = trunc_scaled(load<float>(s + 4 * x), 255);
                return dither_level(static_cast<int>(std::clamp<std::int64_t>(v, 0, 255)));
            }
            case pxRGB48: return dither_level(L8(hi_bytes(load<TRGB48>(s + 6 * x))));
            // Formats without a rule get level 0, which no cell is below, and so turn black.
            default: return 0;
            }
        };
        // A pixel is white when its level exceeds the cell. Level 0 is always black and 64 always
        // white; level 32 exceeds the cells 0..31 and whitens half of an 8 x 8 tile. The column
        // selects the first index of the matrix, the row the second.
        write_bits(d, w, [&](int x) { return level(x) > kBayer[x & 7][yy]; });
    }
}

void rgb24_to_palette8(TPxBitmap& src, TPxBitmap& dst) {
    // The picture's palette holds 256 entries, so no index may reach past it.
    const int colours = std::clamp(dst.QuantizeColors(), 1, 256);
    std::vector<TRGB> palette(256, TRGB{0, 0, 0});
    // Constructing the quantizer fills palette, which is why the copy to the picture comes after
    // it.
    TPxQuantizer q(src, palette, colours, -1, 0);
    if (TRGB* p = dst.Palette()) std::copy(palette.begin(), palette.end(), p);
    const int w = src.Width();
    for (int y = 0; y < src.Height(); ++y) {
        const TRGB* s = row_as<const TRGB>(src.ScanLine(y));
        std::uint8_t* d = dst.ScanLine(y);
        TRGB last{};
        int last_index = -1;
        for (int x = 0; x < w; ++x) {
            // Runs of one colour reuse the last index instead of searching again. The -1 forces a
            // search for the first pixel of a row, when last holds no real colour yet.
            if (last_index < 0 || !(s[x] == last)) {
                last = s[x];
                // Keeps a negative "not found" result from wrapping to a high index in the byte.
                last_index = std::clamp(q.IndexOfRGB(s[x]), 0, 255);
            }
            d[x] = static_cast<std::uint8_t>(last_index);
        }
    }
}

// The pixel rules of every pair whose source is not converted to 24 bits first.
void convert_rows(TPxBitmap& src, TPxBitmap& dst) {
    const TPxPixelFormat sf = src.PixelFormat();
    const TPxPixelFormat df = dst.PixelFormat();
    const int w = src.Width();
    const int h = src.Height();

    // One-bit output is handed to routines that work on the whole picture and write their own
    // rows, so the pixel switch below has no case with pxBW1 as its target.
    if (df == pxBW1) {
        if (dst.BWConversion() == pxbwOrdered)
            ordered_to_bw1(src, dst, false);
        else
            ThresholdToBW1(src, dst, kThresholdAverage, nullptr);
        return;
    }
    if (sf == pxRGB24 && df == pxPalette8) {
        rgb24_to_palette8(src, dst);
        return;
    }
    // The palette must match the indices written below: one-bit sources store 0 and 1 for black
    // and white, while grey and floating-point sources store the grey value itself and need the
    // ramp.
    if (df == pxPalette8) {
        if (sf == pxBW1) {
            if (TRGB* p = dst.Palette()) {
                p[0] = TRGB{0, 0, 0};
                p[1] = TRGB{255, 255, 255};
            }
        } else {
            gray_ramp(dst);
        }
    }

    const std::vector<TRGB> pal = palette_of(src);
    for (int y = 0; y < h && !OperationsAborted(); ++y) {
        const std::uint8_t* s = src.ScanLine(y);
        std::uint8_t* d = dst.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Pairs missing from this switch leave the destination's pixels as they are.
            // ConvertPixelsFrom therefore has to send CMYK pairs other than those with 24 bits,
            // and 48-bit to palette, through pxRGB24 first.
            switch (sf) {
            case pxBW1: {
                const bool on = bit_of(s, x);
                switch (df) {
                case pxPalette8: d[x] = on ? 1 : 0; break;
                case pxGray8: d[x] = on ? 255 : 0; break;
                case pxGray16: store<std::uint16_t>(d + 2 * x, on ? 65535 : 0); break;
                case pxRGB24: row_as<TRGB>(d)[x] = on ? TRGB{255, 255, 255} : TRGB{0, 0, 0}; break;
                case px32f: store<float>(d + 4 * x, on ? 1.0f : 0.0f); break;
                case pxRGB48: {
                    const std::uint16_t v = on ? 65535 : 0;
                    store(d + 6 * x, TRGB48{v, v, v});
                    break;
                }
                default: break;
                }
                break;
            }
            case pxPalette8:
            case pxRGB24: {
                // Palette pixels are looked up first and then share the 24-bit rules. pal has 256
                // entries, so a stray index reads black.
                const TRGB c = sf == pxRGB24 ? row_as<TRGB>(s)[x] : pal[s[x]];
                switch (df) {
                case pxGray8: d[x] = static_cast<std::uint8_t>(L8(c)); break;
                case pxGray16: store(d + 2 * x, L16(c)); break;
                case pxRGB24: row_as<TRGB>(d)[x] = c; break;
                case px32f: store(d + 4 * x, LF(c)); break;
                case pxRGB48:
                    // Multiplying by 257 repeats the byte in both halves, 0x12 to 0x1212, and
                    // takes 255 to exactly 65535; a shift by 8 would stop at 65280.
                    store(d + 6 * x, TRGB48{static_cast<std::uint16_t>(c.r * 257),
                                            static_cast<std::uint16_t>(c.g * 257),
                                            static_cast<std::uint16_t>(c.b * 257)});
                    break;
                case pxCMYK: store(d + 4 * x, RGBToCMYK(c)); break;
                default: break;
                }
                break;
            }
            case pxGray8: {
                const std::uint8_t g = s[x];
                switch (df) {
                case pxPalette8: d[x] = g; break;
                case pxGray16:
                    store<std::uint16_t>(d + 2 * x, static_cast<std::uint16_t>(g * 257));
                    break;
                case pxRGB24: row_as<TRGB>(d)[x] = TRGB{g, g, g}; break;
                case px32f: store(d + 4 * x, static_cast<float>(g / 255.0)); break;
                case pxRGB48: {
                    const auto v = static_cast<std::uint16_t>(g * 257);
                    store(d + 6 * x, TRGB48{v, v, v});
                    break;
                }
                default: break;
                }
                break;
            }
            case pxGray16: {
                const std::uint16_t v = load<std::uint16_t>(s + 2 * x);
                // The low byte is dropped, not rounded: 0x80FF becomes 0x80.
                const auto hi = static_cast<std::uint8_t>(v >> 8);
                switch (df) {
                case pxPalette8:
                case pxGray8: d[x] = hi; break;
                case pxRGB24: row_as<TRGB>(d)[x] = TRGB{hi, hi, hi}; break;
                case px32f: store(d + 4 * x, static_cast<float>(v / 65535.0)); break;
                case pxRGB48: store(d + 6 * x, TRGB48{v, v, v}); break;
                default: break;
                }
                break;
            }
            case px32f: {
                const float v = load<float>(s + 4 * x);
                switch (df) {
                case pxPalette8:
                // Values are cut, not rounded, after scaling: 0.5 x 255 = 127.5 gives 127, and
                // anything above 1.0 gives 255.
                case pxGray8: d[x] = static_cast<std::uint8_t>(trunc_scaled(v, 255)); break;
                case pxGray16:
                    store(d + 2 * x, static_cast<std::uint16_t>(trunc_scaled(v, 65535)));
                    break;
                case pxRGB24: {
                    const auto b = static_cast<std::uint8_t>(trunc_scaled(v, 255));
                    row_as<TRGB>(d)[x] = TRGB{b, b, b};
                    break;
                }
                case pxRGB48: {
                    const auto wv = static_cast<std::uint16_t>(trunc_scaled(v, 65535));
                    store(d + 6 * x, TRGB48{wv, wv, wv});
                    break;
                }
                default: break;
                }
                break;
            }
            case pxCMYK:
                // CMYK has this one direct target; other formats are reached from 24 bits.
                if (df == pxRGB24) CMYKToRGB(s + 4 * x, row_as<TRGB>(d)[x]);
                break;
            case pxRGB48: {
                const TRGB48 c = load<TRGB48>(s + 6 * x);
                switch (df) {
                // Reduces to bytes before weighting, so a 48-bit pixel gives the same grey as its
                // 24-bit version would.
                case pxGray8: d[x] = static_cast<std::uint8_t>(L8(hi_bytes(c))); break;
                case pxGray16: store(d + 2 * x, L16(c)); break;
                case pxRGB24: row_as<TRGB>(d)[x] = hi_bytes(c); break;
                case px32f: store(d + 4 * x, LF(c)); break;
                default: break;
                }
                break;
            }
            default: break;
            }
        }
    }
}

// Moves Source's alpha channel to Dest (Dest's own is dropped when Source has none).
void move_alpha(TPxBitmap& dest, TPxBitmap& source) {
    if (!source.HasAlphaChannel()) {
        dest.RemoveAlphaChannel();
        return;
    }
    // The channel is moved rather than copied: source ends up without alpha, even if one of the
    // pointers is null and nothing could be transferred.
    TPxBitmap* to = dest.AlphaChannel();
    TPxBitmap* from = source.AlphaChannel();
    if (to != nullptr && from != nullptr) from->TransferTo(*to);
    source.RemoveAlphaChannel();
}

// Gives bmp a one-bit format with black at 0 and white at 1, the meaning the bits have in pxBW1.
// It is shrunk to 1 x 1 first, so the format change has no full-size picture to convert; the old
// pixels are lost, and callers must have read them before.
void set_mono(platform::TBitmap& bmp, int width, int height) {
    bmp.SetSize(1, 1);
    bmp.SetPixelFormat(platform::pf1bit);
    bmp.SetSize(width, height);
    bmp.SetPaletteEntry(0, platform::TRGBQuad{0, 0, 0, 0});
    bmp.SetPaletteEntry(1, platform::TRGBQuad{255, 255, 255, 0});
}

// A platform bitmap in its own storage place changes its format in place.
void convert_tbitmap(TPxBitmap& bitmap, TPxPixelFormat new_format) {
    platform::TBitmap* bmp = bitmap.VclBitmap();
    if (bmp == nullptr) return;
    const int w = bmp->Width();
    const int h = bmp->Height();
    // An empty bitmap has no pixels to convert, so only its format is set.
    if (w == 0 || h == 0) {
        if (new_format == pxBW1) bmp->SetPixelFormat(platform::pf1bit);
        if (new_format == pxRGB24) bmp->SetPixelFormat(platform::pf24bit);
    } else if (bmp->PixelFormat() == platform::pf1bit && new_format == pxRGB24) {
        // Set bits become white and clear bits black, whatever the palette says.
        const std::unique_ptr<platform::TBitmap> copy = CloneTBitmap(*bmp);
        // Works from the copy, because shrinking and changing the format discard the bitmap's own
        // pixels.
        bmp->SetSize(1, 1);
        bmp->SetPixelFormat(platform::pf24bit);
        bmp->SetSize(w, h);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* s = copy->ScanLine(y);
            TRGB* d = row_as<TRGB>(bmp->ScanLine(y));
            for (int x = 0; x < w; ++x) d[x] = bit_of(s, x) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
        }
    } else if (bmp->PixelFormat() == platform::pf24bit && new_format == pxBW1) {
        // The one-bit result is built in memory first: the platform bitmap is the input and cannot
        // be reformatted until all its rows have been read.
        TPxBitmap bw;
        bw.SetLocation(pxMemory);
        bw.Allocate(w, h, pxBW1);
        {
            // The inner block ends the wrapper's life before set_mono resizes the bitmap it wraps.
            TPxBitmap wrap;
            wrap.WrapTBitmap(bmp, false);
            if (bitmap.BWConversion() == pxbwOrdered)
                ordered_to_bw1(wrap, bw, true);
            else
                ThresholdToBW1(wrap, bw, kThresholdAverage, nullptr);
        }
        set_mono(*bmp, w, h);
        // The two row lengths may be padded differently, so the shorter one bounds the copy.
        const std::size_t row =
            static_cast<std::size_t>(std::min<std::int64_t>(bw.RowLen(), bmp->RowLength()));
        for (int y = 0; y < h; ++y) std::memcpy(bmp->ScanLine(y), bw.ScanLine(y), row);
    }
    // Runs for every pair, including those no branch above handles, so that the picture's fields
    // follow whatever state the platform bitmap is in now.
    bitmap.SyncFromTBitmap();
}

// Copies whole rows between storages whose pixel layout already agrees. The shorter row length is
// used, which leaves extra destination padding untouched. rows may be 0, and then src_row is never
// called.
void copy_rows(TPxBitmap& dst, int rows, std::int64_t src_row_len,
               const std::function<const std::uint8_t*(int)>& src_row) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(dst.RowLen(), src_row_len));
    const AccessScope<TPxBitmap> write(dst, kAccessWrite);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* d = dst.ScanLine(y);
        // A destination row that cannot be mapped is skipped; src_row has to return a valid row.
        if (d != nullptr) std::memcpy(d, src_row(y), n);
    }
    // Has to come before write goes out of scope, while the write access still holds.
    dst.UnmapAllRows();
}

}  // namespace

// The same matrix as a plain array. It is spelled out cell by cell because a built-in array cannot
// be initialised from a std::array; its values come from make_bayer, so a change there carries
// over.
const std::uint8_t kBayer8[8][8] = {
    {kBayer[0][0], kBayer[0][1], kBayer[0][2], kBayer[0][3], kBayer[0][4], kBayer[0][5],
     kBayer[0][6], kBayer[0][7]},
    {kBayer[1][0], kBayer[1][1], kBayer[1][2], kBayer[1][3], kBayer[1][4], kBayer[1][5],
     kBayer[1][6], kBayer[1][7]},
    {kBayer[2][0], kBayer[2][1], kBayer[2][2], kBayer[2][3], kBayer[2][4], kBayer[2][5],
     kBayer[2][6], kBayer[2][7]},
    {kBayer[3][0], kBayer[3][1], kBayer[3][2], kBayer[3][3], kBayer[3][4], kBayer[3][5],
     kBayer[3][6], kBayer[3][7]},
    {kBayer[4][0], kBayer[4][1], kBayer[4][2], kBayer[4][3], kBayer[4][4], kBayer[4][5],
     kBayer[4][6], kBayer[4][7]},
    {kBayer[5][0], kBayer[5][1], kBayer[5][2], kBayer[5][3], kBayer[5][4], kBayer[5][5],
     kBayer[5][6], kBayer[5][7]},
    {kBayer[6][0], kBayer[6][1], kBayer[6][2], kBayer[6][3], kBayer[6][4], kBayer[6][5],
     kBayer[6][6], kBayer[6][7]},
    {kBayer[7][0], kBayer[7][1], kBayer[7][2], kBayer[7][3], kBayer[7][4], kBayer[7][5],
     kBayer[7][6], kBayer[7][7]},
};

// Changes the picture's format while keeping its size, pixels and alpha channel. An equal format
// returns at once. The old content lives in a local temporary until the end, so both versions are
// in memory during the conversion.
void ConvertPixelFormat(TPxBitmap& Bitmap, TPxPixelFormat NewFormat) {
    if (Bitmap.PixelFormat() == NewFormat) return;
    if (Bitmap.Location() == pxTBitmap) {
        convert_tbitmap(Bitmap, NewFormat);
        return;
    }
    // Size is read first, because TransferTo takes the content out of Bitmap.
    const int w = Bitmap.Width();
    const int h = Bitmap.Height();
    TPxBitmap old;
    Bitmap.TransferTo(old);
    Bitmap.Allocate(w, h, NewFormat);
    // A picture that had no format before has nothing to convert and just keeps its newly
    // allocated rows.
    if (old.PixelFormat() != pxNoFormat) ConvertPixelsFrom(Bitmap, old);
}

// Fills Bitmap, already allocated in its target format, from Source. Source is used up in part: it
// may be turned into 24 bits, and its alpha channel moves to Bitmap. When both formats are equal,
// the pixel step is skipped and only the alpha and palette steps run. Different sizes or a Bitmap
// held in a platform bitmap change nothing.
void ConvertPixelsFrom(TPxBitmap& Bitmap, TPxBitmap& Source) {
    if (&Bitmap == &Source) return;
    if (Source.Width() != Bitmap.Width() || Source.Height() != Bitmap.Height() ||
        Bitmap.Location() == pxTBitmap)
        return;
    const TPxPixelFormat df = Bitmap.PixelFormat();
    TPxPixelFormat sf = Source.PixelFormat();
    if (sf != pxNoFormat && sf != df) {
        // CMYK converts directly only from and to 24 bits. 48-bit pixels need the detour for the
        // palette, which is quantized from 24-bit rows, and for the threshold, whereas the ordered
        // dither reads them directly.
        const bool via_rgb24 =
            (sf == pxCMYK && df != pxRGB24) || (df == pxCMYK && sf != pxRGB24) ||
            (sf == pxRGB48 &&
             (df == pxPalette8 || (df == pxBW1 && Bitmap.BWConversion() != pxbwOrdered)));
        if (via_rgb24) {
            // Recurses once at most: for a target of pxRGB24 the condition above is false.
            ConvertPixelFormat(Source, pxRGB24);
            // Read again, since the rules in convert_rows depend on the format Source really has
            // now.
            sf = Source.PixelFormat();
        }
        if (sf != df && !Source.IsEmpty() && !Bitmap.IsEmpty()) {
            ConvertScope scope(Source, Bitmap);
            convert_rows(Source, Bitmap);
        }
    }
    // Comes after the nested conversion, which carries Source's alpha through its own temporary
    // and back.
    if (sf != pxNoFormat) move_alpha(Bitmap, Source);
    // Last, because convert_rows may have written a new palette.
    Bitmap.UpdateTBitmapPalette();
}

void CopyPaletteFromTBitmap(TPxBitmap& Bitmap, platform::TBitmap& Source, int Count) {
    TRGB* p = Bitmap.Palette();
    if (p == nullptr) return;
    // Bounded by the request, the picture's palette and 256; a negative Count copies nothing.
    // Entries from n upward keep their values.
    const int n = std::clamp(std::min(Count, Bitmap.PaletteLength()), 0, 256);
    for (int i = 0; i < n; ++i) {
        const platform::TRGBQuad q = Source.PaletteEntry(i);
        p[i] = TRGB{q.rgbBlue, q.rgbGreen, q.rgbRed};
    }
}

// Loads a platform bitmap. A picture kept in a platform bitmap takes a copy in the source's own
// format; otherwise new rows are allocated, in one bit, palette or 24 bits depending on the
// source. Formats with a matching layout are copied by whole rows, the others pixel by pixel.
void CopyFromTBitmap(TPxBitmap& Bitmap, platform::TBitmap& Source) {
    if (Bitmap.Location() == pxTBitmap) {
        platform::TBitmap* own = Bitmap.VclBitmap();
        // When Source is the picture's own bitmap there is nothing to copy, and only the fields
        // are brought up to date.
        if (own != nullptr && own != &Source) CopyTBitmap(Source, *own);
        Bitmap.SyncFromTBitmap();
        Bitmap.SetFull(false);
        return;
    }
    const int w = Source.Width();
    const int h = Source.Height();
    auto src_row = [&](int y) -> const std::uint8_t* { return Source.ScanLine(y); };
    // Allocates the target and runs convert_row once per row with the source and destination
    // pointers. If the picture is empty after Allocate, no row is touched.
    auto for_pixels = [&](TPxPixelFormat format, auto&& convert_row) {
        Bitmap.Allocate(w, h, format);
        if (Bitmap.IsEmpty()) return;
        const AccessScope<TPxBitmap> write(Bitmap, kAccessWrite);
        for (int y = 0; y < h; ++y) convert_row(Source.ScanLine(y), Bitmap.ScanLine(y));
        Bitmap.UnmapAllRows();
    };
    switch (Source.PixelFormat()) {
    case platform::pf1bit:
        // Only a black and white bitmap may become pxBW1, which has no colours of its own. Two
        // other colours are kept by using palette indices 0 and 1.
        if (Source.Monochrome()) {
            Bitmap.Allocate(w, h, pxBW1);
            copy_rows(Bitmap, Bitmap.IsEmpty() ? 0 : h, TBitmapRowLength(w, platform::pf1bit),
                      src_row);
        } else {
            for_pixels(pxPalette8, [&](const std::uint8_t* s, std::uint8_t* d) {
                for (int x = 0; x < w; ++x) d[x] = bit_of(s, x) ? 1 : 0;
            });
            CopyPaletteFromTBitmap(Bitmap, Source, 2);
        }
        break;
    case platform::pf4bit:
        // Two pixels share a byte, the left one in the high half: 0xA3 gives indices 10 and 3.
        for_pixels(pxPalette8, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (int x = 0; x < w; ++x)
                d[x] = static_cast<std::uint8_t>((x & 1) == 0 ? s[x >> 1] >> 4 : s[x >> 1] & 15);
        });
        CopyPaletteFromTBitmap(Bitmap, Source, 16);
        break;
    case platform::pf8bit:
        Bitmap.Allocate(w, h, pxPalette8);
        copy_rows(Bitmap, Bitmap.IsEmpty() ? 0 : h, TBitmapRowLength(w, platform::pf8bit), src_row);
        // Follows Allocate, because the entries are written into the palette of the new format.
        CopyPaletteFromTBitmap(Bitmap, Source, 256);
        break;
    case platform::pf15bit:
        for_pixels(pxRGB24, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (int x = 0; x < w; ++x) {
                const unsigned v = load<std::uint16_t>(s + 2 * x);
                // Five bits per channel, blue lowest, are moved to the top of a byte; the low
                // three bits stay zero, so 31 becomes 248 and not 255.
                row_as<TRGB>(d)[x] = TRGB{static_cast<std::uint8_t>((v & 31) << 3),
                                          static_cast<std::uint8_t>(((v >> 5) & 31) << 3),
                                          static_cast<std::uint8_t>(((v >> 10) & 31) << 3)};
            }
        });
        break;
    case platform::pf16bit:
        for_pixels(pxRGB24, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (int x = 0; x < w; ++x) {
                const unsigned v = load<std::uint16_t>(s + 2 * x);
                // Green has six bits here, so 0xFFFF gives blue 248, green 252 and red 248. Red
                // already sits at the top of the high byte and only needs masking with 248.
                row_as<TRGB>(d)[x] = TRGB{static_cast<std::uint8_t>((v & 31) << 3),
                                          static_cast<std::uint8_t>(((v >> 5) & 63) << 2),
                                          static_cast<std::uint8_t>((v >> 8) & 248)};
            }
        });
        break;
    case platform::pf24bit:
        Bitmap.Allocate(w, h, pxRGB24);
        copy_rows(Bitmap, Bitmap.IsEmpty() ? 0 : h, TBitmapRowLength(w, platform::pf24bit),
                  src_row);
        break;
    case platform::pf32bit:
        // The first three bytes are blue, green and red; the fourth is dropped and does not become
        // an alpha channel.
        for_pixels(pxRGB24, [&](const std::uint8_t* s, std::uint8_t* d) {
            for (int x = 0; x < w; ++x)
                row_as<TRGB>(d)[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
        });
        break;
    default: break;
    }
    Bitmap.SetFull(false);
}

// Fills the picture from a mask. A null mask stands for everything selected: the picture keeps its
// size and format and all its pixel bits are set to one.
void CopyFromTIEMask(TPxBitmap& Bitmap, TPxMask* Mask) {
    if (Mask == nullptr) {
        const int w = Bitmap.Width();
        const std::int64_t bits = static_cast<std::int64_t>(w) * Bitmap.BitCount();
        {
            const AccessScope<TPxBitmap> read_write(Bitmap, kAccessRead | kAccessWrite);
            for (int y = 0; y < Bitmap.Height(); ++y) {
                std::uint8_t* d = Bitmap.ScanLine(y);
                if (d == nullptr) break;
                // Only the pixels: the row padding stays zero.
                std::memset(d, 255, static_cast<std::size_t>(bits / 8));
                // Sets the leftover pixel bits of the last byte. A one-bit row of 10 pixels fills
                // one byte and leaves 2 bits: 0xFF00 >> 2 = 0x3FC0, whose low byte 0xC0 covers the
                // two leftmost.
                if (bits % 8 != 0) d[bits / 8] |= static_cast<std::uint8_t>(0xFF00 >> (bits % 8));
            }
            Bitmap.UnmapAllRows();
        }
        if (!Bitmap.IsEmpty()) Bitmap.SetFull(true);
        return;
    }
    const int bpp = Mask->BitsPerPixel();
    // Also covers a mask that was never allocated, whose depth is 0; the picture then keeps its
    // content.
    if (bpp != 1 && bpp != 8) return;
    // Mask values carry over unchanged: 8-bit coverage becomes grey, with 255 for fully set.
    Bitmap.Allocate(Mask->Width(), Mask->Height(), bpp == 1 ? pxBW1 : pxGray8);
    if (!Bitmap.IsEmpty())
        copy_rows(Bitmap, Mask->Height(), Mask->RowLen(),
                  [&](int y) -> const std::uint8_t* { return Mask->ScanLine(y); });
    Bitmap.SetFull(Mask->Full());
}

// The reverse copy, for one-bit and 8-bit grey pictures; with another format the mask is not
// touched. Rows are written directly instead of through SetPixel, so the bounding box stays empty,
// as AllocateBits leaves it.
void CopyToTIEMask(TPxBitmap& Bitmap, TPxMask& Mask) {
    const TPxPixelFormat f = Bitmap.PixelFormat();
    if (f != pxBW1 && f != pxGray8) return;
    Mask.AllocateBits(Bitmap.Width(), Bitmap.Height(), f == pxBW1 ? 1 : 8);
    const std::size_t n = static_cast<std::size_t>(std::min(Bitmap.RowLen(), Mask.RowLen()));
    // A mask without rows, as for a picture of zero size, has nothing to copy into.
    if (Mask.Bits() != nullptr) {
        const AccessScope<TPxBitmap> read(Bitmap, kAccessRead);
        for (int y = 0; y < Bitmap.Height(); ++y)
            std::memcpy(Mask.ScanLine(y), Bitmap.ScanLine(y), n);
    }
    // After AllocateBits, which resets the flag to false.
    Mask.SetFull(Bitmap.Full());
}

// Copies a device-independent bitmap of 1, 8 or 24 bits; other depths leave the picture as it was.
// 8-bit pixels are taken as grey values, and no palette is read from Dib.
void CopyFromTIEDibbitmap(TPxBitmap& Bitmap, TPxDibbitmap& Dib) {
    TPxPixelFormat f;
    switch (Dib.BitCount()) {
    case 1: f = pxBW1; break;
    case 8: f = pxGray8; break;
    case 24: f = pxRGB24; break;
    default: return;
    }
    Bitmap.Allocate(Dib.Width(), Dib.Height(), f);
    // With no bits in Dib the picture still gets its new size and format, but no pixels are
    // copied.
    if (!Bitmap.IsEmpty() && Dib.Bits() != nullptr)
        copy_rows(Bitmap, Dib.Height(), Dib.RowLen(),
                  [&](int y) -> const std::uint8_t* { return Dib.ScanLine(y); });
}

// Returns a converted copy that the caller owns; Source itself stays unchanged.
std::unique_ptr<TPxBitmap> ConvertedCopy(const TPxBitmap& Source, TPxPixelFormat Format) {
    auto copy = std::make_unique<TPxBitmap>();
    copy->SetBWConversion(Source.BWConversion());
    copy->Assign(Source);
    // Set again after Assign, so the source's choice is certain to be in place before the format
    // changes: with pxBW1 as the target it decides between dithering and threshold.
    copy->SetBWConversion(Source.BWConversion());
    copy->SetPixelFormat(Format);
    return copy;
}

}  // namespace trovane
