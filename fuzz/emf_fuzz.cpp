// The enhanced-metafile record walk on arbitrary bytes, drawn onto a small image.
#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstdint>

#include "io/lib/emf_render.h"

// Qt's application and its font caches are made once before the inputs: libFuzzer would
// take what they keep for a leak of the first input that draws text.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (trovane::EnsureTextDrawing()) {
        QImage image(16, 16, QImage::Format_ARGB32);
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("Sans")));
        painter.drawText(0, 12, QStringLiteral("x"));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int w = 0, h = 0;
    if (!trovane::EmfNaturalSize(data, size, w, h)) return 0;
    QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    trovane::PlayEmf(data, size, image);
    return 0;
}
