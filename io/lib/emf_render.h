#pragma once
// The enhanced metafile player and the bitmap and arc pieces the metafile players share.

#include <cstddef>
#include <cstdint>

class QImage;
class QPainterPath;
class QPointF;
class QRectF;

namespace trovane {

// The size of an enhanced metafile's frame in pixels at 96 per inch; false when the data do
// not start with a sound header record.
bool EmfNaturalSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height);

// The figures of GDI's Arc, Chord and Pie (kind 0, 1, 2) in the ellipse of Box: from the ray
// through Start to the ray through End, counterclockwise on the page unless Clockwise.
enum TMetafileArcKind { mfArc, mfChord, mfPie };
QPainterPath MetafileArc(const QRectF& Box, const QPointF& Start, const QPointF& End,
                         TMetafileArcKind Kind, bool Clockwise);

// A device-independent bitmap of a metafile record (BITMAPINFOHEADER, colour table, bits
// apart, or packed one after the other): 1, 4, 8, 16, 24 and 32 bits, uncompressed or with
// bit fields. A null image for anything else or data that do not hold the pixels.
QImage MetafileDib(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits,
                   std::size_t BitsSize);
QImage MetafilePackedDib(const std::uint8_t* Dib, std::size_t Size);

// Metafile text is drawn with Qt's fonts, which need a QGuiApplication. A process without any
// Qt application (the headless run, a library user) gets one on Qt's "offscreen" platform,
// made at the first call and kept to the end; one with a GUI application uses that. False
// only where a non-GUI application runs: text is then passed over.
bool EnsureTextDrawing();

// Plays the records of an enhanced metafile onto Image, its frame filling the whole image:
// lines, arcs, curves, polygons, rectangles, ellipses, paths, bitmaps (StretchDIBits, BitBlt,
// StretchBlt) and text (see EnsureTextDrawing) in pens (dashed ones too), brushes (DIB patterns
// too) and fonts of the object table, under the window, viewport and world transforms and the
// clipping region. EMF+ records are passed over. False when the header is not sound or a record
// breaks the framing or its own counts; what was drawn before stays.
bool PlayEmf(const std::uint8_t* Data, std::size_t Size, QImage& Image);

}  // namespace trovane
