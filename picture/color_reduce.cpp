/*
 * Reduces 24-bit pictures to a small palette or to one bit per pixel, expands one-bit rows back to
 * 24 bits, counts distinct colours and finds nearest palette entries. The free functions do the
 * pixel work, and the TImagingProc members at the end wrap them: check the format, save an undo
 * step if wanted, run the conversion, then call Update. Conversions to one bit build a separate
 * pxBW1 picture and assign it to the source when done, while palette reduction rewrites the 24-bit
 * rows in place. Pixel bytes are handled in the order blue, green, red, and one-bit rows keep
 * their leftmost pixel in the most significant bit.
 */
#include "picture/color_reduce.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/color_adjust.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "platform/bitmap.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Entry v: the 8 pixels of the byte v, leftmost from the most significant bit, white for a set
// bit and black for a clear one.
constexpr std::array<std::array<std::uint8_t, 24>, 256> make_bw1_expansion() {
    std::array<std::array<std::uint8_t, 24>, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int bit = 0; bit < 8; ++bit) {
            // Shifting by 7 - bit takes the bits from the top down. For v = 0xA0 (binary 10100000)
            // pixels 0 and 2 become white and the other six black.
            const std::uint8_t c = (v >> (7 - bit) & 1) ? 255 : 0;
            for (int k = 0; k < 3; ++k) table[v][3 * bit + k] = c;
        }
    return table;
}
constexpr auto kBW1Expansion = make_bw1_expansion();

// The classic Bayer threshold matrix, looked up as [x & 7][y & 7] (x the column).
constexpr std::uint8_t kOrderedDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Integer arithmetic: the weighted sum is divided by 100 and the fraction dropped, so the result
// can lie one below a rounded luminance.
int luminance(int r, int g, int b) {
    return (r * GrayWeightR + g * GrayWeightG + b * GrayWeightB) / 100;
}

// y is the zero-based row just finished. Callers pass per = 100 / (height + 0.5), so the last row
// stays under 100: with 10 rows per is about 9.52 and the final report is 95.
void report(TPxIOProgress* progress, int y, double per) {
    if (progress != nullptr) progress->Report(static_cast<int>(platform::Trunc((y + 1) * per)));
}

// One bit per 24-bit colour. calloc hands out lazily zeroed pages, so a small area touches
// only the pages its colours fall in.
class ColorSet {
public:
    // An allocation failure leaves m_words null, so Valid must be checked before the first Add.
    ColorSet() : m_words(static_cast<std::uint64_t*>(std::calloc(kWords, sizeof(std::uint64_t)))) {}
    ~ColorSet() { std::free(m_words); }
    ColorSet(const ColorSet&) = delete;
    ColorSet& operator=(const ColorSet&) = delete;
    bool Valid() const { return m_words != nullptr; }
    // Adds a key of 24 bits; returns 1 when it was new.
    int Add(std::uint32_t key) {
        // The upper 18 bits of the key choose the word and the lower 6 the bit in it: key 65 is
        // bit 1 of word 1. A key above 0xFFFFFF would index past the table.
        std::uint64_t& w = m_words[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        const int fresh = (w & bit) == 0;
        w |= bit;
        return fresh;
    }

private:
    // 2^24 bits in 64-bit words are 262,144 words, or 2 MB of address space.
    static constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;
    std::uint64_t* m_words;
};

}  // namespace

// ---- Counting ----

int CountColorsInArea(const TPxBitmap& Bitmap, int X1, int Y1, int X2, int Y2) {
    // The format is decided before the area is looked at, so a pxBW1 picture answers 2 whatever
    // its pixels or the rectangle hold.
    const TPxPixelFormat format = Bitmap.PixelFormat();
    if (format == pxBW1) return 2;
    if (format != pxRGB24 || Bitmap.IsEmpty()) return 0;
    // The rectangle is half-open. For a picture 100 wide, X1 = -5 and X2 = 200 become 0 and 100,
    // which covers columns 0 to 99; a rectangle wholly outside ends up with X1 >= X2 and counts 0.
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, Bitmap.Width());
    Y2 = std::min(Y2, Bitmap.Height());
    if (X1 >= X2 || Y1 >= Y2) return 0;
    ColorSet set;
    if (!set.Valid()) throw std::bad_alloc();
    AccessScope<TPxBitmap> scope(Bitmap, kAccessRead);
    int count = 0;
    // An abort ends the loop between rows, and the colours counted so far are returned.
    for (int y = Y1; y < Y2 && !OperationsAborted(); ++y) {
        const std::uint8_t* p = Bitmap.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(X1);
        const std::uint8_t* end = p + 3 * static_cast<std::ptrdiff_t>(X2 - X1);
        for (; p < end; p += 3)
            count += set.Add(static_cast<std::uint32_t>(p[2]) << 16 |
                             static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
    }
    return count;
}

// ---- Reduction ----

void ReduceColors(TPxBitmap& Bitmap, int NumColors, std::span<TRGB> Palette,
                  platform::TObject* Sender, const TPxProgressEvent& OnProgress) {
    if (Bitmap.PixelFormat() != pxRGB24 || Bitmap.IsEmpty() || NumColors < 1) return;
    // The quantizer writes only the entries it uses; a caller's palette that is long enough
    // takes them directly and keeps its other entries.
    const std::size_t n = static_cast<std::size_t>(NumColors);
    std::vector<TRGB> own;
    if (Palette.size() < n) own.assign(n, TRGB{0, 0, 0});
    // From here on the code reads colours through this one span, whether it views the caller's
    // memory or the local vector. Exactly NumColors entries are visible through it, which is the
    // range the index is clamped to below.
    const std::span<TRGB> palette = Palette.size() >= n ? Palette.first(n) : std::span<TRGB>(own);
    TPxQuantizer quantizer(Bitmap, palette, NumColors, -1, 0);

    const int width = Bitmap.Width();
    const int height = Bitmap.Height();

    // IndexOfRGB depends on the colour alone, so a direct-mapped cache of its answers saves
    // most of the network searches: a 12-megapixel photograph holds about 1.5 million colours,
    // and 2^18 slots (1.5 MB) catch nearly as many repeats as a table of all 2^24 colours.
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    // The slot count is the first power of two from 2^10 up that reaches the pixel count, capped
    // at 2^18. A 100 x 100 picture gets 2^14 = 16384 slots; a 640 x 480 one hits the cap.
    int cache_bits = 10;
    while (cache_bits < 18 && (std::int64_t{1} << cache_bits) < pixels) ++cache_bits;
    std::vector<std::uint32_t> cache_key(std::size_t{1} << cache_bits, 0);
    std::vector<std::uint16_t> cache_index(std::size_t{1} << cache_bits, 0);
    const int last = NumColors - 1;

    // Pixels are replaced in place, so after an abort the upper rows hold palette colours and the
    // remaining rows keep their old ones.
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        std::uint8_t* p = Bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const std::uint32_t colour = static_cast<std::uint32_t>(p[2]) << 16 |
                                         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
            // Bit 24 lies above the colour bits, so black, whose colour value is 0, still gets a
            // non-zero key and is not mistaken for an empty slot.
            const std::uint32_t key = colour | 0x1000000u;  // 0 marks an empty slot
            // Multiplicative hash: the product wraps at 32 bits and its top cache_bits bits are
            // the slot. With 10 bits, colour 1 lands in slot 2654435761 >> 22 = 632. Colours that
            // share a slot overwrite each other, which costs a repeated search but never a wrong
            // answer, since the full key is compared.
            const std::size_t slot = (colour * 2654435761u) >> (32 - cache_bits);
            int index;
            if (cache_key[slot] == key) {
                index = cache_index[slot];
            } else {
                // The clamp keeps the index inside the palette before it is cached and used for
                // the lookup.
                index = std::clamp(quantizer.IndexOfRGB(TRGB{p[0], p[1], p[2]}), 0, last);
                cache_key[slot] = key;
                cache_index[slot] = static_cast<std::uint16_t>(index);
            }
            const TRGB c = palette[static_cast<std::size_t>(index)];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
        if (OnProgress) OnProgress(Sender, RowProgressPercent(y + 1, height));
    }
    // own is filled only when the caller's palette is shorter than NumColors, so Palette.size()
    // entries are there to copy. An empty palette copies nothing.
    if (!own.empty()) std::copy_n(own.begin(), Palette.size(), Palette.begin());
    Bitmap.SetFull(false);
}

// ---- One bit and back ----

void ConvertTo1BitThreshold(TPxBitmap& Bitmap, int Threshold, TPxIOProgress* Progress) {
    if (Bitmap.PixelFormat() != pxRGB24) return;
    // The result is built in a separate picture because ThresholdToBW1 reads the 24-bit rows while
    // it writes the one-bit ones.
    TPxBitmap bw;
    bw.Allocate(Bitmap.Width(), Bitmap.Height(), pxBW1);
    ThresholdToBW1(Bitmap, bw, Threshold, Progress);
    Bitmap.AssignImage(bw);
}

void ConvertTo1BitOrdered(TPxBitmap& Bitmap, TPxIOProgress* Progress) {
    if (Bitmap.PixelFormat() != pxRGB24) return;
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    const double per = 100.0 / (height + 0.5);
    if (Progress != nullptr) Progress->PercentPerRow = per;
    TPxBitmap bw;
    bw.Allocate(width, height, pxBW1);
    if (bw.IsEmpty()) return;
    {
        // The inner block ends both access scopes before AssignImage replaces the picture's rows.
        AccessScope<TPxBitmap> read(Bitmap, kAccessRead);
        AccessScope<TPxBitmap> write(bw, kAccessWrite);
        const std::size_t row_len = static_cast<std::size_t>(bw.RowLen());
        for (int y = 0; y < height && !OperationsAborted(); ++y) {
            const std::uint8_t* p = Bitmap.ScanLine(y);
            std::uint8_t* dst = bw.ScanLine(y);
            // The pixel loop only sets bits, so the row has to start out all black.
            std::memset(dst, 0, row_len);
            for (int x = 0; x < width; ++x, p += 3) {
                // Near-white counts as 64, above every matrix value.
                const int v =
                    (p[0] > 250 && p[1] > 250 && p[2] > 250) ? 64 : luminance(p[2], p[1], p[0]) / 4;
                // Matrix values run from 0 to 63 and the test is strict. Luminance 128 gives v =
                // 32, which turns on the cells holding 0 to 31, half of each 8 x 8 tile. Luminance
                // 255 gives only 63 and would leave the cell holding 63 black, hence the special
                // value 64 for near-white.
                if (kOrderedDither[x & 7][y & 7] < v)
                    dst[x >> 3] = static_cast<std::uint8_t>(dst[x >> 3] | 0x80 >> (x & 7));
            }
            report(Progress, y, per);
        }
    }
    Bitmap.AssignImage(bw);
}

void ConvertBW1ToRGB24(const TPxBitmap& Source, TPxBitmap& Dest, TPxIOProgress* Progress) {
    // Source and Dest must differ, because Allocate on Dest would discard the rows still to be
    // read.
    if (&Source == &Dest || Source.PixelFormat() != pxBW1) return;
    const int width = Source.Width();
    const int height = Source.Height();
    Dest.Allocate(width, height, pxRGB24);
    if (Source.IsEmpty() || Dest.IsEmpty()) return;
    const double per = 100.0 / (height + 0.5);
    if (Progress != nullptr) Progress->PercentPerRow = per;
    AccessScope<TPxBitmap> read(Source, kAccessRead);
    AccessScope<TPxBitmap> write(Dest, kAccessWrite);
    // Whole source bytes expand to 24 bytes each, and the leftover pixels come from one more byte.
    // Width 13 means one full byte plus 5 pixels, or 15 bytes, from the next.
    const int whole = width / 8;
    const int rest = width % 8;
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        const std::uint8_t* src = Source.ScanLine(y);
        std::uint8_t* dst = Dest.ScanLine(y);
        for (int i = 0; i < whole; ++i, dst += 24)
            std::memcpy(dst, kBW1Expansion[src[i]].data(), 24);
        // With a width divisible by 8 there is no partial byte, so src[whole] is not read. Copying
        // only 3 * rest bytes keeps the write within the row's pixels.
        if (rest != 0)
            std::memcpy(dst, kBW1Expansion[src[whole]].data(), 3 * static_cast<std::size_t>(rest));
        report(Progress, y, per);
    }
}

void ConvertTBitmap1To24(const platform::TBitmap& Source, platform::TBitmap& Dest,
                         TPxIOProgress* Progress) {
    if (&Source == &Dest || Source.PixelFormat() != platform::pf1bit) return;
    const int width = Source.Width();
    const int height = Source.Height();
    // The format is changed while the bitmap is 1 x 1, so old contents of full size do not go
    // through the change; the real size is set afterwards.
    Dest.SetSize(1, 1);
    Dest.SetPixelFormat(platform::pf24bit);
    Dest.SetSize(width, height);
    if (Source.Empty()) return;
    const double per = 100.0 / (height + 0.5);
    if (Progress != nullptr) Progress->PercentPerRow = per;
    const int whole = width / 8;
    const int rest = width % 8;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = Source.ScanLine(y);
        std::uint8_t* dst = Dest.ScanLine(y);
        // A row that cannot be had from either bitmap ends the conversion, leaving the rows
        // already expanded.
        if (src == nullptr || dst == nullptr) break;
        for (int i = 0; i < whole; ++i, dst += 24)
            std::memcpy(dst, kBW1Expansion[src[i]].data(), 24);
        if (rest != 0)
            std::memcpy(dst, kBW1Expansion[src[whole]].data(), 3 * static_cast<std::size_t>(rest));
        report(Progress, y, per);
    }
}

std::unique_ptr<TPxBitmap> ConvertTwoColorsTo1Bit(const TPxBitmap& Bitmap, TRGB& Color0,
                                                  TRGB& Color1) {
    auto result = std::make_unique<TPxBitmap>();
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    result->Allocate(width, height, pxBW1);
    if (Bitmap.IsEmpty() || result->IsEmpty()) return nullptr;

    // Up to three distinct colours are all the test needs to tell.
    TRGB seen[3];
    // Counts colours not found in seen. It can pass 3 within a row, because the row is finished
    // before the outer loop tests it; from then on only the fact that it is not 2 matters.
    int distinct = 0;
    std::vector<TRGB> colours(static_cast<std::size_t>(width));
    {
        AccessScope<TPxBitmap> read(Bitmap, kAccessRead);
        AccessScope<TPxBitmap> write(*result, kAccessWrite);
        const std::size_t row_len = static_cast<std::size_t>(result->RowLen());
        for (int y = 0; y < height && distinct <= 2; ++y) {
            RowToRGB(Bitmap, Bitmap.ScanLine(y), colours.data());
            std::uint8_t* dst = result->ScanLine(y);
            std::memset(dst, 0, row_len);
            for (int x = 0; x < width; ++x) {
                const TRGB c = colours[static_cast<std::size_t>(x)];
                // seen has three entries, so the search is bounded by 3 even when distinct has
                // grown beyond that.
                if (!std::any_of(seen, seen + std::min(distinct, 3),
                                 [&c](const TRGB& s) { return s == c; })) {
                    if (distinct < 3) seen[distinct] = c;
                    if (distinct == 0)
                        Color0 = c;
                    else
                        Color1 = c;
                    ++distinct;
                }
                // Color0 was set at the first pixel, so during this pass bit 0 means the first
                // colour met and bit 1 the other one.
                if (!(c == Color0))
                    dst[x >> 3] = static_cast<std::uint8_t>(dst[x >> 3] | 0x80 >> (x & 7));
            }
        }
    }
    // Color0 and Color1 may already have been written when nullptr is returned, so callers can use
    // them only with a non-null result.
    if (distinct != 2) return nullptr;

    // Luminances are rounded to whole numbers before the comparison, so two colours that differ
    // only in the fraction may count as equal and keep the order in which they were met.
    auto lum = [](const TRGB& c) {
        return platform::Round((c.r * GrayWeightR + c.g * GrayWeightG + c.b * GrayWeightB) / 100.0);
    };
    if (lum(Color1) < lum(Color0)) {
        // Bits and colours are exchanged together so that they still match. If white came first,
        // white was bit 0 and black bit 1; after the inversion black is bit 0 and Color0 is black.
        InvertBitmapBits(*result);
        std::swap(Color0, Color1);
    }
    return result;
}

// ---- Writer helpers ----

int FindNearestColor(const TRGB* Palette, int Count, const TRGB& Color) {
    // The largest possible distance is 3 * 255 = 765, so the first entry beats this start value.
    int best = 1000;
    int index = 0;
    for (int i = 0; i < Count; ++i) {
        const TRGB& e = Palette[i];
        const int d = std::abs(e.r - Color.r) + std::abs(e.g - Color.g) + std::abs(e.b - Color.b);
        // The strict comparison lets the earlier of two equally distant entries win.
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

int FindNearestColor(const TRGB* Palette, int Count, std::uint32_t Color) {
    return FindNearestColor(Palette, Count, UnpackRGB(Color));
}

void InvertBitmapBits(TPxBitmap& Bitmap) {
    if (Bitmap.IsEmpty()) return;
    const int height = Bitmap.Height();
    const int row_len = Bitmap.RowLen();
    for (int y = 0; y < height && !OperationsAborted(); ++y) {
        std::uint8_t* p = Bitmap.ScanLine(y);
        for (int i = 0; i < row_len; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
    }
    Bitmap.SetFull(false);
}

// ---- Operations of the image-operation object ----

int TImagingProc::CountColors() {
    if (!CheckPixelFormat({})) return 0;
    const TPxPixelFormat format = PxBitmap()->PixelFormat();
    if (format == pxBW1) return 2;
    if (format != pxRGB24) return 0;
    int x1, y1, x2, y2, v1 = 0, v2 = 0;
    TPxMask* mask;
    GetProcessingArea(x1, y1, x2, y2, v1, v2, mask);
    return CountColorsInArea(*PxBitmap(), x1, y1, x2, y2);
}

namespace {

// Shared by ConvertTo and ConvertToPalette, which have already checked for pxRGB24 and saved the
// undo step. Counts below 3 give a one-bit picture, 3 to 1024 a palette reduction; above 1024 the
// pixels stay as they are, though Update still runs.
void convert_to(TImagingProc& proc, int num_colors, std::span<TRGB> palette,
                TPxBWConversion bw_method, bool fill_palette) {
    TPxBitmap& bitmap = *proc.PxBitmap();
    if (num_colors < 3) {
        TPxIOProgress progress = proc.MakeProgress();
        if (bw_method != pxbwOrdered)
            ConvertTo1BitThreshold(bitmap, kThresholdAverage, &progress);
        else
            ConvertTo1BitOrdered(bitmap, &progress);
        // The one-bit conversions choose no colours, so the palette gets the fixed pair in bit
        // order: entry 0 black for a clear bit, entry 1 white for a set one. A palette with fewer
        // than two entries is left alone.
        if (fill_palette && palette.size() >= 2) {
            palette[0] = TRGB{0, 0, 0};
            palette[1] = TRGB{255, 255, 255};
        }
    } else if (num_colors <= 1024) {
        ReduceColors(bitmap, num_colors, palette, &proc, proc.OnProgress);
    }
    proc.Update();
}

}  // namespace

void TImagingProc::ConvertTo(int NumColors, TPxBWConversion BWMethod) {
    // The format check comes before the undo step, so a refused call leaves no undo entry behind.
    if (!CheckPixelFormat({pxRGB24})) return;
    if (AutoUndo()) SaveUndoCaptioned("ConvertTo " + std::to_string(NumColors));
    convert_to(*this, NumColors, {}, BWMethod, false);
}

void TImagingProc::ConvertToPalette(int NumColors, std::span<TRGB> Palette,
                                    TPxBWConversion BWMethod) {
    // A count of 0 does nothing here, whereas ConvertTo(0) goes on to make a one-bit picture.
    if (NumColors == 0 || !CheckPixelFormat({pxRGB24})) return;
    if (AutoUndo()) SaveUndoCaptioned("ConvertToPalette");
    convert_to(*this, NumColors, Palette, BWMethod, true);
}

void TImagingProc::ConvertToBWThreshold(int Threshold) {
    if (!CheckPixelFormat({pxRGB24})) return;
    if (AutoUndo()) SaveUndoCaptioned("ConvertToBWThreshold " + std::to_string(Threshold));
    TPxIOProgress progress = MakeProgress();
    ConvertTo1BitThreshold(*PxBitmap(), Threshold, &progress);
    Update();
}

void TImagingProc::ConvertTo24Bit() {
    if (!CheckPixelFormat({pxBW1})) return;
    if (AutoUndo()) SaveUndoCaptioned("ConvertTo24Bit");
    TPxBitmap& bitmap = *PxBitmap();
    TPxBitmap copy;
    // The expansion needs a separate source, since it returns at once when both arguments are the
    // same picture and allocates the destination anew. The copy also keeps the alpha channel for
    // restoring it below.
    copy.Assign(bitmap);
    TPxIOProgress progress = MakeProgress();
    ConvertBW1ToRGB24(copy, bitmap, &progress);
    // Allocating the picture anew dropped its alpha channel; it belongs to the picture.
    if (copy.HasAlphaChannel() && !bitmap.IsAlpha())
        bitmap.AlphaChannel()->Assign(*copy.AlphaChannel());
    Update();
}

}  // namespace trovane
