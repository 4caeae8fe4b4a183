#include "io/bmp_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "io/bmp_rle.h"
#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/pixel_format.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr std::uint16_t kSignature = 0x4D42;  // "BM"
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;
constexpr int kInfoHeaderSize = 40;
constexpr int kOs2v2HeaderSize = 64;
// Windows headers from 52 bytes on (V2, V3, V4, V5) carry the masks at offset 40 and,
// from 56 bytes on, an alpha mask at 52; the 64-byte OS/2 header uses those bytes otherwise.
constexpr std::uint32_t kMasksInHeaderFrom = 52;
constexpr std::uint32_t kAlphaMaskInHeaderFrom = 56;

// One bit-field channel: the mask's run of bits taken to 8 bits (shifted up without
// replication when narrower, as 5-bit values become 0..248).
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;  // position of the lowest mask bit
    int bits = 0;

    // Returns false for a mask with gaps. 0x7C00 has shift 10 and 5 bits, and 0x7C00 >> 10 is
    // 0x1F, equal to (1 << 5) - 1. 0x5000 shifted by 12 gives 5, but its 2 bits call for 3, so it
    // fails.
    bool Set(std::uint32_t m) {
        mask = m;
        // A zero mask stands for a channel the layout lacks: it is accepted here, and Get then
        // returns 0.
        if (m == 0) return true;
        shift = std::countr_zero(m);
        // A mask of 32 bits needs its own case in the test below, because shifting a 32-bit value
        // by 32 is undefined.
        bits = CountMaskBits(m);
        // A mask must be one run of bits: anything else has no channel value.
        return (m >> shift) == (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1));
    }
    std::uint8_t Get(std::uint32_t w) const {
        if (mask == 0) return 0;
        const std::uint32_t v = (w & mask) >> shift;
        // Wider channels lose their low bits and narrower ones move up: 1023 in 10 bits gives 255,
        // and 31 in 5 bits gives 248.
        return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    }
};

// Used twice: ReadBMP sets one up to refuse bad masks before it allocates, and decode_plain sets
// up its own to take the pixels apart.
struct BitFields {
    Channel r, g, b, a;
    bool Set(std::uint32_t rm, std::uint32_t gm, std::uint32_t bm, std::uint32_t am) {
        if (!r.Set(rm) || !g.Set(gm) || !b.Set(bm) || !a.Set(am)) return false;
        // Overlapping channels are no layout any writer makes.
        return (rm & gm) == 0 && (rm & bm) == 0 && (gm & bm) == 0;
    }
};

// What ReadBMP gathers from either header form. The sides are 64-bit so that their products are
// too. Once parsed, height is not negative and top_down alone carries the row order.
struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 0;
    std::uint32_t compression = BI_RGB;
    bool top_down = false;
    std::int64_t data_size = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool masks_present = false;
};

bool decodable(const Header& h) {
    switch (h.bits) {
    case 1: return h.compression == BI_RGB;
    case 4: return h.compression == BI_RGB || h.compression == BI_RLE4;
    case 8: return h.compression == BI_RGB || h.compression == BI_RLE8;
    case 16: return h.compression == BI_RGB || h.compression == BI_BITFIELDS;
    case 24:
    case 32: return true;  // the compression field is not looked at
    default: return false;
    }
}


// A file may store fewer colours than its depth can index; an index past them reads as black and
// not from outside the table.
TRGB palette_color(const std::vector<TRGB>& palette, unsigned index) {
    return index < palette.size() ? palette[index] : TRGB{0, 0, 0};
}

void put_bgr(std::uint8_t* out, const TRGB& c) {
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
}

// One BMP read in the order of the file: headers, colour table, masks, then the pixels. Each
// step answers false when the read ends there; a refusal goes through the input's Fail with
// the name of the check.
class BmpReader {
public:
    BmpReader(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress, std::unique_ptr<TPxMask>& alpha_mask, bool no_mask)
        : in{stream, progress},
          bitmap(bitmap),
          params(params),
          progress(progress),
          alpha_mask(alpha_mask),
          no_mask(no_mask) {}

    void Run(std::int64_t size, bool params_only);

private:
    bool read_file_header(std::int64_t& size);
    bool read_header_size();
    bool read_core_header();
    bool read_info_header();
    void read_resolution(const std::uint8_t* ih);
    bool read_color_table();
    bool read_masks();
    void note_compression();
    void seek_pixels(std::int64_t size);
    void note_depth();
    bool check_layout();
    bool take_pixel_data();
    bool allocate();
    void decode_rle();

    // Plain rows.
    void choose_fields();
    TPxMask* prepare_alpha();
    void decode_plain();
    void plain_row(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* alpha);
    void finish_alpha(TPxMask* mask);

    TPxInput in;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    std::unique_ptr<TPxMask>& alpha_mask;
    const bool no_mask;

    std::int64_t start = 0;
    std::uint32_t offset = 0;
    std::uint32_t header_size = 0;
    Header h;
    std::int64_t palette_count = 0;
    int entry_size = 4;
    bool rle = false;
    std::vector<std::uint8_t> coded;  // run-length data
    TPxPixelFormat format = pxRGB24;

    // Plain rows: colours by index, the bit fields, the alpha seen.
    std::vector<TRGB> colors;
    BitFields fields;
    bool plain32 = true;
    bool invert_bits = false;
    bool any_nonzero = false;
    bool any_translucent = false;
};

bool BmpReader::read_file_header(std::int64_t& size) {
    start = in.s.Position();
    std::uint8_t fh[kFileHeaderSize];
    if (!in.Read(fh, sizeof fh)) return false;
    if (le16(fh) != kSignature) return in.Fail("signature");
    if (size <= 0 && le32(fh + 2) > 0) size = le32(fh + 2);
    offset = le32(fh + 10);
    return true;
}

bool BmpReader::read_header_size() {
    std::uint8_t size_field[4];
    if (!in.Read(size_field, 4)) return false;
    in.s.Seek(-4, platform::soCurrent);
    header_size = le32(size_field);
    params.Palette.clear();
    params.PaletteCount = 0;
    return true;
}

bool BmpReader::read_core_header() {
    std::uint8_t ch[kCoreHeaderSize];
    if (!in.Read(ch, sizeof ch)) return false;
    params.BmpVersion = pxbvOS2v1;
    h.width = le16(ch + 4);
    h.height = le16(ch + 6);
    h.bits = le16(ch + 10);
    params.SetXDpi(DefaultDpiX);
    params.SetYDpi(DefaultDpiY);
    if (h.bits <= 8) palette_count = std::int64_t{1} << h.bits;
    entry_size = 3;
    return true;
}

bool BmpReader::read_info_header() {
    std::uint8_t ih[kOs2v2HeaderSize] = {};
    const std::uint32_t n = std::min<std::uint32_t>(header_size, kOs2v2HeaderSize);
    if (!in.Read(ih, n)) return false;
    if (header_size > kOs2v2HeaderSize && !in.Skip(header_size - kOs2v2HeaderSize)) return false;
    params.BmpVersion = header_size == kInfoHeaderSize    ? pxbvWin3
                        : header_size == kOs2v2HeaderSize ? pxbvOS2v2
                                                          : pxbvOther;
    h.width = static_cast<std::int32_t>(le32(ih + 4));
    h.height = static_cast<std::int32_t>(le32(ih + 8));
    // A negative width has no meaning, and the height -2^31 cannot be negated in 32 bits.
    if (h.width < 0) return in.Fail("negative width");
    if (h.height == INT32_MIN) return in.Fail("height of -2^31");
    if (h.height < 0) {
        h.top_down = true;
        h.height = -h.height;
    }
    h.bits = le16(ih + 14);
    h.compression = le32(ih + 16);
    h.data_size = le32(ih + 20);
    read_resolution(ih);
    std::uint32_t used = le32(ih + 32);
    if (used > 256) used = 0;
    if (used == 0 && h.bits <= 8) used = 1u << h.bits;
    palette_count = used;
    if (header_size >= kMasksInHeaderFrom && header_size != kOs2v2HeaderSize) {
        for (int i = 0; i < 3; ++i) h.masks[i] = le32(ih + 40 + 4 * i);
        h.masks_present = true;
    }
    if (header_size >= kAlphaMaskInHeaderFrom && header_size != kOs2v2HeaderSize)
        h.masks[3] = le32(ih + 52);
    return true;
}

// Pixels per metre to dots per inch; none stated gives the default.
void BmpReader::read_resolution(const std::uint8_t* ih) {
    const auto dpi = [](std::int32_t ppm) {
        return static_cast<std::int32_t>(platform::Round(ppm / 100.0 * 2.54));
    };
    params.SetXDpi(dpi(static_cast<std::int32_t>(le32(ih + 24))));
    if (params.XDpi == 0) params.SetXDpi(DefaultDpiX);
    params.SetYDpi(dpi(static_cast<std::int32_t>(le32(ih + 28))));
    if (params.YDpi == 0) params.SetYDpi(DefaultDpiY);
}

bool BmpReader::read_color_table() {
    if (palette_count <= 0) return true;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(palette_count * entry_size));
    if (!in.Read(table.data(), static_cast<std::int64_t>(table.size()))) return false;
    params.Palette.resize(static_cast<std::size_t>(palette_count));
    for (std::int64_t i = 0; i < palette_count; ++i) {
        const std::uint8_t* e = table.data() + i * entry_size;
        params.Palette[static_cast<std::size_t>(i)] = TRGB{e[0], e[1], e[2]};
    }
    params.PaletteCount = static_cast<std::int32_t>(palette_count);
    return true;
}

// Masks stored inside a V2..V5 header are the file's; an older header has them here.
bool BmpReader::read_masks() {
    if (h.compression != BI_BITFIELDS || h.masks_present || header_size == kCoreHeaderSize)
        return true;
    std::uint8_t m[12];
    if (!in.Read(m, sizeof m)) return false;
    for (int i = 0; i < 3; ++i) h.masks[i] = le32(m + 4 * i);
    return true;
}

void BmpReader::note_compression() {
    if (h.compression == BI_RGB || h.compression == BI_BITFIELDS)
        params.BmpRleCompressed = false;
    else if (h.compression == BI_RLE8 || h.compression == BI_RLE4)
        params.BmpRleCompressed = true;
}

void BmpReader::seek_pixels(std::int64_t size) {
    if (offset > 0) in.s.SetPosition(start + offset);
    if (size > 0) h.data_size = size - (in.s.Position() - start);
}

// Bits a sample and samples a pixel of each depth; other depths leave them as they were.
void BmpReader::note_depth() {
    struct Depth {
        int bits, bits_per_sample, samples;
    };
    static constexpr Depth kDepths[] = {{1, 1, 1},  {4, 4, 1},  {8, 8, 1},
                                        {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
    for (const Depth& d : kDepths) {
        if (d.bits != h.bits) continue;
        params.BitsPerSample = d.bits_per_sample;
        params.SamplesPerPixel = d.samples;
    }
}

// Checks before the picture is allocated: nothing the file says is trusted.
bool BmpReader::check_layout() {
    if (!decodable(h)) return in.Fail("depth and compression");
    if (!limits::SidesAllowed(h.width, h.height)) return in.Fail("SidesAllowed");
    BitFields masks;
    if (h.compression == BI_BITFIELDS && (h.bits == 16 || h.bits == 32) &&
        !masks.Set(h.masks[0], h.masks[1], h.masks[2], h.bits == 32 ? h.masks[3] : 0))
        return in.Fail("bit fields");
    rle = (h.bits == 8 && h.compression == BI_RLE8) || (h.bits == 4 && h.compression == BI_RLE4);
    return true;
}

// Run-length data is read whole; plain rows must be in the stream.
bool BmpReader::take_pixel_data() {
    if (!rle) {
        // Only the padding of the last row may be missing.
        const std::int64_t row_size = CalcRowLength(h.width, h.bits, 32);
        const std::int64_t padding = row_size - (h.width * h.bits + 7) / 8;
        if (row_size * h.height - in.Left() > padding) return in.Fail("rows past the end");
        return true;
    }
    // The size field is only a claim: what the stream holds bounds the buffer.
    std::int64_t n = h.data_size > 0 ? h.data_size : in.Left();
    n = std::min(n, in.Left());
    // A run-length file of mostly background is valid however large: only a picture past
    // what stays in memory must be backed by its coded bytes.
    const std::int64_t picture_bytes = h.width * h.height * (params.NativePixelFormat ? 1 : 3);
    if (!limits::FreeOfStreamBound(picture_bytes, bitmap.MemoryThreshold()) &&
        h.width * h.height > limits::kBmpRleFreePixels + n * limits::kBmpRlePixelsPerByte)
        return in.Fail("kBmpRlePixelsPerByte");
    coded.resize(static_cast<std::size_t>(n));
    n = std::max<std::int64_t>(0, in.s.Read(coded.data(), n));
    coded.resize(static_cast<std::size_t>(n));
    return true;
}

bool BmpReader::allocate() {
    // One-bit rows stay bits only when the two colours are black and white (either order, or
    // no table at all); any other pair is expanded so that its colours survive.
    const std::vector<TRGB>& table = params.Palette;
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const bool black_and_white = table.size() < 2 || (table[0] == black && table[1] == white) ||
                                 (table[0] == white && table[1] == black);
    format = h.bits == 1 && black_and_white ? pxBW1
             : h.bits == 1                  ? pxRGB24
             : (h.bits == 4 || h.bits == 8) && params.NativePixelFormat ? pxPalette8
                                                                        : pxRGB24;
    bitmap.Allocate(static_cast<int>(h.width), static_cast<int>(h.height), format);
    if (bitmap.Width() != h.width || bitmap.Height() != h.height)
        return in.Fail("picture not allocated");
    progress.StartRows(static_cast<double>(h.height));
    if (format == pxPalette8) {
        for (int i = 0; i < params.PaletteCount; ++i)
            bitmap.SetPaletteEntry(i, params.Palette[static_cast<std::size_t>(i)]);
        bitmap.SetQuantizeColors(h.bits == 4 ? 16 : 256);
    }
    return true;
}

void BmpReader::decode_rle() {
    const std::int64_t n = static_cast<std::int64_t>(coded.size());
    const TRGB* pal = params.Palette.empty() ? nullptr : params.Palette.data();
    const bool index = format == pxPalette8;
    if (h.bits == 8 && index)
        DecodeRle8ToIndex(bitmap, coded.data(), n, progress, h.top_down);
    else if (h.bits == 8)
        DecodeRle8ToRGB(bitmap, coded.data(), n, pal, params.PaletteCount, progress, h.top_down);
    else if (index)
        DecodeRle4ToIndex(bitmap, coded.data(), n, progress, h.top_down);
    else
        DecodeRle4ToRGB(bitmap, coded.data(), n, pal, params.PaletteCount, progress, h.top_down);
}

void BmpReader::Run(std::int64_t size, bool params_only) {
    if (!read_file_header(size) || !read_header_size()) return;
    if (!(header_size == kCoreHeaderSize ? read_core_header() : read_info_header())) return;
    params.Width = static_cast<std::int32_t>(h.width);
    params.Height = static_cast<std::int32_t>(h.height);
    if (!read_color_table() || !read_masks()) return;
    note_compression();
    seek_pixels(size);
    note_depth();
    if (params_only || h.width == 0 || h.height == 0) return;
    if (!check_layout() || !take_pixel_data() || !allocate()) return;
    if (rle)
        decode_rle();
    else
        decode_plain();
}

// ---- Plain rows ----

// 16 bits take the file's masks or 5-5-5; 32 bits other than blue, green, red, alpha go
// through the masks too, their alpha only through an alpha mask.
void BmpReader::choose_fields() {
    if (h.bits == 16) {
        if (h.compression == BI_BITFIELDS)
            fields.Set(h.masks[0], h.masks[1], h.masks[2], 0);
        else
            fields.Set(0x7C00, 0x03E0, 0x001F, 0);
    } else if (h.bits == 32 && h.compression == BI_BITFIELDS &&
               !(h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                 h.masks[2] == 0x000000FF)) {
        plain32 = false;
        fields.Set(h.masks[0], h.masks[1], h.masks[2], h.masks[3]);
    }
}

TPxMask* BmpReader::prepare_alpha() {
    if (h.bits != 32 || no_mask) return nullptr;
    if (!plain32 && fields.a.mask == 0) {
        alpha_mask.reset();  // a layout without alpha carries none
        return nullptr;
    }
    if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
    alpha_mask->AllocateBits(static_cast<int>(h.width), static_cast<int>(h.height), 8);
    alpha_mask->Fill(255);
    return alpha_mask.get();
}

// Plain (uncompressed) rows in file order into the picture.
void BmpReader::decode_plain() {
    const std::int64_t row_size = CalcRowLength(h.width, h.bits, 32);
    const int height = static_cast<int>(h.height);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(row_size));
    colors.assign(256, TRGB{0, 0, 0});
    for (unsigned i = 0; i < 256; ++i) colors[i] = palette_color(params.Palette, i);
    const std::vector<TRGB>& palette = params.Palette;
    invert_bits = h.bits == 1 && palette.size() == 2 && palette[0] == TRGB{255, 255, 255} &&
                  palette[1] == TRGB{0, 0, 0};
    choose_fields();
    TPxMask* mask = prepare_alpha();

    for (std::int64_t k = 0; k < height && !progress.Aborted(); ++k) {
        progress.ReportRow(k);
        const std::int64_t got = in.s.Read(buf.data(), std::min(row_size, in.Left()));
        if (got < row_size) std::fill(buf.begin() + std::max<std::int64_t>(got, 0), buf.end(), 0);
        const int y = static_cast<int>(h.top_down ? k : height - 1 - k);
        plain_row(buf.data(), bitmap.ScanLine(y), mask != nullptr ? mask->ScanLine(y) : nullptr);
    }
    finish_alpha(mask);
}

void BmpReader::plain_row(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* alpha) {
    const int width = static_cast<int>(h.width);
    const bool native = format == pxPalette8;
    TRGB* out = reinterpret_cast<TRGB*>(dst);
    switch (h.bits) {
    case 1: {
        if (format == pxRGB24) {  // two colours other than black and white
            for (int x = 0; x < width; ++x) out[x] = colors[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        }
        // A white, black table stores the negative: inverted here so that a set bit is
        // white. The bits past the width and the padding stay zero.
        const int n = (width + 7) / 8;
        const std::uint8_t flip = invert_bits ? 0xFF : 0x00;
        for (int i = 0; i < n; ++i) dst[i] = src[i] ^ flip;
        if (width % 8 != 0) dst[n - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
        std::memset(dst + n, 0, static_cast<std::size_t>(bitmap.RowLen() - n));
        break;
    }
    case 4:
        for (int x = 0; x < width; ++x) {
            const std::uint8_t index = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            if (native)
                dst[x] = index;
            else
                out[x] = colors[index];
        }
        break;
    case 8:
        if (native) {
            std::memcpy(dst, src, static_cast<std::size_t>(width));
        } else {
            for (int x = 0; x < width; ++x) out[x] = colors[src[x]];
        }
        break;
    case 16:
        for (int x = 0; x < width; ++x) {
            const std::uint32_t w = le16(src + 2 * x);
            out[x] = TRGB{fields.b.Get(w), fields.g.Get(w), fields.r.Get(w)};
        }
        break;
    case 24:
        std::memcpy(dst, src, static_cast<std::size_t>(3 * width));
        std::memset(dst + 3 * width, 0, static_cast<std::size_t>(bitmap.RowLen() - 3 * width));
        break;
    case 32:
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = src + 4 * x;
            std::uint8_t a;
            if (plain32) {
                out[x] = TRGB{p[0], p[1], p[2]};
                a = p[3];
            } else {
                const std::uint32_t w = le32(p);
                out[x] = TRGB{fields.b.Get(w), fields.g.Get(w), fields.r.Get(w)};
                a = fields.a.Get(w);
            }
            if (alpha != nullptr) {
                alpha[x] = a;
                any_nonzero |= a != 0;
                any_translucent |= a != 255;
            }
        }
        break;
    default: break;
    }
}

// An alpha of all 0 or all 255 carries nothing.
void BmpReader::finish_alpha(TPxMask* mask) {
    if (mask == nullptr) return;
    if (!any_nonzero || !any_translucent) {
        alpha_mask.reset();
    } else {
        mask->SetFull(false);
        mask->SyncBoundingBox();
    }
}

}  // namespace

void ReadBMP(platform::TStream& Stream, TPxBitmap& Bitmap, std::int64_t Size, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask) {
    BmpReader(Stream, Bitmap, Params, Progress, AlphaMask, NoMask).Run(Size, ParamsOnly);
}

namespace {

// Palette indexes of a picture's pixels against a colour table of Colors entries filled by
// the quantizer: a palette picture keeps its own indexes (one past the table goes to its
// nearest entry), colours go through the quantizer.
class Indexer {
public:
    Indexer(TPxBitmap& src, std::vector<TRGB>& palette, int colors)
        : m_src(src),
          m_palette(palette),
          m_colors(colors),
          m_quantizer(src, std::span<TRGB>(palette), colors, -1, 0) {
        if (src.PixelFormat() != pxPalette8) return;
        for (int i = 0; i < 256; ++i) {
            TRGB c{0, 0, 0};
            if (i < src.PaletteLength()) src.GetPaletteEntry(i, c);
            m_index_map[i] = static_cast<std::uint8_t>(
                i < colors ? i : FindNearestColor(palette.data(), colors, c));
        }
    }

    void Row(const std::uint8_t* line, int w, std::uint8_t* out) {
        if (m_src.PixelFormat() == pxPalette8) {
            for (int x = 0; x < w; ++x) out[x] = m_index_map[line[x]];
            return;
        }
        const TRGB* px = reinterpret_cast<const TRGB*>(line);
        for (int x = 0; x < w; ++x) out[x] = index_of(px[x]);
    }

private:
    // Consecutive pixels often share a colour: one quantizer look-up per change.
    std::uint8_t index_of(const TRGB& c) {
        if (m_last_index >= 0 && c == m_last_color) return static_cast<std::uint8_t>(m_last_index);
        int i = m_quantizer.IndexOfRGB(c);
        if (i < 0 || i >= m_colors) i = FindNearestColor(m_palette.data(), m_colors, c);
        m_last_color = c;
        m_last_index = i;
        return static_cast<std::uint8_t>(i);
    }

    const TPxBitmap& m_src;
    const std::vector<TRGB>& m_palette;
    int m_colors;
    TPxQuantizer m_quantizer;
    std::uint8_t m_index_map[256] = {};
    TRGB m_last_color{0, 0, 0};
    int m_last_index = -1;
};

// One BMP write: placeholder headers, colour table and rows, then the headers again with the
// sizes and offsets now known. A short write ends it with the placeholders left.
class BmpWriter {
public:
    BmpWriter(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress)
        : stream(stream), bitmap(bitmap), params(params), progress(progress) {}

    void Run();

private:
    bool choose_layout();
    void write_headers();
    void write_palette(int count);
    template <class FillRow>
    void write_rows(FillRow&& fill_row);
    void write_stored_rows(const TPxBitmap& src);
    void write_index_rows();
    void write_one_bit_rows();
    void write_colour_rows();
    void complete_headers();
    void finish() {
        if (aborting) progress.Abort();
    }

    platform::TStream& stream;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    bool aborting = false;

    std::int64_t width = 0;
    std::int64_t height = 0;
    bool core = false;
    int bits = 24;
    bool rle = false;
    int header_size = kInfoHeaderSize;
    std::int64_t start = 0;
    std::int64_t data_start = 0;
    std::int64_t row_size = 0;
    std::uint8_t fh[kFileHeaderSize] = {'B', 'M'};
    std::uint8_t ih[kOs2v2HeaderSize] = {};
    std::vector<std::uint8_t> row;
    std::unique_ptr<TPxBitmap> temp;  // the picture in the form its rows are written from
};

// Nothing to write for an empty picture; a core header holds sides of 16 bits only.
bool BmpWriter::choose_layout() {
    width = bitmap.Width();
    height = bitmap.Height();
    core = params.BmpVersion == pxbvOS2v1;
    if (bitmap.IsEmpty() || width < 1 || height < 1 ||
        (core && (width > 0xFFFF || height > 0xFFFF)))
        return false;
    bits = params.BitsPerSample == 1 || params.BitsPerSample == 4 ? params.BitsPerSample
           : params.SamplesPerPixel == 1                          ? 8
           : bitmap.HasAlphaChannel()                             ? 32
                                                                  : 24;
    rle = params.BmpRleCompressed && !core && (bits == 4 || bits == 8);
    header_size = core                             ? kCoreHeaderSize
                  : params.BmpVersion == pxbvOS2v2 ? kOs2v2HeaderSize
                                                   : kInfoHeaderSize;
    return true;
}

// The file header and the header with the bit count and sizes still zero.
void BmpWriter::write_headers() {
    start = stream.Position();
    put_le32(ih, static_cast<std::uint32_t>(header_size));
    if (core) {
        put_le16(ih + 4, static_cast<std::uint32_t>(width));
        put_le16(ih + 6, static_cast<std::uint32_t>(height));
        put_le16(ih + 8, 1);
    } else {
        put_le32(ih + 4, static_cast<std::uint32_t>(width));
        put_le32(ih + 8, static_cast<std::uint32_t>(height));
        put_le16(ih + 12, 1);
        put_le32(ih + 16, rle ? (bits == 4 ? BI_RLE4 : BI_RLE8) : BI_RGB);
        const auto ppm = [](std::int32_t dpi) {
            return static_cast<std::uint32_t>(platform::Round(dpi / 2.54 * 100.0));
        };
        put_le32(ih + 24, ppm(params.XDpi));
        put_le32(ih + 28, ppm(params.YDpi));
        put_le32(ih + 32, bits <= 8 ? 1u << bits : 0);
        put_le32(ih + 36, bits == 1    ? 2
                          : bits == 4  ? 16
                          : bits == 8  ? 256
                          : bits == 24 ? 16777216
                                       : 1);
    }
    WriteStreamChecked(stream, aborting, fh, sizeof fh);
    WriteStreamChecked(stream, aborting, ih, header_size);
}

void BmpWriter::write_palette(int count) {
    std::vector<std::uint8_t> table;
    for (int i = 0; i < count; ++i) {
        const TRGB& c = params.Palette[static_cast<std::size_t>(i)];
        table.insert(table.end(), {c.b, c.g, c.r});
        if (!core) table.push_back(0);
    }
    WriteStreamChecked(stream, aborting, table.data(), static_cast<std::int64_t>(table.size()));
}

// Rows go out bottom-up; each call gives the bytes of picture row y.
template <class FillRow>
void BmpWriter::write_rows(FillRow&& fill_row) {
    for (int y = static_cast<int>(height) - 1; y >= 0 && !aborting && !progress.Aborted(); --y) {
        progress.ReportRow(height - 1 - y);
        const std::uint8_t* bytes = nullptr;
        const std::int64_t n = fill_row(y, bytes);
        WriteStreamChecked(stream, aborting, bytes, n);
    }
}

// 1-bit and 24-bit rows go out as the picture stores them, padded to the file's row size.
void BmpWriter::write_stored_rows(const TPxBitmap& src) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(row_size, src.RowLen()));
    write_rows([&](int y, const std::uint8_t*& bytes) -> std::int64_t {
        std::memcpy(row.data(), src.ScanLine(y), n);
        bytes = row.data();
        return row_size;
    });
}

// 4 and 8 bits: a colour table from the quantizer, then plain or run-length rows.
void BmpWriter::write_index_rows() {
    TPxBitmap* src = &bitmap;
    if (bitmap.PixelFormat() != pxPalette8 && bitmap.PixelFormat() != pxRGB24) {
        temp = ConvertedCopy(bitmap, pxRGB24);
        src = temp.get();
    }
    const int colors = 1 << bits;
    params.Palette.assign(static_cast<std::size_t>(colors), TRGB{0, 0, 0});
    params.PaletteCount = colors;
    const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
    Indexer indexer(*src, params.Palette, colors);
    write_palette(colors);
    data_start = stream.Position();

    const int w = static_cast<int>(width);
    std::vector<std::uint8_t> indexes(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> coded(rle ? static_cast<std::size_t>(10 * width + 2) : 0);
    write_rows([&](int y, const std::uint8_t*& bytes) -> std::int64_t {
        indexer.Row(src->ScanLine(y), w, indexes.data());
        if (rle) {
            bytes = coded.data();
            return bits == 4 ? EncodeRle4Row(indexes.data(), w, coded.data())
                             : EncodeRle8Row(indexes.data(), w, coded.data());
        }
        if (bits == 8) {
            std::memcpy(row.data(), indexes.data(), indexes.size());
        } else {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; ++x)
                row[static_cast<std::size_t>(x >> 1)] |= static_cast<std::uint8_t>(
                    (x & 1) ? (indexes[x] & 0x0F) : (indexes[x] << 4));
        }
        bytes = row.data();
        return row_size;
    });
    if (rle && !aborting && !progress.Aborted()) {
        const std::uint8_t end_of_bitmap[2] = {0, 1};
        WriteStreamChecked(stream, aborting, end_of_bitmap, 2);
    }
}

// 1 bit: a picture of two colours keeps them in the table, any other goes black and white.
void BmpWriter::write_one_bit_rows() {
    TPxBitmap* src = &bitmap;
    params.Palette.assign(2, TRGB{0, 0, 0});
    params.PaletteCount = 2;
    params.Palette[1] = TRGB{255, 255, 255};
    if (bitmap.PixelFormat() != pxBW1) {
        TRGB c0{0, 0, 0};
        TRGB c1{0, 0, 0};
        temp = ConvertTwoColorsTo1Bit(bitmap, c0, c1);
        if (temp) {
            params.Palette[0] = c0;
            params.Palette[1] = c1;
        } else {
            temp = ConvertedCopy(bitmap, pxBW1);
        }
        src = temp.get();
    }
    write_palette(2);
    data_start = stream.Position();
    const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
    write_stored_rows(*src);
}

// 24 bits as stored; 32 bits blue, green, red and the alpha of each pixel.
void BmpWriter::write_colour_rows() {
    TPxBitmap* src = &bitmap;
    if (bitmap.PixelFormat() != pxRGB24) {
        temp = ConvertedCopy(bitmap, pxRGB24);
        src = temp.get();
    }
    data_start = stream.Position();
    const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
    if (bits == 24) return write_stored_rows(*src);
    TPxBitmap* alpha = bitmap.AlphaChannel();
    const AccessScope<TPxBitmap> alpha_read_only(*alpha, kAccessRead);
    const int w = static_cast<int>(width);
    write_rows([&](int y, const std::uint8_t*& bytes) -> std::int64_t {
        const TRGB* px = reinterpret_cast<const TRGB*>(src->ScanLine(y));
        const std::uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            put_bgr(row.data() + 4 * x, px[x]);
            row[static_cast<std::size_t>(4 * x + 3)] = a[x];
        }
        bytes = row.data();
        return row_size;
    });
}

// The sizes, the offset of the rows and the bit count, written over the placeholders.
void BmpWriter::complete_headers() {
    const std::int64_t end = stream.Position();
    put_le32(fh + 2, static_cast<std::uint32_t>(end - start));
    put_le32(fh + 10, static_cast<std::uint32_t>(data_start - start));
    if (core) {
        put_le16(ih + 10, static_cast<std::uint32_t>(bits));
    } else {
        put_le16(ih + 14, static_cast<std::uint32_t>(bits));
        put_le32(ih + 20, static_cast<std::uint32_t>(end - data_start));
    }
    stream.SetPosition(start);
    WriteStreamChecked(stream, aborting, fh, sizeof fh);
    WriteStreamChecked(stream, aborting, ih, header_size);
    stream.SetPosition(end);
}

void BmpWriter::Run() {
    if (!choose_layout()) return progress.Abort();
    write_headers();
    if (aborting) return finish();
    progress.StartRows(static_cast<double>(height));
    row_size = CalcRowLength(width, bits, 32);
    row.assign(static_cast<std::size_t>(row_size), 0);
    if (bits == 4 || bits == 8)
        write_index_rows();
    else if (bits == 1)
        write_one_bit_rows();
    else
        write_colour_rows();
    temp.reset();
    if (aborting || progress.Aborted()) return finish();
    complete_headers();
    finish();
}

}  // namespace

void WriteBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    BmpWriter(Stream, Bitmap, Params, Progress).Run();
}

namespace {

// The front end's loads pass Size 0 and take the mask; its parameters-only reads pass the
// bytes of the stream and want no mask.
void read_bmp_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadBMP(Stream, Bitmap, Args.ParamsOnly ? Args.DataSize : 0, Params, Progress, Args.ParamsOnly,
            Args.AlphaMask, Args.ParamsOnly);
}

// The write arguments are not used: what WriteBMP needs comes from the bitmap and Params.
void write_bmp_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteBMP(Stream, Bitmap, Params, Progress);
}

// Defined at namespace scope, so constructing it hands both functions to the registrar under
// fidBmp without a call from this code.
const TPxCodecRegistrar kBmpCodec(fidBmp, read_bmp_codec, write_bmp_codec);

}  // namespace

}  // namespace trovane
