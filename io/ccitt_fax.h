#pragma once
// Bilevel rows in the run-length codes of ITU-T T.4 (modified Huffman, and the modified READ
// two-dimensional coding of Group 3) and T.6 (Group 4, MMR).
//
// Decoded rows have a set bit for white (the pxBW1 convention); rows handed to the encoders
// have a set bit for black (callers invert first). FillOrder 1 puts the first code bit in the
// most significant bit of each byte, FillOrder 2 in the least significant bit.

#include <cstdint>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}

// ---- Decoders ----
// Row receives ceil(Width / 8) bytes. Data and Size are the coded strip; bits past Data + Size
// read as zero and the end of the data acts as an EOL, so no decoder reads or writes outside
// its buffers. The decoders never fail: damaged data gives partly wrong rows.

// One modified Huffman line from bit BitPos; answers the bit position after it.
std::int64_t DecodeCCITTMHLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                               std::int32_t Width, std::int64_t BitPos, int FillOrder);
// One modified Huffman line from the first bit of Data (TIFF compression 2, byte-aligned rows);
// answers the number of whole bytes the line occupies.
std::int64_t DecodeCCITTAlignedLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                                    std::int32_t Width, int FillOrder);
// One two-dimensional line (or a one-dimensional one announced by the tag bit after its EOL),
// coded against ReferenceLine (ceil(Width / 8) bytes, decoded convention: all 0xFF before the
// first line; a buffer of its own, not Row). On return the decoded row has been copied into
// ReferenceLine. G3Mode: fill bits before an EOL are consumed (Group 3); off for Group 4.
// Answers the new bit position.
std::int64_t DecodeCCITT2DLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                               std::int32_t Width, std::uint8_t* ReferenceLine, std::int64_t BitPos,
                               int FillOrder, bool G3Mode);

// ---- Encoders ----
// Row holds ((Width + 31) div 32) x 4 bytes. Output goes to Stream through the counted write,
// which sets Aborting on a short write; the coders go on as if the bytes had been written.
// PendingByte and PendingBits (0..7) carry the partial last byte from one call to the next;
// ReferenceLine is the previous row (empty = none), created by the first call and emptied by
// the closing call (Row null).

// One modified Huffman row, padded with zero bits to a whole byte.
void EncodeCCITTAlignedRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                           bool& Aborting, int FillOrder);
// One modified Huffman row, no EOL, continuing the bit stream of the previous call. The caller
// writes the last PendingBits as one final byte.
void EncodeCCITTMHRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                      std::uint8_t& PendingByte, std::int32_t& PendingBits, bool& Aborting,
                      int FillOrder);
// Group 3 two-dimensional: the first row one-dimensional (EOL, tag 1), the others against the
// row before (EOL, tag 0); the closing call writes an EOL and leaves up to 7 bits pending for
// the caller to write as one final byte.
void WriteG3Fax2DRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                     std::uint8_t& PendingByte, std::int32_t& PendingBits,
                     std::vector<std::uint8_t>& ReferenceLine, bool& Aborting, int FillOrder);
// Group 4: every row against the row before (an all-white row before the first); the closing
// call writes the end-of-facsimile-block (two EOLs) and pads to a whole byte itself.
void WriteG4FaxRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                   std::uint8_t& PendingByte, std::int32_t& PendingBits,
                   std::vector<std::uint8_t>& ReferenceLine, bool& Aborting, int FillOrder);

}  // namespace trovane
