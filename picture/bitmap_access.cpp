// Pixel access, filling, rectangle copies and whole-picture tests of TPxBitmap.

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/cmyk.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Pixel reads and writes, fills, rectangle copies and whole-picture scans, built on row addresses
// fetched through ScanLine. A fill turns its value into the bytes of one pixel, repeats them into
// a run and copies that run into the rows. Rectangle copies and alpha merges first clip both sides
// to a common size; MoveRegion combines copy and fill through a temporary picture, and
// ResizeCanvas builds its alignment from MoveRegion. The shared state is m_full, a hint that
// setters may clear and that Fill and SyncFull decide anew, and AccessFlags, which a scan or fill
// narrows so that temporary-file rows are not read or written needlessly.
template <typename T>
T Load(const std::uint8_t* p) {
    T v;
    // Copying bytes rather than casting the pointer keeps this valid for addresses that are not
    // aligned for T, such as a 3-byte pixel at an odd offset. T has to be trivially copyable.
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(std::uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// One pixel of format f for the fill value, as bytes; false for formats without pixels.
bool FillPixel(TPxPixelFormat f, double value, std::int64_t v, bool rect, std::uint8_t* out,
               bool& full) {
    // The buffer behind out must hold the largest pixel, the 6 bytes of pxRGB48. pxBW1 ends in the
    // default branch because its pixels are smaller than a byte; both callers handle it before
    // coming here.
    switch (f) {
    case pxPalette8:
    case pxGray8:
        // Only the low 8 bits are stored, so 300 becomes 44, while full compares the value before
        // it is cut down.
        out[0] = static_cast<std::uint8_t>(v);
        full = v == 255;
        return true;
    case pxGray16:
        Store(out, static_cast<std::uint16_t>(v));
        full = v == 65535;
        return true;
    case pxRGB24: {
        const TRGB c = TColorToTRGB(static_cast<TColor>(v));
        Store(out, c);
        full = c.r == 255 && c.g == 255 && c.b == 255;
        return true;
    }
    case px32f: {
        // A whole-picture fill keeps the fraction of the value; a rectangle fill uses the integer
        // v.
        const float fv = rect ? static_cast<float>(v) : static_cast<float>(value);
        Store(out, fv);
        full = value == 1.0;
        return true;
    }
    case pxCMYK: {
        const TRGB c = TColorToTRGB(static_cast<TColor>(v));
        Store(out, RGBToCMYK(c));
        full = c.r == 255 && c.g == 255 && c.b == 255;
        return true;
    }
    case pxRGB48: {
        const TRGB c = TColorToTRGB(static_cast<TColor>(v));
        // Multiplying by 257 repeats the byte in both halves of the word, so the full range is
        // reached: 255 gives 65535 and 128 gives 32896 (0x8080).
        Store(out,
              TRGB48{static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
                     static_cast<std::uint16_t>(c.b * 257)});
        full = c.r == 255 && c.g == 255 && c.b == 255;
        return true;
    }
    default: return false;
    }
}

// Start in the source, start in the destination and the common size. After ClipCopy has returned
// true, w and h are at least 1 and the rectangle lies inside both pictures.
struct ClippedRect {
    int sx, sy, dx, dy, w, h;
};

// The clipping shared by the rectangle copy and the alpha merge; false when nothing is left.
bool ClipCopy(int src_w, int src_h, int dst_w, int dst_h, int SrcX, int SrcY, int DstX, int DstY,
              int Width, int Height, ClippedRect& r) {
    // An empty side would make the clamps below point outside its rows.
    if (src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1) return false;
    // The sums are done in 64 bits because the caller's int coordinates may be extreme, and
    // subtracting a large negative start would overflow an int.
    std::int64_t w = Width, h = Height, sx = SrcX, sy = SrcY, dx = DstX, dy = DstY;
    // What sticks out on the left of the destination is cut from the source as well, so the
    // remaining pixels keep their place: DstX -3, SrcX 5, Width 10 become dx 0, sx 8, w 7.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    dx = std::min<std::int64_t>(dx, dst_w - 1);
    dy = std::min<std::int64_t>(dy, dst_h - 1);
    sx = std::min<std::int64_t>(std::max<std::int64_t>(sx, 0), src_w - 1);
    sy = std::min<std::int64_t>(std::max<std::int64_t>(sy, 0), src_h - 1);
    // Both starts are inside their pictures by now, so the room left on each side is at least 1;
    // only a requested size of zero or less can fail the test that follows.
    w = std::min({w, src_w - sx, dst_w - dx});
    h = std::min({h, src_h - sy, dst_h - dy});
    if (w < 1 || h < 1) return false;
    r = {static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(dx),
         static_cast<int>(dy), static_cast<int>(w),  static_cast<int>(h)};
    return true;
}

}  // namespace

// ---- Typed accessors ----

std::uint8_t TPxBitmap::GetPixelByte(int X, int Y) const { return ScanLine(Y)[X]; }

// A setter can only clear m_full: one pixel at the maximum says nothing about the others. Setting
// it again is left to Fill, SyncFull or SetFull.
void TPxBitmap::SetPixelByte(int X, int Y, std::uint8_t Value) {
    ScanLine(Y)[X] = Value;
    if (Value < 255) m_full = false;
}

std::uint16_t TPxBitmap::GetPixelWord(int X, int Y) const {
    // X is widened before the multiplication so that the byte offset is not computed in int; the
    // other multi-byte accessors do the same.
    return Load<std::uint16_t>(ScanLine(Y) + 2 * static_cast<std::int64_t>(X));
}

void TPxBitmap::SetPixelWord(int X, int Y, std::uint16_t Value) {
    Store(ScanLine(Y) + 2 * static_cast<std::int64_t>(X), Value);
    if (Value < 65535) m_full = false;
}

float TPxBitmap::GetPixelFloat(int X, int Y) const {
    return Load<float>(ScanLine(Y) + 4 * static_cast<std::int64_t>(X));
}

void TPxBitmap::SetPixelFloat(int X, int Y, float Value) {
    Store(ScanLine(Y) + 4 * static_cast<std::int64_t>(X), Value);
    // Written as a negated comparison so that NaN, for which every ordered comparison is false,
    // clears the hint too.
    if (!(Value >= 1.0f)) m_full = false;
}

std::uint32_t TPxBitmap::GetPixelDWord(int X, int Y) const {
    return Load<std::uint32_t>(ScanLine(Y) + 4 * static_cast<std::int64_t>(X));
}

void TPxBitmap::SetPixelDWord(int X, int Y, std::uint32_t Value) {
    Store(ScanLine(Y) + 4 * static_cast<std::int64_t>(X), Value);
}

TRGB TPxBitmap::GetPixelRGB(int X, int Y) const {
    return Load<TRGB>(ScanLine(Y) + 3 * static_cast<std::int64_t>(X));
}

void TPxBitmap::SetPixelRGB(int X, int Y, const TRGB& Value) {
    Store(ScanLine(Y) + 3 * static_cast<std::int64_t>(X), Value);
    if (Value.r != 255 || Value.g != 255 || Value.b != 255) m_full = false;
}

TRGB48 TPxBitmap::GetPixelRGB48(int X, int Y) const {
    return Load<TRGB48>(ScanLine(Y) + 6 * static_cast<std::int64_t>(X));
}

void TPxBitmap::SetPixelRGB48(int X, int Y, const TRGB48& Value) {
    Store(ScanLine(Y) + 6 * static_cast<std::int64_t>(X), Value);
    if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535) m_full = false;
}

std::uint8_t TPxBitmap::GetAlpha(int X, int Y) {
    // An alpha channel has to be read directly, since AlphaChannel() returns nullptr when called
    // on one.
    if (m_is_alpha) return GetPixelByte(X, Y);
    return AlphaChannel()->GetPixelByte(X, Y);
}

void TPxBitmap::SetAlpha(int X, int Y, std::uint8_t Value) {
    TPxBitmap* target = m_is_alpha ? this : AlphaChannel();
    target->SetPixelByte(X, Y, Value);
    if (Value < 255) m_full = false;
}

TRGB TPxBitmap::GetPixelAsRGB(int X, int Y) const {
    const TPxPixelFormat f = PixelFormat();
    // Tested before ScanLine, because a picture without a format has no row to ask for.
    if (f == pxNoFormat) return TRGB{0, 0, 0};
    const std::uint8_t* row = ScanLine(Y);
    switch (f) {
    case pxBW1: {
        const std::uint8_t v = GetRowBit(row, X) ? 255 : 0;
        return TRGB{v, v, v};
    }
    // The pixel is an index; the colour comes from the palette entry it selects.
    case pxPalette8: {
        TRGB c{0, 0, 0};
        GetPaletteEntry(row[X], c);
        return c;
    }
    case pxGray8: return TRGB{row[X], row[X], row[X]};
    case pxGray16: {
        // The high byte is the 8-bit level: 0x1234 becomes 0x12 and 65535 becomes 255.
        const auto v = static_cast<std::uint8_t>(
            Load<std::uint16_t>(row + 2 * static_cast<std::int64_t>(X)) >> 8);
        return TRGB{v, v, v};
    }
    case pxRGB24: return Load<TRGB>(row + 3 * static_cast<std::int64_t>(X));
    case px32f: {
        const float v = Load<float>(row + 4 * static_cast<std::int64_t>(X));
        // The nominal range 0 to 1 is scaled to 0 to 255, so 1.0 gives white.
        const auto b =
            static_cast<std::uint8_t>(platform::DoubleToInt64Clamped(static_cast<double>(v) * 255));
        return TRGB{b, b, b};
    }
    case pxCMYK: {
        TRGB c{0, 0, 0};
        CMYKToRGB(row + 4 * static_cast<std::int64_t>(X), c);
        return c;
    }
    case pxRGB48: {
        const TRGB48 c = Load<TRGB48>(row + 6 * static_cast<std::int64_t>(X));
        // TRGB lists blue first, hence the order b, g, r here; each component keeps its high byte.
        return TRGB{static_cast<std::uint8_t>(c.b >> 8), static_cast<std::uint8_t>(c.g >> 8),
                    static_cast<std::uint8_t>(c.r >> 8)};
    }
    default: return TRGB{0, 0, 0};
    }
}

// ---- Filling ----

void TPxBitmap::Fill(double Value) {
    if (IsEmpty()) return;
    const TPxPixelFormat f = PixelFormat();
    const std::int64_t v = platform::DoubleToInt64Clamped(Value);
    const int w = Width(), h = Height(), row_len = RowLen();
    // The whole row is written (padding zero), so the rows need not be read first.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_len), 0);
    bool full = false;
    if (f == pxBW1) {
        const std::int64_t bytes = PixelBytes(w, 1);
        // Any nonzero value sets all the bits. The last byte is masked so that bits beyond the
        // width stay zero: at width 10 the second byte keeps just two bits.
        if (v != 0) {
            std::memset(row.data(), 0xFF, static_cast<std::size_t>(bytes));
            row[static_cast<std::size_t>(bytes - 1)] &= LastByteMask(w, 1);
        }
        full = v != 0;
    } else {
        std::uint8_t pixel[8];
        // Leaving here has changed neither the rows nor m_full.
        if (!FillPixel(f, Value, v, false, pixel, full)) return;
        const int bpp = BytesPerPixel(f);
        for (int x = 0; x < w; ++x)
            std::memcpy(row.data() + static_cast<std::int64_t>(x) * bpp, pixel, bpp);
    }
    {
        // Mapping for writing alone works only because each copy replaces all RowLen() bytes. A
        // loop that wrote just part of a row would need kAccessRead as well, or the rest of a
        // temporary-file row would not be loaded before it is written back.
        AccessScope<TPxBaseBitmap> access(*this, kAccessWrite);
        for (int y = 0; y < h; ++y) std::memcpy(ScanLine(y), row.data(), row.size());
    }
    m_full = full;
}

void TPxBitmap::FillRect(int X1, int Y1, int X2, int Y2, double Value) {
    if (IsEmpty()) return;
    const TPxPixelFormat f = PixelFormat();
    // Clipping keeps both corners inclusive: on a picture 4 pixels wide, X1 -2 and X2 9 become 0
    // and 3, a span of 4. Corners in the wrong order, or a rectangle wholly outside, leave nothing
    // to fill.
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, Width() - 1);
    Y2 = std::min(Y2, Height() - 1);
    if (X1 > X2 || Y1 > Y2) return;
    const std::int64_t v = platform::DoubleToInt64Clamped(Value);
    const int span = X2 - X1 + 1;
    // Eight pixels share a byte, so bits are set one at a time and neighbours outside the
    // rectangle survive.
    if (f == pxBW1) {
        for (int y = Y1; y <= Y2; ++y) {
            std::uint8_t* row = ScanLine(y);
            for (int x = X1; x <= X2; ++x) SetRowBit(row, x, v != 0 ? 1 : 0);
        }
        return;
    }
    std::uint8_t pixel[8];
    bool full = false;
    // FillPixel needs somewhere to put its full result, but for a rectangle it is dropped, as it
    // describes only part of the picture.
    if (!FillPixel(f, Value, v, true, pixel, full)) return;
    const int bpp = BytesPerPixel(f);
    std::vector<std::uint8_t> run(static_cast<std::size_t>(span) * bpp);
    for (int x = 0; x < span; ++x)
        std::memcpy(run.data() + static_cast<std::int64_t>(x) * bpp, pixel, bpp);
    // The rows are changed in part, so this relies on the caller's AccessFlags containing both
    // read and write for a temporary-file picture; the default has both.
    for (int y = Y1; y <= Y2; ++y)
        std::memcpy(ScanLine(y) + static_cast<std::int64_t>(X1) * bpp, run.data(), run.size());
}

// ---- Rectangles ----

void TPxBitmap::CopyRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                           int Height) const {
    if (IsEmpty() || Dest.IsEmpty()) return;
    ClippedRect r;
    if (!ClipCopy(this->Width(), this->Height(), Dest.Width(), Dest.Height(), SrcX, SrcY, DstX,
                  DstY, Width, Height, r)) {
        return;
    }
    const TPxPixelFormat sf = PixelFormat(), df = Dest.PixelFormat();
    enum { kBits, kBitsToRGB, kBytes } mode;
    // Equal formats are copied as raw pixels, which for pxPalette8 means indices: the palette of
    // Dest is not touched. The one pair of unequal formats accepted is pxBW1 into pxRGB24, where a
    // set bit becomes white and a clear bit black.
    if (sf == pxBW1 && df == pxBW1)
        mode = kBits;
    else if (sf == pxBW1 && df == pxRGB24)
        mode = kBitsToRGB;
    else if (sf == df)
        mode = kBytes;
    else
        return;

    const bool same = &Dest == this;
    std::vector<std::uint8_t> src_copy;
    const int src_len = RowLen();
    // Inside one picture a move down goes bottom-up so that no row is read after it was
    // overwritten, and each source row is copied out first: the destination row's ScanLine may
    // unmap it (temporary file) or overlap it.
    const bool bottom_up = same && r.dy > r.sy;
    // When source and destination are the same picture, its rows must also be written back, so the
    // caller's flags stay in force; read access alone would lose the result in a temporary file.
    AccessScope<TPxBaseBitmap> access(*this, same ? AccessFlags : kAccessRead);
    const int bpp = BytesPerPixel(sf);
    for (int i = 0; i < r.h; ++i) {
        // Moving 4 rows from row 0 to row 2 runs k from 3 down to 0: row 3 goes to 5, 2 to 4, 1 to
        // 3 and 0 to 2. Top-down, row 2 would be overwritten before it was read.
        const int k = bottom_up ? r.h - 1 - i : i;
        const std::uint8_t* src = ScanLine(r.sy + k);
        if (same) {
            src_copy.assign(src, src + src_len);
            src = src_copy.data();
        }
        std::uint8_t* dst = Dest.ScanLine(r.dy + k);
        switch (mode) {
        case kBits: CopyBits(dst, src, r.dx, r.sx, r.w, src_len); break;
        case kBitsToRGB:
            for (int x = 0; x < r.w; ++x) {
                const std::uint8_t c = GetRowBit(src, r.sx + x) ? 255 : 0;
                std::memset(dst + 3 * static_cast<std::int64_t>(r.dx + x), c, 3);
            }
            break;
        case kBytes:
            std::memcpy(dst + static_cast<std::int64_t>(r.dx) * bpp,
                        src + static_cast<std::int64_t>(r.sx) * bpp,
                        static_cast<std::size_t>(r.w) * bpp);
            break;
        }
    }
}

void TPxBitmap::MergeAlphaRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                                 int Height) {
    // Either side may be an alpha channel itself or a picture that owns one. A channel created
    // here starts at 255 everywhere, so merging into a new one leaves it unchanged.
    TPxBitmap* src = m_is_alpha ? this : AlphaChannel();
    TPxBitmap* dst = Dest.m_is_alpha ? &Dest : Dest.AlphaChannel();
    // The pointers are equal when a picture is merged with itself or with its own channel; the
    // maximum of a value with itself would change nothing at the same position.
    if (src == dst || src->PixelFormat() != pxGray8 || dst->PixelFormat() != pxGray8) return;
    ClippedRect r;
    if (src->IsEmpty() || dst->IsEmpty() ||
        !ClipCopy(src->Width(), src->Height(), dst->Width(), dst->Height(), SrcX, SrcY, DstX, DstY,
                  Width, Height, r)) {
        return;
    }
    std::vector<std::uint8_t> run(static_cast<std::size_t>(r.w));
    for (int i = 0; i < r.h; ++i) {
        const std::uint8_t* s = src->ScanLine(r.sy + i) + r.sx;
        std::memcpy(run.data(), s, run.size());
        std::uint8_t* d = dst->ScanLine(r.dy + i) + r.dx;
        // Values can only rise, 40 merged with 200 giving 200, so a Full hint that was true for
        // the destination remains true.
        for (int x = 0; x < r.w; ++x) d[x] = std::max(d[x], run[static_cast<std::size_t>(x)]);
    }
}

// Works on this picture's own rows only; an attached alpha channel has to be moved by a separate
// call, as ResizeCanvas does.
void TPxBitmap::MoveRegion(int X1, int Y1, int X2, int Y2, int DstX, int DstY, int FillValue) {
    if (IsEmpty()) return;
    TPxBitmap temp;
    temp.Allocate(X2 - X1 + 1, Y2 - Y1 + 1, PixelFormat());
    // The content must be saved before the fill wipes it, and put back after the fill so that it
    // wins where the old and new places overlap. Moving columns 2..5 to 0 fills 2..5, then writes
    // 0..3, which leaves the fill value in 4 and 5. The temporary picture needs no palette,
    // because equal formats are copied as indices.
    CopyRectTo(temp, X1, Y1, 0, 0, temp.Width(), temp.Height());
    FillRect(X1, Y1, X2, Y2, FillValue);
    temp.CopyRectTo(*this, 0, 0, DstX, DstY, temp.Width(), temp.Height());
}

void TPxBitmap::ResizeCanvas(int NewWidth, int NewHeight, int FillValue, int AlphaFill,
                             std::uint8_t HorzAlign, std::uint8_t VertAlign) {
    // The old size is taken before anything changes; after_grow needs it to know where the old
    // content ends.
    const int w0 = Width(), h0 = Height();
    // SetWidth and SetHeight keep the top-left part, so for another alignment the part to keep is
    // moved there first. Going from width 100 to 60, centred content starts at o = 20 (columns
    // 20..79) and right-aligned content at 40 (columns 40..99).
    auto before_shrink = [&](TPxBitmap& p, int fill) {
        const int w = p.Width(), h = p.Height();
        if (NewWidth < w && HorzAlign != 0) {
            const int o = HorzAlign == 1 ? (w - NewWidth) / 2 : w - NewWidth;
            p.MoveRegion(o, 0, o + NewWidth - 1, h - 1, 0, 0, fill);
        }
        if (NewHeight < h && VertAlign != 0) {
            const int o = VertAlign == 1 ? (h - NewHeight) / 2 : h - NewHeight;
            p.MoveRegion(0, o, w - 1, o + NewHeight - 1, 0, 0, fill);
        }
    };
    // Runs once the new size is in force, with the old content at the top-left. From width 60 to
    // 100, columns 60..99 are filled, then the content moves right by 20 when centred or by 40
    // when right-aligned, and MoveRegion fills what it vacates.
    auto after_grow = [&](TPxBitmap& p, int fill) {
        const int w = p.Width(), h = p.Height();
        if (w0 < w) {
            p.FillRect(w0, 0, w - 1, h - 1, fill);
            if (HorzAlign == 1)
                p.MoveRegion(0, 0, w0 - 1, h0 - 1, (w - w0) / 2, 0, fill);
            else if (HorzAlign == 2)
                p.MoveRegion(0, 0, w0 - 1, h0 - 1, w - w0, 0, fill);
        }
        // Handled after the width, so whole rows of the new width move down, including the side
        // areas just filled.
        if (h0 < h) {
            p.FillRect(0, h0, w - 1, h - 1, fill);
            if (VertAlign == 1)
                p.MoveRegion(0, 0, w - 1, h0 - 1, 0, (h - h0) / 2, fill);
            else if (VertAlign == 2)
                p.MoveRegion(0, 0, w - 1, h0 - 1, 0, h - h0, fill);
        }
    };
    before_shrink(*this, FillValue);
    // m_alpha is tested directly because AlphaChannel() would create a channel for a picture that
    // has none.
    if (m_alpha) before_shrink(*m_alpha, AlphaFill);
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    after_grow(*this, FillValue);
    if (m_alpha) after_grow(*m_alpha, AlphaFill);
}

// ---- Whole-picture tests ----

void TPxBitmap::SyncFull() {
    // An empty picture has no rows to judge, so the hint keeps its value.
    if (IsEmpty()) return;
    const std::int64_t bytes = PixelBytes(Width(), BitCount());
    const std::uint8_t last = LastByteMask(Width(), BitCount());
    const int h = Height();
    AccessScope<TPxBaseBitmap> access(*this, kAccessRead);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = ScanLine(y);
        // The loop stops one byte early; the last pixel byte is compared through the mask, so that
        // unused bits of a pxBW1 row do not count. The first byte that differs settles the answer.
        for (std::int64_t i = 0; i + 1 < bytes; ++i) {
            if (row[i] != 0xFF) {
                m_full = false;
                return;
            }
        }
        if ((row[bytes - 1] & last) != last) {
            m_full = false;
            return;
        }
    }
    m_full = true;
}

bool TPxBitmap::IsAllZero() const {
    // With no pixels there is nothing that could be nonzero, so an empty picture counts as all
    // zero.
    if (IsEmpty()) return true;
    const std::int64_t bytes = PixelBytes(Width(), BitCount());
    const std::uint8_t last = LastByteMask(Width(), BitCount());
    const int h = Height();
    // Read access is enough, as the scan changes nothing and temporary-file rows need not be
    // written back.
    AccessScope<TPxBaseBitmap> access(*this, kAccessRead);
    bool zero = true;
    for (int y = 0; y < h && zero; ++y) {
        const std::uint8_t* row = ScanLine(y);
        for (std::int64_t i = 0; i + 1 < bytes; ++i) {
            if (row[i] != 0) {
                zero = false;
                break;
            }
        }
        if ((row[bytes - 1] & last) != 0) zero = false;
    }
    return zero;
}

bool TPxBitmap::IsGray() const {
    const TPxPixelFormat f = PixelFormat();
    if (f == pxPalette8) {
        // The palette entries are judged, not the pixels, so one coloured entry makes the answer
        // false even if no pixel uses it.
        for (int i = 0; i < m_palette_length; ++i) {
            const TRGB& c = m_palette[static_cast<std::size_t>(i)];
            if (c.r != c.g || c.g != c.b) return false;
        }
        return true;
    }
    // Of the remaining formats only pxRGB24 is scanned; the others return true without a look at
    // their pixels.
    if (f != pxRGB24 || IsEmpty()) return true;
    const int w = Width(), h = Height();
    AccessScope<TPxBaseBitmap> access(*this, kAccessRead);
    bool gray = true;
    for (int y = 0; y < h && gray; ++y) {
        const std::uint8_t* p = ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // Gray means three equal bytes, so the order of the components does not matter here.
            if (p[0] != p[1] || p[1] != p[2]) {
                gray = false;
                break;
            }
        }
    }
    return gray;
}

}  // namespace trovane
