#pragma once
// Windows and enhanced metafiles drawn into pictures: the drawn size, the WMF player on
// libwmf, the file loader.

#include <cstdint>
#include <string>

class QImage;

namespace trovane {

class TImagingIO;

// The size a metafile is drawn at: Width or Height below 0 follow from the other and the
// natural size's proportions, both below 0 take the natural size; a side above 16000 brings
// both down in proportion, and so does an area past the cap. 0 x 0 when nothing is to draw.
void MetafileTargetSize(int NaturalWidth, int NaturalHeight, int& Width, int& Height);

// Draws a Windows metafile (with or without the placeable header) onto Image through libwmf's
// player, its frame (the placeable header's box, else the window of its first records; the
// area the records cover only when it has neither) filling the image; NaturalWidth/Height
// receive the frame's size at 96 per inch. With a null Image only the size is found. False
// when libwmf refuses the data.
bool PlayWmf(const std::uint8_t* Data, std::size_t Size, QImage* Image, int& NaturalWidth,
             int& NaturalHeight);

// Renders a WMF or EMF file into the component's picture (see TImagingIO::RenderMetafileFile).
void RenderMetafile(TImagingIO& IO, const std::string& FileName, int Width, int Height,
                    bool WithAlpha);

}  // namespace trovane
