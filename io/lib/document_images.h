#pragma once
// The image data that the PDF and PostScript writers share. A whole bilevel picture coded
// with the CCITT row coders: Group 4, or Group 3 two-dimensional (K 1), most significant bit first,
// no byte alignment of rows. The data hold the picture in the usual fax polarity: they decode with
// BlackIs1 false (0 black) to the picture's own values.

#include <cstdint>
#include <vector>

#include "picture/bitmap.h"

namespace trovane {

struct TIOParamsVals;
struct TPxIOProgress;

// Appends the coded picture to Out (true). A coder that fails sets the abort flag of Progress
// and the data it wrote stay.
bool EncodeFaxImage(const TPxBitmap& Bitmap, bool G4, std::vector<std::uint8_t>& Out,
                    TPxIOProgress& Progress);

// A JPEG of a pxRGB24 picture with the JPEG options of Params, in the colour space the page
// declares: grey stays grey (Gray := true), CMYK and YCCK are written as YCbCr, since a page
// would show four components as RGB. JpegColorSpace is as it was afterwards. False when the
// writer set the abort flag; a library error throws EPxJpegException.
bool EncodeDocumentJpeg(TPxBitmap& Bitmap, TIOParamsVals& Params, TPxIOProgress& Progress,
                        std::vector<std::uint8_t>& Out, bool& Gray);

}  // namespace trovane
