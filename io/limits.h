#pragma once
// Every reader's caps on what a file may ask for, with the reason for each: the shared picture
// caps first, then a section a format. A reader checks a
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

// Pictures up to 256 MB (an 85-megapixel colour photo) that also fit under the picture's
// memory threshold are decoded whatever the stream's length: a photo cut short (a 3000 x 2000
// JPEG cut to 8 KB) is completed as its library completes it. The bytes-a-pixel rules of the
// formats below only guard what lies beyond, where a small file could claim a huge picture.
constexpr std::int64_t kMaxPictureBytesFreeOfStream = std::int64_t{256} << 20;
constexpr bool FreeOfStreamBound(std::int64_t picture_bytes, std::int64_t memory_threshold) {
    return picture_bytes >= 0 && picture_bytes <= kMaxPictureBytesFreeOfStream &&
           picture_bytes <= memory_threshold;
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
// Picture pixels per sample of the largest component: the picture is the reference grid, and
// components subsampled by up to 255 each way would let a file of a few samples ask for a
// picture of gigabytes and the decoder for minutes (regression files
// tests/data/j2k/grid-far-past-samples.j2k and grid-past-samples-oom.j2k). Real files
// subsample by 1 to 4.
constexpr std::int64_t kMaxJ2kUpsampling = 16;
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

// ---- BMP ----

// An RLE code of 2 to 4 bytes can cover up to 255 pixels or skip 255 rows, so a short RLE
// stream may describe a large picture; the area is capped by the coded bytes (256 pixels a
// byte, one code's best) on top of a fixed allowance for the skips.
constexpr std::int64_t kBmpRleFreePixels = std::int64_t{1} << 20;
constexpr std::int64_t kBmpRlePixelsPerByte = 256;

// ---- PNG ----

// libpng's own default side limit, set explicitly so that no build of the library lifts it
// (below kMaxSide, so SidesAllowed still holds for every picture the library passes).
constexpr std::uint32_t kPngMaxSide = 1000000;
// Deflate codes a 258-byte match in 2 bits at best: no stream expands by more than this.
constexpr std::int64_t kPngDeflateMaxRatio = 1032;
// Bytes of one ancillary chunk (text, profiles) the library may hold in memory.
constexpr std::size_t kPngMaxChunkBytes = 8000000;
// Any one block the library asks for while reading: its largest real need is a few rows of
// 1,000,000 pixels of 16-bit RGBA. A chunk header that claims more (a tEXt of 1.5 GB) gets
// an allocation failure, not the memory.
constexpr std::size_t kPngMaxLibraryBlock = std::size_t{64} << 20;

// ---- JPEG ----

// Decoding allocates the picture (and, for progressive data, coefficients of the whole image),
// so the area is also capped by what the stream's bytes can plausibly describe.
// Sequential Huffman data spends at least two bits on every 8 x 8 block (a DC code and an
// end-of-block code of one bit each), so it cannot describe more than 256 pixels a byte. The
// cap allows twice that: a file cut short is completed with grey by the library and still
// loads while at least half of its least possible data is there.
constexpr std::int64_t kJpegMaxPixelsPerByteSequential = 512;
// Progressive end-of-band runs and arithmetic coding describe far more pixels a byte: only a
// loose bound holds (2^14).
constexpr std::int64_t kJpegMaxPixelsPerByte = std::int64_t{1} << 14;
// Encoders write about ten scans. A progressive file may repeat a scan without end and each
// pass runs over the whole picture: a small file of many scans would decode for hours
// (tests/data/jpeg/progressive-many-scans.jpg).
constexpr int kJpegMaxScans = 500;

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

// ---- Icons, cursors, PNM and WBMP ----
// An icon directory keeps each side in one byte (0 for 256): larger images cannot be listed.
constexpr int kMaxIcoSide = 256;
// A PNM comment line is kept up to 4 KB; the rest of a longer line is read past.
constexpr std::size_t kMaxPnmComment = 4096;
// Five 7-bit groups hold every 32-bit value; a longer WBMP integer is no size a writer makes.
constexpr int kMaxWbmpIntBytes = 5;

// ---- AVI ----
// Pixels of one video frame: the decoder's frame, our converted rows and the picture exist at
// once (about 10 bytes a pixel), and the frame size comes from the stream header before any
// data backs it. 2^26 pixels (8192 x 8192) is past 8K video; a 170-byte file claiming
// 2320 x 99841 made the decoder ask for 2 GB (tests/data/avi/frame-far-past-video-sides.avi).
constexpr std::int64_t kMaxAviFramePixels = std::int64_t{1} << 26;
constexpr bool AviFrameAllowed(std::int64_t width, std::int64_t height) {
    return SidesAllowed(width, height) && width * height <= kMaxAviFramePixels;
}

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
