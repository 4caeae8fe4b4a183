#pragma once

#include <cstddef>
#include <cstdint>

class QImage;

namespace trovane {

// The size of an enhanced metafile's frame in pixels at 96 per inch; false when the data do
// not start with a sound header record.
bool EmfNaturalSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height);

// Plays the records of an enhanced metafile onto Image, its frame filling the whole image:
// lines, curves, polygons, rectangles, ellipses, paths and text (text only when the process
// runs a GUI application) in pens, brushes and fonts of the object table, under the
// window, viewport and world transforms. Bitmaps, regions and clipping are passed over.
// False when the header is not sound or a record breaks the framing or its own counts; what
// was drawn before stays.
bool PlayEmf(const std::uint8_t* Data, std::size_t Size, QImage& Image);

}  // namespace trovane
