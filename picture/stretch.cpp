/*
 * Resamples whole pictures by nearest pixel, repacks single rows to another bit depth, and
 * converts one colour to or from a three-byte Lab form. The stretch works out its column mapping
 * once and reuses it for each row, so a row costs one table lookup per pixel. The row conversion
 * and the two Lab functions work on the caller's raw memory, check no buffer sizes and keep
 * nothing between calls.
 */
#include "picture/stretch.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// An empty palette gives black; otherwise an index past the end is clamped, so index 200 in a
// 16-entry palette takes entry 15.
TRGB palette_entry(std::span<const TRGB> palette, unsigned index) {
    if (palette.empty()) return TRGB{0, 0, 0};
    return palette[index < palette.size() ? index : palette.size() - 1];
}

// Even pixels sit in the high half of a byte: x = 5 reads the low half of byte 2.
std::uint8_t nibble(const std::uint8_t* row, int x) {
    const std::uint8_t b = row[x >> 1];
    return (x & 1) != 0 ? (b & 0x0F) : (b >> 4);
}

// Packs both depths into one switch key, 8 to 24 giving 824. Keys stay distinct while the
// destination depth is below 100.
constexpr int pair(int source_bits, int dest_bits) { return source_bits * 100 + dest_bits; }

// For x = 10 this tests mask 0x20 of byte 1.
bool bit(const std::uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

}  // namespace

void StretchNearest(TPxBitmap& Source, TPxBitmap& Dest, platform::TObject* Sender,
                    const TPxProgressEvent& OnProgress) {
    if (&Source == &Dest) {
        // Rows of a temporary-file picture are mapped one at a time: read from a copy.
        TPxBitmap copy;
        copy.Assign(Source);
        StretchNearest(copy, Dest, Sender, OnProgress);
        return;
    }
    if (Source.IsEmpty() || Dest.IsEmpty()) return;
    const TPxPixelFormat format = Source.PixelFormat();
    // Pixels are copied as raw bits or bytes, which has a meaning only when both pictures share
    // one format.
    if (Dest.PixelFormat() != format || format == pxNoFormat) return;
    CopyAccessScope guard(Source, Dest);

    const int sw = Source.Width(), sh = Source.Height();
    const int dw = Dest.Width(), dh = Dest.Height();
    const double sx = static_cast<double>(sw) / dw;
    const double sy = static_cast<double>(sh) / dh;
    std::vector<int> column(static_cast<std::size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        // With 100 source and 40 destination columns the ratio is 2.5, so destination column 3
        // reads source column 7. The clamp below keeps a rounded-up product inside the row.
        column[x] = static_cast<int>(platform::Trunc(x * sx));
        if (column[x] > sw - 1) column[x] = sw - 1;
    }

    const int bytes = BytesPerPixel(format);
    const int dest_row_len = Dest.RowLen();
    // A write-only row of a temporary-file picture comes back with undefined bytes: every
    // byte of it, padding included, is written here.
    const int used = format == pxBW1 ? (dw + 7) / 8 : dw * bytes;
    for (int y = 0; y < dh; ++y) {
        // An abort leaves the rows from y on as they were, and the caller gets no return value to
        // tell it so.
        if (OperationsAborted()) return;
        int source_y = static_cast<int>(platform::Trunc(y * sy));
        if (source_y > sh - 1) source_y = sh - 1;
        const std::uint8_t* s = Source.ScanLine(source_y);
        std::uint8_t* d = Dest.ScanLine(y);
        if (format == pxBW1) {
            // The loop below only sets bits, so the row has to start out black.
            std::memset(d, 0, static_cast<std::size_t>(used));
            for (int x = 0; x < dw; ++x)
                if (bit(s, column[x])) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        } else if (bytes == 1) {
            for (int x = 0; x < dw; ++x) d[x] = s[column[x]];
        } else {
            for (int x = 0; x < dw; ++x)
                std::memcpy(d + static_cast<std::ptrdiff_t>(x) * bytes,
                            s + static_cast<std::ptrdiff_t>(column[x]) * bytes,
                            static_cast<std::size_t>(bytes));
        }
        if (dest_row_len > used)
            std::memset(d + used, 0, static_cast<std::size_t>(dest_row_len - used));
        // The extra half in the divisor keeps the figure below 100: the last of 100 rows reports
        // 98.
        if (OnProgress) OnProgress(Sender, static_cast<int>(y * 100.0 / (dh + 0.5)));
    }
}

// The returned size comes from DestBits and Width alone, so it does not show that pixels were
// written: an unsupported pair, or 24 bits to 4 or 8 without a quantizer, returns it too. A
// negative Width counts as 0.
int ConvertPixelRow(const void* Source, void* Dest, std::uint16_t SourceBits,
                    std::uint16_t DestBits, int Width, std::span<const TRGB> Palette,
                    const TPxQuantizer* Quantizer) {
    const auto* s = static_cast<const std::uint8_t*>(Source);
    auto* d = static_cast<std::uint8_t*>(Dest);
    const int w = std::max(Width, 0);
    int result = 0;
    switch (DestBits) {
    case 1: result = (w + 7) / 8; break;
    case 4: result = (w + 1) / 2; break;
    case 8: result = w; break;
    case 24: result = w * 3; break;
    default: result = 0; break;
    }
    auto* rgb = reinterpret_cast<TRGB*>(d);
    switch (pair(SourceBits, DestBits)) {
    case pair(8, 1):
        std::memset(d, 0, static_cast<std::size_t>(result));
        // The lowest bit of the index decides the pixel: 3 gives a set bit, 2 a clear one.
        for (int x = 0; x < w; ++x)
            if ((s[x] & 1) != 0) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        break;
    case pair(8, 8): std::memcpy(d, s, static_cast<std::size_t>(w)); break;
    case pair(8, 24):
        for (int x = 0; x < w; ++x) rgb[x] = palette_entry(Palette, s[x]);
        break;
    case pair(1, 1): std::memcpy(d, s, static_cast<std::size_t>((w + 7) / 8)); break;
    case pair(1, 4):
        // Bits become indexes 0 and 1, so the pixels 1, 0, 1 give the bytes 0x10, 0x10.
        for (int x = 0; x < w; ++x)
            if (bit(s, x)) d[x >> 1] |= static_cast<std::uint8_t>((x & 1) != 0 ? 0x01 : 0x10);
        break;
    case pair(1, 8):
        for (int x = 0; x < w; ++x) d[x] = bit(s, x) ? 1 : 0;
        break;
    case pair(1, 24):
        for (int x = 0; x < w; ++x) rgb[x] = palette_entry(Palette, bit(s, x) ? 1 : 0);
        break;
    case pair(4, 4): std::memcpy(d, s, static_cast<std::size_t>((w + 1) / 2)); break;
    case pair(4, 8):
        for (int x = 0; x < w; ++x) d[x] = nibble(s, x);
        break;
    case pair(4, 24):
        for (int x = 0; x < w; ++x) rgb[x] = palette_entry(Palette, nibble(s, x));
        break;
    case pair(24, 4):
        if (Quantizer == nullptr) break;
        for (int x = 0; x < w; ++x) {
            TRGB c;
            std::memcpy(&c, s + 3 * x, 3);
            // The mask keeps an index above 15 from spilling into the neighbouring pixel's half of
            // the byte.
            const auto index = static_cast<std::uint8_t>(Quantizer->IndexOfRGB(c) & 0x0F);
            d[x >> 1] |= static_cast<std::uint8_t>((x & 1) != 0 ? index : index << 4);
        }
        break;
    case pair(24, 8):
        if (Quantizer == nullptr) break;
        for (int x = 0; x < w; ++x) {
            TRGB c;
            std::memcpy(&c, s + 3 * x, 3);
            d[x] = static_cast<std::uint8_t>(Quantizer->IndexOfRGB(c));
        }
        break;
    case pair(24, 24): std::memcpy(d, s, static_cast<std::size_t>(w) * 3); break;
    case pair(32, 24):
        // The first three bytes keep their order and the fourth is dropped.
        for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        break;
    default: break;
    }
    return result;
}

// Undoes the sRGB transfer curve, goes to XYZ on a 0 to 100 scale, then applies the Lab formulas
// with scale factors that fit the results into bytes.
void RGBToCIELab(const TRGB& Color, std::uint8_t* Lab) {
    const auto linear = [](std::uint8_t v) {
        double c = v / 255.0;
        c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        return c * 100.0;
    };
    const double r = linear(Color.r), g = linear(Color.g), b = linear(Color.b);
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const auto f = [](double t) {
        // Near black a straight line replaces the cube root, whose slope grows without limit
        // there; the two pieces meet at 0.008856.
        return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
    };
    const double fx = f(x), fy = f(y), fz = f(z);
    // White has y = 100, whose cube root is about 4.64; that gives about 522 before scaling and
    // 242 after it.
    const double l = (116.0 * fy - 16.0) / 550.0 * 255.0;
    const double a = (fx - fy) * 500.0 / 200.0 * 128.0;
    const double bb = (fy - fz) * 200.0 / 500.0 * 128.0;
    const auto signed_byte = [](double v) -> std::uint8_t {
        const int i = v < -128 ? -128 : (v > 127 ? 127 : static_cast<int>(platform::Trunc(v)));
        // Negative values are stored in two's complement, so -24 becomes byte 232.
        return static_cast<std::uint8_t>(i);
    };
    Lab[0] = l < 0 ? 0 : (l > 255 ? 255 : static_cast<std::uint8_t>(platform::Trunc(l)));
    Lab[1] = signed_byte(a);
    Lab[2] = signed_byte(bb);
}

void CIELabToRGB(const std::uint8_t* Lab, TRGB& Color) {
    const double l = Lab[0] / 255.0 * 100.0;
    // -128 stands for +128, so the signed range is symmetric about the neutral axis.
    const auto chroma = [](std::uint8_t v) {
        int s = static_cast<std::int8_t>(v);
        if (s == -128) s = 128;
        // Maps -127..128 onto -100..100. No byte gives exactly zero: 0 becomes about -0.39 and 1
        // about +0.39.
        return (s + 127) / 255.0 * 200.0 - 100.0;
    };
    const double aa = chroma(Lab[1]), bb = chroma(Lab[2]);
    const double fy = (l + 16.0) / 116.0;
    double x, y, z;
    // At this lightness the cubic and the linear branch give the same y, about 0.008856, so there
    // is no jump between them.
    if (l >= 7.9996) {
        x = std::pow(aa / 500.0 + fy, 3);
        y = fy * fy * fy;
        z = std::pow(fy - bb / 200.0, 3);
    } else {
        y = l / 903.3;
        // The divisors are 500 and 200 times 7.787, the slope of the straight piece in the forward
        // formula.
        x = aa / 3893.5 + y;
        z = y - bb / 1557.4;
    }
    // Scales the matrix result straight to a byte, with no transfer curve applied. The factor 256
    // gives all 256 values equal shares, 0.5 becoming 128, and the test for 1 keeps the product
    // from reaching 256.
    const auto channel = [](double v) -> std::uint8_t {
        if (v <= 0) return 0;
        if (v >= 1) return 255;
        return static_cast<std::uint8_t>(platform::Trunc(v * 256.0));
    };
    Color.r = channel(2.69 * x - 1.276 * y - 0.414 * z);
    Color.g = channel(-1.022 * x + 1.978 * y + 0.044 * z);
    Color.b = channel(0.061 * x - 0.224 * y + 1.163 * z);
}

}  // namespace trovane
