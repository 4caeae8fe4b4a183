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

// ---- GIF ----
// A frame may ask for more pixels than its LZW data can fill (a cut file keeps what came) up
// to this floor, 256 x 256; past it the frame must fit what the data left in the file can
// hold at most (see the reader), so a few bytes cannot claim gigabytes.
constexpr std::int64_t kGifMinPixelsAllowed = std::int64_t{1} << 16;
// The logical screen of a composed animation: 2^26 pixels (8192 x 8192, 256 MB with its
// alpha) is past any real animation; below it a screen may take 1024 pixels per byte of file
// (at least 512 x 512), so a few small frames cannot make a screen that costs far more
// than the file.
constexpr std::int64_t kGifMaxCanvasPixels = std::int64_t{1} << 26;
constexpr std::int64_t kGifMinCanvasPixels = std::int64_t{1} << 18;
constexpr std::int64_t kGifCanvasPixelsPerByte = 1024;
// Comments kept of one file: real files carry a line or two; a million one-byte comment
// blocks must not become a million strings.
constexpr std::int64_t kGifMaxCommentLines = 4096;
constexpr std::int64_t kGifMaxCommentBytes = std::int64_t{1} << 20;

}  // namespace trovane::limits
