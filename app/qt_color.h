#pragma once
// TColor values (0x00BBGGRR) as Qt colours and back, for the windows and the text watermark.

#include <QColor>

#include "picture/types.h"

namespace trovane {

inline QColor ToQColor(TColor c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
inline TColor FromQColor(const QColor& c) { return MakeColor(c.red(), c.green(), c.blue()); }

}  // namespace trovane
