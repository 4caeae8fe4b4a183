/*
 * Scales a bitmap down to a small Qt image by nearest-pixel sampling, reading one source pixel for
 * each thumbnail pixel.
 */
#include "app/ui/picture_image.h"

#include <algorithm>
#include <cstdint>

#include "picture/bitmap.h"

namespace trovane {

QImage PictureThumbnail(const TPxBitmap& b, int side) {
    const std::int64_t w = b.Width();
    const std::int64_t h = b.Height();
    if (w <= 0 || h <= 0) return {};
    // The cap of 1.0 keeps small pictures at their own size; 4000 x 3000 with side 200 gives 0.05,
    // so 200 x 150.
    const double scale =
        std::min(1.0, static_cast<double>(side) / static_cast<double>(std::max(w, h)));
    // A long thin strip would round to 0 pixels here; one stays.
    const int tw = std::max(1, static_cast<int>(static_cast<double>(w) * scale));
    const int th = std::max(1, static_cast<int>(static_cast<double>(h) * scale));
    QImage img(tw, th, QImage::Format_RGB32);
    for (int y = 0; y < th; ++y) {
        const int sy =
            static_cast<int>(std::min<std::int64_t>(h - 1, static_cast<std::int64_t>(y) * h / th));
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < tw; ++x) {
            const int sx = static_cast<int>(
                std::min<std::int64_t>(w - 1, static_cast<std::int64_t>(x) * w / tw));
            const TRGB c = b.GetPixelAsRGB(sx, sy);
            row[x] = qRgb(c.r, c.g, c.b);
        }
    }
    return img;
}

}  // namespace trovane
