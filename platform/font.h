#pragma once
// The platform's font description (VCL TFont): what a preview window would draw its texts with.

#include <cstdint>
#include <string>

namespace trovane::platform {

struct TFont {
    std::string Name;
    int Size = 0;             // points; 0 is the platform's default
    std::uint32_t Color = 0;  // 0x00BBGGRR
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;

    void Assign(const TFont& Source) { *this = Source; }
    friend bool operator==(const TFont&, const TFont&) = default;
};

}  // namespace trovane::platform
