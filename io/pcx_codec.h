#pragma once
// The PCX reader and writer and their run-length coder.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// Reads the PCX picture that begins at the stream's position. Size is the number of bytes of
// the PCX data from its first header byte (never more than the stream holds is used): the
// 256-colour palette sits at its end. One plane of 1 bit gives a pxBW1 picture, every other
// layout pxRGB24. ParamsOnly fills Params and leaves the picture alone. Bad, truncated or
// unreadable layouts set the abort flag of Progress; the stream is left after the data read.
void ReadPCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, std::int64_t Size,
             TPxIOProgress& Progress, bool ParamsOnly);

// Writes Bitmap as one PCX picture at the stream's position: 1 bit when BitsPerSample is 1, 4
// or 8 bits of palette indexes for one sample per pixel, else 24 bits in three planes;
// PcxCompressed picks the run-length rows. A picture the header cannot describe and a short
// write set the abort flag.
void WritePCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

// Run-length codes the Count bytes Source[i * Step + Offset] into Dest (room for 2 * Count + 1
// bytes) and answers the bytes produced; an odd Count gets the pad byte 0 that makes the line
// even.
std::int64_t EncodePCXLine(std::uint8_t* Dest, const std::uint8_t* Source, std::int64_t Count,
                           std::int64_t Offset, std::int64_t Step);

// The DCX page offsets read from the stream's position: up to the first 0 entry, 1024 entries
// or the end of the stream, whichever comes first.
std::vector<std::uint32_t> ReadDCXOffsets(platform::TStream& Stream);
// Number of page offsets after the 4 bytes at the stream's position; the position is restored.
std::int32_t CountDCXPagesInStream(platform::TStream& Stream);
// Each page's size: up to the next larger offset, or to the stream's end for the last one.
std::vector<std::int64_t> GetDCXPageSizes(platform::TStream& Stream,
                                          const std::vector<std::uint32_t>& Offsets);

// Reads page DcxImageIndex (clamped to the pages there are, and put back into every page
// index of Params) of the DCX that begins at position 0. PageCount receives the number of
// pages. Not a DCX, or one without pages: abort flag.
void ReadDCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::int32_t* PageCount = nullptr);

// Inserts Bitmap as page DcxImageIndex of the DCX in Stream (an empty stream gets a one-page
// DCX) and rewrites the stream. A stream that is not a DCX, an index outside 0..pages, a DCX
// that already holds 1024 pages or a failed page leave the stream untouched with the abort flag.
void WriteDCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

}  // namespace trovane
