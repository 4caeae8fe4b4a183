/*
 * Keeps a bitmap in memory as rows stored bottom-up and padded to four bytes, with a palette of
 * 256 entries. Colours pass through ReadPixel and WritePixel, which know the layout of each
 * format; ColorAt and SetColorAt add the row lookup, and the canvas adds clipping on top. Changes
 * of size or format meet in Reallocate, which builds a new block and carries over the part that
 * both sizes share. The palette belongs to the bitmap, so a palette change recolours indexed
 * pixels without touching their bits.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cstring>

namespace trovane::platform {

namespace {

// Rounds up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, which makes 8 units or 32
// bytes. The 64-bit width keeps the product from overflowing.
std::int64_t RowBytes(std::int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// Distance is the sum of the three channel differences, at most 765, so the starting value loses
// to any entry. The strict comparison lets the lowest index win a tie, which matters for palettes
// with repeated colours.
int NearestEntry(const TRGBQuad* palette, int count, TColor c) {
    const int r = static_cast<int>(c & 0xFF), g = static_cast<int>(c >> 8 & 0xFF),
              b = static_cast<int>(c >> 16 & 0xFF);
    int best = 0;
    int best_dist = 1 << 30;
    for (int i = 0; i < count; ++i) {
        const int d = std::abs(palette[i].rgbRed - r) + std::abs(palette[i].rgbGreen - g) +
                      std::abs(palette[i].rgbBlue - b);
        if (d < best_dist) {
            best_dist = d;
            best = i;
        }
    }
    return best;
}

TColor ReadPixel(const std::uint8_t* row, int x, TPixelFormat f, const TRGBQuad* palette) {
    auto from_quad = [](const TRGBQuad& q) {
        return static_cast<TColor>(q.rgbRed) | static_cast<TColor>(q.rgbGreen) << 8 |
               static_cast<TColor>(q.rgbBlue) << 16;
    };
    switch (f) {
    // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
    case pf1bit: return from_quad(palette[(row[x >> 3] >> (7 - (x & 7))) & 1]);
    case pf4bit: return from_quad(palette[(x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4]);
    case pf8bit: return from_quad(palette[row[x]]);
    // Five bits for each channel, red highest. The low three bits of each result stay 0, so full
    // white reads back as 248, 248, 248.
    case pf15bit: {
        const unsigned w = row[2 * x] | row[2 * x + 1] << 8;
        return ((w >> 10) & 31) << 3 | (((w >> 5) & 31) << 3) << 8 | ((w & 31) << 3) << 16;
    }
    // Green has six bits here, so full white reads back as 248, 252, 248.
    case pf16bit: {
        const unsigned w = row[2 * x] | row[2 * x + 1] << 8;
        return ((w >> 8) & 248) | (((w >> 5) & 63) << 2) << 8 | ((w & 31) << 3) << 16;
    }
    case pf24bit: {
        const std::uint8_t* p = row + 3 * x;
        return static_cast<TColor>(p[2]) | static_cast<TColor>(p[1]) << 8 |
               static_cast<TColor>(p[0]) << 16;
    }
    // Takes pf32bit-style layouts and pfDevice alike, as four bytes a pixel. BitsPerPixelOf must
    // keep answering 32 for the formats that end up here.
    default: {
        const std::uint8_t* p = row + 4 * x;
        return static_cast<TColor>(p[2]) | static_cast<TColor>(p[1]) << 8 |
               static_cast<TColor>(p[0]) << 16;
    }
    }
}

void WritePixel(std::uint8_t* row, int x, TPixelFormat f, const TRGBQuad* palette, TColor c) {
    const std::uint8_t r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    switch (f) {
    case pf1bit: {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        // The nearest entry's index, 0 or 1, is itself the bit. What a set bit looks like
        // therefore depends on the palette, and a tie clears it.
        if (NearestEntry(palette, 2, c))
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<std::uint8_t>(~bit);
        break;
    }
    case pf4bit: {
        const int i = NearestEntry(palette, 16, c);
        std::uint8_t& byte = row[x >> 1];
        // Two pixels share the byte, so the other half has to be kept.
        byte = (x & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | i)
                       : static_cast<std::uint8_t>((byte & 0x0F) | i << 4);
        break;
    }
    // Searches the whole palette for every pixel written, which makes large fills and conversions
    // to this format slow.
    case pf8bit: row[x] = static_cast<std::uint8_t>(NearestEntry(palette, 256, c)); break;
    case pf15bit: {
        // Red 255, green 128, blue 0 packs to 0x7E00, stored low byte first as 00 7E.
        const unsigned w = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        row[2 * x] = w & 0xFF;
        row[2 * x + 1] = w >> 8 & 0xFF;
        break;
    }
    case pf16bit: {
        const unsigned w = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        row[2 * x] = w & 0xFF;
        row[2 * x + 1] = w >> 8 & 0xFF;
        break;
    }
    case pf24bit: {
        std::uint8_t* p = row + 3 * x;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        break;
    }
    default: {
        std::uint8_t* p = row + 4 * x;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 0;
        break;
    }
    }
}

}  // namespace

int BitsPerPixelOf(TPixelFormat Format) {
    switch (Format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    // The 15-bit format leaves one bit unused but still fills two bytes.
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
    }
}

// Right and Bottom are exclusive. The rectangle is clipped first because SetColorAt does no range
// check of its own. The bitmap is marked modified even when nothing is left to fill.
void TCanvas::FillRect(int Left, int Top, int Right, int Bottom) {
    Left = std::max(Left, 0);
    Top = std::max(Top, 0);
    Right = std::min(Right, m_owner.Width());
    Bottom = std::min(Bottom, m_owner.Height());
    for (int y = Top; y < Bottom; ++y)
        for (int x = Left; x < Right; ++x) m_owner.SetColorAt(x, y, Brush.Color);
    m_owner.SetModified(true);
}

// The result is wider than a colour, so -1 for a point outside cannot be mistaken for one.
std::int64_t TCanvas::Pixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= m_owner.Width() || Y >= m_owner.Height()) return -1;
    return m_owner.ColorAt(X, Y);
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    if (X < 0 || Y < 0 || X >= m_owner.Width() || Y >= m_owner.Height()) return;
    m_owner.SetColorAt(X, Y, Color);
    m_owner.SetModified(true);
}

TBitmap::TBitmap() : m_canvas(*this) {
    // Starts as a grey ramp, so an 8-bit index shows as its own brightness until the palette is
    // replaced.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        m_palette[i] = {v, v, v, 0};
    }
}

TBitmap::~TBitmap() = default;

int TBitmap::BitsPerPixel() const { return BitsPerPixelOf(m_pixel_format); }

std::int64_t TBitmap::RowLength() const { return RowBytes(m_width, BitsPerPixel()); }

// Row 0 is the top of the picture but lies last in memory: with a height of 3 it starts at 2 *
// RowLength(). A row out of range or an empty bitmap gives null.
std::uint8_t* TBitmap::ScanLine(int Y) {
    if (Y < 0 || Y >= m_height || m_bits.empty()) return nullptr;
    return m_bits.data() + static_cast<std::int64_t>(m_height - 1 - Y) * RowLength();
}

const std::uint8_t* TBitmap::ScanLine(int Y) const {
    return const_cast<TBitmap*>(this)->ScanLine(Y);
}

// X and Y must lie inside the bitmap, since the row pointer is used without a check.
TColor TBitmap::ColorAt(int X, int Y) const {
    return ReadPixel(ScanLine(Y), X, m_pixel_format, m_palette);
}

void TBitmap::SetColorAt(int X, int Y, TColor Color) {
    WritePixel(ScanLine(Y), X, m_pixel_format, m_palette, Color);
}

// Returns early when nothing changes, so pixels and palette stay as they are. Otherwise the old
// block is moved aside and the overlap is copied from the top left corner. Row pointers obtained
// earlier are no longer valid afterwards.
void TBitmap::Reallocate(int Width, int Height, TPixelFormat Format) {
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Width == m_width && Height == m_height && Format == m_pixel_format) return;
    std::vector<std::uint8_t> old_bits;
    old_bits.swap(m_bits);
    const int old_w = m_width, old_h = m_height;
    const TPixelFormat old_f = m_pixel_format;
    const std::int64_t old_row = RowBytes(old_w, BitsPerPixelOf(old_f));
    // Old pixels must be decoded with the palette they were drawn with, and the switch to pf1bit
    // below overwrites it.
    TRGBQuad old_palette[256];
    std::memcpy(old_palette, m_palette, sizeof m_palette);

    // Other target formats keep the current palette, and colours are matched against that.
    if (Format != old_f && Format == pf1bit) {
        m_palette[0] = {0, 0, 0, 0};
        m_palette[1] = {255, 255, 255, 0};
    }
    m_width = Width;
    m_height = Height;
    m_pixel_format = Format;
    // Uncovered area is zero: black in the direct colour formats, palette entry 0 in the indexed
    // ones. With a width or height of 0 the block stays empty and the old pixels are gone.
    if (Width > 0 && Height > 0) m_bits.assign(static_cast<std::size_t>(RowLength() * Height), 0);
    if (old_bits.empty() || m_bits.empty()) return;

    const int keep_w = std::min(old_w, Width), keep_h = std::min(old_h, Height);
    for (int y = 0; y < keep_h; ++y) {
        // Rows are matched by their distance from the top. In bottom-up storage a new height
        // shifts every row's offset, so the block cannot be copied as a whole.
        const std::uint8_t* src =
            old_bits.data() + static_cast<std::int64_t>(old_h - 1 - y) * old_row;
        std::uint8_t* dst = ScanLine(y);
        if (Format == old_f) {
            const std::int64_t bytes = (static_cast<std::int64_t>(keep_w) * BitsPerPixel() + 7) / 8;
            std::memcpy(dst, src, static_cast<std::size_t>(bytes));
            // A partial last byte of a narrowed row carries pixels beyond the new width.
            const int used_bits = keep_w * BitsPerPixel() % 8;
            // Ten 1-bit pixels use 2 bits of the second byte, so the mask is 0xC0. Without it the
            // cut-off pixels would reappear when the bitmap is widened again.
            if (used_bits != 0) dst[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> used_bits);
        } else {
            for (int x = 0; x < keep_w; ++x)
                WritePixel(dst, x, Format, m_palette, ReadPixel(src, x, old_f, old_palette));
        }
    }
}

void TBitmap::SetWidth(int Value) { Reallocate(Value, m_height, m_pixel_format); }
void TBitmap::SetHeight(int Value) { Reallocate(m_width, Value, m_pixel_format); }
void TBitmap::SetSize(int Width, int Height) { Reallocate(Width, Height, m_pixel_format); }
void TBitmap::SetPixelFormat(TPixelFormat Value) { Reallocate(m_width, m_height, Value); }

// A pf1bit bitmap with any other two colours, or with black and white swapped, does not count as
// monochrome.
bool TBitmap::Monochrome() const {
    return m_pixel_format == pf1bit && m_palette[0] == TRGBQuad{0, 0, 0, 0} &&
           m_palette[1] == TRGBQuad{255, 255, 255, 0};
}

void TBitmap::SetMonochrome(bool Value) {
    if (Value == Monochrome()) return;
    if (Value) {
        // Coming from another format, this already matches pixels to black and white. For a bitmap
        // that is pf1bit already it does nothing, and the two assignments below do the work.
        SetPixelFormat(pf1bit);
        // Pixels keep their bits: a monochrome bitmap shows them as black and white.
        m_palette[0] = {0, 0, 0, 0};
        m_palette[1] = {255, 255, 255, 0};
    } else {
        // Reached only from a black and white pf1bit bitmap; a coloured pf1bit one has left at the
        // first test.
        SetPixelFormat(pfDevice);
    }
}

TRGBQuad TBitmap::PaletteEntry(int Index) const {
    return Index >= 0 && Index < 256 ? m_palette[Index] : TRGBQuad{};
}

void TBitmap::SetPaletteEntry(int Index, const TRGBQuad& Color) {
    if (Index >= 0 && Index < 256) m_palette[Index] = Color;
}

int TBitmap::GetPaletteEntries(int Start, int Count, TRGBQuad* Entries) const {
    if (Start < 0 || Count <= 0 || Start >= 256) return 0;
    // Start 250 with Count 10 copies 6 entries, and the return value tells the caller so.
    Count = std::min(Count, 256 - Start);
    std::memcpy(Entries, m_palette + Start, sizeof(TRGBQuad) * static_cast<std::size_t>(Count));
    return Count;
}

int TBitmap::SetPaletteEntries(int Start, int Count, const TRGBQuad* Entries) {
    if (Start < 0 || Count <= 0 || Start >= 256) return 0;
    Count = std::min(Count, 256 - Start);
    std::memcpy(m_palette + Start, Entries, sizeof(TRGBQuad) * static_cast<std::size_t>(Count));
    return Count;
}

void TBitmap::Assign(const TBitmap& Source) {
    if (&Source == this) return;
    m_width = Source.m_width;
    m_height = Source.m_height;
    m_pixel_format = Source.m_pixel_format;
    m_bits = Source.m_bits;
    std::memcpy(m_palette, Source.m_palette, sizeof m_palette);
    // Only the brush is taken over. The canvas itself stays tied to this bitmap and goes on
    // drawing here, not on Source.
    m_canvas.Brush = Source.m_canvas.Brush;
    m_modified = true;
}

}  // namespace trovane::platform
