#pragma once
// The TIFF directory records and byte-order helpers that the TIFF, JPEG (EXIF) and camera RAW
// codecs share.

#include <cstdint>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}

// TIFF field types; the size in bytes of one value is TIFFTypeSize.
enum TTIFFFieldType : std::uint16_t {
    tiffBYTE = 1,
    tiffASCII = 2,
    tiffSHORT = 3,
    tiffLONG = 4,
    tiffRATIONAL = 5,
    tiffSBYTE = 6,
    tiffUNDEFINED = 7,
    tiffSSHORT = 8,
    tiffSLONG = 9,
    tiffSRATIONAL = 10,
    tiffFLOAT = 11,
    tiffDOUBLE = 12,
};

// Bytes of one value of a field type; type 0 counts as 1, types above 12 have no size (0).
constexpr std::uint32_t TIFFTypeSize(std::uint32_t Type) {
    constexpr std::uint8_t kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return Type <= 12 ? kSizes[Type] : 0;
}

// One 12-byte directory entry, in files and in memory. Value holds the value itself when
// count x type size fits in four bytes, else the offset of the data.
struct TTIFFEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint32_t Value = 0;
};
static_assert(sizeof(TTIFFEntry) == 12);

// One directory being read. Entries of a big-endian file are converted once when loaded: tag
// and type swapped as 16-bit numbers, count and value as 32-bit numbers, so an inline SHORT of
// an "MM" file sits in the upper half of Value and one of an "II" file in the lower half.
// Count is always Entries.size().
struct TTIFFDirectory {
    bool LittleEndian = true;             // byte order "II"
    platform::TStream* Stream = nullptr;  // the source, borrowed
    std::vector<TTIFFEntry> Entries;
    std::uint16_t Count = 0;
    std::int64_t Base = 0;  // every offset of the directory counts from here
};

// Value with its bytes in reverse order when Swap is set (0x1234 -> 0x3412), else Value.
// The TIFF readers pass !LittleEndian.
constexpr std::uint16_t SwapWordIf(std::uint16_t Value, bool Swap) {
    return Swap ? static_cast<std::uint16_t>(Value << 8 | Value >> 8) : Value;
}
constexpr std::uint32_t SwapDWordIf(std::uint32_t Value, bool Swap) {
    return Swap ? (Value << 24 | (Value & 0xFF00u) << 8 | (Value >> 8 & 0xFF00u) | Value >> 24)
                : Value;
}

}  // namespace trovane
