// Windows metafiles on arbitrary bytes through libwmf's player and our drawing device.
#include <QImage>

#include <cstdint>

#include "fuzz/metafile_kit.h"
#include "io/lib/emf_render.h"
#include "io/lib/metafile_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int w = 0, h = 0;
    if (!trovane::PlayWmf(data, size, nullptr, w, h)) return 0;
    QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    trovane::PlayWmf(data, size, &image, w, h);
    return 0;
}
