#pragma once

// Neighbourhood operations: a separable gaussian blur of grey and colour pictures, and a
// sharpening that pushes each pixel away from the mean of its neighbourhood.

#include <array>
#include <cstdint>

#include "picture/io_progress.h"

namespace trovane {

namespace platform {
class TObject;
}
class TPxBitmap;
class TImagingProc;

// A gaussian kernel of offsets -100..100; offset j is stored at index j + 100.
struct TGaussianKernel {
    static constexpr int kMaxSize = 100;
    std::uint8_t Size = 1;            // radius actually used, 1..100
    std::array<double, 201> Exact{};  // exp(-(j / radius)^2 / 2)
    std::array<int, 201> Weights{};   // 16.16 fixed point, adding up to about 65536
    int Weight(int j) const { return Weights[static_cast<std::size_t>(j + kMaxSize)]; }
};

// Fills the kernel for Radius (above 0); Size shrinks to the last offset whose weight does not
// round to 0.
void MakeGaussianKernel(TGaussianKernel& Kernel, double Radius);
// One-dimensional convolution of Count pixels (3 or 1 bytes each) from Source into Dest (which
// must not overlap it); the edge pixels repeat past both ends.
void ConvolveRow24(const TGaussianKernel& Kernel, const std::uint8_t* Source, std::uint8_t* Dest,
                   int Count);
void ConvolveRow8(const TGaussianKernel& Kernel, const std::uint8_t* Source, std::uint8_t* Dest,
                  int Count);

// Blurs the whole pxGray8 or pxRGB24 picture in place, rows first, then columns. Nothing for
// a radius that is not above 0 or another format. Progress: Trunc(k * 100 / (height + width))
// after row k of the first pass and column k of the second (counting on from the height).
void BlurBitmap(TPxBitmap& Bitmap, platform::TObject* Sender, const TPxProgressEvent& OnProgress,
                double Radius);

// Sharpens the area X1..X2-1 x Y1..Y2-1 of a pxRGB24 picture: each channel c becomes
// ClampByte(Trunc(c + (c - mean) * Intensity / 10)), the mean taken from the unchanged picture
// over a (Neighbourhood div 2)-pixel window without the pixel's own row and column. A pixel
// whose window holds no other pixel (a picture one pixel high or wide, a neighbourhood below 2)
// keeps its value; pixels outside the area are kept too. Progress once per row of the area.
void SharpenBitmap(TPxBitmap& Work, int X1, int Y1, int X2, int Y2, int Intensity,
                   int Neighbourhood, platform::TObject* Sender,
                   const TPxProgressEvent& OnProgress);

// The image-operation object's blur of its processing area (gate: pxGray8, pxRGB24); undo
// caption "Blur " + the radius.
void Blur(TImagingProc& Proc, double Radius);
// The object's sharpening of its processing area (gate: pxRGB24); undo caption "Sharpen".
void Sharpen(TImagingProc& Proc, int Intensity, int Neighbourhood);

}  // namespace trovane
