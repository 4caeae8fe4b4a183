/*
 * Converts between BMP run-length data (RLE4 and RLE8) and picture rows. For decoding, the public
 * functions build a RowSink over the target bitmap and run the shared decode loop, which keeps the
 * current column and stored row and hands pixels to the sink, which writes them as colours or
 * plain indexes. For encoding, encode_row takes one row with one index per byte and emits runs,
 * passing the pixels between them to flush_literals. The template flag kRle4 selects nibble or
 * byte packing in both directions.
 */
#include "io/bmp_rle.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Where decoded pixels go: the current picture row, as colours or as indexes.
class RowSink {
public:
    // Width and height are read once here, so the bitmap must keep its size while the sink is in
    // use. A null palette leaves all colours black.
    RowSink(TPxBitmap& bitmap, const TRGB* palette, int palette_count, bool to_rgb, bool top_down)
        : m_bitmap(bitmap),
          m_width(bitmap.Width()),
          m_height(bitmap.Height()),
          m_to_rgb(to_rgb),
          m_top_down(top_down) {
        if (to_rgb && palette != nullptr) {
            const int n = std::clamp(palette_count, 0, 256);
            std::copy(palette, palette + n, m_colors.begin());
        }
    }

    std::int64_t Width() const { return m_width; }
    std::int64_t Height() const { return m_height; }

    // Stored row r of the file; rows are mapped only when a pixel lands on them.
    void SetRow(std::int64_t r) {
        m_stored_row = r;
        m_row = nullptr;
    }

    // Does no range check: the caller must make sure that x lies inside the row. SetRow must have
    // chosen a row below Height() first.
    void Put(std::int64_t x, std::uint8_t index) {
        if (m_row == nullptr) map_row();
        if (m_to_rgb)
            reinterpret_cast<TRGB*>(m_row)[x] = m_colors[index];
        else
            m_row[x] = index;
    }

    // Count pixels of one index from column x on (all inside the row).
    void Fill(std::int64_t x, std::int64_t count, std::uint8_t index) {
        if (count <= 0) return;
        if (m_row == nullptr) map_row();
        if (m_to_rgb) {
            TRGB* p = reinterpret_cast<TRGB*>(m_row) + x;
            std::fill(p, p + count, m_colors[index]);
        } else {
            std::memset(m_row + x, index, static_cast<std::size_t>(count));
        }
    }

private:
    void map_row() {
        // Bottom-up files store the lowest picture row first: with height 10, stored row 0 maps to
        // y = 9 and stored row 9 to y = 0.
        const std::int64_t y = m_top_down ? m_stored_row : m_height - 1 - m_stored_row;
        m_row = m_bitmap.ScanLine(static_cast<int>(y));
    }

    TPxBitmap& m_bitmap;
    std::int64_t m_width;
    std::int64_t m_height;
    bool m_to_rgb;
    bool m_top_down;
    std::array<TRGB, 256> m_colors{};  // entries past the palette stay black
    std::int64_t m_stored_row = 0;
    std::uint8_t* m_row = nullptr;
};

// Decodes until an end-of-bitmap code, the last row, an abort or the end of the data. Truncated
// data just ends the loop; rows decoded so far stay, and pixels that no code covers are not
// written.
template <bool kRle4>
void decode(RowSink& sink, const std::uint8_t* data, std::int64_t size, TPxIOProgress& progress) {
    const std::int64_t width = sink.Width();
    const std::int64_t height = sink.Height();
    if (width <= 0 || height <= 0 || data == nullptr) return;
    std::int64_t r = 0;
    std::int64_t x = 0;
    sink.SetRow(0);

    // Pixels past the row end are dropped: writers such as ImageMagick code the padded row
    // width, and those pixels must not land on the last column.
    auto put = [&](std::uint8_t index) {
        if (x < width) sink.Put(x, index);
        // The column advances even for a dropped pixel, so x may exceed width until the next end
        // of line resets it.
        ++x;
    };

    std::int64_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t n = data[i];
        const std::uint8_t v = data[i + 1];
        i += 2;
        if (n > 0) {
            const std::uint8_t hi = kRle4 ? v >> 4 : v;
            const std::uint8_t lo = kRle4 ? v & 0x0F : v;
            // Always true for RLE8, where both values are the whole byte. In RLE4 a run alternates
            // two nibbles: count 5 with value 0x12 gives 1, 2, 1, 2, 1, so only equal nibbles can
            // be filled in one go.
            if (hi == lo) {
                // The clamp keeps the fill inside the row: with width 10, x = 8 and n = 5 it
                // writes 2 pixels, and x still moves on to 13. Once x is past the width the count
                // becomes 0.
                sink.Fill(x, std::clamp<std::int64_t>(width - x, 0, n), hi);
                x += n;
            } else {
                for (int k = 0; k < n; ++k) put((k & 1) ? lo : hi);
            }
            continue;
        }
        if (v == 0) {  // end of line
            ++r;
            // Rows beyond the picture would map to invalid scan lines, so decoding stops here even
            // without an end-of-bitmap code.
            if (r >= height) return;
            x = 0;
            sink.SetRow(r);
            progress.ReportRow(r + 1);
            if (progress.Aborted()) return;
        } else if (v == 1) {  // end of bitmap
            return;
        } else if (v == 2) {  // delta: right dx pixels, dy stored rows on
            if (i + 2 > size) return;
            x += data[i];
            const std::uint8_t dy = data[i + 1];
            i += 2;
            // Unlike an end of line, a delta keeps the column: from x = 3, row 2, the bytes 5, 1
            // lead to x = 8, row 3.
            if (dy > 0) {
                r += dy;
                if (r >= height) return;
                sink.SetRow(r);
            }
        } else {  // absolute run of v pixels, padded to an even byte count
            const std::int64_t bytes = kRle4 ? (v + 1) / 2 : v;
            // Only the pixel bytes must be present; a missing pad byte at the very end of the data
            // is accepted, and the loop condition then ends decoding.
            if (i + bytes > size) return;
            const std::uint8_t* p = data + i;
            if (kRle4) {
                for (int k = 0; k < v; ++k) put((k & 1) ? (p[k / 2] & 0x0F) : (p[k / 2] >> 4));
            } else {
                for (int k = 0; k < v; ++k) put(p[k]);
            }
            // Skips the pad byte too: 5 RLE4 pixels take 3 bytes, so i moves on by 4.
            i += bytes + (bytes & 1);
        }
    }
}

// Pending literals s..e-1 in pieces of at most 255 pixels.
template <bool kRle4>
std::uint8_t* flush_literals(const std::uint8_t* row, int s, int e, std::uint8_t* out) {
    while (s < e) {
        const int n = std::min(e - s, 255);
        const std::uint8_t* p = row + s;
        // Counts 0, 1 and 2 after a zero byte mean end of line, end of bitmap and delta, so one or
        // two literals must be written as encoded runs instead of an absolute run.
        if (n == 1) {
            *out++ = 1;
            *out++ = kRle4 ? static_cast<std::uint8_t>(p[0] << 4) : p[0];
        } else if (n == 2) {
            if (kRle4) {
                *out++ = 2;
                *out++ = static_cast<std::uint8_t>((p[0] << 4) | (p[1] & 0x0F));
            } else {
                *out++ = 1;
                *out++ = p[0];
                *out++ = 1;
                *out++ = p[1];
            }
        } else {
            *out++ = 0;
            *out++ = static_cast<std::uint8_t>(n);
            int bytes;
            if (kRle4) {
                bytes = (n + 1) / 2;
                for (int k = 0; k < bytes; ++k) {
                    const std::uint8_t hi = p[2 * k] & 0x0F;
                    // With an odd pixel count the last low nibble has no pixel and is set to 0,
                    // which also avoids reading past the piece.
                    const std::uint8_t lo = 2 * k + 1 < n ? (p[2 * k + 1] & 0x0F) : 0;
                    *out++ = static_cast<std::uint8_t>((hi << 4) | lo);
                }
            } else {
                bytes = n;
                std::memcpy(out, p, static_cast<std::size_t>(n));
                out += n;
            }
            // The decoder expects absolute data padded to an even length; without this byte every
            // later code would be read one byte off.
            if (bytes & 1) *out++ = 0;
        }
        s += n;
    }
    return out;
}

// Encodes one row and returns the byte count, including the closing end-of-line pair. Out is not
// bounds-checked; 2 * width + 2 bytes are enough, as no piece takes more than two bytes per pixel.
// The end-of-bitmap code is left to the caller.
template <bool kRle4>
int encode_row(const std::uint8_t* row, int width, std::uint8_t* out) {
    std::uint8_t* const start = out;
    int i = 0;
    int s = 0;
    while (i < width) {
        // Pixels s..i-1 are pending literals, not yet written.
        if (i - s > 255) {
            out = flush_literals<kRle4>(row, s, i, out);
            s = i;
        }
        if (i + 1 < width && row[i] == row[i + 1]) {
            // Pending literals must go out before the run, or the pixels would change order.
            out = flush_literals<kRle4>(row, s, i, out);
            int j = i + 2;
            while (j < width && row[j] == row[i] && j - i < 255) ++j;
            *out++ = static_cast<std::uint8_t>(j - i);
            *out++ = kRle4 ? static_cast<std::uint8_t>(((row[i] & 0x0F) << 4) | (row[i] & 0x0F))
                           : row[i];
            s = j;
            i = j;
        } else {
            ++i;
        }
    }
    out = flush_literals<kRle4>(row, s, width, out);
    *out++ = 0;
    *out++ = 0;
    return static_cast<int>(out - start);
}

}  // namespace

// Rows are written as TRGB cells, so the bitmap must already have that layout.
void DecodeRle8ToRGB(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                     const TRGB* Palette, int PaletteCount, TPxIOProgress& Progress, bool TopDown) {
    RowSink sink(Bitmap, Palette, PaletteCount, true, TopDown);
    decode<false>(sink, Data, DataSize, Progress);
}

// Stores one index per byte and needs no palette, so the bitmap rows must hold at least one byte
// per pixel.
void DecodeRle8ToIndex(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                       TPxIOProgress& Progress, bool TopDown) {
    RowSink sink(Bitmap, nullptr, 0, false, TopDown);
    decode<false>(sink, Data, DataSize, Progress);
}

void DecodeRle4ToRGB(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                     const TRGB* Palette, int PaletteCount, TPxIOProgress& Progress, bool TopDown) {
    RowSink sink(Bitmap, Palette, PaletteCount, true, TopDown);
    decode<true>(sink, Data, DataSize, Progress);
}

void DecodeRle4ToIndex(TPxBitmap& Bitmap, const std::uint8_t* Data, std::int64_t DataSize,
                       TPxIOProgress& Progress, bool TopDown) {
    RowSink sink(Bitmap, nullptr, 0, false, TopDown);
    decode<true>(sink, Data, DataSize, Progress);
}

int EncodeRle8Row(const std::uint8_t* Row, int Width, std::uint8_t* Out) {
    return encode_row<false>(Row, Width, Out);
}

// Row holds one index per byte, not packed nibbles; only the low four bits can be stored.
int EncodeRle4Row(const std::uint8_t* Row, int Width, std::uint8_t* Out) {
    return encode_row<true>(Row, Width, Out);
}

}  // namespace trovane
