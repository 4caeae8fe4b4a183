#pragma once

#include <cstdint>

namespace trovane {

// Stored in files and settings by number: keep the values and their order.
enum TPxPixelFormat : std::uint8_t {
    pxNoFormat = 0,
    pxBW1 = 1,  // leftmost pixel in the most significant bit; a set bit is white
    pxPalette8 = 2,
    pxGray8 = 3,   // also every alpha channel: 0 transparent, 255 opaque
    pxGray16 = 4,  // low byte first
    pxRGB24 = 5,   // TRGB: blue, green, red
    px32f = 6,     // IEEE float grey, 0.0 black to 1.0 white
    pxCMYK = 7,    // four complemented ink bytes (255 = no ink)
    pxRGB48 = 8,   // TRGB48: red, green, blue words
};
constexpr int kPixelFormatCount = 9;

// Bits per pixel, indexed by TPxPixelFormat.
inline constexpr int kPixelFormatBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48};

enum TPxLocation : std::uint8_t { pxMemory = 0, pxTempFile = 1, pxTBitmap = 2 };

// How a conversion to pxBW1 decides each bit.
enum TPxBWConversion : std::uint8_t { pxbwOrdered = 0, pxbwThreshold = 1 };

#pragma pack(push, 1)
struct TRGB {
    std::uint8_t b, g, r;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGB48 {
    std::uint16_t r, g, b;
    friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TRGBA {
    std::uint8_t b, g, r, a;
    friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TRGBA) == 4);

// 0x00BBGGRR, as the platform's colour values.
using TColor = std::uint32_t;

// The one set of colour-value helpers. These take a TColor's bytes as they stand; a system
// colour (high byte 0x80 or 0xFF) is resolved by TColorToTRGB/ColorToRGB of
// picture/proc_helpers.h.
constexpr std::uint8_t RedOf(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GreenOf(TColor c) { return static_cast<std::uint8_t>(c >> 8 & 0xFF); }
constexpr std::uint8_t BlueOf(TColor c) { return static_cast<std::uint8_t>(c >> 16 & 0xFF); }
// Each value taken as a byte, as the platform's colour macro does.
constexpr TColor MakeColor(int r, int g, int b) {
    return static_cast<TColor>(r & 0xFF) | static_cast<TColor>(g & 0xFF) << 8 |
           static_cast<TColor>(b & 0xFF) << 16;
}
constexpr TRGB ColorBytesToTRGB(TColor c) { return TRGB{BlueOf(c), GreenOf(c), RedOf(c)}; }
constexpr TColor TRGBToColorBytes(const TRGB& c) { return MakeColor(c.r, c.g, c.b); }

}  // namespace trovane
