/*
 * Keeps a selection mask of one or eight bits per pixel in a bottom-up block, and copies picture
 * pixels and alpha through it. Beside the bits it tracks an inclusive bounding box and a flag
 * saying that the whole mask is set. AllocateBits comes first and resets both. SetPixel widens the
 * box as it goes, while FillSpan and Fill leave it alone, so their callers set it or run
 * SyncBoundingBox. CopyMaskedRegion visits only the box, so set pixels outside it have no effect.
 */
#include "picture/mask.h"

#include <algorithm>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/pixel_rows.h"

namespace trovane {

namespace {

// The leftmost pixel is the top bit of its byte: x = 10 is byte 1, bit 0x20.
bool Bit(const std::uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

void PutBit(std::uint8_t* row, int x, bool on) {
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= static_cast<std::uint8_t>(~bit);
}

// d + floor((s - d) * m / 256): the weight m * 1024 and the shift by 18 bits give exactly that.
std::uint8_t Blend(std::uint8_t d, std::uint8_t s, int m) {
    // The product is at most 255 * 255 * 1024, which fits 32 bits. The shift rounds down for
    // negative differences too, so at m = 255 going from 0 to 255 yields 254, while going from 255
    // to 0 yields exactly 0.
    const std::int32_t delta = ((static_cast<std::int32_t>(s) - d) * (m * 1024)) >> 18;
    return static_cast<std::uint8_t>(d + delta);
}

}  // namespace

void TPxMask::EmptyBox() {
    // Starts the minimum at kEmptyBox and the maximum at 0, so the first Extend shrinks the box to
    // that one pixel. Resize also tests m_x1 against kEmptyBox to recognise an empty box.
    m_x1 = kEmptyBox;
    m_y1 = kEmptyBox;
    m_x2 = 0;
    m_y2 = 0;
}

void TPxMask::Extend(int X, int Y) {
    m_x1 = std::min(m_x1, X);
    m_y1 = std::min(m_y1, Y);
    m_x2 = std::max(m_x2, X);
    m_y2 = std::max(m_y2, Y);
}

void TPxMask::SetBoundingBox(int X1, int Y1, int X2, int Y2) {
    m_x1 = X1;
    m_y1 = Y1;
    m_x2 = X2;
    m_y2 = Y2;
}

// A size below 1 or a depth other than 1 or 8 leaves the mask without bits and with zero
// dimensions. Otherwise all pixels start unset.
void TPxMask::AllocateBits(int Width, int Height, int BitsPerPixel) {
    FreeBits();
    EmptyBox();
    m_full = false;
    if (Width < 1 || Height < 1 || (BitsPerPixel != 1 && BitsPerPixel != 8)) return;
    const std::int64_t row_len = CalcRowLength(Width, BitsPerPixel, 32);
    m_bits.assign(static_cast<std::size_t>(row_len * Height), 0);
    m_width = Width;
    m_height = Height;
    m_bits_per_pixel = BitsPerPixel;
    m_row_len = static_cast<int>(row_len);
    m_display_info.biWidth = Width;
    // A positive height in this header means bottom-up rows, the order that ScanLine assumes.
    m_display_info.biHeight = Height;
}

void TPxMask::FreeBits() {
    m_bits.clear();
    m_bits.shrink_to_fit();
    m_width = 0;
    m_height = 0;
    m_bits_per_pixel = 0;
    m_row_len = 0;
    m_display_info.biWidth = 0;
    m_display_info.biHeight = 0;
    // Swapping with an empty vector releases the memory, which clear() alone would keep.
    for (auto& b : m_display_buffers) std::vector<std::uint8_t>().swap(b);
}

std::uint8_t* TPxMask::DisplayBuffer(int Index, std::int64_t Size) {
    if (Index < 0 || Index > 1 || Size < 0) return nullptr;
    auto& b = m_display_buffers[Index];
    // Only growth zeroes the buffer. A request that already fits gets the earlier contents back,
    // which is why DisplayBits clears each row before setting bits.
    if (static_cast<std::int64_t>(b.size()) < Size) b.assign(static_cast<std::size_t>(Size), 0);
    return b.empty() ? nullptr : b.data();
}

// Returns one bit per pixel. A one-bit mask hands out its own storage, while an eight-bit one is
// converted into buffer 0 on each call, every nonzero value becoming a set bit. The pointer lasts
// until the storage or that buffer is reallocated or freed.
const std::uint8_t* TPxMask::DisplayBits() {
    if (m_bits.empty()) return nullptr;
    if (m_bits_per_pixel == 1) return m_bits.data();
    const std::int64_t row_len = CalcRowLength(m_width, 1, 32);
    std::uint8_t* out = DisplayBuffer(0, row_len * m_height);
    // Both blocks are bottom-up: block row k is mask row m_height - 1 - k in either.
    for (int k = 0; k < m_height; ++k) {
        const std::uint8_t* src = m_bits.data() + static_cast<std::int64_t>(k) * m_row_len;
        std::uint8_t* dst = out + static_cast<std::int64_t>(k) * row_len;
        std::memset(dst, 0, static_cast<std::size_t>(row_len));
        for (int x = 0; x < m_width; ++x)
            if (src[x] != 0) dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    return out;
}

void TPxMask::Resize(int NewWidth, int NewHeight) {
    if (m_bits_per_pixel == 0) return;
    std::vector<std::uint8_t> old;
    // The old bits, dimensions, depth, box and flag are all taken aside first, since AllocateBits
    // resets every one of them.
    old.swap(m_bits);
    const int old_w = m_width, old_h = m_height, old_len = m_row_len;
    const int bpp = m_bits_per_pixel;
    const int x1 = m_x1, y1 = m_y1, x2 = m_x2, y2 = m_y2;
    const bool full = m_full;
    AllocateBits(NewWidth, NewHeight, bpp);
    m_full = full;
    if (!m_bits.empty()) {
        const int rows = std::min(old_h, m_height);
        const std::int64_t bytes = std::min(old_len, m_row_len);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* dst = ScanLine(y);
            // ScanLine already works with the new size, so the old row is located by hand. Both
            // sides count from the top, which keeps the picture's top left corner in place.
            std::memcpy(dst, old.data() + static_cast<std::int64_t>(old_h - 1 - y) * old_len,
                        static_cast<std::size_t>(bytes));
            // Whole rows are copied, so narrowing from 16 to 10 one-bit columns brings along old
            // pixels 10 to 15, which share a byte with 8 and 9.
            ClearPastPixels(dst, bytes, m_width, bpp);
        }
    }
    // Added rows or columns are unset, so growth in either direction ends a full mask. Shrinking
    // one keeps it full.
    if (old_w != NewWidth || old_h != NewHeight)
        m_full = m_full && NewWidth <= old_w && NewHeight <= old_h;
    SetBoundingBox(x1, y1, x2, y2);
    // Without this test the empty marker would be clamped to an ordinary coordinate and the mask
    // would seem to have a box. A box over columns 10 to 60 becomes 10 to 39 at width 40.
    if (x1 != kEmptyBox) {
        m_x1 = std::min(m_x1, NewWidth - 1);
        m_x2 = std::min(m_x2, NewWidth - 1);
        m_y1 = std::min(m_y1, NewHeight - 1);
        m_y2 = std::min(m_y2, NewHeight - 1);
    }
}

// Row 0 is the top of the picture and the last row of the block: with height 4, Y = 0 is block row
// 3. Y is not range-checked, so callers clip it first.
std::uint8_t* TPxMask::ScanLine(int Y) const {
    if (m_bits.empty()) return nullptr;
    return const_cast<std::uint8_t*>(m_bits.data()) +
           static_cast<std::int64_t>(m_height - Y - 1) * m_row_len;
}

int TPxMask::GetPixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= m_width || Y >= m_height || m_bits.empty()) return 0;
    const std::uint8_t* row = ScanLine(Y);
    // Returns the bit in its place rather than 1, for example 32 for X = 10, so compare the result
    // with zero only.
    if (m_bits_per_pixel == 1) return row[X >> 3] & (0x80 >> (X & 7));
    return row[X];
}

void TPxMask::SetPixel(int X, int Y, int Value) {
    if (X < 0 || Y < 0 || X >= m_width || Y >= m_height || m_bits.empty()) return;
    // The box only grows here. Clearing an edge pixel leaves it as it was until SyncBoundingBox
    // runs.
    if (Value != 0) Extend(X, Y);
    std::uint8_t* row = ScanLine(Y);
    if (m_bits_per_pixel == 1) {
        PutBit(row, X, Value != 0);
        // The flag is only ever lowered here, because setting the last missing pixel can't be
        // noticed without a scan. SyncFull does that scan.
        if (Value == 0) m_full = false;
    } else {
        row[X] = static_cast<std::uint8_t>(Value);
        if (Value != 255) m_full = false;
    }
}

// Both ends are inclusive, and the result is the number of pixels left after clipping: X1 = -3 and
// X2 = 5 give 6 in a wide enough mask.
int TPxMask::FillSpan(int Value, int X1, int X2, int Y) {
    if (m_bits.empty()) return 0;
    X1 = std::max(X1, 0);
    X2 = std::min(X2, m_width - 1);
    if (X1 > X2 || Y < 0 || Y >= m_height) return 0;
    std::uint8_t* row = ScanLine(Y);
    if (m_bits_per_pixel == 1) {
        for (int x = X1; x <= X2; ++x) PutBit(row, x, true);
    } else {
        std::memset(row + X1, static_cast<std::uint8_t>(Value),
                    static_cast<std::size_t>(X2 - X1 + 1));
        if (Value != 255) m_full = false;
    }
    return X2 - X1 + 1;
}

// Value is written as a whole byte, so in a one-bit mask it is a pattern for eight pixels, and 0
// and 255 are the uniform fills.
void TPxMask::Fill(int Value) {
    const auto v = static_cast<std::uint8_t>(Value);
    m_full = v == 255;
    if (m_bits.empty()) return;
    const std::int64_t bytes = PixelBytes(m_width, m_bits_per_pixel);
    const std::uint8_t last = LastByteMask(m_width, m_bits_per_pixel);
    for (int y = 0; y < m_height; ++y) {
        std::uint8_t* row = ScanLine(y);
        std::memset(row, v, static_cast<std::size_t>(bytes));
        // Keeps the unused bits of the last byte zero. At width 10 and one bit, only the top two
        // bits of the second byte are pixels.
        row[bytes - 1] &= last;
    }
}

void TPxMask::Clear() {
    Fill(0);
    EmptyBox();
}

// Scans every pixel, so it suits the end of a batch of edits better than each single one. With
// nothing set, the box stays empty.
void TPxMask::SyncBoundingBox() {
    EmptyBox();
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* row = ScanLine(y);
        for (int x = 0; x < m_width; ++x) {
            const bool set = m_bits_per_pixel == 1 ? Bit(row, x) : row[x] != 0;
            if (set) Extend(x, y);
        }
    }
}

void TPxMask::SyncFull() {
    // A mask without bits counts as full.
    if (m_bits.empty() || (m_bits_per_pixel != 1 && m_bits_per_pixel != 8)) {
        m_full = true;
        return;
    }
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* row = ScanLine(y);
        // One-bit rows are compared by whole bytes, then the remaining pixels one by one, because
        // padding bits are zero and would fail the 0xFF test. Width 10 checks one byte, then
        // pixels 8 and 9.
        const int whole = m_bits_per_pixel == 1 ? m_width / 8 : m_width;
        for (int i = 0; i < whole; ++i) {
            if (row[i] != 0xFF) {
                m_full = false;
                return;
            }
        }
        if (m_bits_per_pixel == 1) {
            for (int x = whole * 8; x < m_width; ++x) {
                if (!Bit(row, x)) {
                    m_full = false;
                    return;
                }
            }
        }
    }
    m_full = true;
}

void TPxMask::CopyMaskedRegion(TPxBitmap& Dest, TPxBitmap& Source, bool DestInBox, bool SourceInBox,
                               bool CopyAlpha) {
    if (IsEmpty() || m_bits.empty()) return;
    // The box may reach past the pictures when they are smaller than the mask: such positions
    // are skipped instead of addressing rows and columns that do not exist.
    const int x1 = std::max(m_x1, 0), y1 = std::max(m_y1, 0);
    const int x2 = std::min(m_x2, m_width - 1), y2 = std::min(m_y2, m_height - 1);
    // A picture flagged as in the box is a cut-out whose origin is the box corner. With the box
    // starting at (10, 20), mask position (12, 25) is its pixel (2, 5). An unflagged picture
    // shares the mask's coordinates.
    const int sx = SourceInBox ? m_x1 : 0, sy = SourceInBox ? m_y1 : 0;
    const int dx = DestInBox ? m_x1 : 0, dy = DestInBox ? m_y1 : 0;
    const int sw = Source.Width(), sh = Source.Height(), dw = Dest.Width(), dh = Dest.Height();
    auto inside = [](int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; };

    const TPxPixelFormat f = Source.PixelFormat();
    const bool formats_match =
        f == Dest.PixelFormat() && f != pxNoFormat && !Source.IsEmpty() && !Dest.IsEmpty();
    std::vector<std::uint8_t> src_row;
    // When this fails the colours stay untouched, yet the alpha pass below still runs. A one-bit
    // mask needs no blending, so it can copy whole pixels in any matching format.
    if (formats_match &&
        (m_bits_per_pixel == 1 || f == pxRGB24 || f == pxGray8 || f == pxPalette8 || f == pxBW1)) {
        const int bpp = BytesPerPixel(f);
        for (int y = y1; y <= y2; ++y) {
            if (y - sy < 0 || y - sy >= sh || y - dy < 0 || y - dy >= dh) continue;
            const std::uint8_t* s = Source.ScanLine(y - sy);
            // The row is copied first, so if both pictures are the same, writes can't alter pixels
            // still to be read from it.
            src_row.assign(s, s + Source.RowLen());
            std::uint8_t* d = Dest.ScanLine(y - dy);
            const std::uint8_t* m = ScanLine(y);
            for (int x = x1; x <= x2; ++x) {
                if (!inside(x - sx, y - sy, sw, sh) || !inside(x - dx, y - dy, dw, dh)) continue;
                const int mv = m_bits_per_pixel == 1 ? (Bit(m, x) ? 255 : 0) : m[x];
                if (mv == 0) continue;
                const int xs = x - sx, xd = x - dx;
                // Single bits can't be blended, so any nonzero mask value copies the source pixel
                // outright.
                if (f == pxBW1) {
                    PutBit(d, xd, Bit(src_row.data(), xs));
                } else if (m_bits_per_pixel == 1) {
                    std::memcpy(d + static_cast<std::int64_t>(xd) * bpp,
                                src_row.data() + static_cast<std::int64_t>(xs) * bpp,
                                static_cast<std::size_t>(bpp));
                } else {
                    for (int c = 0; c < bpp; ++c) {
                        std::uint8_t& db = d[static_cast<std::int64_t>(xd) * bpp + c];
                        db = Blend(db, src_row[static_cast<std::size_t>(xs) * bpp + c], mv);
                    }
                }
            }
        }
    }

    if (!CopyAlpha) return;
    TPxBitmap* dest_alpha = Dest.AlphaChannel();
    if (dest_alpha == nullptr) return;
    TPxBitmap* src_alpha = Source.HasAlphaChannel() ? Source.AlphaChannel() : nullptr;
    std::vector<std::uint8_t> a_row;
    for (int y = y1; y <= y2; ++y) {
        // Alpha rows and columns are checked against the pictures' sizes, so each alpha channel
        // must be as large as its picture.
        if (y - dy < 0 || y - dy >= dh) continue;
        const bool src_row_ok = src_alpha != nullptr && y - sy >= 0 && y - sy < sh;
        if (src_row_ok) {
            const std::uint8_t* a = src_alpha->ScanLine(y - sy);
            a_row.assign(a, a + src_alpha->RowLen());
        }
        std::uint8_t* d = dest_alpha->ScanLine(y - dy);
        const std::uint8_t* m = ScanLine(y);
        for (int x = x1; x <= x2; ++x) {
            if (!inside(x - dx, y - dy, dw, dh)) continue;
            const int mv = m_bits_per_pixel == 1 ? (Bit(m, x) ? 255 : 0) : m[x];
            int v = 0;
            if (mv != 0) {
                // A source without an alpha channel counts as opaque, making the mask value itself
                // the new alpha. If it has one, positions outside it count as transparent.
                int sa = 255;
                if (src_alpha != nullptr)
                    sa = src_row_ok && x - sx >= 0 && x - sx < sw
                             ? a_row[static_cast<std::size_t>(x - sx)]
                             : 0;
                // The lower value wins: source alpha 200 under mask 128 gives 128.
                v = std::min(sa, mv);
            }
            // Unselected pixels inside the box are written too and become transparent, whereas the
            // colour pass skips them.
            d[x - dx] = static_cast<std::uint8_t>(v);
        }
    }
    // Values below 255 may have been written, so the flag is dropped without a scan.
    dest_alpha->SetFull(false);
}

}  // namespace trovane
