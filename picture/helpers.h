#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "picture/geometry.h"
#include "platform/bitmap_format.h"

namespace trovane {

// ---- Process-wide settings (written at start-up only) ----

// Luminance weights in percent: grey = (R * GrayWeightR + G * GrayWeightG + B * GrayWeightB) div
// 100.
extern int GrayWeightR;
extern int GrayWeightG;
extern int GrayWeightB;
// Bytes; -1 means half of the available physical memory when a picture is created.
extern std::int64_t MemoryThresholdOverride;
// Folder for temporary files, with its trailing '/'; empty means the system's temporary folder.
extern std::string TempFolderOverride;
// Set from outside (a signal handler may: it is lock-free) to end the long operations at their
// next row band; they then leave the picture unfinished. Whoever sets it clears it.
extern std::atomic<bool> AbortOperations;
// What the long operations call at their row-band checks: true once AbortOperations is set.
// On the thread that installed a poll hook, the hook runs first when 100 ms have passed since
// its last run, so a window's Stop button is heard inside an operation.
bool OperationsAborted();
// Installs (or, with an empty function, removes) the poll hook for the calling thread. The
// hook may set AbortOperations; it is not run again while it runs.
void SetOperationsPollHook(std::function<void()> Hook);

// ---- Folders ----

bool IsDirectory(const std::string& Path);
// Creates Path and its missing parents; an empty Path throws "Cannot Create Directory",
// other failures are silent.
void CreateDirectoryPath(const std::string& Path);

// ---- Bits and bytes ----

// Length of the lowest run of set bits (BMP bit-field masks): 0x00FF0000 -> 8, 0 -> 0.
int CountMaskBits(std::uint32_t Mask);
// Bits needed for N values: 1 -> 0, 2 -> 1, 3 and 4 -> 2, 5..8 -> 3; -1 for 0.
int CeilLog2(std::uint32_t N);
// Bytes per row of Width pixels of BitCount bits, padded to AlignBits (32 gives 4-byte rows).
std::int64_t CalcRowLength(std::int64_t Width, int BitCount, int AlignBits);
int PixelFormatBits(platform::TPixelFormat Format);
std::int64_t TBitmapRowLength(std::int64_t Width, platform::TPixelFormat Format);
[[nodiscard]] std::uint8_t ReverseByteBits(std::uint8_t B);
[[nodiscard]] std::uint32_t ReverseBits32(std::uint32_t V);
[[nodiscard]] constexpr std::uint16_t SwapWord(std::uint16_t V) {
    return static_cast<std::uint16_t>((V >> 8) | (V << 8));
}
[[nodiscard]] constexpr std::uint32_t SwapDWord(std::uint32_t V) {
    return (V >> 24) | ((V >> 8) & 0xFF00u) | ((V << 8) & 0xFF0000u) | (V << 24);
}

// ---- Maths ----

// Repeated squaring; a negative exponent gives the reciprocal (+infinity for a zero base).
long double IntPower(long double Base, int Exponent);
// Integral exponents go through IntPower, so a negative base works for them; a zero base with
// a negative exponent gives +infinity, a negative base with a fractional exponent NaN.
long double Power(long double Base, long double Exponent);
constexpr int ChooseInt(bool Condition, int IfTrue, int IfFalse) {
    return Condition ? IfTrue : IfFalse;
}
constexpr char ChooseInt(bool Condition, char IfTrue, char IfFalse) {
    return Condition ? IfTrue : IfFalse;
}
constexpr double ChooseDouble(bool Condition, double IfTrue, double IfFalse) {
    return Condition ? IfTrue : IfFalse;
}

// Reads S with either decimal separator ("1.5" and "1,5"); Default when it is no number.
double ParseFloatAnySeparator(const std::string& S, double Default);

// Count points of the cubic Bezier curve P0..P3 at t = 1/Count, 2/Count, ..., 1 (P0 itself
// is not among them), rounded to whole pixels.
void CalcBezierPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, TPoint* Points, int Count);

}  // namespace trovane
