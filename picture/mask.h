#pragma once

#include <cstdint>
#include <vector>

#include "picture/types.h"

namespace trovane {

class TPxBitmap;

#pragma pack(push, 1)
// A 40-byte device-independent bitmap header for one plane at one bit per pixel, with a
// two-entry colour table (black, white): how a viewer draws the mask rows directly.
struct TPxMaskDisplayInfo {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 1;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
    TRGBA bmiColors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
};
#pragma pack(pop)
static_assert(sizeof(TPxMaskDisplayInfo) == 48);

// A one-bit or 8-bit plane of a picture's size with the bounding box of its set values.
// 8-bit: 0 not set (transparent) .. 255 set (opaque); one-bit: leftmost pixel in the most
// significant bit. Rows are bottom-up in one block, padded to 4 bytes; ScanLine(0) is the top.
class TPxMask {
public:
    static constexpr int kEmptyBox = 2147483647;

    TPxMask() = default;
    ~TPxMask() = default;
    TPxMask(const TPxMask&) = delete;
    TPxMask& operator=(const TPxMask&) = delete;

    // New zeroed rows; empty box; Full false. BitsPerPixel is 1 or 8.
    void AllocateBits(int Width, int Height, int BitsPerPixel);
    void FreeBits();
    // Keeps the content at the top-left; a non-empty box is clipped to the new size.
    void Resize(int NewWidth, int NewHeight);

    std::uint8_t* ScanLine(int Y) const;
    int GetPixel(int X, int Y) const;
    bool IsPixelSet(int X, int Y) const { return GetPixel(X, Y) != 0; }
    // Outside the mask: ignored. A nonzero Value grows the box.
    void SetPixel(int X, int Y, int Value);
    // One run, clipped; one-bit masks set the bits whatever Value. Returns the pixels written.
    int FillSpan(int Value, int X1, int X2, int Y);
    // Every byte of the rows (padding included); the box is not changed.
    void Fill(int Value);
    void Clear();
    bool IsEmpty() const { return m_x1 == kEmptyBox; }
    void SyncBoundingBox();
    void SyncFull();
    // Copies Source into Dest where the mask is set, over the box. With ...InBox the picture
    // is the size of the box and its (0, 0) is the box's top-left corner.
    void CopyMaskedRegion(TPxBitmap& Dest, TPxBitmap& Source, bool DestInBox, bool SourceInBox,
                          bool CopyAlpha);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitsPerPixel() const { return m_bits_per_pixel; }
    int RowLen() const { return m_row_len; }
    std::uint8_t* Bits() const {
        return m_bits.empty() ? nullptr : const_cast<std::uint8_t*>(m_bits.data());
    }
    // Bounding box, inclusive; X1 = Y1 = 2147483647 and X2 = Y2 = 0 when empty.
    int X1() const { return m_x1; }
    int Y1() const { return m_y1; }
    int X2() const { return m_x2; }
    int Y2() const { return m_y2; }
    void SetBoundingBox(int X1, int Y1, int X2, int Y2);
    bool Full() const { return m_full; }
    void SetFull(bool Value) { m_full = Value; }
    const TPxMaskDisplayInfo& DisplayInfo() const { return m_display_info; }
    // The rows as DisplayInfo describes them (one bit a pixel, bottom-up, set values white):
    // a one-bit mask's own rows, an 8-bit mask's rows thresholded at 1 into a display buffer.
    // Valid until the mask changes size or is freed; null for an empty mask.
    const std::uint8_t* DisplayBits();
    // Scratch buffer Index (0 or 1) of a viewer's mask drawing, at least Size bytes; kept while
    // it is large enough and freed with the rows. Null for another index or a negative size.
    std::uint8_t* DisplayBuffer(int Index, std::int64_t Size);

private:
    void EmptyBox();
    void Extend(int X, int Y);

    int m_width = 0;
    int m_height = 0;
    int m_bits_per_pixel = 0;
    int m_row_len = 0;
    std::vector<std::uint8_t> m_bits;
    int m_x1 = kEmptyBox;
    int m_y1 = kEmptyBox;
    int m_x2 = 0;
    int m_y2 = 0;
    TPxMaskDisplayInfo m_display_info;
    std::vector<std::uint8_t> m_display_buffers[2];
    bool m_full = false;
};

}  // namespace trovane
