#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap_format.h"
#include "platform/object.h"

namespace trovane::platform {

// 0x00BBGGRR.
using TColor = std::uint32_t;

#pragma pack(push, 1)
struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
#pragma pack(pop)

class TBitmap;

struct TBrush {
    TColor Color = 0xFFFFFF;
};

// The small drawing surface the picture code uses: a brush fill and single pixels.
class TCanvas {
public:
    explicit TCanvas(TBitmap& owner) : m_owner(owner) {}
    TBrush Brush;
    // Right and Bottom are exclusive, as the platform's rectangles; clipped to the bitmap.
    void FillRect(int Left, int Top, int Right, int Bottom);
    // The colour of a pixel (palette formats through their palette); -1 outside the bitmap.
    std::int64_t Pixel(int X, int Y) const;
    // Palette formats take the nearest palette entry; ignored outside the bitmap.
    void SetPixel(int X, int Y, TColor Color);

private:
    TBitmap& m_owner;
};

// A device-independent pixel buffer: rows bottom-up in one block, each padded to 4 bytes,
// ScanLine(0) the top row, a 256-entry palette for the formats of up to 8 bits.
// pfDevice, pf32bit and pfCustom keep 32 bits per pixel; pf15bit and pf16bit 16.
class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    TPixelFormat PixelFormat() const { return m_pixel_format; }
    // Each setter reallocates and keeps the content: a size change keeps the top-left part
    // (new area black), a format change converts every pixel.
    void SetWidth(int Value);
    void SetHeight(int Value);
    void SetSize(int Width, int Height);
    void SetPixelFormat(TPixelFormat Value);
    // A one-bit bitmap whose palette is black, white.
    bool Monochrome() const;
    void SetMonochrome(bool Value);

    bool Empty() const { return m_width == 0 || m_height == 0; }
    // True once pixel storage exists.
    bool HandleAllocated() const { return !m_bits.empty(); }
    int BitsPerPixel() const;
    // Bytes per row, padded to 4.
    std::int64_t RowLength() const;
    // Row 0 is the top row; nullptr for an empty bitmap or a row outside it.
    std::uint8_t* ScanLine(int Y);
    const std::uint8_t* ScanLine(int Y) const;

    // 256 entries whatever the format; a new bitmap has a grey ramp (one-bit: black, white).
    TRGBQuad PaletteEntry(int Index) const;
    void SetPaletteEntry(int Index, const TRGBQuad& Color);
    int GetPaletteEntries(int Start, int Count, TRGBQuad* Entries) const;
    int SetPaletteEntries(int Start, int Count, const TRGBQuad* Entries);

    void Assign(const TBitmap& Source);
    TCanvas& Canvas() { return m_canvas; }
    bool Modified() const { return m_modified; }
    void SetModified(bool Value) { m_modified = Value; }

    // A pixel as 0x00BBGGRR, and back (palette formats pick the nearest entry).
    TColor ColorAt(int X, int Y) const;
    void SetColorAt(int X, int Y, TColor Color);

private:
    void Reallocate(int Width, int Height, TPixelFormat Format);

    int m_width = 0;
    int m_height = 0;
    TPixelFormat m_pixel_format = pfDevice;
    std::vector<std::uint8_t> m_bits;
    TRGBQuad m_palette[256];
    TCanvas m_canvas;
    bool m_modified = false;
};

// Bits per pixel of a platform pixel format as this stand-in stores it.
int BitsPerPixelOf(TPixelFormat Format);

}  // namespace trovane::platform
