// The enhanced-metafile record walk on arbitrary bytes, drawn onto a small image.
#include <QImage>

#include <cstdint>

#include "fuzz/metafile_kit.h"
#include "io/lib/emf_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int w = 0, h = 0;
    if (!trovane::EmfNaturalSize(data, size, w, h)) return 0;
    QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    trovane::PlayEmf(data, size, image);
    return 0;
}
