/*
 * Reads one image of an icon or cursor into a bitmap with an optional 8-bit mask, and writes a
 * bitmap as an icon holding several sizes and depths. Reading takes the header and directory, then
 * narrows the input's end to the chosen entry, so that later length checks are bounded by that
 * entry; information header, colour table, colour rows and AND rows follow in that order. A PNG
 * entry of an icon goes to the registered PNG codec instead. Writing reserves a blank directory,
 * appends the images and returns to fill the directory in. Refusals and failed reads reach the
 * caller through the progress object's abort flag.
 */
#include "io/ico_codec.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "io/bmp_codec.h"
#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/quantizer.h"
#include "picture/resample.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Sizes on disk in bytes. Offsets and bounds are computed from these, not from sizeof, since the
// structs below are wider than their stored forms.
constexpr int kHeaderSize = 6;
constexpr int kEntrySize = 16;
constexpr int kInfoHeaderSize = 40;
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};

// Values are kept as stored. A zero side is resolved by the users of the entry: note_directory
// reports it as 256, while weigh_icon and ReadCUR take the side from the image's own header.
struct Entry {
    int width = 0;  // the stored byte
    int height = 0;
    int colors = 0;
    int word4 = 0;  // planes of an icon, hot spot x of a cursor
    int word6 = 0;  // bits per pixel of an icon, hot spot y of a cursor
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

// Expects 16 readable bytes at e; byte 3 is not kept.
Entry parse_entry(const std::uint8_t* e) {
    Entry out;
    out.width = e[0];
    out.height = e[1];
    out.colors = e[2];
    out.word4 = le16(e + 4);
    out.word6 = le16(e + 6);
    out.size = le32(e + 8);
    out.offset = le32(e + 12);
    return out;
}

// start is the stream position of the header. Entry offsets count from it, so an icon may lie
// anywhere in a stream: with start 100, an entry offset of 22 means position 122.
struct Directory {
    std::int64_t start = 0;
    int count = 0;
    std::vector<Entry> entries;
};

// The header and the whole directory; false (abort flag set) when they do not fit the stream.
bool read_directory(TPxInput& in, Directory& dir, const std::uint8_t* header) {
    dir.count = le16(header + 4);
    // The count is a 16-bit word, so the directory is at most 65535 * 16 = 1048560 bytes. It is
    // compared with what is left before the buffer is allocated.
    if (static_cast<std::int64_t>(dir.count) * kEntrySize > in.Left())
        return in.Fail("directory past the end");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(dir.count) * kEntrySize);
    // A count of 0 reads nothing and succeeds; the index test of the callers then ends the read.
    if (!raw.empty() && !in.Read(raw.data(), static_cast<std::int64_t>(raw.size()))) return false;
    dir.entries.reserve(static_cast<std::size_t>(dir.count));
    for (int i = 0; i < dir.count; ++i)
        dir.entries.push_back(parse_entry(raw.data() + i * kEntrySize));
    return true;
}

// Narrows the input to the entry's data; an entry outside the file is refused.
bool enter_image(TPxInput& in, const Directory& dir, const Entry& e) {
    // The first offset an entry may have: with two entries 6 + 2 * 16 = 38, so that no image
    // overlaps the directory.
    const std::int64_t dir_end = kHeaderSize + static_cast<std::int64_t>(dir.count) * kEntrySize;
    const std::int64_t file_bytes = in.end - dir.start;
    if (e.offset < dir_end || e.offset > file_bytes) return in.Fail("entry offset");
    // The offset is bounded first, which keeps this difference from going negative; comparing the
    // size with the remainder needs no sum of two stored values.
    if (e.size == 0 || e.size > file_bytes - e.offset) return in.Fail("entry size");
    // Position and end move together: from here on Left() counts the bytes of this entry, not of
    // the file.
    in.s.SetPosition(dir.start + e.offset);
    in.end = dir.start + e.offset + e.size;
    return true;
}

// Only peeks: the position is put back whether or not the signature matches, so the next reader
// starts at the entry's first byte.
bool starts_with_png(TPxInput& in) {
    if (in.Left() < 8) return false;
    std::uint8_t sig[8];
    const std::int64_t at = in.s.Position();
    const bool ok = in.s.Read(sig, 8) == 8 && std::memcmp(sig, kPngSignature, 8) == 0;
    in.s.SetPosition(at);
    return ok;
}

// A PNG image inside an icon, read by the PNG codec from a copy of the entry's bytes.
void read_png_image(TPxInput& in, TPxBitmap& bitmap, TIOParamsVals& params, bool params_only,
                    std::unique_ptr<TPxMask>& alpha_mask, bool no_mask) {
    // The codec is looked up at run time, so PNG entries can be read only when a PNG reader has
    // been registered.
    const TPxCodecReadProc read = GetFormatCodec(fidPng).Read;
    if (read == nullptr) {
        in.Fail("no PNG reader");
        return;
    }
    // The position is at the start of the entry and the end is its end, so this takes the whole
    // entry.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.Left()));
    if (!in.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))) return;
    TPxMemStream png(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TPxReadArgs args;
    args.FormatId = fidPng;
    args.ParamsOnly = params_only;
    args.DataSize = png.Size();
    read(png, bitmap, params, in.progress, args);
    // The mask belongs to args until it is moved out. When the caller wants none or the read was
    // aborted, it is destroyed with args and alpha_mask keeps what it had.
    if (no_mask || in.progress.Aborted()) return;
    alpha_mask = std::move(args.AlphaMask);
}

// The fields of the information header that decoding uses. The sides are signed 32-bit numbers on
// disk, held here in 64 bits.
struct ImageHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;  // colour rows plus mask rows
    int bits = 0;
    std::uint32_t compression = BI_RGB;
    std::int32_t ppm_x = 0;
    std::int32_t ppm_y = 0;
};

// The 40-byte information header; a longer one is skipped up to the colour table.
bool read_image_header(TPxInput& in, ImageHeader& h) {
    std::uint8_t b[kInfoHeaderSize];
    if (!in.Read(b, sizeof b)) return false;
    const std::uint32_t size = le32(b);
    // Keeps the skip at the end of this function from going negative.
    if (size < kInfoHeaderSize) return in.Fail("header size below 40");
    // Read as signed, so a negative side stays negative and the later clamp turns it into 0
    // instead of a huge size.
    h.width = static_cast<std::int32_t>(le32(b + 4));
    h.height = static_cast<std::int32_t>(le32(b + 8));
    h.bits = le16(b + 14);
    h.compression = le32(b + 16);
    h.ppm_x = static_cast<std::int32_t>(le32(b + 24));
    h.ppm_y = static_cast<std::int32_t>(le32(b + 28));
    // A header of 124 bytes leaves 84 to skip; one of exactly 40 leaves none.
    return in.Skip(static_cast<std::int64_t>(size) - kInfoHeaderSize);
}

// Pixels per metre become dots per inch: 3780 / 100 * 2.54 = 96.01, rounded to 96. Zero or
// negative values give the default.
void set_resolution(TIOParamsVals& params, const ImageHeader& h) {
    params.SetXDpi(h.ppm_x > 0 ? static_cast<std::int32_t>(platform::Round(h.ppm_x / 100.0 * 2.54))
                               : DefaultDpiX);
    params.SetYDpi(h.ppm_y > 0 ? static_cast<std::int32_t>(platform::Round(h.ppm_y / 100.0 * 2.54))
                               : DefaultDpiY);
}

// What the decoder needs once the header and the entry have been weighed.
struct Layout {
    int width = 0;
    int height = 0;
    int bits = 0;
    // Zero for depths over 8 bits. It counts what the file holds, which for a cursor can be less
    // than 2^bits.
    int table_entries = 0;  // colour-table entries stored before the rows
    TRGB background{255, 255, 255};
};

// The depths decode_rows handles. Test this before calling it: any other depth, such as 16, would
// drop into its one-byte-per-pixel path.
bool decodable_bits(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

// The colour and AND rows must be in the entry: a short entry is refused before anything is
// allocated.
bool rows_fit(TPxInput& in, const Layout& l, bool with_and_rows) {
    // Call with the input at the colour table. A 32 x 32 image of 4 bits needs 16 * 4 = 64 bytes
    // of table, 32 rows of 16 bytes and 32 AND rows of 4 bytes, 704 in all.
    std::int64_t need = static_cast<std::int64_t>(l.table_entries) * 4;
    need += CalcRowLength(l.width, l.bits, 32) * l.height;
    if (with_and_rows) need += CalcRowLength(l.width, 1, 32) * l.height;
    return need <= in.Left();
}

void read_palette(TPxInput& in, TIOParamsVals& params, int entries, std::vector<TRGB>& colors) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(entries) * 4);
    // On a failed read both colors and the parameters keep their former contents; the caller
    // learns of it from the abort flag.
    if (!in.Read(raw.data(), static_cast<std::int64_t>(raw.size()))) return;
    colors.resize(static_cast<std::size_t>(entries));
    // A stored entry is blue, green, red and an unused byte. TRGB has the same order, so the first
    // three are taken as they come.
    for (int i = 0; i < entries; ++i)
        colors[static_cast<std::size_t>(i)] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    params.Palette = colors;
    params.PaletteCount = entries;
}

// One-bit images stay bits only when their two colours are black and white (either order, or
// a table of fewer than two entries); any other pair is expanded so that its colours survive.
bool black_and_white(const std::vector<TRGB>& c) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    return c.size() < 2 || (c[0] == black && c[1] == white) || (c[0] == white && c[1] == black);
}

// Indexed images are expanded to pxRGB24 unless they are black and white. decode_rows reads this
// choice back from the bitmap's pixel format, so the bitmap must be allocated with it.
TPxPixelFormat format_of(const Layout& l, const std::vector<TRGB>& colors) {
    return l.bits == 1 && black_and_white(colors) ? pxBW1 : pxRGB24;
}

// Colour rows, then AND rows, bottom row first.
void decode_rows(TPxInput& in, TPxBitmap& bitmap, const Layout& l, const std::vector<TRGB>& colors,
                 TPxMask* mask) {
    // Bitmap and mask must already have the size in l, and rows_fit must have passed. Rows are
    // padded to 32 bits: 33 pixels of 1 bit take 8 bytes.
    const int w = l.width;
    const int h = l.height;
    const std::int64_t row_len = CalcRowLength(w, l.bits, 32);
    const std::int64_t and_len = CalcRowLength(w, 1, 32);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(row_len));
    // A table can be shorter than the depth allows, so an index past its end gives black instead
    // of reading outside the vector.
    auto color_of = [&](unsigned index) {
        return index < colors.size() ? colors[index] : TRGB{0, 0, 0};
    };

    // Deep pixels carry their own colour, so each row is stored as soon as it is read.
    if (l.bits == 24 || l.bits == 32) {
        for (int k = 0; k < h; ++k) {
            if (!in.Read(buf.data(), row_len)) return;
            // The first stored row is the bottom one: with h = 32, k = 0 lands in row 31.
            const int y = h - 1 - k;
            auto* out = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
            const int step = l.bits / 8;
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = buf.data() + static_cast<std::ptrdiff_t>(x) * step;
                out[x] = TRGB{p[0], p[1], p[2]};
                // The fourth byte of a 32-bit pixel is its alpha and goes straight to the mask;
                // the AND rows are then not read.
                if (l.bits == 32 && mask != nullptr) mask->ScanLine(y)[x] = p[3];
            }
        }
        // A 24-bit image keeps its transparency in the AND rows, when the entry holds them.
        if (l.bits == 32 || and_len * h > in.Left()) return;
        std::vector<std::uint8_t> and_rows(static_cast<std::size_t>(and_len * h));
        if (!in.Read(and_rows.data(), and_len * h)) return;
        for (int k = 0; k < h; ++k) {
            const int y = h - 1 - k;
            const std::uint8_t* andr = and_rows.data() + and_len * k;
            auto* out = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
            for (int x = 0; x < w; ++x) {
                // A clear bit leaves the colour just decoded and the 255 that prepare_mask put in
                // the mask.
                if (!GetRowBit(andr, x)) continue;
                out[x] = l.background;
                if (mask != nullptr) mask->ScanLine(y)[x] = 0;
            }
        }
        return;
    }

    // 1, 4 and 8 bits: the AND rows decide what is transparent, so all rows are read first.
    std::vector<std::uint8_t> color_rows(static_cast<std::size_t>(row_len * h));
    std::vector<std::uint8_t> and_rows(static_cast<std::size_t>(and_len * h));
    // Both blocks are read before a pixel is stored, so a failed read leaves the bitmap's pixels
    // untouched.
    if (!in.Read(color_rows.data(), row_len * h) || !in.Read(and_rows.data(), and_len * h)) return;
    const bool white_background = l.background == TRGB{255, 255, 255};
    // The bitmap is asked, not l.bits: a 1-bit image with two other colours was allocated as
    // pxRGB24 and needs whole pixels written.
    const bool bw = bitmap.PixelFormat() == pxBW1;
    // A white, black table stores the negative: inverted so that a set bit is white.
    const std::uint8_t flip =
        bw && colors.size() >= 2 && colors[0] == TRGB{255, 255, 255} ? 0xFF : 0x00;
    // Counts a partly used last byte but not the padding: 10 pixels take 2 bytes, though the
    // stored row has 4.
    const int whole_bytes = (w + 7) / 8;
    for (int k = 0; k < h; ++k) {
        const int y = h - 1 - k;
        const std::uint8_t* src = color_rows.data() + row_len * k;
        const std::uint8_t* andr = and_rows.data() + and_len * k;
        std::uint8_t* dst = bitmap.ScanLine(y);
        std::uint8_t* m = mask != nullptr ? mask->ScanLine(y) : nullptr;
        if (bw) {
            for (int i = 0; i < whole_bytes; ++i) dst[i] = src[i] ^ flip;
            // Clears the bits past the last pixel, which the file or the inversion may have set.
            // For w = 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two pixels in use.
            if (w % 8 != 0) dst[whole_bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
        }
        for (int x = 0; x < w; ++x) {
            const bool transparent = GetRowBit(andr, x);
            if (bw) {
                // A transparent pixel shows the background: on white the colour flips.
                if (transparent && white_background) SetRowBit(dst, x, !GetRowBit(dst, x));
            } else {
                // In 4-bit rows the left pixel of a pair is the high half: a byte 0x3A at src[2]
                // gives index 3 for x = 4 and 10 for x = 5.
                const unsigned index = l.bits == 1 ? (GetRowBit(src, x) ? 1u : 0u)
                                       : l.bits == 4
                                           ? ((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4))
                                           : src[x];
                // Under a set AND bit the stored index is ignored and the background is painted,
                // even when no mask is wanted.
                reinterpret_cast<TRGB*>(dst)[x] = transparent ? l.background : color_of(index);
            }
            if (transparent && m != nullptr) m[x] = 0;
        }
    }
}

// The returned pointer is borrowed from alpha_mask, which stays the owner; null tells decode_rows
// to keep no mask.
TPxMask* prepare_mask(std::unique_ptr<TPxMask>& alpha_mask, bool no_mask, int w, int h) {
    if (no_mask) return nullptr;
    if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
    alpha_mask->AllocateBits(w, h, 8);
    // Starting opaque lets decode_rows write only the transparent pixels of the AND rows. The full
    // flag is off until the caller runs SyncFull on the finished mask.
    alpha_mask->Fill(255);
    alpha_mask->SetFull(false);
    return alpha_mask.get();
}

// The directory's sizes and bit counts, as far as the parameters hold them.
void note_directory(TIOParamsVals& params, const Directory& dir) {
    // Clears every slot first, so that sizes of an earlier, longer directory do not remain after
    // this one's.
    params.IcoSizes.fill(TIOParamsVals::TIcoSize{});
    for (int i = 0; i < std::min(dir.count, kIcoSizeSlots); ++i) {
        const Entry& e = dir.entries[static_cast<std::size_t>(i)];
        // A 0 byte stands for 256: stored so, the image would end the list of sizes.
        params.IcoSizes[static_cast<std::size_t>(i)] = {e.width == 0 ? 256 : e.width,
                                                        e.height == 0 ? 256 : e.height};
        // Without a bit count the depth comes from the colour count, 16 colours giving 4 bits;
        // with neither, 24 is reported.
        params.IcoBitCounts[static_cast<std::size_t>(i)] =
            e.word6 > 0 ? e.word6
                        : (e.colors > 0 ? CeilLog2(static_cast<std::uint32_t>(e.colors)) : 24);
    }
}

// An icon image's depth and size from its header and directory entry; false (refused) for a
// depth or coding not decoded, a size past the caps or rows past the entry.
bool weigh_icon(TPxInput& in, const Entry& e, const ImageHeader& h, TIOParamsVals& params,
                Layout& l) {
    // The image header is trusted first, then the entry's bit count, then its colour count. Unlike
    // in note_directory there is no default: an unknown depth is refused.
    l.bits =
        h.bits > 0
            ? h.bits
            : (e.word6 > 0 ? e.word6
                           : (e.colors > 0 ? CeilLog2(static_cast<std::uint32_t>(e.colors)) : 0));
    if (l.bits <= 0) return in.Fail("no bit count");
    if (!decodable_bits(l.bits)) return in.Fail("bit count not decoded");
    if (h.compression != BI_RGB) return in.Fail("compressed image");
    params.BitsPerSample = l.bits <= 8 ? l.bits : 8;
    params.SamplesPerPixel = l.bits <= 8 ? 1 : (l.bits == 32 ? 4 : 3);

    std::int64_t w = e.width, hh = e.height;
    // A zero byte takes the side from the image header, whose height covers colour and AND rows:
    // 512 there means 256 rows of pixels.
    if (w == 0) w = h.width;
    if (hh == 0) hh = h.height / 2;
    // The directory may disagree with the image; a plausible header wins.
    if (e.width > 0 && h.width > 0 && e.width != h.width && h.width < 2048 && h.height < 2048) {
        // Only a differing width brings this about, and the height then follows the header too: an
        // entry of 32 x 32 over a header of 48 x 96 gives 48 x 48. With equal widths the entry's
        // height stands.
        w = h.width;
        hh = h.height / 2;
    }
    // Negative sides become 0 and large ones stop one past the cap, so an oversized side still
    // looks oversized to SidesAllowed after narrowing.
    l.width = static_cast<int>(std::clamp<std::int64_t>(w, 0, limits::kMaxSide + 1));
    l.height = static_cast<int>(std::clamp<std::int64_t>(hh, 0, limits::kMaxSide + 1));
    // An icon's table is taken as full, 16 entries for 4 bits, whatever the entry's colour count
    // says; ReadCUR does use that count.
    l.table_entries = l.bits <= 8 ? 1 << l.bits : 0;
    l.background = params.IcoBackgroundColor;
    if (!limits::SidesAllowed(l.width, l.height)) return in.Fail("SidesAllowed");
    // The AND rows are demanded only up to 8 bits: decode_rows does without them at 24 bits and
    // does not read them at 32.
    if (!rows_fit(in, l, l.bits <= 8)) return in.Fail("rows past the entry");
    return true;
}

bool begin(TPxInput& in, Directory& dir, std::uint8_t* header) {
    // Taken before the header is read, since entry offsets count from the header's first byte.
    dir.start = in.s.Position();
    if (!in.Read(header, kHeaderSize)) return false;
    return true;
}

}  // namespace

// Peeks at the header and restores the position; a stream shorter than the header gives 0. The
// count is returned as stored, so it can exceed what read_directory accepts.
std::int32_t GetICOImageCount(platform::TStream& Stream) {
    const std::int64_t at = Stream.Position();
    std::uint8_t h[kHeaderSize] = {};
    std::int32_t count = 0;
    if (Stream.Read(h, kHeaderSize) == kHeaderSize) count = le16(h + 4);
    Stream.SetPosition(at);
    return count;
}

// The bitmap is allocated only once depth, size, row lengths and palette have passed, so an image
// refused by those checks leaves it alone. Parameters are filled along the way and may be partly
// updated by then.
void ReadICO(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask) {
    TPxInput in{Stream, Progress};
    Directory dir;
    std::uint8_t header[kHeaderSize];
    if (!begin(in, dir, header)) return;
    if (header[0] == 'B' && header[1] == 'M') {
        // The data is a plain bitmap under an icon's format; the six bytes already taken are given
        // back so that the BMP reader sees its own header.
        Stream.SetPosition(dir.start);
        ReadBMP(Stream, Bitmap, in.end - dir.start, Params, Progress, ParamsOnly, AlphaMask,
                NoMask);
        return;
    }
    if (!read_directory(in, dir, header)) return;
    const int index = Params.IcoImageIndex;
    // Not an error: the abort flag stays clear and Bitmap and Params are unchanged. An empty
    // directory ends here too.
    if (index < 0 || index >= dir.count) return;

    // Comes before the entry is examined, so the list of sizes is available even when the chosen
    // image is refused.
    note_directory(Params, dir);

    const Entry& e = dir.entries[static_cast<std::size_t>(index)];
    if (!enter_image(in, dir, e)) return;
    // Must come before read_image_header, which would take the first bytes of the PNG signature
    // for a header size.
    if (starts_with_png(in)) {
        read_png_image(in, Bitmap, Params, ParamsOnly, AlphaMask, NoMask);
        return;
    }
    ImageHeader h;
    if (!read_image_header(in, h)) return;
    set_resolution(Params, h);

    Layout l;
    if (!weigh_icon(in, e, h, Params, l)) return;

    // A 24- or 32-bit image has no table and would otherwise keep the palette of an earlier read.
    Params.Palette.clear();
    Params.PaletteCount = 0;
    std::vector<TRGB> colors;
    if (l.table_entries > 0) read_palette(in, Params, l.table_entries, colors);
    // read_palette returns nothing, so its failure is seen only here.
    if (Progress.Aborted()) return;
    Params.Width = l.width;
    Params.Height = l.height;
    // Size, depth, resolution and palette are known by now; no pixels or mask have been allocated.
    if (ParamsOnly) return;

    Bitmap.Allocate(l.width, l.height, format_of(l, colors));
    TPxMask* mask = prepare_mask(AlphaMask, NoMask, l.width, l.height);
    decode_rows(in, Bitmap, l, colors, mask);
    if (mask != nullptr) {
        // prepare_mask left the full flag off, so it is brought up to date before being asked. A
        // mask with nothing transparent is dropped, and the caller gets null.
        mask->SyncFull();
        if (mask->Full()) AlphaMask.reset();
    }
}

// Follows ReadICO with differences: the entry's two words are the hot spot, so the depth never
// comes from them, PNG entries and plain bitmaps are not looked for, and the mask is kept even
// when it is full.
void ReadCUR(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask) {
    TPxInput in{Stream, Progress};
    Directory dir;
    std::uint8_t header[kHeaderSize];
    if (!begin(in, dir, header)) return;
    if (!read_directory(in, dir, header)) return;
    const int index = Params.CurImageIndex;
    if (index < 0 || index >= dir.count) return;
    const Entry& e = dir.entries[static_cast<std::size_t>(index)];
    if (!enter_image(in, dir, e)) return;
    ImageHeader h;
    if (!read_image_header(in, h)) return;
    set_resolution(Params, h);

    Layout l;
    // A nonzero side in the entry wins even when the image header disagrees, unlike in weigh_icon.
    const std::int64_t w = e.width > 0 ? e.width : h.width;
    const std::int64_t hh = e.height > 0 ? e.height : h.height / 2;
    l.width = static_cast<int>(std::clamp<std::int64_t>(w, 0, limits::kMaxSide + 1));
    l.height = static_cast<int>(std::clamp<std::int64_t>(hh, 0, limits::kMaxSide + 1));
    l.bits =
        h.bits > 0 ? h.bits : (e.colors > 0 ? CeilLog2(static_cast<std::uint32_t>(e.colors)) : 0);
    if (l.bits <= 0) {
        in.Fail("no bit count");
        return;
    }
    if (h.compression != BI_RGB) {
        in.Fail("compressed image");
        return;
    }
    // Set ahead of the size and row checks, so the parameters, hot spot included, are filled even
    // when the image is refused below.
    Params.Width = l.width;
    Params.Height = l.height;
    // Deeper cursors (24 and 32 bits, as current systems make them) read as icons do.
    Params.SamplesPerPixel = l.bits <= 8 ? 1 : (l.bits == 32 ? 4 : 3);
    Params.BitsPerSample = l.bits <= 8 ? l.bits : 8;
    Params.CurHotSpotX = e.word4;
    Params.CurHotSpotY = e.word6;
    Params.Palette.clear();
    Params.PaletteCount = 0;
    if (l.bits <= 8) {
        // The table holds at most 2^bits entries whatever the colour count says: a larger
        // count would read the rows as colours.
        const int full = 1 << l.bits;
        // A byte cannot hold 256, so 255 is taken as 256; 0 means a full table. At 8 bits a count
        // of 16 gives 16 entries, while at 4 bits a count of 20 is cut to 16.
        const int count = e.colors == 0 ? full : (e.colors == 255 ? 256 : e.colors);
        l.table_entries = std::min(count, full);
    }
    l.background = Params.CurBackgroundColor;
    // The refusal of an undecodable depth is put off until after the ParamsOnly return: a caller
    // asking only for parameters still gets them for a 16-bit cursor.
    const bool decoded = decodable_bits(l.bits);
    if (!limits::SidesAllowed(l.width, l.height)) {
        in.Fail("SidesAllowed");
        return;
    }
    if (decoded && !rows_fit(in, l, l.bits <= 8)) {
        in.Fail("rows past the entry");
        return;
    }
    // rows_fit covers the table for decodable depths; this covers the others, such as 2 bits with
    // its table of up to four entries.
    if (static_cast<std::int64_t>(l.table_entries) * 4 > in.Left()) {
        in.Fail("colour table past the entry");
        return;
    }
    std::vector<TRGB> colors;
    if (l.table_entries > 0) read_palette(in, Params, l.table_entries, colors);
    if (Progress.Aborted() || ParamsOnly) return;
    if (!decoded) {
        in.Fail("bit count not decoded");
        return;
    }
    Bitmap.Allocate(l.width, l.height, format_of(l, colors));
    TPxMask* mask = prepare_mask(AlphaMask, NoMask, l.width, l.height);
    decode_rows(in, Bitmap, l, colors, mask);
    if (mask != nullptr) mask->SyncFull();
}

// ---- Writing ----

namespace {

struct Kind {
    int samples = 3;
    int bits_per_sample = 8;
};

// Any combination not listed is written with 8 bits, three samples of 16 bits among them.
int bits_of(const Kind& k) {
    if (k.samples == 3 && k.bits_per_sample == 8) return 24;
    if (k.samples == 4 && k.bits_per_sample == 8) return 32;
    if (k.samples == 1 && k.bits_per_sample == 1) return 1;
    if (k.samples == 1 && k.bits_per_sample == 4) return 4;
    return 8;
}

// A bit count of 0 takes the depth from the parameters; one without a case, such as 16, becomes
// 24.
Kind kind_of(int bit_count, const TIOParamsVals& params) {
    switch (bit_count) {
    case 0: return Kind{params.SamplesPerPixel, params.BitsPerSample};
    case 1: return Kind{1, 1};
    case 4: return Kind{1, 4};
    case 8: return Kind{1, 8};
    case 32: return Kind{4, 8};
    default: return Kind{3, 8};
    }
}

// The image i copy: resampled to its size and in the pixel format its bit depth is written
// from (a 1-bit image from pxBW1 rows, every other depth from pxRGB24 rows).
std::unique_ptr<TPxBitmap> image_copy(TPxBitmap& source, int w, int h, int bits) {
    // All changes are made to a copy, so the source serves every image of the icon at its own size
    // and format.
    auto copy = std::make_unique<TPxBitmap>();
    copy->SetMemoryThreshold(INT64_MAX);
    copy->Assign(source);
    if (copy->Width() != w || copy->Height() != h) {
        auto sized = std::make_unique<TPxBitmap>();
        sized->SetMemoryThreshold(INT64_MAX);
        sized->Allocate(w, h, copy->PixelFormat());
        // A pxBW1 image has no tones between its two colours, so it is resampled without a filter.
        ResampleBitmap(*copy, *sized, copy->PixelFormat() == pxBW1 ? rfNone : rfFastLinear);
        copy = std::move(sized);
    }
    // Converted after resampling: a 1-bit image from a colour source is filtered in full colour
    // and reduced last.
    const TPxPixelFormat want = bits == 1 ? pxBW1 : pxRGB24;
    if (copy->PixelFormat() != want) copy->SetPixelFormat(want);
    return copy;
}

// Ties stream writes to the abort flag: each Put passes the current state in and raises the flag
// when the write reports failure, so callers need not test single writes. It holds references and
// must not outlive the stream or the progress object.
class Writer {
public:
    Writer(platform::TStream& s, TPxIOProgress& p) : m_s(s), m_progress(p) {}
    void Put(const void* data, std::int64_t n) {
        bool aborting = m_progress.Aborted();
        WriteStreamChecked(m_s, aborting, data, n);
        if (aborting) m_progress.Abort();
    }
    void Put16(std::uint32_t v) {
        std::uint8_t b[2];
        put_le16(b, v);
        Put(b, 2);
    }
    void Put32(std::uint32_t v) {
        std::uint8_t b[4];
        put_le32(b, v);
        Put(b, 4);
    }

private:
    platform::TStream& m_s;
    TPxIOProgress& m_progress;
};

// Writes the parts in the order the readers take them. copy must come from image_copy with the
// same bits, because its rows are used below as packed bits or as TRGB without a further check.
void write_image(Writer& out, TPxBitmap& copy, TIOParamsVals& params, const TPxIOProgress& progress,
                 int bits) {
    const int w = copy.Width();
    const int h = copy.Height();
    const bool has_alpha = copy.HasAlphaChannel();
    const std::int64_t row_len = CalcRowLength(w, bits, 32);
    const std::int64_t and_len = CalcRowLength(w, 1, 32);

    out.Put32(kInfoHeaderSize);
    out.Put32(static_cast<std::uint32_t>(w));
    // The stored height counts colour and AND rows, 64 for a 32-row image; the readers halve it.
    out.Put32(static_cast<std::uint32_t>(2 * h));
    out.Put16(1);
    out.Put16(static_cast<std::uint32_t>(bits));
    out.Put32(BI_RGB);
    // The true byte count of the colour and AND rows for the palette depths.
    out.Put32(bits <= 8 ? static_cast<std::uint32_t>(h * (row_len + and_len)) : 0);
    // The inverse of set_resolution: 96 / 2.54 * 100 = 3779.5, rounded to 3780.
    out.Put32(static_cast<std::uint32_t>(platform::Round(params.XDpi / 2.54 * 100)));
    out.Put32(static_cast<std::uint32_t>(platform::Round(params.YDpi / 2.54 * 100)));
    out.Put32(0);
    out.Put32(0);

    std::vector<TRGB> table;
    std::unique_ptr<TPxQuantizer> quantizer;
    if (bits == 1) {
        table = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    } else if (bits == 4 || bits == 8) {
        // Entry 0 is kept for transparent pixels.
        const int n = bits == 4 ? 15 : 255;
        // The quantizer gets entries 1 to n, so its colour i is entry i + 1 of the table. The
        // table keeps its size from here on, since that view points into it.
        table.assign(static_cast<std::size_t>(n + 1), TRGB{0, 0, 0});
        quantizer = std::make_unique<TPxQuantizer>(
            copy, std::span<TRGB>(table.data() + 1, static_cast<std::size_t>(n)), n, -1, 0);
        // Each 4- or 8-bit image replaces the palette, so after writing several the parameters
        // hold the last one's.
        params.Palette = table;
        params.PaletteCount = n + 1;
    }
    for (const TRGB& c : table) {
        const std::uint8_t e[4] = {c.b, c.g, c.r, 0};
        out.Put(e, 4);
    }

    // AlphaChannel() makes a channel when there is none, so it is called only for an image that
    // has one or must have one.
    TPxBitmap* alpha = has_alpha ? copy.AlphaChannel() : nullptr;
    if (bits == 32 && alpha == nullptr) alpha = copy.AlphaChannel();  // made fully opaque
    std::vector<std::uint8_t> row(static_cast<std::size_t>(std::max(row_len, and_len)));
    // The colours without the reserved entry: 15 or 255. It is used only for 4 and 8 bits, where
    // the table is not empty.
    const int n_colors = static_cast<int>(table.size()) - 1;
    for (int k = 0; k < h && !progress.Aborted(); ++k) {
        const int y = h - 1 - k;
        const std::uint8_t* src = copy.ScanLine(y);
        // The 4-bit pixels are ORed into the row and the padding is written as well, so nothing of
        // the row before may remain.
        std::fill(row.begin(), row.end(), 0);
        if (bits == 1 || bits == 24) {
            // The bitmap's row length can differ from the file's; the shorter one keeps the copy
            // inside both buffers.
            std::memcpy(row.data(), src,
                        static_cast<std::size_t>(std::min<std::int64_t>(row_len, copy.RowLen())));
        } else if (bits == 32) {
            const auto* px = reinterpret_cast<const TRGB*>(src);
            const std::uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = row.data() + 4 * static_cast<std::ptrdiff_t>(x);
                p[0] = px[x].b;
                p[1] = px[x].g;
                p[2] = px[x].r;
                p[3] = a[x];
            }
        } else {
            const auto* px = reinterpret_cast<const TRGB*>(src);
            const std::uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                int index = 0;
                // Only full opacity gets a colour. An alpha of 200 leaves index 0, in step with
                // the AND rows, which mark any pixel below 255 as transparent.
                if (a == nullptr || a[x] == 255)
                    index = std::clamp(quantizer->IndexOfRGB(px[x]), 0, n_colors - 1) + 1;
                // Two pixels share a byte, the left one in the high half: indexes 3 and 10 make
                // 0x3A.
                if (bits == 4)
                    row[static_cast<std::size_t>(x >> 1)] |=
                        static_cast<std::uint8_t>((x & 1) ? index : index << 4);
                else
                    row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index);
            }
        }
        out.Put(row.data(), row_len);
    }
    for (int k = 0; k < h; ++k) {
        const int y = h - 1 - k;
        std::fill(row.begin(), row.end(), 0);
        // At 24 bits, or without an alpha channel, the AND rows stay zero, which means opaque
        // throughout.
        if (alpha != nullptr && bits != 24) {
            const std::uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x)
                if (a[x] < 255) SetRowBit(row.data(), x, true);
        }
        out.Put(row.data(), and_len);
    }
}

}  // namespace

void WriteICO(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, const TIOParamsVals::TIcoSize* Sizes,
              const std::int32_t* BitCounts, int Count) {
    // Everything is tested before the first byte goes out, and one bad size refuses the whole
    // icon. The count must fit the 16-bit word of the header.
    bool sizes_ok = Count > 0 && Count <= 0xFFFF && Sizes != nullptr && BitCounts != nullptr &&
                    !Bitmap.IsEmpty();
    for (int i = 0; sizes_ok && i < Count; ++i)
        sizes_ok = Sizes[i].Width >= 1 && Sizes[i].Width <= limits::kMaxIcoSide &&
                   Sizes[i].Height >= 1 && Sizes[i].Height <= limits::kMaxIcoSide;
    if (!sizes_ok) {
        Progress.Abort();
        return;
    }
    Writer out(Stream, Progress);
    const std::int64_t start = Stream.Position();
    // A reserved zero word, then type 1 for an icon.
    out.Put16(0);
    out.Put16(1);
    out.Put16(static_cast<std::uint32_t>(Count));
    // Room for the directory: its sizes and offsets are known only after the images have been
    // written.
    const std::vector<std::uint8_t> blank(static_cast<std::size_t>(Count) * kEntrySize, 0);
    out.Put(blank.data(), static_cast<std::int64_t>(blank.size()));
    Progress.StartRows(Count);
    Params.Palette.clear();
    Params.PaletteCount = 0;
    // Must precede the loop: a bit count of 0 takes its depth from these two values, so a bitmap
    // not in pxRGB24 is then written with 1 bit.
    if (Bitmap.PixelFormat() != pxRGB24) {
        Params.BitsPerSample = 1;
        Params.SamplesPerPixel = 1;
    }

    std::vector<std::int64_t> offsets(static_cast<std::size_t>(Count), 0);
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(Count), 0);
    std::vector<int> depths(static_cast<std::size_t>(Count), 0);
    for (int i = 0; i < Count; ++i) {
        Progress.ReportRow(i);
        if (Progress.Aborted()) break;
        const int bits = bits_of(kind_of(BitCounts[i], Params));
        depths[static_cast<std::size_t>(i)] = bits;
        std::unique_ptr<TPxBitmap> copy = image_copy(Bitmap, Sizes[i].Width, Sizes[i].Height, bits);
        offsets[static_cast<std::size_t>(i)] = Stream.Position();
        write_image(out, *copy, Params, Progress, bits);
        sizes[static_cast<std::size_t>(i)] =
            Stream.Position() - offsets[static_cast<std::size_t>(i)];
    }
    // After an abort the directory is left blank and the stream stays where writing stopped.
    if (Progress.Aborted()) return;

    const std::int64_t end = Stream.Position();
    Stream.SetPosition(start + kHeaderSize);
    for (int i = 0; i < Count; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const int bits = depths[idx];
        std::uint8_t e[kEntrySize] = {};
        // A side of 256 wraps to 0 here, the form note_directory reads as 256.
        e[0] = static_cast<std::uint8_t>(Sizes[i].Width);
        e[1] = static_cast<std::uint8_t>(Sizes[i].Height);
        // 8 bits have 256 colours, which a byte cannot hold, so 255 is stored; 4 bits store 16 and
        // deeper images 0.
        e[2] = static_cast<std::uint8_t>(bits <= 8 ? std::min(1 << bits, 255) : 0);
        // Palette depths store no planes or bit count. A reader finds the depth in the image
        // header or, as note_directory does, from the colour count: 255 gives 8 bits.
        put_le16(e + 4, bits <= 8 ? 0 : 1);
        put_le16(e + 6, bits <= 8 ? 0 : static_cast<std::uint32_t>(bits));
        put_le32(e + 8, static_cast<std::uint32_t>(sizes[idx]));
        // Offsets were noted as stream positions and are stored relative to the header: with one
        // image and start 100, position 122 becomes 22.
        put_le32(e + 12, static_cast<std::uint32_t>(offsets[idx] - start));
        out.Put(e, kEntrySize);
    }
    // Leaves the stream after the last image rather than after the directory, so further writing
    // does not overwrite the images.
    Stream.SetPosition(end);
}

namespace {

// ParamsOnly is passed for NoMask as well: without pixels there is no mask to hand back.
void read_ico_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadICO(Stream, Bitmap, Params, Progress, Args.ParamsOnly, Args.AlphaMask, Args.ParamsOnly);
}

void read_cur_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadCUR(Stream, Bitmap, Params, Progress, Args.ParamsOnly, Args.AlphaMask, Args.ParamsOnly);
}

void write_ico_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs& Args) {
    // Stops the build if a size is no longer eight bytes; the sizes arrive as a bare pointer and a
    // count, so their spacing matters.
    static_assert(sizeof(TIOParamsVals::TIcoSize) == 8);
    WriteICO(Stream, Bitmap, Params, Progress, Args.IcoSizes, Args.IcoBitCounts, Args.IcoCount);
}

// Static objects, so both formats are entered before they are used through the codec table. The
// cursor format has no writer and registers null in its place.
const TPxCodecRegistrar kIcoCodec(fidIco, read_ico_codec, write_ico_codec);
const TPxCodecRegistrar kCurCodec(fidCur, read_cur_codec, nullptr);

}  // namespace

}  // namespace trovane
