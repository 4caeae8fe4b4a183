#pragma once
// Every reader's caps on what a file may ask for, with the reason for each. A reader checks a
// size, count or offset against these and against the bytes its stream holds before it
// allocates; a file past a cap gets the abort flag.

#include <cstddef>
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

// ---- Icons, cursors, PNM and WBMP ----
// An icon directory keeps each side in one byte (0 for 256): larger images cannot be listed.
constexpr int kMaxIcoSide = 256;
// A PNM comment line is kept up to 4 KB; the rest of a longer line is read past.
constexpr std::size_t kMaxPnmComment = 4096;
// Five 7-bit groups hold every 32-bit value; a longer WBMP integer is no size a writer makes.
constexpr int kMaxWbmpIntBytes = 5;

}  // namespace trovane::limits
