#pragma once
// The PNG reader and writer on libpng.

#include <memory>

#include "io/format_detect.h"  // IsPNG, the content test the reader's callers use
#include "io/io_errors.h"
#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxMask;
struct TIOParamsVals;
struct TPxIOProgress;

// Decodes the PNG file at the stream's position. Without Flatten the transparency (an alpha
// channel or a tRNS chunk) goes to AlphaMask, created when null, 8-bit, 255 opaque; with
// Flatten the library composites onto the file's bKGD colour, else onto PngBackgroundColor.
// ParamsOnly fills the parameters and decodes no rows. A bad or huge file sets the abort flag;
// a file that ends inside its rows keeps the rows read so far and does not.
void ReadPNGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                   TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
                   bool Flatten);

// Encodes the picture with BitsPerSample, SamplesPerPixel and the PNG options of Params;
// AlphaMask (8-bit, may be null) becomes an alpha channel or a transparent palette entry.
// A library error throws EInvalidGraphic "Error on creating PNG"; a short stream write sets
// the abort flag only.
void WritePNGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, const TPxMask* AlphaMask);

// Puts the PNG reader and writer into the front end's codec table.
void RegisterPNGCodec();

}  // namespace trovane
