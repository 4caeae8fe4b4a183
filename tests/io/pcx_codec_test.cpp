/*
 * Checks the PCX and DCX codec from both sides: files built byte by byte go through ReadPCX or
 * ReadDCX, and pictures go through WritePCX or WriteDCX, after which pixels, header bytes, abort
 * flags and refusal texts are compared. A Spec becomes bytes in make_pcx, decode fills a Decoded
 * from them, and rgb_of flattens the result to red, green, blue triples that a test can compare.
 * Further tests drive the same codec through TImagingIO and trade files with ImageMagick, netpbm
 * and Pillow, leaving out comparisons whose tool is missing. Those peer files share one directory
 * and fixed names, so old output is removed where a tool's failure could otherwise go unnoticed.
 */
#include "io/pcx_codec.h"
#include "io/multi_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/format_detect.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/common/codec_kit.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using peer_files::have;
using peer_files::have_pillow;
using peer_files::magick_decode;
using peer_files::pillow_decode;
using peer_files::ppm_pixels;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;
using peer_files::write_ppm;
using testkit::append_le16;
using testkit::append_le32;
using testkit::Bytes;
using testkit::Decoded;
using testkit::fill_source;
using testkit::rgb_of;

// ---- Building files ----

struct Spec {
    int bits = 8;
    int planes = 1;
    // 1 means run-length coded lines, 0 plain ones; another value is passed through so that a test
    // can have it refused.
    int encoding = 1;
    // The window is inclusive: the width is xmax - xmin + 1, so the defaults describe a picture of
    // 1 x 1 and xmax = 3 gives four pixels.
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    // Bytes in one line of one plane, so a row takes planes x bpl bytes in the data. It is
    // independent of the window, which lets a test give lines longer or shorter than the pixels
    // need.
    int bpl = 2;
    int dpi_x = 300, dpi_y = 300;
    Bytes header_palette;  // red, green, blue; up to 48 bytes
    Bytes data;
    Bytes trailer;  // appended as it stands (the 12 and 768 bytes, for 256 colours)
};

// Lays out the 128-byte header, then data and trailer. Nothing is checked: contradictory fields
// must reach the reader as they are. Offsets used by other tests follow from this order: bits at
// 3, window at 4 to 11, resolution at 12 to 15, palette at 16 to 63, planes at 65, bytes per line
// at 66.
Bytes make_pcx(const Spec& s) {
    Bytes f = {10, 5, static_cast<std::uint8_t>(s.encoding), static_cast<std::uint8_t>(s.bits)};
    append_le16(f, static_cast<std::uint32_t>(s.xmin));
    append_le16(f, static_cast<std::uint32_t>(s.ymin));
    append_le16(f, static_cast<std::uint32_t>(s.xmax));
    append_le16(f, static_cast<std::uint32_t>(s.ymax));
    append_le16(f, static_cast<std::uint32_t>(s.dpi_x));
    append_le16(f, static_cast<std::uint32_t>(s.dpi_y));
    Bytes pal = s.header_palette;
    // Exactly 48 bytes whatever the spec gave, or the planes byte would not land at offset 65. An
    // empty palette thus becomes 16 black entries.
    pal.resize(48, 0);
    f.insert(f.end(), pal.begin(), pal.end());
    f.push_back(0);
    f.push_back(static_cast<std::uint8_t>(s.planes));
    append_le16(f, static_cast<std::uint32_t>(s.bpl));
    append_le16(f, 1);
    // Pads the header with zeros up to offset 128, where the picture data have to start.
    f.resize(128, 0);
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.insert(f.end(), s.trailer.begin(), s.trailer.end());
    return f;
}

// The 256-colour trailer: entry i is (i, 255 - i, i / 2).
Bytes ramp_trailer() {
    // The marker byte before the colours, which makes the trailer 1 + 3 x 256 = 769 bytes long.
    Bytes t = {12};
    for (int i = 0; i < 256; ++i)
        t.insert(t.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i / 2)});
    return t;
}

// A negative size passes the file's true length; any other value is handed to ReadPCX as the
// claimed length, so a test can claim less or more than the stream holds. With params_only the
// caller gets the parameters and an empty bitmap.
void decode(const Bytes& file, Decoded& d, bool params_only = false, std::int64_t size = -1) {
    testkit::decode_with(file, d, [&](platform::TStream& s, TPxIOProgress& progress) {
        ReadPCX(s, d.bitmap, d.params, size < 0 ? static_cast<std::int64_t>(file.size()) : size,
                progress, params_only);
    });
}

// A pxBW1 picture keeps its two colours in the parameters' palette.
Bytes rgb_of(const Decoded& d) {
    // Only a one-bit picture with a two-entry palette needs the mapping below; the rest have their
    // colours in the bitmap itself and go to the testkit overload.
    if (d.bitmap.PixelFormat() != pxBW1 || d.params.PaletteCount != 2) return rgb_of(d.bitmap);
    // For a white, black palette the reader stores the negative of the file's bits, so the palette
    // can't be applied to the stored bits directly and the choice of entry has to be turned round.
    const bool inverted =
        d.params.Palette[0] == TRGB{255, 255, 255} && d.params.Palette[1] == TRGB{0, 0, 0};
    const bool unset = d.params.Palette[0] == d.params.Palette[1];  // no palette: black and white
    Bytes out;
    for (int y = 0; y < d.bitmap.Height(); ++y)
        for (int x = 0; x < d.bitmap.Width(); ++x) {
            // The leftmost pixel is the highest bit of a byte: x = 9 reads bit 6 of byte 1.
            const bool set = (d.bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
            // Normally a set bit takes entry 1. With the white, black palette a set bit takes
            // entry 0, which is white, matching the negative that the bitmap holds.
            TRGB c = d.params.Palette[(set != inverted) ? 1 : 0];
            if (unset) c = set ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// Pillow reads a one-bit file as black and white whatever its palette says, a set bit white:
// our decode of such a file in those terms.
Bytes bits_as_black_and_white(const Bytes& file, const Bytes& rgb) {
    // The header palette starts at offset 16 with three bytes an entry, so entry 1 is at 19 to 21.
    const auto set_colour = file.begin() + 19;  // the header colour of a set bit
    // Two equal header colours, such as an all-zero palette, can't tell a set bit from a clear one
    // by colour; the decoded value then decides, 255 meaning set.
    const bool distinct = !std::equal(file.begin() + 16, file.begin() + 19, set_colour);
    Bytes out;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // With header colours white, black, a set bit in the file decodes to black. Black equals
        // entry 1, so the pixel counts as set and comes out as 255, the white that Pillow shows.
        const bool set =
            distinct ? std::equal(set_colour, set_colour + 3, rgb.begin() + i) : rgb[i] == 255;
        out.insert(out.end(), 3, set ? 255 : 0);
    }
    return out;
}

// Returns the bytes WritePCX produced. Failure shows only through `aborted`, so a test that cares
// about it must pass the pointer.
Bytes encode(TPxBitmap& b, TIOParamsVals& params, bool* aborted = nullptr) {
    return testkit::encode_with(
        [&](platform::TStream& s, TPxIOProgress& progress) { WritePCX(s, b, params, progress); },
        aborted);
}

// ---- Peer tools ----

fs::path work_dir() {
    // Made at the first call and kept for the whole process. All tests get the same directory, so
    // two uses of one file name in it meet the same file.
    static const fs::path dir = peer_files::process_dir("pcx_codec_test");
    return dir;
}

// Runs a tool that writes a PPM to standard output and returns its pixels. The result is empty
// when the command fails, which callers must tell apart from a picture.
Bytes netpbm_decode(const std::string& tool, const fs::path& file) {
    const fs::path out = work_dir() / "netpbm.ppm";
    // Without this a result left by an earlier call could be read as the present one.
    fs::remove(out);
    if (!run(tool + " '" + file.string() + "' > '" + out.string() + "'")) return {};
    return ppm_pixels(read_file(out));
}

// ---- Line coding ----

TEST(PcxLines, RunLengthCodingOfLines) {
    // A run is a byte 0xC0 + count followed by the value, with a count of at most 63: 60 sevens
    // give 0xC0 + 60 = 0xFC, 7. A lone value is stored bare unless it is 0xC0 or more, since it
    // would then read as a count; it takes a run of one instead.
    const struct {
        const char* name;
        Bytes source;
        Bytes coded;
    } cases[] = {
        {"60 equal bytes", Bytes(60, 7), {0xFC, 7}},
        {"64 equal bytes: a full run and the last one alone", Bytes(64, 7), {0xFF, 7, 7}},
        {"a single byte that looks like a count", {0xC0}, {0xC1, 0xC0, 0}},
        {"odd lines end with the pad byte", {1, 2, 3, 3, 3}, {1, 2, 0xC3, 3, 0}},
        {"64 equal high bytes", Bytes(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the worst case, in which each source byte needs a count and a value, plus the
        // pad byte of an odd line. The filler 0xEE makes bytes that were never written stand out
        // in a comparison.
        Bytes out(2 * c.source.size() + 2, 0xEE);
        // The returned length is the number of coded bytes; the last two arguments are the offset
        // of the first sample and the step to the next.
        const std::int64_t n = EncodePCXLine(out.data(), c.source.data(),
                                             static_cast<std::int64_t>(c.source.size()), 0, 1);
        out.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(out, c.coded);
    }
    // Offset and step pick one channel of interleaved pixels.
    const Bytes bgr = {1, 2, 3, 1, 2, 9, 1, 2, 9};
    Bytes out(8);
    // Three samples from index 2 in steps of 3 are 3, 9, 9: a bare 3, a run of two nines, then a 0
    // because three is an odd length.
    out.resize(static_cast<std::size_t>(EncodePCXLine(out.data(), bgr.data(), 3, 2, 3)));
    EXPECT_EQ(out, (Bytes{3, 0xC2, 9, 0}));
}

// A run that crosses the end of a plane line goes on in the next plane.
TEST(PcxRead, RunsCrossLinesAndPlanes) {
    Spec s;
    s.bits = 8;
    s.planes = 3;
    s.xmax = 3;
    s.ymax = 1;
    // Four pixels in four bytes leave no padding, so a row is 12 bytes. The data below decode to 1
    // + 5 + 2 + 4 = 12 bytes and then a run of 12, exactly two rows, and the run of length 0 comes
    // after them.
    s.bpl = 4;
    // red 1 7 7 7 | green 7 7 (run left over) 4 5 | blue 6 6 6 6 | next row red..blue
    s.data = {1, 0xC5, 7, 4, 5, 0xC4, 6, 0xCC, 9, 0xC0, 3};
    Decoded d;
    decode(make_pcx(s), d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), pxRGB24);
    const Bytes want = {
        1, 7, 6, 7, 7, 6, 7, 4, 6, 7, 5, 6,   // row 0
        9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};  // row 1: the 12 nines; the empty run adds nothing
    EXPECT_EQ(rgb_of(d.bitmap), want);
}

// Counts above 31 use the sixth bit of the count byte: runs of 63, 40 and 24.
TEST(PcxRead, LongRunsKeepTheirLength) {
    Spec s;
    s.planes = 3;
    s.xmax = 63;
    s.bpl = 64;
    // Red is 63 sevens and an 8, green 40 fives and 24 sixes, blue 63 nines and a 3, each filling
    // a line of 64. A count taken with five bits instead of six would turn 63 into 31 and 40 into
    // 8, and the later planes would slide out of place.
    s.data = {0xFF, 7, 0xC1, 8, 0xE8, 5, 0xD8, 6, 0xFF, 9, 0xC1, 3};
    Decoded d;
    decode(make_pcx(s), d);
    ASSERT_FALSE(d.aborted);
    Bytes want;
    for (int x = 0; x < 64; ++x)
        want.insert(want.end(), {static_cast<std::uint8_t>(x < 63 ? 7 : 8),
                                 static_cast<std::uint8_t>(x < 40 ? 5 : 6),
                                 static_cast<std::uint8_t>(x < 63 ? 9 : 3)});
    EXPECT_EQ(rgb_of(d.bitmap), want);
}

// Takes the reader through its layouts one block at a time: where the colours come from, how bits
// become indexes, and which depth, sample and palette counts it reports.
TEST(PcxRead, LayoutsAndParameters) {
    // 8 bits: trailer palette.
    {
        Spec s;
        s.xmax = 2;
        s.bpl = 4;
        // Three pixels 0, 5 and 0xC8 and a fourth byte that only fills the line to bpl. The value
        // 0xC8 has to be written as a run of one. Looked up in the ramp it gives 200, 255 - 200
        // and 100.
        s.data = {0, 5, 0xC1, 0xC8, 0};
        s.trailer = ramp_trailer();
        Decoded d;
        decode(make_pcx(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{0, 255, 0, 5, 250, 2, 0xC8, 0xFF - 0xC8, 0x64}));
        EXPECT_EQ(d.params.PaletteCount, 256);
        EXPECT_EQ(d.params.BitsPerSample, 8);
        EXPECT_EQ(d.params.SamplesPerPixel, 1);
    }
    // 4 planes of 1 bit: the 16 header colours, reported as one 4-bit sample.
    {
        Spec s;
        s.bits = 1;
        // Each plane supplies one bit of the index, plane 0 the lowest. In the data below planes 0
        // and 2 set the first pixel (0x80) and planes 1 and 3 the second (0x40).
        s.planes = 4;
        // Stored plain, so the bytes of the planes can be written down directly.
        s.encoding = 0;
        s.xmax = 1;
        s.bpl = 2;
        // Red is 16 x index, so the decoded red names the entry that was used: 80 is entry 5 and
        // 160 entry 10.
        for (int i = 0; i < 16; ++i)
            s.header_palette.insert(s.header_palette.end(),
                                    {static_cast<std::uint8_t>(i * 16), 0, 1});
        // pixel 0: index 1 + 4 = 5; pixel 1: index 2 + 8 = 10
        s.data = {0x80, 0, 0x40, 0, 0x80, 0, 0x40, 0};
        Decoded d;
        decode(make_pcx(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{80, 0, 1, 160, 0, 1}));
        EXPECT_EQ(d.params.BitsPerSample, 4);
        EXPECT_EQ(d.params.SamplesPerPixel, 1);
        EXPECT_EQ(d.params.PaletteCount, 16);
    }
    // One plane of 4 and of 2 bits, high bits first.
    {
        Spec s;
        s.bits = 4;
        s.xmax = 2;
        s.bpl = 2;
        s.header_palette = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
        // The indexes are 3, 2, 1; the last four bits lie past the width of three. Both bytes are
        // below 0xC0, so they stand for themselves although the file is run-length coded.
        s.data = {0x32, 0x10};
        Decoded d;
        decode(make_pcx(s), d);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{4, 4, 4, 3, 3, 3, 2, 2, 2}));
        s.bits = 2;
        s.xmax = 3;
        // Needed for the data that follow: in a run-length file 0xE4 would be a run of 36, not
        // four pixels.
        s.encoding = 0;
        s.data = {0xE4, 0};  // 3 2 1 0
        decode(make_pcx(s), d);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1}));
        EXPECT_EQ(d.params.PaletteCount, 4);
    }
    // One bit: the bits as they are; a white, black palette stores the negative.
    {
        Spec s;
        s.bits = 1;
        s.xmax = 9;
        s.bpl = 2;
        // Plain again, because a coded 0xFF would be a count of 63. The header palette is empty
        // here, so both colours are black and the bits are expected unchanged.
        s.encoding = 0;
        s.data = {0xA5, 0xFF};
        Decoded d;
        decode(make_pcx(s), d);
        ASSERT_EQ(d.bitmap.PixelFormat(), pxBW1);
        EXPECT_EQ(d.bitmap.ScanLine(0)[0], 0xA5);
        EXPECT_EQ(d.bitmap.ScanLine(0)[1], 0xC0);  // the bits past the width are cleared
        s.header_palette = {255, 255, 255, 0, 0, 0};
        Decoded w;
        decode(make_pcx(s), w);
        // 0x5A is 0xA5 with all its bits turned over.
        EXPECT_EQ(w.bitmap.ScanLine(0)[0], 0x5A);
        // Any other pair of colours is kept, in 24 bits.
        s.header_palette = {200, 30, 40, 20, 60, 180};
        Decoded c;
        decode(make_pcx(s), c);
        ASSERT_EQ(c.bitmap.PixelFormat(), pxRGB24);
        Bytes want;
        // The ten pixels are 0xA5 from its high bit down, 1 0 1 0 0 1 0 1, and the top two bits of
        // 0xFF; each picks the palette entry of its own value.
        for (const int bit : {1, 0, 1, 0, 0, 1, 0, 1, 1, 1})
            want.insert(want.end(), s.header_palette.begin() + 3 * bit,
                        s.header_palette.begin() + 3 * bit + 3);
        EXPECT_EQ(rgb_of(c.bitmap), want);
    }
    // Window origin, resolution: one of them 0 gives both the default.
    {
        Spec s;
        s.xmin = 10;
        s.xmax = 12;
        s.ymin = 5;
        s.ymax = 5;
        s.dpi_x = 72;
        s.dpi_y = 0;
        s.bpl = 4;
        s.trailer = ramp_trailer();
        Decoded d;
        // The file holds no pixel data at all, only header and trailer, so the call succeeds only
        // if the parameters can be had without decoding a row.
        decode(make_pcx(s), d, true);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.params.Width, 3);
        EXPECT_EQ(d.params.Height, 1);
        EXPECT_EQ(d.params.XDpi, DefaultDpiX);
        EXPECT_EQ(d.params.YDpi, DefaultDpiY);
        EXPECT_TRUE(d.bitmap.IsEmpty());  // parameters only
    }
}

TEST(PcxRead, ShortDataAndShortLinesStayInside) {
    // The data ends inside the picture, after its first row: the rest is 0.
    Spec s;
    s.bits = 8;
    s.planes = 3;
    s.xmax = 3;
    s.ymax = 3;
    s.bpl = 4;
    // A run of 14: 3 planes x 4 bytes make 12 for row 0, and 2 are left over.
    s.data = {0xCE, 5};  // the three plane lines of row 0, two bytes of row 1's red
    Decoded d;
    decode(make_pcx(s), d);
    EXPECT_FALSE(d.aborted);
    Bytes want(48, 0);
    std::fill(want.begin(), want.begin() + 12, 5);
    // Row 1 starts at byte 4 x 3 = 12 of the output. Its two red samples belong to neighbouring
    // pixels and so stand three bytes apart, at 12 and 15.
    want[12] = want[15] = 5;
    EXPECT_EQ(rgb_of(d.bitmap), want);
    // Inside the first row: no picture.
    s.data = {0xC8, 5};
    // Eight bytes fill red and green of row 0 but leave blue empty. A picture needs at least its
    // first row complete, unlike the case above, which had one.
    Decoded cut;
    decode(make_pcx(s), cut);
    EXPECT_TRUE(cut.aborted);
    EXPECT_TRUE(cut.bitmap.IsEmpty());
    // Bytes per line of 1 for a row of 4: what the line lacks is 0.
    s.ymax = 0;
    // Three one-byte plane lines give only pixel 0, as 1, 2, 3; the other three pixels must come
    // out black rather than take bytes from a neighbouring line.
    s.bpl = 1;
    s.encoding = 0;
    s.data = {1, 2, 3};
    decode(make_pcx(s), d);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(rgb_of(d.bitmap), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Each case breaks a readable file in one respect and names the exact refusal text, so that a file
// turned down for a different reason does not pass.
TEST(PcxRead, RefusesWhatItCannotRead) {
    // A readable picture of 2 x 1 with 8 bits: 128 + 2 + 769 = 899 bytes. The end of the test
    // decodes it unchanged, which shows that the refusals come from the changes.
    const auto base = [] {
        Spec s;
        s.xmax = 1;
        s.bpl = 2;
        s.data = {1, 2};
        s.trailer = ramp_trailer();
        return s;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::int64_t size;
        const char* refusal;
    };
    std::vector<Case> cases;
    // Applies the change to a fresh base and stores the finished bytes, so cases don't affect one
    // another. The optional size is the claimed length; -1 stands for the real one.
    auto add = [&](const char* name, const char* refusal, auto change, std::int64_t size = -1) {
        Spec s = base();
        change(s);
        cases.push_back({name, make_pcx(s), size, refusal});
    };
    const char* const kWindow = "window ends before its start";
    const char* const kLayout = "layout not decoded";
    add("XMax below XMin", kWindow, [](Spec& s) {
        s.xmin = 5;
        s.xmax = 4;
    });
    // ymax stays 0, so the window ends one row before it starts.
    add("YMax below YMin", kWindow, [](Spec& s) { s.ymin = 1; });
    add("bits above 8", "not a PCX header", [](Spec& s) { s.bits = 16; });
    add("unknown encoding", "not a PCX header", [](Spec& s) { s.encoding = 2; });
    add("two planes of 8 bits", kLayout, [](Spec& s) { s.planes = 2; });
    add("no planes", kLayout, [](Spec& s) { s.planes = 0; });
    add("five planes of 1 bit", kLayout, [](Spec& s) {
        s.bits = 1;
        s.planes = 5;
    });
    add("8 bits without room for the trailer palette", "no room for the palette",
        [](Spec& s) { s.trailer.resize(100); });
    add(
        "a size below the header", "shorter than a header", [](Spec&) {}, 100);
    // The file is complete, but the claim leaves 500 - 128 = 372 bytes behind the header, too few
    // for the 769 of the trailer.
    add(
        "a size that leaves the palette no room", "no room for the palette", [](Spec&) {}, 500);
    add("a 65536 x 65536 window", "SidesAllowed", [](Spec& s) {
        s.xmax = 0xFFFF;
        s.ymax = 0xFFFF;
        s.planes = 3;
    });
    // Within the side caps, just past the allowances: the 771 coded bytes (two, then the
    // trailer's) back 4 MiB + 771 x 32 bytes of plane lines and 1 Mi + 771 x 256 pixels.
    using Change = std::function<void(Spec&)>;
    // A row is 3 x 8192 = 24576 bytes. The allowance is 4194304 + 24672 = 4218976: 171 rows take
    // 4202496 and pass, 172 take 4227072 and don't. With 1024 pixels a row the pixel allowance is
    // far from reached, so only the byte limit is tested.
    const auto long_lines = [](int rows) -> Change {
        return [rows](Spec& s) {
            s.planes = 3;
            s.xmax = 1023;
            s.ymax = rows - 1;
            s.bpl = 8192;
        };
    };
    // The reverse case, with few bytes and many pixels. The allowance is 1048576 + 197376 =
    // 1245952: 608 rows of 2048 make 1245184 and pass, 609 make 1247232 and don't.
    const auto one_bit = [](int rows) -> Change {
        return [rows](Spec& s) {
            s.bits = 1;
            s.xmax = 2047;
            s.ymax = rows - 1;
            s.bpl = 256;
        };
    };
    add("172 rows of three 8192-byte lines", "kPcxBytesPerByte", long_lines(172));
    add("2048 x 609 pixels of one bit", "kPcxPixelsPerByte", one_bit(609));
    add("data end inside the first row", "data end in the first row", [](Spec& s) {
        s.planes = 3;
        s.xmax = 3;
        s.bpl = 4;
        s.data = {0xC2, 5};
        // With three planes there is no trailer palette, so these 769 bytes would count as coded
        // data and complete the 12-byte row, and nothing would be refused.
        s.trailer.clear();
    });
    {
        Bytes f = make_pcx(base());
        f[0] = 11;
        cases.push_back({"not a PCX", f, -1, "not a PCX header"});
        cases.push_back(
            {"a header cut short", Bytes(f.begin(), f.begin() + 60), -1, "shorter than a header"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        decode(c.file, d, false, c.size);
        EXPECT_TRUE(d.aborted);
        ASSERT_NE(d.refusal, nullptr);
        EXPECT_STREQ(d.refusal, c.refusal);
    }
    // A row less passes both allowances: the lines then come out short of the data in the
    // first row, the pixels read.
    const struct {
        Change change;
        const char* refusal;
    } kWithin[] = {{long_lines(171), "data end in the first row"}, {one_bit(608), nullptr}};
    // A null refusal means the file is read; EXPECT_STREQ takes two null pointers as equal. The
    // 171-row file still fails, as 771 coded bytes hold at most 385 runs of 63, or 24255 bytes,
    // fewer than the 24576 of its first row. A one-bit row needs only 256.
    for (const auto& c : kWithin) {
        SCOPED_TRACE(c.refusal ? c.refusal : "read");
        Spec s = base();
        c.change(s);
        Decoded d;
        decode(make_pcx(s), d);
        EXPECT_STREQ(d.refusal, c.refusal);
    }
    // The size claimed beyond the stream is cut to the stream.
    Decoded d;
    const Bytes f = make_pcx(base());
    decode(f, d, false, 1 << 30);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(rgb_of(d.bitmap), (Bytes{1, 254, 0, 2, 253, 1}));
}

TEST(PcxRead, HostileFixtures) {
    // Neither the flag nor the pixels are checked: a fixture may be read or refused. A missing
    // directory makes the iterator throw and fails the test, while an empty one passes without
    // decoding anything.
    for (const auto& entry : fs::directory_iterator(fs::path(TROVANE_TEST_DATA) / "pcx")) {
        SCOPED_TRACE(entry.path().filename().string());
        Decoded d;
        decode(read_file(entry.path()), d);  // no crash, leak or giant allocation
    }
}

// ---- Writing ----

TEST(PcxWrite, HeaderFieldsByDepth) {
    const struct {
        const char* name;
        int bits_per_sample, samples;
        int width;
        bool rle;
        // The expected header. Bytes per line are rounded up to an even number: 17 pixels of one
        // bit need 3 bytes and get 4, 5 pixels of 4 bits likewise 3 and 4, and 5 pixels of 8 bits
        // get 6.
        int bits, planes, bpl, palette_info;
    } cases[] = {
        {"24 bits", 8, 3, 5, true, 8, 3, 6, 0},
        {"8 bits, odd line padded", 8, 1, 5, true, 8, 1, 6, 1},
        {"4 bits", 4, 1, 5, false, 4, 1, 4, 1},
        {"1 bit", 1, 1, 17, false, 1, 1, 4, 1},
        {"1 bit whatever the samples", 1, 3, 8, false, 1, 1, 2, 1},
        {"15 bits become 24", 5, 3, 4, true, 8, 3, 4, 0},
        {"32 bits become 24", 8, 4, 4, true, 8, 3, 4, 0},
        {"2 bits take 16 colours", 2, 1, 4, true, 4, 1, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        // Two colours fit even the one-bit case without loss, so the comparison of pixels at the
        // end of the loop can be exact at each depth.
        fill_source(b, c.width, 3, 2);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.bits_per_sample;
        p.SamplesPerPixel = c.samples;
        p.PcxCompressed = c.rle;
        p.PcxVersion = 3;
        p.SetXDpi(150);
        p.SetYDpi(75);
        // Starts as true, so the check after encode passes only if the flag was really cleared.
        bool aborted = true;
        const Bytes f = encode(b, p, &aborted);
        ASSERT_FALSE(aborted);
        ASSERT_GE(f.size(), 128u);
        EXPECT_EQ(f[0], 10);
        EXPECT_EQ(f[1], 3);
        EXPECT_EQ(f[2], c.rle ? 1 : 0);
        EXPECT_EQ(f[3], c.bits);
        EXPECT_EQ(f[65], c.planes);
        EXPECT_EQ(f[66] | f[67] << 8, c.bpl);
        EXPECT_EQ(f[68], c.palette_info);
        // The window is inclusive, so the header holds width - 1, and 2 for the three rows.
        EXPECT_EQ(f[8] | f[9] << 8, c.width - 1);
        EXPECT_EQ(f[10] | f[11] << 8, 2);
        EXPECT_EQ(f[12] | f[13] << 8, 150);
        EXPECT_EQ(f[14] | f[15] << 8, 75);
        // The marker 12 must stand 769 bytes before the end exactly when there is one plane of 8
        // bits. The size is compared first because the subtraction would wrap round for a shorter
        // file.
        EXPECT_EQ(f.size() > 769 && f[f.size() - 769] == 12, c.bits == 8 && c.planes == 1);
        Decoded d;
        decode(f, d);
        ASSERT_FALSE(d.aborted);
        // The overload for Decoded is needed on the left: a one-bit result keeps its two colours
        // in the parameters, not in the bitmap.
        EXPECT_EQ(rgb_of(d), rgb_of(b));
    }
    // A compressed 5-pixel 8-bit line ends with its pad byte.
    TPxBitmap b;
    b.Allocate(5, 1, pxRGB24);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    const Bytes f = encode(b, p);
    // Between the header and the trailer there is one line: a run of five zeros, then the pad as a
    // byte of its own. The pad is not merged into the run, which would have given 0xC6, 0.
    EXPECT_EQ(Bytes(f.begin() + 128, f.end() - 769), (Bytes{0xC5, 0, 0}));
}

TEST(PcxWrite, OneBitKeepsTwoColoursOrFallsBackToBlackAndWhite) {
    TPxBitmap two;
    fill_source(two, 9, 2, 2);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    Bytes f = encode(two, p);
    // Entries 0 and 1 of the header palette: the darker and the lighter colour.
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 255, 0, 91, 236, 37}));
    Decoded d;
    decode(f, d);
    EXPECT_EQ(rgb_of(d), rgb_of(two));

    TPxBitmap many;
    // Five colours can't be told apart by one bit, so the header gets plain black and white
    // instead of two colours from the picture.
    fill_source(many, 9, 2, 5);
    f = encode(many, p);
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{0, 0, 0, 255, 255, 255}));
}

TEST(PcxWrite, RefusalsAndShortWrites) {
    TIOParamsVals p(nullptr);
    TPxBitmap empty;
    bool aborted = false;
    EXPECT_TRUE(encode(empty, p, &aborted).empty());
    EXPECT_TRUE(aborted);
    TPxBitmap wide;
    // The header stores the last column in 16 bits, so 65536 pixels is the widest picture it can
    // describe.
    wide.Allocate(70000, 1, pxBW1);
    p.BitsPerSample = 1;
    EXPECT_TRUE(encode(wide, p, &aborted).empty());
    EXPECT_TRUE(aborted);

    // A stream that takes 200 bytes: the abort flag, and no trailer palette.
    std::vector<std::uint8_t> room(200, 0);
    // The stream lies over a fixed buffer and can't grow. After the 128 bytes of the header 72
    // remain, too few for the 40 rows.
    TPxMemStream s(room.data(), 200);
    TPxBitmap b;
    fill_source(b, 40, 40, 0);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    bool abort = false;
    TPxIOProgress progress;
    // WritePCX returns nothing and reports failure through this flag, so it has to be attached
    // before the call and must outlive it.
    progress.AbortFlag = &abort;
    WritePCX(s, b, p, progress);
    EXPECT_TRUE(abort);
}

// ---- DCX ----

Bytes pcx_of(int colors, int w = 7, int h = 3) {
    TPxBitmap b;
    fill_source(b, w, h, colors);
    TIOParamsVals p(nullptr);
    // Depth, samples and default size are those of write_page, so that a page inside a DCX can be
    // compared byte for byte with the PCX made here from the same number of colours.
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    return encode(b, p);
}

// Writes page Index into the stream; answers the abort flag.
bool write_page(platform::TMemoryStream& s, int colors, int index) {
    TPxBitmap b;
    fill_source(b, 7, 3, colors);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    // The index says before which existing page the picture goes; the number of pages itself
    // appends it.
    p.DcxImageIndex = index;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteDCX(s, b, p, progress);
    return abort;
}

// Copies the whole content from the start, whatever the stream's position, so snapshots taken
// before and after a refused write can be compared directly.
Bytes bytes_of(platform::TMemoryStream& s) {
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(p, p + s.Size());
}

TEST(Dcx, WritesInsertsAndRefuses) {
    platform::TMemoryStream s;
    ASSERT_FALSE(write_page(s, 3, 0));
    const Bytes one = bytes_of(s);
    const Bytes pcx = pcx_of(3);
    // Twelve bytes precede the page: the 4-byte magic, one 4-byte offset, which is 12 itself, and
    // a zero that ends the list. The page behind them is an ordinary PCX file, header included.
    ASSERT_EQ(one.size(), 12 + pcx.size());
    EXPECT_EQ(Bytes(one.begin(), one.begin() + 12),
              (Bytes{0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(one.begin() + 12, one.end()), pcx);

    // Pages told apart by their size: widths 7, then the new pages.
    auto page_widths = [](platform::TMemoryStream& st) {
        std::vector<int> w;
        // Writing leaves the position somewhere in the stream, and counting has to start at the
        // magic.
        st.SetPosition(0);
        const int n = CountDCXPagesInStream(st);
        for (int i = 0; i < n; ++i) {
            Decoded d;
            d.params.DcxImageIndex = i;
            TPxIOProgress progress;
            progress.AbortFlag = &d.aborted;
            ReadDCX(st, d.bitmap, d.params, progress, true);
            // A page that can't be read still takes a place in the list, as -1, so a failure shows
            // at its index instead of shortening the result.
            w.push_back(d.aborted ? -1 : d.params.Width);
        }
        return w;
    };
    // Puts a page of the given width before page `index` and answers whether it was accepted. The
    // width serves as the page's name in page_widths.
    auto insert = [](platform::TMemoryStream& st, int width, int index) {
        TPxBitmap b;
        fill_source(b, width, 2, 4);
        TIOParamsVals p(nullptr);
        p.DcxImageIndex = index;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WriteDCX(st, b, p, progress);
        return !abort;
    };
    // Starts empty: index 0 on an empty stream creates the DCX, and the later calls insert into
    // it.
    platform::TMemoryStream d;
    ASSERT_TRUE(insert(d, 1, 0));
    ASSERT_TRUE(insert(d, 2, 1));
    EXPECT_EQ(page_widths(d), (std::vector<int>{1, 2}));
    ASSERT_TRUE(insert(d, 3, 1));  // before old page 1
    EXPECT_EQ(page_widths(d), (std::vector<int>{1, 3, 2}));
    ASSERT_TRUE(insert(d, 4, 3));  // the index of the count: last
    EXPECT_EQ(page_widths(d), (std::vector<int>{1, 3, 2, 4}));
    ASSERT_TRUE(insert(d, 5, 0));
    EXPECT_EQ(page_widths(d), (std::vector<int>{5, 1, 3, 2, 4}));

    // An index past the pages would drop the picture: refused, the stream untouched.
    const Bytes before = bytes_of(d);
    EXPECT_FALSE(insert(d, 6, 9));
    EXPECT_FALSE(insert(d, 6, -1));
    EXPECT_EQ(bytes_of(d), before);

    // Not a DCX: refused, untouched.
    platform::TMemoryStream other;
    other.WriteBuffer(pcx.data(), static_cast<std::int64_t>(pcx.size()));
    EXPECT_FALSE(insert(other, 2, 0));
    EXPECT_EQ(bytes_of(other), pcx);
}

TEST(Dcx, ReadsTheChosenPageAndClampsTheIndex) {
    platform::TMemoryStream s;
    for (int i = 0; i < 3; ++i) {
        TPxBitmap b;
        // Widths 4, 5 and 6 tell the three pages apart.
        fill_source(b, 4 + i, 2, 3);
        TIOParamsVals p(nullptr);
        p.DcxImageIndex = i;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        WriteDCX(s, b, p, progress);
        ASSERT_FALSE(abort);
    }
    s.SetPosition(0);
    EXPECT_EQ(CountDCXPagesInStream(s), 3);
    EXPECT_TRUE(IsDCX(s));
    Decoded d;
    // Past the last page on purpose. Reading falls back to the last one, page 2 of width 6,
    // whereas writing with such an index is refused.
    d.params.DcxImageIndex = 9;
    std::int32_t pages = 0;
    TPxIOProgress progress;
    progress.AbortFlag = &d.aborted;
    ReadDCX(s, d.bitmap, d.params, progress, false, &pages);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(d.bitmap.Width(), 6);
    // The index actually used is written back, and to the fields of the other paged formats too,
    // so that they agree whichever one is asked.
    EXPECT_EQ(d.params.DcxImageIndex, 2);
    EXPECT_EQ(d.params.TiffImageIndex, 2);
    EXPECT_EQ(d.params.GifImageIndex, 2);

    // Sizes run to the next larger offset, whatever the list's order.
    s.SetPosition(4);
    const std::vector<std::uint32_t> offsets = {100, 20, 60};
    // Sorted, the offsets are 20, 60, 100: the first two pages run 40 bytes each to the next
    // offset, and the page at 100 runs to the end of the stream. The answers keep the order of the
    // list, hence the last page's size first.
    EXPECT_EQ(GetDCXPageSizes(s, offsets), (std::vector<std::int64_t>{s.Size() - 100, 40, 40}));

    // No pages, or not a DCX: abort flag.
    Bytes empty;
    // The magic followed at once by the zero that ends the offset list: a well-formed DCX without
    // pages.
    append_le32(empty, kDcxMagic);
    append_le32(empty, 0);
    const struct {
        Bytes file;
        const char* refusal;
    } kBad[] = {{empty, "no pages"}, {pcx_of(2), "not a DCX"}};
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.refusal);
        Decoded e;
        testkit::decode_with(c.file, e, [&](platform::TStream& m, TPxIOProgress& pr) {
            ReadDCX(m, e.bitmap, e.params, pr, false);
        });
        EXPECT_TRUE(e.aborted);
        EXPECT_STREQ(e.refusal, c.refusal);
    }
}

// ---- Front end ----

TEST(PcxFrontEnd, StreamsFilesAndPageCounts) {
    const Bytes pcx = pcx_of(3);
    platform::TMemoryStream withheader;
    {
        TPxMemStream in(pcx.data(), static_cast<std::int64_t>(pcx.size()));
        TImagingIO io;
        io.LoadPCXStream(in);
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_EQ(io.Params().FileFormat, fidPcx);
        EXPECT_EQ(io.WorkBitmap()->Width(), 7);
        // Switched on only after loading, because the PCX read above has no stream header while
        // the one saved now shall get it.
        io.StreamHeaders = true;
        io.SavePCXStream(withheader);
        ASSERT_FALSE(io.AbortFlag());
    }
    // Behind the "PCX2" header, whose length bounds the data (the trailing bytes are not read).
    const std::uint8_t junk[5] = {12, 1, 2, 3, 4};
    withheader.WriteBuffer(junk, 5);
    // The saved data and the five extra bytes have left the position at the end; loading expects
    // to meet the stream header first.
    withheader.SetPosition(0);
    TImagingIO io;
    io.StreamHeaders = true;
    io.LoadPCXStream(withheader);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 7);
    // The loader stops right behind the length given in the header, so a caller can go on reading
    // whatever follows in the same stream.
    EXPECT_EQ(withheader.Position(), withheader.Size() - 5);

    const fs::path dcx = work_dir() / "pages.dcx";
    fs::remove(dcx);
    {
        // The braces end the stream's life, and with it the open file, before the pages are
        // counted by file name.
        platform::TFileStream f(dcx.string(), platform::fmCreate);
        for (int i = 0; i < 2; ++i) {
            TPxBitmap b;
            fill_source(b, 3 + i, 2, 3);
            TIOParamsVals p(nullptr);
            p.DcxImageIndex = i;
            bool abort = false;
            TPxIOProgress progress;
            progress.AbortFlag = &abort;
            WriteDCX(f, b, p, progress);
            ASSERT_FALSE(abort);
        }
    }
    EXPECT_EQ(CountDCXPages(dcx.string()), 2);
    TImagingIO dio;
    // The page must be chosen before loading. Page 1 is 4 pixels wide and page 0 only 3, so the
    // width below tells which one was read.
    dio.Params().SetFrameIndex(1);
    dio.LoadFromFile(dcx.string());
    ASSERT_FALSE(dio.AbortFlag());
    EXPECT_EQ(dio.Params().FileFormat, fidDcx);
    EXPECT_EQ(dio.WorkBitmap()->Width(), 4);
    // A new DCX has no page 1 to put the picture before: refused; page 0 makes a one-page DCX.
    const fs::path saved = work_dir() / "saved.dcx";
    dio.SaveToFile(saved.string());
    EXPECT_TRUE(dio.AbortFlag());
    // Until here the frame index was still 1 from loading, which is why the first save was
    // refused.
    dio.Params().SetFrameIndex(0);
    dio.SaveToFile(saved.string());
    ASSERT_FALSE(dio.AbortFlag());
    EXPECT_EQ(CountDCXPages(saved.string()), 1);
}

// ---- Peers ----

// 23 x 11 pixels in `colors` colours (0: many).
Bytes peer_source(int colors) {
    TPxBitmap b;
    fill_source(b, 23, 11, colors);
    return rgb_of(b);
}

TEST(PcxPeerRead, FilesWrittenByPeersDecodeAsImageMagickDoes) {
    const bool magick = have("convert");
    if (!magick) GTEST_SKIP() << "ImageMagick missing";
    const bool netpbm = have("ppmtopcx");
    const bool pillow = have_pillow();
    struct Case {
        std::string name;
        int colors;
        std::string command;  // %s the source PPM, %o the PCX
        // Whether Pillow can open this kind of file at all; false leaves out just that comparison,
        // not the case.
        bool pillow_reads;
    };
    const std::vector<Case> cases = {
        {"ppmtopcx default, 16 colours", 16, "ppmtopcx %s > %o", false},
        {"ppmtopcx -8bit", 40, "ppmtopcx -8bit %s > %o", true},
        {"ppmtopcx -24bit", 0, "ppmtopcx -24bit %s > %o", true},
        {"ppmtopcx -planes 1", 2, "ppmtopcx -planes 1 %s > %o", true},
        {"ppmtopcx -planes 2", 4, "ppmtopcx -planes 2 %s > %o", true},
        {"ppmtopcx -planes 3", 8, "ppmtopcx -planes 3 %s > %o", false},
        {"ppmtopcx -planes 4", 16, "ppmtopcx -planes 4 %s > %o", true},
        {"ppmtopcx -packed, 4 colours", 4, "ppmtopcx -packed %s > %o", false},
        {"ppmtopcx -packed, 16 colours", 16, "ppmtopcx -packed %s > %o", false},
        {"ImageMagick 24 bits", 0, "convert %s pcx:%o", true},
        {"ImageMagick palette", 30, "convert %s -type palette pcx:%o", true},
        {"ImageMagick two colours", 2, "convert %s -type bilevel pcx:%o", true},
        {"Pillow RGB", 0,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').save('%o')\"", true},
        {"Pillow P", 30,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('P').save('%o')\"",
         true},
        {"Pillow L", 0,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('L').save('%o')\"",
         true},
        {"Pillow 1", 2,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('1').save('%o')\"",
         true},
    };
    const fs::path ppm = work_dir() / "source.ppm";
    const fs::path pcx = work_dir() / "peer.pcx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A search from the end limited to position 0 is a test for how the command begins. The
        // Pillow commands all start with the interpreter, so they are known by the module name
        // inside.
        const bool needs_netpbm = c.command.rfind("ppmtopcx", 0) == 0;
        const bool needs_pillow = c.command.find("PIL") != std::string::npos;
        // A missing tool drops only its own cases; ImageMagick is the one that the whole test
        // depends on.
        if ((needs_netpbm && !netpbm) || (needs_pillow && !pillow)) continue;
        write_ppm(ppm, 23, 11, peer_source(c.colors));
        std::string cmd = c.command;
        cmd.replace(cmd.find("%s"), 2, ppm.string());
        cmd.replace(cmd.find("%o"), 2, pcx.string());
        // The name is the same for each case, so a command that wrote nothing would otherwise be
        // judged by the file of the case before.
        fs::remove(pcx);
        ASSERT_TRUE(run(cmd)) << cmd;
        const Bytes file = read_file(pcx);
        Decoded d;
        decode(file, d);
        ASSERT_FALSE(d.aborted);
        // ImageMagick takes a one-bit file for black on white whatever its palette says;
        // pcxtoppm reads the palette, as this reader does.
        const bool one_bit = file[3] == 1 && file[65] == 1;
        // Without pcxtoppm there is no judge of the two palette colours, so the rest of the case
        // is left out, Pillow's part with it.
        if (one_bit && !have("pcxtoppm")) continue;
        const Bytes theirs = one_bit ? netpbm_decode("pcxtoppm", pcx) : magick_decode(pcx);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(rgb_of(d.bitmap), theirs) << (one_bit ? "pcxtoppm" : "ImageMagick");
        // Pillow reads neither packed 2 and 4 bits nor 3 planes, and a one-bit file as black
        // and white.
        if (pillow && c.pillow_reads) {
            EXPECT_EQ(one_bit ? bits_as_black_and_white(file, rgb_of(d.bitmap)) : rgb_of(d),
                      pillow_decode(pcx))
                << "Pillow";
        }
    }
}

TEST(PcxPeerRead, DcxWrittenByImageMagick) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick missing";
    const fs::path dcx = work_dir() / "magick.dcx";
    std::string cmd = "convert";
    for (int i = 0; i < 3; ++i) {
        const fs::path ppm = work_dir() / ("page" + std::to_string(i) + ".ppm");
        TPxBitmap b;
        // The middle page has many colours and the others five, so that the file mixes kinds of
        // pages, and the widths 10, 11 and 12 differ too.
        fill_source(b, 10 + i, 4, i == 1 ? 0 : 5);
        write_ppm(ppm, b.Width(), b.Height(), rgb_of(b));
        cmd += " '" + ppm.string() + "'";
    }
    ASSERT_TRUE(run(cmd + " dcx:'" + dcx.string() + "'"));
    EXPECT_EQ(CountDCXPages(dcx.string()), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TImagingIO io;
        io.Params().SetFrameIndex(i);
        io.WorkBitmap()->SetMemoryThreshold(INT64_MAX);
        io.LoadDCXFile(dcx.string());
        ASSERT_FALSE(io.AbortFlag());
        // ImageMagick picks one page of a file by the index in square brackets behind its name,
        // counted from 0 like the frame index.
        EXPECT_EQ(rgb_of(*io.WorkBitmap()),
                  magick_decode(dcx.string() + "[" + std::to_string(i) + "]"));
    }
    // And ImageMagick reads the pages of ours.
    const fs::path ours = work_dir() / "ours.dcx";
    fs::remove(ours);
    std::vector<Bytes> pages;
    {
        platform::TFileStream f(ours.string(), platform::fmCreate);
        for (int i = 0; i < 2; ++i) {
            TPxBitmap b;
            fill_source(b, 9 + i, 5, i == 0 ? 0 : 7);
            // The source pixels are kept here, since the bitmap is gone by the time ImageMagick
            // reads the finished file.
            pages.push_back(rgb_of(b));
            TIOParamsVals p(nullptr);
            p.DcxImageIndex = i;
            bool abort = false;
            TPxIOProgress progress;
            progress.AbortFlag = &abort;
            WriteDCX(f, b, p, progress);
            ASSERT_FALSE(abort);
        }
    }
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(magick_decode(ours.string() + "[" + std::to_string(i) + "]"),
                  pages[static_cast<std::size_t>(i)])
            << i;
}

TEST(PcxWrite, PeersReadWhatWeWrite) {
    const bool magick = have("convert");
    const bool netpbm = have("pcxtoppm");
    const bool pillow = have_pillow();
    // One tool is enough to run; each comparison below asks for its own.
    if (!magick && !netpbm && !pillow) GTEST_SKIP() << "no peer tool";
    const struct {
        const char* name;
        int bits_per_sample, samples;
        bool rle;
        int colors;
    } cases[] = {
        {"24 bits compressed", 8, 3, true, 0},   {"24 bits plain", 8, 3, false, 0},
        {"8 bits compressed", 8, 1, true, 200},  {"8 bits plain", 8, 1, false, 200},
        {"4 bits compressed", 4, 1, true, 16},   {"4 bits plain", 4, 1, false, 13},
        {"1 bit of two colours", 1, 1, true, 2}, {"1 bit plain", 1, 1, false, 2},
    };
    const fs::path path = work_dir() / "ours.pcx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        // At 45 pixels a line takes 45 bytes with 8 bits and 23 with 4 bits. Both are odd, so the
        // peers also have to get past the pad byte.
        fill_source(b, 45, 17, c.colors);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.bits_per_sample;
        p.SamplesPerPixel = c.samples;
        p.PcxCompressed = c.rle;
        bool aborted = true;
        write_file(path, encode(b, p, &aborted));
        ASSERT_FALSE(aborted);
        const Bytes want = rgb_of(b);  // the sources have few enough colours to be exact
        // ImageMagick and Pillow read a one-bit file as black and white, ImageMagick with the
        // bits inverted: pcxtoppm alone takes its two colours.
        const bool one_bit = c.bits_per_sample == 1;
        if (magick && !one_bit) {
            EXPECT_EQ(magick_decode(path), want) << "ImageMagick";
        }
        // pcxtoppm and Pillow read run-length files only.
        if (!c.rle) continue;
        if (netpbm) {
            EXPECT_EQ(netpbm_decode("pcxtoppm", path), want) << "pcxtoppm";
        }
        if (pillow && c.bits_per_sample != 4) {  // Pillow reads no 4-bit files
            // For one bit the file is read back by our own reader and its colours turned into the
            // black and white that Pillow reports; otherwise the source pixels serve directly.
            Decoded d;
            decode(read_file(path), d);
            EXPECT_EQ(pillow_decode(path),
                      one_bit ? bits_as_black_and_white(read_file(path), rgb_of(d.bitmap)) : want)
                << "Pillow";
        }
    }
}

}  // namespace
