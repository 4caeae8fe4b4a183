// The Canon CRW (CIFF) heap: metadata, maker-note tags and the embedded JPEG thumbnails.
#include <cstring>
#include <string>
#include <vector>

#include "io/format_registry.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/raw_codec.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/streams.h"
#include "platform/byte_order.h"

namespace trovane {

namespace {

// A CIFF heap: Length bytes at Offset, ending with the offset (from the heap's start) of its
// record table: a 16-bit count, then 10-byte records of type, length and offset.
class CrwWalker {
public:
    // The stream's size is taken once, and all later range checks rely on it.
    CrwWalker(platform::TStream& s, TIOParamsVals& p) : s(s), params(p), size(s.Size()) {}

    void Run();

private:
    struct Tag {
        std::uint16_t id;
        std::vector<std::uint8_t> data;
    };

    // The walker's reads from the file all pass through here. Comparing pos with size - n, rather
    // than pos + n with size, avoids overflow for large positions.
    bool bytes_at(std::int64_t pos, void* dst, std::int64_t n) {
        if (pos < 0 || n < 0 || pos > size - n) return false;
        s.SetPosition(pos);
        return s.Read(dst, n) == n;
    }
    // A failed read gives 0, so a record table lying past the file counts as empty.
    std::uint32_t word_at(std::int64_t pos) {
        std::uint8_t b[2] = {};
        if (!bytes_at(pos, b, 2)) return 0;
        return big ? be16(b) : le16(b);
    }
    std::uint32_t long_at(std::int64_t pos) {
        std::uint8_t b[4] = {};
        if (!bytes_at(pos, b, 4)) return 0;
        return big ? be32(b) : le32(b);
    }
    // Zero-terminated text of at most max characters; what lies past the file reads as nothing.
    std::string string_at(std::int64_t pos, std::int64_t max) {
        std::string out;
        // The length is cut to what remains of the file, so text whose stated length runs over the
        // end is still read up to it.
        const std::int64_t n = std::min<std::int64_t>(std::max<std::int64_t>(max, 0),
                                                      std::max<std::int64_t>(size - pos, 0));
        if (n <= 0 || pos < 0) return out;
        std::vector<char> buf(static_cast<std::size_t>(n));
        if (!bytes_at(pos, buf.data(), n)) return out;
        for (char c : buf) {
            if (c == 0) break;
            out += c;
        }
        return out;
    }
    void directory(std::int64_t offset, std::int64_t length, int depth);
    void probe_thumbnail(std::int64_t pos, std::int64_t length);
    void load_thumbnail();
    void write_tags();

    platform::TStream& s;
    TIOParamsVals& params;
    std::int64_t size;
    // Byte order of the file, set by Run before the first heap is read.
    bool big = false;
    // One budget shared by all nested heaps, so heaps that refer back to each other still end
    // after a limited number of records.
    std::int64_t records_left = limits::kMaxCrwRecords;
    std::vector<Tag> tags;
    // Larger than real picture sides, so the first readable thumbnail is taken. A best_pos of -1
    // means none was found.
    std::int64_t best_w = 2147483646, best_h = 2147483646;
    std::int64_t best_pos = -1, best_len = 0;
};

// Walks one heap, storing its metadata in params and calling itself for the heaps inside it.
// Offsets count from the start of the heap that holds the record, so each level passes its own
// start down.
void CrwWalker::directory(std::int64_t offset, std::int64_t length, int depth) {
    // A heap outside the file, or nested past any real file's depth, is passed over.
    if (depth > limits::kMaxCrwDepth || offset < 0 || length < 4 || offset > size - length) return;
    // Example: for a heap at 26 of length 1000, the last four bytes are at 1022. If they hold 900,
    // the table is at 926 and its first record at 928.
    const std::int64_t table = offset + long_at(offset + length - 4);
    const std::int64_t count = word_at(table);
    for (std::int64_t i = 0; i < count && records_left > 0; ++i, --records_left) {
        const std::int64_t rec = table + 2 + 10 * i;
        if (rec > size - 10) return;
        const std::uint32_t type = word_at(rec);
        std::int64_t len = long_at(rec + 2);
        std::int64_t pos = offset + long_at(rec + 6);
        // The two top bits tell where the data are and the lower 14 identify the record: 0x5810 is
        // record 0x1810 with its data inside the record, right after the type.
        if ((type & 0xC000) == 0x4000) {  // the data are the record's own 8 bytes
            pos = rec + 2;
            len = 8;
        }
        switch (type & 0x3FFF) {
        case 0x0805: params.ExifImageDescription = string_at(pos, len); break;
        case 0x080A: {
            params.ExifMake = string_at(pos, len);
            // Make and model share one record, separated by a zero byte: a make of 5 characters
            // puts the model 6 bytes in. If nothing follows, len - skip is zero or less and the
            // model reads as empty.
            const std::int64_t skip = static_cast<std::int64_t>(params.ExifMake.size()) + 1;
            params.ExifModel = string_at(pos + skip, len - skip);
            break;
        }
        case 0x080B: params.ExifSoftware = string_at(pos, len); break;
        case 0x1810:
            // Checked here because long_at would answer 0 past the end of the file, and zeros
            // would overwrite the dimensions already held.
            if (len >= 8 && pos >= 0 && pos <= size - 8) {
                params.ExifPixelXDimension = static_cast<std::int32_t>(long_at(pos));
                params.ExifPixelYDimension = static_cast<std::int32_t>(long_at(pos + 4));
            }
            break;
        case 0x102A:
        case 0x102D:
            // The data are later counted as 16-bit values, and this limit allows at most 65535 of
            // them.
            if (len >= 0 && pos >= 0 && pos <= size - len && len <= 0xFFFF * 2) {
                Tag t{static_cast<std::uint16_t>((type & 0x3FFF) == 0x102A ? 4 : 1),
                      std::vector<std::uint8_t>(static_cast<std::size_t>(len))};
                if (bytes_at(pos, t.data.data(), len)) tags.push_back(std::move(t));
            }
            break;
        case 0x2007:
        // Only measured here. The pixels are decoded after the walk, once the smallest candidate
        // is known.
        case 0x2008: probe_thumbnail(pos, len); break;
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        case 0x300B: directory(pos, len, depth + 1); break;
        default: break;
        }
    }
}

// Reads just the JPEG's parameters to learn its size. A candidate must be smaller than the best
// one in both width and height, so 160 x 120 replaces 640 x 480, but a picture of equal size does
// not.
void CrwWalker::probe_thumbnail(std::int64_t pos, std::int64_t length) {
    // A thumbnail said to lie (partly) past the file is no candidate.
    if (pos < 0 || length <= 0 || length > limits::kMaxCrwThumbnailBytes || pos > size - length)
        return;
    std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(length));
    if (!bytes_at(pos, jpeg.data(), length)) return;
    TPxMemStream m(jpeg.data(), length);
    TImagingIO io;
    io.ReadStreamParamsAs(m, fidJpeg);
    if (io.AbortFlag()) return;
    const std::int64_t w = io.Params().Width, h = io.Params().Height;
    if (w > 0 && h > 0 && w < best_w && h < best_h) {
        best_w = w;
        best_h = h;
        best_pos = pos;
        best_len = length;
    }
}

// Decodes the chosen candidate straight into the parameters' bitmap. Any earlier picture is freed
// first, so a file without a usable thumbnail leaves an empty bitmap and not a stale one.
void CrwWalker::load_thumbnail() {
    if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TPxBitmap>();
    params.ExifThumbnail->FreeImage(true);
    if (best_pos < 0) return;
    std::vector<std::uint8_t> jpeg(static_cast<std::size_t>(best_len));
    if (!bytes_at(best_pos, jpeg.data(), best_len)) return;
    TPxMemStream m(jpeg.data(), best_len);
    TImagingIO io;
    io.SetAttachedPxBitmap(params.ExifThumbnail.get());
    io.LoadJPEGStream(m);
    // A failed decode may have left part of a picture, which is dropped.
    if (io.AbortFlag()) params.ExifThumbnail->FreeImage(true);
}

// The tags as a little-endian directory: count, 12-byte entries (id, type 3, value count,
// offset of the data from the start), then the data in the same order.
void CrwWalker::write_tags() {
    // Room for the count and entries; the data are appended later. Two tags take 2 + 24 = 26
    // bytes, so the first tag's data start at 26, and if they are 90 bytes long the second's start
    // at 116.
    std::vector<std::uint8_t> out(2 + 12 * tags.size());
    put_le16(out.data(), static_cast<std::uint32_t>(tags.size()));
    std::size_t data_at = out.size();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        std::uint8_t* e = out.data() + 2 + 12 * i;
        put_le16(e, tags[i].id);
        put_le16(e + 2, 3);
        put_le32(e + 4, static_cast<std::uint32_t>(tags[i].data.size() / 2));
        put_le32(e + 8, static_cast<std::uint32_t>(data_at));
        data_at += tags[i].data.size();
    }
    // Must keep the order of the loop above, since the offsets were computed from it.
    for (const Tag& t : tags) out.insert(out.end(), t.data.begin(), t.data.end());
    TPxTagsHandler& note = params.ExifMakerNote;
    // Emptied first so that no bytes of a longer earlier note remain behind the new ones. ReadIFD
    // then parses the directory just written.
    note.Data.SetSize(0);
    note.Data.SetPosition(0);
    note.Data.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    note.ReadIFD();
}

// The header holds the byte-order mark in bytes 0 and 1, the root heap's offset in bytes 2 to 5
// and the signature from byte 6. Any mismatch returns before the parameters are touched.
void CrwWalker::Run() {
    std::uint8_t h[14];
    if (!bytes_at(0, h, 14)) return;
    const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
    if ((!ii && !mm) || std::memcmp(h + 6, "HEAPCCDR", 8) != 0) return;
    big = mm;
    const std::int64_t header = big ? be32(h + 2) : le32(h + 2);
    // The root heap reaches to the end of the file. An offset past the end makes the length
    // negative, which directory refuses.
    directory(header, size - header, 0);
    load_thumbnail();
    write_tags();
}

}  // namespace

void ParseCRW(platform::TStream& Stream, TIOParamsVals& Params) {
    CrwWalker walker(Stream, Params);
    walker.Run();
}

}  // namespace trovane
