#pragma once
// Drawing one picture (any pixel format) into a rectangle of a pxRGB24 picture, with scaling,
// clipping, opacity, the alpha channel, channel offsets and contrast, and one of the blend
// operations. The drawing routines are members of TPxBitmap (picture/bitmap.h); this header
// holds what they take.

#include <cstdint>
#include <vector>

#include "picture/geometry.h"
#include "picture/resample.h"

namespace trovane {

class TPxBitmap;

// S is the source channel, D the destination channel; the result replaces D. Stored by
// number: keep the values and their order. 38 and above leave D unchanged.
enum TPxBlendOp : std::uint8_t {
    pxboCopy = 0,
    pxboAdd,
    pxboDifference,
    pxboDivide,
    pxboMultiply,
    pxboOr,
    pxboAnd,
    pxboXor,
    pxboLighten,
    pxboDarken,
    pxboAverage,
    pxboScreen,
    pxboNegation,
    pxboExclusion,
    pxboOverlay,
    pxboHardLight,
    pxboSoftLight,
    pxboSoftLight2,
    pxboColorDodge,
    pxboColorBurn,
    pxboInverseDodge,
    pxboInverseBurn,
    pxboSoftDodge,
    pxboSoftBurn,
    pxboReflect,
    pxboGlow,
    pxboFreeze,
    pxboHeat,
    pxboSubtract,
    pxboInterpolation,
    pxboStamp,
    pxboRed,
    pxboGreen,
    pxboBlue,
    pxboHue,
    pxboSaturation,
    pxboColor,
    pxboHueLightness,
};

// One blend operation on one pixel (blue, green, red): S over D.
TRGB BlendPixel(TPxBlendOp Op, const TRGB& S, const TRGB& D);

// The lookup tables of one drawing geometry: destination row addresses, the source column of
// each drawn destination column and the source row of each drawn destination row. Empty
// tables are computed by the drawing call; a caller drawing the same geometry again may keep
// them (FreeTables false) and hand them back.
struct TPxDrawTables {
    std::vector<std::uint8_t*> RowTable;  // memory destinations only
    std::vector<int> XTable;
    std::vector<int> YTable;
    // The drawn destination range the tables were made for (inclusive).
    int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    void Clear() {
        RowTable.clear();
        XTable.clear();
        YTable.clear();
        X2 = Y2 = -1;
    }
};

// What a row renderer gets: the drawn destination range X1..X2 x Y1..Y2 (inclusive), the
// tables indexed from X1 and Y1, the fixed-point zoom (16384 = 1:1) and, for the alpha twins,
// the opacity, whether the alpha channel is used and a row of 255 values that stands for a
// missing one.
struct TPxRenderArgs {
    TPxBitmap* Dest = nullptr;
    std::uint8_t* const* RowTable = nullptr;  // nullptr: rows from Dest's ScanLine
    int X1 = 0, Y1 = 0, X2 = -1, Y2 = -1;
    int ZoomX = 16384, ZoomY = 16384;
    const int* XTable = nullptr;
    const int* YTable = nullptr;
    bool CopyRepeatedRows = false;
    std::uint8_t Opacity = 255;
    bool UseAlpha = false;
    const std::uint8_t* FullAlphaRow = nullptr;
    TPxBlendOp BlendOp = pxboCopy;
};

}  // namespace trovane
