#pragma once
// The platform's DIB drawing (Video for Windows' DrawDib) on our own surfaces: a packed-DIB
// header and its pixels stretched, nearest pixel, onto a device context.

#include <cstdint>

#include "platform/bitmap.h"

namespace trovane::platform {

// What the drawing functions draw on: the platform bitmap's canvas, or a picture's rows.
class TDeviceContext {
public:
    virtual ~TDeviceContext() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Ignored outside the surface.
    virtual void SetPixel(int X, int Y, TColor Color) = 0;
};

// A device context over a platform bitmap's canvas.
class TCanvasContext : public TDeviceContext {
public:
    explicit TCanvasContext(TBitmap& Bitmap) : m_bitmap(Bitmap) {}
    int Width() const override { return m_bitmap.Width(); }
    int Height() const override { return m_bitmap.Height(); }
    void SetPixel(int X, int Y, TColor Color) override { m_bitmap.Canvas().SetPixel(X, Y, Color); }

private:
    TBitmap& m_bitmap;
};

struct TDrawDib;
using HDRAWDIB = TDrawDib*;

HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB Handle);
// Our surfaces hold true colours: no palette to realise; answers 0 colours changed.
int DrawDibRealize(HDRAWDIB Handle, TDeviceContext* DC, bool Background);
// Draws the source rectangle of the DIB (Header: a BITMAPINFOHEADER followed by its colour
// table or bit-field masks; Bits: the rows) into the destination rectangle, stretched by
// nearest pixel. A destination width or height of -1 takes the source's. 1, 4, 8, 16, 24 and
// 32 bits, uncompressed or bit fields; false for anything else, a null argument or a header
// whose table does not fit HeaderSize bytes.
bool DrawDibDraw(HDRAWDIB Handle, TDeviceContext* DC, int XDst, int YDst, int DXDst, int DYDst,
                 const std::uint8_t* Header, std::int64_t HeaderSize, const std::uint8_t* Bits,
                 int XSrc, int YSrc, int DXSrc, int DYSrc, unsigned Flags);

}  // namespace trovane::platform
