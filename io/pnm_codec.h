#pragma once
// The PBM, PGM and PPM reader and writer.

#include <string>

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// The next header token at the stream's position: a run of ASCII letters and digits, or "#"
// and the trimmed text of a comment up to the end of its line; "" at the end of the stream.
// The byte that ends a token is consumed with it.
void ReadPNMToken(platform::TStream& Stream, std::string& Token);

// Reads a PBM, PGM or PPM file, plain ("P1".."P3") or raw ("P4".."P6"). Bitmaps become pxBW1,
// grey maps and pixmaps pxRGB24, samples scaled to 8 bits by their maximum; 16-bit pixmaps
// become pxRGB48 with NativePixelFormat. Comments go to PnmComments. A size below 1, a
// maximum outside 1..65535, an unknown signature or truncated data set the abort flag.
void ReadPNM(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly);

// Writes a raw PBM (pxBW1 or BitsPerSample 1), PGM (BitsPerSample 8, SamplesPerPixel 1) or
// PPM (8 or 16 bits a sample) with the comments of PnmComments. A short write sets the abort
// flag.
void WritePNM(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

}  // namespace trovane
