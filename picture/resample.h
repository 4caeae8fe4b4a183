#pragma once

// Changing a picture's size: the filters, the routines behind them and the whole-picture
// operation of the image-operation object.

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
enum TResampleFilter : std::uint8_t {
    rfNone = 0,      // nearest pixel (StretchNearest), every format
    rfTriangle = 1,  // contributor lists, support 1
    rfHermite = 2,
    rfBell = 3,      // support 1.5
    rfBSpline = 4,   // support 2
    rfLanczos3 = 5,  // support 3; the converter's resize action
    rfMitchell = 6,  // B = C = 1/3, support 2
    rfNearest = 7,   // box, support 1
    rfLinear = 8,
    rfFastLinear = 9,  // 17-bit fixed-point interpolation; border frames, load-time scaling
    rfBilinear = 10,   // area-integrating
    rfBicubic = 11,
    rfProjectBW = 12,  // one bit deep result, black wins
    rfProjectWB = 13,  // one bit deep result, white wins
};
inline constexpr int kResampleFilterCount = 14;

// The largest width or height Resample produces.
inline constexpr std::int64_t kMaxResampleSide = std::int64_t{1} << 20;

// Kernel and support of the contributor-list filters, indexed by filter (entries 1 to 8;
// the others have no kernel).
struct TResampleFilterEntry {
    double (*Kernel)(double X);
    double Support;
};
extern const TResampleFilterEntry ResampleFilterTable[kResampleFilterCount];

// The image-operation object's resize of its whole picture (gate: any format). NewWidth -1:
// from NewHeight keeping the aspect; 0: unchanged; otherwise its absolute value. NewHeight
// likewise, from the width just found. Both negative: unchanged (the undo snapshot is still
// taken). Returns false, the picture untouched, when there is no picture, it is empty, the
// filter is unknown, both sizes are negative, a computed side exceeds kMaxResampleSide, or
// memory runs out; true when resampled. Undo caption "Resample " + NewWidth + "," + NewHeight.
bool Resample(TImagingProc& Proc, int NewWidth, int NewHeight, TResampleFilter Filter);

// Resamples Source into Dest (allocated by the caller at the target size in Source's format)
// and carries the alpha channel along. With a filter other than rfNone, the transparent
// pixels of a pxRGB24 Source first take visible colours in Source itself
// (FillTransparentFromVisible). With a filter other than rfNone, a pxBW1 Source gives
// a pxRGB24 Dest of grey levels and a pxPalette8 Source a pxRGB24 Dest; rfProjectBW and
// rfProjectWB give a pxBW1 Dest from every format; the other formats keep their own.
void ResampleBitmap(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter,
                    platform::TObject* Sender = nullptr, const TPxProgressEvent& OnProgress = {});

// In a pxRGB24 picture with an alpha channel, every pixel of alpha 0 takes Color.
void ColorTransparentPixels(TPxBitmap& Bitmap, const TRGB& Color);
// In a pxRGB24 picture with an alpha channel, every pixel of alpha 0 takes the colour of the
// nearest pixel with alpha above 0 in its row or, in a row where none is, the colours of the
// nearest row that has one. A picture where nothing shows is left as it is.
void FillTransparentFromVisible(TPxBitmap& Bitmap);

// Filtered resample (filters 1 to 13) of a pxRGB24 Source into the allocated Dest; any other
// source format does nothing. The projections make Dest pxBW1.
void ResampleRGB24(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter,
                   platform::TObject* Sender = nullptr, const TPxProgressEvent& OnProgress = {});
// A pxBW1 Source into a pxRGB24 Dest of grey levels (filters 1 to 11; with rfFastLinear,
// rfBilinear or rfBicubic at equal sizes Dest becomes a pxBW1 copy) or a pxBW1 Dest
// (projections). No progress.
void ResampleBW(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter);
// One byte per pixel (alpha channels) into an allocated one-byte Dest: filters 1 to 8 by
// contributor lists, 9 to 13 by the fast linear routine. No progress.
void ResampleGray8(TPxBitmap& Source, TPxBitmap& Dest, TResampleFilter Filter);
// Area average of the inclusive pxBW1 rectangle X1..X2 x Y1..Y2 into the whole pxRGB24 Dest.
void ShrinkBWToGray(TPxBitmap& Source, int X1, int Y1, int X2, int Y2, TPxBitmap& Dest);

// The routines behind the dispatch.
void ResampleFastLinear(TPxBitmap& Source, TPxBitmap& Dest, platform::TObject* Sender = nullptr,
                        const TPxProgressEvent& OnProgress = {});
void ResampleFastLinearGray8(TPxBitmap& Source, TPxBitmap& Dest);
void ResampleFastLinearBW(TPxBitmap& Source, TPxBitmap& Dest);
void ResampleAreaInterpolated(TPxBitmap& Source, TPxBitmap& Dest, bool Bicubic,
                              platform::TObject* Sender = nullptr,
                              const TPxProgressEvent& OnProgress = {});
// Cubic convolution (a = -1) of the four samples at T in 0..1, clamped to 0..255.
double CubicInterpolate(int Pm1, int P0, int P1, int P2, double T);
void ProjectRGB24ToBW1(TPxBitmap& Source, TPxBitmap& Dest, bool WhiteWins,
                       platform::TObject* Sender = nullptr,
                       const TPxProgressEvent& OnProgress = {});
void ProjectBW1(TPxBitmap& Source, TPxBitmap& Dest, bool WhiteWins,
                platform::TObject* Sender = nullptr, const TPxProgressEvent& OnProgress = {});

}  // namespace trovane
