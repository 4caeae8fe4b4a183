#pragma once
// Every reader's caps on what a file may ask for, with the reason for each. A reader checks a
// size, count or offset against these and against the bytes its stream holds before it
// allocates; a file past a cap gets the abort flag.

#include <cstdint>

namespace trovane::limits {

// Picture sides: 2^20 pixels is past every camera and scanner and keeps a row's byte count
// (up to 8 bytes a pixel) well inside 32 bits.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 20;
// Pixels of one picture: 2^30 (a 32768 x 32768 square) is as large as a decoded page may get;
// larger pictures go nowhere the converter can take them.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 30;

// True when width x height is a picture the readers accept: both sides 1..kMaxSide and the
// area within kMaxPixels.
constexpr bool SidesAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

// ---- PCX and DCX ----
// A PCX run of 2 bytes stands for up to 63 decoded bytes: a short file may describe a large
// picture. Past a fixed allowance (4 MiB, a 24-bit megapixel) the decoded plane lines
// (each as long as the row needs, at least) must be backed by the coded bytes, 32 to the byte.
constexpr std::int64_t kPcxFreeBytes = std::int64_t{1} << 22;
constexpr std::int64_t kPcxBytesPerByte = 32;
// And in pixels, for the layouts of a bit or two a pixel: a megapixel free, then 63 bytes of
// 8 pixels for 2 coded bytes, 256 to the byte.
constexpr std::int64_t kPcxFreePixels = std::int64_t{1} << 20;
constexpr std::int64_t kPcxPixelsPerByte = 256;
// A DCX's page list: readers take at most this many offsets, so no writer may add more.
constexpr int kDcxMaxPages = 1024;

// ---- TGA ----
// A run packet of 2 bytes stands for 128 stored units (pixels; bytes of one-bit rows): past a
// fixed allowance (65536) the units must be backed by the bytes after the header, 64 to
// the byte.
constexpr std::int64_t kTgaFreeUnits = std::int64_t{1} << 16;
constexpr std::int64_t kTgaUnitsPerByte = 64;

}  // namespace trovane::limits
