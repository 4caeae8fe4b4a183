#pragma once
// The content tests that tell a picture format from its first bytes.

#include <cstdint>

namespace trovane {

namespace platform {
class TStream;
}

// Content tests of the formats. Each looks at the bytes from the stream's current position,
// puts the position back and never throws for short or hostile data (a short stream is
// simply not the format). The codecs use these same tests.

// "II" with a first IFD offset inside the stream, or "MM" likewise unless byte 8 is 0xBA.
// The magic number is not checked.
bool IsTIFF(platform::TStream& Stream);
// A TIFF whose first directory has DNGVersion (tag 50706, BYTE x 4).
bool IsDNG(platform::TStream& Stream);
// The first 4 bytes of the PNG signature.
bool IsPNG(platform::TStream& Stream);
bool IsICO(platform::TStream& Stream);
bool IsCUR(platform::TStream& Stream);
// An 18-byte header with a known image type, depth and colour-map type and a non-zero size.
bool IsTGA(platform::TStream& Stream);
// "P1".."P6" followed by a width and a height above 0.
bool IsPNM(platform::TStream& Stream);
// Offset of the first FF D8 FF starting at one of the 100 positions from here on; -1 if none.
std::int64_t SearchJPEGStart(platform::TStream& Stream);
bool IsJP2(platform::TStream& Stream);
// SOC followed by SIZ.
bool IsJ2K(platform::TStream& Stream);
// "RIFF", 4 bytes, "AVI ".
bool IsAVI(platform::TStream& Stream);
// The DCX magic, and every page offset of the list below the stream size.
bool IsDCX(platform::TStream& Stream);
// A memory metafile header, with or without the placeable header before it.
bool IsWMF(platform::TStream& Stream);
bool IsEMF(platform::TStream& Stream);
// Identification by the camera RAW decoder.
bool IsRAW(platform::TStream& Stream);

inline constexpr std::uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1

}  // namespace trovane
