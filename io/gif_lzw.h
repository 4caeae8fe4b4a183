#pragma once
// The LZW coder of GIF image data.

#include <cstdint>

#include "platform/stream.h"

namespace trovane {

// The LZW coder of GIF image data: variable-width codes of m + 1 up to 12 bits, packed least
// significant bit first, with the clear code 2^m and the end code 2^m + 1 for the minimum
// code size m. Both have the shapes of GifLzwDecodeHook and GifLzwEncodeHook (io/lzw_hooks.h).

// Reads the code-size byte, the sub-blocks and the terminator at the stream's position and
// fills Buffer (Width x Height indexes, rows in display order; interlaced data is put in its
// rows). Data that ends early leaves the rest of Buffer as it was and counts as success. On a
// bad code size or an inconsistent code stream the stream position is put back where it was.
void GifLzwDecompress(platform::TStream& Stream, std::int32_t Height, std::int32_t Width,
                      bool Interlaced, std::uint8_t* Buffer);

// Writes the code-size byte (BitsPerPixel, at least 2), the codes in sub-blocks of 254 bytes
// and the terminator for Width x Height indexes, in interlaced row order when asked.
void GifLzwCompress(platform::TStream& Stream, std::int32_t Height, std::int32_t Width,
                    bool Interlaced, const std::uint8_t* Buffer, std::int32_t BitsPerPixel);

// Installs both in the process-wide hooks.
void InstallGifLzwHooks();

}  // namespace trovane
