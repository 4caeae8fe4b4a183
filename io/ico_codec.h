#pragma once
// The icon and cursor readers and the icon writer.

#include <cstdint>
#include <memory>

#include "io/io_params.h"
#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxMask;
struct TPxIOProgress;

// The image count of the icon or cursor header at the stream's position (0 when the header
// is short); the position is restored.
std::int32_t GetICOImageCount(platform::TStream& Stream);

// Reads image IcoImageIndex of an icon: a BMP information header with colour (XOR) and
// transparency (AND) rows at 1, 4, 8, 24 or 32 bits, or a PNG stream. A stream that starts
// with "BM" is read as a BMP file. IcoSizes and IcoBitCounts receive the directory. An index
// outside the directory changes nothing. Transparency goes into AlphaMask (made when null,
// reset when every pixel is opaque) unless NoMask. Bad or truncated input sets the abort flag.
void ReadICO(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask);
// Reads image CurImageIndex of a cursor (1, 4, 8, 24 or 32 bits) with its hot spot. Unless NoMask,
// AlphaMask always holds the transparency, also when nothing is transparent.
void ReadCUR(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask);

// Writes a pxRGB24 or pxBW1 picture as an icon of Count images, image i resampled to Sizes[i]
// at BitCounts[i] bits (0: from BitsPerSample and SamplesPerPixel; 1, 4, 8, 24 or 32; any
// other value 24). The alpha channel gives the AND mask. No images, a side outside 1..256,
// or a short write set the abort flag.
void WriteICO(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, const TIOParamsVals::TIcoSize* Sizes,
              const std::int32_t* BitCounts, int Count);

}  // namespace trovane
