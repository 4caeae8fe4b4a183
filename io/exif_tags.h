#pragma once
// The checked TIFF tag reader under the EXIF block and camera RAW EXIF readers: directories
// and values of a TIFF structure in a stream, every offset and count checked against the
// structure's bytes before it is used.

#include <cstdint>
#include <string>
#include <vector>

#include "io/tiff_tags.h"

namespace trovane {

namespace platform {
class TStream;
}

class TPxTiffTagSource {
public:
    // The TIFF structure starts at Base in Stream and ends at the stream's end.
    TPxTiffTagSource(platform::TStream& Stream, std::int64_t Base);

    // Reads the header; false when the byte order is neither "II" nor "MM".
    bool ReadHeader();
    bool LittleEndian() const { return m_little_endian; }
    std::uint32_t FirstOffset() const { return m_first_offset; }

    // Loads the directory at Offset (relative to Base) into Dir, entries converted to the
    // machine's order as TTIFFDirectory says, and gives its next-directory offset (0 for
    // none). False when the directory lies outside the structure or was loaded before (a
    // chain that loops back); entries past the end are not loaded.
    bool LoadDirectory(std::uint32_t Offset, TTIFFDirectory& Dir, std::uint32_t& NextOffset);
    // Directory Index of the chain from the header, or false.
    bool LoadPage(int Index, TTIFFDirectory& Dir);

    // Values; an absent tag, or one whose data lies outside the structure, gives the default.
    static int Find(const TTIFFDirectory& Dir, std::uint16_t Tag);
    // Element Index of an integer tag (BYTE, SHORT, LONG and their signed forms, UNDEFINED).
    std::int64_t Integer(const TTIFFDirectory& Dir, std::uint16_t Tag, std::int64_t Default, std::uint32_t Index = 0);
    // Element Index of a RATIONAL or SRATIONAL tag (integer types are taken as they stand);
    // a zero denominator counts as 1.
    double Rational(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t Index = 0);
    // The tag's bytes, at most MaxBytes; empty when absent or longer.
    std::string Bytes(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t MaxBytes);
    // An ASCII tag up to its first NUL.
    std::string String(const TTIFFDirectory& Dir, std::uint16_t Tag);
    // A little-endian UCS-2 text (Windows' XP tags), up to its first NUL character.
    std::u16string Unicode(const TTIFFDirectory& Dir, std::uint16_t Tag);

    // The raw bytes at Base + Offset; false when they are not all inside the structure.
    bool ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count);
    std::int64_t Size() const { return m_size; }
    std::int64_t Base() const { return m_base; }

private:
    // Position (relative to Base) and size of an entry's data; false when outside.
    bool locate(const TTIFFEntry& e, std::int64_t& offset, std::int64_t& size) const;
    std::uint16_t u16(const std::uint8_t* p) const;
    std::uint32_t u32(const std::uint8_t* p) const;

    platform::TStream& m_stream;
    std::int64_t m_base;
    std::int64_t m_size;  // bytes of the structure
    bool m_little_endian = true;
    std::uint32_t m_first_offset = 0;
    std::vector<std::uint32_t> m_visited;
};

// Longest text a tag reader takes (1 MiB): real tags are far shorter.
inline constexpr std::uint32_t kMaxTiffTagText = 0xFFFFF;

}  // namespace trovane
