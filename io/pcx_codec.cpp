#include "io/pcx_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "io/block_input.h"
#include "io/checked_input.h"
#include "io/format_detect.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/multi_page.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/pixel_format.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Byte 0 of the header; the reader refuses any other value.
constexpr std::uint8_t kManufacturer = 10;
constexpr int kHeaderSize = 128;
// Sixteen entries of 3 bytes, red first, so the palette takes bytes 16 to 63.
constexpr int kHeaderPaletteOffset = 16;
constexpr std::uint8_t kTrailerMark = 12;  // the byte before the 768-byte trailer palette
constexpr int kTrailerPaletteSize = 768;
// A count byte carries its two top bits set and up to 63 in the others.
constexpr std::uint8_t kRunFlag = 0xC0;
// Both the longest run and the mask for the count: a count byte of 0xC5 stands for a run of 5.
constexpr int kMaxRun = 63;

// The values as the file states them, with the sides worked out from its window. The 64-bit
// members let sides and line lengths be multiplied without overflow.
struct Header {
    std::uint8_t version = 0;
    std::uint8_t encoding = 0;
    int bits = 0;  // per pixel and plane
    int planes = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // May be shorter or longer than the row really needs; decode_rows copes with both.
    std::int64_t bytes_per_line = 0;  // per plane
};


// The layouts whose rows this reader decodes: one plane of 1, 2, 4 or 8 bits; 8 bits in 3
// planes (red, green, blue) or 4 (the fourth, alpha, is not kept); planes of 1 or 2 bits whose
// bits together index the 16-entry header palette.
bool decodable(const Header& h) {
    // The limit of 4 bits below keeps the index within 16 entries: 2 bits in 2 planes pass, 2 bits
    // in 3 planes do not.
    if (h.bits == 8) return h.planes == 1 || h.planes == 3 || h.planes == 4;
    if (h.bits == 1 || h.bits == 2 || h.bits == 4) return h.planes >= 1 && h.bits * h.planes <= 4;
    return false;
}

// One plane line at a time out of the coded data, read in blocks. A run that crosses the end
// of a line goes on into the next line or plane, as the writers of the format do it.
class LineDecoder : private TPxBlockInput {
public:
    // Size: the bytes of coded data from the stream's position on (no more are read).
    LineDecoder(platform::TStream& s, std::int64_t size, bool rle)
        : TPxBlockInput(s, size), m_rle(rle) {}

    // Fills out[0 .. n); what the data no longer holds comes out 0.
    void Decode(std::uint8_t* out, std::size_t n) {
        std::size_t k = 0;
        if (!m_rle) {
            while (k < n && (m_pos < m_fill || refill())) {
                const std::size_t c = std::min(n - k, m_fill - m_pos);
                std::memcpy(out + k, m_buf.data() + m_pos, c);
                m_pos += c;
                k += c;
            }
        } else {
            if (m_pending > 0) {
                const std::size_t r = std::min<std::size_t>(static_cast<std::size_t>(m_pending), n);
                std::memset(out, m_pending_value, r);
                m_pending -= static_cast<int>(r);
                k = r;
            }
            while (k < n && (m_pos < m_fill || refill())) {
                const std::uint8_t* p = m_buf.data();
                // Plain bytes stand for themselves: copied while no count byte comes.
                while (k < n && m_pos < m_fill && (p[m_pos] & kRunFlag) != kRunFlag)
                    out[k++] = p[m_pos++];
                if (k >= n || m_pos >= m_fill) continue;
                ++m_pos;  // the count byte
                const std::size_t count = p[m_pos - 1] & kMaxRun;
                if (m_pos >= m_fill && !refill()) break;  // a count without its byte: the data ends
                const std::uint8_t v = m_buf[m_pos++];
                std::size_t r = count;
                if (k + r > n) {
                    m_pending = static_cast<int>(k + r - n);
                    m_pending_value = v;
                    r = n - k;
                }
                std::memset(out + k, v, r);
                k += r;
            }
        }
        if (k < n) {
            std::memset(out + k, 0, n - k);
            m_short = true;
        }
    }
    // A line came out short: the data ended inside it.
    bool Short() const { return m_short; }

private:
    bool m_rle;
    int m_pending = 0;
    std::uint8_t m_pending_value = 0;
    bool m_short = false;
};

// The file stores red first, while TRGB is initialised blue first.
TRGB rgb_entry(const std::uint8_t* p) { return TRGB{p[2], p[1], p[0]}; }

// One plane of one bit stays bits when the header's two colours are black and white (either
// order) or both black, as files that carry no palette leave them; any other pair is expanded
// so that its colours survive.
bool black_and_white(const TRGB (&palette)[16]) {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const TRGB a = palette[0], b = palette[1];
    return (a == black && (b == white || b == black)) || (a == white && b == black);
}

void decode_rows(LineDecoder& dec, const Header& h, const TRGB (&header_palette)[16],
                 const TRGB (&trailer_palette)[256], TPxBitmap& bitmap, TPxIOProgress& progress) {
    const int width = static_cast<int>(h.width);
    const std::size_t bpl = static_cast<std::size_t>(h.bytes_per_line);
    // Each plane's line is at least as long as the row needs, so that a short "bytes per line"
    // leaves the rest of the row 0 rather than reading past the buffer.
    const std::size_t need = static_cast<std::size_t>(PixelBytes(width, h.bits));
    const std::size_t stride = std::max(bpl, need) + 8;
    std::vector<std::uint8_t> lines(stride * static_cast<std::size_t>(h.planes), 0);
    // A white-and-black header palette stores the negative of a one-bit picture.
    const bool invert_bits = h.bits == 1 && h.planes == 1 &&
                             header_palette[0] == TRGB{255, 255, 255} &&
                             header_palette[1] == TRGB{0, 0, 0};

    for (std::int64_t y = 0; y < h.height && !progress.Aborted(); ++y) {
        progress.ReportRow(y);
        for (int p = 0; p < h.planes; ++p)
            dec.Decode(lines.data() + stride * static_cast<std::size_t>(p), bpl);
        // Data that ends before the first whole row holds no picture.
        if (y == 0 && dec.Short()) {
            bitmap.FreeImage(true);
            progress.Refuse("data end in the first row");
            return;
        }
        std::uint8_t* dst = bitmap.ScanLine(static_cast<int>(y));
        const std::uint8_t* l0 = lines.data();
        if (bitmap.PixelFormat() == pxBW1) {
            const std::uint8_t flip = invert_bits ? 0xFF : 0x00;
            for (std::size_t i = 0; i < need; ++i) dst[i] = l0[i] ^ flip;
            ClearPastPixels(dst, bitmap.RowLen(), width, 1);
            continue;
        }
        TRGB* out = reinterpret_cast<TRGB*>(dst);
        if (h.bits == 8 && h.planes == 1) {
            for (int x = 0; x < width; ++x) out[x] = trailer_palette[l0[x]];
        } else if (h.bits == 8) {
            const std::uint8_t* r = l0;
            const std::uint8_t* g = l0 + stride;
            const std::uint8_t* b = l0 + 2 * stride;
            for (int x = 0; x < width; ++x) out[x] = TRGB{b[x], g[x], r[x]};
        } else if (h.bits == 4 && h.planes == 1) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t v = l0[x >> 1];
                out[x] = header_palette[(x & 1) ? (v & 0x0F) : (v >> 4)];
            }
        } else {
            // Planes of 1 or 2 bits: plane p gives bits p * bits .. of each pixel's index.
            const int per_byte = 8 / h.bits;
            const unsigned value_mask = (1u << h.bits) - 1;
            for (int x = 0; x < width; ++x) {
                const std::size_t byte = static_cast<std::size_t>(x / per_byte);
                const int shift = 8 - h.bits * (x % per_byte + 1);
                unsigned index = 0;
                for (int p = 0; p < h.planes; ++p)
                    index |=
                        ((lines[stride * static_cast<std::size_t>(p) + byte] >> shift) & value_mask)
                        << (p * h.bits);
                out[x] = header_palette[index & 15];
            }
        }
    }
}

// One PCX read in the order of the file: the header, the palettes (16 colours in the header,
// 256 at the end of the data), the parameters, the checks of the layout and sizes, then the
// rows. A step answers false when the read ends; a step that refuses the input does so through
// in.Fail.
class PcxReader {
public:
    PcxReader(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress)
        : in{stream, progress}, bitmap(bitmap), params(params), progress(progress) {}

    void Run(std::int64_t size, bool params_only);

private:
    bool read_header();
    void read_resolution();
    bool read_palettes();
    void fill_params();
    bool check_sides();
    bool decode_picture();

    TPxInput in;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    std::int64_t start = 0;
    std::int64_t size = 0;  // of the PCX data from its header on
    std::uint8_t hb[kHeaderSize] = {};
    Header h;
    TRGB header_palette[16];
    TRGB trailer_palette[256] = {};
};

void PcxReader::Run(std::int64_t Size, bool params_only) {
    start = in.s.Position();
    // The data size is a claim of the caller or of a stream header: the stream bounds it.
    size = std::min(Size, in.Left());
    if (!read_header()) return;
    try {
        read_resolution();
        if (!read_palettes()) return;
        fill_params();
        if (params_only || !check_sides() || !decode_picture()) return;
        in.s.SetPosition(start + size);
    } catch (...) {
        // The picture keeps the rows decoded so far.
        in.Fail();
    }
}

bool PcxReader::read_header() {
    if (size < kHeaderSize) return in.Fail("shorter than a header");
    if (!in.Read(hb, kHeaderSize)) return false;
    h.version = hb[1];
    h.encoding = hb[2];
    h.bits = hb[3];
    if (hb[0] != kManufacturer || h.bits > 8 || h.encoding > 1) return in.Fail("not a PCX header");
    const std::int64_t xmin = le16(hb + 4), ymin = le16(hb + 6), xmax = le16(hb + 8),
                       ymax = le16(hb + 10);
    // A window whose end lies before its start describes no picture.
    if (xmax < xmin || ymax < ymin) return in.Fail("window ends before its start");
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    h.planes = hb[65];
    h.bytes_per_line = le16(hb + 66);
    return true;
}

void PcxReader::read_resolution() {
    params.SetXDpi(le16(hb + 12));
    params.SetYDpi(le16(hb + 14));
    if (params.XDpi == 0 || params.YDpi == 0) {
        params.SetXDpi(DefaultDpiX);
        params.SetYDpi(DefaultDpiY);
    }
}

bool PcxReader::read_palettes() {
    for (int i = 0; i < 16; ++i) header_palette[i] = rgb_entry(hb + kHeaderPaletteOffset + 3 * i);
    if (h.planes != 1 || h.bits <= 4) return true;
    // The palette and its mark must fit behind the header.
    if (size < kHeaderSize + 1 + kTrailerPaletteSize) return in.Fail("no room for the palette");
    std::uint8_t tp[kTrailerPaletteSize];
    in.s.SetPosition(start + size - kTrailerPaletteSize);
    if (!in.Read(tp, kTrailerPaletteSize)) return false;
    for (int i = 0; i < 256; ++i) trailer_palette[i] = rgb_entry(tp + 3 * i);
    in.s.SetPosition(start + kHeaderSize);
    return true;
}

void PcxReader::fill_params() {
    params.BitsPerSample = h.bits;
    params.SamplesPerPixel = h.planes;
    params.Width = static_cast<std::int32_t>(h.width);
    params.Height = static_cast<std::int32_t>(h.height);
    params.PcxVersion = h.version;
    params.Palette.clear();
    params.PaletteCount = 0;
    if (h.bits == 8) {
        params.Palette.assign(trailer_palette, trailer_palette + 256);
    } else if (h.bits == 1 && h.planes == 4) {
        params.BitsPerSample = 4;
        params.SamplesPerPixel = 1;
        params.Palette.assign(header_palette, header_palette + 16);
    } else if (h.bits > 0) {
        // The colours the planes' bits can index, never more than the header holds.
        const int total = std::min(4, h.bits * std::max(1, std::min(h.planes, 4)));
        params.Palette.assign(header_palette, header_palette + (1 << total));
    }
    params.PaletteCount = static_cast<std::int32_t>(params.Palette.size());
}

// Runs let a few bytes stand for many pixels; past an allowance, the decoded lines must be
// backed by coded bytes.
bool PcxReader::check_sides() {
    if (!decodable(h)) return in.Fail("layout not decoded");
    if (!limits::SidesAllowed(h.width, h.height)) return in.Fail("SidesAllowed");
    const std::int64_t data_size = size - kHeaderSize;
    const std::int64_t line =
        std::max(h.bytes_per_line, PixelBytes(static_cast<int>(h.width), h.bits));
    if (line * h.planes * h.height > limits::kPcxFreeBytes + data_size * limits::kPcxBytesPerByte)
        return in.Fail("kPcxBytesPerByte");
    if (h.width * h.height > limits::kPcxFreePixels + data_size * limits::kPcxPixelsPerByte)
        return in.Fail("kPcxPixelsPerByte");
    return true;
}

bool PcxReader::decode_picture() {
    bitmap.Allocate(
        static_cast<int>(h.width), static_cast<int>(h.height),
        h.bits == 1 && h.planes == 1 && black_and_white(header_palette) ? pxBW1 : pxRGB24);
    if (bitmap.Width() != h.width || bitmap.Height() != h.height)
        return in.Fail("picture not allocated");
    progress.StartRows(static_cast<double>(h.height));
    LineDecoder dec(in.s, size - kHeaderSize, h.encoding == 1);
    decode_rows(dec, h, header_palette, trailer_palette, bitmap, progress);
    return true;
}

}  // namespace

void ReadPCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, std::int64_t Size,
             TPxIOProgress& Progress, bool ParamsOnly) {
    PcxReader(Stream, Bitmap, Params, Progress).Run(Size, ParamsOnly);
}

// Codes the bytes at Offset, Offset + Step and so on, and answers how many were written. The bytes
// 5, 5, 5, 200 become 0xC3 5 0xC1 200. Dest needs room for 2 * Count + 1 bytes: the worst case is
// a line of differing bytes of 0xC0 and more, plus the padding.
std::int64_t EncodePCXLine(std::uint8_t* Dest, const std::uint8_t* Source, std::int64_t Count,
                           std::int64_t Offset, std::int64_t Step) {
    std::int64_t o = 0;
    const std::uint8_t* s = Source + Offset;
    std::int64_t i = 0;
    while (i < Count) {
        const std::uint8_t c = s[i * Step];
        std::int64_t run = 1;
        while (run < kMaxRun && i + run < Count && s[(i + run) * Step] == c) ++run;
        // A single byte of 0xC0 or more is written as a run of 1, because on its own it would be
        // read as a count.
        if (run > 1 || c >= kRunFlag) {
            Dest[o++] = static_cast<std::uint8_t>(kRunFlag | run);
            Dest[o++] = c;
        } else {
            Dest[o++] = c;
        }
        i += run;
    }
    // Brings an odd line to the even length stated in the header. A 0 is below 0xC0, so it needs
    // no count byte.
    if (Count % 2 != 0) Dest[o++] = 0;
    return o;
}

namespace {

void put_entry(std::uint8_t* p, const TRGB& c) {
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// One PCX write in the order of the file: the depth and the source picture at it, the header
// with its 16-entry palette, the rows plane by plane, then the 256-entry palette behind them.
class PcxWriter {
public:
    PcxWriter(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress)
        : stream(stream),
          bitmap(bitmap),
          params(params),
          progress(progress),
          width(bitmap.Width()),
          height(bitmap.Height()),
          rle(params.PcxCompressed) {}

    void Run();

private:
    bool check_sides() const;
    void choose_depth();
    bool convert_source();
    void lay_out();
    void make_palette();
    void write_header();
    void write_rows();
    void write_trailer();
    std::uint8_t index_of(const TRGB& c);
    void put_line(const std::uint8_t* source, std::int64_t offset, std::int64_t step);

    platform::TStream& stream;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    const int width;
    const int height;
    const bool rle;
    int total = 0;  // bits per pixel: 1, 4 or 8 of indexes, or 24
    std::unique_ptr<TPxBitmap> temp;
    TPxBitmap* src = &bitmap;
    TRGB color0{0, 0, 0};
    TRGB color1{255, 255, 255};
    int bits = 8;
    int planes = 1;
    std::int64_t line = 0;  // bytes of a plane line's pixels
    std::int64_t bpl = 0;   // the same rounded up to even, as the header gives it
    std::unique_ptr<TPxQuantizer> quantizer;
    std::vector<TRGB> palette;
    bool aborting = false;
    std::vector<std::uint8_t> coded;
    std::size_t fill = 0;
    // Consecutive pixels often share a colour: one quantizer look-up per change.
    TRGB last_color{0, 0, 0};
    int last_index = -1;
};

void PcxWriter::Run() {
    if (!check_sides()) {
        progress.Abort();
        return;
    }
    choose_depth();
    if (!convert_source()) {
        progress.Abort();
        return;
    }
    lay_out();
    AccessScope<TPxBaseBitmap> read_only(*src, kAccessRead);
    make_palette();
    write_header();
    write_rows();
    write_trailer();
    if (aborting) progress.Abort();
}

// The header holds the sides as the last column and row in 16 bits, and the bytes of a line
// rounded up to even in 16 bits as well.
bool PcxWriter::check_sides() const {
    constexpr int kMaxWidth = 0xFFFE;
    constexpr int kMaxHeight = 0x10000;
    return !bitmap.IsEmpty() && width >= 1 && height >= 1 && width <= kMaxWidth &&
           height <= kMaxHeight;
}

// Any depth that is not 1, 4 or 8 bits of palette indexes is written as true colour (a 15-bit
// source, say); palettes of 2 or 3 bits take the 16-entry one.
void PcxWriter::choose_depth() {
    total = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * params.SamplesPerPixel;
    if (total != 1 && total != 4 && total != 8) {
        if (params.SamplesPerPixel == 1 && params.BitsPerSample > 1 && params.BitsPerSample < 8)
            total = params.BitsPerSample <= 4 ? 4 : 8;
        else
            total = 24;
    }
}

// A two-colour picture written at 1 bit keeps its two colours in the header palette.
bool PcxWriter::convert_source() {
    if (total == 1) {
        if (bitmap.PixelFormat() != pxBW1) {
            TRGB c0{0, 0, 0};
            TRGB c1{0, 0, 0};
            temp = ConvertTwoColorsTo1Bit(bitmap, c0, c1);
            if (temp) {
                color0 = c0;
                color1 = c1;
            } else {
                temp = ConvertedCopy(bitmap, pxBW1);
            }
            src = temp.get();
        }
    } else if (bitmap.PixelFormat() != pxRGB24) {
        temp = ConvertedCopy(bitmap, pxRGB24);
        src = temp.get();
    }
    return src->Width() == width && src->Height() == height;
}

void PcxWriter::lay_out() {
    line = width;
    switch (total) {
    case 1:
        bits = 1;
        line = (width + 7) / 8;
        break;
    case 4:
        bits = 4;
        line = (width + 1) / 2;
        break;
    case 8: break;
    default: planes = 3; break;
    }
    bpl = line + (line & 1);
}

void PcxWriter::make_palette() {
    if (total != 4 && total != 8) return;
    const int colors = total == 4 ? 16 : 256;
    palette.assign(static_cast<std::size_t>(colors), TRGB{0, 0, 0});
    quantizer = std::make_unique<TPxQuantizer>(*src, std::span<TRGB>(palette), colors, -1, 0);
}

void PcxWriter::write_header() {
    std::uint8_t hb[kHeaderSize] = {};
    hb[0] = kManufacturer;
    hb[1] = static_cast<std::uint8_t>(params.PcxVersion);
    hb[2] = rle ? 1 : 0;
    hb[3] = static_cast<std::uint8_t>(bits);
    put_le16(hb + 8, static_cast<std::uint32_t>(width - 1));
    put_le16(hb + 10, static_cast<std::uint32_t>(height - 1));
    put_le16(hb + 12, static_cast<std::uint32_t>(std::clamp(params.XDpi, 0, 0xFFFF)));
    put_le16(hb + 14, static_cast<std::uint32_t>(std::clamp(params.YDpi, 0, 0xFFFF)));
    hb[65] = static_cast<std::uint8_t>(planes);
    put_le16(hb + 66, static_cast<std::uint32_t>(bpl));
    put_le16(hb + 68, total == 24 ? 0 : 1);
    if (total == 1) {
        put_entry(hb + kHeaderPaletteOffset, color0);
        put_entry(hb + kHeaderPaletteOffset + 3, color1);
    } else if (total == 4) {
        for (int i = 0; i < 16; ++i)
            put_entry(hb + kHeaderPaletteOffset + 3 * i, palette[static_cast<std::size_t>(i)]);
    }
    WriteStreamChecked(stream, aborting, hb, kHeaderSize);
}

std::uint8_t PcxWriter::index_of(const TRGB& c) {
    if (last_index >= 0 && c == last_color) return static_cast<std::uint8_t>(last_index);
    const int colors = static_cast<int>(palette.size());
    int i = quantizer->IndexOfRGB(c);
    if (i < 0 || i >= colors) i = FindNearestColor(palette.data(), colors, c);
    last_color = c;
    last_index = i;
    return static_cast<std::uint8_t>(i);
}

// One plane line onto the row's coded bytes: the line's bytes are source[offset + i * step].
void PcxWriter::put_line(const std::uint8_t* source, std::int64_t offset, std::int64_t step) {
    if (rle) {
        fill += static_cast<std::size_t>(
            EncodePCXLine(coded.data() + fill, source, line, offset, step));
        return;
    }
    std::uint8_t* out = coded.data() + fill;
    for (std::int64_t i = 0; i < line; ++i) out[i] = source[offset + i * step];
    if (bpl > line) out[line] = 0;  // the pad byte of an odd line
    fill += static_cast<std::size_t>(bpl);
}

void PcxWriter::write_rows() {
    progress.StartRows(static_cast<double>(height));
    coded.assign(static_cast<std::size_t>(2 * bpl * planes + 16), 0);
    std::vector<std::uint8_t> indexes(static_cast<std::size_t>(width + 8), 0);
    for (int y = 0; y < height && !progress.Aborted(); ++y) {
        progress.ReportRow(y);
        const std::uint8_t* row = src->ScanLine(y);
        fill = 0;
        if (total == 24) {
            put_line(row, 2, 3);
            put_line(row, 1, 3);
            put_line(row, 0, 3);
        } else if (total == 1) {
            put_line(row, 0, 1);
        } else {
            const TRGB* px = reinterpret_cast<const TRGB*>(row);
            if (total == 8) {
                for (int x = 0; x < width; ++x)
                    indexes[static_cast<std::size_t>(x)] = index_of(px[x]);
            } else {
                std::fill(indexes.begin(), indexes.end(), 0);
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t i = index_of(px[x]) & 0x0F;
                    indexes[static_cast<std::size_t>(x >> 1)] |=
                        static_cast<std::uint8_t>((x & 1) ? i : i << 4);
                }
            }
            put_line(indexes.data(), 0, 1);
        }
        WriteStreamChecked(stream, aborting, coded.data(), static_cast<std::int64_t>(fill));
        if (aborting) progress.Abort();
    }
}

// 256 colours follow the rows behind their mark byte.
void PcxWriter::write_trailer() {
    if (total != 8 || aborting || progress.Aborted()) return;
    std::uint8_t tp[1 + kTrailerPaletteSize];
    tp[0] = kTrailerMark;
    for (int i = 0; i < 256; ++i) put_entry(tp + 1 + 3 * i, palette[static_cast<std::size_t>(i)]);
    WriteStreamChecked(stream, aborting, tp, sizeof tp);
}

}  // namespace

void WritePCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    PcxWriter(Stream, Bitmap, Params, Progress).Run();
}

// ---- DCX ----

std::vector<std::uint32_t> ReadDCXOffsets(platform::TStream& Stream) {
    // Expects the stream just behind the magic. The list ends at a 0, at the end of the data or
    // after kDcxMaxPages entries.
    std::vector<std::uint32_t> offsets;
    std::uint8_t table[4 * limits::kDcxMaxPages];
    std::int64_t got = 0;
    // A read may deliver less than asked for, so it is repeated until the table is full or nothing
    // more comes.
    while (got < static_cast<std::int64_t>(sizeof table)) {
        const std::int64_t r =
            Stream.Read(table + got, static_cast<std::int64_t>(sizeof table) - got);
        if (r <= 0) break;
        got += r;
    }
    bool ended = false;
    // An entry cut off by the end of the data is dropped.
    for (std::int64_t i = 0; i + 4 <= got; i += 4) {
        const std::uint32_t offset = le32(table + i);
        if (offset == 0) {
            ended = true;
            break;
        }
        offsets.push_back(offset);
    }
    // The stream is left after the entries the list took, its closing 0 included.
    const std::int64_t used = 4 * static_cast<std::int64_t>(offsets.size() + (ended ? 1 : 0));
    // Goes backwards or stays: two offsets and the closing 0 use 12 bytes, so after 100 bytes read
    // the step is -88.
    Stream.Seek(used - got, platform::soCurrent);
    return offsets;
}

// Skips the 4 bytes of the magic without testing them, and puts the position back afterwards.
std::int32_t CountDCXPagesInStream(platform::TStream& Stream) {
    const std::int64_t pos = Stream.Position();
    Stream.Seek(4, platform::soCurrent);
    const std::int32_t n = static_cast<std::int32_t>(ReadDCXOffsets(Stream).size());
    Stream.SetPosition(pos);
    return n;
}

// A page reaches to the next higher offset, or to the end of the stream. Offsets 500, 100, 300 in
// a stream of 900 bytes give sizes 400, 200, 200, in the order of the list.
std::vector<std::int64_t> GetDCXPageSizes(platform::TStream& Stream,
                                          const std::vector<std::uint32_t>& Offsets) {
    const std::int64_t end = Stream.Size();
    std::vector<std::uint32_t> sorted(Offsets);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> sizes;
    sizes.reserve(Offsets.size());
    for (const std::uint32_t o : Offsets) {
        // The strictly higher offset is sought, so two entries with the same offset get the same
        // size rather than 0.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), o);
        const std::int64_t stop = next != sorted.end() ? static_cast<std::int64_t>(*next) : end;
        // An offset past the end of the stream gives 0, which ReadPCX then refuses as too short
        // for a header.
        sizes.push_back(std::max<std::int64_t>(0, stop - static_cast<std::int64_t>(o)));
    }
    return sizes;
}

void ReadDCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly, std::int32_t* PageCount) {
    Stream.SetPosition(0);
    if (!IsDCX(Stream)) {
        Progress.Refuse("not a DCX");
        return;
    }
    Stream.SetPosition(4);
    const std::vector<std::uint32_t> offsets = ReadDCXOffsets(Stream);
    if (PageCount != nullptr) *PageCount = static_cast<std::int32_t>(offsets.size());
    if (offsets.empty()) {
        Progress.Refuse("no pages");
        return;
    }
    const int page = std::clamp<std::int32_t>(Params.DcxImageIndex, 0,
                                              static_cast<std::int32_t>(offsets.size()) - 1);
    Params.SetFrameIndex(page);
    const std::vector<std::int64_t> sizes = GetDCXPageSizes(Stream, offsets);
    Stream.SetPosition(offsets[static_cast<std::size_t>(page)]);
    ReadPCX(Stream, Bitmap, Params, sizes[static_cast<std::size_t>(page)], Progress, ParamsOnly);
}

// Inserts the picture as page DcxImageIndex. An empty stream becomes a new file of one page; a
// stream that holds anything else than a DCX file is refused and left as it is.
void WriteDCX(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    std::vector<std::uint32_t> offsets;
    std::vector<std::int64_t> sizes;
    if (Stream.Size() > 0) {
        Stream.SetPosition(0);
        if (!IsDCX(Stream)) {
            Progress.Abort();
            return;
        }
        Stream.SetPosition(4);
        offsets = ReadDCXOffsets(Stream);
        sizes = GetDCXPageSizes(Stream, offsets);
    }
    const std::int64_t count = static_cast<std::int64_t>(offsets.size());
    // An index equal to the count appends: with 3 pages, 0 to 3 are accepted.
    const std::int64_t index = Params.DcxImageIndex;
    // A page that would lie past the list, or past the pages a reader looks at, would be lost.
    if (index < 0 || index > count || count >= limits::kDcxMaxPages) {
        Progress.Abort();
        return;
    }
    try {
        // The old pages are still read from the stream while this is built, so the stream is
        // emptied only after everything is in place. A failure before that leaves the old file
        // whole.
        platform::TMemoryStream out;
        // The magic, then room for the old offsets, the new one and the closing 0.
        std::vector<std::uint8_t> table(static_cast<std::size_t>(4 * (count + 3)), 0);
        put_le32(table.data(), kDcxMagic);
        out.WriteBuffer(table.data(), static_cast<std::int64_t>(table.size()));
        // Counts in words of 4 bytes; word 0 is the magic.
        std::size_t entry = 1;
        // With 2 old pages and index 1 the order is old 0, new, old 1. The insertion is tested
        // before the end, so that appending happens too.
        for (std::int64_t i = 0;;) {
            // A page must start at a position the 32-bit table entry can hold.
            if (out.Position() > static_cast<std::int64_t>(UINT32_MAX)) {
                Progress.Abort();
                return;
            }
            if (i == index) {
                put_le32(table.data() + 4 * entry++, static_cast<std::uint32_t>(out.Position()));
                WritePCX(out, Bitmap, Params, Progress);
                if (Progress.Aborted()) return;
            }
            if (i >= count) break;
            put_le32(table.data() + 4 * entry++, static_cast<std::uint32_t>(out.Position()));
            // Old pages are copied as raw bytes without decoding, and their new positions go into
            // the table.
            const std::int64_t n = sizes[static_cast<std::size_t>(i)];
            if (n > 0) {
                Stream.SetPosition(offsets[static_cast<std::size_t>(i)]);
                if (out.CopyFrom(Stream, n) != n) {
                    Progress.Abort();
                    return;
                }
            }
            ++i;
        }
        if (out.Size() > static_cast<std::int64_t>(UINT32_MAX) + 1) {
            Progress.Abort();
            return;
        }
        out.SetPosition(0);
        // Written over the zeros put there at the start, now that the positions are known.
        out.WriteBuffer(table.data(), static_cast<std::int64_t>(table.size()));
        // From here the old contents are gone, so a failing write can only be reported.
        Stream.SetSize(0);
        Stream.SetPosition(0);
        bool aborting = false;
        WriteStreamChecked(Stream, aborting, out.Memory(), out.Size());
        if (aborting) Progress.Abort();
    } catch (...) {
        Progress.Abort();
    }
}

namespace {

void read_pcx_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadPCX(Stream, Bitmap, Params, Args.DataSize, Progress, Args.ParamsOnly);
}

void write_pcx_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WritePCX(Stream, Bitmap, Params, Progress);
}

void read_dcx_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    // The page count goes back through the arguments, also when only parameters are read.
    ReadDCX(Stream, Bitmap, Params, Progress, Args.ParamsOnly, &Args.PageCount);
}

void write_dcx_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteDCX(Stream, Bitmap, Params, Progress);
}

// Constructed during static initialisation; their constructors enter the routines, and nothing
// calls these objects afterwards.
const TPxCodecRegistrar kPcxCodec(fidPcx, read_pcx_codec, write_pcx_codec);
const TPxCodecRegistrar kDcxCodec(fidDcx, read_dcx_codec, write_dcx_codec);

}  // namespace

namespace {
int count_dcx_pages(platform::TStream& Stream) { return CountDCXPagesInStream(Stream); }
// Gives a counter but no inserter, as pages are added by the DCX writer itself.
const TPxMultiPageRegistrar kDcxPages(fidDcx, nullptr, count_dcx_pages);
}  // namespace

}  // namespace trovane
