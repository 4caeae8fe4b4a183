// The image data of one TIFF page: strips of about 512 KB of picture rows, each row in the
// page's stored layout, compressed, with fresh coder state at every strip.
#include "io/tiff_internal.h"

#include <algorithm>
#include <cstring>

#include "io/ccitt_fax.h"
#include "io/load_adjust.h"
#include "io/packbits.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

// Turns a picture into the strip data of one page and records where each strip lies.
// EncodeTIFFStrips takes the rows from top to bottom: RowPacker brings a row into its stored
// layout, StripCoder compresses it into memory, and finish sends the completed strip to the file
// and resets the coder. JPEG goes round both and hands the whole picture to the codec. The coder,
// the file writes and the entry list share one abort flag, and the strip tags are added only once
// the last strip has passed without an abort.
int TiffWriteSamples(const TTIFFWriteContext& Context) {
    if (Context.Alpha) return 4;
    switch (Context.Photometric) {
    case tiffPhotoMinIsWhite:
    case tiffPhotoMinIsBlack:
    case tiffPhotoPalette:
    case tiffPhotoMask: return 1;
    case tiffPhotoSeparated: return 4;
    default: return 3;
    }
}

// Encodes each row by itself, so no run crosses from one row into the next. A zero or negative
// Count becomes an empty row before the cast to an unsigned size, which would otherwise make a
// huge length.
void PackBitsEncodeRow(const std::uint8_t* Data, std::int64_t Count, platform::TStream& Stream,
                       bool& Aborting) {
    std::vector<std::uint8_t> out;
    EncodePackBits(Data, Count > 0 ? static_cast<std::size_t>(Count) : 0, kPackBitsTiffRow, out);
    WriteStreamChecked(Stream, Aborting, out.data(), static_cast<std::int64_t>(out.size()));
}

namespace {

// Packs one value a pixel (its top Bits bits already in place: value < 2^Bits) MSB first.
void pack_bits(const std::uint8_t* values, std::int64_t width, int bits, std::uint8_t* out) {
    const std::int64_t bytes = (width * bits + 7) / 8;
    // The samples are ORed in below, so the bytes must start at zero; this also leaves the padding
    // bits of the last byte clear.
    std::memset(out, 0, static_cast<std::size_t>(bytes));
    for (std::int64_t x = 0; x < width; ++x) {
        const std::int64_t bit = x * bits;
        // The mask keeps a value that is too large from spilling into its neighbour's bits.
        const unsigned v = values[x] & ((1u << bits) - 1);
        // Lines the sample up in a 16-bit window that starts at byte bit / 8. With 4 bits and x =
        // 1, bit is 4 and the shift is 8, so the value lands in the low half of the first byte.
        const unsigned word = v << (16 - bits - bit % 8);
        out[bit / 8] |= static_cast<std::uint8_t>(word >> 8);
        // The second byte is touched only when a sample crosses a byte boundary, which 1, 2 and 4
        // bits never do. An unconditional write would run past the row's last byte.
        if (bit % 8 + bits > 8) out[bit / 8 + 1] |= static_cast<std::uint8_t>(word);
    }
}

// The coders write a strip into memory and the strip goes to the file in one write: row by
// row, a bilevel page would cost thousands of system calls of a few hundred bytes.
struct StripCoder {
    platform::TStream& target;
    const TTIFFWriteContext& ctx;
    bool& aborting;
    TiffLzwEncoderState* lzw = nullptr;
    // The previous row for two-dimensional fax coding. It is emptied at each strip end, so a strip
    // never refers back to rows of the one before.
    std::vector<std::uint8_t> reference;
    // The unfinished output byte, carried from row to row because Group 3 and Group 4 rows need
    // not end on a byte boundary. It and pending_bits must change together; put_pending leaves 0
    // to 7 bits here.
    std::uint8_t pending_byte = 0;
    std::int32_t pending_bits = 0;
    // In pixels, for the fax coders, which take no byte count. It must be set before the first
    // row.
    std::int32_t width = 0;
    platform::TMemoryStream stream;  // the strip so far

    void row(const std::uint8_t* data, std::int64_t bytes) {
        switch (ctx.Compression) {
        case tiffCompNone: WriteStreamChecked(stream, aborting, data, bytes); break;
        case tiffCompLZW: ctx.LzwEncoder(data, bytes, stream, lzw); break;
        case tiffCompPackBits: PackBitsEncodeRow(data, bytes, stream, aborting); break;
        case tiffCompCCITTRLE:
            EncodeCCITTAlignedRow(data, width, stream, aborting, ctx.FillOrder);
            break;
        case tiffCompFax3:
            if (ctx.TwoDimensional)
                WriteG3Fax2DRow(data, width, stream, pending_byte, pending_bits, reference,
                                aborting, ctx.FillOrder);
            else {
                // Every Group 3 row starts with an EOL: readers find the rows by them.
                put_pending(0x001, 12);
                EncodeCCITTMHRow(data, width, stream, pending_byte, pending_bits, aborting,
                                 ctx.FillOrder);
            }
            break;
        case tiffCompFax4:
            WriteG4FaxRow(data, width, stream, pending_byte, pending_bits, reference, aborting,
                          ctx.FillOrder);
            break;
        default: break;
        }
    }
    // Bits after the pending ones, in the pending byte's convention (stream order, the first
    // bit the most significant; the byte reversed for FillOrder 2).
    void put_pending(std::uint32_t code, int len) {
        // Mirrors the bit order of a byte, so the arithmetic below can work in stream order
        // whatever the FillOrder: 0x02 becomes 0x40.
        auto reverse = [](std::uint8_t b) {
            std::uint8_t r = 0;
            for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r << 1 | (b >> i & 1));
            return r;
        };
        const bool lsb = ctx.FillOrder == 2;
        std::uint64_t acc = 0;
        int n = 0;
        if (pending_bits > 0) {
            n = pending_bits;
            acc = (lsb ? reverse(pending_byte) : pending_byte) >> (8 - n);
        }
        // The code must fit in len bits, or it would overwrite the bits already waiting. Three
        // pending bits 101 followed by the 12-bit EOL give 15 bits: 0xA0 goes out, and the seven
        // bits 0000001 stay behind as 0x02.
        acc = acc << len | code;
        n += len;
        // Seven pending bits and a 12-bit code make 19 bits, two whole bytes, so four leave room
        // to spare.
        std::uint8_t out[4];
        int k = 0;
        while (n >= 8) {
            n -= 8;
            const auto b = static_cast<std::uint8_t>(acc >> n);
            out[k++] = lsb ? reverse(b) : b;
        }
        if (k > 0) WriteStreamChecked(stream, aborting, out, k);
        const auto last = static_cast<std::uint8_t>(n > 0 ? (acc << (8 - n)) & 0xFF : 0);
        pending_byte = lsb ? reverse(last) : last;
        pending_bits = n;
    }
    // Ends the strip in a fixed order: the coder's closing output first, then the reset, then the
    // single write to the target. Until this runs, none of the strip's bytes have reached the
    // file.
    void finish() {
        switch (ctx.Compression) {
        case tiffCompFax3:
            if (ctx.TwoDimensional)
                WriteG3Fax2DRow(nullptr, width, stream, pending_byte, pending_bits, reference,
                                aborting, ctx.FillOrder);
            // The last partial byte goes out padded with the bits it already holds, so that the
            // next strip starts on a byte boundary.
            if (pending_bits > 0) WriteStreamChecked(stream, aborting, &pending_byte, 1);
            break;
        case tiffCompFax4:
            WriteG4FaxRow(nullptr, width, stream, pending_byte, pending_bits, reference, aborting,
                          ctx.FillOrder);
            break;
        case tiffCompLZW:
            if (lzw != nullptr) ctx.LzwEncoder(nullptr, 0, stream, lzw);
            break;
        default: break;
        }
        // The call above has ended this LZW state; clearing the pointer makes the next row start
        // anew and keeps the destructor from ending it twice.
        lzw = nullptr;
        reference.clear();
        pending_byte = 0;
        pending_bits = 0;
        if (stream.Size() > 0) WriteStreamChecked(target, aborting, stream.Memory(), stream.Size());
        stream.SetSize(0);  // keeps the room for the next strip
    }
    ~StripCoder() {
        // A write given up half-way still releases the coder's state.
        if (lzw != nullptr) {
            // The closing bytes go to a throwaway stream, so an abandoned strip adds nothing to
            // the target.
            platform::TMemoryStream sink;
            ctx.LzwEncoder(nullptr, 0, sink, lzw);
        }
    }
};

}  // namespace

namespace {

// Picture rows in the page's stored layout: samples in file order, packed to the page's bits,
// the predictor applied.
class RowPacker {
public:
    RowPacker(TPxBitmap& bitmap, const TTIFFWriteContext& ctx)
        : bitmap(bitmap),
          ctx(ctx),
          width(bitmap.Width()),
          pf(bitmap.PixelFormat()),
          spp(pf == pxBW1 ? 1 : TiffWriteSamples(ctx)),
          bits(pf == pxBW1 ? 1 : ctx.BitsPerSample),
          row_bytes(pf == pxBW1 ? (width + 7) / 8 : (width * bits * spp + 7) / 8),
          buf(static_cast<std::size_t>(width * spp * std::max(1, bits / 8) + 8 + width * 2)),
          values(static_cast<std::size_t>(width + 8)) {
        // Fax rows are padded to whole 32-bit words: 33 pixels take 8 bytes here, of which Row
        // fills 5 and the rest stay zero.
        if (pf == pxBW1) ccitt_row.assign(static_cast<std::size_t>((width + 31) / 32 * 4), 0);
    }

    // Row y as stored (RowBytes bytes, valid until the next call); null for a picture with no
    // stored layout.
    const std::uint8_t* Row(std::int64_t y);
    std::int64_t RowBytes() const { return row_bytes; }

private:
    // In these helpers out already points at b on entry. They redirect it only when the finished
    // row lies elsewhere, in the scan line itself or in values, which saves a copy.
    void grey_or_palette(const std::uint8_t* src, std::uint8_t* b, const std::uint8_t*& out);
    void grey16(const std::uint8_t* src, std::uint8_t* b, const std::uint8_t*& out);
    void quantized(const std::uint8_t* src, std::uint8_t* b, const std::uint8_t*& out);
    void rgb_alpha(const std::uint8_t* src, std::uint8_t* b, std::int64_t y);

    TPxBitmap& bitmap;
    const TTIFFWriteContext& ctx;
    // The constructor derives spp, bits and row_bytes from the members before them, and members
    // are initialised in the order of declaration, so this order must stay.
    const std::int64_t width;
    const TPxPixelFormat pf;
    const int spp;
    const int bits;
    const std::int64_t row_bytes;
    std::vector<std::uint8_t> buf;
    std::vector<std::uint8_t> values;
    std::vector<std::uint8_t> ccitt_row;
};

void RowPacker::grey_or_palette(const std::uint8_t* src, std::uint8_t* b,
                                const std::uint8_t*& out) {
    const int ph = ctx.Photometric;
    if (pf == pxPalette8 && ph == tiffPhotoMinIsBlack) {
        // Grey levels of the palette's entries, not the indexes.
        for (std::int64_t x = 0; x < width; ++x) {
            TRGB c;
            bitmap.GetPaletteEntry(src[x], c);
            values[x] = c.r;
        }
        src = values.data();
    }
    if (bits == 8) {
        out = src;
    } else if (bits == 16) {
        // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 255
        // becomes 65535 and 128 becomes 0x8080.
        for (std::int64_t x = 0; x < width; ++x) put_le16(b + 2 * x, src[x] * 257u);
    } else {
        // A lower depth keeps the high bits of each grey level (an index is small).
        const int drop = ph == tiffPhotoPalette ? 0 : 8 - bits;
        for (std::int64_t x = 0; x < width; ++x)
            values[x] = static_cast<std::uint8_t>(src[x] >> drop);
        pack_bits(values.data(), width, bits, b);
    }
}

void RowPacker::grey16(const std::uint8_t* src, std::uint8_t* b, const std::uint8_t*& out) {
    if (bits == 16) {
        out = src;
        return;
    }
    // Samples are little-endian, so the odd byte is the high one. At 4 bits 0xABCD gives 0xAB and
    // then 0xA.
    for (std::int64_t x = 0; x < width; ++x)
        values[x] = static_cast<std::uint8_t>(src[2 * x + 1] >> (8 - bits));
    if (bits == 8)
        out = values.data();
    else
        pack_bits(values.data(), width, bits, b);
}

// Colour pixels as the quantizer's indexes or grey levels.
void RowPacker::quantized(const std::uint8_t* src, std::uint8_t* b, const std::uint8_t*& out) {
    // The highest value the depth can hold, 15 at 4 bits. It stops at 255 for 16 bits because
    // values holds bytes, which are widened afterwards.
    const int top = (1 << std::min(bits, 8)) - 1;
    for (std::int64_t x = 0; x < width; ++x) {
        const TRGB c{src[3 * x], src[3 * x + 1], src[3 * x + 2]};
        values[x] = static_cast<std::uint8_t>(std::clamp(ctx.Quantizer->IndexOfRGB(c), 0, top));
    }
    if (bits == 8) {
        out = values.data();
    } else if (bits == 16) {
        for (std::int64_t x = 0; x < width; ++x) put_le16(b + 2 * x, values[x] * 257u);
    } else {
        pack_bits(values.data(), width, bits, b);
    }
}

void RowPacker::rgb_alpha(const std::uint8_t* src, std::uint8_t* b, std::int64_t y) {
    TPxBitmap* alpha = bitmap.AlphaChannel();
    // A mask with fewer rows than the picture repeats its last one: with 10 mask rows, picture row
    // 12 uses row 9. The bitmap must have an alpha channel whenever ctx.Alpha is set.
    const std::uint8_t* a =
        alpha->ScanLine(static_cast<int>(std::min<std::int64_t>(y, alpha->Height() - 1)));
    const std::int64_t aw = alpha->Width();
    for (std::int64_t x = 0; x < width; ++x) {
        b[4 * x] = src[3 * x + 2];
        b[4 * x + 1] = src[3 * x + 1];
        b[4 * x + 2] = src[3 * x];
        // Pixels to the right of a narrower mask are stored as fully opaque.
        b[4 * x + 3] = x < aw ? a[x] : 255;
    }
}

// The first matching branch wins, so the special uses of pxRGB24 must be tested before the plain
// RGB case, which would otherwise take them all.
const std::uint8_t* RowPacker::Row(std::int64_t y) {
    const std::uint8_t* src = bitmap.ScanLine(static_cast<int>(y));
    const std::uint8_t* out = buf.data();
    std::uint8_t* b = buf.data();
    const bool predictor = ctx.Predictor == 2;
    const int ph = ctx.Photometric;
    if (pf == pxGray8 || pf == pxPalette8) {
        grey_or_palette(src, b, out);
    } else if (pf == pxGray16) {
        grey16(src, b, out);
    } else if (pf == pxRGB24 && ph == tiffPhotoSeparated) {
        PixelConversionHook(src, pxrfBgr, b, pxrfCmyk, static_cast<std::int32_t>(width),
                            ctx.Params);
        // The stored inks run opposite to the hook's CMYK, so 40 is stored as 215. convert_cmyk on
        // the reading side subtracts from 255 again, and the two must change together.
        for (std::int64_t i = 0; i < 4 * width; ++i) b[i] = static_cast<std::uint8_t>(255 - b[i]);
    } else if (pf == pxRGB24 && ph == kTiffWriteCieLab) {
        PixelConversionHook(src, pxrfBgr, b, pxrfCieLab, static_cast<std::int32_t>(width),
                            ctx.Params);
    } else if (pf == pxRGB24 && (ph == tiffPhotoPalette || ph == tiffPhotoMinIsBlack) &&
               ctx.Quantizer != nullptr) {
        quantized(src, b, out);
    } else if (pf == pxRGB24 && ctx.Alpha) {
        rgb_alpha(src, b, y);
    } else if (pf == pxRGB24) {
        for (std::int64_t x = 0; x < width; ++x) {
            b[3 * x] = src[3 * x + 2];
            b[3 * x + 1] = src[3 * x + 1];
            b[3 * x + 2] = src[3 * x];
        }
        // Runs from the end so that b[i - 3] is still the original sample when it is subtracted.
        // Reds of 10, 12, 15 become 10, 2, 3; the first pixel stays whole, and differences wrap
        // modulo 256.
        if (predictor)
            for (std::int64_t i = 3 * width - 1; i >= 3; --i)
                b[i] = static_cast<std::uint8_t>(b[i] - b[i - 3]);
    } else if (pf == pxRGB48) {
        std::memcpy(b, src, static_cast<std::size_t>(6 * width));
        // Differences are taken on whole 16-bit samples so that a borrow reaches the high byte:
        // 0x0100 less 0x0001 is 0x00FF, where separate bytes would give 0x01FF.
        if (predictor)
            for (std::int64_t i = 3 * width - 1; i >= 3; --i)
                put_le16(b + 2 * i,
                         static_cast<std::uint16_t>(le16(b + 2 * i) - le16(b + 2 * (i - 3))));
    } else if (pf == pxBW1) {
        // The range test relies on the three fax codes being consecutive. They need the padded
        // copy; other codings read the scan line directly.
        if (ctx.Compression >= tiffCompCCITTRLE && ctx.Compression <= tiffCompFax4) {
            std::memcpy(ccitt_row.data(), src, static_cast<std::size_t>(row_bytes));
            out = ccitt_row.data();
        } else {
            out = src;
        }
    } else {
        return nullptr;
    }
    return out;
}

// The whole picture as one JPEG strip.
void write_jpeg_strip(platform::TStream& Stream, TPxBitmap& Bitmap, TTIFFEntryList& Entries,
                      const TTIFFWriteContext& Context, TPxIOProgress& Progress,
                      std::vector<std::uint32_t>& offsets, std::vector<std::uint32_t>& counts) {
    // The codec's output size is not known beforehand, so the byte count is the distance the
    // offset moves during the call.
    const std::uint32_t at = Entries.Offset();
    TIOParamsVals params(nullptr);
    params.JpegQuality = Context.JpegQuality;
    params.JpegColorSpace = Context.JpegColorSpace;
    TiffJpegWriteHook(Stream, Bitmap, params, Progress);
    offsets.push_back(at);
    counts.push_back(static_cast<std::uint32_t>(Entries.Offset() - at));
}

}  // namespace

void EncodeTIFFStrips(platform::TStream& Stream, TPxBitmap& Bitmap, TTIFFEntryList& Entries,
                      const TTIFFWriteContext& Context, TPxIOProgress& Progress) {
    // A reference to the entry list's own flag, so a failed write inside the coder is seen by the
    // checks here.
    bool& aborting = Entries.Aborting();
    const std::int64_t height = Bitmap.Height();
    std::vector<std::uint32_t> offsets, counts;
    std::int64_t rows_per_strip = height;

    if (Context.Compression == tiffCompJPEG) {
        write_jpeg_strip(Stream, Bitmap, Entries, Context, Progress, offsets, counts);
    } else {
        // About 512 KB of picture rows a strip.
        std::int64_t s = std::max<std::int64_t>(1, height * Bitmap.RowLen() / 524288);
        // For 3000 rows of 9000 bytes s is 51, which gives 58 rows a strip: 51 full strips and a
        // last one of 42 rows. The lower bound of 1 covers rows longer than a whole strip's target
        // size.
        rows_per_strip = std::max<std::int64_t>(1, height / s);
        RowPacker packer(Bitmap, Context);
        StripCoder coder{Stream, Context, aborting, nullptr, {}, 0, 0, 0, {}};
        coder.width = static_cast<std::int32_t>(Bitmap.Width());
        Progress.StartRows(static_cast<double>(height));
        offsets.push_back(Entries.Offset());
        std::int64_t in_strip = 0;
        for (std::int64_t y = 0; y < height; ++y) {
            Progress.ReportRow(y);
            const std::uint8_t* out = packer.Row(y);
            // A pixel format without a stored layout ends the page here, before any strip tag is
            // added.
            if (out == nullptr) return;
            coder.row(out, packer.RowBytes());
            // Checked before finish, so a strip interrupted by an abort is dropped with the coder
            // instead of being written in part.
            if (aborting || Progress.Aborted()) return;
            ++in_strip;
            if (in_strip == rows_per_strip || y == height - 1) {
                coder.finish();
                // Read after finish, because only then has the offset moved past the strip. An
                // offset is pushed when a strip opens and its count when it closes, so the two
                // lists pair up by index.
                counts.push_back(Entries.Offset() - offsets.back());
                in_strip = 0;
                // No strip opens after the last row, which would leave an offset without a count.
                if (y != height - 1) offsets.push_back(Entries.Offset());
            }
        }
    }
    if (aborting || Progress.Aborted()) return;
    Entries.AddLong(tagRowsPerStrip, static_cast<std::uint32_t>(rows_per_strip));
    if (offsets.size() == 1) {
        Entries.AddLong(tagStripOffsets, offsets[0]);
        Entries.AddLong(tagStripByteCounts, counts[0]);
    } else {
        Entries.AddLongs(tagStripOffsets, offsets);
        Entries.AddLongs(tagStripByteCounts, counts);
    }
}

}  // namespace trovane
