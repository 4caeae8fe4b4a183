/*
 * Reads and writes BMP pictures and registers both directions as a codec. ReadBMP parses the
 * headers into a Header and Params, checks layout, sides and data size, allocates the bitmap, then
 * hands the rows to the run-length decoders or to decode_plain, which also fills the alpha mask of
 * 32-bit files. WriteBMP picks depth and header from Params, writes provisional headers, the
 * palette and the rows, then returns to complete the headers. Both need a stream that can seek.
 * The palette in Params is shared state: the reader fills it, and the writer replaces it for
 * depths up to 8 bits.
 */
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

using Input = TPxInput;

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

// With 200 rows PercentPerRow is 0.5, so row 50 reports 25. The clamp keeps the value within what
// the cast to int can hold.
int progress_percent(std::int64_t k, double per_row) {
    return static_cast<int>(std::clamp<std::int64_t>(
        platform::Trunc(static_cast<double>(k) * per_row), INT32_MIN, INT32_MAX));
}

// A file may store fewer colours than its depth can index; an index past them reads as black and
// not from outside the table.
TRGB palette_color(const std::vector<TRGB>& palette, unsigned index) {
    return index < palette.size() ? palette[index] : TRGB{0, 0, 0};
}

// Plain (uncompressed) rows in file order into the picture.
void decode_plain(Input& in, const Header& h, TPxBitmap& bitmap, const TIOParamsVals& params,
                  TPxIOProgress& progress, std::unique_ptr<TPxMask>& alpha_mask, bool no_mask) {
    // Rows in the file are padded to 32 bits: 3 pixels of 24 bits fill 9 bytes and take up 12.
    const std::int64_t row_size = CalcRowLength(h.width, h.bits, 32);
    const int width = static_cast<int>(h.width);
    const int height = static_cast<int>(h.height);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(row_size));
    const bool native = bitmap.PixelFormat() == pxPalette8;
    const std::vector<TRGB>& palette = params.Palette;
    // Filled up to 256 entries so that the pixel loops can index it with whatever byte value the
    // file holds, without a test.
    std::vector<TRGB> colors(256, TRGB{0, 0, 0});
    for (unsigned i = 0; i < 256; ++i) colors[i] = palette_color(palette, i);

    BitFields fields;
    bool plain32 = true;
    // The results of Set are not looked at in this function: ReadBMP has already refused file
    // masks that fail, and the default ones are runs of 5 bits.
    if (h.bits == 16) {
        if (h.compression == BI_BITFIELDS)
            fields.Set(h.masks[0], h.masks[1], h.masks[2], 0);
        else
            fields.Set(0x7C00, 0x03E0, 0x001F, 0);
    } else if (h.bits == 32 && h.compression == BI_BITFIELDS &&
               !(h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                 h.masks[2] == 0x000000FF)) {
        // Any other layout goes through the masks; its alpha only through an alpha mask.
        plain32 = false;
        fields.Set(h.masks[0], h.masks[1], h.masks[2], h.masks[3]);
    }

    TPxMask* mask = nullptr;
    // In the plain layout the fourth byte is collected as alpha even if no alpha mask declares it.
    // Whether it really was alpha is decided after the last row.
    if (h.bits == 32 && !no_mask && (plain32 || fields.a.mask != 0)) {
        if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
        alpha_mask->AllocateBits(width, height, 8);
        // Rows that an abort leaves unread stay opaque.
        alpha_mask->Fill(255);
        mask = alpha_mask.get();
    } else if (h.bits == 32 && !no_mask) {
        alpha_mask.reset();  // a layout without alpha carries none
    }
    const bool invert_bits = h.bits == 1 && palette.size() == 2 &&
                             palette[0] == TRGB{255, 255, 255} && palette[1] == TRGB{0, 0, 0};
    bool any_nonzero = false;
    bool any_translucent = false;

    for (std::int64_t k = 0; k < height && !progress.Aborted(); ++k) {
        progress.Report(progress_percent(k, progress.PercentPerRow));
        const std::int64_t got = in.s.Read(buf.data(), std::min(row_size, in.Left()));
        // Bytes that did not arrive become zero; otherwise the previous row would show through, as
        // the buffer is reused. A negative result from Read counts as nothing read.
        if (got < row_size) std::fill(buf.begin() + std::max<std::int64_t>(got, 0), buf.end(), 0);
        // Rows are stored from the bottom up unless top_down is set: with a height of 4, the first
        // row read goes to y = 3.
        const int y = static_cast<int>(h.top_down ? k : height - 1 - k);
        std::uint8_t* dst = bitmap.ScanLine(y);
        const std::uint8_t* src = buf.data();
        switch (h.bits) {
        case 1: {
            if (bitmap.PixelFormat() == pxRGB24) {  // two colours other than black and white
                TRGB* out = reinterpret_cast<TRGB*>(dst);
                for (int x = 0; x < width; ++x) out[x] = colors[(src[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            }
            // A white, black table stores the negative: inverted here so that a set bit
            // is white. The bits past the width and the padding stay zero.
            const int n = (width + 7) / 8;
            const std::uint8_t flip = invert_bits ? 0xFF : 0x00;
            for (int i = 0; i < n; ++i) dst[i] = src[i] ^ flip;
            // Clears the bits past the width, which the inversion may have set. A width of 10
            // gives 0xFF00 >> 2, whose low byte 0xC0 keeps the two valid bits.
            if (width % 8 != 0) dst[n - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
            std::memset(dst + n, 0, static_cast<std::size_t>(bitmap.RowLen() - n));
            break;
        }
        case 4:
            for (int x = 0; x < width; ++x) {
                // The left pixel of a pair sits in the high half of the byte, so an even x takes
                // the upper four bits.
                const std::uint8_t index = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
                if (native)
                    dst[x] = index;
                else
                    reinterpret_cast<TRGB*>(dst)[x] = colors[index];
            }
            break;
        case 8:
            if (native) {
                std::memcpy(dst, src, static_cast<std::size_t>(width));
            } else {
                TRGB* out = reinterpret_cast<TRGB*>(dst);
                for (int x = 0; x < width; ++x) out[x] = colors[src[x]];
            }
            break;
        case 16: {
            TRGB* out = reinterpret_cast<TRGB*>(dst);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t w = le16(src + 2 * x);
                out[x] = TRGB{fields.b.Get(w), fields.g.Get(w), fields.r.Get(w)};
            }
            break;
        }
        case 24:
            // The file's blue, green, red order is also that of TRGB, so the pixels are copied as
            // they are. The rest of the picture's row is zeroed instead of taking over the file's
            // padding.
            std::memcpy(dst, src, static_cast<std::size_t>(3 * width));
            std::memset(dst + 3 * width, 0, static_cast<std::size_t>(bitmap.RowLen() - 3 * width));
            break;
        case 32: {
            TRGB* out = reinterpret_cast<TRGB*>(dst);
            std::uint8_t* alpha = mask != nullptr ? mask->ScanLine(y) : nullptr;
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
        }
        default: break;
        }
    }

    if (mask != nullptr) {
        // Alpha of 0 throughout would hide the whole picture and is taken as an unused byte; alpha
        // of 255 throughout hides nothing. Neither leaves a mask. The raw pointer is dead after
        // the reset.
        if (!any_nonzero || !any_translucent) {
            alpha_mask.reset();
        } else {
            mask->SetFull(false);
            mask->SyncBoundingBox();
        }
    }
}

void put_bgr(std::uint8_t* out, const TRGB& c) {
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
}

}  // namespace

// Reads one BMP from the stream's current position, which need not be 0. A Size of 0 or less means
// unknown and falls back on the size in the file header. A short read or a bad field returns
// early, when Params may already be partly filled; the bitmap is not allocated until the checks
// have passed.
void ReadBMP(platform::TStream& Stream, TPxBitmap& Bitmap, std::int64_t Size, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask) {
    Input in{Stream, Progress};
    const std::int64_t start = Stream.Position();
    std::uint8_t fh[kFileHeaderSize];
    if (!in.Read(fh, sizeof fh)) return;
    if (le16(fh) != kSignature) {
        in.Fail();
        return;
    }
    if (Size <= 0 && le32(fh + 2) > 0) Size = le32(fh + 2);
    const std::uint32_t offset = le32(fh + 10);

    std::uint8_t size_field[4];
    if (!in.Read(size_field, 4)) return;
    // Steps back over the size field so that the header is read whole and the field offsets below,
    // such as the width at 4, count from its start.
    Stream.Seek(-4, platform::soCurrent);
    const std::uint32_t header_size = le32(size_field);
    Params.Palette.clear();
    Params.PaletteCount = 0;

    Header h;
    std::int64_t palette_count = 0;
    int entry_size = 4;
    if (header_size == kCoreHeaderSize) {
        std::uint8_t ch[kCoreHeaderSize];
        if (!in.Read(ch, sizeof ch)) return;
        Params.BmpVersion = pxbvOS2v1;
        h.width = le16(ch + 4);
        h.height = le16(ch + 6);
        h.bits = le16(ch + 10);
        Params.SetXDpi(DefaultDpiX);
        Params.SetYDpi(DefaultDpiY);
        // This header has no colour count, so the table is taken as full for its depth: 8 bits
        // mean 256 entries of 3 bytes, 768 in all.
        if (h.bits <= 8) palette_count = std::int64_t{1} << h.bits;
        entry_size = 3;
    } else {
        // Zero-filled, so fields that a shorter header lacks read as 0. Of a longer one, say 124
        // bytes, the first 64 are kept and the other 60 skipped.
        std::uint8_t ih[kOs2v2HeaderSize] = {};
        const std::uint32_t n = std::min<std::uint32_t>(header_size, kOs2v2HeaderSize);
        if (!in.Read(ih, n)) return;
        if (header_size > kOs2v2HeaderSize && !in.Skip(header_size - kOs2v2HeaderSize)) return;
        Params.BmpVersion = header_size == kInfoHeaderSize    ? pxbvWin3
                            : header_size == kOs2v2HeaderSize ? pxbvOS2v2
                                                              : pxbvOther;
        h.width = static_cast<std::int32_t>(le32(ih + 4));
        h.height = static_cast<std::int32_t>(le32(ih + 8));
        // A negative width has no meaning, and the height -2^31 cannot be negated in 32 bits.
        if (h.width < 0 || h.height == INT32_MIN) {
            in.Fail();
            return;
        }
        // The sign of the height carries the row order only; the size checks and loops further
        // down rely on a height that is not negative.
        if (h.height < 0) {
            h.top_down = true;
            h.height = -h.height;
        }
        h.bits = le16(ih + 14);
        h.compression = le32(ih + 16);
        h.data_size = le32(ih + 20);
        const auto dpi = [](std::int32_t ppm) {
            // Pixels per metre to pixels per inch: 3780 / 100 * 2.54 is 96.012, which rounds to
            // 96. A result of 0 is replaced by the default below.
            return static_cast<std::int32_t>(platform::Round(ppm / 100.0 * 2.54));
        };
        Params.SetXDpi(dpi(static_cast<std::int32_t>(le32(ih + 24))));
        if (Params.XDpi == 0) Params.SetXDpi(DefaultDpiX);
        Params.SetYDpi(dpi(static_cast<std::int32_t>(le32(ih + 28))));
        if (Params.YDpi == 0) Params.SetYDpi(DefaultDpiY);
        std::uint32_t used = le32(ih + 32);
        // A count above 256 is treated as not given, which also bounds the table read below at
        // 1024 bytes. Without a count, depths up to 8 bits get a full table, such as 16 entries
        // for 4 bits.
        if (used > 256) used = 0;
        if (used == 0 && h.bits <= 8) used = 1u << h.bits;
        palette_count = used;
        if (header_size >= kMasksInHeaderFrom && header_size != kOs2v2HeaderSize) {
            for (int i = 0; i < 3; ++i) h.masks[i] = le32(ih + 40 + 4 * i);
            h.masks_present = true;
        }
        if (header_size >= kAlphaMaskInHeaderFrom && header_size != kOs2v2HeaderSize)
            h.masks[3] = le32(ih + 52);
    }
    Params.Width = static_cast<std::int32_t>(h.width);
    Params.Height = static_cast<std::int32_t>(h.height);

    if (palette_count > 0) {
        std::vector<std::uint8_t> table(static_cast<std::size_t>(palette_count * entry_size));
        if (!in.Read(table.data(), static_cast<std::int64_t>(table.size()))) return;
        Params.Palette.resize(static_cast<std::size_t>(palette_count));
        for (std::int64_t i = 0; i < palette_count; ++i) {
            const std::uint8_t* e = table.data() + i * entry_size;
            Params.Palette[static_cast<std::size_t>(i)] = TRGB{e[0], e[1], e[2]};
        }
        Params.PaletteCount = static_cast<std::int32_t>(palette_count);
    }
    // Masks stored inside a V2..V5 header are the file's; an older header has them here.
    if (h.compression == BI_BITFIELDS && !h.masks_present && header_size != kCoreHeaderSize) {
        std::uint8_t m[12];
        if (!in.Read(m, sizeof m)) return;
        for (int i = 0; i < 3; ++i) h.masks[i] = le32(m + 4 * i);
    }
    if (h.compression == BI_RGB || h.compression == BI_BITFIELDS)
        Params.BmpRleCompressed = false;
    else if (h.compression == BI_RLE8 || h.compression == BI_RLE4)
        Params.BmpRleCompressed = true;

    // The offset counts from the start of the file, which may lie inside a larger stream. With an
    // offset of 0 the pixel data is taken to follow the headers and tables directly.
    if (offset > 0) Stream.SetPosition(start + offset);
    // A known file size takes precedence over the header's data size: with a Size of 1178 and
    // pixels starting at 1078, the data is 100 bytes.
    if (Size > 0) h.data_size = Size - (Stream.Position() - start);

    switch (h.bits) {
    case 1:
        Params.BitsPerSample = 1;
        Params.SamplesPerPixel = 1;
        break;
    case 4:
        Params.BitsPerSample = 4;
        Params.SamplesPerPixel = 1;
        break;
    case 8:
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 1;
        break;
    case 16:
        // Reported as 5 bits whatever the masks say, so a layout with 6 green bits gives the same
        // value.
        Params.BitsPerSample = 5;
        Params.SamplesPerPixel = 3;
        break;
    case 24:
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 3;
        break;
    case 32:
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 4;
        break;
    default: break;
    }
    // Placed before the decodability check, so a parameters-only read still reports the sides and
    // depth of a file that cannot be decoded. A picture with a zero side also ends here, with no
    // failure raised and the bitmap left as it was.
    if (ParamsOnly || h.width == 0 || h.height == 0) return;

    // Checks before the picture is allocated: nothing the file says is trusted.
    const bool rle =
        (h.bits == 8 && h.compression == BI_RLE8) || (h.bits == 4 && h.compression == BI_RLE4);
    // The sides are bounded first because the size products below are built from them.
    if (!decodable(h) || !limits::SidesAllowed(h.width, h.height)) {
        in.Fail();
        return;
    }
    BitFields fields;
    if (h.bits == 16 && h.compression == BI_BITFIELDS &&
        !fields.Set(h.masks[0], h.masks[1], h.masks[2], 0)) {
        in.Fail();
        return;
    }
    if (h.bits == 32 && h.compression == BI_BITFIELDS &&
        !fields.Set(h.masks[0], h.masks[1], h.masks[2], h.masks[3])) {
        in.Fail();
        return;
    }
    std::vector<std::uint8_t> coded;
    if (rle) {
        // The size field is only a claim: what the stream holds bounds the buffer.
        std::int64_t n = h.data_size > 0 ? h.data_size : in.Left();
        n = std::min(n, in.Left());
        // A run-length file of mostly background is valid however large: only a picture
        // past what stays in memory must be backed by its coded bytes.
        const std::int64_t picture_bytes = h.width * h.height * (Params.NativePixelFormat ? 1 : 3);
        if (!limits::FreeOfStreamBound(picture_bytes, Bitmap.MemoryThreshold()) &&
            h.width * h.height > limits::kBmpRleFreePixels + n * limits::kBmpRlePixelsPerByte) {
            in.Fail();
            return;
        }
        coded.resize(static_cast<std::size_t>(n));
        n = std::max<std::int64_t>(0, Stream.Read(coded.data(), n));
        // Cut to what was really read, so that the length passed to the decoders covers only bytes
        // from the stream.
        coded.resize(static_cast<std::size_t>(n));
    } else {
        // Rows must be in the stream; only the padding of the last row may be missing.
        const std::int64_t row_size = CalcRowLength(h.width, h.bits, 32);
        const std::int64_t padding = row_size - (h.width * h.bits + 7) / 8;
        // For 3 x 2 pixels of 24 bits a row takes 12 bytes, 3 of them padding: 24 bytes are
        // expected, 21 are enough, and 20 are refused.
        if (row_size * h.height - in.Left() > padding) {
            in.Fail();
            return;
        }
    }

    // One-bit rows stay bits only when the two colours are black and white (either order, or
    // no table at all); any other pair is expanded so that its colours survive.
    const std::vector<TRGB>& table = Params.Palette;
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const bool black_and_white = table.size() < 2 || (table[0] == black && table[1] == white) ||
                                 (table[0] == white && table[1] == black);
    // Indexes are kept only for 4 and 8 bits and only when native formats are asked for. The
    // decoders must match this choice: it decides whether a row holds bits, index bytes or TRGB
    // values.
    const TPxPixelFormat format = h.bits == 1 && black_and_white ? pxBW1
                                  : h.bits == 1                  ? pxRGB24
                                  : (h.bits == 4 || h.bits == 8) && Params.NativePixelFormat
                                      ? pxPalette8
                                      : pxRGB24;
    Bitmap.Allocate(static_cast<int>(h.width), static_cast<int>(h.height), format);
    // The outcome of Allocate is judged by the sides the bitmap now has, before a row is written
    // into it.
    if (Bitmap.Width() != h.width || Bitmap.Height() != h.height) {
        in.Fail();
        return;
    }
    Progress.PercentPerRow = 100.0 / static_cast<double>(h.height);
    if (format == pxPalette8) {
        for (int i = 0; i < Params.PaletteCount; ++i)
            Bitmap.SetPaletteEntry(i, Params.Palette[static_cast<std::size_t>(i)]);
        Bitmap.SetQuantizeColors(h.bits == 4 ? 16 : 256);
    }

    // Run-length pictures are decoded from the copy in memory and return from here, leaving
    // AlphaMask as it came in.
    if (rle) {
        const std::int64_t n = static_cast<std::int64_t>(coded.size());
        const TRGB* pal = Params.Palette.empty() ? nullptr : Params.Palette.data();
        if (h.bits == 8) {
            if (format == pxPalette8)
                DecodeRle8ToIndex(Bitmap, coded.data(), n, Progress, h.top_down);
            else
                DecodeRle8ToRGB(Bitmap, coded.data(), n, pal, Params.PaletteCount, Progress,
                                h.top_down);
        } else {
            if (format == pxPalette8)
                DecodeRle4ToIndex(Bitmap, coded.data(), n, Progress, h.top_down);
            else
                DecodeRle4ToRGB(Bitmap, coded.data(), n, pal, Params.PaletteCount, Progress,
                                h.top_down);
        }
        return;
    }
    decode_plain(in, h, Bitmap, Params, Progress, AlphaMask, NoMask);
}

// Writes at the stream's current position and, when it completes, leaves the stream at the end of
// the file. The aborting flag goes through the checked writes, and finish passes it on as
// Progress.Abort(). A run that is stopped midway leaves the bytes written so far in the stream.
void WriteBMP(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    bool aborting = false;
    auto finish = [&] {
        if (aborting) Progress.Abort();
    };
    const std::int64_t width = Bitmap.Width();
    const std::int64_t height = Bitmap.Height();
    const bool core = Params.BmpVersion == pxbvOS2v1;
    // Nothing to write for an empty picture; a core header holds sides of 16 bits only.
    if (Bitmap.IsEmpty() || width < 1 || height < 1 ||
        (core && (width > 0xFFFF || height > 0xFFFF))) {
        Progress.Abort();
        return;
    }
    // A BitsPerSample of 1 or 4 wins over SamplesPerPixel. After that a single sample means 8-bit
    // indexes, and only the remaining case asks the bitmap whether it has alpha.
    const int bits = Params.BitsPerSample == 1 || Params.BitsPerSample == 4 ? Params.BitsPerSample
                     : Params.SamplesPerPixel == 1                          ? 8
                     : Bitmap.HasAlphaChannel()                             ? 32
                                                                            : 24;
    // The core header built below has no compression field to announce coded rows, so they are
    // left plain there.
    const bool rle = Params.BmpRleCompressed && !core && (bits == 4 || bits == 8);
    const int header_size = core                             ? kCoreHeaderSize
                            : Params.BmpVersion == pxbvOS2v2 ? kOs2v2HeaderSize
                                                             : kInfoHeaderSize;

    const std::int64_t start = Stream.Position();
    std::uint8_t fh[kFileHeaderSize] = {'B', 'M'};
    std::uint8_t ih[kOs2v2HeaderSize] = {};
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
            // The inverse of the conversion in ReadBMP: 96 dpi becomes 3780, which reads back as
            // 96.
            return static_cast<std::uint32_t>(platform::Round(dpi / 2.54 * 100.0));
        };
        put_le32(ih + 24, ppm(Params.XDpi));
        put_le32(ih + 28, ppm(Params.YDpi));
        put_le32(ih + 32, bits <= 8 ? 1u << bits : 0);
        put_le32(ih + 36, bits == 1    ? 2
                          : bits == 4  ? 16
                          : bits == 8  ? 256
                          : bits == 24 ? 16777216
                                       : 1);
    }
    // Written now to take up their room. The file size, the data offset and the bit count are
    // still zero and get their values in the second write at the end.
    WriteStreamChecked(Stream, aborting, fh, sizeof fh);
    WriteStreamChecked(Stream, aborting, ih, header_size);
    if (aborting) return finish();

    Progress.PercentPerRow = 100.0 / static_cast<double>(height);
    const std::int64_t row_size = CalcRowLength(width, bits, 32);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_size), 0);
    // Owns the converted copy when the bitmap is not in the format to be written. The src pointers
    // below then refer to it, so it has to live until the rows are out.
    std::unique_ptr<TPxBitmap> temp;
    std::int64_t data_start = 0;
    const int w = static_cast<int>(width);

    // Rows go out bottom-up; each call gives the bytes of picture row y.
    auto write_rows = [&](auto&& fill_row) {
        for (int y = static_cast<int>(height) - 1; y >= 0 && !aborting && !Progress.Aborted();
             --y) {
            Progress.Report(progress_percent(height - 1 - y, Progress.PercentPerRow));
            const std::uint8_t* bytes = nullptr;
            // The callback points bytes at a buffer that must stay valid until the write on the
            // next line, and returns its length, which lets run-length rows differ in size.
            const std::int64_t n = fill_row(y, bytes);
            WriteStreamChecked(Stream, aborting, bytes, n);
        }
    };
    auto write_palette = [&](int count) {
        std::vector<std::uint8_t> table;
        for (int i = 0; i < count; ++i) {
            const TRGB& c = Params.Palette[static_cast<std::size_t>(i)];
            table.insert(table.end(), {c.b, c.g, c.r});
            // The fourth byte exists only outside the core form, matching the entry size in
            // ReadBMP: 256 colours take 1024 bytes, or 768 behind a core header.
            if (!core) table.push_back(0);
        }
        WriteStreamChecked(Stream, aborting, table.data(), static_cast<std::int64_t>(table.size()));
    };
    // 1-bit and 24-bit rows go out as the picture stores them, padded to the file's row size.
    auto write_stored_rows = [&](const TPxBitmap& src) {
        // The shorter of the two lengths, so neither row is overrun. What the picture's row does
        // not cover keeps the zeros that row was created with.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(row_size, src.RowLen()));
        write_rows([&](int y, const std::uint8_t*& bytes) -> std::int64_t {
            std::memcpy(row.data(), src.ScanLine(y), n);
            bytes = row.data();
            return row_size;
        });
    };

    if (bits == 4 || bits == 8) {
        TPxBitmap* src = &Bitmap;
        if (Bitmap.PixelFormat() != pxPalette8 && Bitmap.PixelFormat() != pxRGB24) {
            temp = ConvertedCopy(Bitmap, pxRGB24);
            src = temp.get();
        }
        const int colors = 1 << bits;
        Params.Palette.assign(static_cast<std::size_t>(colors), TRGB{0, 0, 0});
        Params.PaletteCount = colors;
        const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
        // The quantizer gets the palette as a writable span, so the table goes to the file after
        // this line and not before. The palette must then stay as it is, because the indexes
        // written below refer to it.
        TPxQuantizer quantizer(*src, std::span<TRGB>(Params.Palette), colors, -1, 0);
        write_palette(colors);
        data_start = Stream.Position();

        // Own indexes of a palette picture; one past the table goes to its nearest entry.
        std::uint8_t index_map[256];
        if (src->PixelFormat() == pxPalette8) {
            for (int i = 0; i < 256; ++i) {
                TRGB c{0, 0, 0};
                // An index past the picture's own palette counts as black. At 4 bits an index of
                // 20 does not fit the 16 entries, so it is mapped to the entry nearest to its
                // colour.
                if (i < src->PaletteLength()) src->GetPaletteEntry(i, c);
                index_map[i] = static_cast<std::uint8_t>(
                    i < colors ? i : FindNearestColor(Params.Palette.data(), colors, c));
            }
        }
        // Consecutive pixels often share a colour: one quantizer look-up per change.
        TRGB last_color{0, 0, 0};
        int last_index = -1;
        auto index_of = [&](const TRGB& c) {
            // last_index is -1 until the first look-up, so the initial black in last_color is not
            // mistaken for a cached result.
            if (last_index >= 0 && c == last_color) return static_cast<std::uint8_t>(last_index);
            int i = quantizer.IndexOfRGB(c);
            // Keeps the index within the table when the quantizer gives one outside it; a larger
            // value would not fit the depth being written.
            if (i < 0 || i >= colors) i = FindNearestColor(Params.Palette.data(), colors, c);
            last_color = c;
            last_index = i;
            return static_cast<std::uint8_t>(i);
        };
        std::vector<std::uint8_t> indexes(static_cast<std::size_t>(w));
        std::vector<std::uint8_t> coded(rle ? static_cast<std::size_t>(10 * width + 2) : 0);
        write_rows([&](int y, const std::uint8_t*& bytes) -> std::int64_t {
            const std::uint8_t* line = src->ScanLine(y);
            if (src->PixelFormat() == pxPalette8) {
                for (int x = 0; x < w; ++x) indexes[x] = index_map[line[x]];
            } else {
                const TRGB* px = reinterpret_cast<const TRGB*>(line);
                for (int x = 0; x < w; ++x) indexes[x] = index_of(px[x]);
            }
            if (rle) {
                // A coded row goes out at its own length, without the padding of plain rows; the
                // buffer is used again for the next one.
                bytes = coded.data();
                return bits == 4 ? EncodeRle4Row(indexes.data(), w, coded.data())
                                 : EncodeRle8Row(indexes.data(), w, coded.data());
            }
            if (bits == 8) {
                std::memcpy(row.data(), indexes.data(), indexes.size());
            } else {
                // The halves are joined with |=, so the previous row has to be cleared first.
                // Indexes 3, 10, 5 become the bytes 0x3A and 0x50.
                std::fill(row.begin(), row.end(), 0);
                for (int x = 0; x < w; ++x)
                    row[static_cast<std::size_t>(x >> 1)] |= static_cast<std::uint8_t>(
                        (x & 1) ? (indexes[x] & 0x0F) : (indexes[x] << 4));
            }
            bytes = row.data();
            return row_size;
        });
        if (rle && !aborting && !Progress.Aborted()) {
            // 0 followed by 1 is the run-length code for the end of the bitmap. Data cut short by
            // an abort does not get it.
            const std::uint8_t end_of_bitmap[2] = {0, 1};
            WriteStreamChecked(Stream, aborting, end_of_bitmap, 2);
        }
    } else if (bits == 1) {
        TPxBitmap* src = &Bitmap;
        Params.Palette.assign(2, TRGB{0, 0, 0});
        Params.PaletteCount = 2;
        Params.Palette[1] = TRGB{255, 255, 255};
        if (Bitmap.PixelFormat() != pxBW1) {
            TRGB c0{0, 0, 0};
            TRGB c1{0, 0, 0};
            // If this yields a bitmap, the two colours it reports replace the table. If it yields
            // none, the picture is converted to pxBW1 and the black and white table set above
            // stands.
            temp = ConvertTwoColorsTo1Bit(Bitmap, c0, c1);
            if (temp) {
                Params.Palette[0] = c0;
                Params.Palette[1] = c1;
            } else {
                temp = ConvertedCopy(Bitmap, pxBW1);
            }
            src = temp.get();
        }
        write_palette(2);
        data_start = Stream.Position();
        const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
        write_stored_rows(*src);
    } else {
        TPxBitmap* src = &Bitmap;
        if (Bitmap.PixelFormat() != pxRGB24) {
            temp = ConvertedCopy(Bitmap, pxRGB24);
            src = temp.get();
        }
        data_start = Stream.Position();
        const AccessScope<TPxBitmap> read_only(*src, kAccessRead);
        if (bits == 24) {
            write_stored_rows(*src);
        } else {
            // 32 bits are chosen only when HasAlphaChannel is true, which the dereference on the
            // next line relies on. At 4 bytes a pixel the row needs no padding, so the loop below
            // fills it completely.
            TPxBitmap* alpha = Bitmap.AlphaChannel();
            const AccessScope<TPxBitmap> alpha_read_only(*alpha, kAccessRead);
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
    }
    // The access scopes on src ended with their blocks, so the copy they referred to can be
    // released here.
    temp.reset();
    if (aborting || Progress.Aborted()) return finish();

    const std::int64_t end = Stream.Position();
    // Both values count from start, so they hold for a BMP inside a larger stream. With the
    // 40-byte header, 24-bit data begins at 14 + 40 = 54, and 8-bit data behind its 1024-byte
    // table at 1078.
    put_le32(fh + 2, static_cast<std::uint32_t>(end - start));
    put_le32(fh + 10, static_cast<std::uint32_t>(data_start - start));
    if (core) {
        put_le16(ih + 10, static_cast<std::uint32_t>(bits));
    } else {
        put_le16(ih + 14, static_cast<std::uint32_t>(bits));
        put_le32(ih + 20, static_cast<std::uint32_t>(end - data_start));
    }
    Stream.SetPosition(start);
    WriteStreamChecked(Stream, aborting, fh, sizeof fh);
    WriteStreamChecked(Stream, aborting, ih, header_size);
    // Returns to the end of the data, so that a caller who goes on writing does not overwrite the
    // rows.
    Stream.SetPosition(end);
    finish();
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
