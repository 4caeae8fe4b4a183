#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "picture/bitmap.h"
#include "picture/types.h"
#include "platform/drawdib.h"

namespace trovane {

#pragma pack(push, 1)
// BITMAPINFOHEADER, little-endian.
struct TPxBitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // positive: rows bottom-up
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
// The header of a DIB bitmap with its two colour-table entries (black, white).
struct TPxDibInfo {
    TPxBitmapInfoHeader bmiHeader;
    TRGBA bmiColors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
};
#pragma pack(pop)
static_assert(sizeof(TPxBitmapInfoHeader) == 40 && sizeof(TPxDibInfo) == 48);

// A picture kept as the rows of a device-independent bitmap (bottom-up, rows padded to
// 4 bytes), which platform drawing (metafile rendering, video frames) writes into directly.
// Only 1 and 24 bits have a pixel format; other depths are plain rows.
class TPxDibbitmap : public TPxBaseBitmap {
public:
    TPxDibbitmap() = default;
    ~TPxDibbitmap() override = default;
    TPxDibbitmap(const TPxDibbitmap&) = delete;
    TPxDibbitmap& operator=(const TPxDibbitmap&) = delete;

    std::uint8_t* ScanLine(int Y) const override;
    int BitCount() const override { return m_bit_count; }
    int Height() const override { return m_height; }
    int Width() const override { return m_width; }
    TPxPixelFormat PixelFormat() const override;
    int RowLen() const override { return m_row_len; }
    // No palette: entries read as black.
    void GetPaletteEntry(int Index, TRGB& Color) const override;
    void SetPaletteEntry(int, const TRGB&) override {}
    int PaletteLength() const override { return 0; }
    // pxBW1 and pxRGB24 only; other formats do nothing.
    void Allocate(int Width, int Height, TPxPixelFormat PixelFormat) override;
    // From another DIB bitmap that has rows; anything else changes nothing.
    void Assign(const TPxBaseBitmap& Source) override;

    // Zeroed rows of the size and depth; nothing when a side or the depth is not positive.
    void AllocateBits(int Width, int Height, int BitCount);
    void FreeBits();
    std::uint8_t* Bits() const;
    const TPxDibInfo& Info() const { return m_info; }
    // The device context the platform draws into these rows with (1 and 24 bits); it lives as
    // long as the rows. Null without rows.
    platform::TDeviceContext* DC() const { return m_dc.get(); }
    // The DIB section: the row block itself here. Null without rows.
    const void* Handle() const { return Bits(); }

private:
    int m_width = 0;
    int m_height = 0;
    int m_bit_count = 0;
    int m_row_len = 0;
    TPxDibInfo m_info;
    std::vector<std::uint8_t> m_bits;
    std::unique_ptr<platform::TDeviceContext> m_dc;
};

// Scratch rows for the resamplers: bottom-up, padded to 4 bytes, not cleared.
class TPxWorkBitmap {
public:
    TPxWorkBitmap() = default;
    TPxWorkBitmap(int Width, int Height, int BitCount);
    // Nothing when all three are unchanged; otherwise new rows of undefined content.
    void Allocate(int Width, int Height, int BitCount);
    void FreeBits();
    std::uint8_t* ScanLine(int Y) const {
        return m_bits.get() + static_cast<std::int64_t>(m_height - Y - 1) * m_row_len;
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitCount() const { return m_bit_count; }
    int RowLen() const { return m_row_len; }
    std::uint8_t* Bits() const { return m_bits.get(); }

private:
    int m_width = 0;
    int m_height = 0;
    int m_bit_count = 0;
    int m_row_len = 0;
    std::unique_ptr<std::uint8_t[]> m_bits;
};

// Converts a packed DIB (header, colour table or bit-field masks, then the pixels) into
// Bitmap: pxBW1 for 1 bit, pxRGB24 otherwise; bit counts 1, 4, 8, 16, 24, 32 and the YUV
// layouts named by a FourCC in the compression field. Bits, when given, holds the pixels in
// place of the block's tail. Returns the bit count; 0, with Bitmap emptied, when the header,
// colour table or pixels do not fit in the blocks given. A negative (top-down) height
// allocates nothing; unknown compressions leave Bitmap allocated and zero.
int ConvertDIBToPxBitmap(std::span<const std::uint8_t> Dib, TPxBitmap& Bitmap,
                         std::span<const std::uint8_t> Bits = {});

// Draws a packed DIB of 1, 4, 8, 16, 24 or 32 bits (top-down or bottom-up) into Dibbitmap,
// allocated 1 bit deep for a one-bit DIB and 24 bits otherwise, as the platform's DIB drawing
// does. Returns the DIB's bit count (0 when the header does not fit); an unsupported bit
// count, or pixels that do not fit, leave Dibbitmap as it was.
int DrawDIBToDibbitmap(std::span<const std::uint8_t> Dib, TPxDibbitmap& Dibbitmap,
                       std::span<const std::uint8_t> Bits = {});

// The platform's DIB drawing, passed through unchanged.
platform::HDRAWDIB PxDrawDibOpen();
bool PxDrawDibClose(platform::HDRAWDIB Handle);
int PxDrawDibRealize(platform::HDRAWDIB Handle, platform::TDeviceContext* DC, bool Background);
bool PxDrawDibDraw(platform::HDRAWDIB Handle, platform::TDeviceContext* DC, int XDst, int YDst,
                   int DXDst, int DYDst, const std::uint8_t* Header, std::int64_t HeaderSize,
                   const std::uint8_t* Bits, int XSrc, int YSrc, int DXSrc, int DYSrc,
                   unsigned Flags);

// Red-blue exchange on rows of 3-byte pixels.
void CopySwapRB(void* Dest, const void* Source, int Count);
void SwapRB(void* Buffer, int Count);
void SwapRBRow(std::span<std::uint8_t> Row, int Count);

}  // namespace trovane
