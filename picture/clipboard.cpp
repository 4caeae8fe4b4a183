/*
 * Packs pictures into device-independent bitmaps for the clipboard and duplicates platform
 * bitmaps. CopyToClipboard has PxBitmapToDIB build the block in memory and passes it to the
 * platform layer. Rows of one-bit pictures go through CopyBits, because a rectangle may start in
 * the middle of a byte. CopyTBitmap and CloneTBitmap work separately from this, on platform
 * bitmaps alone.
 */
#include "picture/clipboard.h"

#include <algorithm>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/proc_helpers.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"

namespace trovane {

void CopyBits(std::uint8_t* Dest, const std::uint8_t* Source, int DestBit, int SourceBit, int Count,
              int SourceSize) {
    if (Count < 1 || DestBit < 0 || SourceBit < 0) return;
    const std::int64_t first = SourceBit / 8;
    // Bytes left from the first one used; src_byte returns 0 beyond them, so a short source row is
    // never overrun.
    const std::int64_t readable = std::max<std::int64_t>(0, std::int64_t{SourceSize} - first);
    const std::uint8_t* src = Source + first;
    auto src_byte = [&](std::int64_t i) -> unsigned { return i < readable ? src[i] : 0u; };

    // Whole bytes on both sides are moved as a block; memmove allows the two ranges to overlap.
    if (Count % 8 == 0 && DestBit % 8 == 0 && SourceBit % 8 == 0) {
        const std::int64_t n = Count / 8;
        std::uint8_t* d = Dest + DestBit / 8;
        const std::int64_t direct = std::min(n, readable);
        if (direct > 0) std::memmove(d, src, static_cast<std::size_t>(direct));
        if (n > direct) std::memset(d + direct, 0, static_cast<std::size_t>(n - direct));
        return;
    }

    std::int64_t s = SourceBit % 8;  // bit position relative to src
    std::int64_t d = DestBit;
    std::int64_t left = Count;
    // Each pass fills at most one destination byte. Copying 5 bits from bit 3 to bit 6 writes 2
    // bits under mask 0x03, then 3 bits under mask 0xE0 in the next byte.
    while (left > 0) {
        const int off = static_cast<int>(d & 7);
        const int k = static_cast<int>(std::min<std::int64_t>(8 - off, left));
        // The 8 source bits from s, most significant first.
        const std::int64_t i = s >> 3;
        const int sh = static_cast<int>(s & 7);
        // Two neighbouring bytes form a 16-bit value, and the shift brings the bit at s to the top
        // of the low byte. When s is on a byte boundary the second byte is not needed.
        const unsigned window = ((src_byte(i) << 8) | (sh != 0 ? src_byte(i + 1) : 0u)) >> (8 - sh);
        const unsigned bits = (window & 0xFFu) >> (8 - k);
        const unsigned mask = ((0xFFu >> off) & (0xFFu << (8 - off - k))) & 0xFFu;
        std::uint8_t& out = Dest[d >> 3];
        out = static_cast<std::uint8_t>((out & ~mask) | ((bits << (8 - off - k)) & mask));
        d += k;
        s += k;
        left -= k;
    }
}

std::vector<std::uint8_t> PxBitmapToDIB(TPxBitmap& Bitmap, int X1, int Y1, int X2, int Y2) {
    if (Bitmap.IsEmpty()) return {};
    const TPxPixelFormat format = Bitmap.PixelFormat();
    // Other formats go through a 24-bit copy; the nested call then finds pxRGB24 and does not
    // recurse again.
    if (format != pxBW1 && format != pxPalette8 && format != pxGray8 && format != pxRGB24) {
        TPxBitmap copy;
        copy.Assign(Bitmap);
        copy.SetPixelFormat(pxRGB24);
        return PxBitmapToDIB(copy, X1, Y1, X2, Y2);
    }
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    // The 0 defaults must be resolved before clipping, or the rectangle would count as empty.
    if (X2 == 0) X2 = width;
    if (Y2 == 0) Y2 = height;
    // The rectangle comes from callers; only its part inside the picture is packed.
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, width);
    Y2 = std::min(Y2, height);
    if (X2 <= X1 || Y2 <= Y1) return {};
    const int w = X2 - X1;
    const int h = Y2 - Y1;
    const int bits = format == pxBW1 ? 1 : format == pxRGB24 ? 24 : 8;
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are
    // stored in 16.
    const std::int64_t row_len = CalcRowLength(w, bits, 32);
    const std::int64_t table_entries = format == pxBW1 ? 2 : format == pxRGB24 ? 0 : 256;
    // Pixels start at byte 48 for 1 bit, 1064 for 8 bits and 40 for 24 bits.
    const std::int64_t pixels_at = 40 + 4 * table_entries;
    // Zero filling also sets the header fields not written below, among them the compression (0 is
    // uncompressed), and the padding of the rows.
    std::vector<std::uint8_t> dib(static_cast<std::size_t>(pixels_at + row_len * h + 4), 0);

    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(w));
    // A positive height marks the rows as bottom-up, which is why the copy loop starts at Y2 - 1.
    put32(8, static_cast<std::uint32_t>(h));
    dib[12] = 1;
    dib[14] = static_cast<std::uint8_t>(bits);
    std::uint8_t* table = dib.data() + 40;
    if (format == pxBW1) {
        // Entry 0 stays black from the zero fill and entry 1 becomes white; the fourth byte of an
        // entry is reserved and stays 0.
        std::memset(table + 4, 255, 3);
    } else if (format == pxGray8) {
        for (int i = 0; i < 256; ++i) std::memset(table + 4 * i, i, 3);
    } else if (format == pxPalette8) {
        for (int i = 0; i < 256; ++i) {
            TRGB c{0, 0, 0};
            Bitmap.GetPaletteEntry(i, c);
            // Colour table entries are stored blue first.
            table[4 * i] = c.b;
            table[4 * i + 1] = c.g;
            table[4 * i + 2] = c.r;
        }
    }

    const AccessScope<TPxBitmap> read(Bitmap, kAccessRead);
    const int src_row_len = Bitmap.RowLen();
    for (int y = Y2 - 1, r = 0; y >= Y1; --y, ++r) {
        const std::uint8_t* src = Bitmap.ScanLine(y);
        std::uint8_t* dst = dib.data() + pixels_at + row_len * r;
        if (format == pxBW1)
            CopyBits(dst, src, 0, X1, w, src_row_len);
        else
            std::memcpy(dst, src + static_cast<std::int64_t>(X1) * (bits / 8),
                        static_cast<std::size_t>(w) * (bits / 8));
    }
    return dib;
}

// The four zeros passed to PxBitmapToDIB select the whole picture.
bool CopyToClipboard(TPxBitmap& Bitmap) {
    // Nothing is packed for a clipboard that is not there.
    if (Bitmap.IsEmpty() || !platform::HasClipboardSink()) return false;
    return platform::PutDibOnClipboard(PxBitmapToDIB(Bitmap, 0, 0, 0, 0));
}

void CopyTBitmap(platform::TBitmap& Source, platform::TBitmap& Dest) {
    if (&Source == &Dest) return;
    // An empty Source leaves Dest as a single pixel in Source's format.
    if (Source.Width() == 0 || Source.Height() == 0) {
        Dest.SetSize(1, 1);
        Dest.SetPixelFormat(Source.PixelFormat());
        return;
    }
    if (Dest.Width() != Source.Width() || Dest.Height() != Source.Height() ||
        Dest.PixelFormat() != Source.PixelFormat()) {
        // Dest shrinks before its format changes, so that the change meets one pixel and not the
        // whole old picture.
        Dest.SetSize(1, 1);
        Dest.SetPixelFormat(Source.PixelFormat());
        Dest.SetSize(Source.Width(), Source.Height());
    }
    // The palette travels with the rows, or a palette bitmap would change its colours.
    platform::TRGBQuad palette[256];
    Source.GetPaletteEntries(0, 256, palette);
    Dest.SetPaletteEntries(0, 256, palette);
    // The shorter of the two row lengths keeps the copy inside both bitmaps.
    const std::size_t row =
        static_cast<std::size_t>(std::min(Source.RowLength(), Dest.RowLength()));
    for (int y = 0; y < Source.Height(); ++y)
        std::memcpy(Dest.ScanLine(y), Source.ScanLine(y), row);
}

// The caller owns the returned bitmap, which is filled by CopyTBitmap.
std::unique_ptr<platform::TBitmap> CloneTBitmap(platform::TBitmap& Source) {
    auto copy = std::make_unique<platform::TBitmap>();
    CopyTBitmap(Source, *copy);
    return copy;
}

}  // namespace trovane
