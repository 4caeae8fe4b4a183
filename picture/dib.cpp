/*
 * Keeps pictures in bottom-up blocks of padded rows and turns packed DIB data into such pictures
 * or into TPxBitmap ones. Decoding runs in two stages: plan_dib reads the header, colour table and
 * masks and compares the sizes with the blocks given, then decode_yuv or decode_rgb walks the
 * pixels without further bounds checks on the source, relying on that plan. The two public
 * converters share these stages but differ in how they treat top-down heights, unknown layouts and
 * the colours of one-bit pictures. The drawing context of a TPxDibbitmap refers back to its
 * bitmap, so it is made after the rows and dropped before them.
 */
#include "picture/dib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "picture/helpers.h"
#include "picture/proc_helpers.h"
#include "platform/byte_order.h"

namespace trovane {

// ---- TPxDibbitmap ----

namespace {

// Drawing into the rows of a 1- or 24-bit DIB bitmap; a one-bit pixel is set for a light colour.
class DibContext : public platform::TDeviceContext {
public:
    explicit DibContext(TPxDibbitmap& dib) : m_dib(dib) {}
    int Width() const override { return m_dib.Width(); }
    int Height() const override { return m_dib.Height(); }
    void SetPixel(int X, int Y, platform::TColor Color) override {
        // Points outside the picture are dropped here because ScanLine does no range check of its
        // own.
        if (X < 0 || Y < 0 || X >= m_dib.Width() || Y >= m_dib.Height()) return;
        std::uint8_t* row = m_dib.ScanLine(Y);
        // TColor carries red in its lowest byte, while the rows store blue first, hence the
        // reversed order of the three writes below.
        const auto r = static_cast<std::uint8_t>(Color), g = static_cast<std::uint8_t>(Color >> 8),
                   b = static_cast<std::uint8_t>(Color >> 16);
        if (m_dib.BitCount() == 24) {
            row[3 * X] = b;
            row[3 * X + 1] = g;
            row[3 * X + 2] = r;
        } else if (m_dib.BitCount() == 1) {
            // The leftmost pixel is the highest bit of a byte: X = 10 lands in byte 1 with mask
            // 0x80 >> 2 = 0x20.
            const auto bit = static_cast<std::uint8_t>(0x80 >> (X & 7));
            if (RGBToGray(TRGB{b, g, r}) >= 128)
                row[X >> 3] |= bit;
            else
                row[X >> 3] &= static_cast<std::uint8_t>(~bit);
        }
    }

private:
    // A plain reference, so the context must not outlive the bitmap; AllocateBits creates it and
    // FreeBits destroys it.
    TPxDibbitmap& m_dib;
};

}  // namespace

platform::HDRAWDIB PxDrawDibOpen() { return platform::DrawDibOpen(); }
bool PxDrawDibClose(platform::HDRAWDIB Handle) { return platform::DrawDibClose(Handle); }
int PxDrawDibRealize(platform::HDRAWDIB Handle, platform::TDeviceContext* DC, bool Background) {
    return platform::DrawDibRealize(Handle, DC, Background);
}
bool PxDrawDibDraw(platform::HDRAWDIB Handle, platform::TDeviceContext* DC, int XDst, int YDst,
                   int DXDst, int DYDst, const std::uint8_t* Header, std::int64_t HeaderSize,
                   const std::uint8_t* Bits, int XSrc, int YSrc, int DXSrc, int DYSrc,
                   unsigned Flags) {
    return platform::DrawDibDraw(Handle, DC, XDst, YDst, DXDst, DYDst, Header, HeaderSize, Bits,
                                 XSrc, YSrc, DXSrc, DYSrc, Flags);
}

// Row 0 is the last one in memory: with 3 rows of 16 bytes, Y = 0 starts at offset 32 and Y = 2 at
// offset 0. Y must lie in 0..Height-1. The cast to 64 bits comes before the multiplication so that
// the offset of a large picture does not overflow an int.
std::uint8_t* TPxDibbitmap::ScanLine(int Y) const {
    return const_cast<std::uint8_t*>(m_bits.data()) +
           static_cast<std::int64_t>(m_height - Y - 1) * m_row_len;
}

TPxPixelFormat TPxDibbitmap::PixelFormat() const {
    if (m_bit_count == 1) return pxBW1;
    if (m_bit_count == 24) return pxRGB24;
    return pxNoFormat;
}

void TPxDibbitmap::GetPaletteEntry(int, TRGB& Color) const { Color = TRGB{0, 0, 0}; }

void TPxDibbitmap::Allocate(int Width, int Height, TPxPixelFormat PixelFormat) {
    if (PixelFormat == pxBW1)
        AllocateBits(Width, Height, 1);
    else if (PixelFormat == pxRGB24)
        AllocateBits(Width, Height, 24);
}

void TPxDibbitmap::Assign(const TPxBaseBitmap& Source) {
    const auto* src = dynamic_cast<const TPxDibbitmap*>(&Source);
    // Assigning a bitmap to itself has to stop here, since AllocateBits would free the very rows
    // that are about to be copied.
    if (src == nullptr || src == this || src->m_bits.empty()) return;
    // Allocating first rebuilds the header and the drawing context for this object; only the row
    // bytes are then taken from the source, as its context refers to the source bitmap.
    AllocateBits(src->m_width, src->m_height, src->m_bit_count);
    if (m_bits.size() == src->m_bits.size()) m_bits = src->m_bits;
}

void TPxDibbitmap::AllocateBits(int Width, int Height, int BitCount) {
    // Bad arguments return before FreeBits, so the old picture survives them.
    if (Width <= 0 || Height <= 0 || BitCount <= 0) return;
    FreeBits();
    const std::int64_t row_len = CalcRowLength(Width, BitCount, 32);
    // The size fields are still zero from FreeBits at this point, so if the allocation throws, the
    // object is left as an empty picture rather than one with a size and no rows.
    m_bits.assign(static_cast<std::size_t>(row_len * Height), 0);
    m_width = Width;
    m_height = Height;
    m_bit_count = BitCount;
    m_row_len = static_cast<int>(row_len);
    m_info.bmiHeader.biWidth = Width;
    // The height is stored positive, which in a DIB header means bottom-up rows and so agrees with
    // ScanLine.
    m_info.bmiHeader.biHeight = Height;
    m_info.bmiHeader.biBitCount = static_cast<std::uint16_t>(BitCount);
    m_info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(row_len * Height);
    // The context reads size and depth through the bitmap at each call, so it needs no copy of
    // them, but it is bound to this object's address.
    m_dc = std::make_unique<DibContext>(*this);
}

void TPxDibbitmap::FreeBits() {
    // The context goes first, so that it never exists without the rows it draws into.
    m_dc.reset();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(m_bits);
    m_width = m_height = m_bit_count = m_row_len = 0;
}

std::uint8_t* TPxDibbitmap::Bits() const {
    return m_bits.empty() ? nullptr : const_cast<std::uint8_t*>(m_bits.data());
}

// ---- TPxWorkBitmap ----

TPxWorkBitmap::TPxWorkBitmap(int Width, int Height, int BitCount) {
    if (Width >= 1 && Height >= 1) Allocate(Width, Height, BitCount);
}

void TPxWorkBitmap::Allocate(int Width, int Height, int BitCount) {
    // An unchanged size keeps the block and its old content, which lets a caller ask for the same
    // scratch rows repeatedly without a new allocation.
    if (Width == m_width && Height == m_height && BitCount == m_bit_count) return;
    // The old rows are released before the arguments are checked, so unlike
    // TPxDibbitmap::AllocateBits a bad size leaves this bitmap empty.
    FreeBits();
    if (Width < 1 || Height < 1 || BitCount < 1) return;
    const std::int64_t row_len = CalcRowLength(Width, BitCount, 32);
    // The resamplers overwrite every row, so the block is not cleared.
    m_bits =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(row_len * Height));
    m_width = Width;
    m_height = Height;
    m_bit_count = BitCount;
    m_row_len = static_cast<int>(row_len);
}

void TPxWorkBitmap::FreeBits() {
    m_bits.reset();
    m_width = m_height = m_bit_count = m_row_len = 0;
}

// ---- Red-blue swaps ----

void CopySwapRB(void* Dest, const void* Source, int Count) {
    // A negative count would become a huge size_t in the memmove below.
    if (Count <= 0) return;
    // memmove rather than memcpy lets Dest and Source overlap or be the same buffer.
    std::memmove(Dest, Source, static_cast<std::size_t>(Count) * 3);
    SwapRB(Dest, Count);
}

void SwapRB(void* Buffer, int Count) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    // The middle byte stays in place, so the exchange is its own inverse: 1, 2, 3 becomes 3, 2, 1
    // and a second pass restores it.
    for (int i = 0; i < Count; ++i, p += 3) std::swap(p[0], p[2]);
}

void SwapRBRow(std::span<std::uint8_t> Row, int Count) {
    // The count is limited to the whole pixels in the span: a 10-byte row with Count 5 swaps 3
    // pixels and leaves the last byte alone. A negative count swaps nothing.
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(Count, 0)), Row.size() / 3);
    SwapRB(Row.data(), static_cast<int>(n));
}

// ---- Packed DIB decoding ----

namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;
// A layout we cannot decode still gets a zeroed picture of its size, but no bigger than the
// block could expand to: RLE, the densest of them, turns 2 bytes into at most 255 pixels.
// The same bound catches rows that hold no data at all (one-pixel-wide YUV pairs).
constexpr std::int64_t kMaxBlankPerByte = 256;

// Puts the first character in the lowest byte, so the result compares directly with a
// little-endian field read by le32: "YUY2" gives 0x32595559. Going through uint8_t first prevents
// sign extension of characters above 127.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

enum class Layout {
    // packed YUV
    UYVY,
    // Same byte order within a group as UYVY; only the row direction in kYuv differs.
    CYUV,
    YUY2,
    YVYU,
    Y211,
    IYU1,
    IYU2,
    Y41P,
    CLJR,
    // planar YUV
    YVU9,
    YV12,
    IYUV,
    // RGB
    Rgb32,
    Rgb24,
    Bits16,
    Pal8,
    Pal4,
    Mono,
    Unknown,
};

struct YuvInfo {
    std::uint32_t code;
    Layout layout;
    // For packed layouts, the pixels that share one group of bytes; for planar ones, the chroma
    // subsampling step, used both across and down.
    int group_pixels;
    // 0 marks a planar layout; plan_dib and decode_yuv both branch on it.
    int group_bytes;
    // For YUV the row direction comes from here, and decode_yuv ignores the sign of the stored
    // height.
    bool top_down;
};
constexpr YuvInfo kYuv[] = {
    {fourcc("UYVY"), Layout::UYVY, 2, 4, true},  {fourcc("UYNV"), Layout::UYVY, 2, 4, true},
    {fourcc("cyuv"), Layout::CYUV, 2, 4, false}, {fourcc("YUY2"), Layout::YUY2, 2, 4, true},
    {fourcc("YUNV"), Layout::YUY2, 2, 4, true},  {fourcc("YVYU"), Layout::YVYU, 2, 4, true},
    {fourcc("Y211"), Layout::Y211, 4, 4, true},  {fourcc("IYU1"), Layout::IYU1, 4, 6, true},
    {fourcc("IYU2"), Layout::IYU2, 1, 3, true},  {fourcc("Y41P"), Layout::Y41P, 8, 12, false},
    {fourcc("CLJR"), Layout::CLJR, 4, 4, true},  {fourcc("YVU9"), Layout::YVU9, 4, 0, true},
    {fourcc("YV12"), Layout::YV12, 2, 0, true},  {fourcc("IYUV"), Layout::IYUV, 2, 0, true},
    {fourcc("I420"), Layout::IYUV, 2, 0, true},
};

// What a header says, checked against the blocks it came with.
struct Plan {
    // Starts false and is set only at the end of plan_dib, so each early return there reports
    // failure. bit_count may already be filled in by then.
    bool fits = false;  // header, table and pixels lie inside the blocks
    int bit_count = 0;
    std::uint32_t compression = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // as stored; negative is top-down
    Layout layout = Layout::Unknown;
    const YuvInfo* yuv = nullptr;
    const std::uint8_t* data = nullptr;
    std::int64_t row_len = 0;  // RGB layouts
    TRGB palette[256] = {};    // entries past the table read as black
    int palette_count = 0;
    // Red, green and blue in that order. The defaults are the 5-5-5 layout that a 16-bit BI_RGB
    // picture uses; bit fields replace them.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// Reads the header and checks the colour table, masks and pixels against the blocks.
Plan plan_dib(std::span<const std::uint8_t> dib, std::span<const std::uint8_t> bits) {
    Plan p;
    if (dib.size() < 40) return p;
    const std::uint8_t* h = dib.data();
    const std::int64_t header_size = le32(h);
    // The size is read as unsigned and widened to 64 bits, so a huge value cannot turn negative
    // and pass the comparison.
    if (header_size < 40 || header_size > static_cast<std::int64_t>(dib.size())) return p;
    p.width = static_cast<std::int32_t>(le32(h + 4));
    p.height = static_cast<std::int32_t>(le32(h + 8));
    p.bit_count = le16(h + 14);
    p.compression = le32(h + 16);
    const std::uint32_t clr_used = le32(h + 32);

    std::int64_t data_offset = header_size;
    for (const auto& y : kYuv) {
        if (y.code == p.compression) {
            p.yuv = &y;
            p.layout = y.layout;
        }
    }
    // A known FourCC decides the layout alone: the bit count is not consulted, and no colour table
    // or masks are looked for, so the pixels follow the header directly.
    if (p.yuv == nullptr) {
        auto table = [&](int default_count) {
            const std::int64_t count = clr_used == 0 ? default_count : clr_used;
            // Dividing the remaining bytes by 4 keeps the check exact for counts up to the 32-bit
            // limit.
            if (count > (static_cast<std::int64_t>(dib.size()) - header_size) / 4) return false;
            // At most 256 entries are kept, yet the pixel offset below skips the full table: with
            // 300 entries after a 40-byte header the pixels start at 40 + 1200 = 1240.
            p.palette_count = static_cast<int>(std::min<std::int64_t>(count, 256));
            for (int i = 0; i < p.palette_count; ++i) {
                const std::uint8_t* e = h + header_size + 4 * i;
                // Table entries hold blue, green, red and a fourth byte that is skipped; TRGB has
                // the same order.
                p.palette[i] = TRGB{e[0], e[1], e[2]};
            }
            data_offset = header_size + 4 * count;
            return true;
        };
        auto bit_fields = [&] {
            // A 40-byte header is followed by the three masks; longer headers hold them.
            if (dib.size() < 52) return false;
            for (int i = 0; i < 3; ++i) p.masks[i] = le32(h + 40 + 4 * i);
            // With a 40-byte header the masks end at 52 and the pixels start there; a 108-byte
            // header already contains them, so its own size wins.
            data_offset = std::max<std::int64_t>(header_size, 52);
            return true;
        };
        bool ok = true;
        switch (p.bit_count) {
        case 32:
            if (p.compression == BI_RGB) p.layout = Layout::Rgb32;
            if (p.compression == BI_BITFIELDS) {
                p.layout = Layout::Rgb32;  // the masks are skipped, not applied
                ok = bit_fields();
            }
            break;
        case 24:
            if (p.compression == BI_RGB) p.layout = Layout::Rgb24;
            break;
        case 16:
            if (p.compression == BI_RGB) p.layout = Layout::Bits16;
            if (p.compression == BI_BITFIELDS) {
                p.layout = Layout::Bits16;
                ok = bit_fields();
            }
            break;
        case 8:
            // The table is checked before the compression is looked at, so a table that does not
            // fit fails the plan even when the layout would stay Unknown.
            ok = table(256);
            if (p.compression == BI_RGB) p.layout = Layout::Pal8;
            break;
        case 4:
            ok = table(16);
            if (p.compression == BI_RGB) p.layout = Layout::Pal4;
            break;
        case 1:
            ok = table(2);
            if (p.compression == BI_RGB) p.layout = Layout::Mono;
            break;
        default: break;
        }
        if (!ok) return p;
    }

    const std::uint8_t* data;
    std::int64_t available;
    // The pointer decides, not the size: an empty span with a non-null pointer counts as given and
    // offers 0 bytes.
    if (bits.data() != nullptr) {
        data = bits.data();
        available = static_cast<std::int64_t>(bits.size());
    } else {
        data = h + std::min<std::int64_t>(data_offset, static_cast<std::int64_t>(dib.size()));
        available = static_cast<std::int64_t>(dib.size()) - data_offset;
    }
    p.data = data;

    const std::int64_t w = p.width;
    // Negating in 64 bits keeps the smallest 32-bit height representable, as 2147483648.
    const std::int64_t hh = p.height < 0 ? -p.height : p.height;
    // Rows x bytes per row against the bytes at hand, without forming a product that can
    // overflow: both sides of a header are 31-bit.
    auto rows_fit = [&](std::int64_t row_bytes, std::int64_t rows, std::int64_t last_row) {
        if (rows <= 0) return true;
        if (available < last_row) return false;
        return row_bytes == 0 || (rows - 1) <= (available - last_row) / row_bytes;
    };
    bool enough = true;
    // An unknown layout skips the pixel check and still counts as fitting, because none of its
    // pixels will be read; within_blocks limits its size instead.
    if (w > 0 && hh > 0 && p.layout != Layout::Unknown) {
        if (p.yuv != nullptr) {
            const YuvInfo& y = *p.yuv;
            if (y.group_bytes == 0) {
                const std::int64_t sub = y.group_pixels;
                // Chroma planes round down: a 6 x 4 YV12 picture has 24 luma bytes and two planes
                // of 3 x 2, so 36 bytes are needed.
                const std::int64_t chroma = (w / sub) * (hh / sub);
                enough = rows_fit(w, hh, w) && available - w * hh >= 2 * chroma;
            } else {
                // Must give the number of steps decode_yuv takes over a row, where x runs from 0
                // below w - 1 in steps of the group: w = 5 with pairs gives (4 + 1) / 2 = 2
                // groups, at x = 0 and 2. A larger count there would read past the checked bytes.
                const std::int64_t groups =
                    y.group_pixels == 1 ? w : (w - 1 + y.group_pixels - 1) / y.group_pixels;
                enough = rows_fit(groups * y.group_bytes, hh, groups * y.group_bytes);
            }
        } else {
            // Rounds the bits up to whole 32-bit units: 10 pixels at 1 bit take 41 / 32 * 4 = 4
            // bytes.
            p.row_len = (w * p.bit_count + 31) / 32 * 4;
            // The last row needs only its pixels, not its padding.
            enough = rows_fit(p.row_len, hh, (w * p.bit_count + 7) / 8);
        }
    }
    if (!enough) return p;
    p.fits = true;
    return p;
}

// The picture a plan allocates stays within what its blocks can describe.
bool within_blocks(const Plan& p, int depth, std::span<const std::uint8_t> dib,
                   std::span<const std::uint8_t> bits) {
    const std::int64_t h = p.height < 0 ? -p.height : p.height;
    if (p.width <= 0 || h <= 0) return true;
    const auto block_bytes = static_cast<std::int64_t>(dib.size() + bits.size());
    // Dividing the budget by the height avoids multiplying row length by height. A block of 1000
    // bytes and 100 rows allows 2560 bytes per row, which is 853 pixels at 24 bits.
    return CalcRowLength(p.width, depth, 32) <= kMaxBlankPerByte * block_bytes / h;
}

inline std::uint8_t clamp_round(double v) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(std::nearbyint(v));
}

inline TRGB yuv_to_rgb(int y, int u, int v) {
    // Luma 16 is black and 235 comes to 1.164 * 219 = 254.9, rounded to 255. Chroma is centred on
    // 128, where its terms vanish and the pixel is grey.
    const double l = 1.164 * (y - 16);
    return TRGB{clamp_round(l + 2.018 * (u - 128)),
                clamp_round(l - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clamp_round(l + 1.596 * (v - 128))};
}

// A channel of a 16-bit pixel through its bit-field mask, brought to 8 bits. For the usual
// packed masks this is the classic shift; narrow or reordered masks shift the other way
// instead of by a negative count.
struct MaskChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit MaskChannel(std::uint32_t m) : mask(m) {
        // A zero mask stops here: countr_zero would return 32, and shifting a 32-bit value by that
        // much is undefined. bits stays 0 and the call operator returns 0.
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = CountMaskBits(m);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        // The low bits are filled with zeros, so full intensity stays below 255: a 6-bit green of
        // 63 becomes 252, a 5-bit 31 becomes 248.
        return static_cast<std::uint8_t>(v << (8 - bits));
    }
};

// Needs a plan with fits set and out allocated at 24 bits in the plan's size, since rows are
// written as TRGB without checks.
void decode_yuv(const Plan& p, TPxBaseBitmap& out) {
    const YuvInfo& info = *p.yuv;
    const int w = static_cast<int>(p.width);
    const int h = static_cast<int>(p.height < 0 ? -p.height : p.height);
    auto out_row = [&](int data_row) {
        const int y = info.top_down ? data_row : h - 1 - data_row;
        return reinterpret_cast<TRGB*>(out.ScanLine(y));
    };
    const int g = info.group_pixels;
    // Ends one pixel early for grouped layouts, so no group starts in the last column. plan_dib
    // counts its groups by the same limit, and the two have to change together.
    const int x_end = g == 1 ? w : w - 1;

    if (info.group_bytes == 0) {  // planes
        const std::int64_t cw = w / g;
        const std::int64_t ch = h / g;
        const std::uint8_t* yp = p.data;
        const std::uint8_t* first = yp + static_cast<std::int64_t>(w) * h;
        const std::uint8_t* second = first + cw * ch;
        // Both chroma planes follow the luma plane; IYUV stores u first, while YV12 and YVU9 store
        // v first.
        const std::uint8_t* up = info.layout == Layout::IYUV ? first : second;
        const std::uint8_t* vp = info.layout == Layout::IYUV ? second : first;
        for (int y = 0; y < h; ++y) {
            TRGB* row = out_row(y);
            const std::uint8_t* ys = yp + static_cast<std::int64_t>(y) * w;
            for (int x = 0; x < x_end; x += g) {
                int u = 128;
                int v = 128;
                // A picture narrower or lower than one chroma step has no samples at all; the
                // neutral 128 then makes it grey.
                if (cw > 0 && ch > 0) {
                    // Odd sizes leave the last row or column without its own chroma sample.
                    const std::int64_t ci = std::min<std::int64_t>(y / g, ch - 1) * cw +
                                            std::min<std::int64_t>(x / g, cw - 1);
                    u = up[ci];
                    v = vp[ci];
                }
                for (int k = 0; k < g && x + k < w; ++k) row[x + k] = yuv_to_rgb(ys[x + k], u, v);
            }
        }
        return;
    }

    const std::uint8_t* s = p.data;
    for (int r = 0; r < h; ++r) {
        TRGB* row = out_row(r);
        // The source pointer runs on from row to row, so YUV rows carry no padding between them.
        for (int x = 0; x < x_end; x += g, s += info.group_bytes) {
            // Eight entries suit the largest group, Y41P; the other layouts fill only the first
            // group_pixels of them.
            int ys[8];
            int us[8];
            int vs[8];
            switch (info.layout) {
            case Layout::UYVY:
            case Layout::CYUV:
                ys[0] = s[1], ys[1] = s[3], us[0] = us[1] = s[0], vs[0] = vs[1] = s[2];
                break;
            case Layout::YUY2:
                ys[0] = s[0], ys[1] = s[2], us[0] = us[1] = s[1], vs[0] = vs[1] = s[3];
                break;
            case Layout::YVYU:
                ys[0] = s[0], ys[1] = s[2], vs[0] = vs[1] = s[1], us[0] = us[1] = s[3];
                break;
            case Layout::Y211:
                // Each luma sample covers two pixels, and one chroma pair covers all four.
                ys[0] = ys[1] = s[0], ys[2] = ys[3] = s[2];
                for (int k = 0; k < 4; ++k) us[k] = s[1], vs[k] = s[3];
                break;
            case Layout::IYU1:
                ys[0] = s[1], ys[1] = s[2], ys[2] = s[4], ys[3] = s[5];
                for (int k = 0; k < 4; ++k) us[k] = s[0], vs[k] = s[3];
                break;
            case Layout::IYU2: ys[0] = s[1], us[0] = s[0], vs[0] = s[2]; break;
            case Layout::Y41P:
                ys[0] = s[1], ys[1] = s[3], ys[2] = s[5], ys[3] = s[7];
                // The first four luma bytes alternate with chroma, the last four lie together in
                // bytes 8 to 11, hence k + 4.
                for (int k = 4; k < 8; ++k) ys[k] = s[k + 4];
                for (int k = 0; k < 4; ++k) us[k] = s[0], vs[k] = s[2];
                for (int k = 4; k < 8; ++k) us[k] = s[4], vs[k] = s[6];
                break;
            case Layout::CLJR: {
                // 5-bit luma and 6-bit chroma fields, widened to 8 bits.
                const std::uint32_t word = le32(s);
                const int v6 = static_cast<int>(word & 63);
                const int u6 = static_cast<int>((word >> 6) & 63);
                for (int k = 0; k < 4; ++k) {
                    const int y5 = static_cast<int>((word >> (12 + 5 * k)) & 31);
                    // Repeating the top bits in the low ones stretches the range to both ends: 31
                    // becomes 248 | 7 = 255 and 0 stays 0. The 6-bit chroma below works alike, 63
                    // giving 252 | 3 = 255.
                    ys[k] = y5 << 3 | y5 >> 2;
                    us[k] = u6 << 2 | u6 >> 4;
                    vs[k] = v6 << 2 | v6 >> 4;
                }
                break;
            }
            default: return;
            }
            // The bound on x + k cuts the last group at the row's end: with w = 7 and groups of 4,
            // the group at x = 4 writes three pixels.
            for (int k = 0; k < g && x + k < w; ++k) row[x + k] = yuv_to_rgb(ys[k], us[k], vs[k]);
        }
    }
}

// Converts the pixels of a checked plan into out, already allocated at 1 bit (Mono) or
// 24 bits. With map_mono, a one-bit DIB's bits go through its colour table (as drawing
// does); otherwise they are copied as they are, a set bit being white.
void decode_rgb(const Plan& p, TPxBaseBitmap& out, bool map_mono) {
    const int w = static_cast<int>(p.width);
    const int h = static_cast<int>(p.height < 0 ? -p.height : p.height);
    const bool top_down = p.height < 0;
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* s = p.data + static_cast<std::int64_t>(r) * p.row_len;
        // The source is read in stored order; the target row is mirrored for a positive height, so
        // that picture row 0 is the top in both cases.
        std::uint8_t* d = out.ScanLine(top_down ? r : h - 1 - r);
        auto* rgb = reinterpret_cast<TRGB*>(d);
        switch (p.layout) {
        case Layout::Rgb32:
            for (int x = 0; x < w; ++x, s += 4) rgb[x] = TRGB{s[0], s[1], s[2]};
            break;
        // Copies only the pixels, not row_len, so the target's row padding need not match the
        // source's.
        case Layout::Rgb24: std::memcpy(d, s, static_cast<std::size_t>(w) * 3); break;
        case Layout::Bits16: {
            const MaskChannel red(p.masks[0]), green(p.masks[1]), blue(p.masks[2]);
            for (int x = 0; x < w; ++x, s += 2) {
                const std::uint32_t px = le16(s);
                rgb[x] = TRGB{blue(px), green(px), red(px)};
            }
            break;
        }
        case Layout::Pal8:
            for (int x = 0; x < w; ++x) rgb[x] = p.palette[s[x]];
            break;
        case Layout::Pal4:
            for (int x = 0; x < w; ++x) {
                // The high nibble is the left pixel of each pair.
                const int v = (x & 1) == 0 ? s[x >> 1] >> 4 : s[x >> 1] & 15;
                rgb[x] = p.palette[v];
            }
            break;
        case Layout::Mono: {
            const std::size_t bytes = (static_cast<std::size_t>(w) + 7) / 8;
            if (!map_mono) {
                std::memcpy(d, s, bytes);
                break;
            }
            auto light = [&](int i) {
                const TRGB& c = p.palette[i];
                // The weights add up to 100: pure green gives 181 and counts as light, pure red
                // gives 53 and counts as dark.
                return (c.r * 21 + c.g * 71 + c.b * 8) / 100 >= 128;
            };
            const bool l0 = light(0);
            const bool l1 = light(1);
            for (std::size_t i = 0; i < bytes; ++i) {
                const std::uint8_t v = s[i];
                // Handles eight pixels at once: only entry 1 light copies the bits, only entry 0
                // light inverts them, both light gives 0xFF and neither gives 0.
                d[i] = static_cast<std::uint8_t>((l1 ? v : 0) | (l0 ? ~v : 0));
            }
            // Inversion may have set bits beyond the width, so they are cleared: for w = 10,
            // 0xFF00 >> 2 has the low byte 0xC0, which keeps the two leftmost bits.
            if (w % 8 != 0) d[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
            break;
        }
        default: return;
        }
    }
}

}  // namespace

int ConvertDIBToPxBitmap(std::span<const std::uint8_t> Dib, TPxBitmap& Bitmap,
                         std::span<const std::uint8_t> Bits) {
    const Plan p = plan_dib(Dib, Bits);
    if (!p.fits) {
        Bitmap.FreeImage(true);
        return 0;
    }
    if (p.width <= 0 || p.height <= 0) {  // a top-down DIB converts nothing
        Bitmap.FreeImage(true);
        return p.bit_count;
    }
    const TPxPixelFormat format = p.bit_count == 1 ? pxBW1 : pxRGB24;
    // Comes before the allocation, so a small block with a header claiming a huge picture does not
    // reserve memory for it.
    if (!within_blocks(p, kPixelFormatBits[format], Dib, Bits)) {
        Bitmap.FreeImage(true);
        return p.bit_count;
    }
    Bitmap.Allocate(static_cast<int>(p.width), static_cast<int>(p.height), format);
    if (Bitmap.IsEmpty()) return p.bit_count;
    const AccessScope<TPxBitmap> write(Bitmap, kAccessWrite);
    if (p.yuv != nullptr) {
        // A YUV code combined with a bit count of 1 allocates a one-bit picture, which cannot take
        // TRGB rows, so it is not decoded into.
        if (format == pxRGB24) decode_yuv(p, Bitmap);
    } else if ((p.layout == Layout::Mono) == (format == pxBW1)) {
        // An unknown layout with a 24-bit target also gets here, and decode_rgb returns without
        // writing. The bits of a one-bit DIB are copied without consulting its colour table.
        decode_rgb(p, Bitmap, false);
    }
    Bitmap.UnmapAllRows();
    return p.bit_count;
}

int DrawDIBToDibbitmap(std::span<const std::uint8_t> Dib, TPxDibbitmap& Dibbitmap,
                       std::span<const std::uint8_t> Bits) {
    const Plan p = plan_dib(Dib, Bits);
    if (Dib.size() < 40) return 0;
    // Other bit counts give depth 0 and leave the target alone, even if the compression is a known
    // YUV code.
    const int depth = p.bit_count == 1 ? 1
                      : (p.bit_count == 4 || p.bit_count == 8 || p.bit_count == 16 ||
                         p.bit_count == 24 || p.bit_count == 32)
                          ? 24
                          : 0;
    const std::int64_t h = p.height < 0 ? -p.height : p.height;
    // The height is tested against the int range because a stored -2147483648 has a magnitude that
    // the cast below could not hold.
    if (!p.fits || depth == 0 || p.width <= 0 || h <= 0 || h > 0x7FFFFFFF) return p.bit_count;
    // Every refusal comes before AllocateBits, so the previous picture stays. An unknown layout is
    // refused here, whereas ConvertDIBToPxBitmap allocates a picture for it.
    if (p.layout == Layout::Unknown || (p.yuv != nullptr && depth != 24) ||
        !within_blocks(p, depth, Dib, Bits))
        return p.bit_count;
    Dibbitmap.AllocateBits(static_cast<int>(p.width), static_cast<int>(h), depth);
    if (Dibbitmap.Bits() == nullptr) return p.bit_count;
    if (p.yuv != nullptr)
        decode_yuv(p, Dibbitmap);
    else
        decode_rgb(p, Dibbitmap, true);
    return p.bit_count;
}

}  // namespace trovane
