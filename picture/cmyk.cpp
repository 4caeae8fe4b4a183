/*
 * Converts single pixels between RGB and complemented CMYK in truncating integer arithmetic, so a
 * round trip can lose a level.
 */
#include "picture/cmyk.h"

#include <algorithm>

namespace trovane {

void CMYKToRGB(const std::uint8_t* C, TRGB& Color) {
    const unsigned k = C[3];
    Color.r = static_cast<std::uint8_t>(k * C[0] / 255);
    Color.g = static_cast<std::uint8_t>(k * C[1] / 255);
    Color.b = static_cast<std::uint8_t>(k * C[2] / 255);
}

// The largest channel becomes k: (100, 200, 0) gives 127, 255, 0 with k = 200, and converts back
// to (99, 200, 0).
TCMYK RGBToCMYK(const TRGB& Color) {
    unsigned k = std::max({Color.r, Color.g, Color.b});
    if (k == 0) k = 1;  // black keeps k = 1 so that the divisions stay defined
    return TCMYK{static_cast<std::uint8_t>(Color.r * 255u / k),
                 static_cast<std::uint8_t>(Color.g * 255u / k),
                 static_cast<std::uint8_t>(Color.b * 255u / k), static_cast<std::uint8_t>(k)};
}

}  // namespace trovane
