#pragma once
// The RLE8 and RLE4 coders of BMP pixel data.

#include <cstdint>

#include "picture/types.h"

namespace trovane {

class TPxBitmap;
struct TPxIOProgress;

// Decoders of the RLE8 and RLE4 pixel data of a whole BMP file into a picture already
// allocated at the file's size: pxRGB24 for the ...ToRGB forms (each pixel the palette colour
// of its index), pxPalette8 for the ...ToIndex forms (each pixel its index). Palette holds
// PaletteCount entries (the index forms do not use it); an index past them is black. TopDown
// gives the file's row direction. Pixels past the end of a row are dropped. Decoding stops at
// the end-of-bitmap code, past the last row, at the abort flag or at the last complete code
// of Data; what no code reaches keeps what it held.
void DecodeRle8ToRGB(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                     const TRGB* Palette, int PaletteCount, TPxIOProgress& Progress, bool TopDown);
void DecodeRle8ToIndex(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                       TPxIOProgress& Progress, bool TopDown);
void DecodeRle4ToRGB(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                     const TRGB* Palette, int PaletteCount, TPxIOProgress& Progress, bool TopDown);
void DecodeRle4ToIndex(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                       TPxIOProgress& Progress, bool TopDown);

// Codes one row of Width palette indexes (RLE4: values 0..15) followed by the end-of-line
// code; answers the bytes written. Out must hold 10 * Width + 2 bytes.
int EncodeRle8Row(const std::uint8_t* Row, int Width, std::uint8_t* Out);
int EncodeRle4Row(const std::uint8_t* Row, int Width, std::uint8_t* Out);

}  // namespace trovane
