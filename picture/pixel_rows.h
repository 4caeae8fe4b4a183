#pragma once
// Pixel sizes and row tails shared by the picture, its mask and the image operations.

#include <cstdint>
#include <cstring>

#include "picture/types.h"

namespace trovane {

// Bytes per pixel of the byte-aligned formats; 0 for pxBW1 and pxNoFormat.
inline int BytesPerPixel(TPxPixelFormat f) {
    return f < kPixelFormatCount ? kPixelFormatBits[f] / 8 : 0;
}

// Bytes that hold the pixels of a row, without its padding.
inline std::int64_t PixelBytes(int width, int bits) {
    return (static_cast<std::int64_t>(width) * bits + 7) / 8;
}

// Mask of the bits of the last pixel byte that hold pixels (0xFF when the row ends on a byte).
inline std::uint8_t LastByteMask(int width, int bits) {
    const int used = static_cast<int>(static_cast<std::int64_t>(width) * bits % 8);
    return used == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00 >> used);
}

// Zeroes what follows the first `width` pixels in the first `bytes` bytes of a row: after a
// row is narrowed, its old pixels must not survive in the padding.
inline void ClearPastPixels(std::uint8_t* row, std::int64_t bytes, int width, int bits) {
    const std::int64_t used = PixelBytes(width, bits);
    if (bytes > used) std::memset(row + used, 0, static_cast<std::size_t>(bytes - used));
    if (used > 0 && bytes >= used) row[used - 1] &= LastByteMask(width, bits);
}

}  // namespace trovane
