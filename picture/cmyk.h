#pragma once

#include <cstdint>

#include "picture/types.h"

namespace trovane {

// The four bytes of a pxCMYK pixel: the complements of cyan, magenta, yellow and black ink
// (255 = no ink), in that order.
struct TCMYK {
    std::uint8_t c, m, y, k;
    friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
static_assert(sizeof(TCMYK) == 4);

// C points at the four bytes of one pixel.
void CMYKToRGB(const std::uint8_t* C, TRGB& Color);
TCMYK RGBToCMYK(const TRGB& Color);

}  // namespace trovane
