#pragma once
// The wireless bitmap (WBMP) reader and writer.

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// Reads a type 0 wireless bitmap: type, fixed header, width and height as the format's
// multi-byte integers (7 bits a byte, high bit set on every byte but the last), then rows of
// (Width + 7) / 8 bytes, 1 = white. Any other type, an extension header, a size outside the
// caps or truncated rows set the abort flag.
void ReadWBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, bool ParamsOnly);

// Writes the picture as a type 0 wireless bitmap at its full size; a picture other than
// pxBW1 is converted on a copy. A short write sets the abort flag.
void WriteWBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress);

}  // namespace trovane
