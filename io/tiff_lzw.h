#pragma once
// The LZW coder of TIFF 6.0: codes of 9 to 12 bits, most significant bit first, Clear 256,
// EndOfInformation 257, the first string code 258 and TIFF's early change of the code width.
// The front end reaches it through TiffLzwDecodeHook and TiffLzwEncodeHook (io/lzw_hooks.h),
// which this coder fills at start-up.

#include <cstdint>

#include "io/lzw_hooks.h"

namespace trovane {

// One strip, row by row. The first call (State null) starts on Data, DataSize bytes of coded
// data that are never read past; each call answers the next RowBytes decoded bytes, or null
// when the code stream is inconsistent (a code past the table, a table past 4096 entries).
// A strip that ends (EndOfInformation or the end of its data) inside a row still answers the
// row, its missing bytes zero; a call after the end answers a zeroed row. A call with Data
// null releases the state and sets it null.
std::uint8_t* TiffLzwDecompress(const std::uint8_t* Data, std::int64_t DataSize,
                                std::int32_t RowBytes, TiffLzwDecoderState*& State);

// The first call (State null) writes Clear and codes Count bytes at Data; later calls code the
// next Count bytes, a string running on from one call into the next; a call with Data null
// writes the last string and EndOfInformation, flushes into Stream and releases the state.
void TiffLzwCompress(const std::uint8_t* Data, std::int64_t Count, platform::TStream& Stream,
                     TiffLzwEncoderState*& State);

}  // namespace trovane
