/*
 * Reads directories and values of a TIFF structure without trusting its counts or offsets.
 * ReadHeader comes first, since it sets the byte order and the first offset that later calls use;
 * LoadPage then follows the chain through LoadDirectory, and the value readers look up tags in the
 * directory it filled. Raw reads go through ReadAt, which checks the range and moves the shared
 * stream without restoring its position. Values of up to 4 bytes come from the entry itself
 * instead.
 */
#include "io/exif_tags.h"

#include <algorithm>
#include <cstring>

#include "io/limits.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

// A Base beyond the stream's end gives size 0, so every read of one byte or more fails. The stream
// is held by reference and must outlive this object.
TPxTiffTagSource::TPxTiffTagSource(platform::TStream& Stream, std::int64_t Base)
    : m_stream(Stream), m_base(Base), m_size(std::max<std::int64_t>(0, Stream.Size() - Base)) {}

std::uint16_t TPxTiffTagSource::u16(const std::uint8_t* p) const { return m_little_endian ? le16(p) : be16(p); }
std::uint32_t TPxTiffTagSource::u32(const std::uint8_t* p) const { return m_little_endian ? le32(p) : be32(p); }

bool TPxTiffTagSource::ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) {
    // Count is compared with the room left, not added to Offset, so huge values cannot overflow
    // the sum.
    if (Offset < 0 || Count < 0 || Offset > m_size || Count > m_size - Offset) return false;
    if (Count == 0) return true;
    m_stream.SetPosition(m_base + Offset);
    return m_stream.Read(Buffer, Count) == Count;
}

bool TPxTiffTagSource::ReadHeader() {
    std::uint8_t h[8];
    if (!ReadAt(0, h, 8)) return false;
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
    // The byte order has to be set before u32 decodes the offset. The magic number is not checked
    // here.
    m_little_endian = h[0] == 'I';
    m_first_offset = u32(h + 4);
    return true;
}

bool TPxTiffTagSource::LoadDirectory(std::uint32_t Offset, TTIFFDirectory& Dir, std::uint32_t& NextOffset) {
    NextOffset = 0;
    // Dir is emptied before any check, so a refused directory leaves no entries of an earlier one
    // behind.
    Dir.Entries.clear();
    Dir.Count = 0;
    Dir.LittleEndian = m_little_endian;
    Dir.Stream = &m_stream;
    Dir.Base = m_base;
    // A directory already read means the chain loops back; the count of directories is
    // capped besides, so no chain of any shape reads for long.
    if (Offset < 8 || std::find(m_visited.begin(), m_visited.end(), Offset) != m_visited.end() ||
        m_visited.size() >= static_cast<std::size_t>(limits::kMaxTiffDirectories))
        return false;
    std::uint8_t c[2];
    if (!ReadAt(Offset, c, 2)) return false;
    m_visited.push_back(Offset);
    // Only whole entries that fit are taken: with 100 bytes and Offset 8, (100 - 8 - 2) / 12 gives
    // 7, even if the count says 20.
    const std::int64_t room = (m_size - Offset - 2) / 12;
    const std::int64_t n = std::min<std::int64_t>(u16(c), room);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(12 * n));
    if (!ReadAt(std::int64_t{Offset} + 2, raw.data(), 12 * n)) return false;
    Dir.Entries.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t* e = raw.data() + 12 * i;
        TTIFFEntry& out = Dir.Entries[static_cast<std::size_t>(i)];
        out.Tag = u16(e);
        out.Type = u16(e + 2);
        out.Count = u32(e + 4);
        out.Value = u32(e + 8);
    }
    Dir.Count = static_cast<std::uint16_t>(n);
    std::uint8_t next[4];
    // The link follows the last entry, so it is read only when no entry was cut off. A link below
    // 8 or past the end closes the chain without failing this directory.
    if (n == u16(c) && ReadAt(std::int64_t{Offset} + 2 + 12 * n, next, 4)) {
        const std::uint32_t v = u32(next);
        if (v >= 8 && v < m_size) NextOffset = v;
    }
    return true;
}

bool TPxTiffTagSource::LoadPage(int Index, TTIFFDirectory& Dir) {
    // Before ReadHeader the first offset is 0, so no page is found. The directories passed on the
    // way are recorded as visited, so one object can walk the chain only once.
    std::uint32_t offset = m_first_offset;
    for (int i = 0; offset != 0 && i <= Index; ++i) {
        std::uint32_t next = 0;
        if (!LoadDirectory(offset, Dir, next)) return false;
        if (i == Index) return true;
        offset = next;
    }
    Dir.Entries.clear();
    Dir.Count = 0;
    return false;
}

int TPxTiffTagSource::Find(const TTIFFDirectory& Dir, std::uint16_t Tag) {
    // Entries are not assumed to be sorted; of duplicate tags the first one counts.
    for (std::size_t i = 0; i < Dir.Entries.size(); ++i)
        if (Dir.Entries[i].Tag == Tag) return static_cast<int>(i);
    return -1;
}

bool TPxTiffTagSource::locate(const TTIFFEntry& e, std::int64_t& offset, std::int64_t& size) const {
    const std::uint32_t unit = TIFFTypeSize(e.Type);
    if (unit == 0 || e.Type == 0) return false;
    // Multiplied in 64 bits, as a 32-bit count times the type size can exceed 32 bits.
    size = std::int64_t{e.Count} * unit;
    offset = e.Value;
    // Up to 4 bytes the data sits in the value field and offset has no meaning, so it is not
    // checked. Two SHORTs (4 bytes) are inline; three (6 bytes) lie at the offset.
    return size <= 4 || (offset <= m_size && size <= m_size - offset);
}

namespace {
// The file bytes of an entry's value field (the entry holds it as a number in machine order).
void inline_bytes(const TTIFFEntry& e, bool little_endian, std::uint8_t out[4]) {
    if (little_endian)
        put_le32(out, e.Value);
    else
        put_be32(out, e.Value);
}
}  // namespace

std::string TPxTiffTagSource::Bytes(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t MaxBytes) {
    const int i = Find(Dir, Tag);
    if (i < 0) return {};
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    std::int64_t offset = 0, size = 0;
    // The limit is tested before the string is allocated, so a damaged count cannot ask for a huge
    // buffer.
    if (!locate(e, offset, size) || size > MaxBytes) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (size <= 4) {
        std::uint8_t b[4];
        inline_bytes(e, m_little_endian, b);
        std::memcpy(out.data(), b, static_cast<std::size_t>(size));
    } else if (!ReadAt(offset, out.data(), size)) {
        return {};
    }
    return out;
}

std::int64_t TPxTiffTagSource::Integer(const TTIFFDirectory& Dir, std::uint16_t Tag, std::int64_t Default,
                                       std::uint32_t Index) {
    const int i = Find(Dir, Tag);
    if (i < 0) return Default;
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    const std::uint32_t unit = TIFFTypeSize(e.Type);
    // The size limit of 4 also keeps out RATIONAL and DOUBLE, and keeps each element within b.
    if (Index >= e.Count || unit == 0 || unit > 4 || e.Type == tiffASCII || e.Type == tiffFLOAT) return Default;
    std::int64_t offset = 0, size = 0;
    if (!locate(e, offset, size)) return Default;
    std::uint8_t b[4];
    if (size <= 4) {
        std::uint8_t all[4];
        inline_bytes(e, m_little_endian, all);
        // Inline elements are packed from the first file byte on. For big-endian SHORTs 00 07 00
        // 09, Index 1 copies the bytes at 2 and yields 9.
        std::memcpy(b, all + Index * unit, unit);
    } else if (!ReadAt(offset + std::int64_t{Index} * unit, b, unit)) {
        return Default;
    }
    switch (e.Type) {
        case tiffSBYTE: return static_cast<std::int8_t>(b[0]);
        case tiffSHORT: return u16(b);
        case tiffSSHORT: return static_cast<std::int16_t>(u16(b));
        case tiffLONG: return u32(b);
        case tiffSLONG: return static_cast<std::int32_t>(u32(b));
        default: return b[0];
    }
}

double TPxTiffTagSource::Rational(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t Index) {
    const int i = Find(Dir, Tag);
    if (i < 0) return 0.0;
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    if (e.Type != tiffRATIONAL && e.Type != tiffSRATIONAL && e.Type != tiffDOUBLE) {
        return static_cast<double>(Integer(Dir, Tag, 0, Index));
    }
    std::int64_t offset = 0, size = 0;
    if (Index >= e.Count || !locate(e, offset, size)) return 0.0;
    std::uint8_t b[8];
    // These types take 8 bytes an element, so their data is never inline and no value-field case
    // is needed.
    if (!ReadAt(offset + std::int64_t{Index} * 8, b, 8)) return 0.0;
    if (e.Type == tiffDOUBLE) {
        // The two halves swap places with the byte order: the high 32 bits come second in a
        // little-endian file and first in a big-endian one.
        const std::uint64_t bits = m_little_endian ? (std::uint64_t{le32(b + 4)} << 32 | le32(b))
                                                   : (std::uint64_t{be32(b)} << 32 | be32(b + 4));
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    double num, den;
    if (e.Type == tiffSRATIONAL) {
        num = static_cast<std::int32_t>(u32(b));
        den = static_cast<std::int32_t>(u32(b + 4));
    } else {
        num = u32(b);
        den = u32(b + 4);
    }
    // A stored 5/0 therefore reads as 5 and no infinity reaches the caller.
    return num / (den == 0 ? 1.0 : den);
}

std::string TPxTiffTagSource::String(const TTIFFDirectory& Dir, std::uint16_t Tag) {
    // Text over the limit comes back empty, not shortened.
    std::string s = Bytes(Dir, Tag, kMaxTiffTagText);
    const std::size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

std::u16string TPxTiffTagSource::Unicode(const TTIFFDirectory& Dir, std::uint16_t Tag) {
    const std::string b = Bytes(Dir, Tag, kMaxTiffTagText);
    std::u16string s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        // The low byte comes first whatever the structure's own byte order. The casts to unsigned
        // keep bytes from 0x80 up from being sign-extended into the other half; an odd last byte
        // is ignored.
        const char16_t c = static_cast<char16_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8);
        if (c == 0) break;
        s += c;
    }
    return s;
}

}  // namespace trovane
