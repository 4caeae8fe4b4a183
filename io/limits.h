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

// ---- TIFF ----
// Any page may take this much picture memory whatever its data, so that small files decode
// as they always did; past it the page's strips or tiles must account for the picture.
constexpr std::int64_t kTiffFreePictureBytes = std::int64_t{4} << 20;
// Picture bytes one stored byte can stand for at most: a PackBits pair gives 128 bytes; an
// LZW code of 9 to 12 bits spells up to about 4 KB but real strips stay far below 1:1024; a
// DC-only JPEG block is a few bits for 192 bytes; one fax code can fill a whole row (a blank
// 600-dpi A4 page of Group 4 needs about 4960 bytes of picture per byte).
constexpr std::int64_t kTiffPackBitsExpansion = 64;
constexpr std::int64_t kTiffLzwExpansion = 1024;
constexpr std::int64_t kTiffJpegExpansion = 1024;
constexpr std::int64_t kTiffFaxExpansion = 8192;
// Tiles are decoded whole before they are cut to the page; writers use 16 x 16 to 1024 x 1024.
constexpr std::int64_t kTiffMaxTilePixels = std::int64_t{1} << 24;
// Text tags of a megabyte or more are not texts anyone wrote.
constexpr std::uint32_t kTiffMaxTextBytes = 0x100000;

// ---- GIF ----
// A frame may ask for more pixels than its LZW data can fill (a cut file keeps what came) up
// to this floor, 2048 x 2048; past it the frame must fit what its data can hold at most
// (each code takes 3 bits or more and adds one index to the longest string so far), so a few
// bytes cannot claim gigabytes.
constexpr std::int64_t kGifMinPixelsAllowed = std::int64_t{1} << 22;
// The logical screen of a composed animation: 2^26 pixels (8192 x 8192, 256 MB with its
// alpha) is past any real animation; below it a screen may take up to this many pixels per
// byte of file, so a few frames cannot make a screen that costs far more than the file.
constexpr std::int64_t kGifMaxCanvasPixels = std::int64_t{1} << 26;
constexpr std::int64_t kGifCanvasPixelsPerByte = 4096;
// Comments kept of one file: real files carry a line or two; a million one-byte comment
// blocks must not become a million strings.
constexpr std::int64_t kGifMaxCommentLines = 4096;
constexpr std::int64_t kGifMaxCommentBytes = std::int64_t{1} << 20;

}  // namespace trovane::limits
