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

// ---- Web sources ----
// A download is held in memory before it is read: 256 MB is past any picture served on its
// own, and a server streaming without end is cut there.
constexpr std::int64_t kMaxDownloadBytes = std::int64_t{256} << 20;
// A stalled server must not hold a conversion for ever.
constexpr long kDownloadTimeoutSeconds = 120;
constexpr long kDownloadConnectSeconds = 20;
// Redirect chains longer than this are loops in practice.
constexpr int kMaxDownloadRedirects = 5;

// ---- Metafiles ----
// A metafile is read whole into memory; 64 MB is past any drawing saved on its own.
constexpr std::int64_t kMaxMetafileBytes = std::int64_t{64} << 20;
// Drawn sides are held to 16000 pixels, proportions kept.
constexpr int kMaxMetafileSide = 16000;
// And the area to 2^27 pixels (16000 x 8000 and a little more): the drawing surface, the
// picture and its alpha channel exist at once.
constexpr std::int64_t kMaxMetafilePixels = std::int64_t{1} << 27;
// The object table of an enhanced metafile has a 16-bit count of entries.
constexpr std::uint32_t kMaxEmfHandles = 65536;
// One text record; longer runs are no text a drawing program writes in one piece.
constexpr std::uint32_t kMaxEmfTextChars = 65536;
// Saved drawing states; deeper nesting is a loop, not a drawing.
constexpr std::size_t kMaxEmfSavedStates = 1024;

}  // namespace trovane::limits
