#include "io/tga_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "io/block_input.h"
#include "io/checked_input.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/pixel_format.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr int kHeaderSize = 18;
constexpr int kFooterSize = 26;
constexpr int kExtensionSize = 495;
// sizeof counts the NUL, so the signature takes 18 bytes, and 8 + 18 = 26 ends exactly at
// kFooterSize. The compare when reading and the copy when writing both depend on that.
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // and a NUL, at offset 8 of the footer
// Descriptor bits.
constexpr std::uint8_t kRightToLeft = 0x10;
constexpr std::uint8_t kTopToBottom = 0x20;
// The descriptor's low four bits hold the number of alpha bits per pixel; this is the value 8 in
// that count, tested as a bit when reading.
constexpr std::uint8_t kAlphaBits8 = 0x08;
// Packet header: bit 7 a run, the low 7 bits the count less one.
constexpr std::uint8_t kRunPacket = 0x80;
// Seven bits hold count less one, so 127 + 1 = 128 is the longest packet the encoder may form.
constexpr int kMaxPacket = 128;
// The extension area's text fields: 41 bytes, the last a NUL.
constexpr int kTextField = 41;

// Types 9, 10 and 11 are the run-length coded forms of 1, 2 and 3, which is why the writer adds 8
// for them.
bool known_type(int t) { return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11; }
// A depth of 4 passes here so that a parameters-only read succeeds; ReadTGA refuses it later,
// before any pixel is decoded.
bool known_depth(int d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

// The field need not hold a NUL: the scan stops at n, so a completely filled field gives all n
// bytes.
std::string text_field(const std::uint8_t* p, int n) {
    int len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
}

// The pixel data through a block buffer; past the end of the stream it yields 0.
class PixelReader : private TPxBlockInput {
public:
    PixelReader(platform::TStream& s, std::int64_t end)
        : TPxBlockInput(s, std::max<std::int64_t>(0, end - s.Position())) {}

    std::uint8_t Byte() {
        if (m_pos == m_fill && !refill()) {
            m_short = true;
            return 0;
        }
        return m_buf[m_pos++];
    }
    void Bytes(std::uint8_t* dst, std::size_t n) {
        while (n > 0) {
            if (m_pos == m_fill && !refill()) {
                std::memset(dst, 0, n);
                m_short = true;
                return;
            }
            const std::size_t k = std::min(n, m_fill - m_pos);
            std::memcpy(dst, m_buf.data() + m_pos, k);
            m_pos += k;
            dst += k;
            n -= k;
        }
    }

    // The data ended: a read gave zeros.
    bool Short() const { return m_short; }

private:
    bool m_short = false;
};

// The header's fields widened to int, so that sums and products of the 16-bit values do not wrap
// at 65535.
struct Header {
    int id_length = 0;
    int map_type = 0;
    int image_type = 0;
    int map_first = 0;
    int map_length = 0;
    int map_entry_bits = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::uint8_t descriptor = 0;
    bool rle() const { return image_type >= 9; }
    bool grey() const { return image_type == 3 || image_type == 11; }
};

// What a pixel of the file decodes to.
struct Pixel {
    TRGB c{0, 0, 0};
    std::uint8_t a = 255;
};

// Turns pixel data into rows. The packet state lives here rather than in Row because a packet may
// cross a row's end: with a width of 100, a run of 128 fills one row and leaves pending at 28 for
// the next. Rows must therefore be asked for in file order, with none skipped.
struct Decoder {
    const Header& h;
    PixelReader& in;
    const TRGB (&table)[256];
    const std::uint8_t (&map_alpha)[256];
    bool map_has_alpha;
    // A packet left over from the row before: its pixels still to come, and a run's value.
    int pending = 0;
    bool pending_run = false;
    Pixel run_value;
    std::uint8_t run_byte = 0;

    // Reads one pixel of the file's depth, also used for the value of a run packet. Depths 1 and 4
    // must not reach it: they would fall into the default case and consume four bytes.
    Pixel read_pixel() {
        Pixel p;
        switch (h.depth) {
        case 8: {
            const std::uint8_t i = in.Byte();
            p.c = table[i];
            // Alpha comes from the map only if its entries had four bytes; otherwise the pixel
            // keeps 255.
            if (map_has_alpha) p.a = map_alpha[i];
            break;
        }
        case 16: {
            // The low byte is read in a statement of its own because the two operands of | have no
            // fixed order of evaluation.
            const std::uint8_t lo = in.Byte();
            if (h.grey()) {
                // A grey level and its alpha.
                p.c = TRGB{lo, lo, lo};
                p.a = in.Byte();
                break;
            }
            const std::uint32_t w = static_cast<std::uint32_t>(lo | in.Byte() << 8);
            // Five bits a channel, blue lowest, are shifted up to eight: 0x7C00 gives red 31 << 3
            // = 248 with green and blue 0. The top bit is ignored, and full intensity comes out as
            // 248, not 255.
            p.c = TRGB{static_cast<std::uint8_t>((w & 31) << 3),
                       static_cast<std::uint8_t>(((w >> 5) & 31) << 3),
                       static_cast<std::uint8_t>(((w >> 10) & 31) << 3)};
            break;
        }
        case 24: {
            std::uint8_t b[3];
            in.Bytes(b, 3);
            p.c = TRGB{b[0], b[1], b[2]};
            break;
        }
        default: {
            std::uint8_t b[4];
            in.Bytes(b, 4);
            p.c = TRGB{b[0], b[1], b[2]};
            p.a = b[3];
            break;
        }
        }
        return p;
    }

    // A row of width pixels into colours and alpha values.
    void Row(TRGB* out, std::uint8_t* alpha) {
        const int n = h.width;
        if (!h.rle()) {
            // The file's byte order is that of TRGB, so the row is read straight into the colours.
            // alpha is left untouched, which is why ReadTGA fills it with 255 beforehand.
            if (h.depth == 24) {
                in.Bytes(reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(3 * n));
                return;
            }
            for (int x = 0; x < n; ++x) {
                const Pixel p = read_pixel();
                out[x] = p.c;
                alpha[x] = p.a;
            }
            return;
        }
        int x = 0;
        while (x < n) {
            if (pending == 0) {
                // A header byte of 0x83 means a run of 4 pixels with one value following; 0x03
                // means 4 pixels stored singly. Past the end of the data the byte is 0, a raw
                // packet of one zero pixel, so the loop still advances and the row is completed.
                const std::uint8_t ph = in.Byte();
                pending = (ph & 0x7F) + 1;
                pending_run = (ph & kRunPacket) != 0;
                if (pending_run) run_value = read_pixel();
            }
            // Takes only what fits in this row; the rest of the packet stays in pending for the
            // next call.
            const int k = std::min(pending, n - x);
            if (pending_run) {
                std::fill(out + x, out + x + k, run_value.c);
                std::memset(alpha + x, run_value.a, static_cast<std::size_t>(k));
            } else if (h.depth == 24) {
                // Stored as the picture keeps them; no alpha.
                in.Bytes(reinterpret_cast<std::uint8_t*>(out + x), static_cast<std::size_t>(3 * k));
            } else {
                for (int i = 0; i < k; ++i) {
                    const Pixel p = read_pixel();
                    out[x + i] = p.c;
                    alpha[x + i] = p.a;
                }
            }
            pending -= k;
            x += k;
        }
    }

    // A one-bit row: (width + 7) / 8 bytes, coded bytewise when run-length coded.
    void BitRow(std::uint8_t* out, int bytes) {
        if (!h.rle()) {
            in.Bytes(out, static_cast<std::size_t>(bytes));
            return;
        }
        int x = 0;
        // Here x and pending count bytes, not pixels: a row 10 pixels wide is 2 bytes, and a run
        // of 2 repeats one byte for both. Packets may cross rows as they do in Row.
        while (x < bytes) {
            if (pending == 0) {
                const std::uint8_t ph = in.Byte();
                pending = (ph & 0x7F) + 1;
                pending_run = (ph & kRunPacket) != 0;
                if (pending_run) run_byte = in.Byte();
            }
            const int k = std::min(pending, bytes - x);
            if (pending_run)
                std::memset(out + x, run_byte, static_cast<std::size_t>(k));
            else
                in.Bytes(out + x, static_cast<std::size_t>(k));
            pending -= k;
            x += k;
        }
    }
};

// Mirrors a one-bit row in place, highest bit first. With a width of 10, pixel 0 comes from pixel
// 9, which is bit 6 of byte 1. The padding bits stay out of it: simply reversing the bytes and
// their bits would move the padding to the left edge.
void reverse_bits(std::uint8_t* row, int width) {
    // The copy is needed because the row is cleared and then rebuilt by setting bits only.
    std::vector<std::uint8_t> copy(row, row + (width + 7) / 8);
    std::memset(row, 0, copy.size());
    for (int x = 0; x < width; ++x) {
        const int from = width - 1 - x;
        if ((copy[static_cast<std::size_t>(from >> 3)] >> (7 - (from & 7))) & 1)
            row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
}

// The extension area's fields, when the footer names one that the stream holds.
void read_extension(platform::TStream& s, std::int64_t start, TIOParamsVals& params) {
    // Leaves the stream wherever the last read ended, so the caller has to seek back. Each early
    // return leaves the defaults already set in params.
    const std::int64_t size = s.Size();
    if (size - start < kFooterSize) return;  // no room for a footer
    std::uint8_t f[kFooterSize];
    s.SetPosition(size - kFooterSize);
    if (s.Read(f, kFooterSize) != kFooterSize) return;
    if (std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) return;
    // The offset counts from the picture's start, not the stream's. Zero means there is no
    // extension area, and the whole 495 bytes must fit in the stream.
    const std::uint32_t offset = le32(f);
    if (offset == 0 || offset > static_cast<std::uint64_t>(size - start) ||
        static_cast<std::int64_t>(offset) + kExtensionSize > size - start)
        return;
    std::uint8_t e[kExtensionSize];
    s.SetPosition(start + offset);
    if (s.Read(e, kExtensionSize) != kExtensionSize) return;
    params.TgaAuthor = text_field(e + 2, kTextField);
    const int month = le16(e + 367), day = le16(e + 369), year = le16(e + 371);
    const int hour = le16(e + 373), minute = le16(e + 375), second = le16(e + 377);
    platform::TDateTime date = 0, time = 0;
    // The date is taken only if all six parts are plausible and both encoders accept them; an
    // all-zero date, which means none given, keeps the caller's default.
    if (month > 0 && day > 0 && year > 0 && year < 2500 && month <= 12 && day <= 31 && hour < 24 &&
        minute < 60 && second < 60 && platform::TryEncodeDate(year, month, day, date) &&
        platform::TryEncodeTime(hour, minute, second, 0, time))
        params.TgaDate = date + time;
    params.TgaJobName = text_field(e + 379, kTextField);
    // The file holds red at 471, then green and blue, while TRGB lists blue first, hence the
    // falling offsets.
    params.TgaKeyColor = TRGB{e[473], e[472], e[471]};
    const int an = le16(e + 474), ad = le16(e + 476), gn = le16(e + 478), gd = le16(e + 480);
    // A zero on either side means the ratio is not given; the test also prevents a division by
    // zero.
    if (an != 0 && ad != 0) params.TgaAspectRatio = static_cast<double>(an) / ad;
    if (gn != 0 && gd != 0) params.TgaGamma = static_cast<double>(gn) / gd;
}

// Rounds up to whole bytes, so entries of 15 and of 16 bits both take 2.
int map_entry_bytes(int bits) { return (bits + 7) / 8; }

// One read of a TGA: the footer's extension area, the header, the image ID and the colour
// map, the parameters, then the picture. A step answers false when the read ends; a step that
// refuses the input does so through in.Fail.
class TgaReader {
public:
    TgaReader(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress, std::unique_ptr<TPxMask>& alpha_mask, bool no_mask)
        : in{stream, progress},
          bitmap(bitmap),
          params(params),
          progress(progress),
          alpha_mask(alpha_mask),
          no_mask(no_mask) {}

    void Run(bool params_only);

private:
    bool read_header();
    bool read_map();
    void fill_params();
    bool check_sides();
    bool decode_picture();
    bool decode_rows(TPxMask* mask, bool& any_visible);

    TPxInput in;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    std::unique_ptr<TPxMask>& alpha_mask;
    const bool no_mask;
    Header h;
    TRGB table[256];
    std::uint8_t map_alpha[256];
    bool map_has_alpha = false;
};

void TgaReader::Run(bool params_only) {
    const std::int64_t start = in.s.Position();
    params.TgaAuthor.clear();
    params.TgaJobName.clear();
    params.TgaDate = platform::Date();
    params.TgaKeyColor = TRGB{0, 0, 0};
    params.TgaAspectRatio = 1.0;
    params.TgaGamma = 2.2;
    read_extension(in.s, start, params);
    in.s.SetPosition(start);
    if (!read_header() || !read_map()) return;
    fill_params();
    if (params_only || !check_sides()) return;
    try {
        decode_picture();
    } catch (...) {
        in.Fail();
    }
}

bool TgaReader::read_header() {
    std::uint8_t hb[kHeaderSize];
    if (!in.Read(hb, kHeaderSize)) return false;
    h.id_length = hb[0];
    h.map_type = hb[1];
    h.image_type = hb[2];
    h.map_first = le16(hb + 3);
    h.map_length = le16(hb + 5);
    h.map_entry_bits = hb[7];
    h.width = le16(hb + 12);
    h.height = le16(hb + 14);
    h.depth = hb[16];
    h.descriptor = hb[17];
    params.TgaXOrigin = le16(hb + 8);
    params.TgaYOrigin = le16(hb + 10);
    if (!known_type(h.image_type)) return in.Fail("unknown image type");
    if (!known_depth(h.depth)) return in.Fail("unknown depth");
    std::string id(static_cast<std::size_t>(h.id_length), '\0');
    if (!in.Read(id.data(), h.id_length)) return false;
    params.TgaImageId = text_field(reinterpret_cast<const std::uint8_t*>(id.data()), h.id_length);
    return true;
}

// The colour table of the pixels: the file's map, a grey ramp or black and white.
bool TgaReader::read_map() {
    // A 3-3-2 table stands in for entries no map fills.
    for (int i = 0; i < 256; ++i) {
        table[i] = TRGB{static_cast<std::uint8_t>(64 * (i % 4) + 60),
                        static_cast<std::uint8_t>(32 * ((i / 4) % 8) + 28),
                        static_cast<std::uint8_t>(32 * (i / 32) + 28)};
        map_alpha[i] = 255;
    }
    const bool color_mapped = h.image_type == 1 || h.image_type == 9;
    if (h.map_type == 1) {
        const int bits = h.map_entry_bits;
        const bool known_entry = bits == 15 || bits == 16 || bits == 24 || bits == 32;
        // An 8-bit index reaches 256 entries; a map that cannot colour the pixels is refused.
        if (color_mapped && (!known_entry || h.depth != 8))
            return in.Fail("map cannot colour the pixels");
        // The map's bytes are passed over whatever they hold, so that the pixels are read
        // from where they are; entries past the table are not kept.
        const std::int64_t n = static_cast<std::int64_t>(h.map_length) * map_entry_bytes(bits);
        std::vector<std::uint8_t> map(static_cast<std::size_t>(n));
        if (!in.Read(map.data(), n)) return false;
        if (known_entry) {
            const int eb = map_entry_bytes(bits);
            for (int k = 0; k < h.map_length && h.map_first + k < 256; ++k) {
                const std::uint8_t* e = map.data() + static_cast<std::size_t>(k) * eb;
                const int i = h.map_first + k;
                if (eb == 2) {
                    const std::uint32_t w = le16(e);
                    table[i] = TRGB{static_cast<std::uint8_t>((w & 31) << 3),
                                    static_cast<std::uint8_t>(((w >> 5) & 31) << 3),
                                    static_cast<std::uint8_t>(((w >> 10) & 31) << 3)};
                } else {
                    table[i] = TRGB{e[0], e[1], e[2]};
                    if (eb == 4) {
                        map_alpha[i] = e[3];
                        map_has_alpha = true;
                    }
                }
            }
        }
        const int kept = std::min(h.map_length, 256);
        params.Palette.assign(table, table + kept);
        params.PaletteCount = kept;
        params.TgaGrayscale = false;
    } else if (h.depth == 8) {
        for (int i = 0; i < 256; ++i)
            table[i] = TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                            static_cast<std::uint8_t>(i)};
        params.TgaGrayscale = true;
    } else if (h.depth == 1) {
        table[0] = TRGB{0, 0, 0};
        table[1] = TRGB{255, 255, 255};
    }
    return true;
}

void TgaReader::fill_params() {
    params.TgaCompressed = h.rle();
    params.Width = h.width;
    params.Height = h.height;
    params.SetXDpi(DefaultDpiX);
    params.SetYDpi(DefaultDpiY);
    switch (h.depth) {
    case 1:
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        break;
    case 8:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 1;
        break;
    case 16:
        // Grey images of 16 bits hold a grey level and an alpha value: with alpha bits they
        // read as colour and alpha, as 32-bit images do, so that the alpha stays soft.
        params.BitsPerSample = h.grey() ? 8 : 5;
        params.SamplesPerPixel = !h.grey() ? 3 : (h.descriptor & kAlphaBits8) != 0 ? 4 : 2;
        break;
    case 24:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        break;
    case 32:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 4;
        break;
    default: break;
    }
}

// Four-bit pixels have no decoding; sides of 0 no picture. A short file may describe a large
// picture through runs: past an allowance the area must be backed by bytes.
bool TgaReader::check_sides() {
    if (h.depth == 4) return in.Fail("four-bit pixels");
    if (!limits::SidesAllowed(h.width, h.height)) return in.Fail("SidesAllowed");
    const std::int64_t units =
        static_cast<std::int64_t>(h.depth == 1 ? (h.width + 7) / 8 : h.width) * h.height;
    if (units > limits::kTgaFreeUnits + in.Left() * limits::kTgaUnitsPerByte)
        return in.Fail("kTgaUnitsPerByte");
    return true;
}

bool TgaReader::decode_picture() {
    progress.StartRows(h.height);
    bitmap.Allocate(h.width, h.height, h.depth == 1 ? pxBW1 : pxRGB24);
    if (bitmap.Width() != h.width || bitmap.Height() != h.height)
        return in.Fail("picture not allocated");
    TPxMask* mask = nullptr;
    const bool pixel_alpha = h.depth == 32 || (h.depth == 16 && h.grey());
    if (!no_mask && ((pixel_alpha && (h.descriptor & kAlphaBits8) != 0) || map_has_alpha)) {
        if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
        alpha_mask->AllocateBits(h.width, h.height, 8);
        alpha_mask->Fill(255);
        alpha_mask->SetFull(false);
        mask = alpha_mask.get();
    }
    bool any_visible = false;
    if (!decode_rows(mask, any_visible)) return false;
    if (mask != nullptr) {
        if (!any_visible) {
            alpha_mask.reset();
        } else {
            mask->SyncBoundingBox();
        }
    }
    return true;
}

bool TgaReader::decode_rows(TPxMask* mask, bool& any_visible) {
    std::vector<TRGB> row(static_cast<std::size_t>(h.width));
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(h.width), 255);
    PixelReader pixels(in.s, in.end);
    Decoder dec{h, pixels, table, map_alpha, map_has_alpha, 0, false, Pixel{}, 0};
    const bool top_down = (h.descriptor & kTopToBottom) != 0;
    const bool mirrored = (h.descriptor & kRightToLeft) != 0;
    const int bit_bytes = (h.width + 7) / 8;
    for (int k = 0; k < h.height && !progress.Aborted(); ++k) {
        const int y = top_down ? k : h.height - 1 - k;
        std::uint8_t* dst = bitmap.ScanLine(y);
        if (h.depth == 1) {
            dec.BitRow(dst, bit_bytes);
            if (mirrored) reverse_bits(dst, h.width);
            ClearPastPixels(dst, bitmap.RowLen(), h.width, 1);
        } else {
            dec.Row(row.data(), alpha.data());
            if (mirrored) {
                std::reverse(row.begin(), row.end());
                std::reverse(alpha.begin(), alpha.end());
            }
            std::memcpy(dst, row.data(), row.size() * sizeof(TRGB));
            if (mask != nullptr) {
                std::memcpy(mask->ScanLine(y), alpha.data(), alpha.size());
                if (!any_visible)
                    any_visible = std::any_of(alpha.begin(), alpha.end(),
                                              [](std::uint8_t a) { return a != 0; });
            }
        }
        // Data that end before the first whole row hold no picture.
        if (k == 0 && pixels.Short()) {
            bitmap.FreeImage(true);
            alpha_mask.reset();
            return in.Fail("data end in the first row");
        }
        ++progress.RowCounter;
        progress.ReportRows();
    }
    return true;
}

}  // namespace

void ReadTGA(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
             bool NoMask) {
    TgaReader(Stream, Bitmap, Params, Progress, AlphaMask, NoMask).Run(ParamsOnly);
}

// Packs n values of unit bytes each and returns the bytes written, 0 when n is 0. Each packet
// holds at least one value and adds one byte, so Dest needs room for n * (unit + 1) bytes. With
// unit 1, A A A B C becomes 0x82 A, 0x01 B C.
std::int64_t EncodeTGAPackets(std::uint8_t* Dest, const std::uint8_t* Source, std::int64_t n,
                              int unit) {
    const auto same = [Source, unit](std::int64_t a, std::int64_t b) {
        const std::uint8_t* p = Source + a * unit;
        const std::uint8_t* q = Source + b * unit;
        switch (unit) {
        case 1: return p[0] == q[0];
        case 3: return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
        default: return std::memcmp(p, q, static_cast<std::size_t>(unit)) == 0;
        }
    };
    std::int64_t o = 0;
    std::int64_t i = 0;
    while (i < n) {
        std::int64_t run = 1;
        while (run < kMaxPacket && i + run < n && same(i, i + run)) ++run;
        // A run of two already makes a run packet; its header keeps count less one beside the run
        // bit, so 3 equal values give 0x82.
        if (run >= 2) {
            Dest[o++] = static_cast<std::uint8_t>((run - 1) | kRunPacket);
            std::memcpy(Dest + o, Source + i * unit, static_cast<std::size_t>(unit));
            o += unit;
            i += run;
            continue;
        }
        // A raw packet runs until two equal values follow; the row's last value joins it.
        std::int64_t k = 1;
        while (k < kMaxPacket - 1 && i + k + 1 < n && !same(i + k, i + k + 1)) ++k;
        // The loop compares each value with its successor and so stops at the last one, which has
        // none. Its limit of 127 leaves room for this extra value within the 128 a packet can
        // hold.
        if (i + k == n - 1) ++k;
        Dest[o++] = static_cast<std::uint8_t>(k - 1);
        std::memcpy(Dest + o, Source + i * unit, static_cast<std::size_t>(k * unit));
        o += k * unit;
        i += k;
    }
    return o;
}

namespace {

// A ratio as two 16-bit words: 1/10000 steps while the numerator fits, coarser above.
void put_ratio(std::uint8_t* p, double v) {
    // NaN also fails the first test. Returning leaves the zeros of the cleared buffer, which
    // read_extension takes as not given.
    if (!(v > 0) || !std::isfinite(v)) return;  // 0 / 0: none given
    std::int64_t den = 10000;
    // 2.2 is stored as 22000 / 10000. For 10 the numerator would be 100000, so the denominator
    // drops to 6553 and the pair becomes 65530 / 6553. Values above 65535 end as 65535 / 1.
    if (v * den > 65535) den = std::max<std::int64_t>(1, static_cast<std::int64_t>(65535 / v));
    const std::int64_t num =
        std::min<std::int64_t>(65535, platform::Trunc(v * static_cast<double>(den)));
    put_le16(p, static_cast<std::uint32_t>(num));
    put_le16(p + 2, static_cast<std::uint32_t>(den));
}

void put_text(std::uint8_t* p, const std::string& s) {
    // At most 40 bytes are copied, so the field's last byte stays the 0 of the caller's cleared
    // buffer.
    std::memcpy(p, s.data(), std::min<std::size_t>(s.size(), kTextField - 1));
}

// One TGA write in the order of the file: the depth and the source picture at it, the header,
// the image ID and the colour map, the rows from the top, then the extension area and the
// footer that points to it.
class TgaWriter {
public:
    TgaWriter(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress, const TPxMask* alpha_mask)
        : stream(stream),
          bitmap(bitmap),
          params(params),
          progress(progress),
          alpha_mask(alpha_mask),
          width(bitmap.Width()),
          height(bitmap.Height()),
          start(stream.Position()) {}

    void Run();

private:
    bool check_picture() const;
    void choose_depth();
    void make_table();
    void write_head();
    void write_rows();
    void fill_row(const std::uint8_t* line, int y, std::vector<std::uint8_t>& row);
    void write_extension();
    std::uint8_t index_of(const TRGB& c);

    platform::TStream& stream;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    const TPxMask* alpha_mask;
    const int width;
    const int height;
    const std::int64_t start;
    int depth = 24;
    int colors = 0;  // entries of the colour table at depth 8
    bool grey = false;
    bool mapped = false;
    bool rle = false;
    std::unique_ptr<TPxBitmap> temp;
    TPxBitmap* src = &bitmap;
    std::vector<TRGB> table;
    std::unique_ptr<TPxQuantizer> quantizer;
    std::uint8_t gray_of[256] = {};  // an index's grey level, for grey files
    bool aborting = false;
    // Consecutive pixels often share a colour: one quantizer look-up per change.
    TRGB last_color{0, 0, 0};
    int last_index = -1;
};

void TgaWriter::Run() {
    if (!check_picture()) {
        progress.Abort();
        return;
    }
    choose_depth();
    AccessScope<TPxBaseBitmap> read_only(*src, kAccessRead);
    make_table();
    write_head();
    write_rows();
    write_extension();
    if (aborting) progress.Abort();
}

// The header holds the sides in 16 bits.
bool TgaWriter::check_picture() const {
    const TPxPixelFormat pf = bitmap.PixelFormat();
    return (pf == pxRGB24 || pf == pxBW1) && !bitmap.IsEmpty() && width >= 1 && height >= 1 &&
           width <= 0xFFFF && height <= 0xFFFF;
}

void TgaWriter::choose_depth() {
    if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1) {
        depth = 1;
        params.TgaCompressed = false;
        if (bitmap.PixelFormat() != pxBW1) {
            TRGB c0{0, 0, 0}, c1{0, 0, 0};
            temp = ConvertTwoColorsTo1Bit(bitmap, c0, c1);
            if (!temp) temp = ConvertedCopy(bitmap, pxBW1);
            src = temp.get();
        }
    } else if (params.SamplesPerPixel == 1) {
        // Indexes are written a byte each: 16 colours when so few bits are asked for.
        depth = 8;
        colors = params.BitsPerSample <= 4 ? 16 : 256;
    } else if (alpha_mask != nullptr && !alpha_mask->Full() && alpha_mask->Width() >= width &&
               alpha_mask->Height() >= height && alpha_mask->BitsPerPixel() == 8) {
        depth = 32;
        params.TgaCompressed = false;
    }
    grey = depth == 8 && params.TgaGrayscale;
    mapped = depth == 8 && !grey;
    rle = params.TgaCompressed && (depth == 8 || depth == 24);
}

// The colour table of depth 8: the quantizer's colours, or black and white for a one-bit
// source.
void TgaWriter::make_table() {
    if (depth != 8) return;
    if (bitmap.PixelFormat() == pxRGB24) {
        params.Palette.assign(static_cast<std::size_t>(colors), TRGB{0, 0, 0});
        params.PaletteCount = colors;
        quantizer =
            std::make_unique<TPxQuantizer>(*src, std::span<TRGB>(params.Palette), colors, -1, 0);
        table = params.Palette;
    } else {
        table.assign(static_cast<std::size_t>(colors), TRGB{0, 0, 0});
        table[1] = TRGB{255, 255, 255};
    }
    if (grey)
        for (std::size_t i = 0; i < table.size(); ++i)
            gray_of[i] = static_cast<std::uint8_t>(RGBToGray(table[i]));
}

void TgaWriter::write_head() {
    // The image ID with its NUL must fit the length byte.
    const std::string id = params.TgaImageId.substr(0, 254);
    std::uint8_t hb[kHeaderSize] = {};
    hb[0] = static_cast<std::uint8_t>(id.size() + 1);
    hb[1] = mapped ? 1 : 0;
    hb[2] = static_cast<std::uint8_t>((depth == 1 || grey ? 3 : mapped ? 1 : 2) + (rle ? 8 : 0));
    if (mapped) {
        put_le16(hb + 5, static_cast<std::uint32_t>(colors));
        hb[7] = 24;
    }
    put_le16(hb + 8, static_cast<std::uint32_t>(params.TgaXOrigin));
    put_le16(hb + 10, static_cast<std::uint32_t>(params.TgaYOrigin));
    put_le16(hb + 12, static_cast<std::uint32_t>(width));
    put_le16(hb + 14, static_cast<std::uint32_t>(height));
    hb[16] = static_cast<std::uint8_t>(depth);
    hb[17] = static_cast<std::uint8_t>(kTopToBottom | (depth == 32 ? kAlphaBits8 : 0));

    std::vector<std::uint8_t> head(hb, hb + kHeaderSize);
    head.insert(head.end(), id.begin(), id.end());
    head.push_back(0);
    if (mapped)
        for (const TRGB& c : table) head.insert(head.end(), {c.b, c.g, c.r});
    WriteStreamChecked(stream, aborting, head.data(), static_cast<std::int64_t>(head.size()));
}

std::uint8_t TgaWriter::index_of(const TRGB& c) {
    if (last_index >= 0 && c == last_color) return static_cast<std::uint8_t>(last_index);
    int i = quantizer->IndexOfRGB(c);
    if (i < 0 || i >= colors) i = FindNearestColor(table.data(), colors, c);
    last_color = c;
    last_index = i;
    return static_cast<std::uint8_t>(i);
}

void TgaWriter::write_rows() {
    progress.StartRows(height);
    const int unit = depth == 32 ? 4 : depth == 24 ? 3 : 1;
    const std::int64_t row_bytes =
        depth == 1 ? (width + 7) / 8 : static_cast<std::int64_t>(unit) * width;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes), 0);
    std::vector<std::uint8_t> coded(
        rle ? static_cast<std::size_t>(row_bytes + row_bytes / unit + 16) : 0);
    for (int y = 0; y < height && !aborting; ++y) {
        fill_row(src->ScanLine(y), y, row);
        if (rle) {
            const std::int64_t n = EncodeTGAPackets(coded.data(), row.data(), width, unit);
            WriteStreamChecked(stream, aborting, coded.data(), n);
        } else {
            WriteStreamChecked(stream, aborting, row.data(), row_bytes);
        }
        ++progress.RowCounter;
        progress.ReportRows();
    }
}

// One row of the source at the file's depth: bits, indexes or grey levels, or blue, green,
// red and at 32 bits the mask's alpha.
void TgaWriter::fill_row(const std::uint8_t* line, int y, std::vector<std::uint8_t>& row) {
    const bool bw = src->PixelFormat() == pxBW1;
    auto bit = [line](int x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; };
    if (depth == 1) {
        std::memcpy(row.data(), line, row.size());
    } else if (depth == 8) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t i = bw ? static_cast<std::uint8_t>(bit(x))
                                      : index_of(reinterpret_cast<const TRGB*>(line)[x]);
            row[static_cast<std::size_t>(x)] = grey ? gray_of[i] : i;
        }
    } else if (depth == 24 && !bw) {
        std::memcpy(row.data(), line, row.size());
    } else {
        const int unit = depth == 32 ? 4 : 3;
        const std::uint8_t* a = depth == 32 ? alpha_mask->ScanLine(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * unit;
            if (bw) {
                p[0] = p[1] = p[2] = bit(x) ? 255 : 0;
            } else {
                std::memcpy(p, line + 3 * x, 3);
            }
            if (a != nullptr) p[3] = a[x];
        }
    }
}

// The extension area behind the rows, then the footer with its offset from the file's start.
void TgaWriter::write_extension() {
    std::uint8_t e[kExtensionSize] = {};
    put_le16(e, kExtensionSize);
    put_text(e + 2, params.TgaAuthor);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (params.TgaDate > 0) {
        platform::DecodeDate(params.TgaDate, year, month, day);
        platform::DecodeTime(params.TgaDate, hour, minute, second, msec);
    }
    const int date[6] = {month, day, year, hour, minute, second};
    for (int i = 0; i < 6; ++i)
        put_le16(e + 367 + 2 * i, static_cast<std::uint32_t>(std::clamp(date[i], 0, 0xFFFF)));
    put_text(e + 379, params.TgaJobName);
    e[471] = params.TgaKeyColor.r;
    e[472] = params.TgaKeyColor.g;
    e[473] = params.TgaKeyColor.b;
    put_ratio(e + 474, params.TgaAspectRatio);
    put_ratio(e + 478, params.TgaGamma);
    const std::int64_t ext_pos = stream.Position() - start;
    std::uint8_t f[kFooterSize] = {};
    put_le32(f, static_cast<std::uint32_t>(ext_pos));
    std::memcpy(f + 8, kSignature, sizeof kSignature);
    if (!aborting) WriteStreamChecked(stream, aborting, e, kExtensionSize);
    if (!aborting) WriteStreamChecked(stream, aborting, f, kFooterSize);
}

}  // namespace

void WriteTGA(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress, const TPxMask* AlphaMask) {
    TgaWriter(Stream, Bitmap, Params, Progress, AlphaMask).Run();
}

namespace {

// The front end's loads take the mask; its parameters-only reads want none.
void read_tga_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadTGA(Stream, Bitmap, Params, Progress, Args.ParamsOnly, Args.AlphaMask, Args.ParamsOnly);
}

void write_tga_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs& Args) {
    WriteTGA(Stream, Bitmap, Params, Progress, Args.AlphaMask);
}

// Its constructor runs during static initialisation, so the two wrappers are handed over under
// fidTga without any call from elsewhere naming them.
const TPxCodecRegistrar kTgaCodec(fidTga, read_tga_codec, write_tga_codec);

}  // namespace

}  // namespace trovane
