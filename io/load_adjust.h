#pragma once
// What a load does to a picture after its reader: pixel conversion through the profiles, the
// default resolution, square pixels.

#include <cstdint>
#include <memory>

#include "io/icc.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;

// Converts Count pixels of a row from one layout to another; Params (may be nullptr) supplies the
// ICC profiles when colour management is on.
using TPxPixelConversion = void (*)(const void* Source, TPxRowFormat SourceFormat, void* Dest,
                                    TPxRowFormat DestFormat, std::int32_t Count,
                                    TIOParamsVals* Params);

// The row converter the JPEG, TIFF and PNM codecs call; set to ConvertPixelsWithProfiles.
extern TPxPixelConversion PixelConversionHook;
// Process-wide colour-management switch; off, and nothing turns it on.
extern bool ColorManagementEnabled;

// A pxrfBgr Source is converted through the profiles in place (red and blue exchanged first)
// when colour management applies; otherwise Source is only read.
void ConvertPixelsWithProfiles(const void* Source, TPxRowFormat SourceFormat, void* Dest,
                               TPxRowFormat DestFormat, std::int32_t Count, TIOParamsVals* Params);

// A resolution below 2 becomes the default one (DefaultDpiX, DefaultDpiY).
void FixDefaultDpi(TIOParamsVals& Params);

// After a load with AutoAdjustDPI: resamples the picture so that its pixels are square, keeping
// the axis the picture's shape selects (the longer one) and giving the other the same
// resolution. Filtered resamples in pxRGB24 with a linear filter, otherwise by nearest pixel in
// the picture's own format. The alpha channel is stretched along.
void ApplyAutoAdjustDPI(TPxBitmap& Bitmap, TIOParamsVals& Params, bool Filtered);

// The same adjustment as a new picture (nullptr when nothing is to do, in place of the Bitmap
// itself); the resolution is set through SetXDpi/SetYDpi and the alpha channel is left out.
std::unique_ptr<TPxBitmap> SquarePixelsByDpi(TPxBitmap& Bitmap, TIOParamsVals& Params,
                                             bool Filtered);

}  // namespace trovane
