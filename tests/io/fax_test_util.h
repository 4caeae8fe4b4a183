/*
 * Runs the row-by-row fax coders over whole pages so a test can compare what went in with what
 * came out. make_page or typed_page draws a Page from a seed, encode_page turns it into one byte
 * string, and decode_page brings that back to the same polarity and padding, so rows compare
 * directly when size, coding and fill order match. For outside tools the string becomes a strip of
 * a TiffPage, wrap_tiff builds the file image, write_file_bytes stores it in a TempDir and run
 * starts the tool. read_tiff then takes a resulting TIFF apart again. Coder state lives in locals
 * for one page, so calls do not affect each other.
 */
#pragma once
// Bilevel test pages, the fax coders over whole pages, and a small TIFF wrapper and reader for
// handing fax and LZW strips to peer tools and reading their results back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/common/test_kit.h"
#include "io/ccitt_fax.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane::fax_test {

using testkit::Bytes;

// A page of rows of ((width + 31) / 32) * 4 bytes, a set bit black (the encoders' convention).
struct Page {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Top row first; the code below expects height entries of row_bytes() each.
    std::vector<Bytes> rows;

    // Rounds up to whole 32-bit words: width 33 gives 64 / 32 * 4 = 8 bytes, so up to 31 padding
    // bits follow the last pixel.
    std::size_t row_bytes() const { return static_cast<std::size_t>((width + 31) / 32 * 4); }
    // The leftmost pixel is the high bit: x = 10 is byte 1, shifted down by 7 - 2 = 5. Neither
    // this nor set checks its range, so callers clip first.
    bool black(int x, int y) const { return rows[y][x >> 3] >> (7 - (x & 7)) & 1; }
    void set(int x, int y) { rows[y][x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7)); }
};

// Rectangles, a diagonal line, a noisy band and long runs: every mode of the coders turns up.
inline Page make_page(std::int32_t width, std::int32_t height, unsigned seed) {
    // Width and height must be above zero, as both are used as divisors below. The same seed and
    // size always give the same page, because mt19937 has a fixed sequence; adding or reordering a
    // draw changes everything after it.
    Page p;
    p.width = width;
    p.height = height;
    p.rows.assign(height, Bytes(p.row_bytes(), 0));
    std::mt19937 rng(seed);
    for (int r = 0; r < 6; ++r) {
        const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % height);
        const int w = 1 + static_cast<int>(rng() % (width / 2 + 1)),
                  h = 1 + static_cast<int>(rng() % (height / 2 + 1));
        // A rectangle may start near an edge and reach past it, so both loops are cut at the page
        // border.
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x) p.set(x, y);
    }
    for (int y = 0; y < height; ++y) {
        // One pixel per row, moving 7 to the right and wrapping at the width: with width 100, row
        // 15 gets x = 105 % 100 = 5. The product is widened to 64 bits so tall pages cannot
        // overflow it.
        p.set(static_cast<int>((std::int64_t{y} * 7) % width), y);
        // Rows 4, 13, 22 and so on get about a third of their pixels set at random, which makes
        // many short runs between calmer rows.
        if (y % 9 == 4)
            for (int x = 0; x < width; ++x)
                if (rng() % 3 == 0) p.set(x, y);
    }
    return p;
}

// Lines of "words" (glyph-sized blocks with gaps), margins and a rule, like a typed page.
inline Page typed_page(std::int32_t width, std::int32_t height, unsigned seed) {
    Page pg;
    pg.width = width;
    pg.height = height;
    pg.rows.assign(height, Bytes(pg.row_bytes(), 0));
    std::mt19937 rng(seed);
    // Text lines are 60 rows apart. The first one needs 340 < height - 300, so a page of 640 rows
    // or fewer has no words at all.
    for (int line = 300; line + 40 < height - 300; line += 60) {
        int x = 250;
        while (x < width - 300) {
            const int word = 3 + static_cast<int>(rng() % 8);
            for (int c = 0; c < word && x < width - 300; ++c) {
                // Glyphs are 14 to 25 wide and 24 to 37 high. One starts left of width - 300, so
                // it ends well inside the page and set needs no clipping.
                const int w = 14 + static_cast<int>(rng() % 12),
                          h = 24 + static_cast<int>(rng() % 14);
                const int stem = static_cast<int>(rng() % 3);
                // Glyphs of a line share the bottom edge at line + 38 whatever their height. Each
                // has two 4-pixel side strokes and a 4-row top bar; about one in three also gets
                // crossbars where (y - line) % 17 is below 4.
                for (int y = line + 38 - h; y < line + 38; ++y)
                    for (int dx = 0; dx < w; ++dx)
                        if (dx < 4 || dx >= w - 4 || y < line + 42 - h ||
                            (stem == 1 && (y - line) % 17 < 4))
                            pg.set(x + dx, y);
                x += w + 4;
            }
            // Added to the 4 pixels after the last glyph, this makes a word gap of 26.
            x += 22;
        }
    }
    // The rule is drawn without a height check, so a page wider than 400 needs at least 204 rows.
    for (int y = 200; y < 204; ++y)
        for (int x = 200; x < width - 200; ++x) pg.set(x, y);
    return pg;
}

// Selects the row coder. G4 and G3_2D work with a reference row and share one decoder, told apart
// by a flag; MH passes no reference row, and Aligned carries no bit state from row to row either.
enum class Coding { G4, G3_2D, MH, Aligned };

inline Bytes encode_page(const Page& p, Coding c, int fill_order) {
    platform::TMemoryStream s;
    bool aborting = false;
    // Rows need not end on a byte boundary: the unfinished byte, its bit count and the reference
    // row pass from one call to the next, so they must outlive the loop.
    std::uint8_t pending_byte = 0;
    std::int32_t pending_bits = 0;
    std::vector<std::uint8_t> ref;
    for (const Bytes& row : p.rows) {
        switch (c) {
        case Coding::G4:
            WriteG4FaxRow(row.data(), p.width, s, pending_byte, pending_bits, ref, aborting,
                          fill_order);
            break;
        case Coding::G3_2D:
            WriteG3Fax2DRow(row.data(), p.width, s, pending_byte, pending_bits, ref, aborting,
                            fill_order);
            break;
        case Coding::MH:
            EncodeCCITTMHRow(row.data(), p.width, s, pending_byte, pending_bits, aborting,
                             fill_order);
            break;
        case Coding::Aligned:
            EncodeCCITTAlignedRow(row.data(), p.width, s, aborting, fill_order);
            break;
        }
    }
    // These two coders take a closing call with a null row. It uses the same pending bits, so it
    // has to come after the last row and before the flush below.
    if (c == Coding::G4)
        WriteG4FaxRow(nullptr, p.width, s, pending_byte, pending_bits, ref, aborting, fill_order);
    if (c == Coding::G3_2D)
        WriteG3Fax2DRow(nullptr, p.width, s, pending_byte, pending_bits, ref, aborting, fill_order);
    // Writes out the last partly filled byte, without which the final codes would be cut off.
    if (pending_bits > 0) s.WriteBuffer(&pending_byte, 1);
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    // Copies the data out, since the stream's memory goes away with the stream on return.
    return Bytes(m, m + s.Size());
}

// Decodes height rows into a page in the encoders' convention (set bit black).
// byte_align_rows: each row starts on a byte boundary (Group 4 "aligned" data).
inline Page decode_page(const Bytes& data, std::int32_t width, std::int32_t height, Coding c,
                        int fill_order, bool byte_align_rows = false) {
    Page p;
    p.width = width;
    p.height = height;
    p.rows.assign(height, Bytes(p.row_bytes(), 0));
    const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
    // The decoder's polarity is the reverse of Page's, a set bit being white, so 0xFF makes the
    // reference row above the first line all white.
    Bytes row(bytes), ref(bytes, 0xFF);
    std::int64_t bit = 0, byte_pos = 0;
    for (int y = 0; y < height; ++y) {
        const std::int64_t size = static_cast<std::int64_t>(data.size());
        switch (c) {
        case Coding::G4:
        case Coding::G3_2D:
            bit = DecodeCCITT2DLine(row.data(), data.data(), size, width, ref.data(), bit,
                                    fill_order, c == Coding::G3_2D);
            break;
        case Coding::MH:
            bit = DecodeCCITTMHLine(row.data(), data.data(), size, width, bit, fill_order);
            break;
        case Coding::Aligned:
            // This decoder returns the bytes it used, not a bit position. Clamping to size keeps
            // the pointer within the buffer and the remaining length at zero or more once the data
            // has run out.
            byte_pos += DecodeCCITTAlignedLine(
                row.data(), data.data() + std::min<std::int64_t>(byte_pos, size),
                size - std::min<std::int64_t>(byte_pos, size), width, fill_order);
            break;
        }
        // Rounds up to the next byte: bit 13 becomes 16, while 16 stays 16. Aligned rows advance
        // by byte_pos, so this does not affect them.
        if (byte_align_rows) bit = (bit + 7) / 8 * 8;
        // Inverts to set-bit-black. Page rows are padded to 4 bytes and the decoded row is not, so
        // bytes beyond it keep their initial zero.
        for (std::size_t i = 0; i < bytes; ++i) p.rows[y][i] = static_cast<std::uint8_t>(~row[i]);
        // Padding bits past the width stay clear, as in the source pages.
        if (width % 8 != 0)
            p.rows[y][bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
    return p;
}

// ---- A TIFF of one page with one strip, and a reader of the tags the peer checks need ----

struct TiffPage {
    // The defaults also serve read_tiff, which leaves a field alone when its tag is absent.
    std::uint32_t width = 0, height = 0, compression = 1, photometric = 0, fill_order = 1;
    // Zero rows_per_strip means the whole height in a single strip.
    std::uint32_t t4_options = 0, bits = 1, samples = 1, predictor = 1, rows_per_strip = 0;
    std::vector<Bytes> strips;
};

// Lays out the header, the strips, any arrays too big for an entry, then the directory, whose
// offset is filled in last. At least one strip is required, as offsets[0] is read unconditionally.
inline Bytes wrap_tiff(const TiffPage& t) {
    Bytes f(8, 0);
    f[0] = f[1] = 'I';
    put_le16(&f[2], 42);
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& s : t.strips) {
        offsets.push_back(static_cast<std::uint32_t>(f.size()));
        // The count is taken before the padding byte, so a 5-byte strip is recorded as 5 although
        // the next one starts 6 bytes on.
        counts.push_back(static_cast<std::uint32_t>(s.size()));
        f.insert(f.end(), s.begin(), s.end());
        if (f.size() % 2) f.push_back(0);
    }
    auto put_array = [&](const std::vector<std::uint32_t>& v) {
        const std::uint32_t at = static_cast<std::uint32_t>(f.size());
        for (std::uint32_t x : v) {
            f.resize(f.size() + 4);
            put_le32(&f[f.size() - 4], x);
        }
        return at;
    };
    // A single 32-bit value fits in the entry's 4-byte value field and is stored there directly;
    // two or more go into an array and the entry holds its offset.
    const std::uint32_t off_at = t.strips.size() > 1 ? put_array(offsets) : offsets[0];
    const std::uint32_t cnt_at = t.strips.size() > 1 ? put_array(counts) : counts[0];
    std::uint32_t bps_at = t.bits;
    if (t.samples > 2) {
        bps_at = static_cast<std::uint32_t>(f.size());
        for (std::uint32_t i = 0; i < t.samples; ++i) {
            f.resize(f.size() + 2);
            put_le16(&f[f.size() - 2], t.bits);
        }
    }
    struct E {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t n = static_cast<std::uint32_t>(t.strips.size());
    // TIFF wants entries in ascending tag order, so the optional 292 and 317 are appended after
    // 279, and a new tag must be put in its place.
    std::vector<E> e = {{256, 4, 1, t.width},
                        {257, 4, 1, t.height},
                        {258, 3, t.samples, bps_at},
                        {259, 3, 1, t.compression},
                        {262, 3, 1, t.photometric},
                        {266, 3, 1, t.fill_order},
                        {273, 4, n, off_at},
                        {277, 3, 1, t.samples},
                        {278, 4, 1, t.rows_per_strip ? t.rows_per_strip : t.height},
                        {279, 4, n, cnt_at}};
    if (t.compression == 3) e.push_back({292, 4, 1, t.t4_options});
    if (t.predictor != 1) e.push_back({317, 3, 1, t.predictor});
    if (f.size() % 2) f.push_back(0);
    put_le32(&f[4], static_cast<std::uint32_t>(f.size()));
    const std::size_t d = f.size();
    // A 2-byte entry count, 12 bytes per entry and a 4-byte link to the next directory, left zero
    // because there is none. Ten entries take 2 + 120 + 4 = 126 bytes.
    f.resize(d + 2 + 12 * e.size() + 4, 0);
    put_le16(&f[d], static_cast<std::uint32_t>(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i) {
        std::uint8_t* q = &f[d + 2 + 12 * i];
        put_le16(q, e[i].tag);
        put_le16(q + 2, e[i].type);
        put_le32(q + 4, e[i].count);
        if (e[i].type == 3 && e[i].count == 1)
            put_le16(q + 8, e[i].value);
        else
            put_le32(q + 8, e[i].value);
    }
    return f;
}

// Reads directory 0 of a TIFF of either byte order; false when it is not one.
inline bool read_tiff(const Bytes& f, TiffPage& t) {
    // Pass a fresh TiffPage: strips are appended to those already there, and a false return may
    // leave it partly filled.
    if (f.size() < 8 || (f[0] != 'I' && f[0] != 'M')) return false;
    const bool le = f[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        // A read past the end yields 0 here and in u32, so a truncated directory gives zero values
        // instead of reading outside the buffer.
        return at + 2 <= f.size() ? (le ? le16(&f[at]) : be16(&f[at])) : 0;
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return at + 4 <= f.size() ? (le ? le32(&f[at]) : be32(&f[at])) : 0;
    };
    const std::size_t d = u32(4);
    const std::uint32_t n = u16(d);
    std::vector<std::uint32_t> offsets, counts;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t q = d + 2 + 12 * i;
        const std::uint32_t tag = u16(q), type = u16(q + 2), count = u32(q + 4);
        const std::size_t size = (type == 3 ? 2 : 4) * std::size_t{count};
        auto value = [&](std::uint32_t k) {
            // Values of up to 4 bytes sit in the entry itself, larger ones at the offset it holds.
            // Three 16-bit values take 6 bytes, so with offset 100 the last is read at 104. A
            // short inside the entry comes first in either byte order.
            const std::size_t at = size <= 4 ? q + 8 : u32(q + 8);
            return type == 3 ? u16(at + 2 * k) : u32(at + 4 * k);
        };
        switch (tag) {
        case 256: t.width = value(0); break;
        case 257: t.height = value(0); break;
        case 258: t.bits = value(0); break;
        case 259: t.compression = value(0); break;
        case 262: t.photometric = value(0); break;
        case 266: t.fill_order = value(0); break;
        case 277: t.samples = value(0); break;
        case 278: t.rows_per_strip = value(0); break;
        case 292: t.t4_options = value(0); break;
        case 317: t.predictor = value(0); break;
        case 273:
            for (std::uint32_t k = 0; k < count; ++k) offsets.push_back(value(k));
            break;
        case 279:
            for (std::uint32_t k = 0; k < count; ++k) counts.push_back(value(k));
            break;
        default: break;
        }
    }
    // Offsets and counts are paired only after the loop, so the two tags may come in either order.
    if (offsets.size() != counts.size()) return false;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Widened before adding, so with a 64-bit size_t two large 32-bit values cannot wrap round
        // and pass the check.
        if (std::size_t{offsets[i]} + counts[i] > f.size()) return false;
        t.strips.emplace_back(f.begin() + offsets[i], f.begin() + offsets[i] + counts[i]);
    }
    // Done after all tags are read, as it needs the final height. A missing or oversized value
    // becomes one strip of the full height.
    if (t.rows_per_strip == 0 || t.rows_per_strip > t.height) t.rows_per_strip = t.height;
    return true;
}

inline void write_file_bytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is skipped without a report; the caller notices only when the
    // file is missing later.
    if (f == nullptr) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Runs a shell command, its standard error dropped.
inline int run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }
// Lets a test find out whether a peer tool is installed before relying on it; the shell's lookup
// succeeds with 0.
inline bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A scratch folder of the test, removed with it.
struct TempDir {
    testkit::TempFolder folder{"fax"};
    // Must stay declared after folder: members are initialised in declaration order, and this
    // reference is bound from it.
    const std::filesystem::path& path = folder.path();
    std::string operator/(const char* name) const { return (path / name).string(); }
};

}  // namespace trovane::fax_test
