#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace trovane {

namespace platform {
class TBitmap;
}
class TPxBitmap;

// Bit rows: bit 0 is the most significant bit of byte 0 (the leftmost pxBW1 pixel).

// Copies Count bits from bit SourceBit of Source to bit DestBit of Dest; the Dest bits around
// the run keep their values. At most SourceSize - SourceBit / 8 source bytes are read, bits
// past them count as 0. Nothing for Count < 1 or a negative bit position.
void CopyBits(std::uint8_t* Dest, const std::uint8_t* Source, int DestBit, int SourceBit, int Count,
              int SourceSize);
// The masked byte: nonzero when bit Index is set.
inline int GetRowBit(const std::uint8_t* Row, int Index) {
    return Row[Index >> 3] & (0x80 >> (Index & 7));
}
inline void SetRowBit(std::uint8_t* Row, int Index, int Value) {
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (Index & 7));
    if (Value != 0)
        Row[Index >> 3] |= bit;
    else
        Row[Index >> 3] &= static_cast<std::uint8_t>(~bit);
}

// A packed DIB (40-byte header, colour table, rows bottom-up, 4 spare zero bytes) of the
// rectangle X1..X2-1 x Y1..Y2-1 of Bitmap; X2 or Y2 of 0 mean the picture's width or height.
// 1, 8 or 24 bits; other formats are packed from a 24-bit copy. The rectangle is clipped to
// the picture; an empty picture or rectangle gives an empty block.
std::vector<std::uint8_t> PxBitmapToDIB(TPxBitmap& Bitmap, int X1, int Y1, int X2, int Y2);

// Puts the whole picture on the clipboard as a DIB. False when there is no picture or the
// clipboard refused it (no clipboard service installed, or it is busy).
bool CopyToClipboard(TPxBitmap& Bitmap);

// Dest becomes a copy of Source: size, pixel format, palette and rows.
void CopyTBitmap(platform::TBitmap& Source, platform::TBitmap& Dest);
std::unique_ptr<platform::TBitmap> CloneTBitmap(platform::TBitmap& Source);

}  // namespace trovane
