#pragma once

// Colour helpers of the image operations: average colour, luminance histogram, the threshold
// conversion to one bit per pixel, RGB/HSL and per-channel histogram matching. The operations
// IntensityRGBall, Contrast and ConvertToGray are members of TImagingProc.

#include <array>
#include <cstdint>

#include "picture/io_progress.h"
#include "picture/types.h"

namespace trovane {

class TPxBitmap;

// One count per luminance level 0..255.
using TPxHistogram = std::array<std::int64_t, 256>;

// Threshold arguments of ThresholdToBW1.
inline constexpr int kThresholdAverage = -1;     // the luminance of the average colour
inline constexpr int kThresholdMaxEntropy = -2;  // the maximum-entropy threshold

// Columns 0..Width-1 of one row of Bitmap as 24-bit colours, as GetPixelAsRGB reads them.
void RowToRGB(const TPxBitmap& Bitmap, const std::uint8_t* Row, TRGB* Out);

// The mean colour of the whole picture: each row's sums divided by the width, the totals by
// the height (integer division at both stages). 0, 0, 0 for an empty picture.
void AverageColor(const TPxBitmap& Bitmap, int& R, int& G, int& B);
// Clears Hist and counts every pixel's luminance level.
void LuminanceHistogram(const TPxBitmap& Bitmap, TPxHistogram& Hist);

// Writes the one-bit version of Source into Dest, which the caller allocated as pxBW1 of
// Source's size: white where the luminance is at least the threshold. A pxBW1 Source is
// copied. Progress may be null; otherwise its PercentPerRow is set and its handler gets
// Trunc((y + 1) * PercentPerRow) after row y.
void ThresholdToBW1(const TPxBitmap& Source, TPxBitmap& Dest, int Threshold,
                    TPxIOProgress* Progress);
// The maximum-entropy threshold of a luminance histogram; -2 when no level scores above 0.
int MaxEntropyThreshold(const TPxHistogram& Hist);

// H, S, L in 0..1.
void RGBToHSL(const TRGB& Color, double& H, double& S, double& L);
TRGB HSLToRGB(double H, double S, double L);
double HueToRGB(double M1, double M2, double H);

// Brings each channel of Bitmap (pxRGB24 or pxRGB48) to the tones of Reference (pxRGB24).
void MatchHistogram(const TPxBitmap& Reference, TPxBitmap& Bitmap);
// Channel: 0 blue, 1 green, 2 red. MaxValue is not used.
void MatchChannelHistogram(TPxBitmap& Bitmap, int Channel, const TPxHistogram& RefHist,
                           std::int64_t RefCount, int MaxValue);

}  // namespace trovane
