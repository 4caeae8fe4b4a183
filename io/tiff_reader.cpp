/*
 * Reads one page of a TIFF stream: its directory, tags and metadata go into a TIOParamsVals, and
 * its pixels into a bitmap with an optional alpha mask. SeekTIFFIFD walks the chain of
 * directories, loads the wanted one and counts the pages; the ReadTIFFTag functions then fetch
 * values from the loaded TTIFFDirectory, wherever their bytes sit. TiffReader runs the steps in a
 * fixed order over shared members: m_dir feeds m_page, m_page feeds the parameters, and both feed
 * the checks made before any picture memory is allocated. Pixels come from ReadTIFFStrips,
 * ReadTIFFTiles or, for old-style JPEG pages, the JPEG hooks. The end of the code registers the
 * reader and writer with the front end.
 */
#include "io/tiff_codec.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "io/annotations.h"
#include "io/checked_input.h"
#include "io/exif_block.h"
#include "io/exif_fields.h"
#include "io/icc.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/jpeg_markers.h"
#include "io/limits.h"
#include "io/tiff_internal.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

// Null is a constant initialiser, so it is in place before any start-up code runs and cannot
// overwrite a hook that such code has installed.
TPxTiffJpegRead TiffJpegReadHook = nullptr;
TPxTiffJpegWrite TiffJpegWriteHook = nullptr;
TPxTiffJpegLength TiffJpegLengthHook = nullptr;

namespace {

// An exclusive bound: ReadTIFFTagString refuses a Count equal to it, and the read_raw callers pass
// one less as their inclusive maximum, so both accept the same longest value.
constexpr std::uint32_t kMaxTextBytes = limits::kTiffMaxTextBytes;

// The tag readers serve the EXIF and camera RAW readers too: data outside the stream reads
// as absent and refuses nothing. Nothing to read leaves the stream as it is.
bool read_tag_data(const TTIFFDirectory& dir, std::int64_t pos, void* dst, std::int64_t n) {
    // A zero-length read succeeds without touching the stream; a negative length fails.
    if (n <= 0) return n == 0;
    // A progress object of its own keeps a failed tag read away from the caller's progress; the
    // caller learns of it only through the returned bool.
    TPxIOProgress quiet;
    TPxInput in{*dir.Stream, quiet};
    return in.ReadAt(pos, dst, n);
}

// The value field's four bytes in file order (entries of "MM" files were swapped on loading).
void inline_bytes(const TTIFFDirectory& dir, const TTIFFEntry& e, std::uint8_t out[4]) {
    // Value was decoded as one 32-bit number, so storing it in the file's own order gives back the
    // original bytes. A SHORT 7 in an "MM" file is stored as 00 07 00 00 and loaded as 0x00070000;
    // put_be32 restores 00 07 00 00, and be16 on the first two bytes reads 7.
    if (dir.LittleEndian)
        put_le32(out, e.Value);
    else
        put_be32(out, e.Value);
}

// Count is widened before the multiplication. 0x40000000 LONGs are 4 GiB; in 32 bits that product
// would wrap to 0 and the entry would pass for inline data.
std::int64_t entry_bytes(const TTIFFEntry& e) {
    return static_cast<std::int64_t>(e.Count) * TIFFTypeSize(e.Type);
}

// The entry's data, Bytes bytes from byte Skip on: from the value field when the whole data
// fits there, else from the offset. False when they are not in the stream.
bool entry_data(const TTIFFDirectory& dir, const TTIFFEntry& e, std::int64_t skip, void* dst,
                std::int64_t bytes) {
    // The size of the whole entry decides where the data sits, not the size of the part asked for:
    // one element of a long array still lies behind the offset.
    if (entry_bytes(e) <= 4) {
        std::uint8_t b[4];
        inline_bytes(dir, e, b);
        // A part reaching outside the four bytes of the value field is answered as zeros along
        // with the false.
        if (skip < 0 || skip + bytes > 4) {
            std::memset(dst, 0, static_cast<std::size_t>(bytes));
            return false;
        }
        std::memcpy(dst, b + skip, static_cast<std::size_t>(bytes));
        return true;
    }
    return read_tag_data(dir, dir.Base + e.Value + skip, dst, bytes);
}

// Signed types are sign-extended to 32 bits, so a caller casting the result to int32 gets the
// right number: an SSHORT of FFFE becomes 0xFFFFFFFE, which is -2. A type not listed here decodes
// as 0.
std::uint32_t decode_int(const std::uint8_t* p, std::uint16_t type, bool little) {
    switch (type) {
    case tiffSHORT: return little ? le16(p) : be16(p);
    case tiffSSHORT:
        return static_cast<std::uint32_t>(static_cast<std::int16_t>(little ? le16(p) : be16(p)));
    case tiffLONG:
    case tiffSLONG: return little ? le32(p) : be32(p);
    case tiffBYTE:
    case tiffUNDEFINED: return p[0];
    case tiffSBYTE: return static_cast<std::uint32_t>(static_cast<std::int8_t>(p[0]));
    default: return 0;
    }
}

// These must be the types decode_int handles. Callers use this test to tell a real 0 from a type
// that cannot be decoded as an integer.
bool is_integer_type(std::uint16_t t) {
    return t == tiffSHORT || t == tiffSSHORT || t == tiffLONG || t == tiffSLONG || t == tiffBYTE ||
           t == tiffSBYTE || t == tiffUNDEFINED;
}

// Element I of an integer entry, whatever its type and wherever its data sits; 0 outside.
std::uint32_t element_at(const TTIFFDirectory& dir, const TTIFFEntry& e, std::uint32_t index) {
    // The index is checked against Count first, so an element past the end of the array never
    // turns into a read of whatever bytes follow it.
    if (!is_integer_type(e.Type) || index >= e.Count) return 0;
    // Integer types take at most four bytes, so b holds any element. Three SHORTs make 6 bytes and
    // lie behind the offset; element 2 is then read 4 bytes into them.
    const std::int64_t ts = TIFFTypeSize(e.Type);
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (!entry_data(dir, e, ts * index, b, ts)) return 0;
    return decode_int(b, e.Type, dir.LittleEndian);
}

// The values of an integer entry, as many as the stream holds.
std::vector<std::int64_t> read_integer_array(const TTIFFDirectory& dir, std::uint16_t tag) {
    std::vector<std::int64_t> out;
    const int i = FindTIFFTag(tag, dir);
    if (i < 0) return out;
    const TTIFFEntry& e = dir.Entries[static_cast<std::size_t>(i)];
    if (!is_integer_type(e.Type) || e.Count == 0) return out;
    const std::int64_t ts = TIFFTypeSize(e.Type);
    std::int64_t count = e.Count;
    std::vector<std::uint8_t> raw;
    // Inline data is expanded to all four bytes of the field; count stays as it is, since count *
    // ts is at most 4 here.
    if (entry_bytes(e) <= 4) {
        raw.resize(4);
        inline_bytes(dir, e, raw.data());
    } else {
        const std::int64_t start = dir.Base + e.Value;
        const std::int64_t size = dir.Stream->Size();
        if (start < 0 || start >= size) return out;
        // The count is cut to what the stream can hold before memory is taken, so a huge Count
        // cannot cause a huge allocation. With start 100, size 110 and 8 LONGs claimed, (110 -
        // 100) / 4 leaves 2 values.
        count = std::min<std::int64_t>(count, (size - start) / ts);
        raw.resize(static_cast<std::size_t>(count * ts));
        if (!read_tag_data(dir, start, raw.data(), count * ts)) return {};
    }
    out.resize(static_cast<std::size_t>(count));
    // Elements widen from unsigned 32 bits, so offsets and byte counts of 2 GiB and more stay
    // positive in the 64-bit result.
    for (std::int64_t k = 0; k < count; ++k)
        out[static_cast<std::size_t>(k)] =
            decode_int(raw.data() + k * ts, e.Type, dir.LittleEndian);
    return out;
}

// The entry's bytes undecoded, all or nothing: where read_integer_array shortens a truncated
// array, this answers an empty vector when the tag is absent, too long or not wholly in the
// stream.
std::vector<std::uint8_t> read_raw(const TTIFFDirectory& dir, std::uint16_t tag,
                                   std::int64_t max_bytes) {
    std::vector<std::uint8_t> out;
    const int i = FindTIFFTag(tag, dir);
    if (i < 0) return out;
    const TTIFFEntry& e = dir.Entries[static_cast<std::size_t>(i)];
    const std::int64_t n = entry_bytes(e);
    // Testing against the stream size before the resize bounds the allocation by the file itself,
    // even when max_bytes is generous.
    if (n <= 0 || n > max_bytes || n > dir.Stream->Size()) return out;
    out.resize(static_cast<std::size_t>(n));
    if (!entry_data(dir, e, 0, out.data(), n)) out.clear();
    return out;
}

// Decides whether the value field holds a text or an offset. Only the bytes before the first NUL
// count; tab, line feed, carriage return and bytes from 0x80 up are accepted, so texts in 8-bit
// encodings pass.
bool printable_text(const std::uint8_t* p, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (p[i] == 0) return true;
        if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r') return false;
    }
    return true;
}

}  // namespace

// A linear search, so the directory need not be sorted; when a tag occurs twice the first entry
// wins. Answers the index into Entries, or -1.
int FindTIFFTag(std::uint16_t Tag, const TTIFFDirectory& Dir) {
    for (std::size_t i = 0; i < Dir.Entries.size(); ++i)
        if (Dir.Entries[i].Tag == Tag) return static_cast<int>(i);
    return -1;
}

// Default stands in only for a missing tag. An entry of a non-integer type answers its raw value
// field, and an integer entry with Count 0 or with data outside the stream answers 0.
std::int32_t ReadTIFFTagInteger(const TTIFFDirectory& Dir, std::uint16_t Tag,
                                std::int32_t Default) {
    const int i = FindTIFFTag(Tag, Dir);
    if (i < 0) return Default;
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    if (!is_integer_type(e.Type)) return static_cast<std::int32_t>(e.Value);
    return static_cast<std::int32_t>(element_at(Dir, e, 0));
}

// Without a default: a missing tag, an index past Count, a non-integer type and unreadable data
// all answer 0.
std::int32_t ReadTIFFTagIntegerAt(const TTIFFDirectory& Dir, std::uint16_t Tag,
                                  std::uint32_t Index) {
    const int i = FindTIFFTag(Tag, Dir);
    if (i < 0) return 0;
    return static_cast<std::int32_t>(
        element_at(Dir, Dir.Entries[static_cast<std::size_t>(i)], Index));
}

// Element Index as a double, 0 when it is missing or unreadable. The two 32-bit halves are the
// numerator followed by the denominator, in the file's byte order.
double ReadTIFFTagRationalAt(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t Index) {
    const int i = FindTIFFTag(Tag, Dir);
    if (i < 0) return 0;
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    if (Index >= e.Count) return 0;
    if (e.Type != tiffRATIONAL && e.Type != tiffSRATIONAL) {
        // Some writers store resolutions as integers.
        return is_integer_type(e.Type) ? static_cast<double>(element_at(Dir, e, Index)) : 0.0;
    }
    // A rational takes 8 bytes and so never fits the value field: Value is an offset here whatever
    // Count is, and element 2 starts 16 bytes behind it.
    std::uint8_t b[8];
    if (!read_tag_data(Dir, Dir.Base + e.Value + 8 * static_cast<std::int64_t>(Index), b, 8))
        return 0;
    const std::uint32_t n = Dir.LittleEndian ? le32(b) : be32(b);
    std::uint32_t d = Dir.LittleEndian ? le32(b + 4) : be32(b + 4);
    // A zero denominator is read as 1, so 72/0 gives 72 and no infinity or NaN reaches the
    // conversions to integers later on.
    if (d == 0) d = 1;
    // Both halves are reinterpreted as signed: FFFFFFFF over 00000003 is -1/3 here, while as a
    // plain RATIONAL it would be about 1.4e9.
    if (e.Type == tiffSRATIONAL)
        return static_cast<double>(static_cast<std::int32_t>(n)) /
               static_cast<double>(static_cast<std::int32_t>(d));
    return static_cast<double>(n) / static_cast<double>(d);
}

double ReadTIFFTagRational(const TTIFFDirectory& Dir, std::uint16_t Tag) {
    return ReadTIFFTagRationalAt(Dir, Tag, 0);
}

// S is emptied first, so each early return leaves an empty text rather than the previous value.
void ReadTIFFTagString(const TTIFFDirectory& Dir, std::uint16_t Tag, std::string& S) {
    S.clear();
    const int i = FindTIFFTag(Tag, Dir);
    if (i < 0) return;
    const TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(i)];
    // Refusing Count 0 also keeps the Count - 1 below from wrapping around.
    if (e.Count == 0 || e.Count >= kMaxTextBytes) return;
    std::vector<std::uint8_t> b(e.Count);
    bool got = false;
    if (e.Count <= 4) {
        // TIFF puts a text of four bytes or fewer in the value field; older files of ours put
        // it behind an offset, which then shows as unprintable bytes.
        std::uint8_t v[4];
        inline_bytes(Dir, e, v);
        if (printable_text(v, e.Count)) {
            std::memcpy(b.data(), v, e.Count);
            got = true;
        }
    }
    // Reached for texts longer than four bytes, and for short ones whose value field did not look
    // like text and is therefore taken as an offset.
    if (!got && !read_tag_data(Dir, Dir.Base + e.Value, b.data(), e.Count)) return;
    // The last counted byte is taken as the terminator and left out of the search. Count 6 holding
    // "ab", NUL, "cd", NUL gives n = 5, the search stops at index 2, and S becomes "ab".
    std::size_t n = e.Count - 1;
    // The text ends at its first NUL.
    const auto nul = std::find(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), 0);
    n = static_cast<std::size_t>(nul - b.begin());
    S.assign(reinterpret_cast<const char*>(b.data()), n);
}

// The units are read low byte first in files of either byte order, because these texts are stored
// as plain bytes that the file's order does not affect. The first zero unit ends the text.
void ReadTIFFTagUnicode(const TTIFFDirectory& Dir, std::uint16_t Tag, std::u16string& S) {
    S.clear();
    const std::vector<std::uint8_t> b = read_raw(Dir, Tag, kMaxTextBytes - 1);
    // Comparing k + 1 with the size drops an odd last byte and also copes with an empty vector,
    // where size() - 1 would wrap.
    for (std::size_t k = 0; k + 1 < b.size(); k += 2) {
        const char16_t c = static_cast<char16_t>(b[k] | b[k + 1] << 8);
        if (c == 0) break;
        S.push_back(c);
    }
}

// Unlike ReadTIFFTagString this keeps every byte, NULs included, so values that are not terminated
// texts come through whole.
void ReadTIFFTagBytes(const TTIFFDirectory& Dir, std::uint16_t Tag, std::string& S) {
    const std::vector<std::uint8_t> b = read_raw(Dir, Tag, kMaxTextBytes - 1);
    S.assign(b.begin(), b.end());
}

// Walks the chain from FirstOffset, loads the entries of directory PageIndex (counted from 0) and
// goes on to the end to count the pages. Answers whether the wanted directory was met; an index of
// -1 matches none and only counts. The caller must have set Stream, Base and LittleEndian in Dir.
bool SeekTIFFIFD(std::int32_t PageIndex, std::uint32_t FirstOffset, TTIFFDirectory& Dir,
                 std::int32_t& PageCount) {
    platform::TStream& s = *Dir.Stream;
    const std::int64_t size = s.Size();
    Dir.Entries.clear();
    Dir.Count = 0;
    PageCount = 0;
    bool loaded = false;
    // Offsets already walked. A chain that points back into itself would otherwise never end.
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t offset = FirstOffset;
    while (offset != 0) {
        visited.insert(offset);
        const std::int64_t pos = Dir.Base + offset;
        std::uint8_t c[2];
        if (!read_tag_data(Dir, pos, c, 2)) break;
        const std::uint32_t count = Dir.LittleEndian ? le16(c) : be16(c);
        // Where the link to the next directory lies. A directory at 8 with 10 entries ends at 8 +
        // 2 + 120 = 130.
        const std::int64_t entries_end = pos + 2 + 12 * static_cast<std::int64_t>(count);
        if (PageCount == PageIndex) {
            // The entries the stream holds; a directory cut short keeps its first ones.
            const std::int64_t n = std::min<std::int64_t>(count, (size - pos - 2) / 12);
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(n * 12));
            read_tag_data(Dir, pos + 2, raw.data(), n * 12);
            Dir.Entries.resize(static_cast<std::size_t>(n));
            // Value is decoded as a 32-bit number whatever the entry's type; inline_bytes undoes
            // this for values shorter than four bytes.
            for (std::int64_t k = 0; k < n; ++k) {
                const std::uint8_t* p = raw.data() + 12 * k;
                TTIFFEntry& e = Dir.Entries[static_cast<std::size_t>(k)];
                e.Tag = Dir.LittleEndian ? le16(p) : be16(p);
                e.Type = Dir.LittleEndian ? le16(p + 2) : be16(p + 2);
                e.Count = Dir.LittleEndian ? le32(p + 4) : be32(p + 4);
                e.Value = Dir.LittleEndian ? le32(p + 8) : be32(p + 8);
            }
            Dir.Count = static_cast<std::uint16_t>(n);
            loaded = true;
        }
        // Loading has happened above this line, so a last directory that runs up to the end of the
        // stream can be loaded and answered with true although PageCount does not include it.
        if (entries_end >= size) break;  // this directory is not counted
        std::uint8_t nb[4];
        if (!read_tag_data(Dir, entries_end, nb, 4)) break;
        std::uint32_t next = Dir.LittleEndian ? le32(nb) : be32(nb);
        // A loop back, a pointer into the header or past the end closes the chain.
        if (visited.count(next) != 0 || next < 8 || Dir.Base + next >= size) next = 0;
        // Counted only once the next link has been read. The comparison with PageIndex at the top
        // of the loop relies on PageCount being the index of the directory at hand.
        ++PageCount;
        offset = next;
    }
    return loaded;
}

namespace {

// Rebuilds the maker note as a directory that stands on its own in handler.Data: a 2-byte count,
// 12 bytes per entry, then the data. Entry headers are rewritten little-endian, and offsets are
// changed to count from the start of that block, because the originals refer to positions in the
// file.
void read_maker_note(const TTIFFDirectory& exif, TPxTagsHandler& handler) {
    // Cleared before anything can return, so a file without a maker note does not keep the tags of
    // an earlier read.
    handler.Clear();
    const int i = FindTIFFTag(tagMakerNote, exif);
    if (i < 0) return;
    const TTIFFEntry& tag = exif.Entries[static_cast<std::size_t>(i)];
    platform::TStream& s = *exif.Stream;
    const std::int64_t size = s.Size();
    if (tag.Count < 2 || tag.Count >= size) return;
    const std::int64_t start = exif.Base + tag.Value;
    std::uint8_t c[2];
    if (!read_tag_data(exif, start, c, 2)) return;
    const std::uint32_t n = exif.LittleEndian ? le16(c) : be16(c);
    // The note has to be long enough for the directory it claims: 20 entries need a Count of at
    // least 240. A note that does not begin with a directory mostly fails here, and the limit on n
    // keeps the buffers small.
    if (n >= 257 || tag.Count < 12 * n) return;
    std::vector<std::uint8_t> raw(12 * n);
    if (!read_tag_data(exif, start + 2, raw.data(), 12 * static_cast<std::int64_t>(n))) return;
    platform::TMemoryStream& out = handler.Data;
    std::uint8_t head[2];
    put_le16(head, n);
    out.WriteBuffer(head, 2);
    // Zeroed slots reserve the room of the directory, since an entry can only be written once the
    // position of its data is known. With 3 entries the data starts at 2 + 36 = 38.
    std::vector<std::uint8_t> dir(12 * n, 0);
    out.WriteBuffer(dir.data(), static_cast<std::int64_t>(dir.size()));
    std::int64_t data_pos = 2 + 12 * static_cast<std::int64_t>(n);
    std::uint32_t slot = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t* p = raw.data() + 12 * k;
        const bool le = exif.LittleEndian;
        const std::uint16_t t = le ? le16(p) : be16(p);
        const std::uint16_t type = le ? le16(p + 2) : be16(p + 2);
        const std::uint32_t count = le ? le32(p + 4) : be32(p + 4);
        std::uint32_t value = le ? le32(p + 8) : be32(p + 8);
        // 12 (DOUBLE) is the last type TIFF 6.0 defines. A higher number suggests that this is no
        // directory at all, so the whole note is dropped and not just the entry.
        if (type > 12) {
            handler.Clear();
            return;
        }
        const std::int64_t bytes = static_cast<std::int64_t>(count) * TIFFTypeSize(type);
        // Entries passed over here or below do not advance slot, so the kept ones stay contiguous.
        if (count >= size) continue;
        if (bytes > 4) {
            // The range is tested before the buffer is made, so a false count cannot demand more
            // memory than the stream has bytes.
            if (exif.Base + value + bytes > size) continue;
            std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
            if (!read_tag_data(exif, exif.Base + value, data.data(), bytes)) continue;
            out.SetPosition(data_pos);
            out.WriteBuffer(data.data(), bytes);
            // The entry now points to the copy. data_pos advances by exactly the bytes written, so
            // the data blocks follow each other without overlap.
            value = static_cast<std::uint32_t>(data_pos);
            data_pos += bytes;
        } else if (!le) {
            // Inline data keeps its bytes in file order; the handler is little-endian.
            std::uint8_t v[4];
            put_be32(v, value);
            value = le32(v);
        }
        std::uint8_t e[12];
        put_le16(e, t);
        put_le16(e + 2, type);
        put_le32(e + 4, count);
        put_le32(e + 8, value);
        out.SetPosition(2 + 12 * static_cast<std::int64_t>(slot));
        out.WriteBuffer(e, 12);
        ++slot;
    }
    // When entries were dropped the count is corrected in place. The data does not move: with 10
    // entries claimed and 8 kept it still starts at 122, behind two zero slots the count no longer
    // covers, so the offsets already written stay valid.
    if (slot != n) {
        put_le16(head, slot);
        out.SetPosition(0);
        out.WriteBuffer(head, 2);
    }
    // Has to come last: it works on the directory completed in Data above.
    handler.ReadIFD();
}

// The EXIF directory's fields of one kind each, in the order they are read.
template <typename T>
struct ExifField {
    // A pointer to member, so that one loop per value type can store into whichever field the
    // table row names.
    T TIOParamsVals::*field;
    TTIFFTag tag;
};

void read_exif_fields(const TTIFFDirectory& e, TIOParamsVals& p) {
    static constexpr ExifField<double> kRationals[] = {
        {&TIOParamsVals::ExifExposureTime, tagExposureTime},
        {&TIOParamsVals::ExifFNumber, tagFNumber},
        {&TIOParamsVals::ExifCompressedBitsPerPixel, tagCompressedBitsPerPixel},
        {&TIOParamsVals::ExifShutterSpeedValue, tagShutterSpeedValue},
        {&TIOParamsVals::ExifApertureValue, tagApertureValue},
        {&TIOParamsVals::ExifBrightnessValue, tagBrightnessValue},
        {&TIOParamsVals::ExifExposureBiasValue, tagExposureBiasValue},
        {&TIOParamsVals::ExifMaxApertureValue, tagMaxApertureValue},
        {&TIOParamsVals::ExifSubjectDistance, tagSubjectDistance},
        {&TIOParamsVals::ExifFocalLength, tagFocalLength},
        {&TIOParamsVals::ExifFocalPlaneXResolution, tagFocalPlaneXResolution},
        {&TIOParamsVals::ExifFocalPlaneYResolution, tagFocalPlaneYResolution},
        {&TIOParamsVals::ExifExposureIndex, tagExposureIndex},
    };
    static constexpr ExifField<std::int32_t> kIntegers[] = {
        {&TIOParamsVals::ExifExposureProgram, tagExposureProgram},
        {&TIOParamsVals::ExifMeteringMode, tagMeteringMode},
        {&TIOParamsVals::ExifLightSource, tagLightSource},
        {&TIOParamsVals::ExifFlash, tagFlash},
        {&TIOParamsVals::ExifColorSpace, tagColorSpace},
        {&TIOParamsVals::ExifPixelXDimension, tagPixelXDimension},
        {&TIOParamsVals::ExifPixelYDimension, tagPixelYDimension},
        {&TIOParamsVals::ExifFocalPlaneResolutionUnit, tagFocalPlaneResolutionUnit},
        {&TIOParamsVals::ExifSensingMethod, tagSensingMethod},
        {&TIOParamsVals::ExifFileSource, tagFileSource},
        {&TIOParamsVals::ExifSceneType, tagSceneType},
    };
    static constexpr ExifField<std::string> kTexts[] = {
        {&TIOParamsVals::ExifDateTimeOriginal, tagDateTimeOriginal},
        {&TIOParamsVals::ExifDateTimeDigitized, tagDateTimeDigitized},
        {&TIOParamsVals::ExifSubsecTime, tagSubsecTime},
        {&TIOParamsVals::ExifSubsecTimeOriginal, tagSubsecTimeOriginal},
        {&TIOParamsVals::ExifSubsecTimeDigitized, tagSubsecTimeDigitized},
        {&TIOParamsVals::ExifRelatedSoundFile, tagRelatedSoundFile},
    };
    // A missing tag is stored too, as 0 or an empty text, so parameters used for a second file do
    // not keep values from the first.
    for (const auto& f : kRationals) p.*f.field = ReadTIFFTagRational(e, f.tag);
    for (const auto& f : kIntegers) p.*f.field = ReadTIFFTagInteger(e, f.tag, 0);
    p.SetExifISOSpeedRating(0, ReadTIFFTagIntegerAt(e, tagISOSpeedRatings, 0));
    p.SetExifISOSpeedRating(1, ReadTIFFTagIntegerAt(e, tagISOSpeedRatings, 1));
    for (const auto& f : kTexts) ReadTIFFTagString(e, f.tag, p.*f.field);
    // Bytes in file order in either byte order: "0220" stays "0220".
    ReadTIFFTagBytes(e, tagExifVersion, p.ExifVersion);
    ReadTIFFTagBytes(e, tagFlashpixVersion, p.ExifFlashpixVersion);
    std::string comment;
    ReadTIFFTagBytes(e, tagUserComment, comment);
    // The first 8 bytes of a user comment name its character code and the rest is the text: 20
    // bytes give 8 of code and 12 of text. A value shorter than 8 bytes is all code and leaves the
    // text empty.
    p.ExifUserCommentCode = comment.substr(0, std::min<std::size_t>(8, comment.size()));
    p.ExifUserComment = comment.size() > 8 ? comment.substr(8) : std::string();
    // Strips the NUL padding at the end only; NULs inside the text stay, as they may belong to
    // two-byte characters.
    while (!p.ExifUserComment.empty() && p.ExifUserComment.back() == '\0')
        p.ExifUserComment.pop_back();
    read_maker_note(e, p.ExifMakerNote);
}

// Fills the general parameters, partly from the page description and partly straight from the
// directory, so read_page_tags must have run before. It serves parameters-only reads as well and
// therefore runs before the page is checked for decoding.
void read_main_fields(const TTIFFDirectory& d, const TTIFFPageInfo& pg, std::int32_t page_count,
                      TIOParamsVals& p) {
    p.BitsPerSample = static_cast<std::int32_t>(pg.BitsPerSample);
    p.SamplesPerPixel = static_cast<std::int32_t>(pg.SamplesPerPixel);
    p.Width = static_cast<std::int32_t>(pg.ImageWidth);
    p.Height = static_cast<std::int32_t>(pg.ImageLength);
    p.SetFrameCount(page_count);
    p.SetOrientation(pg.Orientation);
    switch (pg.Compression) {
    case tiffCompNone: p.TiffCompression = pxtcNone; break;
    case tiffCompCCITTRLE: p.TiffCompression = pxtcCcittHuffman; break;
    // Bit 0 of T4Options tells two-dimensional coding from one-dimensional; the other bits do not
    // affect the choice.
    case tiffCompFax3:
        p.TiffCompression = (pg.T4Options & 1) == 0 ? pxtcG3Fax1D : pxtcG3Fax2D;
        break;
    case tiffCompFax4: p.TiffCompression = pxtcG4Fax; break;
    case tiffCompLZW: p.TiffCompression = pxtcLzw; break;
    case tiffCompOldJPEG: p.TiffCompression = pxtcOldJpeg; break;
    case tiffCompJPEG: p.TiffCompression = pxtcJpeg; break;
    case tiffCompPackBits: p.TiffCompression = pxtcPackBits; break;
    default: p.TiffCompression = pxtcUnknown; break;
    }
    // The cast relies on TPxTiffPhotometric using TIFF's own numbers up to YCbCr. For a value that
    // is neither in that range nor CIELab the field is left as it was.
    if (pg.Photometric <= tiffPhotoYCbCr)
        p.TiffPhotometric = static_cast<TPxTiffPhotometric>(pg.Photometric);
    else if (pg.Photometric == tiffPhotoCIELab)
        p.TiffPhotometric = pxtpCieLab;
    p.TiffPlanarConfig = pg.PlanarConfig;
    p.TiffFillOrder = static_cast<std::int32_t>(pg.FillOrder);
    ReadTIFFTagString(d, tagDocumentName, p.TiffDocumentName);
    ReadTIFFTagString(d, tagImageDescription, p.TiffImageDescription);
    ReadTIFFTagString(d, tagPageName, p.TiffPageName);
    p.TiffPageNumber = ReadTIFFTagIntegerAt(d, tagPageNumber, 0);
    p.TiffPageTotal = ReadTIFFTagIntegerAt(d, tagPageNumber, 1);
    ReadTIFFTagString(d, tagMake, p.ExifMake);
    ReadTIFFTagString(d, tagModel, p.ExifModel);
    ReadTIFFTagString(d, tagDateTime, p.ExifDateTime);
    ReadTIFFTagString(d, tagSoftware, p.ExifSoftware);
    ReadTIFFTagString(d, tagArtist, p.ExifArtist);
    ReadTIFFTagString(d, tagCopyright, p.ExifCopyright);
    p.ExifResolutionUnit = pg.ResolutionUnit;
    ReadTIFFTagUnicode(d, tagXPTitle, p.ExifXPTitle);
    ReadTIFFTagUnicode(d, tagXPComment, p.ExifXPComment);
    ReadTIFFTagUnicode(d, tagXPAuthor, p.ExifXPAuthor);
    ReadTIFFTagUnicode(d, tagXPKeywords, p.ExifXPKeywords);
    ReadTIFFTagUnicode(d, tagXPSubject, p.ExifXPSubject);
    for (int k = 0; k < 2; ++k) p.SetExifWhitePoint(k, ReadTIFFTagRationalAt(d, tagWhitePoint, k));
    for (int k = 0; k < 6; ++k)
        p.SetExifPrimaryChromaticities(k, ReadTIFFTagRationalAt(d, tagPrimaryChromaticities, k));
    for (int k = 0; k < 3; ++k)
        p.SetExifYCbCrCoefficients(k, ReadTIFFTagRationalAt(d, tagYCbCrCoefficients, k));
    for (int k = 0; k < 6; ++k)
        p.SetExifReferenceBlackWhite(k, ReadTIFFTagRationalAt(d, tagReferenceBlackWhite, k));
    p.ExifYCbCrPositioning = ReadTIFFTagInteger(d, tagYCbCrPositioning, 0);
    p.Palette = pg.ColorMap;
    p.PaletteCount = static_cast<std::int32_t>(pg.ColorMap.size());
    // Resolution unit 3 is the centimetre, so 40 pixels per centimetre become 101.6 per inch,
    // which the truncation below turns into 101.
    const double f = pg.ResolutionUnit == 3 ? 2.54 : 1.0;
    // Clamped twice: first as a double, so that the conversion to a 64-bit integer is in range,
    // then to 32 bits. 5e9 becomes 4e9 and ends as 2147483647.
    auto trunc32 = [](double v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            platform::Trunc(std::clamp(v, -4e9, 4e9)), INT32_MIN, INT32_MAX));
    };
    const std::int32_t xdpi = trunc32(pg.XResolution * f);
    const std::int32_t ydpi = trunc32(pg.YResolution * f);
    // The test follows the truncation, so a missing resolution and one below 1 dpi both get the
    // default.
    p.SetXDpi(xdpi == 0 ? DefaultDpiX : xdpi);
    p.SetYDpi(ydpi == 0 ? DefaultDpiY : ydpi);
    p.TiffXPosition = trunc32(pg.XPosition * f);
    p.TiffYPosition = trunc32(pg.YPosition * f);
}

// The colour map: three runs of 16-bit values (red, green, blue), 2^BitsPerSample entries
// each, but never more than the tag holds.
std::vector<TRGB> read_color_map(const TTIFFDirectory& d, std::uint32_t bits) {
    std::vector<TRGB> map;
    if (FindTIFFTag(tagColorMap, d) < 0) return map;
    const std::vector<std::int64_t> v = read_integer_array(d, tagColorMap);
    // A depth outside 1 to 16 gives no entries and so an empty map, which also keeps the shift
    // within range; check_layout later refuses a palette page whose map is empty.
    std::int64_t n = bits >= 1 && bits <= 16 ? std::int64_t{1} << bits : 0;
    n = std::min<std::int64_t>(n, static_cast<std::int64_t>(v.size()) / 3);
    if (n <= 0) return map;
    // The largest value in all three runs decides the scale once for the whole map, so the
    // channels cannot end up scaled differently.
    std::int64_t largest = 0;
    for (std::int64_t k = 0; k < 3 * n; ++k)
        largest = std::max(largest, v[static_cast<std::size_t>(k)]);
    // 16-bit entries scale to 8 bits with rounding; a map of 8-bit values is taken as it is.
    const bool wide = largest > 255;
    map.resize(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        auto c = [&](std::int64_t at) {
            const std::int64_t x = v[static_cast<std::size_t>(at)] & 0xFFFF;
            // 65535 gives (65535 + 128) / 257 = 255 and 32896 gives exactly 128. Dividing by 257
            // maps the full 16-bit range onto 0 to 255, where a shift by 8 would cut the fraction
            // off.
            return static_cast<std::uint8_t>(wide ? (x + 128) / 257 : x);
        };
        // TRGB starts with blue while the tag starts with red, hence the reversed runs. With 16
        // entries, colour 3 takes blue from index 35, green from 19 and red from 3.
        map[static_cast<std::size_t>(k)] = TRGB{c(2 * n + k), c(n + k), c(k)};
    }
    return map;
}

// Bytes of decoded picture the page's data may describe per stored byte.
std::int64_t expansion_per_byte(std::uint16_t compression) {
    // check_data divides by these factors, so each must be at least 1. The fax factor is also the
    // fallback, but check_page has refused unsupported compressions before this is asked.
    switch (compression) {
    case tiffCompNone: return 1;
    case tiffCompPackBits: return limits::kTiffPackBitsExpansion;
    case tiffCompLZW: return limits::kTiffLzwExpansion;
    case tiffCompOldJPEG:
    case tiffCompJPEG: return limits::kTiffJpegExpansion;
    default: return limits::kTiffFaxExpansion;
    }
}

// The same values that read_main_fields maps to a named TiffCompression. A further compression
// would need an entry in both places and a factor in expansion_per_byte.
bool supported_compression(std::uint16_t c) {
    return c == tiffCompNone || c == tiffCompCCITTRLE || c == tiffCompFax3 || c == tiffCompFax4 ||
           c == tiffCompLZW || c == tiffCompOldJPEG || c == tiffCompJPEG || c == tiffCompPackBits;
}

// Adds up the stored bytes the strips or tiles can really draw on. Offsets outside the stream add
// nothing, and a count that is missing, not positive or too long is taken as "up to the end": at
// 900 in a stream of 1000 bytes, a count of 500 adds 100.
std::int64_t data_bytes(const std::vector<std::int64_t>& offsets,
                        const std::vector<std::int64_t>& counts, std::int64_t base,
                        std::int64_t size) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::int64_t at = base + offsets[i];
        if (at < 0 || at >= size) continue;
        std::int64_t n = i < counts.size() ? counts[i] : 0;
        if (n <= 0 || n > size - at) n = size - at;
        total += n;
        // Each strip adds at most size, so stopping here keeps the total within five times size
        // however many strips share the same bytes.
        if (total > size * 4) break;  // shared strips: enough to say "plenty"
    }
    return total;
}

// The alpha mask turned and flipped as the picture is, so that it keeps the picture's size
// and each alpha value stays with its pixel.
void orient_mask(TPxMask& mask, std::int32_t orientation) {
    // Orientation 1 is upright already, and values outside 1 to 8 have no meaning, so both leave
    // the mask alone.
    if (orientation < 2 || orientation > 8 || mask.Bits() == nullptr) return;
    // The mask makes a round trip through a bitmap so that ApplyOrientation, which also turns the
    // picture, does the work. The Full flag is carried across by hand.
    const bool full = mask.Full();
    TPxBitmap plane;
    plane.SetMemoryThreshold(INT64_MAX);
    plane.CopyFromTIEMask(&mask);
    ApplyOrientation(plane, orientation);
    plane.SetFull(full);
    plane.CopyToTIEMask(mask);
}
// One call of ReadTIFF: the steps of the read in their order, each answering whether the read
// goes on. A refusal goes through fail(); the quiet ends (no first directory, a page past the
// last, no parameters, a parameters-only read) answer false without one.
class TiffReader {
public:
    // The stream, progress and mask are held by reference, so the reader must not outlive the call
    // that made it. The bitmap and params may be null: without params the pages are only counted,
    // without a bitmap only parameters are read.
    TiffReader(TPxBitmap* bitmap, platform::TStream& stream, TIOParamsVals* params,
               TPxIOProgress& progress, std::unique_ptr<TPxMask>& mask, bool params_only,
               bool no_alpha, bool thumbnail)
        : m_bitmap(bitmap),
          m_stream(stream),
          m_params(params),
          m_progress(progress),
          m_mask(mask),
          m_params_only(params_only),
          m_no_alpha(no_alpha),
          m_thumbnail(thumbnail),
          m_in{stream, progress} {}

    void Run(std::int32_t& page_count, bool offsets_from_position);

private:
    // Steps return this call's result directly as their own false, which ends the read.
    bool fail(const char* why) { return m_in.Fail(why); }
    bool read_header(bool offsets_from_position);
    bool find_page(std::int32_t& page_count);
    void read_exif_directory();
    bool read_page_tags();
    void read_metadata(std::int32_t page_count);
    bool check_page();
    void decode_page();
    bool check_layout(bool tiled);
    TPxPixelFormat choose_format() const;
    bool check_data(TPxPixelFormat format, bool tiled);
    void prepare_mask(bool has_alpha);
    void read_old_jpeg();
    void decode_strips_or_tiles(bool tiled);

    TPxBitmap* m_bitmap;
    platform::TStream& m_stream;
    TIOParamsVals* m_params;
    TPxIOProgress& m_progress;
    // The caller's pointer itself: a mask made in prepare_mask is owned by the caller from the
    // start.
    std::unique_ptr<TPxMask>& m_mask;
    bool m_params_only, m_no_alpha, m_thumbnail;
    // Built on the caller's progress, so a failure here reaches the caller, unlike one inside
    // read_tag_data.
    TPxInput m_in;
    TTIFFDirectory m_dir;
    // Entries stays empty when the page has no readable EXIF directory; read_metadata uses that as
    // its test.
    TTIFFDirectory m_exif;
    TTIFFPageInfo m_page;
    std::uint32_t m_first_offset = 0;
};

bool TiffReader::read_header(bool offsets_from_position) {
    m_dir.Stream = &m_stream;
    // A TIFF embedded in a larger stream counts its offsets from its own header, otherwise from
    // the start of the stream. Later reads add Base to each offset taken from the file.
    m_dir.Base = offsets_from_position ? m_stream.Position() : 0;
    std::uint8_t h[8];
    if (!m_in.Read(h, 8)) return false;
    if ((h[0] != 'I' || h[1] != 'I') && (h[0] != 'M' || h[1] != 'M')) return fail("byte order");
    m_dir.LittleEndian = h[0] == 'I';
    m_first_offset = m_dir.LittleEndian ? le32(h + 4) : be32(h + 4);
    // A zero offset means there is no directory; the read then ends without an error being
    // reported.
    return m_first_offset != 0;
}

// Without parameters no directory matches: the walk only counts.
bool TiffReader::find_page(std::int32_t& page_count) {
    const std::int32_t page_index = m_params != nullptr ? m_params->TiffImageIndex : -1;
    // The walk is the left operand, so page_count is filled in even when missing parameters then
    // end the read.
    return SeekTIFFIFD(page_index, m_first_offset, m_dir, page_count) && m_params != nullptr;
}

void TiffReader::read_exif_directory() {
    m_exif.Stream = &m_stream;
    m_exif.Base = m_dir.Base;
    m_exif.LittleEndian = m_dir.LittleEndian;
    const std::int32_t exif_offset = ReadTIFFTagInteger(m_dir, tagExifIFD, 0);
    if (exif_offset > 0) {
        std::int32_t ignored = 0;
        // Only the first directory at that offset is wanted, so the page count of this second walk
        // is thrown away.
        SeekTIFFIFD(0, static_cast<std::uint32_t>(exif_offset), m_exif, ignored);
        // Set because the tag is there, even if its directory could not be loaded.
        m_params->ExifPresent = true;
    }
}

// Fills m_page, using a default for each missing tag, and refuses only pages with mixed sample
// depths. The other fields are taken as they come; check_page and check_layout judge them later,
// so a parameters-only read can still report an unusual page.
bool TiffReader::read_page_tags() {
    const TTIFFDirectory& dir = m_dir;
    TTIFFPageInfo& pg = m_page;
    pg.ImageWidth = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagImageWidth, 0));
    pg.ImageLength = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagImageLength, 0));
    pg.SamplesPerPixel = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagSamplesPerPixel, 1));
    // Every sample must have the same depth.
    const std::vector<std::int64_t> bps = read_integer_array(dir, tagBitsPerSample);
    pg.BitsPerSample = 1;
    // 8, 8, 8 gives a depth of 8, while 8, 8, 16 is refused. Without the tag the loop does not run
    // and the depth stays at TIFF's default of 1.
    for (std::size_t k = 0; k < bps.size(); ++k) {
        if (k > 0 && bps[k] != bps[k - 1]) return fail("samples of different depths");
        pg.BitsPerSample = static_cast<std::uint32_t>(bps[k]);
    }
    const std::uint32_t rps =
        static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagRowsPerStrip, -1));
    // A missing tag and 2^32 - 1 both mean that the whole picture is one strip. An explicit 0 is
    // kept so that check_layout can refuse it.
    pg.RowsPerStrip =
        rps == 0xFFFFFFFFu || FindTIFFTag(tagRowsPerStrip, dir) < 0 ? pg.ImageLength : rps;
    // A missing tag leaves the side at -1. Going through uint32 keeps sides of 2^31 and more
    // positive in the 64-bit field, so the test for a tiled page still sees them.
    if (FindTIFFTag(tagTileWidth, dir) >= 0)
        pg.TileWidth = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagTileWidth, 0));
    if (FindTIFFTag(tagTileLength, dir) >= 0)
        pg.TileLength = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagTileLength, 0));
    pg.Photometric = static_cast<std::uint16_t>(
        ReadTIFFTagInteger(dir, tagPhotometricInterpretation, tiffPhotoRGB));
    pg.PlanarConfig =
        static_cast<std::uint16_t>(ReadTIFFTagInteger(dir, tagPlanarConfiguration, 1));
    pg.Orientation = static_cast<std::uint16_t>(ReadTIFFTagInteger(dir, tagOrientation, 1));
    pg.Compression =
        static_cast<std::uint16_t>(ReadTIFFTagInteger(dir, tagCompression, tiffCompNone));
    pg.StripOffsets = read_integer_array(dir, tagStripOffsets);
    pg.StripByteCounts = read_integer_array(dir, tagStripByteCounts);
    pg.TileOffsets = read_integer_array(dir, tagTileOffsets);
    pg.TileByteCounts = read_integer_array(dir, tagTileByteCounts);
    // Depends on BitsPerSample, which sets how many colours are looked for, and so has to follow
    // the depth loop above.
    pg.ColorMap = read_color_map(dir, pg.BitsPerSample);
    pg.ResolutionUnit = ReadTIFFTagInteger(dir, tagResolutionUnit, 2);
    pg.XResolution = ReadTIFFTagRational(dir, tagXResolution);
    pg.YResolution = ReadTIFFTagRational(dir, tagYResolution);
    pg.Predictor = ReadTIFFTagInteger(dir, tagPredictor, 1);
    pg.JPEGTables = read_raw(dir, tagJPEGTables, m_stream.Size());
    pg.T4Options = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagT4Options, 0));
    pg.FillOrder = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagFillOrder, 1));
    pg.XPosition = ReadTIFFTagRational(dir, tagXPosition);
    pg.YPosition = ReadTIFFTagRational(dir, tagYPosition);
    ReadTIFFTagString(dir, tagSoftware, pg.Software);
    pg.JPEGProc = static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagJPEGProc, 0));
    pg.JPEGInterchangeFormat =
        static_cast<std::uint32_t>(ReadTIFFTagInteger(dir, tagJPEGInterchangeFormat, 0));
    pg.ExtraSamples = static_cast<std::uint32_t>(ReadTIFFTagIntegerAt(dir, tagExtraSamples, 0));
    pg.LittleEndian = dir.LittleEndian;
    pg.Params = m_params;
    pg.NoAlpha = m_no_alpha;
    // A bilevel page that claims to be RGB is read as WhiteIsZero.
    if (pg.SamplesPerPixel == 1 && pg.BitsPerSample == 1 && pg.Compression >= tiffCompNone &&
        pg.Compression <= tiffCompFax4 && pg.Photometric == tiffPhotoRGB)
        pg.Photometric = tiffPhotoMinIsWhite;
    return true;
}

// Moves the embedded metadata blocks and the plain tags into the parameters. It runs before
// check_page, so the parameters are filled in even for a page whose pixels are then refused.
void TiffReader::read_metadata(std::int32_t page_count) {
    TIOParamsVals& p = *m_params;
    const std::vector<std::uint8_t> iptc = read_raw(m_dir, tagIPTC, m_stream.Size());
    p.IptcRecords.Clear();
    if (!iptc.empty())
        p.IptcRecords.LoadFromStandardBuffer(iptc.data(), static_cast<std::int32_t>(iptc.size()));
    const std::vector<std::uint8_t> annotations =
        read_raw(m_dir, tagImagingAnnotations, m_stream.Size());
    // The accessor is called only when there is something to load, so a file without annotations
    // does not touch those in the parameters. The colour profile below is treated the same way.
    if (!annotations.empty())
        p.GetImagingAnnotations().LoadFromBuffer(annotations.data(),
                                                 static_cast<std::int64_t>(annotations.size()));
    const std::vector<std::uint8_t> icc = read_raw(m_dir, tagICCProfile, m_stream.Size());
    if (!icc.empty())
        p.GetSourceProfile().LoadFromMemory(icc.data(), static_cast<std::int32_t>(icc.size()));
    read_main_fields(m_dir, m_page, page_count, p);
    if (!m_exif.Entries.empty()) read_exif_fields(m_exif, p);
}

bool TiffReader::check_page() {
    TIOParamsVals& p = *m_params;
    TTIFFPageInfo& pg = m_page;
    if ((p.Width == 0 || p.Height == 0) && !m_thumbnail) return fail("no size");
    if (pg.Compression == tiffCompLZW) {
        // A decoder set in the parameters takes precedence over the one installed in the global
        // hook.
        pg.LzwDecoder = p.TiffLzwDecoder != nullptr ? p.TiffLzwDecoder : TiffLzwDecodeHook;
        if (pg.LzwDecoder == nullptr) return fail("no LZW decoder");
    }
    // The quiet end of a parameters-only read. The order matters: an LZW page without a decoder
    // fails before this line even when only parameters are wanted, while an undecodable
    // compression or sensor data does not hinder such a read.
    if (m_params_only || m_bitmap == nullptr) return false;
    // Formats nobody here decodes (Deflate, say) are refused rather than misread.
    if (!supported_compression(pg.Compression)) return fail("compression");
    // Sensor data of a DNG (a colour-filter mosaic or linear camera samples) is no picture
    // until the camera RAW reader has developed it; read as one it comes out black.
    if (pg.Photometric == tiffPhotoCFA || pg.Photometric == tiffPhotoLinearRaw)
        return fail("sensor data");
    return true;
}

// Picks the old-JPEG path or the strip and tile path, then applies the orientation to picture and
// mask. On the second path the layout and data checks come before any allocation.
void TiffReader::decode_page() {
    TTIFFPageInfo& pg = m_page;
    TPxBitmap& bitmap = *m_bitmap;
    // Alpha is assumed for four samples with ExtraSamples 2, for 8-bit grey with a second sample,
    // and for four-sample RGB whatever ExtraSamples says. A CMYK page has four samples too, but
    // counts as having alpha only through the first case.
    const bool has_alpha = (pg.SamplesPerPixel == 4 && pg.ExtraSamples == 2) ||
                           (pg.SamplesPerPixel == 2 && pg.BitsPerSample == 8) ||
                           (pg.SamplesPerPixel == 4 && pg.Photometric == tiffPhotoRGB);
    const std::uint8_t old_flags = bitmap.AccessFlags;
    // The early returns below leave in the middle of decoding; the destructor gives the bitmap its
    // access flags back on those paths too.
    struct RestoreFlags {
        TPxBitmap& b;
        std::uint8_t f;
        ~RestoreFlags() { b.AccessFlags = f; }
    } restore{bitmap, old_flags};

    if (m_thumbnail && (pg.ImageWidth > 400 || pg.ImageLength > 400)) {
        fail("thumbnail above 400 pixels");
        return;
    }
    // JPEGProc is 0 when the tag is missing and 1 for baseline. A page with JPEGProc 14 (lossless)
    // therefore goes the strip way even with the old JPEG compression.
    const bool old_jpeg =
        (pg.Compression == tiffCompOldJPEG || pg.JPEGInterchangeFormat != 0) && pg.JPEGProc < 2;
    if (old_jpeg) {
        bitmap.AccessFlags = kAccessWrite;
        read_old_jpeg();
    } else {
        // Tiles need both sides; a page tiled in one direction only is no layout TIFF knows.
        const bool tiled = pg.TileWidth > 0 || pg.TileLength > 0;
        if (!check_layout(tiled)) return;
        const TPxPixelFormat format = choose_format();
        if (!check_data(format, tiled)) return;
        prepare_mask(has_alpha);
        bitmap.Allocate(static_cast<int>(pg.ImageWidth), static_cast<int>(pg.ImageLength), format);
        // The colours come from the parameters, where read_main_fields has put the page's map. At
        // most 256 fit an 8-bit palette, though a 16-bit map may hold more.
        if (format == pxPalette8)
            for (int k = 0; k < static_cast<int>(m_params->Palette.size()) && k < 256; ++k)
                bitmap.SetPaletteEntry(k, m_params->Palette[static_cast<std::size_t>(k)]);
        // Gives defined pixels to any part that the strips or tiles do not fill.
        if (m_thumbnail) bitmap.Fill(0);
        decode_strips_or_tiles(tiled);
    }
    // Restored here and not only in the destructor, because ApplyOrientation must not run under
    // the write-only flag set for decoding.
    bitmap.AccessFlags = old_flags;
    if (m_params->TiffApplyOrientation && !bitmap.IsEmpty()) {
        ApplyOrientation(bitmap, pg.Orientation);
        if (m_mask && !m_no_alpha) orient_mask(*m_mask, pg.Orientation);
    }
}

bool TiffReader::check_layout(bool tiled) {
    const TTIFFPageInfo& pg = m_page;
    if (!limits::SidesAllowed(pg.ImageWidth, pg.ImageLength)) return fail("SidesAllowed");
    if (pg.SamplesPerPixel == 0 || pg.SamplesPerPixel > 16) return fail("samples per pixel");
    if (pg.BitsPerSample == 0 || pg.BitsPerSample > 16) return fail("bits per sample");
    // An absent side is -1, so the test catches missing and zero sides alike. It must precede the
    // next check, which divides by TileLength.
    if (tiled && (pg.TileWidth <= 0 || pg.TileLength <= 0)) return fail("tiled one way only");
    // Sides up to 2^32 - 1: their product is past 64 bits.
    if (tiled && pg.TileWidth > limits::kTiffMaxTilePixels / pg.TileLength)
        return fail("kTiffMaxTilePixels");
    if (!tiled && pg.RowsPerStrip == 0) return fail("no rows per strip");
    if (pg.Photometric == tiffPhotoPalette && pg.ColorMap.empty())
        return fail("palette without a colour map");
    // A page without strips or tiles (a directory cut short, say) holds no pixels.
    if (pg.StripOffsets.empty() && pg.TileOffsets.empty()) return fail("no strips or tiles");
    return true;
}

TPxPixelFormat TiffReader::choose_format() const {
    const std::uint32_t bps = m_page.BitsPerSample, spp = m_page.SamplesPerPixel;
    const std::uint16_t ph = m_page.Photometric;
    // Bilevel pages stay at one bit whatever NativePixelFormat says. A one-bit palette page is
    // excepted, as its two colours need not be black and white.
    if (bps == 1 && spp == 1 && ph != tiffPhotoPalette) return pxBW1;
    // Without NativePixelFormat everything else becomes RGB24, and the native formats below are
    // not considered.
    if (!m_params->NativePixelFormat) return pxRGB24;
    if (bps == 8 && spp == 1 && ph == tiffPhotoPalette) return pxPalette8;
    if (bps == 8 && spp == 1 && ph == tiffPhotoMinIsBlack) return pxGray8;
    if (bps == 16 && spp == 1 && ph == tiffPhotoMinIsBlack) return pxGray16;
    // With 8-bit samples, extra ones beyond the four inks are accepted; the 16-bit case below
    // requires exactly four.
    if (bps == 8 && spp >= 4 && ph == tiffPhotoSeparated) return pxCMYK;
    if (bps == 16 && spp == 4 && ph == tiffPhotoSeparated) return pxCMYK;
    if (bps == 16 && spp == 3 && ph == tiffPhotoRGB) return pxRGB48;
    // What has no native format ends here too, such as a 4-bit palette page or 8-bit grey stored
    // as WhiteIsZero.
    return pxRGB24;
}

// A short file cannot describe a huge picture: the memory asked for must be accounted for by
// the bytes of its strips or tiles.
bool TiffReader::check_data(TPxPixelFormat format, bool tiled) {
    const TTIFFPageInfo& pg = m_page;
    // Rows are counted with their padding to 32 bits: 101 RGB24 pixels are 303 bytes and count as
    // 304.
    const std::int64_t picture_bytes =
        CalcRowLength(pg.ImageWidth, kPixelFormatBits[format], 32) * pg.ImageLength;
    // Has to choose the same arrays as decode_strips_or_tiles, which falls back to the strip tags
    // when a tiled page has no tile offsets.
    const bool tiles = tiled && !pg.TileOffsets.empty();
    const std::int64_t data =
        data_bytes(tiles ? pg.TileOffsets : pg.StripOffsets,
                   tiles ? pg.TileByteCounts : pg.StripByteCounts, m_dir.Base, m_stream.Size());
    // Pictures up to the free size pass whatever their data. Above it, an uncompressed page of 300
    // MB needs 300 MB of strips, since its factor is 1. Dividing the picture size avoids the
    // overflow that multiplying the data size could cause.
    if (picture_bytes > limits::kTiffFreePictureBytes &&
        picture_bytes / expansion_per_byte(pg.Compression) > data)
        return fail("kTiffFreePictureBytes");
    return true;
}

// An opaque 8-bit mask of the page's size that the strip decoder fills: made for a page with
// alpha samples, and the caller's own mask is always sized.
void TiffReader::prepare_mask(bool has_alpha) {
    // A mask the caller brought is resized and refilled even for a page without alpha, so nothing
    // of its earlier content remains.
    if (!m_no_alpha && (has_alpha || m_mask)) {
        if (!m_mask) m_mask = std::make_unique<TPxMask>();
        m_mask->AllocateBits(static_cast<int>(m_page.ImageWidth),
                             static_cast<int>(m_page.ImageLength), 8);
        m_mask->Fill(255);
    }
    // The decoder gets a borrowed pointer, null when alpha is unwanted or there is no mask;
    // ownership stays with m_mask.
    m_page.Mask = m_no_alpha ? nullptr : m_mask.get();
}

// The JPEG stream of the page is copied out whole and read with parameters of its own: the
// page's parameters stay as the tags gave them. Data that would run past the end is no
// failure; it decodes nothing.
void TiffReader::read_old_jpeg() {
    // Both hooks are needed: one measures the JPEG stream, the other decodes it.
    if (TiffJpegReadHook == nullptr || TiffJpegLengthHook == nullptr) {
        fail("no JPEG codec");
        return;
    }
    const TTIFFPageInfo& pg = m_page;
    // The interchange offset wins over the first strip. If neither exists start stays -1, and the
    // range test below ends the attempt quietly.
    std::int64_t start = -1;
    if (pg.JPEGInterchangeFormat != 0)
        start = m_dir.Base + pg.JPEGInterchangeFormat;
    else if (!pg.StripOffsets.empty())
        start = m_dir.Base + pg.StripOffsets[0];
    const std::int64_t size = m_stream.Size();
    if (start < 0 || start >= size) return;
    // The length hook gets only the stream, so it has to be positioned at the JPEG data first.
    m_stream.SetPosition(start);
    const std::int64_t length = TiffJpegLengthHook(m_stream);
    if (length <= 0 || start + length > size) return;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
    if (!read_tag_data(m_dir, start, data.data(), length)) return;
    // Declared after data, so the stream over the buffer is destroyed before the buffer.
    TPxMemStream mem(data.data(), length);
    TIOParamsVals temp(nullptr);
    // No separate tables stream is passed, and of the flags only the last, DropICC, is set, so a
    // profile inside the JPEG does not compete with the page's own.
    TiffJpegReadHook(mem, nullptr, *m_bitmap, temp, m_progress, false, false, false, false, true);
}

// Tiles of one row of the picture arrive one after the other: the rows must keep what earlier
// tiles put there, so they are read back as well as written. A tiled page without tile
// offsets keeps its tiles under the strip tags.
void TiffReader::decode_strips_or_tiles(bool tiled) {
    TTIFFPageInfo& pg = m_page;
    m_bitmap->AccessFlags = tiled ? (kAccessRead | kAccessWrite) : kAccessWrite;
    if (tiled) {
        if (pg.TileOffsets.empty()) {
            // Copied into the tile fields because ReadTIFFTiles gets the page description and no
            // separate arrays; offsets and byte counts move together to stay paired.
            pg.TileOffsets = pg.StripOffsets;
            pg.TileByteCounts = pg.StripByteCounts;
        }
        if (!pg.TileOffsets.empty()) ReadTIFFTiles(m_dir, pg, *m_bitmap, m_progress);
    } else if (!pg.StripOffsets.empty()) {
        ReadTIFFStrips(m_dir, pg, *m_bitmap, m_progress);
    }
}

// Each step depends on the ones before: the header gives base and byte order, the directory gives
// the tags, and the tags give the parameters that check_page and decode_page read.
void TiffReader::Run(std::int32_t& page_count, bool offsets_from_position) {
    if (!read_header(offsets_from_position) || !find_page(page_count)) return;
    read_exif_directory();
    if (!read_page_tags()) return;
    read_metadata(page_count);
    // Whatever happens from here on, a colour transform the profile made is released.
    struct ReleaseTransform {
        // Created after read_metadata, once a profile may have been loaded. HasSourceProfile is
        // asked first, so the profile is fetched only if there is one.
        TIOParamsVals& p;
        ~ReleaseTransform() {
            if (p.HasSourceProfile() && p.GetSourceProfile().TransformApplied())
                p.GetSourceProfile().FreeTransform();
        }
    } release{*m_params};
    if (check_page()) decode_page();
}

}  // namespace

// The entry point for all reads; a temporary TiffReader does the work and is gone when the call
// returns. PageCount keeps the caller's value when the header is refused, so it should be
// initialised beforehand.
void ReadTIFF(TPxBitmap* Bitmap, platform::TStream& Stream, std::int32_t& PageCount,
              TIOParamsVals* Params, TPxIOProgress& Progress, bool ParamsOnly,
              std::unique_ptr<TPxMask>& Mask, bool OffsetsFromPosition, bool NoAlpha,
              bool ThumbnailMode) {
    TiffReader(Bitmap, Stream, Params, Progress, Mask, ParamsOnly, NoAlpha, ThumbnailMode)
        .Run(PageCount, OffsetsFromPosition);
}

// Counts without loading any page: null parameters make the directory walk count only. Offsets are
// taken from the current position, which is restored afterwards, so the caller can go on to read
// the same stream.
int CountTIFFPagesInStream(platform::TStream& Stream) {
    std::int32_t pages = 0;
    bool abort = false;
    TPxIOProgress progress;
    // The abort flag is local, so a stream that is no TIFF simply answers 0 and leaves the
    // caller's state alone.
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    const std::int64_t pos = Stream.Position();
    ReadTIFF(nullptr, Stream, pages, nullptr, progress, false, mask, true, true, false);
    Stream.SetPosition(pos);
    return pages;
}

namespace {

// The front end's loads take the mask; its parameters-only reads want none.
void read_tiff_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, TPxReadArgs& Args) {
    // ParamsOnly is passed a second time as NoAlpha, and thumbnail mode is off for loads through
    // the front end. The mask and the page count go back through Args.
    ReadTIFF(&Bitmap, Stream, Args.PageCount, &Params, Progress, Args.ParamsOnly, Args.AlphaMask,
             Args.OffsetsFromPosition, Args.ParamsOnly, false);
}

void write_tiff_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                      TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteTIFF(Stream, false, &Bitmap, Params, Progress);
}

// Its constructor runs during static initialisation and ties the TIFF format id to the two
// adapters above, so no explicit set-up call is made here.
const TPxCodecRegistrar kTiffCodec(fidTiff, read_tiff_codec, write_tiff_codec);

}  // namespace

}  // namespace trovane
