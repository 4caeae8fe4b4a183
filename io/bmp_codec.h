#pragma once
// The BMP reader and writer.

#include <cstdint>
#include <memory>

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxMask;
struct TIOParamsVals;
struct TPxIOProgress;

// Reads one BMP file from the stream's position: OS/2 core (12-byte), Windows (40, 52, 56,
// 108, 124) and OS/2 2.x (64-byte) headers; 1, 4, 8, 16, 24 and 32 bits per pixel, plain,
// RLE4/RLE8 or with bit fields. Size is the number of bytes of the BMP from the position (0 or
// less: the file-size field). ParamsOnly fills Params and leaves the picture alone. The alpha
// bytes of a 32-bit file go into AlphaMask (made when null, reset when they carry nothing)
// unless NoMask. Bad or truncated input sets the abort flag of Progress.
void ReadBMP(platform::TStream& Stream, TPxBitmap& Bitmap, std::int64_t Size, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask);

// Writes Bitmap as one BMP file at the stream's position and leaves the position after it.
// Bits: BitsPerSample when 1 or 4, else 8 when SamplesPerPixel is 1, else 32 with an alpha
// channel, else 24; BmpVersion picks the header, BmpRleCompressed the RLE4/RLE8 coding.
// Params.Palette receives the colour table written. An empty picture, a picture too large for
// the OS/2 core header and a short write set the abort flag.
void WriteBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

}  // namespace trovane
