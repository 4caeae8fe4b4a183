#pragma once

#include <cstdint>
#include <memory>

#include "picture/types.h"

namespace trovane {

namespace platform {
class TBitmap;
}
class TPxBitmap;
class TPxMask;
class TPxDibbitmap;

// The picture's own format change (behind TPxBitmap::SetPixelFormat, which calls it only for
// a new format): the content moves aside and comes back converted; the alpha channel stays.
void ConvertPixelFormat(TPxBitmap& Bitmap, TPxPixelFormat NewFormat);

// Fills Bitmap, already allocated in the target format with Source's size, from Source's
// pixels, then moves Source's alpha channel to Bitmap. Nothing happens for unequal sizes or
// a target that lives in a platform bitmap. Pairs that go through 24 bits (CMYK with anything
// but RGB24, RGB48 into Palette8, RGB48 into BW1 by threshold) convert Source itself first.
void ConvertPixelsFrom(TPxBitmap& Bitmap, TPxBitmap& Source);
// A copy of Source in Format, with its one-bit conversion mode: what a writer works from when
// it cannot take the picture as it is. Source stays unchanged.
std::unique_ptr<TPxBitmap> ConvertedCopy(const TPxBitmap& Source, TPxPixelFormat Format);

// Bitmap becomes a copy of a platform bitmap of any platform pixel format.
void CopyFromTBitmap(TPxBitmap& Bitmap, platform::TBitmap& Source);
// The first Count palette entries of Source into Bitmap's palette.
void CopyPaletteFromTBitmap(TPxBitmap& Bitmap, platform::TBitmap& Source, int Count);

// Bitmap becomes the mask's content (one bit: pxBW1, 8 bits: pxGray8). A null Mask fills the
// picture's rows with 255 instead: an alpha channel made fully opaque.
void CopyFromTIEMask(TPxBitmap& Bitmap, TPxMask* Mask);
// A pxBW1 picture gives a one-bit mask, a pxGray8 one an 8-bit mask; other formats leave
// the mask unchanged.
void CopyToTIEMask(TPxBitmap& Bitmap, TPxMask& Mask);

// Bitmap becomes a copy of a DIB bitmap of 1, 8 or 24 bits; other depths allocate nothing.
void CopyFromTIEDibbitmap(TPxBitmap& Bitmap, TPxDibbitmap& Dib);

// 8 x 8 ordered-dither matrix, looked up as kBayer8[x & 7][y & 7] (x the column).
extern const std::uint8_t kBayer8[8][8];

}  // namespace trovane
