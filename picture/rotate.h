#pragma once

// Turning a picture by any angle (quarter turns, three shears, or inverse mapping with
// interpolation) and mirroring it. Angles are in degrees; a positive angle turns the picture
// counterclockwise as seen on screen.

#include <cstdint>

#include "picture/io_progress.h"
#include "picture/types.h"

namespace trovane {

namespace platform {
class TObject;
}
class TPxBitmap;
class TImagingProc;

// Stored in settings by number: keep the values and their order.
enum TPxFlipDirection : std::uint8_t {
    pxFlipHorizontal = 0,  // each row reversed left to right
    pxFlipVertical = 1,    // row order reversed
};

// Rotate's Background that stands for the object's Background property (TColor -1).
inline constexpr TColor kProcBackground = 0xFFFFFFFFu;

// The image-operation object's rotation of its whole picture (gate: any format). Nothing for
// an angle of 0 or one that is not finite. Undo caption "Rotate " + the angle. AntiAliasMethod:
// 0 none, 1 bilinear, 2 bicubic (higher values sample bilinearly); with AntiAlias, a method
// other than 0 and an angle that is not a whole multiple of 90, a pxRGB24 picture is sampled
// by inverse mapping, every other case goes through RotateBitmap. The alpha channel turns
// with the picture; its uncovered corners are transparent.
void Rotate(TImagingProc& Proc, double Angle, bool AntiAlias, std::uint8_t AntiAliasMethod,
            TColor Background = kProcBackground);
// The object's mirror of its whole picture (gate: any format); undo caption "Flip".
void Flip(TImagingProc& Proc, TPxFlipDirection Direction);

// True when Angle is a whole number of degrees divisible by 90.
bool IsMultipleOf90(double Angle);

// Turns the whole picture in place; the picture grows so that nothing is cut off and the
// uncovered corners take Background. pxBW1 goes through RotateBW1 (white corners when the
// background's red, green and blue are all nonzero); every other format through quarter turns
// and three shears, with antialiased shears when AntiAlias is set (pxPalette8 never blends:
// its corners take the palette entry nearest to Background). The alpha channel is not turned.
void RotateBitmap(TPxBitmap& Bitmap, bool AntiAlias, platform::TObject* Sender, double Angle,
                  const TRGB& Background, const TPxProgressEvent& OnProgress = {});
// Mirrors the picture in place, the alpha channel included. Every format.
void FlipBitmap(TPxBitmap& Bitmap, TPxFlipDirection Direction);

// Dest becomes Source turned by a quarter: Source's height as width, its width as height, its
// format (3 or 1 bytes a pixel; other formats leave Dest untouched). Clockwise: destination
// (x, y) = source (y, H - 1 - x); counterclockwise: destination (x, y) = source (W - 1 - y, x).
void Rotate90Clockwise24(const TPxBitmap& Source, TPxBitmap& Dest);
void Rotate90Clockwise8(const TPxBitmap& Source, TPxBitmap& Dest);
void Rotate90CounterClockwise24(const TPxBitmap& Source, TPxBitmap& Dest);
void Rotate90CounterClockwise8(const TPxBitmap& Source, TPxBitmap& Dest);

// The shear rotation of a pxGray8 or pxPalette8 picture (alpha channels); other formats are
// left alone. A pxPalette8 picture is never blended.
void RotateGray8(TPxBitmap& Bitmap, bool AntiAlias, std::uint8_t Background,
                 platform::TObject* Sender, const TPxProgressEvent& OnProgress, double Angle);
// RotateBW1's geometry on a pxGray8 or pxPalette8 picture (the alpha channel of a pxBW1 one).
void RotateGray8Nearest(TPxBitmap& Bitmap, std::uint8_t Background, double Angle);
// Nearest-pixel rotation of a pxBW1 picture; exact for whole quarter turns. Progress goes to
// the record's handler.
void RotateBW1(TPxBitmap& Bitmap, bool BackgroundWhite, const TPxIOProgress& Progress,
               double Angle);
// Inverse mapping with interpolation of a pxRGB24 picture (Method 2 bicubic, any other
// bilinear); the picture gets a 3-pixel background frame that is removed again afterwards.
void RotateRGB24Antialiased(TPxBitmap& Bitmap, TColor Background, std::uint8_t Method,
                            platform::TObject* Sender, const TPxProgressEvent& OnProgress,
                            double Angle);
// The same for a one-byte picture (pxGray8, pxPalette8), no progress.
void RotateGray8Antialiased(TPxBitmap& Bitmap, std::uint8_t Background, std::uint8_t Method,
                            double Angle);

}  // namespace trovane
