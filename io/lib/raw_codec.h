#pragma once
// The camera RAW reader on LibRaw and the CRW metadata parser.

#include <cstdint>

#include "io/format_detect.h"  // IsRAW, the content test the reader's callers use
#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// Decodes the camera RAW file that starts at position 0 of Stream through LibRaw, then our
// own output stage: a white point from the luminance histogram and the brightness curve of
// RawGamma and RawBrightness, into pxRGB24 (pxRGB48 with NativePixelFormat), turned upright
// for 45-degree sensors. Metadata come from the file's TIFF structure (EXIF fields and
// thumbnail) or else its CRW heap. With RawLoadEmbeddedThumbnail
// the embedded thumbnail is delivered when there is one. A file the decoder does not know, one
// past the caps or data it cannot decode set the abort flag and leave the picture unchanged.
// ParamsOnly fills the parameters (Width and Height are the sensor's less 2).
void ReadRAW(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly);

// The CRW (CIFF) metadata of the file at position 0 of Stream: description, make, model,
// software, pixel dimensions, maker-note tags 1 and 4 and the smallest embedded JPEG as
// ExifThumbnail. Nothing for other files.
void ParseCRW(platform::TStream& Stream, TIOParamsVals& Params);

// Turn a picture from a sensor whose pixels lie on a 45-degree grid upright (pxRGB24 and
// pxRGB48). False, with the picture unchanged, when its first row gives no usable size.
bool RotateFuji45Rgb24(TPxBitmap& Bitmap);
bool RotateFuji45Rgb48(TPxBitmap& Bitmap);

// The output stage's white point: 16 x the histogram bin (of 8192 bins of L / 8) from which
// down the counts first exceed Fraction x Pixels; 1 when none does.
std::int32_t RawWhitePoint(const std::int64_t* Histogram, std::int64_t Pixels, double Fraction);

// Sensor pixels the reader lets the decoder allocate; the fuzzer lowers it.
extern std::int64_t RawMaxPixels;

}  // namespace trovane
