// The members of TPxBitmap that change pixel formats or copy from other kinds of pictures: each
// hands over to the conversions of picture/pixel_format.cpp.

#include "picture/bitmap.h"
#include "picture/pixel_format.h"

namespace trovane {

void TPxBitmap::SetPixelFormat(TPxPixelFormat NewFormat) {
    if (NewFormat == PixelFormat()) return;
    ::trovane::ConvertPixelFormat(*this, NewFormat);
}

void TPxBitmap::Assign(platform::TBitmap& Source) { ::trovane::CopyFromTBitmap(*this, Source); }

void TPxBitmap::ConvertPixelFormat(TPxPixelFormat NewFormat) {
    ::trovane::ConvertPixelFormat(*this, NewFormat);
}

void TPxBitmap::ConvertPixelsFrom(TPxBitmap& Source) {
    ::trovane::ConvertPixelsFrom(*this, Source);
}

void TPxBitmap::CopyFromTBitmap(platform::TBitmap& Bitmap) {
    ::trovane::CopyFromTBitmap(*this, Bitmap);
}

void TPxBitmap::CopyPaletteFromTBitmap(int Count) {
    if (m_vcl_bitmap != nullptr) ::trovane::CopyPaletteFromTBitmap(*this, *m_vcl_bitmap, Count);
}

void TPxBitmap::CopyFromTIEMask(TPxMask* Mask) { ::trovane::CopyFromTIEMask(*this, Mask); }

void TPxBitmap::CopyToTIEMask(TPxMask& Mask) { ::trovane::CopyToTIEMask(*this, Mask); }

void TPxBitmap::CopyFromTIEDibbitmap(TPxDibbitmap& Dib) {
    ::trovane::CopyFromTIEDibbitmap(*this, Dib);
}

}  // namespace trovane
