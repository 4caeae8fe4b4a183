#pragma once
// The process-wide routine pointers through which the codecs reach the GIF and TIFF LZW coders.

#include <cstdint>

namespace trovane {

namespace platform {
class TStream;
}

// The LZW coders are reached through these process-wide routine pointers, so that the GIF and
// TIFF codecs and the PDF writer need no link to them. Every parameter object copies them at
// each SetDefaults; a codec calls the parameter object's copy, else the hook here. Null means
// no coder: GIF reading and writing and TIFF LZW reading then fail through the abort flag.

// Decodes the image data at the stream's position (code-size byte, sub-blocks, terminator)
// into Buffer, Width x Height indexes in display order. On failure the stream position is put
// back where it was at the call; the caller takes an unchanged position as failure.
using TGifLzwDecodeProc = void (*)(platform::TStream& Stream, std::int32_t Height,
                                   std::int32_t Width, bool Interlaced, std::uint8_t* Buffer);
// Writes the code-size byte, the sub-blocks and the terminator for Width x Height indexes.
using TGifLzwEncodeProc = void (*)(platform::TStream& Stream, std::int32_t Height,
                                   std::int32_t Width, bool Interlaced, const std::uint8_t* Buffer,
                                   std::int32_t BitsPerPixel);

struct TiffLzwDecoderState;  // defined by the coder
struct TiffLzwEncoderState;

// One strip: the first call (State null) starts on Data, DataSize bytes of coded data (never
// read past), and each call answers a pointer to the next RowBytes decoded bytes, or null when
// the code stream is inconsistent. A call with Data null releases the state.
using TTiffLzwDecodeProc = std::uint8_t* (*)(const std::uint8_t* Data, std::int64_t DataSize,
                                             std::int32_t RowBytes, TiffLzwDecoderState*& State);
// The first call (State null) writes Clear and codes Count bytes; later calls code the next
// Count bytes; a call with Data null ends the code stream into Stream and releases the state.
using TTiffLzwEncodeProc = void (*)(const std::uint8_t* Data, std::int64_t Count,
                                    platform::TStream& Stream, TiffLzwEncoderState*& State);

extern TGifLzwDecodeProc GifLzwDecodeHook;
extern TGifLzwEncodeProc GifLzwEncodeHook;
extern TTiffLzwDecodeProc TiffLzwDecodeHook;
extern TTiffLzwEncodeProc TiffLzwEncodeHook;

}  // namespace trovane
