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

}  // namespace trovane::limits

namespace trovane::limits {

// ---- TIFF tag reader (EXIF blocks, camera RAW EXIF) ----
// Directories read from one structure: page, EXIF, thumbnail and a few pages of a RAW file;
// a chain longer than this loops or is hostile.
constexpr int kMaxTiffDirectories = 64;
// Maker-note directories hold at most 256 entries (larger counts are refused as damaged).
constexpr int kMaxMakerNoteEntries = 256;
// EXIF thumbnails are small previews: a side above 400 pixels is no thumbnail.
constexpr std::int64_t kMaxExifThumbnailSide = 400;

}  // namespace trovane::limits
