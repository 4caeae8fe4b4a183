#include "picture/proc_helpers.h"

#include <climits>
#include <cmath>

namespace trovane {

namespace {

// An integral long double to int without undefined behaviour: NaN is 0, the ends clamp.
int to_int_clamped(long double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<long double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<long double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// The desktop's system colours (0x00BBGGRR) in the standard scheme, by system colour index. A
// desktop without such a table (no windowing system in the picture library) keeps these.
constexpr TColor kSystemColors[] = {
    0xC8C8C8,  // scroll bar
    0x000000,  // background
    0xD1B499,  // active caption
    0xDBCDBF,  // inactive caption
    0xF0F0F0,  // menu
    0xFFFFFF,  // window
    0x646464,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0x000000,  // caption text
    0xB4B4B4,  // active border
    0xFCF7F4,  // inactive border
    0xABABAB,  // application workspace
    0xD77800,  // highlight
    0xFFFFFF,  // highlight text
    0xF0F0F0,  // button face
    0xA0A0A0,  // button shadow
    0x6D6D6D,  // grey text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x696969,  // 3-D dark shadow
    0xE3E3E3,  // 3-D light
    0x000000,  // info text
    0xE1FFFF,  // info background
    0x000000,  // unused
    0xCC6600,  // hot light
    0xEAD1B9,  // gradient active caption
    0xF2E4D7,  // gradient inactive caption
    0xFF9933,  // menu highlight
    0xF0F0F0,  // menu bar
};

}  // namespace

int CeilInt(long double X) {
    const long double t = std::trunc(X);
    return to_int_clamped(X - t > 0 ? t + 1 : t);
}

int FloorInt(long double X) {
    const long double t = std::trunc(X);
    return to_int_clamped(X - t < 0 ? t - 1 : t);
}

TColor ColorToRGB(TColor Color) {
    // A negative TColor is a system colour: the low byte is its index.
    if (Color & 0x80000000u) {
        const std::uint32_t index = Color & 0xFFu;
        constexpr std::uint32_t count = sizeof kSystemColors / sizeof kSystemColors[0];
        return index < count ? kSystemColors[index] : 0;
    }
    return Color;
}

TRGB TColorToTRGB(TColor Color) { return ColorBytesToTRGB(ColorToRGB(Color)); }

}  // namespace trovane
