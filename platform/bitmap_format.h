#pragma once

#include <cstdint>

namespace trovane::platform {

// Pixel formats of the platform bitmap, in the platform's order.
enum TPixelFormat : std::uint8_t {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};

}  // namespace trovane::platform
