#pragma once
// The platform clipboard's picture formats on the Qt clipboard.

#include <QImage>

#include <cstdint>
#include <vector>

namespace trovane {

// A packed DIB (BITMAPINFOHEADER, colour table, bottom-up rows; 1, 4, 8, 24 or 32 bits,
// uncompressed) as a QImage; a null image when the block is malformed or truncated.
QImage DibToQImage(const std::vector<std::uint8_t>& packed_dib);

// Installs the clipboard service: a DIB handed to the platform clipboard goes onto Qt's
// clipboard as an image. Needs a QGuiApplication; calling it again changes nothing.
void InstallClipboardSink();

}  // namespace trovane
