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

// ---- JPEG 2000 ----
// Components of one image: four make the richest picture the reader shows (colour and alpha);
// more are kept for multi-band files but each costs the decoder per-tile state.
constexpr std::int64_t kMaxJ2kComponents = 256;
// Tiles times components: the decoder keeps a coding record (about 2 KB) for each pair as
// soon as it has read the main header, before any pixel data.
constexpr std::int64_t kMaxJ2kTileComponents = std::int64_t{1} << 15;
// Samples of all components together: the decoder holds each as a 32-bit integer, once in
// the tile being decoded and once in the image, so 2^27 samples (a 44-megapixel colour
// picture) cost about 1 GiB.
constexpr std::int64_t kMaxJ2kSamples = std::int64_t{1} << 27;
// Sample precision in bits: the code stream can state up to 38, but the decoder works in
// 32-bit integers and the reader's 8-bit reduction shifts by 32 - precision.
constexpr int kMaxJ2kPrecision = 32;

// ---- Camera RAW ----
// Sensor pixels (before and after the decoder's size adjustments): the decoder keeps four
// 16-bit values a pixel beside its raw buffer, so 2^27 pixels (a 134-megapixel sensor) cost
// about 1.3 GiB before our picture is made.
constexpr std::int64_t kMaxRawPixels = std::int64_t{1} << 27;
// Nesting of CRW heaps: real files nest three deep; a heap that holds itself would recurse
// for ever.
constexpr int kMaxCrwDepth = 8;
// Records of one CRW walk, over all heaps: each table may count 65535 records, and nested
// tables multiply them.
constexpr std::int64_t kMaxCrwRecords = 65536;
// Bytes of one embedded CRW thumbnail JPEG the walk copies to probe or load.
constexpr std::int64_t kMaxCrwThumbnailBytes = std::int64_t{64} << 20;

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
