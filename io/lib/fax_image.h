#pragma once
// A whole bilevel picture coded with the CCITT row coders, as the PDF and PostScript writers
// embed it: Group 4, or Group 3 two-dimensional (K 1), most significant bit first, no byte
// alignment of rows. The data hold the picture in the usual fax polarity: they decode with
// BlackIs1 false (0 black) to the picture's own values.

#include <cstdint>
#include <vector>

namespace trovane {

class TPxBitmap;
struct TPxIOProgress;

// Appends the coded picture to Out (true). A coder that fails sets the abort flag of Progress
// and the data it wrote stay.
bool EncodeFaxImage(const TPxBitmap& Bitmap, bool G4, std::vector<std::uint8_t>& Out, TPxIOProgress& Progress);

}  // namespace trovane
