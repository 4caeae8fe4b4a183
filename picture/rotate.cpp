#include "picture/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/cmyk.h"
#include "picture/color_reduce.h"
#include "picture/file_buffer.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

using platform::Round;
using platform::Trunc;

// Turned pictures with a longer side are refused (the picture stays as it is).
constexpr std::int64_t kMaxSide = std::int64_t{1} << 21;
// Destination rows produced per pass of the tiled movers and samplers: 64 rows keep the source
// lines that one pass touches inside the second-level cache.
constexpr int kBand = 64;
// Columns per strip of the vertical shear.
constexpr int kStrip = 64;

bool side_ok(std::int64_t v) { return v >= 1 && v <= kMaxSide; }

// Trunc of a value known to be finite and well inside the 64-bit range (sample positions).
inline std::int64_t trunc_small(double v) { return static_cast<std::int64_t>(v); }

// Rows at stable addresses: a picture's own rows, a copy of the rows of a picture kept in a
// temporary file (whose row addresses last only until the next ScanLine), or a fresh buffer.
struct Plane {
    int w = 0;
    int h = 0;
    // Picture column and row of the plane's first pixel: a window of a larger picture.
    int x0 = 0;
    int y0 = 0;
    std::vector<std::uint8_t*> rows;
    std::vector<std::uint8_t> own;
    std::uint8_t* row(int y) const { return rows[static_cast<std::size_t>(y)]; }
};

// Output bands and tiles of the windowed paths: a picture kept in a temporary file is too big
// for memory, so it is read window by window; 256 rows keep a window to a few megabytes and
// the number of reads from the file small.
constexpr int kWindow = 256;

bool windowed(const TPxBitmap& b) { return b.Location() == pxTempFile; }

Plane buffer_plane(int w, int h, std::int64_t row_bytes, std::uint8_t fill = 0) {
    Plane p;
    p.w = w;
    p.h = h;
    p.own.assign(static_cast<std::size_t>(row_bytes * h), fill);
    p.rows.resize(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) p.rows[static_cast<std::size_t>(y)] = p.own.data() + row_bytes * y;
    return p;
}

Plane read_plane(const TPxBitmap& b) {
    const int w = b.Width(), h = b.Height();
    AccessScope<TPxBaseBitmap> access(b, kAccessRead);
    if (b.Location() != pxTempFile) {
        Plane p;
        p.w = w;
        p.h = h;
        p.rows.resize(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) p.rows[static_cast<std::size_t>(y)] = b.ScanLine(y);
        return p;
    }
    const std::int64_t len = b.RowLen();
    Plane p = buffer_plane(w, h, len);
    for (int y = 0; y < h; ++y) std::memcpy(p.row(y), b.ScanLine(y), static_cast<std::size_t>(len));
    return p;
}

// Bytes Byte0 .. Byte0 + Bytes - 1 of rows Y0 .. Y1 - 1 of a picture kept in a temporary file,
// copied into a plane at (X0, Y0).
Plane read_window(const TPxBitmap& b, std::int64_t byte0, std::int64_t bytes, int y0, int y1, int w,
                  int x0) {
    b.UnmapAllRows();  // a row written through ScanLine goes back to the file first
    Plane p = buffer_plane(w, std::max(0, y1 - y0), bytes);
    p.x0 = x0;
    p.y0 = y0;
    TPxFileBuffer& file = b.FileBuffer();
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* m =
            file.Map(kMapRead, static_cast<std::int64_t>(y) * b.RowLen() + byte0, bytes);
        if (m == nullptr) continue;
        std::memcpy(p.row(y - y0), m, static_cast<std::size_t>(bytes));
        file.Unmap(m);
    }
    return p;
}

// Columns X0 .. X1 - 1 (B bytes a pixel; 0 for one bit) of rows Y0 .. Y1 - 1. One-bit windows
// start at a whole byte: their X0 is rounded down to a multiple of 8.
Plane read_columns(const TPxBitmap& b, int bpp, int x0, int x1, int y0, int y1) {
    x0 = std::clamp(x0, 0, b.Width());
    x1 = std::clamp(x1, x0, b.Width());
    y0 = std::clamp(y0, 0, b.Height());
    y1 = std::clamp(y1, y0, b.Height());
    if (bpp == 0) {
        x0 &= ~7;
        return read_window(b, x0 / 8, (x1 - x0 + 7) / 8, y0, y1, x1 - x0, x0);
    }
    return read_window(b, static_cast<std::int64_t>(x0) * bpp,
                       static_cast<std::int64_t>(x1 - x0) * bpp, y0, y1, x1 - x0, x0);
}

// Writes Bytes bytes at Byte0 of row Y of a picture kept in a temporary file.
void write_segment(TPxBitmap& b, int y, std::int64_t byte0, std::int64_t bytes,
                   const std::uint8_t* src) {
    TPxFileBuffer& file = b.FileBuffer();
    std::uint8_t* m = file.Map(kMapWrite, static_cast<std::int64_t>(y) * b.RowLen() + byte0, bytes);
    if (m == nullptr) return;
    std::memcpy(m, src, static_cast<std::size_t>(bytes));
    file.Unmap(m);
}

// A scratch plane of Rows rows of Bytes bytes in a temporary file.
std::unique_ptr<TPxBitmap> scratch_file(std::int64_t bytes, int rows) {
    auto r = std::make_unique<TPxBitmap>();
    r->SetLocation(pxTempFile);
    r->Allocate(static_cast<int>(bytes), rows, pxGray8);
    return r;
}

// An empty picture like Bitmap (storage rules, palette, one-bit conversion) of the new size.
std::unique_ptr<TPxBitmap> new_result(const TPxBitmap& like, int w, int h) {
    auto r = std::make_unique<TPxBitmap>();
    r->SetMemoryThreshold(like.MemoryThreshold());
    if (like.Location() != pxTBitmap) r->SetLocation(like.Location());
    r->SetBWConversion(like.BWConversion());
    r->Allocate(w, h, like.PixelFormat());
    for (int i = 0; i < std::min(like.PaletteLength(), r->PaletteLength()); ++i) {
        TRGB c{};
        like.GetPaletteEntry(i, c);
        r->SetPaletteEntry(i, c);
    }
    return r;
}

// The picture takes the result's content. A picture that wraps a platform bitmap, is an alpha
// channel or has one copies the rows (its alpha channel is kept, cut or grown to the new size);
// any other takes over the result's storage without a copy.
void take_result(TPxBitmap& bitmap, TPxBitmap& result) {
    result.UnmapAllRows();
    if (bitmap.Location() == pxTBitmap || bitmap.IsAlpha() || bitmap.HasAlphaChannel())
        bitmap.AssignImage(result);
    else
        result.TransferTo(bitmap);
}

// Writes rows in order into a picture, whatever its storage.
class RowWriter {
public:
    explicit RowWriter(TPxBitmap& b) : m_b(b), m_flags(b, kAccessWrite) {}
    ~RowWriter() { m_b.UnmapAllRows(); }
    std::uint8_t* row(int y) { return m_b.ScanLine(y); }

private:
    TPxBitmap& m_b;
    AccessScope<TPxBaseBitmap> m_flags;
};

// ---- Quarter turns ----

// Destination rows y0..y1-1 of Source turned by Turns quarters counterclockwise (1, 2 or 3),
// B bytes a pixel, into Dest[0..y1-y0-1].
template <int B>
void turn_rows(const Plane& s, int turns, int y0, int y1, std::uint8_t* const* dest) {
    const int w = s.w, h = s.h;
    if (turns == 2) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src = s.row(h - 1 - y);
            std::uint8_t* d = dest[y - y0];
            for (int x = 0; x < w; ++x)
                std::memcpy(d + static_cast<std::int64_t>(x) * B,
                            src + static_cast<std::int64_t>(w - 1 - x) * B, B);
        }
        return;
    }
    // Destination width h: every source row feeds one column of each destination row.
    const int n = y1 - y0;
    for (int x = 0; x < h; ++x) {
        const std::uint8_t* src = s.row(turns == 1 ? x : h - 1 - x);
        const std::int64_t dx = static_cast<std::int64_t>(x) * B;
        if (turns == 1) {
            // Destination (x, y) = source (w - 1 - y, x).
            const std::uint8_t* p = src + static_cast<std::int64_t>(w - 1 - y0) * B;
            for (int k = 0; k < n; ++k, p -= B) std::memcpy(dest[k] + dx, p, B);
        } else {
            // Destination (x, y) = source (y, h - 1 - x).
            const std::uint8_t* p = src + static_cast<std::int64_t>(y0) * B;
            for (int k = 0; k < n; ++k, p += B) std::memcpy(dest[k] + dx, p, B);
        }
    }
}

void turn_rows_bpp(int bpp, const Plane& s, int turns, int y0, int y1, std::uint8_t* const* dest) {
    switch (bpp) {
    case 1: turn_rows<1>(s, turns, y0, y1, dest); break;
    case 2: turn_rows<2>(s, turns, y0, y1, dest); break;
    case 3: turn_rows<3>(s, turns, y0, y1, dest); break;
    case 4: turn_rows<4>(s, turns, y0, y1, dest); break;
    case 6: turn_rows<6>(s, turns, y0, y1, dest); break;
    default: break;
    }
}

// One-bit rows: the same turns bit by bit.
void turn_bits(const Plane& s, int turns, int y0, int y1, std::uint8_t* const* dest) {
    const int w = s.w, h = s.h;
    if (turns == 2) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* src = s.row(h - 1 - y);
            std::uint8_t* d = dest[y - y0];
            for (int x = 0; x < w; ++x) SetRowBit(d, x, GetRowBit(src, w - 1 - x));
        }
        return;
    }
    const int n = y1 - y0;
    for (int x = 0; x < h; ++x) {
        const std::uint8_t* src = s.row(turns == 1 ? x : h - 1 - x);
        for (int k = 0; k < n; ++k) {
            const int sx = turns == 1 ? w - 1 - (y0 + k) : y0 + k;
            if (GetRowBit(src, sx)) SetRowBit(dest[k], x, 1);
        }
    }
}

// Result picture of Source turned by Turns quarters counterclockwise, written band by band.
void turn_into(const Plane& s, int turns, int bpp, TPxBitmap& result) {
    const int dw = result.Width(), dh = result.Height();
    const std::int64_t row_bytes = bpp == 0 ? (dw + 7) / 8 : static_cast<std::int64_t>(dw) * bpp;
    Plane band = buffer_plane(dw, kBand, row_bytes);
    RowWriter out(result);
    for (int y0 = 0; y0 < dh; y0 += kBand) {
        const int y1 = std::min(dh, y0 + kBand);
        if (bpp == 0) {
            std::fill(band.own.begin(), band.own.end(), 0);
            turn_bits(s, turns, y0, y1, band.rows.data());
        } else {
            turn_rows_bpp(bpp, s, turns, y0, y1, band.rows.data());
        }
        for (int y = y0; y < y1; ++y)
            std::memcpy(out.row(y), band.row(y - y0), static_cast<std::size_t>(row_bytes));
    }
}

// The same for a picture kept in a temporary file: each band of destination rows is turned
// from a window of the source columns (or rows) it takes.
void turn_windowed(const TPxBitmap& source, int turns, int bpp, TPxBitmap& result) {
    const int w = source.Width(), h = source.Height();
    const int dw = result.Width(), dh = result.Height();
    const std::int64_t row_bytes = bpp == 0 ? (dw + 7) / 8 : static_cast<std::int64_t>(dw) * bpp;
    Plane band = buffer_plane(dw, kWindow, row_bytes);
    RowWriter out(result);
    for (int y0 = 0; y0 < dh; y0 += kWindow) {
        const int y1 = std::min(dh, y0 + kWindow), n = y1 - y0;
        // Destination rows y0..y1-1 are source rows h-y1..h-1-y0 (half turn), source columns
        // w-y1..w-1-y0 (quarter counterclockwise) or y0..y1-1 (quarter clockwise).
        Plane win;
        if (turns == 2)
            win = read_window(source, 0, source.RowLen(), h - y1, h - y0, w, 0);
        else
            win =
                read_columns(source, bpp, turns == 1 ? w - y1 : y0, turns == 1 ? w - y0 : y1, 0, h);
        // In window terms the band is rows 0..n-1, or for a one-bit quarter clockwise turn the
        // columns past the byte the window starts at.
        const int first = turns == 3 ? y0 - win.x0 : 0;
        if (bpp == 0) {
            std::fill(band.own.begin(), band.own.end(), 0);
            turn_bits(win, turns, first, first + n, band.rows.data());
        } else {
            turn_rows_bpp(bpp, win, turns, first, first + n, band.rows.data());
        }
        for (int y = y0; y < y1; ++y)
            std::memcpy(out.row(y), band.row(y - y0), static_cast<std::size_t>(row_bytes));
    }
}

// Turns Source into Dest (a fresh picture of Source's format), Turns quarters counterclockwise.
void turn_picture(const TPxBitmap& source, TPxBitmap& dest, int turns) {
    const TPxPixelFormat f = source.PixelFormat();
    if (source.IsEmpty() || f == pxNoFormat) return;
    const int bpp = f == pxBW1 ? 0 : BytesPerPixel(f);
    const bool swap = turns != 2;
    const int w = source.Width(), h = source.Height();
    auto result = new_result(source, swap ? h : w, swap ? w : h);
    if (windowed(source)) {
        turn_windowed(source, turns, bpp, *result);
    } else {
        const Plane s = read_plane(source);
        turn_into(s, turns, bpp, *result);
    }
    take_result(dest, *result);
}

// Whole quarters counterclockwise (0..3) when the angle's thousandths of a degree are a
// multiple of 90 degrees, -1 otherwise.
int exact_quarters(double angle) {
    const std::int64_t milli = Trunc(angle * 1000) % 360000;
    if (milli % 90000 != 0) return -1;
    return static_cast<int>(((milli / 90000) % 4 + 4) % 4);
}

// ---- Channel arithmetic of the shears ----

// Round(S / 4096), halves to even.
inline std::int64_t round_div4096(std::int64_t s) {
    std::int64_t q = s >> 12;
    const std::int64_t r = s & 4095;
    if (r > 2048 || (r == 2048 && (q & 1) != 0)) ++q;
    return q;
}

struct U8 {
    using V = int;
    static constexpr int kSize = 1;
    static V get(const std::uint8_t* p) { return *p; }
    static void put(std::uint8_t* p, V v) { *p = static_cast<std::uint8_t>(v); }
    // previous and current weighted in 12-bit fixed point.
    static V blend(V p, V c, int f, int g) {
        // |p f + c g| stays below 2^23 (|f| <= 2048, g <= 6144): 32 bits suffice.
        const int s = p * f + c * g + 2048;
        int q = s >> 12;
        const int r = s & 4095;
        q += (r > 2048) | ((r == 2048) & q);
        return ClampByte(q);
    }
};

struct U16 {
    using V = int;
    static constexpr int kSize = 2;
    static V get(const std::uint8_t* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static void put(std::uint8_t* p, V v) {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(p, &w, 2);
    }
    static V blend(V p, V c, int f, int g) {
        const std::int64_t v = round_div4096(static_cast<std::int64_t>(p) * f +
                                             static_cast<std::int64_t>(c) * g + 2048);
        return static_cast<V>(std::clamp<std::int64_t>(v, 0, 65535));
    }
};

struct F32 {
    using V = float;
    static constexpr int kSize = 4;
    static V get(const std::uint8_t* p) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void put(std::uint8_t* p, V v) { std::memcpy(p, &v, 4); }
    static V blend(V p, V c, int f, int g) {
        return (p * static_cast<float>(f) + c * static_cast<float>(g)) / 4096.0f;
    }
};

// d := blend(previous, current) per channel; either may be the background.
template <class Tr, int C>
inline void blend_pixel(std::uint8_t* d, const std::uint8_t* prev, const std::uint8_t* cur, int f,
                        int g) {
    for (int k = 0; k < C; ++k)
        Tr::put(d + k * Tr::kSize,
                Tr::blend(Tr::get(prev + k * Tr::kSize), Tr::get(cur + k * Tr::kSize), f, g));
}

// One shifted row: N source pixels placed from Pos on into a row of DstW pixels of background;
// pixels falling outside are dropped and do not count as previous.
template <class Tr, int C>
void shear_row(const std::uint8_t* src, int n, std::uint8_t* dst, int dst_w, std::int64_t pos,
               int f, bool aa, const std::uint8_t* bg) {
    constexpr int kB = Tr::kSize * C;
    const std::int64_t i0 = std::max<std::int64_t>(0, -pos);
    const std::int64_t i1 = std::min<std::int64_t>(n, dst_w - pos);
    // Background before and after the placed run (the extra pixel after it is written below).
    const std::int64_t run_begin = i1 > i0 ? pos + i0 : dst_w;
    const std::int64_t run_end = i1 > i0 ? pos + i1 : dst_w;
    for (std::int64_t x = 0; x < run_begin; ++x) std::memcpy(dst + x * kB, bg, kB);
    for (std::int64_t x = run_end; x < dst_w; ++x) std::memcpy(dst + x * kB, bg, kB);
    if (!aa) {
        if (i1 > i0)
            std::memcpy(dst + (pos + i0) * kB, src + i0 * kB,
                        static_cast<std::size_t>((i1 - i0) * kB));
        return;
    }
    const int g = 4096 - f;
    const std::uint8_t* prev = bg;
    if (i1 > i0) {
        blend_pixel<Tr, C>(dst + (pos + i0) * kB, bg, src + i0 * kB, f, g);
        // After the first pixel each one blends with its left neighbour: one run over the
        // channel values, which vectorises.
        const std::uint8_t* left = src + i0 * kB;
        std::uint8_t* d = dst + (pos + i0 + 1) * kB;
        const std::int64_t m = (i1 - i0 - 1) * C;
        for (std::int64_t j = 0; j < m; ++j) {
            const std::int64_t o = j * Tr::kSize;
            Tr::put(d + o, Tr::blend(Tr::get(left + o), Tr::get(left + kB + o), f, g));
        }
        prev = src + (i1 - 1) * kB;
    }
    const std::int64_t next = pos + n;
    if (f > 0 && next >= 0 && next < dst_w) blend_pixel<Tr, C>(dst + next * kB, prev, bg, f, g);
}

// Shear position and 12-bit fraction of an offset.
struct Shift {
    std::int64_t pos;
    int f;
};
Shift shift_of(double offset, std::int64_t minus) {
    const std::int64_t r = Round(offset);
    return {r - minus, static_cast<int>(Trunc((offset - static_cast<double>(r)) * 4096))};
}

// The residual turn (-45..45 degrees) by three shears, after whole quarter turns.
template <class Tr, int C>
void rotate_sheared(TPxBitmap& bitmap, bool aa, const std::uint8_t* bg, platform::TObject* sender,
                    const TPxProgressEvent& on_progress, double angle) {
    constexpr int kB = Tr::kSize * C;
    if (bitmap.IsEmpty() || !std::isfinite(angle)) return;
    double a = static_cast<double>(Trunc(angle * 1000) % 360000) / 1000;
    int turns = 0;
    while (a > 45) {
        a -= 90;
        ++turns;
    }
    while (a < -45) {
        a += 90;
        --turns;
    }
    turns = (turns % 4 + 4) % 4;
    if (a == 0) {
        if (turns != 0) turn_picture(bitmap, bitmap, turns);
        return;
    }

    // A picture kept in a temporary file goes through scratch files of the same kind, read and
    // written by rows and by strips of columns: nothing of picture size is held in memory.
    const bool by_window = windowed(bitmap);
    TPxBitmap turned_picture;
    Plane src, turned;
    if (by_window) {
        if (turns != 0) turn_picture(bitmap, turned_picture, turns);
    } else {
        src = read_plane(bitmap);
        if (turns != 0) {
            const bool swap = turns != 2;
            const int tw = swap ? src.h : src.w, th = swap ? src.w : src.h;
            turned = buffer_plane(tw, th, static_cast<std::int64_t>(tw) * kB);
            turn_rows_bpp(kB, src, turns, 0, th, turned.rows.data());
            src = Plane{};
        }
    }
    const TPxBitmap& source_picture = turns != 0 ? turned_picture : bitmap;
    const Plane& s = turns != 0 ? turned : src;
    const int w = by_window ? source_picture.Width() : s.w;
    const int h = by_window ? source_picture.Height() : s.h;

    const double theta = std::numbers::pi * a / 180;
    const double alpha = std::fabs(std::tan(theta / 2));
    const double beta = std::fabs(std::sin(theta));
    const std::int64_t W1 = Round(h * alpha + w + 1);
    const std::int64_t d1 = Round(static_cast<double>(W1 - w) * beta);
    const std::int64_t H2 = Round(static_cast<double>(W1) * beta + h + 1);
    const std::int64_t d2 = Round(static_cast<double>(H2 - h - d1) * alpha);
    const std::int64_t H = H2 - 2 * d1;
    const std::int64_t W = Round(static_cast<double>(H) * alpha + static_cast<double>(W1) + 1 -
                                 static_cast<double>(2 * d2));
    if (!side_ok(W1) || !side_ok(H) || !side_ok(W)) return;

    const double per =
        100.0 / (static_cast<double>(h) + static_cast<double>(W1) + static_cast<double>(H));
    auto report = [&](std::int64_t k) {
        if (on_progress) on_progress(sender, static_cast<int>(Trunc(static_cast<double>(k) * per)));
    };
    const std::int64_t b1_bytes = W1 * kB;

    // Shear 1: rows into W1 x h.
    Plane buf1;
    std::unique_ptr<TPxBitmap> file1;
    if (by_window) {
        file1 = scratch_file(b1_bytes, h);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(source_picture.RowLen()));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(b1_bytes));
        AccessScope<TPxBaseBitmap> read(source_picture, kAccessRead);
        RowWriter out(*file1);
        for (int y = 0; y < h; ++y) {
            std::memcpy(in.data(), source_picture.ScanLine(y), in.size());
            const double offset = a > 0 ? y * alpha : (h - y) * alpha;
            const Shift sh = shift_of(offset, 0);
            shear_row<Tr, C>(in.data(), w, row.data(), static_cast<int>(W1), sh.pos, sh.f, aa, bg);
            std::memcpy(out.row(y), row.data(), row.size());
            report(y);
        }
    } else {
        buf1 = buffer_plane(static_cast<int>(W1), h, b1_bytes);
        for (int y = 0; y < h; ++y) {
            const double offset = a > 0 ? y * alpha : (h - y) * alpha;
            const Shift sh = shift_of(offset, 0);
            shear_row<Tr, C>(s.row(y), w, buf1.row(y), static_cast<int>(W1), sh.pos, sh.f, aa, bg);
            report(y);
        }
    }
    turned = Plane{};
    src = Plane{};
    turned_picture.FreeImage(true);

    // Shear 2: columns into W1 x H, in strips of columns so that the rows of a strip stay cached.
    std::vector<Shift> col(static_cast<std::size_t>(W1));
    for (std::int64_t x = 0; x < W1; ++x) {
        const double offset =
            a > 0 ? static_cast<double>(W1 - x) * beta : static_cast<double>(x) * beta;
        col[static_cast<std::size_t>(x)] = shift_of(offset, d1);
    }
    // Columns x0..x1-1: In(i) and Out(r) point at column x0 of row i of the first shear and of
    // row r of the second.
    const auto shear_columns = [&](std::int64_t x0, std::int64_t x1, auto&& in, auto&& out) {
        for (std::int64_t r = 0; r < H; ++r) {
            std::uint8_t* d = out(r);
            for (std::int64_t x = x0; x < x1; ++x) {
                const Shift& sh = col[static_cast<std::size_t>(x)];
                const std::int64_t i = r - sh.pos;
                const std::int64_t o = (x - x0) * kB;
                std::uint8_t* dp = d + o;
                if (i >= 0 && i < h) {
                    const std::uint8_t* cur = in(i) + o;
                    if (!aa) {
                        std::memcpy(dp, cur, kB);
                    } else {
                        // The first pixel that lands inside blends with the background.
                        const std::uint8_t* prev = (r == 0 || i == 0) ? bg : in(i - 1) + o;
                        blend_pixel<Tr, C>(dp, prev, cur, sh.f, 4096 - sh.f);
                    }
                } else if (aa && i == h && sh.f > 0) {
                    const std::uint8_t* last = r == 0 ? bg : in(h - 1) + o;
                    blend_pixel<Tr, C>(dp, last, bg, sh.f, 4096 - sh.f);
                } else {
                    std::memcpy(dp, bg, kB);
                }
            }
        }
        for (std::int64_t x = x0; x < x1; ++x) report(h + x);
    };
    Plane buf2;
    std::unique_ptr<TPxBitmap> file2;
    if (by_window) {
        file2 = scratch_file(b1_bytes, static_cast<int>(H));
        for (std::int64_t x0 = 0; x0 < W1; x0 += kWindow) {
            const std::int64_t x1 = std::min<std::int64_t>(W1, x0 + kWindow);
            const std::int64_t bytes = (x1 - x0) * kB;
            const Plane strip =
                read_window(*file1, x0 * kB, bytes, 0, h, static_cast<int>(x1 - x0), 0);
            Plane done = buffer_plane(static_cast<int>(x1 - x0), static_cast<int>(H), bytes);
            shear_columns(
                x0, x1, [&](std::int64_t i) { return strip.row(static_cast<int>(i)); },
                [&](std::int64_t r) { return done.row(static_cast<int>(r)); });
            for (std::int64_t r = 0; r < H; ++r)
                write_segment(*file2, static_cast<int>(r), x0 * kB, bytes,
                              done.row(static_cast<int>(r)));
        }
        file1.reset();
    } else {
        buf2 = buffer_plane(static_cast<int>(W1), static_cast<int>(H), b1_bytes);
        for (std::int64_t x0 = 0; x0 < W1; x0 += kStrip) {
            const std::int64_t x1 = std::min<std::int64_t>(W1, x0 + kStrip);
            shear_columns(
                x0, x1, [&](std::int64_t i) { return buf1.row(static_cast<int>(i)) + x0 * kB; },
                [&](std::int64_t r) { return buf2.row(static_cast<int>(r)) + x0 * kB; });
        }
        buf1 = Plane{};
    }

    // Shear 3: rows into the W x H result.
    auto result = new_result(bitmap, static_cast<int>(W), static_cast<int>(H));
    {
        std::vector<std::uint8_t> in(by_window ? static_cast<std::size_t>(b1_bytes) : 0);
        std::unique_ptr<AccessScope<TPxBaseBitmap>> read;
        if (file2) read = std::make_unique<AccessScope<TPxBaseBitmap>>(*file2, kAccessRead);
        RowWriter out(*result);
        for (std::int64_t y = 0; y < H; ++y) {
            const std::uint8_t* row = buf2.rows.empty() ? nullptr : buf2.row(static_cast<int>(y));
            if (file2) {
                std::memcpy(in.data(), file2->ScanLine(static_cast<int>(y)), in.size());
                row = in.data();
            }
            const double offset =
                a > 0 ? static_cast<double>(y) * alpha : static_cast<double>(H - y) * alpha;
            const Shift sh = shift_of(offset, d2);
            shear_row<Tr, C>(row, static_cast<int>(W1), out.row(static_cast<int>(y)),
                             static_cast<int>(W), sh.pos, sh.f, aa, bg);
            report(h + W1 + y);
        }
    }
    buf2 = Plane{};
    file2.reset();
    take_result(bitmap, *result);
}

// ---- Nearest-pixel geometry of one-bit pictures ----

struct NearestMap {
    double c, s, cx, cy, ncx, ncy;
    int nw, nh;
};

NearestMap nearest_map(int w, int h, double angle) {
    NearestMap m{};
    const double theta = -angle * std::numbers::pi / 180;
    // Sine and cosine truncated to four decimals.
    m.c = static_cast<double>(Trunc(std::cos(theta) * 10000)) / 10000;
    m.s = static_cast<double>(Trunc(std::sin(theta) * 10000)) / 10000;
    const std::int64_t nw = Trunc(std::fabs(h * m.s) + std::fabs(w * m.c));
    const std::int64_t nh = Trunc(std::fabs(h * m.c) + std::fabs(w * m.s));
    // A thin picture turned close to a quarter would truncate to no pixels at all.
    m.nw = static_cast<int>(std::clamp<std::int64_t>(nw, 1, kMaxSide + 1));
    m.nh = static_cast<int>(std::clamp<std::int64_t>(nh, 1, kMaxSide + 1));
    m.ncx = m.nw / 2.0 - 0.5;
    m.ncy = m.nh / 2.0 - 0.5;
    m.cx = w / 2.0 - 0.5;
    m.cy = h / 2.0 - 0.5;
    return m;
}

// Source column and row of destination (x, y), the pixel whose centre is nearest to its
// mapped centre; may lie outside. Truncating the two terms apart would send the pixels either
// side of the centre to one source column and drop the last one.
inline void nearest_source(const NearestMap& m, int x, int y, std::int64_t& sx, std::int64_t& sy) {
    const double u = x - m.ncx, v = y - m.ncy;
    sx = static_cast<std::int64_t>(std::floor(u * m.c + v * m.s + m.cx + 0.5));
    sy = static_cast<std::int64_t>(std::floor(-u * m.s + v * m.c + m.cy + 0.5));
}

// pxBW1 (Bits) or one byte a pixel; Report may be empty.
void rotate_nearest(TPxBitmap& bitmap, bool bits, std::uint8_t bg, double angle,
                    const std::function<void(int)>& report) {
    if (bitmap.IsEmpty() || !std::isfinite(angle)) return;
    const int q = exact_quarters(angle);
    if (q == 0) return;
    if (q > 0) {
        turn_picture(bitmap, bitmap, q);
        return;
    }
    const bool by_window = windowed(bitmap);
    const Plane whole = by_window ? Plane{} : read_plane(bitmap);
    const int pw = bitmap.Width(), ph = bitmap.Height();
    const NearestMap m = nearest_map(pw, ph, angle);
    if (!side_ok(m.nw) || !side_ok(m.nh)) return;
    auto result = new_result(bitmap, m.nw, m.nh);
    const double per = 100.0 / m.nh;
    RowWriter out(*result);
    const std::int64_t row_bytes = result->RowLen();
    // From a temporary file, tiles of the destination read only the window of the source they
    // reach; in memory one tile is the whole row.
    const int band_rows = by_window ? kWindow : 1;
    const int tile = by_window ? kWindow : m.nw;
    Plane band = buffer_plane(m.nw, band_rows, row_bytes);
    for (int y0 = 0; y0 < m.nh; y0 += band_rows) {
        if (OperationsAborted()) return;  // the picture stays as it was
        const int y1 = std::min(m.nh, y0 + band_rows);
        std::fill(band.own.begin(), band.own.end(), 0);
        for (int x0 = 0; x0 < m.nw; x0 += tile) {
            const int x1 = std::min(m.nw, x0 + tile);
            Plane win;
            if (by_window) {
                std::int64_t lx = INT64_MAX, ly = INT64_MAX, hx = INT64_MIN, hy = INT64_MIN;
                for (const int xx : {x0, x1 - 1})
                    for (const int yy : {y0, y1 - 1}) {
                        std::int64_t sx, sy;
                        nearest_source(m, xx, yy, sx, sy);
                        lx = std::min(lx, sx), ly = std::min(ly, sy), hx = std::max(hx, sx),
                        hy = std::max(hy, sy);
                    }
                const auto lim = [](std::int64_t v, int n) {
                    return static_cast<int>(std::clamp<std::int64_t>(v, 0, n));
                };
                win = read_columns(bitmap, bits ? 0 : 1, lim(lx - 1, pw), lim(hx + 2, pw),
                                   lim(ly - 1, ph), lim(hy + 2, ph));
            }
            const Plane& s = by_window ? win : whole;
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* line = band.row(y - y0);
                for (int x = x0; x < x1; ++x) {
                    std::int64_t sx, sy;
                    nearest_source(m, x, y, sx, sy);
                    sx -= s.x0;
                    sy -= s.y0;
                    const bool inside = sx >= 0 && sx < s.w && sy >= 0 && sy < s.h;
                    if (bits) {
                        const bool white = inside ? GetRowBit(s.row(static_cast<int>(sy)),
                                                              static_cast<int>(sx)) != 0
                                                  : bg != 0;
                        if (white) SetRowBit(line, x, 1);
                    } else {
                        line[x] = inside ? s.row(static_cast<int>(sy))[sx] : bg;
                    }
                }
            }
        }
        for (int y = y0; y < y1; ++y) {
            std::memcpy(out.row(y), band.row(y - y0), static_cast<std::size_t>(row_bytes));
            if (report) report(static_cast<int>(Trunc(y * per)));
        }
    }
    take_result(bitmap, *result);
}

// ---- Inverse mapping with interpolation ----

constexpr int kFrame = 3;

// Samples the picture through S, the whole picture or a window of it that holds every pixel
// the samples reach.
template <int C>
struct Sampler {
    const Plane& s;
    const std::uint8_t* bg;
    std::int64_t pw, ph;  // the picture's size

    // Framed position (x, y): the picture lies 3 pixels in, background all round.
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        x -= kFrame;
        y -= kFrame;
        if (x < 0 || y < 0 || x >= pw || y >= ph) return bg;
        x -= s.x0;
        y -= s.y0;
        if (x < 0 || y < 0 || x >= s.w || y >= s.h) return bg;
        return s.row(static_cast<int>(y)) + x * C;
    }

    // Bilinear samples of N (at most kRun) pixels of one destination row, at u = U0, U0 + 1, ...:
    // x0 = Trunc(sx), fx = sx - Floor(sx), top = P00 + (P10 - P00) fx, bottom likewise, value
    // = Trunc(top + (bottom - top) fy), in double. The position, weight and interpolation steps
    // run over arrays, which the compiler vectorises; only the fetches go pixel by pixel.
    static constexpr int kRun = 64;
    void bilinear_run(double u0, int n, double c, double sn, double vs, double vc, double cx,
                      double cy, std::uint8_t* d) const {
        double sx[kRun], sy[kRun], fx[kRun], fy[kRun];
        int ix[kRun], iy[kRun];
        for (int i = 0; i < n; ++i) {
            const double u = u0 + i;
            sx[i] = u * c - vs + cx;
            sy[i] = u * sn + vc + cy;
        }
        for (int i = 0; i < n; ++i) {
            ix[i] = static_cast<int>(sx[i]);
            iy[i] = static_cast<int>(sy[i]);
            const double tx = ix[i], ty = iy[i];
            fx[i] = sx[i] - (tx > sx[i] ? tx - 1 : tx);
            fy[i] = sy[i] - (ty > sy[i] ? ty - 1 : ty);
        }
        int q[4][C][kRun];
        for (int i = 0; i < n; ++i) {
            const std::int64_t ox = ix[i] - kFrame - s.x0, oy = iy[i] - kFrame - s.y0;
            const std::uint8_t *p00, *p10, *p01, *p11;
            if (ox >= 0 && oy >= 0 && ox + 1 < s.w && oy + 1 < s.h) {
                p00 = s.row(static_cast<int>(oy)) + ox * C;
                p10 = p00 + C;
                p01 = s.row(static_cast<int>(oy + 1)) + ox * C;
                p11 = p01 + C;
            } else {
                p00 = at(ix[i], iy[i]);
                p10 = at(ix[i] + 1, iy[i]);
                p01 = at(ix[i], iy[i] + 1);
                p11 = at(ix[i] + 1, iy[i] + 1);
            }
            for (int k = 0; k < C; ++k) {
                q[0][k][i] = p00[k];
                q[1][k][i] = p10[k] - p00[k];
                q[2][k][i] = p01[k];
                q[3][k][i] = p11[k] - p01[k];
            }
        }
        int v[C][kRun];
        for (int k = 0; k < C; ++k) {
            for (int i = 0; i < n; ++i) {
                const double top = q[0][k][i] + q[1][k][i] * fx[i];
                const double bottom = q[2][k][i] + q[3][k][i] * fx[i];
                v[k][i] = static_cast<int>(top + (bottom - top) * fy[i]);
            }
        }
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < C; ++k) d[i * C + k] = static_cast<std::uint8_t>(v[k][i]);
    }

    static void cubic_weights(double t, double* w) {
        w[0] = -t * (1 - t) * (1 - t);
        w[1] = 1 - 2 * t * t + t * t * t;
        w[2] = t + t * t - t * t * t;
        w[3] = -t * t * (1 - t);
    }

    void bicubic(double sx, double sy, std::uint8_t* d) const {
        const std::int64_t x0 = trunc_small(sx), y0 = trunc_small(sy);
        double wx[4], wy[4];
        cubic_weights(sx - static_cast<double>(x0), wx);
        cubic_weights(sy - static_cast<double>(y0), wy);
        const std::uint8_t* p[4][4];
        const std::int64_t ox = x0 - kFrame - s.x0, oy = y0 - kFrame - s.y0;
        const bool inside = ox - 1 >= 0 && oy - 1 >= 0 && ox + 2 < s.w && oy + 2 < s.h;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                p[j][i] = inside ? s.row(static_cast<int>(oy - 1 + j)) + (ox - 1 + i) * C
                                 : at(x0 - 1 + i, y0 - 1 + j);
        for (int k = 0; k < C; ++k) {
            double sum = 0;
            for (int j = 0; j < 4; ++j) {
                double row = 0;
                for (int i = 0; i < 4; ++i) row += wx[i] * p[j][i][k];
                sum += wy[j] * row;
            }
            // The cubic overshoots near an edge both ways: clamp, never mirror an undershoot.
            const std::int64_t v = trunc_small(sum);
            d[k] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
        }
    }
};

// C bytes a pixel (3 or 1). The frame rows and columns are never produced: only the part that
// survives the frame's removal is sampled.
template <int C>
void rotate_inverse(TPxBitmap& bitmap, const std::uint8_t* bg, std::uint8_t method,
                    platform::TObject* sender, const TPxProgressEvent& on_progress, double angle) {
    if (bitmap.IsEmpty() || !std::isfinite(angle)) return;
    const bool by_window = windowed(bitmap);
    const Plane whole = by_window ? Plane{} : read_plane(bitmap);
    const int pw = bitmap.Width(), ph = bitmap.Height();
    const std::int64_t W = static_cast<std::int64_t>(pw) + 2 * kFrame;
    const std::int64_t H = static_cast<std::int64_t>(ph) + 2 * kFrame;
    const double theta = std::numbers::pi * angle / 180;
    const double c = std::cos(theta), sn = std::sin(theta);
    const std::int64_t NW = Round(std::fabs(c * static_cast<double>(W - 1)) +
                                  std::fabs(sn * static_cast<double>(H - 1)));
    const std::int64_t NH = Round(std::fabs(sn * static_cast<double>(W - 1)) +
                                  std::fabs(c * static_cast<double>(H - 1)));
    // A picture of a few pixels would lose everything with its frame: keep at least one pixel.
    const std::int64_t out_w = std::max<std::int64_t>(1, NW - 2 * kFrame);
    const std::int64_t out_h = std::max<std::int64_t>(1, NH - 2 * kFrame);
    if (!side_ok(out_w) || !side_ok(out_h)) return;

    const double cx = static_cast<double>(W - 1) / 2, cy = static_cast<double>(H - 1) / 2;
    const double hx = static_cast<double>(NW - 1) / 2, hy = static_cast<double>(NH - 1) / 2;
    const bool cubic = method == 2;
    auto report = [&](std::int64_t y) {
        if (on_progress)
            on_progress(sender, static_cast<int>(
                                    Trunc(static_cast<double>(y) * 100 / static_cast<double>(NH))));
    };

    // Source position of destination pixel (xx, yy), unframed.
    const auto source_of = [&](double xx, double yy, double& sx, double& sy) {
        const double u = xx + kFrame - hx, v = yy + kFrame - hy;
        sx = u * c - v * sn + cx - kFrame;
        sy = u * sn + v * c + cy - kFrame;
    };
    // The window of the source that the samples of destination tile x0..x1 x y0..y1 reach
    // (bicubic takes one pixel before and two after; a pixel of margin beyond that).
    const auto window_for = [&](std::int64_t x0, std::int64_t x1, std::int64_t y0,
                                std::int64_t y1) {
        double lx = 1e300, ly = 1e300, hx2 = -1e300, hy2 = -1e300;
        for (const std::int64_t xx : {x0, x1 - 1})
            for (const std::int64_t yy : {y0, y1 - 1}) {
                double sx, sy;
                source_of(static_cast<double>(xx), static_cast<double>(yy), sx, sy);
                lx = std::min(lx, sx);
                ly = std::min(ly, sy);
                hx2 = std::max(hx2, sx);
                hy2 = std::max(hy2, sy);
            }
        const auto lo = [](double v, int n) {
            return static_cast<int>(std::clamp(std::floor(v) - 3, 0.0, static_cast<double>(n)));
        };
        const auto hi = [](double v, int n) {
            return static_cast<int>(std::clamp(std::floor(v) + 4, 0.0, static_cast<double>(n)));
        };
        return read_columns(bitmap, C, lo(lx, pw), hi(hx2, pw), lo(ly, ph), hi(hy2, ph));
    };

    auto result = new_result(bitmap, static_cast<int>(out_w), static_cast<int>(out_h));
    const std::int64_t row_bytes = out_w * C;
    // In memory, small tiles keep the source lines a band touches in the cache; from a
    // temporary file, large tiles keep the reads few.
    const int band_rows = by_window ? kWindow : kBand;
    const int tile = by_window ? kWindow : Sampler<C>::kRun;
    Plane band = buffer_plane(static_cast<int>(out_w), band_rows, row_bytes);
    for (std::int64_t y = 0; y < kFrame && y < NH; ++y) report(y);
    {
        RowWriter out(*result);
        for (std::int64_t y0 = 0; y0 < out_h; y0 += band_rows) {
            if (OperationsAborted()) return;  // the picture stays as it was
            const std::int64_t y1 = std::min(out_h, y0 + band_rows);
            for (std::int64_t x0 = 0; x0 < out_w; x0 += tile) {
                const std::int64_t x1 = std::min(out_w, x0 + tile);
                const Plane win = by_window ? window_for(x0, x1, y0, y1) : Plane{};
                const Sampler<C> sampler{by_window ? win : whole, bg, pw, ph};
                for (std::int64_t yy = y0; yy < y1; ++yy) {
                    const double v = static_cast<double>(yy + kFrame) - hy;
                    const double vs = v * sn, vc = v * c;
                    std::uint8_t* d = band.row(static_cast<int>(yy - y0));
                    if (!cubic) {
                        for (std::int64_t r0 = x0; r0 < x1; r0 += Sampler<C>::kRun) {
                            const std::int64_t r1 = std::min(x1, r0 + Sampler<C>::kRun);
                            sampler.bilinear_run(static_cast<double>(r0 + kFrame) - hx,
                                                 static_cast<int>(r1 - r0), c, sn, vs, vc, cx, cy,
                                                 d + r0 * C);
                        }
                        continue;
                    }
                    for (std::int64_t xx = x0; xx < x1; ++xx) {
                        const double u = static_cast<double>(xx + kFrame) - hx;
                        const double sx = u * c - vs + cx;
                        const double sy = u * sn + vc + cy;
                        sampler.bicubic(sx, sy, d + xx * C);
                    }
                }
            }
            for (std::int64_t yy = y0; yy < y1; ++yy) {
                std::memcpy(out.row(static_cast<int>(yy)), band.row(static_cast<int>(yy - y0)),
                            static_cast<std::size_t>(row_bytes));
                if (yy + kFrame < NH) report(yy + kFrame);
            }
        }
    }
    for (std::int64_t y = out_h + kFrame; y < NH; ++y) report(y);
    take_result(bitmap, *result);
}

std::uint8_t gray_of(const TRGB& c) { return static_cast<std::uint8_t>(ClampByte(RGBToGray(c))); }

}  // namespace

// ---- Public routines ----

bool IsMultipleOf90(double Angle) {
    if (!std::isfinite(Angle)) return false;
    const std::int64_t t = Trunc(Angle);
    return static_cast<double>(t) == Angle && t % 90 == 0;
}

void Rotate90Clockwise24(const TPxBitmap& Source, TPxBitmap& Dest) {
    if (Source.PixelFormat() == pxRGB24) turn_picture(Source, Dest, 3);
}
void Rotate90Clockwise8(const TPxBitmap& Source, TPxBitmap& Dest) {
    if (Source.PixelFormat() == pxGray8 || Source.PixelFormat() == pxPalette8)
        turn_picture(Source, Dest, 3);
}
void Rotate90CounterClockwise24(const TPxBitmap& Source, TPxBitmap& Dest) {
    if (Source.PixelFormat() == pxRGB24) turn_picture(Source, Dest, 1);
}
void Rotate90CounterClockwise8(const TPxBitmap& Source, TPxBitmap& Dest) {
    if (Source.PixelFormat() == pxGray8 || Source.PixelFormat() == pxPalette8)
        turn_picture(Source, Dest, 1);
}

void RotateGray8(TPxBitmap& Bitmap, bool AntiAlias, std::uint8_t Background,
                 platform::TObject* Sender, const TPxProgressEvent& OnProgress, double Angle) {
    const TPxPixelFormat f = Bitmap.PixelFormat();
    if (f != pxGray8 && f != pxPalette8) return;
    // Blending palette indices would make up colours.
    rotate_sheared<U8, 1>(Bitmap, AntiAlias && f == pxGray8, &Background, Sender, OnProgress,
                          Angle);
}

void RotateGray8Nearest(TPxBitmap& Bitmap, std::uint8_t Background, double Angle) {
    const TPxPixelFormat f = Bitmap.PixelFormat();
    if (f != pxGray8 && f != pxPalette8) return;
    rotate_nearest(Bitmap, false, Background, Angle, {});
}

void RotateBW1(TPxBitmap& Bitmap, bool BackgroundWhite, const TPxIOProgress& Progress,
               double Angle) {
    if (Bitmap.PixelFormat() != pxBW1) return;
    rotate_nearest(Bitmap, true, BackgroundWhite ? 1 : 0, Angle,
                   [&Progress](int per) { Progress.Report(per); });
}

void RotateRGB24Antialiased(TPxBitmap& Bitmap, TColor Background, std::uint8_t Method,
                            platform::TObject* Sender, const TPxProgressEvent& OnProgress,
                            double Angle) {
    if (Bitmap.PixelFormat() != pxRGB24) return;
    const TRGB bg = TColorToTRGB(Background);
    const std::uint8_t px[3] = {bg.b, bg.g, bg.r};
    rotate_inverse<3>(Bitmap, px, Method, Sender, OnProgress, Angle);
}

void RotateGray8Antialiased(TPxBitmap& Bitmap, std::uint8_t Background, std::uint8_t Method,
                            double Angle) {
    const TPxPixelFormat f = Bitmap.PixelFormat();
    if (f != pxGray8 && f != pxPalette8) return;
    rotate_inverse<1>(Bitmap, &Background, Method, nullptr, {}, Angle);
}

void RotateBitmap(TPxBitmap& Bitmap, bool AntiAlias, platform::TObject* Sender, double Angle,
                  const TRGB& Background, const TPxProgressEvent& OnProgress) {
    if (Angle == 0 || Bitmap.IsEmpty()) return;
    const TRGB& c = Background;
    switch (Bitmap.PixelFormat()) {
    case pxBW1: {
        TPxIOProgress progress;
        progress.OnProgress = OnProgress;
        progress.Sender = Sender;
        RotateBW1(Bitmap, c.r != 0 && c.g != 0 && c.b != 0, progress, Angle);
        break;
    }
    case pxRGB24: {
        const std::uint8_t px[3] = {c.b, c.g, c.r};
        rotate_sheared<U8, 3>(Bitmap, AntiAlias, px, Sender, OnProgress, Angle);
        break;
    }
    case pxGray8: RotateGray8(Bitmap, AntiAlias, gray_of(c), Sender, OnProgress, Angle); break;
    case pxPalette8: {
        const auto index = FindNearestColor(Bitmap.Palette(), Bitmap.PaletteLength(), c);
        RotateGray8(Bitmap, false, static_cast<std::uint8_t>(std::clamp(index, 0, 255)), Sender,
                    OnProgress, Angle);
        break;
    }
    case pxGray16: {
        const auto v = static_cast<std::uint16_t>(gray_of(c) * 257);
        std::uint8_t px[2];
        std::memcpy(px, &v, 2);
        rotate_sheared<U16, 1>(Bitmap, AntiAlias, px, Sender, OnProgress, Angle);
        break;
    }
    case pxRGB48: {
        const std::uint16_t v[3] = {static_cast<std::uint16_t>(c.r * 257),
                                    static_cast<std::uint16_t>(c.g * 257),
                                    static_cast<std::uint16_t>(c.b * 257)};
        std::uint8_t px[6];
        std::memcpy(px, v, 6);
        rotate_sheared<U16, 3>(Bitmap, AntiAlias, px, Sender, OnProgress, Angle);
        break;
    }
    case px32f: {
        const float v = static_cast<float>(gray_of(c)) / 255.0f;
        std::uint8_t px[4];
        std::memcpy(px, &v, 4);
        rotate_sheared<F32, 1>(Bitmap, AntiAlias, px, Sender, OnProgress, Angle);
        break;
    }
    case pxCMYK: {
        const TCMYK k = RGBToCMYK(c);
        const std::uint8_t px[4] = {k.c, k.m, k.y, k.k};
        rotate_sheared<U8, 4>(Bitmap, AntiAlias, px, Sender, OnProgress, Angle);
        break;
    }
    default: break;
    }
}

void FlipBitmap(TPxBitmap& Bitmap, TPxFlipDirection Direction) {
    if (Bitmap.IsEmpty()) return;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const TPxPixelFormat f = Bitmap.PixelFormat();
    const std::size_t len = static_cast<std::size_t>(Bitmap.RowLen());
    std::vector<std::uint8_t> a(len + 1), b(len);
    AccessScope<TPxBaseBitmap> access(Bitmap, kAccessRead | kAccessWrite);
    if (Direction == pxFlipVertical) {
        for (int y = 0; y < h / 2 && !OperationsAborted(); ++y) {
            std::memcpy(a.data(), Bitmap.ScanLine(y), len);
            std::uint8_t* bottom = Bitmap.ScanLine(h - 1 - y);
            std::memcpy(b.data(), bottom, len);
            std::memcpy(bottom, a.data(), len);
            std::memcpy(Bitmap.ScanLine(y), b.data(), len);
        }
    } else if (f == pxBW1) {
        const int bytes = (w + 7) / 8;
        const int shift = (8 - w % 8) % 8;
        for (int y = 0; y < h && !OperationsAborted(); ++y) {
            std::uint8_t* row = Bitmap.ScanLine(y);
            for (int k = 0; k < bytes; ++k)
                a[static_cast<std::size_t>(k)] = ReverseByteBits(row[bytes - 1 - k]);
            a[static_cast<std::size_t>(bytes)] = 0;
            for (int k = 0; k < bytes; ++k) {
                const unsigned hi = a[static_cast<std::size_t>(k)],
                               lo = a[static_cast<std::size_t>(k) + 1];
                row[k] = shift == 0 ? static_cast<std::uint8_t>(hi)
                                    : static_cast<std::uint8_t>(hi << shift | lo >> (8 - shift));
            }
        }
    } else {
        const int bpp = BytesPerPixel(f);
        for (int y = 0; y < h && !OperationsAborted(); ++y) {
            std::uint8_t* row = Bitmap.ScanLine(y);
            for (int l = 0, r = w - 1; l < r; ++l, --r) {
                std::uint8_t* pl = row + static_cast<std::int64_t>(l) * bpp;
                std::uint8_t* pr = row + static_cast<std::int64_t>(r) * bpp;
                std::uint8_t t[8];
                std::memcpy(t, pl, static_cast<std::size_t>(bpp));
                std::memcpy(pl, pr, static_cast<std::size_t>(bpp));
                std::memcpy(pr, t, static_cast<std::size_t>(bpp));
            }
        }
    }
    Bitmap.UnmapAllRows();
    if (Bitmap.HasAlphaChannel()) FlipBitmap(*Bitmap.AlphaChannel(), Direction);
}

// ---- The image-operation object's operations ----

void Rotate(TImagingProc& Proc, double Angle, bool AntiAlias, std::uint8_t AntiAliasMethod,
            TColor Background) {
    if (Angle == 0 || !std::isfinite(Angle) || !Proc.CheckPixelFormat({})) return;
    TPxBitmap& pic = *Proc.PxBitmap();
    if (Proc.AutoUndo()) Proc.SaveUndoCaptioned("Rotate " + platform::FloatToStr(Angle));
    if (Background == kProcBackground) Background = Proc.Background();
    std::unique_ptr<TPxBitmap> alpha;
    if (pic.HasAlphaChannel()) {
        alpha = std::make_unique<TPxBitmap>();
        alpha->Assign(*pic.AlphaChannel());
    }
    const TPxPixelFormat f = pic.PixelFormat();
    if (AntiAlias && AntiAliasMethod != 0 && !IsMultipleOf90(Angle) && f == pxRGB24) {
        if (alpha) RotateGray8Antialiased(*alpha, 0, AntiAliasMethod, Angle);
        RotateRGB24Antialiased(pic, Background, AntiAliasMethod, &Proc, Proc.OnProgress, Angle);
    } else {
        if (alpha) {
            if (f == pxBW1)
                RotateGray8Nearest(*alpha, 0, Angle);
            else
                RotateGray8(*alpha, AntiAlias, 0, &Proc, Proc.OnProgress, Angle);
        }
        RotateBitmap(pic, AntiAlias, &Proc, Angle, TColorToTRGB(Background), Proc.OnProgress);
    }
    if (alpha && alpha->Width() == pic.Width() && alpha->Height() == pic.Height()) {
        TPxBitmap* own = pic.AlphaChannel();
        if (own != nullptr) {
            own->Assign(*alpha);
            own->SetFull(false);
        }
    }
    Proc.Update();
}

void Flip(TImagingProc& Proc, TPxFlipDirection Direction) {
    if (!Proc.CheckPixelFormat({})) return;
    if (Proc.AutoUndo()) Proc.SaveUndoCaptioned("Flip");
    FlipBitmap(*Proc.PxBitmap(), Direction);
    Proc.Update();
}

}  // namespace trovane
