#pragma once
// What the metafile targets share: Qt's application and its font caches, made once before the
// inputs (libFuzzer would take what they keep for a leak of the first input that draws text).

#include <QFont>
#include <QImage>
#include <QPainter>

#include "io/lib/emf_render.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (trovane::EnsureTextDrawing()) {
        QImage image(16, 16, QImage::Format_ARGB32);
        QPainter painter(&image);
        painter.setFont(QFont(QStringLiteral("Sans")));
        painter.drawText(0, 12, QStringLiteral("x"));
    }
    return 0;
}
