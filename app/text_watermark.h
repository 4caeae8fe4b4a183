#pragma once

// Drawing the watermark text through Qt Gui (the fonts and the text rasteriser of the
// desktop). Used by the text watermark action only.

#include "app/actions.h"
#include "picture/types.h"

namespace trovane {

class TPxBitmap;

// Fills Out (made pxRGB24 in memory) with Background and draws Watermark.Text at its top-left
// corner in the watermark's font and colour. Out is as large as the text's extent, cut to at
// most MaxWidth x MaxHeight (its top-left part), and may come out empty. False when no
// QGuiApplication exists (fonts cannot be reached without one).
bool RenderWatermarkText(const TTextWatermark& Watermark, TColor Background, int MaxWidth,
                         int MaxHeight, TPxBitmap& Out);

}  // namespace trovane
