#pragma once

// Three small conversions: the nearest-pixel stretch of a whole picture, the bit-depth change
// of one pixel row, and single-pixel Lab colours.

#include <cstdint>
#include <span>

#include "picture/io_progress.h"
#include "picture/types.h"

namespace trovane {

namespace platform {
class TObject;
}
class TPxBitmap;
class TPxQuantizer;

// Fills Dest (allocated by the caller with the target size and Source's pixel format) from
// the nearest source pixels: column Trunc(x * SW / DW), row Trunc(y * SH / DH). The palette
// and the alpha channel are left to the caller. OnProgress(Sender, Trunc(y * 100 / (DH + 0.5)))
// after each destination row y. Nothing when either picture is empty or the formats differ.
void StretchNearest(TPxBitmap& Source, TPxBitmap& Dest, platform::TObject* Sender = nullptr,
                    const TPxProgressEvent& OnProgress = {});

// Converts Width pixels of one row between 1, 4, 8, 24 and 32 bits per pixel (1- and 4-bit
// pixels packed most significant first). 8, 4 or 1 bits go to 24 through Palette (an index
// past its end takes the last entry); 24 bits go to 8 or 4 through the quantizer. Unsupported
// pairs leave Dest untouched. For 1 -> 4 and 24 -> 4, Dest's bytes must be zero on entry.
// Returns the bytes of a destination row: 1 bit (Width + 7) div 8, 4 bits (Width + 1) div 2,
// 8 bits Width, 24 bits Width * 3, any other depth 0.
int ConvertPixelRow(const void* Source, void* Dest, std::uint16_t SourceBits,
                    std::uint16_t DestBits, int Width, std::span<const TRGB> Palette,
                    const TPxQuantizer* Quantizer);

// Lab as three bytes: L 0..255, then a and b as signed bytes (-128..127). No reference white
// is divided out, so white comes out as L 242, a -24, b -6. The two directions are separate
// formulas, not exact inverses.
void RGBToCIELab(const TRGB& Color, std::uint8_t* Lab);
void CIELabToRGB(const std::uint8_t* Lab, TRGB& Color);

}  // namespace trovane
