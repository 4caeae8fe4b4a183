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
// DC-only JPEG block is a few bits for 192 bytes; one fax code can fill a whole row.
constexpr std::int64_t kTiffPackBitsExpansion = 64;
constexpr std::int64_t kTiffLzwExpansion = 1024;
constexpr std::int64_t kTiffJpegExpansion = 1024;
constexpr std::int64_t kTiffFaxExpansion = 65536;
// Tiles are decoded whole before they are cut to the page; writers use 16 x 16 to 1024 x 1024.
constexpr std::int64_t kTiffMaxTilePixels = std::int64_t{1} << 24;
// Text tags of a megabyte or more are not texts anyone wrote.
constexpr std::uint32_t kTiffMaxTextBytes = 0x100000;

}  // namespace trovane::limits
