/*
 * Converts pixel rows between colour layouts and resamples pictures whose horizontal and vertical
 * resolutions differ. A row is offered to the ICC profiles first and falls back to built-in
 * formulas that go to or from blue-green-red. For resampling, square_size picks the axis and the
 * new size and squared makes the new picture; ApplyAutoAdjustDPI then replaces the Bitmap, while
 * SquarePixelsByDpi returns a second one. Missing resolutions have to be filled in before that, as
 * FixDefaultDpi does, because a value of 0 or less means no adjustment.
 */
#include "io/load_adjust.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/cmyk.h"
#include "picture/helpers.h"
#include "picture/resample.h"
#include "picture/stretch.h"
#include "platform/rtl.h"

namespace trovane {

// A plain function address needs no run-time initialiser, so the hook is already set when static
// initialisers of other files run.
TPxPixelConversion PixelConversionHook = ConvertPixelsWithProfiles;
bool ColorManagementEnabled = false;

namespace {

// A squared picture larger than this is not made: a hostile resolution pair (2 and 65535 dpi)
// would otherwise ask for a picture thousands of times the size of the one read.
constexpr std::int64_t kMaxSquaredPixels = std::int64_t{1} << 30;

// Gives the size of the row copy in convert_with_profiles, so a new row format needs an entry
// here: with the 0 at the end the copy would be empty.
int bytes_per_pixel(TPxRowFormat f) {
    switch (f) {
    case pxrfRgb:
    case pxrfBgr:
    case pxrfCieLab:
    case pxrfThreeChannel: return 3;
    case pxrfCmyk: return 4;
    case pxrfCmyk6:
    case pxrfRgb48:
    case pxrfRgb48Swapped: return 6;
    case pxrfGray8: return 1;
    }
    return 0;
}

bool convert_with_profiles(const void* Source, TPxRowFormat SourceFormat, void* Dest,
                           TPxRowFormat DestFormat, std::int32_t Count, TIOParamsVals* Params) {
    // False from here or from Transform sends the caller on to its built-in formulas, so an absent
    // or invalid profile is no error.
    if (!ColorManagementEnabled || Params == nullptr || !Params->HasSourceProfile()) return false;
    TPxICC& source = Params->GetSourceProfile();
    TPxICC& srgb = Params->GetSrgbProfile();
    if (!source.IsValid() || !srgb.IsValid()) return false;
    // The transform may rewrite its input (a blue-green-red row is turned around first): it
    // works on a copy, so that the caller's row stays as it was.
    const std::size_t n =
        static_cast<std::size_t>(Count) * static_cast<std::size_t>(bytes_per_pixel(SourceFormat));
    std::vector<std::uint8_t> row(static_cast<const std::uint8_t*>(Source),
                                  static_cast<const std::uint8_t*>(Source) + n);
    return source.Transform(srgb, SourceFormat, DestFormat, row.data(), Dest, Count);
}

// Size of the squared picture by the shape of the picture: a landscape picture has its height
// rescaled, any other its width. False when nothing is to do.
bool square_size(const TPxBitmap& Bitmap, const TIOParamsVals& P, int& new_width, int& new_height,
                 bool& landscape) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0 || P.XDpi == P.YDpi || P.XDpi <= 0 || P.YDpi <= 0) return false;
    // Equal sides count as not landscape, so a square picture has its width rescaled. At 200 x 100
    // dpi, 2000 x 1000 gets 1000 / 100 * 200 = 2000 rows, while 1000 x 2000 gets 1000 / 200 * 100
    // = 500 columns; the size in inches stays the same.
    landscape = h < w;
    std::int64_t nw = w, nh = h;
    if (landscape)
        nh = platform::Trunc(static_cast<double>(h) / P.YDpi * P.XDpi);
    else
        nw = platform::Trunc(static_cast<double>(w) / P.XDpi * P.YDpi);
    // Both sides are checked before the product, which then stays below 2^62 and cannot overflow.
    // A side that truncates to 0, such as 2 columns at 300 x 100 dpi in an upright picture, means
    // no adjustment.
    if (nw <= 0 || nh <= 0 || nw > INT32_MAX || nh > INT32_MAX || nw * nh > kMaxSquaredPixels)
        return false;
    new_width = static_cast<int>(nw);
    new_height = static_cast<int>(nh);
    return true;
}

// Nearest-pixel stretch in Source's own format, palette included.
void stretch_nearest(TPxBitmap& Source, TPxBitmap& Dest, int width, int height) {
    Dest.Allocate(width, height, Source.PixelFormat());
    for (int i = 0; i < Source.PaletteLength() && i < Dest.PaletteLength(); ++i) {
        TRGB c{};
        Source.GetPaletteEntry(i, c);
        Dest.SetPaletteEntry(i, c);
    }
    StretchNearest(Source, Dest);
}

// Linear resampling into a new pxRGB24 picture (Source must be pxRGB24).
void resample_linear(TPxBitmap& Source, TPxBitmap& Dest, int width, int height) {
    Dest.Allocate(width, height, pxRGB24);
    ResampleRGB24(Source, Dest, rfFastLinear);
}

std::unique_ptr<TPxBitmap> squared(TPxBitmap& Bitmap, int width, int height, bool Filtered) {
    auto result = std::make_unique<TPxBitmap>();
    if (!Filtered) {
        stretch_nearest(Bitmap, *result, width, height);
    } else if (Bitmap.PixelFormat() == pxRGB24) {
        resample_linear(Bitmap, *result, width, height);
    } else {
        // Palette indices cannot be averaged, so other formats go through pxRGB24. The conversion
        // is done in a separate bitmap because SquarePixelsByDpi must leave its Bitmap as it was.
        TPxBitmap rgb;
        rgb.AssignImage(Bitmap);
        rgb.SetPixelFormat(pxRGB24);
        resample_linear(rgb, *result, width, height);
    }
    return result;
}

}  // namespace

// Tries the profiles, then a built-in formula. A pair with neither, such as pxrfGray8 to pxrfBgr,
// leaves Dest unwritten, and the caller is not told.
void ConvertPixelsWithProfiles(const void* Source, TPxRowFormat SourceFormat, void* Dest,
                               TPxRowFormat DestFormat, std::int32_t Count, TIOParamsVals* Params) {
    if (Source == nullptr || Dest == nullptr || Count <= 0) return;
    if (convert_with_profiles(Source, SourceFormat, Dest, DestFormat, Count, Params)) return;
    const auto* s = static_cast<const std::uint8_t*>(Source);
    auto* d = static_cast<std::uint8_t*>(Dest);
    const std::size_t n = static_cast<std::size_t>(Count);
    if (DestFormat == pxrfBgr) {
        switch (SourceFormat) {
        case pxrfRgb:
            for (std::size_t i = 0; i < n; ++i, s += 3, d += 3) {
                const std::uint8_t r = s[0], g = s[1], b = s[2];  // Source may be Dest
                d[0] = b;
                d[1] = g;
                d[2] = r;
            }
            return;
        case pxrfBgr:
            if (s != d) std::memmove(d, s, n * 3);
            return;
        case pxrfCmyk:
            for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
                TRGB c{};
                CMYKToRGB(s, c);
                // TRGB keeps its bytes in blue, green, red order, so it can be copied into the row
                // as it stands.
                std::memcpy(d, &c, 3);
            }
            return;
        case pxrfCieLab:
            for (std::size_t i = 0; i < n; ++i, s += 3, d += 3) {
                TRGB c{};
                CIELabToRGB(s, c);
                std::memcpy(d, &c, 3);
            }
            return;
        // Only the high byte is kept, so 0x12FF becomes 0x12 without rounding. Source and Dest
        // must be separate rows: d[1] is written before s[1] is read.
        case pxrfRgb48:  // little-endian words: the high byte is the second
            for (std::size_t i = 0; i < n; ++i, s += 6, d += 3) {
                d[0] = s[5];
                d[1] = s[3];
                d[2] = s[1];
            }
            return;
        case pxrfRgb48Swapped:
            for (std::size_t i = 0; i < n; ++i, s += 6, d += 3) {
                d[0] = s[4];
                d[1] = s[2];
                d[2] = s[0];
            }
            return;
        default: return;
        }
    }
    // The remaining formulas all start from blue-green-red.
    if (SourceFormat != pxrfBgr) return;
    if (DestFormat == pxrfCmyk) {
        // Dest must not share memory with Source here: four bytes are written for three read,
        // which would run over pixels still to come.
        for (std::size_t i = 0; i < n; ++i, s += 3, d += 4) {
            const TRGB c{s[0], s[1], s[2]};
            const TCMYK k = RGBToCMYK(c);
            std::memcpy(d, &k, 4);
        }
    } else if (DestFormat == pxrfCieLab) {
        for (std::size_t i = 0; i < n; ++i, s += 3, d += 3) RGBToCIELab(TRGB{s[0], s[1], s[2]}, d);
    } else if (DestFormat == pxrfGray8) {
        for (std::size_t i = 0; i < n; ++i, s += 3, ++d)
            *d = static_cast<std::uint8_t>(
                (s[2] * GrayWeightR + s[1] * GrayWeightG + s[0] * GrayWeightB) / 100);
    }
}

// Each axis is judged alone: 1 x 300 becomes DefaultDpiX x 300, which square_size may then treat
// as unequal resolutions.
void FixDefaultDpi(TIOParamsVals& Params) {
    if (Params.XDpi < 2) Params.SetXDpi(DefaultDpiX);
    if (Params.YDpi < 2) Params.SetYDpi(DefaultDpiY);
}

void ApplyAutoAdjustDPI(TPxBitmap& Bitmap, TIOParamsVals& Params, bool Filtered) {
    int width = 0, height = 0;
    bool landscape = false;
    if (!square_size(Bitmap, Params, width, height, landscape)) return;
    // Written directly: the EXIF resolutions and an attached viewer keep their values.
    if (landscape)
        Params.YDpi = Params.XDpi;
    else
        Params.XDpi = Params.YDpi;
    Params.Width = width;
    Params.Height = height;

    // The alpha values are copied out before RemoveAlphaChannel drops them; they are needed later
    // to fill the channel of the new size.
    std::unique_ptr<TPxBitmap> alpha;
    if (Bitmap.HasAlphaChannel()) {
        alpha = std::make_unique<TPxBitmap>();
        alpha->AssignImage(*Bitmap.AlphaChannel());
    }
    std::unique_ptr<TPxBitmap> result = squared(Bitmap, width, height, Filtered);
    // The old channel has the old dimensions, so it goes before the resampled pixels move in.
    Bitmap.RemoveAlphaChannel();
    result->TransferTo(Bitmap);
    if (alpha) {
        TPxBitmap stretched;
        // Alpha is stretched by nearest pixel even when Filtered is set, so no new in-between
        // values arise.
        stretch_nearest(*alpha, stretched, width, height);
        TPxBitmap* channel = Bitmap.AlphaChannel();  // made at the new size
        if (channel != nullptr && channel->Width() == width && channel->Height() == height) {
            // Copied row by row through ScanLine, with one byte a pixel, so nothing depends on
            // rows being adjacent in memory.
            for (int y = 0; y < height; ++y)
                std::memcpy(channel->ScanLine(y), stretched.ScanLine(y),
                            static_cast<std::size_t>(width));
            channel->SetFull(false);
        }
    }
}

std::unique_ptr<TPxBitmap> SquarePixelsByDpi(TPxBitmap& Bitmap, TIOParamsVals& Params,
                                             bool Filtered) {
    int width = 0, height = 0;
    bool landscape = false;
    // Returning here leaves Params untouched, and the caller goes on with Bitmap. Past this point
    // only a resolution is set; unlike ApplyAutoAdjustDPI, this function does not store the new
    // size in Params.Width and Params.Height.
    if (!square_size(Bitmap, Params, width, height, landscape)) return nullptr;
    if (landscape)
        Params.SetYDpi(Params.XDpi);
    else
        Params.SetXDpi(Params.YDpi);
    return squared(Bitmap, width, height, Filtered);
}

}  // namespace trovane
