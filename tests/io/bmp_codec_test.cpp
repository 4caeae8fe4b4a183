/*
 * Tests the BMP reader and writer against bytes worked out by hand and against ImageMagick and
 * Pillow. On the reading side a Spec is laid out as a file by make_bmp, decode runs ReadBMP on it,
 * and a Decoded collects the picture, parameters, mask, abort flag and refusal text for the
 * checks. On the writing side fill_source paints a picture, encode returns the bytes of WriteBMP,
 * and the same decode reads them back. The run-length coders are also called directly on single
 * rows. Peer tests pass files through one work folder and skip, or leave out that comparison, when
 * a tool is absent.
 */
#include "io/bmp_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/test_kit.h"
#include "io/bmp_rle.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/common/codec_kit.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::append_le16;
using testkit::append_le32;
using testkit::Bytes;
using testkit::rgb_of;

// ---- Building files ----

struct Spec {
    // The size picks the layout in make_bmp: 12 gives the short core form with 16-bit sides, other
    // values start with the 40-byte fields and are filled up with zeros to the size named here.
    std::uint32_t header_size = 40;
    std::int32_t width = 1;
    // A negative height means that the rows are stored top row first; the cast in make_bmp writes
    // it as two's complement.
    std::int32_t height = 1;
    int bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colors_used = 0;
    // Pixels per metre: 2835 * 0.0254 is 72.009, which the tests expect back as 72 dpi.
    std::int32_t ppm_x = 2835;
    std::int32_t ppm_y = 2835;
    std::uint32_t header_masks[4] = {0, 0, 0, 0};  // at offset 40 of a header of 52 bytes or more
    Bytes palette;                                 // stored form (3 or 4 bytes per entry)
    Bytes after_palette;                           // masks of an older header
    // Rows exactly as stored. The test supplies the row order, blue before green before red, and
    // the padding of a row to a multiple of four bytes; make_bmp copies them unchanged.
    Bytes pixels;
};

// The size and offset fields are computed from the parts that were really added, so a test that
// wants them to disagree with the content needs a fixture file or has to patch the bytes
// afterwards. The parts follow in a fixed order: file header, information header, palette,
// after_palette, pixels.
Bytes make_bmp(const Spec& s) {
    Bytes ih;
    // The core header has no fields for compression, image size, resolution or colour count, so
    // those members of the Spec have no effect here. Width and height keep just their low 16 bits.
    if (s.header_size == 12) {
        append_le32(ih, 12);
        append_le16(ih, static_cast<std::uint32_t>(s.width));
        append_le16(ih, static_cast<std::uint32_t>(s.height));
        append_le16(ih, 1);
        append_le16(ih, static_cast<std::uint32_t>(s.bits));
    } else {
        append_le32(ih, s.header_size);
        append_le32(ih, static_cast<std::uint32_t>(s.width));
        append_le32(ih, static_cast<std::uint32_t>(s.height));
        append_le16(ih, 1);
        append_le16(ih, static_cast<std::uint32_t>(s.bits));
        append_le32(ih, s.compression);
        append_le32(ih, static_cast<std::uint32_t>(s.pixels.size()));
        append_le32(ih, static_cast<std::uint32_t>(s.ppm_x));
        append_le32(ih, static_cast<std::uint32_t>(s.ppm_y));
        append_le32(ih, s.colors_used);
        append_le32(ih, 0);
        // The 64-byte OS/2 header has other fields at offset 40, so it gets no masks and the
        // resize below leaves zeros there.
        if (s.header_size >= 52 && s.header_size != 64)
            for (std::uint32_t m : s.header_masks) append_le32(ih, m);
        // The fields above add up to 40 bytes, so that size stays as it is. With 52 the four masks
        // reach 56 bytes and this cuts the alpha mask off again; with 108 or 124 it adds zeros.
        ih.resize(s.header_size, 0);
    }
    // The pixel rows start after the 14 bytes of the file header and all tables: with a 40-byte
    // header and 256 palette entries of 4 bytes, 14 + 40 + 1024 = 1078.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(14 + ih.size() + s.palette.size() + s.after_palette.size());
    Bytes f = {'B', 'M'};
    append_le32(f, static_cast<std::uint32_t>(offset + s.pixels.size()));
    append_le32(f, 0);
    append_le32(f, offset);
    f.insert(f.end(), ih.begin(), ih.end());
    f.insert(f.end(), s.palette.begin(), s.palette.end());
    f.insert(f.end(), s.after_palette.begin(), s.after_palette.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    return f;
}

// With n = 256 entry i is grey level i, so a pixel's index can be compared directly with its
// colour. The three channels are equal, which makes their stored order irrelevant. One entry is
// taken as black, since n - 1 would divide by zero. Core headers need entries of 3 bytes, the
// others 4.
Bytes gray_palette(int n, int entry_size = 4) {
    Bytes p;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
        p.insert(p.end(), {v, v, v});
        if (entry_size == 4) p.push_back(0);
    }
    return p;
}

// ---- Reading ----

struct Decoded {
    bool aborted = false;
    const char* refusal = nullptr;  // the check that refused the file
    // Must be set before decode, which hands it to the bitmap ahead of the read. The default keeps
    // pictures in memory; 0 makes them leave it, which brings the reader's limit on run-length
    // pixels into play.
    std::int64_t memory_threshold = INT64_MAX;
    TPxBitmap bitmap;
    TIOParamsVals params{nullptr};
    std::unique_ptr<TPxMask> mask;
};

// The progress object lives for this call alone: its abort flag points into d, and its refusal
// pointer is copied out before it goes. Parameters already set in d stay set when the read begins,
// which one test uses to see that a refused file leaves them alone.
void decode(const Bytes& file, Decoded& d, bool native = false, bool params_only = false) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxIOProgress progress;
    progress.AbortFlag = &d.aborted;
    d.params.NativePixelFormat = native;
    d.bitmap.SetMemoryThreshold(d.memory_threshold);
    ReadBMP(s, d.bitmap, 0, d.params, progress, params_only, d.mask, false);
    d.refusal = progress.Refusal;
}

// A fixture that cannot be read comes back as an empty buffer, not as an error of its own.
Bytes fixture(const char* name) {
    return testkit::read_file(fs::path(TROVANE_TEST_DATA) / "bmp" / name);
}

// A pxBW1 picture keeps its two colours in the parameters' palette only.
Bytes rgb_of(const Decoded& d) {
    // Pictures in another format, or without a table of two colours, carry their colours
    // themselves and go to the overload for bitmaps.
    if (d.bitmap.PixelFormat() != pxBW1 || d.params.PaletteCount != 2) return rgb_of(d.bitmap);
    Bytes out;
    for (int y = 0; y < d.bitmap.Height(); ++y)
        for (int x = 0; x < d.bitmap.Width(); ++x) {
            // Pixels are packed from the highest bit down: x = 10 is in byte 1 at shift 7 - 2 = 5.
            const bool set = (d.bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
            // A white, black table was inverted on reading: a set bit is white again.
            const bool inverted =
                d.params.Palette[0] == TRGB{255, 255, 255} && d.params.Palette[1] == TRGB{0, 0, 0};
            // For a white, black table a set bit in memory was a clear bit in the file, so it must
            // pick entry 0: set and inverted are both true, the comparison is false, and the
            // result is white. Without inversion the bit is the index itself.
            const TRGB c = d.params.Palette[(set != inverted) ? 1 : 0];
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

using peer_files::have_pillow;
using peer_files::magick_decode;
using peer_files::pillow_decode;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;

// ---- Peer tools ----

bool have_tool(const std::string& check) {
    // The shell's exit status decides, and 0 counts as present; the output is discarded to keep
    // the test log readable.
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}
bool have_convert() { return have_tool("command -v convert"); }

// The static makes the path once and keeps it for the whole run. Files in it have fixed names,
// such as magick.bmp, and are overwritten from case to case.
fs::path work_dir() {
    static const fs::path dir = peer_files::process_dir("bmp_codec_test");
    return dir;
}

// A 5-bit or 6-bit channel is kept as its bits shifted up (31 -> 248), where the peers scale
// to the full range (31 -> 255): compare the stored bits.
bool same_high_bits(const Bytes& ours, const Bytes& theirs, const int bits[3]) {
    // A difference in length counts as a mismatch, so the loop can index both buffers. The loop
    // shifts the low bits away: for a 5-bit channel by 3, where 15 is stored as 120 by us and
    // scaled to about 123 by a peer, and both give 15.
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int keep = 8 - bits[i % 3];
        if ((ours[i] >> keep) != (theirs[i] >> keep)) return false;
    }
    return true;
}

// A source picture with smooth ramps, sharp edges and flat areas (runs for RLE).
void make_source_png(const fs::path& png, int w, int h) {
    // The lower half is painted yellow over the gradient, and a green rectangle near the top left
    // corner gives the sharp edges.
    run("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
        " gradient:red-blue \\( -size " + std::to_string(w) + "x" + std::to_string(h / 2) +
        " xc:yellow \\) -gravity south -composite -fill green -draw 'rectangle 2,1 9,6' '" +
        png.string() + "'");
}

// ---- RLE coding ----

TEST(BmpRle, EncodesRowsAsTheFormatWants) {
    struct Case {
        const char* name;
        bool rle4;
        Bytes row;
        Bytes codes;
    };
    Bytes run300(300, 7);
    Bytes want300 = {255, 7, 45, 7, 0, 0};
    // Zero followed by 0, 1 or 2 is an escape (line end, picture end, delta), so a literal run
    // needs at least 3 pixels. Two left-over pixels therefore become runs of one in RLE8, or the
    // pair code 2, 0x12 in RLE4. Literals are padded to an even number of bytes: five 4-bit pixels
    // fill three bytes and take one zero more. The last two zeros of each row are its line end.
    const Case cases[] = {
        {"run then two singles", false, {1, 1, 1, 2, 3}, {3, 1, 1, 2, 1, 3, 0, 0}},
        {"rle4 run of four", true, {5, 5, 5, 5}, {4, 0x55, 0, 0}},
        {"run of 300", false, run300, want300},
        {"rle8 literal of 3 padded", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
        {"rle8 literal of 4 unpadded", false, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
        {"rle4 literal of 5 padded", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
        {"rle4 literal of 7 unpadded",
         true,
         {1, 2, 3, 4, 5, 6, 7},
         {0, 7, 0x12, 0x34, 0x56, 0x70, 0, 0}},
        {"rle4 pair", true, {1, 2}, {2, 0x12, 0, 0}},
        {"rle4 single", true, {9}, {1, 0x90, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoders write through a bare pointer and return the number of bytes used, so the
        // buffer has to be large enough beforehand and is cut to that number before the
        // comparison. The rows hold one index per byte for RLE4 too.
        Bytes out(10 * c.row.size() + 2);
        const int n = c.rle4
                          ? EncodeRle4Row(c.row.data(), static_cast<int>(c.row.size()), out.data())
                          : EncodeRle8Row(c.row.data(), static_cast<int>(c.row.size()), out.data());
        out.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(out, c.codes);
    }
}

// A run of 300 (codes of 255 and 45 pixels) and 400 literals (255 and 145).
TEST(BmpRle, LongRunsAndLiteralsSplitAndDecodeBack) {
    Bytes row(700, 3);
    // The values stay between 0 and 13, which fits 4 bits. Neighbours differ, and so do pixels two
    // apart, so neither an RLE8 run nor an alternating RLE4 pair can form among the last 400
    // pixels.
    for (std::size_t i = 300; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>((i * 7) % 13 + (i % 2));
    for (bool rle4 : {false, true}) {
        SCOPED_TRACE(rle4 ? "rle4" : "rle8");
        Bytes codes(10 * row.size() + 4);
        const int n = rle4 ? EncodeRle4Row(row.data(), 700, codes.data())
                           : EncodeRle8Row(row.data(), 700, codes.data());
        codes.resize(static_cast<std::size_t>(n));
        // The row encoder ends with a line end; the picture end, 0 and 1, is added here.
        codes.insert(codes.end(), {0, 1});
        TPxBitmap b;
        b.SetMemoryThreshold(INT64_MAX);
        b.Allocate(700, 1, pxPalette8);
        bool abort = false;
        TPxIOProgress p;
        p.AbortFlag = &abort;
        p.PercentPerRow = 100;
        if (rle4)
            DecodeRle4ToIndex(b, codes.data(), static_cast<std::int64_t>(codes.size()), p, false);
        else
            DecodeRle8ToIndex(b, codes.data(), static_cast<std::int64_t>(codes.size()), p, false);
        // Both decoders store one index per byte in this 8-bit picture, so the row compares
        // directly with the input even for RLE4.
        EXPECT_EQ(0, std::memcmp(b.ScanLine(0), row.data(), row.size()));
    }
}

// Rows of index bytes after an RLE decode of a 6 x 3 picture.
std::vector<Bytes> decode_rows(bool rle4, const Bytes& codes, bool top_down) {
    // The expected rows also cover pixels that no code touches: they have to read as 0.
    TPxBitmap b;
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(6, 3, pxPalette8);
    bool abort = false;
    TPxIOProgress p;
    p.AbortFlag = &abort;
    p.PercentPerRow = 100.0 / 3;
    if (rle4)
        DecodeRle4ToIndex(b, codes.data(), static_cast<std::int64_t>(codes.size()), p, top_down);
    else
        DecodeRle8ToIndex(b, codes.data(), static_cast<std::int64_t>(codes.size()), p, top_down);
    std::vector<Bytes> rows;
    for (int y = 0; y < 3; ++y) rows.emplace_back(b.ScanLine(y), b.ScanLine(y) + 6);
    return rows;
}

// Unless top_down is set, decoding starts at the bottom, the last of the expected rows. First
// case: the run 2, 1 fills columns 0 and 1 of row 2, the delta 3, 1 moves from column 2 to column
// 5 and one row up, and the run 1, 9 lands at the end of row 1.
TEST(BmpRle, DecodesDeltasLineEndsAndOverruns) {
    struct Case {
        const char* name;
        bool rle4;
        bool top_down;
        Bytes codes;
        std::vector<Bytes> rows;  // top row first
    };
    // Dropped pixels must still be consumed. In the RLE8 overrun, four pixels are followed by a
    // literal of three: 2 and 3 fill columns 4 and 5, the 8 is discarded, and its padding byte has
    // to be skipped for the next code to be read in step. In the cut-off case the literal promises
    // 4 bytes and 2 are left, so not even those are drawn. The delta of 200 rows leaves the
    // picture, and the run behind it draws nothing.
    const Case cases[] = {
        {"delta continues at column 5 of the next row",
         false,
         false,
         {2, 1, 0, 2, 3, 1, 1, 9, 0, 1},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 9}, {1, 1, 0, 0, 0, 0}}},
        {"top-down fills row 0 first",
         false,
         true,
         {6, 4, 0, 0, 1, 5},
         {{4, 4, 4, 4, 4, 4}, {5, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}},
        {"rle8 run past the row end is dropped",
         false,
         false,
         {4, 1, 0, 3, 2, 3, 8, 0, 2, 9},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 2, 3}}},
        {"rle4 run past the row end is dropped",
         true,
         false,
         {9, 0x12},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 2, 1, 2, 1, 2}}},
        {"code cut off by the end of the data is not used",
         false,
         false,
         {2, 7, 0, 4, 1, 2},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {7, 7, 0, 0, 0, 0}}},
        {"delta past the last row ends",
         false,
         false,
         {1, 3, 0, 2, 0, 200, 1, 5},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0}}},
        {"rle4 absolute run with padding",
         true,
         false,
         {0, 3, 0x12, 0x30, 1, 0xF0},
         {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 15, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_rows(c.rle4, c.codes, c.top_down), c.rows);
    }
}

// ---- Reading: headers, depths and parameters ----

TEST(BmpRead, HeaderKindsAndParameters) {
    struct Case {
        const char* name;
        std::uint32_t header_size;
        TPxBmpVersion version;
    };
    // Three header sizes have a version of their own, 12, 40 and 64; the others are reported as
    // pxbvOther although their first 40 bytes are laid out alike.
    const Case cases[] = {
        {"core", 12, pxbvOS2v1}, {"win3", 40, pxbvWin3},     {"v2", 52, pxbvOther},
        {"v3", 56, pxbvOther},   {"os2 2.x", 64, pxbvOS2v2}, {"v4", 108, pxbvOther},
        {"v5", 124, pxbvOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.header_size = c.header_size;
        s.width = 3;
        s.height = 2;
        s.bits = 8;
        s.palette = gray_palette(256, c.header_size == 12 ? 3 : 4);
        // Three index bytes and one of padding per row, bottom row first: 10, 20, 30 come second
        // in the file and first in the expected colours.
        s.pixels = {0, 128, 255, 0, 10, 20, 30, 0};
        Decoded d;
        decode(make_bmp(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(d.params.BmpVersion, c.version);
        EXPECT_EQ(d.params.Width, 3);
        EXPECT_EQ(d.params.Height, 2);
        EXPECT_EQ(d.params.PaletteCount, 256);
        // A core header has no resolution fields, so the default applies there; elsewhere the 2835
        // of the Spec gives 72.
        EXPECT_EQ(d.params.XDpi, c.header_size == 12 ? DefaultDpiX : 72);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 0, 0, 0, 128, 128,
                                           128, 255, 255, 255}));
    }
}

TEST(BmpRead, ResolutionColorCountAndEmptySides) {
    Spec s;
    s.bits = 8;
    // 3780 * 0.0254 is 96.01, read as 96 dpi. A stored 0 gives no resolution and falls back to the
    // default.
    s.ppm_x = 3780;
    s.ppm_y = 0;
    s.colors_used = 300;  // past 256: the default table size
    s.palette = gray_palette(256);
    s.pixels = {5, 0, 0, 0};
    Decoded d;
    decode(make_bmp(s), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.XDpi, 96);
    EXPECT_EQ(d.params.YDpi, DefaultDpiY);
    EXPECT_EQ(d.params.PaletteCount, 256);

    // A side of zero is no error: the parameters are filled in, the picture stays empty and the
    // read is not aborted.
    s.width = 0;
    Decoded empty;
    decode(make_bmp(s), empty);
    EXPECT_FALSE(empty.aborted);
    EXPECT_TRUE(empty.bitmap.IsEmpty());
    EXPECT_EQ(empty.params.BitsPerSample, 8);
    EXPECT_EQ(empty.params.SamplesPerPixel, 1);
}

// Bytes between the headers and the rows are passed over by the pixel-data offset.
TEST(BmpRead, PixelOffsetPassesOverBytesBeforeTheRows) {
    Spec s;
    s.width = 2;
    // These six bytes move the pixel offset from 54 to 60. A reader that simply went on after the
    // header would take the first two pixels from 0xEE bytes.
    s.after_palette = Bytes(6, 0xEE);
    s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    Decoded d;
    decode(make_bmp(s), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(rgb_of(d.bitmap), (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(BmpRead, PalettePicturesWithNativeFormat) {
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        Spec s;
        s.width = 3;
        s.bits = bits;
        s.colors_used = 3;
        s.palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
        // Both forms hold the indexes 2, 1, 0: as the nibbles of 0x21 and 0x00, or as a byte each.
        // Index 2 is stored as blue 70, green 80, red 90 and so comes out as 90, 80, 70.
        s.pixels = bits == 4 ? Bytes{0x21, 0x00, 0, 0} : Bytes{2, 1, 0, 0};
        Decoded d;
        decode(make_bmp(s), d, true);
        ASSERT_FALSE(d.aborted);
        ASSERT_EQ(d.bitmap.PixelFormat(), pxPalette8);
        // The colour count follows the depth of the file, 16 or 256, and not the three entries in
        // its table.
        EXPECT_EQ(d.bitmap.QuantizeColors(), bits == 4 ? 16 : 256);
        EXPECT_EQ(d.bitmap.ScanLine(0)[0], 2);
        EXPECT_EQ(d.bitmap.ScanLine(0)[1], 1);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{90, 80, 70, 60, 50, 40, 30, 20, 10}));
    }
}

// A white, black table stays bits (inverted); any other pair of colours is expanded so that it
// reads as the PNG reader reads the same picture.
TEST(BmpRead, WhiteBlackPaletteInvertsBitsOthersKeepTheirColours) {
    Spec s;
    s.width = 8;
    s.bits = 1;
    s.pixels = {0xF0, 0, 0, 0};
    s.palette = {255, 255, 255, 0, 0, 0, 0, 0};
    Decoded inverted;
    decode(make_bmp(s), inverted);
    EXPECT_EQ(inverted.bitmap.PixelFormat(), pxBW1);
    EXPECT_EQ(inverted.bitmap.ScanLine(0)[0], 0x0F);
    s.palette = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
    Decoded kept;
    decode(make_bmp(s), kept);
    ASSERT_EQ(kept.bitmap.PixelFormat(), pxRGB24);
    // The four set bits of 0xF0 pick the second entry, blue. The TRGB values expected in these
    // tests list blue first, as the file does, so {255, 0, 0} is blue here, while rgb_of returns
    // red first.
    EXPECT_EQ(kept.bitmap.GetPixelRGB(0, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(kept.bitmap.GetPixelRGB(7, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(kept.params.Palette[0], (TRGB{0, 0, 255}));
}

TEST(BmpRead, SixteenBitFieldsInEveryHeaderKind) {
    // 0x7C00 and 0x001F with 5-5-5; 0xF800, 0x07E0 with 5-6-5.
    struct Case {
        const char* name;
        std::uint32_t header_size;
        std::uint32_t compression;
        std::uint32_t masks[3];
        Bytes want;
    };
    const Case cases[] = {
        {"555 plain", 40, 0, {0, 0, 0}, {248, 0, 0, 0, 0, 248, 248, 248, 248}},
        {"565 after a 40-byte header",
         40,
         3,
         {0xF800, 0x07E0, 0x001F},
         {120, 0, 0, 0, 0, 248, 0, 252, 0}},
        {"565 inside a v3 header",
         56,
         3,
         {0xF800, 0x07E0, 0x001F},
         {120, 0, 0, 0, 0, 248, 0, 252, 0}},
        {"565 inside a v5 header",
         124,
         3,
         {0xF800, 0x07E0, 0x001F},
         {120, 0, 0, 0, 0, 248, 0, 252, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.header_size = c.header_size;
        s.width = 3;
        s.bits = 16;
        s.compression = c.compression;
        const bool in_header = c.header_size >= 52;
        for (int i = 0; i < 3; ++i) s.header_masks[i] = in_header ? c.masks[i] : 0;
        // With a 40-byte header the masks stand directly behind it. There is no palette in this
        // Spec, so after_palette puts them in that place.
        if (c.compression == 3 && !in_header)
            for (std::uint32_t m : c.masks) append_le32(s.after_palette, m);
        // Values are little-endian words. 0x7800 tells the layouts apart: under 5-6-5 its red is
        // 15, shifted up to 120, while 5-5-5 would give 30 and 240. Likewise 0x07E0 is pure green
        // at 63, shifted to 252, under 5-6-5 alone.
        s.pixels = c.compression == 0 ? Bytes{0x00, 0x7C, 0x1F, 0x00, 0xFF, 0x7F, 0, 0}
                                      : Bytes{0x00, 0x78, 0x1F, 0x00, 0xE0, 0x07, 0, 0};
        Decoded d;
        decode(make_bmp(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), c.want);
    }
}

TEST(BmpRead, ThirtyTwoBitAlphaFollowsItsRowOrGoesAway) {
    Spec s;
    s.width = 2;
    s.height = -2;  // top-down
    s.bits = 32;
    // Four bytes a pixel, blue, green, red, alpha, so the rows need no padding. The height is
    // negative, so the first pixel in the file is the top left one.
    s.pixels = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 64};
    Decoded d;
    decode(make_bmp(s), d);
    ASSERT_FALSE(d.aborted);
    ASSERT_TRUE(d.mask);
    EXPECT_EQ(d.mask->GetPixel(0, 0), 0);
    EXPECT_EQ(d.mask->GetPixel(1, 0), 128);
    EXPECT_EQ(d.mask->GetPixel(0, 1), 255);
    EXPECT_EQ(d.mask->GetPixel(1, 1), 64);
    EXPECT_EQ(d.bitmap.GetPixelRGB(1, 1), (TRGB{10, 11, 12}));

    // Alpha that is 0 throughout or 255 throughout yields no mask. Another constant value does
    // keep one, as the single pixel of alpha 0x80 in the next test shows.
    for (std::uint8_t a : {0, 255}) {
        SCOPED_TRACE(static_cast<int>(a));
        for (std::size_t i = 3; i < s.pixels.size(); i += 4) s.pixels[i] = a;
        Decoded flat;
        decode(make_bmp(s), flat);
        EXPECT_FALSE(flat.aborted);
        EXPECT_FALSE(flat.mask);
    }
}

TEST(BmpRead, ThirtyTwoBitFieldsOfAnotherLayout) {
    // Red in the top byte, alpha in the lowest: RGBA in a v5 header.
    Spec s;
    s.header_size = 124;
    s.width = 1;
    s.bits = 32;
    s.compression = 3;
    s.header_masks[0] = 0xFF000000;
    s.header_masks[1] = 0x00FF0000;
    s.header_masks[2] = 0x0000FF00;
    s.header_masks[3] = 0x000000FF;
    // As a little-endian word this is 0x10203080, so the mask 0xFF000000 finds red 0x10 and the
    // lowest byte is alpha. A reader that assumed the usual byte order would take 0x80 for blue.
    s.pixels = {0x80, 0x30, 0x20, 0x10};  // alpha 0x80, blue 0x30, green 0x20, red 0x10
    Decoded d;
    decode(make_bmp(s), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap.GetPixelRGB(0, 0), (TRGB{0x30, 0x20, 0x10}));
    ASSERT_TRUE(d.mask);
    EXPECT_EQ(d.mask->GetPixel(0, 0), 0x80);
}

// Each check of the reader with a file that reaches it and no earlier one.
TEST(BmpRead, EachCheckRefusesItsFixture) {
    // The reason is compared as well as the abort, so a file must be sound up to the check it is
    // meant for; otherwise an earlier check refuses it with another text.
    Spec masks_missing;  // bit fields named, the file ends before the masks
    masks_missing.bits = 16;
    masks_missing.compression = 3;
    // 256 entries of 3 bytes need 768 bytes, and the file ends after 300 of them.
    Spec core_cut;  // a core header cut inside its colour table
    core_cut.header_size = 12;
    core_cut.bits = 8;
    core_cut.palette = gray_palette(100, 3);
    Spec wide;  // one side past the cap, the area within it
    wide.width = (1 << 20) + 1;
    Spec gap32;
    gap32.bits = 32;
    gap32.compression = 3;
    // The last mask, 0xF1, has bit 0 and bits 4 to 7 set, and the clear bits 1 to 3 between them
    // are the gap. One whole pixel follows, so the file is not short of rows.
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000F1u}) append_le32(gap32.after_palette, m);
    gap32.pixels = Bytes(4, 0);
    // Eight coded bytes back 2^20 + 8 * 256 = 1024 x 1026 pixels once the picture leaves
    // memory: 1025 x 1025 is one pixel more.
    Spec rle_past;
    rle_past.width = 1025;
    rle_past.height = 1025;
    rle_past.bits = 8;
    rle_past.compression = 1;
    rle_past.colors_used = 1;
    rle_past.palette = {0, 0, 0, 0};
    // Three line ends and a picture end: eight coded bytes that draw no pixel, which is enough to
    // count towards the limit.
    rle_past.pixels = {0, 0, 0, 0, 0, 0, 0, 1};
    // Copied from the picture that is refused, so that the sides are the one difference: 1024 *
    // 1026 is 1050624 pixels, exactly the limit.
    Spec rle_within = rle_past;
    rle_within.width = 1024;
    rle_within.height = 1026;
    const struct {
        const char* name;
        Bytes file;
        const char* reason;  // null: the file reads
        std::int64_t memory_threshold = INT64_MAX;
    } cases[] = {
        {"cut inside the information header", fixture("truncated-header.bmp"), "read past the end"},
        {"cut inside a core colour table", make_bmp(core_cut), "read past the end"},
        {"bad signature", fixture("bad-signature.bmp"), "signature"},
        {"negative width", fixture("negative-width.bmp"), "negative width"},
        {"height -2^31", fixture("height-int-min.bmp"), "height of -2^31"},
        {"header size past the file", fixture("header-size-huge.bmp"), "skip past the end"},
        {"colour table past the file", fixture("palette-past-end.bmp"), "read past the end"},
        {"masks past the file", make_bmp(masks_missing), "read past the end"},
        {"2 bits a pixel", fixture("unsupported-bits.bmp"), "depth and compression"},
        {"rle8 at 4 bits", fixture("rle8-unsupported-at-4-bits.bmp"), "depth and compression"},
        {"2^30 x 2^30", fixture("huge-width.bmp"), "SidesAllowed"},
        {"rle8 of 60000 x 60000", fixture("huge-rle.bmp"), "SidesAllowed"},
        {"a side past 2^20", make_bmp(wide), "SidesAllowed"},
        {"16-bit masks overlapping", fixture("bitfields-overlap.bmp"), "bit fields"},
        {"16-bit mask with a gap", fixture("bitfields-gap.bmp"), "bit fields"},
        {"32-bit mask with a gap", make_bmp(gap32), "bit fields"},
        {"rows cut short", fixture("truncated-rows.bmp"), "rows past the end"},
        {"pixel offset past the file", fixture("offset-past-end.bmp"), "rows past the end"},
        {"rle pixels past its bytes", make_bmp(rle_past), "kBmpRlePixelsPerByte", 0},
        {"rle pixels its bytes back", make_bmp(rle_within), nullptr, 0},
        {"rle pixels past its bytes, in memory", make_bmp(rle_past), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        d.memory_threshold = c.memory_threshold;
        decode(c.file, d);
        EXPECT_EQ(d.aborted, c.reason != nullptr);
        // Two null pointers count as equal here, so the cases that read also check that no refusal
        // was left behind.
        EXPECT_STREQ(d.refusal, c.reason);
        if (c.reason != nullptr) {
            EXPECT_TRUE(d.bitmap.IsEmpty());
        }
    }
}

// Hostile files that decode within their bounds (the fuzz replay runs the whole folder under
// the sanitizers as well).
TEST(BmpRead, HostileFixturesDecodeWithinBounds) {
    for (const char* file : {"rle-size-past-end.bmp", "rle-past-end.bmp", "rle-delta-past-end.bmp",
                             "rle4-runs-past-row.bmp", "index-past-palette.bmp"}) {
        SCOPED_TRACE(file);
        Decoded d;
        decode(fixture(file), d);
        EXPECT_FALSE(d.aborted);
    }
    // The run-length buffer is what the stream holds, not the 2 GiB the header claims: no
    // read asks for more.
    class Counting : public TPxMemStream {
    public:
        using TPxMemStream::TPxMemStream;
        std::int64_t Read(void* buffer, std::int64_t count) override {
            // The request is recorded before it is passed on, because the stream may deliver less
            // than was asked for and the size of the request is what matters.
            largest = std::max(largest, count);
            return TPxMemStream::Read(buffer, count);
        }
        std::int64_t largest = 0;
    };
    const Bytes claim = fixture("rle-size-past-end.bmp");
    // The read is spelled out here because decode makes a plain memory stream of its own, which
    // would not count.
    Counting stream(claim.data(), static_cast<std::int64_t>(claim.size()));
    Decoded d;
    TPxIOProgress progress;
    progress.AbortFlag = &d.aborted;
    d.bitmap.SetMemoryThreshold(INT64_MAX);
    ReadBMP(stream, d.bitmap, 0, d.params, progress, false, d.mask, false);
    EXPECT_LE(stream.largest, static_cast<std::int64_t>(claim.size()));
    EXPECT_EQ(rgb_of(d.bitmap),
              (Bytes{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
    Decoded past;
    decode(fixture("index-past-palette.bmp"), past);
    EXPECT_EQ(rgb_of(past.bitmap), (Bytes{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A run-length picture of mostly background is valid however few codes it takes: refused for
// its size only past the memory threshold.
TEST(BmpRead, MostlyBackgroundRunLengthPictureReads) {
    Spec s;
    s.width = 3000;
    s.height = 2000;
    s.bits = 8;
    s.compression = 1;
    s.palette = gray_palette(256);
    // The run is the first thing in the data and so lies in the bottom row, 1999. Six million
    // pixels stand against four coded bytes, whose limit outside memory would be 2^20 + 4 * 256 =
    // 1049600.
    s.pixels = {4, 200, 0, 1};  // four pixels of grey 200, then the end of the picture
    Decoded d;
    decode(make_bmp(s), d);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap.GetPixelRGB(3, 1999), (TRGB{200, 200, 200}));
    Decoded refused;
    refused.memory_threshold = 0;
    decode(make_bmp(s), refused);
    EXPECT_STREQ(refused.refusal, "kBmpRlePixelsPerByte");
}

TEST(BmpRead, BadSignatureLeavesParametersAlone) {
    Bytes f = make_bmp(Spec{});
    f[0] = 'X';
    Decoded d;
    // Recognisable values set beforehand: they survive only if the signature is checked before a
    // parameter is written.
    d.params.Width = 77;
    d.params.PaletteCount = 5;
    decode(f, d);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.params.Width, 77);
    EXPECT_EQ(d.params.PaletteCount, 5);
}

// ---- Reading files the peers wrote ----

TEST(BmpPeerRead, FilesWrittenByImageMagick) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick missing";
    const fs::path png = work_dir() / "source.png";
    make_source_png(png, 37, 23);
    // The coder is the prefix before the output name and picks the header version; the options
    // pick depth and compression. The names describe what the tool is expected to produce.
    const struct {
        const char* name;
        const char* options;
        const char* coder;
    } cases[] = {
        {"8 bits rle v5", "-type palette -colors 200", "bmp"},
        {"8 bits plain v3", "-type palette -colors 200 -compress none", "bmp3"},
        {"8 bits rle from 12 colours", "-colors 12 -compress RLE", "bmp3"},
        {"4 bits v5", "-colors 12", "bmp"},
        {"1 bit v4", "-monochrome", "bmp"},
        {"24 bits v5", "-type truecolor", "bmp"},
        {"24 bits v3", "-type truecolor", "bmp3"},
        {"8 bits core", "-type palette -colors 200", "bmp2"},
        {"4 bits core", "-colors 12", "bmp2"},
        {"1 bit core", "-monochrome", "bmp2"},
        {"24 bits core", "-type truecolor", "bmp2"},
        {"grey 8 bits", "-colorspace gray -type grayscale -compress none", "bmp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bmp = work_dir() / "magick.bmp";
        ASSERT_TRUE(run(std::string("convert '") + png.string() + "' " + c.options + " " + c.coder +
                        ":'" + bmp.string() + "'"));
        const Bytes want = magick_decode(bmp);
        ASSERT_FALSE(want.empty());
        // The colours must be the same whether palette pictures are expanded or kept as indexes.
        // The rgb_of for a Decoded is needed here, since one-bit pictures have their colours in
        // the parameters.
        for (bool native : {false, true}) {
            Decoded d;
            decode(read_file(bmp), d, native);
            ASSERT_FALSE(d.aborted);
            EXPECT_EQ(rgb_of(d), want) << (native ? "native" : "rgb");
        }
    }
}

TEST(BmpPeerRead, FilesWrittenByPillow) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow missing";
    const fs::path png = work_dir() / "source.png";
    // The source picture is drawn by ImageMagick, so this test needs both tools.
    if (have_convert())
        make_source_png(png, 41, 19);
    else
        GTEST_SKIP() << "ImageMagick missing for the source picture";
    for (const char* mode : {"1", "L", "P", "RGB", "RGBA"}) {
        SCOPED_TRACE(mode);
        const fs::path bmp = work_dir() / "pillow.bmp";
        std::string conv = std::string("im.convert('") + mode + "')";
        if (std::string(mode) == "P") conv = "im.convert('RGB').quantize(100)";
        // Alpha is made a copy of the red channel, so the expected mask can be taken from the red
        // bytes of the colours alone.
        if (std::string(mode) == "RGBA") conv = "im.convert('RGBA'); a.putalpha(a.getchannel('R'))";
        ASSERT_TRUE(run("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" +
                        png.string() + "'); a=" + conv + "; a.save('" + bmp.string() + "')\""));
        const bool alpha = std::string(mode) == "RGBA";
        const Bytes want = pillow_decode(bmp, false);
        Decoded d;
        decode(read_file(bmp), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d), want);
        if (alpha) {
            // Pillow reads no alpha from such a file; the alpha it stored is the red channel.
            ASSERT_TRUE(d.mask);
            // Collected into one flag so that a wrong mask reports a single failure, not one for
            // each pixel.
            bool same = true;
            for (int y = 0; y < d.mask->Height(); ++y)
                for (int x = 0; x < d.mask->Width(); ++x)
                    same &= d.mask->GetPixel(x, y) ==
                            want[3 * (static_cast<std::size_t>(y) * d.mask->Width() + x)];
            EXPECT_TRUE(same);
        }
    }
}

// Layouts neither peer writes (top-down, 16 bits, OS/2 2.x, run-length deltas): made here,
// decoded by both peers and by us.
TEST(BmpPeerRead, HandMadeLayoutsDecodeAsThePeersDo) {
    const bool magick = have_convert();
    const bool pillow = have_pillow();
    if (!magick && !pillow) GTEST_SKIP() << "no peer tool";
    // Seven pixels make rows of 14 or 21 bytes, neither a multiple of four, so a mistake in the
    // row padding shifts the rows above and shows up.
    const int w = 7;
    const int h = 3;
    auto ramp16 = [&](bool rgb565) {
        Bytes px;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The channels are masked to their field width so that none spills into its
                // neighbour. For x = 1, y = 0 in 5-6-5: red 4, green 9, blue 28 give 0x213C,
                // stored as 3C 21.
                const std::uint32_t r = (x * 4 + y) & 31, g = (x * 9 + y * 5) & (rgb565 ? 63 : 31),
                                    b = (31 - x * 3) & 31;
                append_le16(px, rgb565 ? (r << 11) | (g << 5) | b : (r << 10) | (g << 5) | b);
            }
            px.resize(px.size() + 2, 0);  // 14 bytes padded to 16
        }
        return px;
    };
    Bytes px24;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            px24.insert(px24.end(),
                        {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 80),
                         static_cast<std::uint8_t>(200 - x * 20)});
        px24.resize(px24.size() + 3, 0);  // 21 bytes padded to 24
    }
    struct Case {
        const char* name;
        Spec spec;
        int bits[3];  // significant bits per channel (red, green, blue)
        bool pillow_reads;
    };
    std::vector<Case> cases;
    {
        Spec s;
        s.width = w, s.height = h, s.bits = 16, s.pixels = ramp16(false);
        cases.push_back({"16 bits 555", s, {5, 5, 5}, true});
    }
    {
        Spec s;
        s.width = w, s.height = h, s.bits = 16, s.compression = 3, s.pixels = ramp16(true);
        for (std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) append_le32(s.after_palette, m);
        cases.push_back({"16 bits 565, 40-byte header", s, {5, 6, 5}, true});
    }
    {
        Spec s;
        s.header_size = 108, s.width = w, s.height = h, s.bits = 16, s.compression = 3,
        s.pixels = ramp16(true);
        s.header_masks[0] = 0xF800, s.header_masks[1] = 0x07E0, s.header_masks[2] = 0x001F;
        cases.push_back({"16 bits 565, v4 header", s, {5, 6, 5}, true});
    }
    {
        Spec s;
        // The same rows as in the 64-byte header case, but with a negative height the first one
        // stored is the top one, so the two pictures are mirror images.
        s.width = w, s.height = -h, s.bits = 24, s.pixels = px24;
        cases.push_back({"24 bits top-down", s, {8, 8, 8}, true});
    }
    {
        Spec s;
        s.header_size = 64, s.width = w, s.height = h, s.bits = 24, s.pixels = px24;
        cases.push_back({"24 bits OS/2 2.x header", s, {8, 8, 8}, true});
    }
    {
        Spec s;
        s.width = 6, s.height = 3, s.bits = 8, s.compression = 1, s.colors_used = 4;
        s.palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
        // Row 0: run, delta right 2 and up 1, then a run and an absolute run; row 2 by line end.
        s.pixels = {2, 1, 0, 2, 2, 1, 2, 2, 0, 0, 0, 3, 3, 1, 2, 0, 0, 0, 0, 1};
        // Pillow 9.4 takes two bytes too many after a delta code.
        cases.push_back({"rle8 with a delta", s, {8, 8, 8}, false});
    }
    {
        Spec s;
        s.width = 6, s.height = 3, s.bits = 4, s.compression = 2, s.colors_used = 4;
        s.palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
        // From the bottom: 1, 2, 1 in columns 0 to 2, then a delta from column 3 to column 4 of
        // the next row, where two pixels of 3 follow. The top row is a literal of five pixels in
        // three bytes, followed by one byte of padding.
        s.pixels = {3, 0x12, 0, 2, 1, 1, 2, 0x33, 0, 0, 0, 5, 0x12, 0x31, 0x20, 0, 0, 0, 0, 1};
        cases.push_back({"rle4 with a delta", s, {8, 8, 8}, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = make_bmp(c.spec);
        const fs::path path = work_dir() / "hand.bmp";
        write_file(path, file);
        Decoded d;
        // Our reader gets the bytes from memory and the peers get the same bytes from the file, so
        // a difference comes from the decoding.
        decode(file, d);
        ASSERT_FALSE(d.aborted);
        const Bytes ours = rgb_of(d.bitmap);
        if (magick) {
            const Bytes theirs = magick_decode(path);
            // ImageMagick leaves what a delta skips transparent black, as we leave it black.
            EXPECT_TRUE(same_high_bits(ours, theirs, c.bits)) << "ImageMagick";
        }
        if (pillow && c.pillow_reads) {
            const Bytes theirs = pillow_decode(path);
            EXPECT_TRUE(same_high_bits(ours, theirs, c.bits)) << "Pillow";
        }
    }
}

// ---- Writing ----

void fill_source(TPxBitmap& b, int w, int h, int colors) {
    // Needs at least one colour, because the stripe number is taken modulo colors. Stripes are 3
    // pixels wide, which gives the run-length coder runs to work with. Pixel (7, 4) with 50
    // colours has k = 2 + 2 = 4 and the values 148, 179 and 364 - 256 = 108.
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = (x / 3 + y / 2) % colors;
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(255 - k * 19),
                     static_cast<std::uint8_t>(k * 91)});
        }
}

// The bytes are copied out because the stream goes at the end of the call. A caller that passes no
// flag has to notice an abort from the bytes or from decoding them.
Bytes encode(TPxBitmap& b, TIOParamsVals& params, bool* aborted = nullptr) {
    platform::TMemoryStream s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteBMP(s, b, params, progress);
    if (aborted != nullptr) *aborted = abort;
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(p, p + s.Size());
}

TEST(BmpWrite, PeersReadWhatWeWrite) {
    const bool magick = have_convert();
    const bool pillow = have_pillow();
    const struct {
        const char* name;
        int bits_per_sample;
        int samples;
        TPxBmpVersion version;
        bool rle;
        int colors;  // of the source picture
        bool alpha;
    } cases[] = {
        {"24 bits", 8, 3, pxbvWin3, false, 50, false},
        {"24 bits os2 2.x", 8, 3, pxbvOS2v2, false, 50, false},
        {"24 bits core", 8, 3, pxbvOS2v1, false, 50, false},
        {"32 bits with alpha", 8, 3, pxbvWin3, false, 50, true},
        {"8 bits", 8, 1, pxbvWin3, false, 200, false},
        {"8 bits rle", 8, 1, pxbvWin3, true, 200, false},
        {"8 bits core", 8, 1, pxbvOS2v1, true, 200, false},
        {"4 bits", 4, 1, pxbvWin3, false, 16, false},
        {"4 bits rle", 4, 1, pxbvWin3, true, 16, false},
        {"1 bit of two colours", 1, 1, pxbvWin3, false, 2, false},
        {"1 bit core", 1, 1, pxbvOS2v1, false, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        // At 45 x 17 the largest k is 14 + 8 = 22, so at most 23 colours occur even where 200 are
        // asked for, and the palette formats can hold them exactly.
        fill_source(b, 45, 17, c.colors);
        if (c.alpha)
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 45; ++x) b.SetAlpha(x, y, static_cast<std::uint8_t>(x * 5 + y));
        TIOParamsVals params(nullptr);
        params.BitsPerSample = c.bits_per_sample;
        params.SamplesPerPixel = c.samples;
        params.BmpVersion = c.version;
        params.BmpRleCompressed = c.rle;
        params.SetXDpi(96);
        params.SetYDpi(72);
        // Starts as true, so the check passes only if encode has really stored the writer's flag.
        bool aborted = true;
        const Bytes file = encode(b, params, &aborted);
        ASSERT_FALSE(aborted);
        const Bytes want = rgb_of(b);  // the sources have few enough colours to be exact

        Decoded d;
        decode(file, d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d), want);
        EXPECT_EQ(d.params.BmpVersion, c.version);
        // A core header has no compression field: asking for run-length coding there still gives a
        // plain file, which the case "8 bits core" covers. Its missing resolution fields are the
        // reason for the next condition.
        EXPECT_EQ(d.params.BmpRleCompressed, c.rle && c.version != pxbvOS2v1);
        if (c.version != pxbvOS2v1) {
            EXPECT_EQ(d.params.XDpi, 96);
        }
        EXPECT_EQ(d.mask != nullptr, c.alpha);

        const fs::path path = work_dir() / "ours.bmp";
        write_file(path, file);
        if (magick) {
            EXPECT_EQ(magick_decode(path), want) << "ImageMagick";
        }
        if (pillow) {
            EXPECT_EQ(pillow_decode(path), want) << "Pillow";
        }
        if (c.alpha && magick) {  // Pillow reads no alpha from a 32-bit file without masks
            const Bytes rgba = magick_decode(path, true);
            // The flag asks for four bytes a pixel. The alpha painted above is at most 44 * 5 + 16
            // = 236, so it fits a byte and can be recomputed here without wrapping.
            ASSERT_EQ(rgba.size(), 45u * 17u * 4u);
            bool same = true;
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 45; ++x)
                    same &= rgba[4 * (static_cast<std::size_t>(y) * 45 + x) + 3] == x * 5 + y;
            EXPECT_TRUE(same);
        }
    }
}

TEST(BmpWrite, OneBitKeepsTwoColoursOrFallsBackToBlackAndWhite) {
    TPxBitmap two;
    fill_source(two, 9, 4, 2);
    TIOParamsVals params(nullptr);
    params.BitsPerSample = 1;
    Decoded d;
    decode(encode(two, params), d);
    EXPECT_EQ(d.params.PaletteCount, 2);
    EXPECT_EQ(rgb_of(d), rgb_of(two));

    TPxBitmap many;
    // At 9 x 4 the stripe numbers run from 0 to 3, so four colours occur, more than one bit can
    // hold. The writer then stores a black, white table in place of the picture's colours.
    fill_source(many, 9, 4, 7);
    Decoded bw;
    decode(encode(many, params), bw);
    ASSERT_FALSE(bw.aborted);
    EXPECT_EQ(bw.params.Palette[0], (TRGB{0, 0, 0}));
    EXPECT_EQ(bw.params.Palette[1], (TRGB{255, 255, 255}));
}

TEST(BmpWrite, PalettePictureKeepsItsIndexes) {
    TPxBitmap b;
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(5, 2, pxPalette8);
    // The 256 entries all differ, so a wrong index would also show as a wrong colour in the last
    // comparison.
    for (int i = 0; i < 256; ++i)
        b.SetPaletteEntry(
            i, TRGB{static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)});
    for (int x = 0; x < 5; ++x) {
        b.SetPixelByte(x, 0, static_cast<std::uint8_t>(x * 50));
        b.SetPixelByte(x, 1, static_cast<std::uint8_t>(x));
    }
    TIOParamsVals params(nullptr);
    params.SamplesPerPixel = 1;
    params.BmpRleCompressed = true;
    Decoded d;
    // Read in native form, so that the indexes can be compared themselves; the picture would
    // otherwise come back as colours.
    decode(encode(b, params), d, true);
    ASSERT_FALSE(d.aborted);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(d.bitmap.GetPixelByte(x, 0), x * 50);
        EXPECT_EQ(d.bitmap.GetPixelByte(x, 1), x);
    }
    EXPECT_EQ(rgb_of(d.bitmap), rgb_of(b));
}

TEST(BmpWrite, HeaderFieldsAndRefusals) {
    TPxBitmap b;
    fill_source(b, 3, 2, 3);
    TIOParamsVals params(nullptr);
    params.SetXDpi(96);
    params.SetYDpi(72);
    const Bytes f = encode(b, params);
    // Rows of 9 bytes are padded to 12, so the file has 14 + 40 + 24 = 78 bytes.
    ASSERT_EQ(f.size(), 14u + 40u + 2u * 12u);
    auto at32 = [&](std::size_t i) {
        return f[i] | (f[i + 1] << 8) | (f[i + 2] << 16) | (f[i + 3] << 24);
    };
    EXPECT_EQ(at32(2), static_cast<int>(f.size()));
    EXPECT_EQ(at32(10), 54);
    EXPECT_EQ(at32(14 + 20), 24);  // size of the pixel data
    // 96 / 0.0254 is 3779.5 and 72 / 0.0254 is 2834.6; both are rounded to the nearest whole
    // number.
    EXPECT_EQ(at32(14 + 24), 3780);
    EXPECT_EQ(at32(14 + 28), 2835);
    // The field for important colours holds 2^24, the number of colours that 24 bits can express.
    EXPECT_EQ(at32(14 + 36), 16777216);

    const struct {
        const char* name;
        int w, h;
        TPxBmpVersion version;
    } refused[] = {{"empty picture", 0, 0, pxbvWin3},
                   {"core header too narrow", 70000, 1, pxbvOS2v1}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        TPxBitmap e;
        e.SetMemoryThreshold(INT64_MAX);
        // Without this call the picture has no size, which is the first case. The second is wider
        // than the 65535 that a 16-bit field can hold. Both must be refused before a byte is
        // written.
        if (c.w > 0) e.Allocate(c.w, c.h, pxRGB24);
        TIOParamsVals p(nullptr);
        p.BmpVersion = c.version;
        bool aborted = false;
        const Bytes out = encode(e, p, &aborted);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(out.empty());
    }
}

TEST(BmpWrite, ShortWriteAbortsAndLeavesPlaceholders) {
    // A stream that takes only the first 100 bytes.
    class Short : public platform::TMemoryStream {
    public:
        std::int64_t Write(const void* buffer, std::int64_t count) override {
            // Room depends on the current position: none is left from byte 100 on, and the lower
            // bound keeps the count from going negative. Seeking back to the start gives room
            // again, so completing the header later would succeed if the writer tried.
            const std::int64_t room = std::max<std::int64_t>(0, 100 - Position());
            return platform::TMemoryStream::Write(buffer, std::min(count, room));
        }
    };
    TPxBitmap b;
    fill_source(b, 30, 30, 5);
    TIOParamsVals params(nullptr);
    Short s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteBMP(s, b, params, progress);
    EXPECT_TRUE(abort);
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    // A finished file would be 54 + 30 * 92 = 2814 bytes, so its size field and its offset of 54
    // would both be non-zero here.
    EXPECT_EQ(p[2] | p[3] | p[10], 0);  // the file header was never completed
}

// Rows of a picture in a temporary file are mapped one at a time: reading and writing must
// give what they give in memory.
TEST(BmpWrite, TemporaryFilePicturesMatchMemoryOnes) {
    TPxBitmap src;
    fill_source(src, 40, 30, 9);
    for (int rle : {0, 1}) {
        SCOPED_TRACE(rle);
        TIOParamsVals params(nullptr);
        // Run-length coding needs indexes, so that pass writes a palette picture; nine colours fit
        // the table and keep the comparison exact.
        params.SamplesPerPixel = rle ? 1 : 3;
        params.BmpRleCompressed = rle != 0;
        const Bytes file = encode(src, params);
        TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
        TPxBitmap on_disk;
        on_disk.SetMemoryThreshold(0);
        on_disk.SetLocation(pxTempFile);
        TIOParamsVals p2(nullptr);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        std::unique_ptr<TPxMask> mask;
        ReadBMP(s, on_disk, 0, p2, progress, false, mask, false);
        ASSERT_FALSE(abort);
        // Checks that the picture really stayed in the temporary file; otherwise the comparisons
        // below would only test memory against memory.
        EXPECT_EQ(on_disk.Location(), pxTempFile);
        EXPECT_EQ(rgb_of(on_disk), rgb_of(src));
        Decoded again;
        // The other direction: the writer now takes its rows from the file-backed picture, and the
        // result is read back in memory.
        decode(encode(on_disk, params), again);
        EXPECT_EQ(rgb_of(again), rgb_of(src));
    }
}

// The front end reaches the codec through its format table.
TEST(BmpFrontEnd, LoadsAndSavesThroughTheFormatTable) {
    Spec s;
    s.width = 2;
    s.bits = 24;
    s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    const Bytes file = make_bmp(s);
    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    TImagingIO io;
    io.LoadBMPStream(in);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().FileFormat, fidBmp);
    EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(1, 0), (TRGB{4, 5, 6}));

    platform::TMemoryStream out;
    io.SaveBMPStream(out);
    ASSERT_FALSE(io.AbortFlag());
    const auto* p = static_cast<const std::uint8_t*>(out.Memory());
    Decoded d;
    decode(Bytes(p, p + out.Size()), d);
    EXPECT_EQ(rgb_of(d), (Bytes{3, 2, 1, 6, 5, 4}));

    // Loading has moved the stream on, so it is rewound before the parameters are read from the
    // same bytes again.
    in.SetPosition(0);
    io.ReadStreamParamsAs(in, fidBmp);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().Width, 2);
}

}  // namespace
