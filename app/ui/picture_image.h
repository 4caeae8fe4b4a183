#pragma once
// Pictures as Qt images, for previews and thumbnails.

#include <QImage>

namespace trovane {

class TPxBitmap;

// A copy of the picture at most `side` pixels on its longer edge, sampled from the picture
// directly so that a large page is never expanded in full. Null for an empty picture.
QImage PictureThumbnail(const TPxBitmap& b, int side);

}  // namespace trovane
