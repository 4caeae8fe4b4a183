// Strips and tiles of one TIFF page into the picture: decompression, unpacking of small
// depths, the horizontal predictor, and the sample layouts into the picture's pixel format.
#include "io/tiff_internal.h"

#include <algorithm>
#include <cstring>

#include "io/ccitt_fax.h"
#include "io/checked_input.h"
#include "io/load_adjust.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

namespace {

bool is_ccitt(std::uint16_t c) {
    return c == tiffCompCCITTRLE || c == tiffCompFax3 || c == tiffCompFax4;
}

// The page is stored as one bit per pixel and becomes a pxBW1 picture as it stands.
bool bilevel(const TTIFFPageInfo& pg) {
    return pg.BitsPerSample == 1 && pg.SamplesPerPixel == 1 && pg.Photometric != tiffPhotoPalette;
}

// One strip or tile (or one plane of it) being decoded row by row.
struct RowSource {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t pos = 0;      // bytes consumed (uncompressed, PackBits, modified Huffman)
    std::int64_t bit_pos = 0;  // Group 3 and 4
    TiffLzwDecoderState* lzw = nullptr;
    std::vector<std::uint8_t> reference;  // two-dimensional fax coding: the row before
    std::vector<std::uint8_t> row;        // the decoded row, unpacked to a byte a sample
    // Kept from the first LZW row on, so that the destructor can release lzw without the page at
    // hand.
    TTiffLzwDecodeProc lzw_decoder = nullptr;

    // The call without data gives the state back. Two copies of a RowSource would both do so with
    // the same pointer, so it is not to be copied once decoding has begun.
    ~RowSource() {
        if (lzw != nullptr && lzw_decoder != nullptr) lzw_decoder(nullptr, 0, 0, lzw);
    }
};

// Undoes horizontal differencing on one row of Samples samples a pixel.
void undo_predictor(std::uint8_t* row, std::int64_t width, std::uint32_t spp, std::uint32_t bits,
                    bool little) {
    if (bits == 8) {
        const std::int64_t n = width * spp;
        // Runs forward, so the sample one pixel to the left is already restored when it is added:
        // 10, 2, 3 becomes 10, 12, 15. Sums wrap modulo 256, as the differences did.
        for (std::int64_t i = spp; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + row[i - spp]);
    } else if (bits == 16) {
        const std::int64_t n = width * spp;
        for (std::int64_t i = spp; i < n; ++i) {
            std::uint8_t* p = row + 2 * i;
            const std::uint8_t* q = row + 2 * (i - spp);
            if (little)
                put_le16(p, static_cast<std::uint16_t>(le16(p) + le16(q)));
            else
                put_be16(p, static_cast<std::uint16_t>(be16(p) + be16(q)));
        }
    }
}

// Decodes one stored row of RowBytes bytes into src.row (or points *out at the data for an
// uncompressed row of whole bytes). False, with the abort flag, when the data cannot give
// the row.
bool DecodeTIFFRow(RowSource& src, const TTIFFPageInfo& pg, std::int64_t width,
                   std::int64_t row_bytes, const std::uint8_t*& out, TPxIOProgress& progress) {
    auto fail = [&progress](const char* why) {
        progress.Refuse(why);
        return false;
    };
    const std::uint32_t bits = pg.BitsPerSample;
    std::uint8_t* row = src.row.data();
    out = row;
    switch (pg.Compression) {
    case tiffCompNone:
        // A strip cut short gives no more rows.
        if (src.pos + row_bytes > src.size) return fail("strip cut short");
        if (bits >= 8)
            out = src.data + src.pos;
        else
            std::memcpy(row, src.data + src.pos, static_cast<std::size_t>(row_bytes));
        src.pos += row_bytes;
        break;
    case tiffCompCCITTRLE: {
        if (src.pos >= src.size) return fail("fax data ended");
        const std::int64_t used = DecodeCCITTAlignedLine(
            row, src.data + src.pos, src.size - src.pos, static_cast<std::int32_t>(width),
            static_cast<int>(pg.FillOrder));
        src.pos += std::max<std::int64_t>(used, 0);
        break;
    }
    case tiffCompFax3:
        if ((pg.T4Options & 1) == 0)
            src.bit_pos =
                DecodeCCITTMHLine(row, src.data, src.size, static_cast<std::int32_t>(width),
                                  src.bit_pos, static_cast<int>(pg.FillOrder));
        else
            src.bit_pos = DecodeCCITT2DLine(row, src.data, src.size,
                                            static_cast<std::int32_t>(width), src.reference.data(),
                                            src.bit_pos, static_cast<int>(pg.FillOrder), true);
        break;
    case tiffCompFax4:
        src.bit_pos = DecodeCCITT2DLine(row, src.data, src.size, static_cast<std::int32_t>(width),
                                        src.reference.data(), src.bit_pos,
                                        static_cast<int>(pg.FillOrder), (pg.T4Options & 4) != 0);
        break;
    case tiffCompLZW: {
        const std::uint8_t* r =
            pg.LzwDecoder(src.data, src.size, static_cast<std::int32_t>(row_bytes), src.lzw);
        src.lzw_decoder = pg.LzwDecoder;
        if (r == nullptr) return fail("LZW gives no row");
        std::memcpy(row, r, static_cast<std::size_t>(row_bytes));
        break;
    }
    case tiffCompPackBits: {
        std::int64_t k = 0;
        while (k < row_bytes) {
            if (src.pos >= src.size) return fail("PackBits data ended");
            const int n = static_cast<std::int8_t>(src.data[src.pos++]);
            if (n >= 0) {
                if (src.pos + n + 1 > src.size) return fail("literal run past the data");
                const std::int64_t take = std::min<std::int64_t>(n + 1, row_bytes - k);
                std::memcpy(row + k, src.data + src.pos, static_cast<std::size_t>(take));
                k += take;
                src.pos += n + 1;  // a run past the row's end is consumed whole
            } else if (n != -128) {
                if (src.pos >= src.size) return fail("repeat run past the data");
                const std::int64_t take = std::min<std::int64_t>(1 - n, row_bytes - k);
                std::memset(row + k, src.data[src.pos++], static_cast<std::size_t>(take));
                k += take;
            }
        }
        break;
    }
    default: return fail("compression without a row decoder");
    }
    // Depths below 8 (other than bilevel pages) become a byte a sample.
    if (bits < 8 && !(bits == 1 && bilevel(pg))) {
        if (out != row) {
            std::memcpy(row, out, static_cast<std::size_t>(row_bytes));
            out = row;
        }
        const std::int64_t samples = width * pg.SamplesPerPixel;
        const unsigned mask = (1u << bits) - 1;
        // From the end backwards: the unpacked samples take more room than the packed ones.
        for (std::int64_t i = samples - 1; i >= 0; --i) {
            const std::int64_t bit = i * bits;
            const std::uint8_t* p = row + bit / 8;
            const unsigned word =
                static_cast<unsigned>(p[0]) << 8 | (bit / 8 + 1 < row_bytes ? p[1] : 0);
            row[i] = static_cast<std::uint8_t>(word >> (16 - bits - bit % 8) & mask);
        }
    }
    if (pg.Predictor == 2 && pg.Compression == tiffCompLZW)
        undo_predictor(row, width, pg.SamplesPerPixel, bits, pg.LittleEndian);
    return true;
}

// Where the decoded rows go: rows FirstRow on of Bitmap, from pixel column X; alpha samples
// into the page's mask at (MaskX + x, MaskY + row).
struct Target {
    // For strips this is the page's picture, and first_row and mask_y are the same. For tiles it
    // is a temporary picture of one tile, filled from row 0, while the mask is the page's own and
    // needs the tile's corner added.
    TPxBitmap& bitmap;
    std::int64_t first_row;
    std::int64_t mask_x;
    std::int64_t mask_y;
};

// The largest value must come out as 255, which a plain shift would not give: at 4 bits 7 becomes
// 7 * 255 / 15 = 119 and 15 becomes 255. v must not exceed the depth's maximum; the mask used in
// unpacking sees to that.
std::uint8_t scale_to_8(std::uint8_t v, std::uint32_t bits) {
    if (bits >= 8) return v;
    const unsigned top = (1u << bits) - 1;
    return static_cast<std::uint8_t>(v * 255u / top);
}

TRGB map_color(const TTIFFPageInfo& pg, unsigned index) {
    return index < pg.ColorMap.size() ? pg.ColorMap[index] : TRGB{0, 0, 0};
}

void set_alpha(const TTIFFPageInfo& pg, const Target& t, std::int64_t x, std::int64_t r,
               std::uint8_t a) {
    if (pg.Mask == nullptr) return;
    pg.Mask->SetPixel(static_cast<int>(t.mask_x + x), static_cast<int>(t.mask_y + r), a);
}

// One decoded row of a page and where it goes: picture row Dest of Target row R; Scratch
// holds at least 4 bytes a pixel.
struct RowJob {
    const TTIFFPageInfo& pg;
    const Target& t;
    std::int64_t r;
    const std::uint8_t* s;
    std::uint8_t* d;
    std::int64_t width;
    std::vector<std::uint8_t>& scratch;
    TPxPixelFormat fmt;
    bool alpha_wanted;

    std::uint16_t word(const std::uint8_t* p) const { return pg.LittleEndian ? le16(p) : be16(p); }
    void alpha(std::int64_t x, std::uint8_t a) const { set_alpha(pg, t, x, r, a); }
};

void convert_rgb8(const RowJob& j) {
    const std::uint32_t spp = j.pg.SamplesPerPixel;
    const std::uint8_t* s = j.s;
    std::uint8_t* d = j.d;
    if (spp == 4 && j.alpha_wanted) {
        for (std::int64_t x = 0; x < j.width; ++x, s += 4, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            j.alpha(x, s[3]);
        }
        return;
    }
    const std::uint8_t* rgb = s;
    if (spp != 3) {
        for (std::int64_t x = 0; x < j.width; ++x) std::memcpy(&j.scratch[3 * x], s + spp * x, 3);
        rgb = j.scratch.data();
    }
    PixelConversionHook(rgb, pxrfRgb, d, pxrfBgr, static_cast<std::int32_t>(j.width), j.pg.Params);
}

void convert_rgb16(const RowJob& j) {
    const std::uint32_t spp = j.pg.SamplesPerPixel;
    const std::uint8_t* s = j.s;
    std::uint8_t* d = j.d;
    if (j.fmt == pxRGB48) {
        for (std::int64_t x = 0; x < j.width; ++x, s += 2 * spp, d += 6)
            for (int c = 0; c < 3; ++c) put_le16(d + 2 * c, j.word(s + 2 * c));
        return;
    }
    std::vector<std::uint8_t> rgb48(static_cast<std::size_t>(6 * j.width));
    for (std::int64_t x = 0; x < j.width; ++x) {
        std::memcpy(&rgb48[static_cast<std::size_t>(6 * x)], s + 2 * spp * x, 6);
        if (spp == 4 && j.alpha_wanted)
            j.alpha(x, s[2 * spp * x + 6 + (j.pg.LittleEndian ? 1 : 0)]);
    }
    PixelConversionHook(rgb48.data(), j.pg.LittleEndian ? pxrfRgb48 : pxrfRgb48Swapped, d, pxrfBgr,
                        static_cast<std::int32_t>(j.width), j.pg.Params);
}

// 5-5-5 pixels in one little-endian word.
void convert_rgb555(const RowJob& j) {
    std::uint8_t* d = j.d;
    for (std::int64_t x = 0; x < j.width; ++x, d += 3) {
        const unsigned w = le16(j.s + 2 * x);
        d[2] = static_cast<std::uint8_t>((w >> 10 & 31) * 8);
        d[1] = static_cast<std::uint8_t>((w >> 5 & 31) * 8);
        d[0] = static_cast<std::uint8_t>((w & 31) * 8);
    }
}

void convert_palette(const RowJob& j) {
    std::uint8_t* d = j.d;
    if (j.pg.SamplesPerPixel == 2) {
        for (std::int64_t x = 0; x < j.width; ++x, d += 3) {
            const TRGB c = map_color(j.pg, j.s[2 * x]);
            std::memcpy(d, &c, 3);
            if (j.alpha_wanted) j.alpha(x, j.s[2 * x + 1]);
        }
        return;
    }
    if (j.fmt == pxPalette8) {
        std::memcpy(d, j.s, static_cast<std::size_t>(j.width));
        return;
    }
    for (std::int64_t x = 0; x < j.width; ++x, d += 3) {
        const TRGB c = map_color(j.pg, j.s[x]);
        std::memcpy(d, &c, 3);
    }
}

// A bilevel row is inverted unless it already has pxBW1's set-bit-is-white: the fax decoders
// give white as 1 bits.
void convert_bilevel(const RowJob& j) {
    const std::uint16_t ph = j.pg.Photometric;
    const bool ccitt = is_ccitt(j.pg.Compression);
    const bool invert =
        (ph == tiffPhotoMinIsWhite && !ccitt) || (ph == tiffPhotoMinIsBlack && ccitt);
    const std::int64_t n = (j.width + 7) / 8;
    if (invert)
        for (std::int64_t i = 0; i < n; ++i) j.d[i] = static_cast<std::uint8_t>(~j.s[i]);
    else
        std::memcpy(j.d, j.s, static_cast<std::size_t>(n));
    if (j.width % 8 != 0) j.d[n - 1] &= static_cast<std::uint8_t>(0xFF00u >> (j.width % 8));
}

void convert_grey8(const RowJob& j) {
    const std::uint32_t spp = j.pg.SamplesPerPixel;
    for (std::int64_t x = 0; x < j.width; ++x) {
        std::uint8_t v = scale_to_8(j.s[spp * x], j.pg.BitsPerSample);
        if (j.pg.Photometric == tiffPhotoMinIsWhite) v = static_cast<std::uint8_t>(255 - v);
        if (j.fmt == pxGray8) {
            j.d[x] = v;
        } else {
            j.d[3 * x] = j.d[3 * x + 1] = j.d[3 * x + 2] = v;
        }
        if (spp == 2 && j.alpha_wanted) j.alpha(x, j.s[2 * x + 1]);
    }
}

void convert_grey16(const RowJob& j) {
    // Look@Molli writes 12-bit data in 16-bit samples.
    const int shift = j.pg.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
    for (std::int64_t x = 0; x < j.width; ++x) {
        unsigned v = j.word(j.s + 2 * x);
        if (j.pg.Photometric == tiffPhotoMinIsWhite) v = 65535 - v;
        if (j.fmt == pxGray16) {
            put_le16(j.d + 2 * x, v);
        } else {
            const std::uint8_t g = static_cast<std::uint8_t>(std::min(255u, v >> shift));
            j.d[3 * x] = j.d[3 * x + 1] = j.d[3 * x + 2] = g;
        }
    }
}

void convert_cmyk(const RowJob& j) {
    const std::uint32_t spp = j.pg.SamplesPerPixel, bits = j.pg.BitsPerSample;
    std::uint8_t* inks = j.fmt == pxCMYK ? j.d : j.scratch.data();
    for (std::int64_t x = 0; x < j.width; ++x)
        for (int c = 0; c < 4; ++c) {
            // 16-bit inks are scaled to 8 bits with rounding, as every other reader does.
            const std::uint8_t v =
                bits == 8 ? j.s[spp * x + c]
                          : static_cast<std::uint8_t>(
                                (j.word(j.s + 8 * x + 2 * c) * 255u + 32767u) / 65535u);
            inks[4 * x + c] = static_cast<std::uint8_t>(255 - v);
        }
    if (j.fmt != pxCMYK)
        PixelConversionHook(inks, pxrfCmyk, j.d, pxrfBgr, static_cast<std::int32_t>(j.width),
                            j.pg.Params);
}

void convert_lab(const RowJob& j) {
    PixelConversionHook(j.s, pxrfCieLab, j.d, pxrfBgr, static_cast<std::int32_t>(j.width),
                        j.pg.Params);
}

// The converter of the page's sample layout; null for a layout that leaves the rows as the
// picture held them.
void (*row_converter(const TTIFFPageInfo& pg))(const RowJob&) {
    const std::uint32_t spp = pg.SamplesPerPixel, bits = pg.BitsPerSample;
    const std::uint16_t ph = pg.Photometric;
    const bool grey = ph == tiffPhotoMinIsWhite || ph == tiffPhotoMinIsBlack;
    if (ph == tiffPhotoRGB && spp >= 3 && bits == 8) return convert_rgb8;
    if (ph == tiffPhotoRGB && spp >= 3 && bits == 16) return convert_rgb16;
    if (ph == tiffPhotoRGB && spp == 1 && bits == 16) return convert_rgb555;
    if (ph == tiffPhotoPalette && ((spp == 2 && bits == 8) || (spp == 1 && bits <= 8)))
        return convert_palette;
    if (grey && bits == 1 && spp == 1) return convert_bilevel;
    if (grey && (spp == 1 || spp == 2) && bits <= 8) return convert_grey8;
    if (grey && spp == 1 && bits == 16) return convert_grey16;
    if (ph == tiffPhotoSeparated && spp >= 4 && (bits == 8 || (bits == 16 && spp == 4)))
        return convert_cmyk;
    if (ph == tiffPhotoCIELab && spp == 3 && bits == 8) return convert_lab;
    return nullptr;
}

// One decoded row into the picture. Scratch holds at least 4 bytes a pixel.
void convert_row(const TTIFFPageInfo& pg, const Target& t, std::int64_t r, const std::uint8_t* s,
                 std::int64_t width, std::vector<std::uint8_t>& scratch) {
    std::uint8_t* d = t.bitmap.ScanLine(static_cast<int>(t.first_row + r));
    const auto convert = row_converter(pg);
    if (convert == nullptr) return;
    convert(RowJob{pg, t, r, s, d, width, scratch, t.bitmap.PixelFormat(),
                   !pg.NoAlpha && pg.Mask != nullptr});
}

// Stored bytes of one row of Width pixels (all samples of a pixel together).
std::int64_t row_bytes_of(const TTIFFPageInfo& pg, std::int64_t width, std::uint32_t samples) {
    return (static_cast<std::int64_t>(samples) * width * pg.BitsPerSample + 7) / 8;
}

void prepare(RowSource& src, const TTIFFPageInfo& pg, const std::uint8_t* data, std::int64_t size,
             std::int64_t width, std::int64_t row_bytes) {
    src.data = data;
    src.size = size;
    // Room for the unpacked row (a byte a sample) and for whole fax rows.
    const std::int64_t unpacked = width * pg.SamplesPerPixel * (pg.BitsPerSample > 8 ? 2 : 1);
    // The larger of the two sizes is needed because unpacking happens in place: 10 samples of 4
    // bits arrive as 5 bytes and end up as 10.
    src.row.assign(static_cast<std::size_t>(std::max(row_bytes, unpacked) + 8), 0);
    // Fax coding takes the row above the first one as all white, and each strip starts anew.
    if (is_ccitt(pg.Compression))
        src.reference.assign(static_cast<std::size_t>((width + 7) / 8 + 8), 0xFF);
}

// Rows of one strip or tile of the contiguous layout.
void DecodeTIFFStrips(TTIFFPageInfo& pg, const Target& t, const std::uint8_t* data,
                      std::int64_t size, std::int64_t width, std::int64_t rows,
                      TPxIOProgress& progress) {
    const std::int64_t row_bytes = row_bytes_of(pg, width, pg.SamplesPerPixel);
    RowSource src;
    prepare(src, pg, data, size, width, row_bytes);
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(4 * width + 8));
    for (std::int64_t r = 0; r < rows && !progress.Aborted(); ++r) {
        const std::uint8_t* row = nullptr;
        if (!DecodeTIFFRow(src, pg, width, row_bytes, row, progress)) return;
        convert_row(pg, t, r, row, width, scratch);
        ++progress.RowCounter;
        progress.ReportRows();
    }
}

// Three (or four) planes of 8-bit RGB: each decoded on its own.
void DecodeTIFFPlanarStrip(TTIFFPageInfo& pg, const Target& t,
                           std::vector<std::vector<std::uint8_t>>& planes, std::int64_t width,
                           std::int64_t rows, TPxIOProgress& progress) {
    TTIFFPageInfo one = pg;
    one.SamplesPerPixel = 1;
    const std::int64_t row_bytes = row_bytes_of(one, width, 1);
    const std::size_t n = planes.size();
    std::vector<RowSource> src(n);
    for (std::size_t k = 0; k < n; ++k)
        prepare(src[k], one, planes[k].data(), static_cast<std::int64_t>(planes[k].size()), width,
                row_bytes);
    std::vector<std::uint8_t> pixel(static_cast<std::size_t>(n * width + 8));
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(4 * width + 8));
    for (std::int64_t r = 0; r < rows && !progress.Aborted(); ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* row = nullptr;
            if (!DecodeTIFFRow(src[k], one, width, row_bytes, row, progress)) return;
            for (std::int64_t x = 0; x < width; ++x) pixel[n * x + k] = row[x];
        }
        convert_row(pg, t, r, pixel.data(), width, scratch);
        ++progress.RowCounter;
        progress.ReportRows();
    }
}

// A JPEG strip or tile through the JPEG codec, into the picture at (x, FirstRow).
void decode_jpeg(TTIFFPageInfo& pg, const Target& t, std::int64_t x, const std::uint8_t* data,
                 std::int64_t size, bool single, TPxIOProgress& progress) {
    if (TiffJpegReadHook == nullptr) {
        progress.Refuse("no JPEG codec for strips");
        return;
    }
    TPxMemStream image(data, size);
    std::unique_ptr<TPxMemStream> tables;
    if (!pg.JPEGTables.empty())
        tables = std::make_unique<TPxMemStream>(pg.JPEGTables.data(),
                                                static_cast<std::int64_t>(pg.JPEGTables.size()));
    TPxBitmap temp;
    temp.SetMemoryThreshold(INT64_MAX);
    TPxIOProgress local;
    local.AbortFlag = progress.AbortFlag;
    if (single) {
        local = progress;
    } else {
        ++progress.RowCounter;
        progress.Report(
            static_cast<int>(std::min(100.0, progress.RowCounter * progress.PercentPerStrip)));
    }
    // A parameter object of its own: the caller's scale must not shrink the strip, and the
    // strip's size and other values must not replace the page's.
    TIOParamsVals params(nullptr);
    const bool raw_rgb = tables != nullptr && pg.Photometric == tiffPhotoRGB;
    // RGB with an extra sample: the four samples are four components with no colour transform,
    // which the codec takes for CMYK. Read natively they arrive as stored: red, green, blue,
    // alpha.
    const bool rgba = pg.Photometric == tiffPhotoRGB && pg.SamplesPerPixel >= 4;
    params.NativePixelFormat = rgba;
    try {
        TiffJpegReadHook(image, tables.get(), temp, params, local, false, raw_rgb, false, true,
                         false);
    } catch (...) {
        progress.Refuse("JPEG codec threw");
        return;
    }
    if (progress.Aborted() || temp.IsEmpty()) {
        progress.Refuse("JPEG strip refused");
        return;
    }
    if (rgba && temp.PixelFormat() == pxCMYK) {
        TPxBitmap rgb;
        rgb.SetMemoryThreshold(INT64_MAX);
        rgb.Allocate(temp.Width(), temp.Height(), pxRGB24);
        for (int y = 0; y < temp.Height(); ++y) {
            const std::uint8_t* s = temp.ScanLine(y);
            std::uint8_t* d = rgb.ScanLine(y);
            for (int i = 0; i < temp.Width(); ++i, s += 4, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                set_alpha(pg, t, i, y, s[3]);
            }
        }
        temp.Assign(rgb);
    } else {
        if (temp.PixelFormat() != pxRGB24) temp.SetPixelFormat(pxRGB24);
        if (raw_rgb)
            for (int y = 0; y < temp.Height(); ++y) {
                std::uint8_t* p = temp.ScanLine(y);
                for (int i = 0; i < temp.Width(); ++i) std::swap(p[3 * i], p[3 * i + 2]);
            }
    }
    if (t.bitmap.PixelFormat() != pxRGB24) temp.SetPixelFormat(t.bitmap.PixelFormat());
    temp.CopyRectTo(t.bitmap, 0, 0, static_cast<int>(x), static_cast<int>(t.first_row),
                    temp.Width(), temp.Height());
}

// The bytes of one strip or tile as the stream holds them; empty when its offset lies outside.
// The bits of each byte are put in the usual order for a page of FillOrder 2 (the fax decoders
// take the order themselves).
std::vector<std::uint8_t> read_block(TPxInput& in, const TTIFFDirectory& dir,
                                     const TTIFFPageInfo& pg, std::int64_t offset,
                                     std::int64_t count) {
    std::vector<std::uint8_t> buf;
    const std::int64_t at = dir.Base + offset;
    if (at < 0 || at >= in.end) return buf;
    if (count <= 0 || count > in.end - at) count = in.end - at;
    buf.resize(static_cast<std::size_t>(count));
    if (!in.ReadAt(at, buf.data(), count)) buf.clear();
    if (pg.FillOrder == 2 && !is_ccitt(pg.Compression))
        for (auto& b : buf) b = ReverseByteBits(b);
    return buf;
}

bool layout_supported(const TTIFFPageInfo& pg) {
    const std::uint32_t spp = pg.SamplesPerPixel, bits = pg.BitsPerSample;
    const std::uint16_t ph = pg.Photometric;
    if (pg.Compression == tiffCompJPEG) return true;  // the JPEG codec knows its own layouts
    if (pg.Predictor != 1 && !(pg.Predictor == 2 && (bits == 8 || bits == 16))) return false;
    if (is_ccitt(pg.Compression) && !(bits == 1 && spp == 1)) return false;
    if (ph == tiffPhotoRGB)
        return (spp >= 3 && (bits == 8 || bits == 16)) || (spp == 1 && bits == 16);
    if (ph == tiffPhotoPalette) return (spp == 1 && bits <= 8) || (spp == 2 && bits == 8);
    if (ph == tiffPhotoMinIsWhite || ph == tiffPhotoMinIsBlack)
        return (spp == 1 && (bits <= 8 || bits == 16)) || (spp == 2 && bits == 8);
    if (ph == tiffPhotoSeparated) return spp >= 4 && (bits == 8 || (bits == 16 && spp == 4));
    if (ph == tiffPhotoCIELab) return spp == 3 && bits == 8;
    return false;
}

std::int64_t count_at(const std::vector<std::int64_t>& counts, std::size_t i) {
    return i < counts.size() ? counts[i] : 0;
}

}  // namespace

void ReadTIFFStrips(const TTIFFDirectory& Dir, TTIFFPageInfo& Page, TPxBitmap& Bitmap,
                    TPxIOProgress& Progress) {
    TPxInput in{*Dir.Stream, Progress};
    if (!layout_supported(Page)) {
        Bitmap.FreeImage(true);  // not one row decoded: no picture
        in.Fail("strip layout no decoder knows");
        return;
    }
    const std::int64_t height = Page.ImageLength, width = Page.ImageWidth;
    const std::int64_t rps = Page.RowsPerStrip;
    Progress.StartRows(static_cast<double>(height));
    Progress.PercentPerStrip =
        100.0 / static_cast<double>(std::max<std::size_t>(1, Page.StripOffsets.size()));
    const bool jpeg = Page.Compression == tiffCompJPEG;
    // A page of one sample stored "separately" is the same as a contiguous one.
    const std::uint16_t planar = Page.SamplesPerPixel == 1 ? 1 : Page.PlanarConfig;
    if (planar == 1) {
        std::int64_t row = 0;
        for (std::size_t i = 0; i < Page.StripOffsets.size() && row < height && !Progress.Aborted();
             ++i) {
            const std::vector<std::uint8_t> buf =
                read_block(in, Dir, Page, Page.StripOffsets[i], count_at(Page.StripByteCounts, i));
            const std::int64_t rows = std::min(rps, height - row);
            const Target t{Bitmap, row, 0, row};
            if (buf.empty()) {
                // Data cut before the first strip: not one row, no picture.
                if (i == 0) Bitmap.FreeImage(true);
                in.Fail("strip past the end");
                return;
            }
            if (jpeg) {
                decode_jpeg(Page, t, 0, buf.data(), static_cast<std::int64_t>(buf.size()),
                            Page.StripOffsets.size() == 1, Progress);
                // A strip the JPEG codec refuses puts no row in place: without a first one,
                // no picture.
                if (i == 0 && Progress.Aborted()) Bitmap.FreeImage(true);
            } else {
                DecodeTIFFStrips(Page, t, buf.data(), static_cast<std::int64_t>(buf.size()), width,
                                 rows, Progress);
            }
            row += rps;
        }
    } else if (planar == 2) {
        const std::uint32_t planes = Page.SamplesPerPixel;
        if (jpeg || Page.Photometric != tiffPhotoRGB || Page.BitsPerSample != 8 ||
            (planes != 3 && planes != 4)) {
            Bitmap.FreeImage(true);  // planes no decoder here knows: no picture
            in.Fail("planes no decoder knows");
            return;
        }
        const std::size_t n = Page.StripOffsets.size() / planes;
        std::int64_t row = 0;
        for (std::size_t i = 0; i < n && row < height && !Progress.Aborted(); ++i) {
            std::vector<std::vector<std::uint8_t>> bufs(planes);
            for (std::uint32_t k = 0; k < planes; ++k) {
                const std::size_t at = i + k * n;
                bufs[k] = read_block(in, Dir, Page, Page.StripOffsets[at],
                                     count_at(Page.StripByteCounts, at));
            }
            if (std::any_of(bufs.begin(), bufs.end(), [](const auto& b) { return b.empty(); })) {
                if (i == 0) Bitmap.FreeImage(true);
                in.Fail("plane past the end");
                return;
            }
            const Target t{Bitmap, row, 0, row};
            DecodeTIFFPlanarStrip(Page, t, bufs, width, std::min(rps, height - row), Progress);
            row += rps;
        }
    }
}

void ReadTIFFTiles(const TTIFFDirectory& Dir, TTIFFPageInfo& Page, TPxBitmap& Bitmap,
                   TPxIOProgress& Progress) {
    const std::int64_t height = Page.ImageLength, width = Page.ImageWidth;
    const std::int64_t tw = Page.TileWidth, tl = Page.TileLength;
    Progress.StartRows(static_cast<double>(height));
    Progress.PercentPerStrip =
        100.0 / static_cast<double>(std::max<std::size_t>(1, Page.TileOffsets.size()));
    TPxInput in{*Dir.Stream, Progress};
    const std::uint16_t planar = Page.SamplesPerPixel == 1 ? 1 : Page.PlanarConfig;
    const TPxPixelFormat fmt = Bitmap.PixelFormat();
    const char* refused = nullptr;
    if (planar != 1)
        refused = "tiles in planes";
    else if (!layout_supported(Page))
        refused = "tile layout no decoder knows";
    else if (fmt != pxRGB24 && fmt != pxBW1 && fmt != pxGray8 && fmt != pxPalette8 &&
             fmt != pxGray16)
        refused = "tile pixel format";
    if (refused != nullptr) {
        Bitmap.FreeImage(true);  // not one tile decoded: no picture
        in.Fail(refused);
        return;
    }
    // Each tile is decoded whole into a picture of its own and copied into the page clipped:
    // edge tiles reach past the page, and a tile outside the grid has nowhere to go.
    TPxBitmap tile;
    tile.SetMemoryThreshold(INT64_MAX);
    tile.Allocate(static_cast<int>(tw), static_cast<int>(tl), fmt);
    if (fmt == pxPalette8)
        for (int k = 0; k < 256; ++k) {
            TRGB c;
            Bitmap.GetPaletteEntry(k, c);
            tile.SetPaletteEntry(k, c);
        }
    const std::int64_t across = (width + tw - 1) / tw;
    const std::int64_t down = (height + tl - 1) / tl;
    const std::size_t tiles = static_cast<std::size_t>(
        std::min<std::int64_t>(across * down, static_cast<std::int64_t>(Page.TileOffsets.size())));
    const bool jpeg = Page.Compression == tiffCompJPEG;
    for (std::size_t i = 0; i < tiles && !Progress.Aborted(); ++i) {
        const std::int64_t tx = static_cast<std::int64_t>(i) % across * tw;
        const std::int64_t ty = static_cast<std::int64_t>(i) / across * tl;
        const std::vector<std::uint8_t> buf =
            read_block(in, Dir, Page, Page.TileOffsets[i], count_at(Page.TileByteCounts, i));
        if (buf.empty()) {
            if (i == 0) Bitmap.FreeImage(true);  // not one tile: no picture
            in.Fail("tile past the end");
            return;
        }
        const Target t{tile, 0, tx, ty};
        if (jpeg) {
            decode_jpeg(Page, t, 0, buf.data(), static_cast<std::int64_t>(buf.size()), tiles == 1,
                        Progress);
            if (i == 0 && Progress.Aborted()) {
                Bitmap.FreeImage(true);  // not one tile decoded: no picture
                return;
            }
        } else {
            const std::int32_t counter = Progress.RowCounter;
            DecodeTIFFStrips(Page, t, buf.data(), static_cast<std::int64_t>(buf.size()), tw, tl,
                             Progress);
            // Progress counts the rows of the page, once for each row of tiles.
            Progress.RowCounter = counter + static_cast<std::int32_t>(
                                                tx + tw >= width ? std::min(tl, height - ty) : 0);
        }
        tile.CopyRectTo(Bitmap, 0, 0, static_cast<int>(tx), static_cast<int>(ty),
                        static_cast<int>(tw), static_cast<int>(tl));
    }
}

}  // namespace trovane
