/*
 * Undoes each stored orientation with mirrorings and quarter turns; the steps work in place and
 * their order matters where a turn and a mirroring are combined.
 */
#include "io/exif_block.h"

#include "picture/bitmap.h"
#include "picture/rotate.h"

namespace trovane {

void ApplyOrientation(TPxBitmap& Bitmap, std::int32_t Orientation) {
    const TRGB black{0, 0, 0};
    // RotateBitmap turns counterclockwise for positive angles.
    switch (Orientation) {
    case 2: FlipBitmap(Bitmap, pxFlipHorizontal); break;
    case 3:
        FlipBitmap(Bitmap, pxFlipVertical);
        FlipBitmap(Bitmap, pxFlipHorizontal);
        break;
    case 4: FlipBitmap(Bitmap, pxFlipVertical); break;
    // A clockwise turn takes (x, y) to (H-1-y, x), and mirroring then gives (y, x): the rows and
    // columns are swapped.
    case 5:
        RotateBitmap(Bitmap, false, nullptr, -90, black);
        FlipBitmap(Bitmap, pxFlipHorizontal);
        break;
    case 6: RotateBitmap(Bitmap, false, nullptr, -90, black); break;
    case 7:
        RotateBitmap(Bitmap, false, nullptr, 90, black);
        FlipBitmap(Bitmap, pxFlipHorizontal);
        break;
    case 8: RotateBitmap(Bitmap, false, nullptr, 90, black); break;
    default: break;
    }
}

}  // namespace trovane
