#include "app/text_watermark.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdint>

#include "app/qt_color.h"
#include "picture/bitmap.h"

namespace trovane {

namespace {

// Font sizes are points on a 96 dpi desktop, as the text of the page is measured in pixels.
constexpr std::int64_t kDesktopDpi = 96;
// Glyphs larger than this many pixels are drawn at this size: beyond it the rasteriser works
// for long and the page shows only a part of one glyph anyway.
constexpr std::int64_t kMaxFontPixels = 16384;

QFont make_font(const TTextWatermark& w) {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    if (!w.FontName.empty()) font.setFamily(QString::fromUtf8(w.FontName.c_str()));
    if (w.SizePt > 0) {
        // Half up, as the desktop turns points into pixels.
        const std::int64_t px = (static_cast<std::int64_t>(w.SizePt) * kDesktopDpi + 36) / 72;
        font.setPixelSize(static_cast<int>(std::clamp<std::int64_t>(px, 1, kMaxFontPixels)));
    }
    font.setBold(w.Bold);
    font.setItalic(w.Italic);
    font.setUnderline(w.Underline);
    font.setStrikeOut(w.StrikeOut);
    return font;
}

}  // namespace

bool RenderWatermarkText(const TTextWatermark& Watermark, TColor Background, int MaxWidth,
                         int MaxHeight, TPxBitmap& Out) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    Out.SetLocation(pxMemory);
    const QString text = QString::fromUtf8(Watermark.Text.c_str());
    const QFont font = make_font(Watermark);
    const QFontMetrics metrics(font);
    const int width = std::min(metrics.horizontalAdvance(text), MaxWidth);
    const int height = std::min(metrics.height(), MaxHeight);
    if (width <= 0 || height <= 0) {
        Out.Allocate(0, 0, pxRGB24);
        return true;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return false;
    image.fill(ToQColor(Background));
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(ToQColor(Watermark.Color));
        painter.drawText(0, metrics.ascent(), text);
    }
    Out.Allocate(width, height, pxRGB24);
    if (Out.Width() != width || Out.Height() != height) return false;
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* dst = Out.ScanLine(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            dst[0] = static_cast<std::uint8_t>(qBlue(src[x]));
            dst[1] = static_cast<std::uint8_t>(qGreen(src[x]));
            dst[2] = static_cast<std::uint8_t>(qRed(src[x]));
        }
    }
    Out.SetFull(false);
    return true;
}

}  // namespace trovane
