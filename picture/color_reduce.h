#pragma once

// Colour reduction (to one bit or to a palette of up to 1024 colours, the picture staying
// 24-bit), the conversions between one-bit and 24-bit pictures and the colour helpers of the
// file writers. CountColors, ConvertTo, ConvertToPalette, ConvertToBWThreshold and
// ConvertTo24Bit are members of TImagingProc.

#include <cstdint>
#include <memory>
#include <span>

#include "picture/io_progress.h"
#include "picture/types.h"

namespace trovane {

namespace platform {
class TBitmap;
}
class TPxBitmap;

// The number of distinct colours of the rows Y1..Y2-1, columns X1..X2-1 of a pxRGB24 picture
// (X2 and Y2 are cut to the picture). 2 for pxBW1, 0 for every other format.
int CountColorsInArea(const TPxBitmap& Bitmap, int X1, int Y1, int X2, int Y2);

// pxRGB24 only: every pixel becomes the nearest of NumColors palette colours from the quantizer.
// Palette (may be empty) receives the colours; a palette shorter than NumColors receives the
// first of them. Progress Trunc((y + 1) * 100 / (height + 0.5)) after row y.
void ReduceColors(TPxBitmap& Bitmap, int NumColors, std::span<TRGB> Palette,
                  platform::TObject* Sender, const TPxProgressEvent& OnProgress);

// pxRGB24 only: the picture becomes pxBW1 by ThresholdToBW1; its own alpha channel stays.
// Progress may be null.
void ConvertTo1BitThreshold(TPxBitmap& Bitmap, int Threshold, TPxIOProgress* Progress);
// pxRGB24 only: the picture becomes pxBW1 by the 8 x 8 ordered dither.
void ConvertTo1BitOrdered(TPxBitmap& Bitmap, TPxIOProgress* Progress);
// Dest becomes the pxRGB24 expansion of a pxBW1 Source (white for a set bit, black for a clear
// one). Nothing for another source format or when Source and Dest are the same picture.
void ConvertBW1ToRGB24(const TPxBitmap& Source, TPxBitmap& Dest, TPxIOProgress* Progress);

// The same expansion between platform bitmaps: a pf1bit Source into Dest, which becomes pf24bit.
void ConvertTBitmap1To24(const platform::TBitmap& Source, platform::TBitmap& Dest,
                         TPxIOProgress* Progress);

// A pxBW1 copy of a picture (any format) of exactly two colours: bit 0 stands for the darker
// colour (Color0), bit 1 for the lighter (Color1); at equal luminance the first colour met is
// bit 0. nullptr for one colour or more than two.
std::unique_ptr<TPxBitmap> ConvertTwoColorsTo1Bit(const TPxBitmap& Bitmap, TRGB& Color0,
                                                  TRGB& Color1);

// The index among the first Count entries with the smallest |dR| + |dG| + |dB|; the first of
// equal entries wins; 0 when Count is 0.
int FindNearestColor(const TRGB* Palette, int Count, const TRGB& Color);
// Color packed as blue in bits 0-7, green 8-15, red 16-23.
int FindNearestColor(const TRGB* Palette, int Count, std::uint32_t Color);

// Complements every byte of every row, padding included: the one-bit negative.
void InvertBitmapBits(TPxBitmap& Bitmap);

}  // namespace trovane
