#pragma once
// The TGA reader and writer.

#include <cstdint>
#include <memory>

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxMask;
struct TIOParamsVals;
struct TPxIOProgress;

// Reads the TGA picture that begins at the stream's position: colour-mapped, true-colour and
// grey images, plain or run-length coded, of 1, 8, 16, 24 or 32 bits, in any of the four row
// orders, with the version 2.0 extension area and footer (the last 26 bytes of the stream).
// Depth 1 gives a pxBW1 picture, every other depth pxRGB24. The alpha of 32-bit pixels or of
// a 32-bit colour map goes into AlphaMask (made when null, reset when no pixel is visible)
// unless NoMask. ParamsOnly fills Params and leaves the picture alone. Bad input sets the
// abort flag of Progress.
void ReadTGA(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask);

// Writes a pxRGB24 or pxBW1 picture as a TGA file with an extension area and a footer: 1 bit
// for one sample of 1 bit, 8-bit indexes (or grey levels, TgaGrayscale) for one sample of
// more, else 32 bits when AlphaMask is given and not full, else 24. TgaCompressed picks the
// run-length image types for 8 and 24 bits. Other pictures, and a short write, set the
// abort flag.
void WriteTGA(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, const TPxMask* AlphaMask);

// Codes the n units of `unit` bytes each into run and raw packets at Dest (room for n * (unit
// + 1) + n / 128 + 1 bytes); answers the bytes produced.
std::int64_t EncodeTGAPackets(std::uint8_t* Dest, const std::uint8_t* Source, std::int64_t n,
                              int unit);

}  // namespace trovane
