/*
 * Tests for the TGA reader, writer and packet encoder, first against byte sequences built by hand
 * and then against other programs. For reading, a Spec is turned into file bytes by make_tga,
 * passed through decode, and the resulting Decoded is checked for pixels, mask, parameters and
 * refusal text. For writing, a generated bitmap goes through encode, and its bytes are inspected
 * at fixed header offsets, decoded again or handed to a peer tool. The peer tests share scratch
 * files in one working directory, so each case replaces the previous case's file before it is
 * read. Peer cases are skipped where their tool is not installed.
 */
#include "io/tga_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/rtl.h"
#include "platform/stream.h"
#include "tests/common/codec_kit.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using peer_files::have;
using peer_files::have_pillow;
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
    // The defaults describe a single uncompressed 24-bit pixel stored from the top left, so a test
    // sets just the fields it is about. Nothing ties the fields together: a test may declare a
    // size, map or depth that the bytes in map and pixels do not back.
    int image_type = 2;
    int map_type = 0;
    int map_first = 0, map_length = 0, map_bits = 0;
    int width = 1, height = 1;
    int depth = 24;
    // Bit 0x20 means the first stored row is the top one, bit 0x10 that rows run from right to
    // left, and the low four bits give the number of alpha bits a pixel.
    int descriptor = 0x20;
    std::string id;
    Bytes map;
    Bytes pixels;
    Bytes extension;  // 495 bytes, with a footer pointing at it
};

// Lays the parts out in file order: 18 header bytes, ID, colour map, pixels, then the optional
// extension area and 26-byte footer. Header values are truncated to their field width and not
// checked, which lets a test write inconsistent files.
Bytes make_tga(const Spec& s) {
    Bytes f = {static_cast<std::uint8_t>(s.id.size()), static_cast<std::uint8_t>(s.map_type),
               static_cast<std::uint8_t>(s.image_type)};
    append_le16(f, static_cast<std::uint32_t>(s.map_first));
    append_le16(f, static_cast<std::uint32_t>(s.map_length));
    f.push_back(static_cast<std::uint8_t>(s.map_bits));
    // The origin is fixed at (3, 4). Two different values that are not zero show up in the decoded
    // parameters if the reader swaps the fields or skips them.
    append_le16(f, 3);
    append_le16(f, 4);
    append_le16(f, static_cast<std::uint32_t>(s.width));
    append_le16(f, static_cast<std::uint32_t>(s.height));
    f.push_back(static_cast<std::uint8_t>(s.depth));
    f.push_back(static_cast<std::uint8_t>(s.descriptor));
    f.insert(f.end(), s.id.begin(), s.id.end());
    f.insert(f.end(), s.map.begin(), s.map.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    if (!s.extension.empty()) {
        // The offset has to be taken before the extension is appended, as the footer stores where
        // the area begins, counted from the start of the file.
        const std::uint32_t at = static_cast<std::uint32_t>(f.size());
        f.insert(f.end(), s.extension.begin(), s.extension.end());
        append_le32(f, at);
        // The second footer field is the developer directory's offset; 0 says there is none.
        append_le32(f, 0);
        const char sig[] = "TRUEVISION-XFILE.";
        // sizeof counts the closing NUL, which belongs to the format: 18 bytes here, and with the
        // two offsets before them a footer of 26.
        f.insert(f.end(), sig, sig + sizeof sig);
    }
    return f;
}

// Bitmap, parameters and mask land in d directly, while decode_with supplies the stream and
// progress object that ReadTGA needs. Use a new Decoded for each file, as the tests do, so that no
// mask or flag from an earlier file can satisfy a check.
void decode(const Bytes& file, Decoded& d, bool params_only = false) {
    testkit::decode_with(file, d, [&](platform::TStream& s, TPxIOProgress& progress) {
        ReadTGA(s, d.bitmap, d.params, progress, params_only, d.mask, false);
    });
}

// One byte a pixel, row by row from the top of the picture, so an expected list reads in picture
// order whatever order the file stores its rows in.
Bytes alpha_of(const TPxMask& m) {
    Bytes out;
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x)
            out.push_back(static_cast<std::uint8_t>(m.GetPixel(x, y)));
    return out;
}

// Returns the bytes WriteTGA produced. params is not const because the writer changes it: a
// compression request that the format chosen does not honour comes back cleared. The tests expect
// no bytes, and aborted set, when the source is refused.
Bytes encode(TPxBitmap& b, TIOParamsVals& params, const TPxMask* mask = nullptr,
             bool* aborted = nullptr) {
    return testkit::encode_with(
        [&](platform::TStream& s, TPxIOProgress& progress) {
            WriteTGA(s, b, params, progress, mask);
        },
        aborted);
}

// ---- Peer tools ----

fs::path work_dir() {
    // A function-local static, so the directory is set up on first use and the same path serves
    // the rest of the run.
    static const fs::path dir = peer_files::process_dir("tga_codec_test");
    return dir;
}

// ImageMagick keeps a TGA's rows as stored and its row order as an orientation: -auto-orient
// gives the picture the file describes.
Bytes magick_decode(const fs::path& file, bool alpha = false) {
    return peer_files::magick_decode(file, alpha, "-auto-orient");
}

// Runs a netpbm converter on the file and returns its pixels, or nothing if the command fails.
Bytes netpbm_decode(const std::string& tool, const fs::path& file) {
    const fs::path out = work_dir() / "netpbm.ppm";
    // The old output goes first, so pixels left by an earlier case cannot pass for this one's.
    fs::remove(out);
    if (!run(tool + " '" + file.string() + "' > '" + out.string() + "'")) return {};
    return ppm_pixels(read_file(out));
}

// ---- Packets ----

TEST(TgaPackets, RunAndRawPackets) {
    // A packet header holds the count less one in its low seven bits, and the high bit marks a
    // run. Five equal pixels give 0x80 | 4 = 0x84 and one copy of the pixel; three different ones
    // give 0x02 and all nine bytes. unit is the number of bytes compared and repeated as a whole,
    // so {1, 2, 3} three bytes wide is one value, not three.
    const struct {
        const char* name;
        Bytes units;
        int unit;
        Bytes coded;
    } cases[] = {
        {"5 equal pixels", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 3, {0x84, 1, 2, 3}},
        {"three different pixels",
         {1, 1, 1, 2, 2, 2, 3, 3, 3},
         3,
         {0x02, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
        {"raw until two equal follow", {1, 2, 3, 3}, 1, {0x01, 1, 2, 0x81, 3}},
        {"a lone last value", {4, 4, 5}, 1, {0x81, 4, 0x00, 5}},
        {"one value", {9}, 1, {0x00, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room beyond the longest expected coding: lone values cost a header byte each, which
        // makes coded data longer than its input. The vector is cut to the returned length before
        // the comparison.
        Bytes out(2 * c.units.size() + 4);
        // The encoder counts in units, not bytes: 15 bytes of 3-byte pixels are passed as 5.
        const std::int64_t n = EncodeTGAPackets(
            out.data(), c.units.data(), static_cast<std::int64_t>(c.units.size()) / c.unit, c.unit);
        out.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(out, c.coded);
    }
    // Long rows: runs stop at 128, raw packets at 128 with the last value.
    Bytes same(300, 7);
    Bytes out(700);
    out.resize(static_cast<std::size_t>(EncodeTGAPackets(out.data(), same.data(), 300, 1)));
    // 300 = 128 + 128 + 44, so two full runs headed 0xFF and a last one headed 0x80 | 43 = 0xAB.
    EXPECT_EQ(out, (Bytes{0xFF, 7, 0xFF, 7, 0xAB, 7}));
    Bytes ramp(128);
    for (int i = 0; i < 128; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    out.assign(300, 0);
    out.resize(static_cast<std::size_t>(EncodeTGAPackets(out.data(), ramp.data(), 128, 1)));
    // 128 different values fit exactly one raw packet: a header of 0x7F and 128 bytes. An encoder
    // that split off the last value would need a second header and give 130 bytes.
    ASSERT_EQ(out.size(), 129u);
    EXPECT_EQ(out[0], 0x7F);
}

// ---- Reading ----

TEST(TgaRead, RowOrdersGiveTheSamePicture) {
    // 2 x 2 pixels, top row A B, bottom row C D.
    const Bytes A = {1, 2, 3}, B = {4, 5, 6}, C = {7, 8, 9}, D = {10, 11, 12};
    // Joins pixels in the order a file stores them, so each case below reads as the storage order
    // of A, B, C and D.
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        int descriptor;
        Bytes pixels;
    } cases[] = {
        {"top-left", 0x20, cat({A, B, C, D})},
        {"bottom-left", 0x00, cat({C, D, A, B})},
        {"top-right", 0x30, cat({B, A, D, C})},
        {"bottom-right", 0x10, cat({D, C, B, A})},
    };
    // Blue, green, red in the file: pixel A reads as red 3, green 2, blue 1.
    const Bytes want = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    // Each case stores the same picture in a different order and declares that order in its
    // descriptor, so one expected result serves them all. Four different pixels are needed: with
    // equal ones a flip the reader left out would go unnoticed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.width = 2;
        s.height = 2;
        s.descriptor = c.descriptor;
        s.pixels = c.pixels;
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), want);
        EXPECT_EQ(d.params.TgaXOrigin, 3);
        EXPECT_EQ(d.params.TgaYOrigin, 4);
    }
}

TEST(TgaRead, DepthsMapsAndRunsAcrossRows) {
    // 16 bits: 5 bits a channel, shifted up.
    {
        Spec s;
        s.width = 2;
        s.depth = 16;
        // Little-endian words: 0x001F sets the low five bits, blue, and 0x7C00 bits 10 to 14, red.
        // A level of 31 shifted up by three is 248, not 255.
        s.pixels = {0x1F, 0x00, 0x00, 0x7C};  // blue 31, red 31
        Decoded d;
        decode(make_tga(s), d);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{0, 0, 248, 248, 0, 0}));
        EXPECT_EQ(d.params.BitsPerSample, 5);
        EXPECT_EQ(d.params.SamplesPerPixel, 3);
    }
    // Grey, and run-length packets: a run that spans the end of a row goes on in the next.
    {
        Spec s;
        s.image_type = 11;
        s.depth = 8;
        s.width = 3;
        s.height = 2;
        // 0x00 is a raw packet of one, 0x84 a run of five. Row one takes 50, 200, 200 and uses up
        // two of the run; the other three fill row two. A decoder that started afresh at each row
        // would find no data for the second.
        s.pixels = {0x00, 50, 0x84, 200};  // 50, then 200 five times
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{50, 50, 50, 200, 200, 200, 200, 200, 200, 200, 200, 200,
                                           200, 200, 200, 200, 200, 200}));
        EXPECT_TRUE(d.params.TgaGrayscale);
        EXPECT_TRUE(d.params.TgaCompressed);
    }
    // A packet running past the picture stops at its last pixel.
    {
        Spec s;
        s.image_type = 10;
        s.width = 2;
        // 0xFF announces 128 pixels where the picture has two. The surplus is dropped and the file
        // still counts as good.
        s.pixels = {0xFF, 1, 2, 3};
        Decoded d;
        decode(make_tga(s), d);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{3, 2, 1, 3, 2, 1}));
    }
    // A colour map from its first index on; a 32-bit map's alpha gives the mask.
    {
        Spec s;
        s.image_type = 1;
        s.map_type = 1;
        s.map_first = 2;
        s.map_length = 2;
        s.map_bits = 32;
        // Entries are blue, green, red, alpha and start at index 2: pixel value 2 takes {10, 20,
        // 30, 0} and reads as red 30, green 20, blue 10 with alpha 0, and value 3 takes the second
        // entry with alpha 128. Value 0 lies below the map and comes out opaque.
        s.map = {10, 20, 30, 0, 40, 50, 60, 128};
        s.depth = 8;
        s.width = 3;
        s.pixels = {2, 3, 0};
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_FALSE(d.aborted);
        // Index 0 is not in the map: the stand-in 3-3-2 colour.
        EXPECT_EQ(rgb_of(d.bitmap), (Bytes{30, 20, 10, 60, 50, 40, 28, 28, 60}));
        ASSERT_TRUE(d.mask);
        EXPECT_EQ(alpha_of(*d.mask), (Bytes{0, 128, 255}));
        // Counts the map's own entries, not the highest index: with indexes 2 and 3 filled it is
        // 2.
        EXPECT_EQ(d.params.PaletteCount, 2);
        EXPECT_FALSE(d.params.TgaGrayscale);
    }
    // 15- and 16-bit and 24-bit maps.
    for (int bits : {15, 16, 24}) {
        SCOPED_TRACE(bits);
        Spec s;
        s.image_type = 9;
        s.map_type = 1;
        s.map_length = 1;
        s.map_bits = bits;
        // 0x7C00 is full red in five bits a channel, so the 15- and 16-bit maps both give 248, 0,
        // 0. The two pixels come from one run packet of index 0.
        s.map = bits == 24 ? Bytes{1, 2, 3} : Bytes{0x00, 0x7C};
        s.depth = 8;
        s.width = 2;
        s.pixels = {0x81, 0};
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(rgb_of(d.bitmap),
                  bits == 24 ? (Bytes{3, 2, 1, 3, 2, 1}) : (Bytes{248, 0, 0, 248, 0, 0}));
        // With 16-bit entries the top bit does not turn into a mask, and 24-bit entries have no
        // spare bits at all.
        EXPECT_FALSE(d.mask);
    }
    // One bit: 1 is white.
    {
        Spec s;
        s.image_type = 3;
        s.depth = 1;
        s.width = 10;
        // Ten pixels take two bytes, leaving six spare bits in the second. The file sets them, but
        // the decoded row holds 0xC0: the two real pixels kept and the spare bits cleared.
        s.pixels = {0xA5, 0xFF};
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_EQ(d.bitmap.PixelFormat(), pxBW1);
        EXPECT_EQ(d.bitmap.ScanLine(0)[0], 0xA5);
        EXPECT_EQ(d.bitmap.ScanLine(0)[1], 0xC0);
    }
}

// Packet counts above 64 use the seventh bit of the packet header: runs of 128 pixels and of
// 100 bytes of one-bit pixels, then raw packets of 70.
TEST(TgaRead, LongPacketsKeepTheirLength) {
    Spec colour;
    colour.image_type = 10;
    colour.width = 198;
    // 0xFF is a run of 128 and 0x45 a raw packet of 0x45 + 1 = 70, which together make the width
    // of 198.
    colour.pixels = {0xFF, 1, 2, 3, 0x45};
    for (int i = 0; i < 70; ++i) colour.pixels.insert(colour.pixels.end(), {9, 8, 7});
    Spec bits;
    bits.image_type = 11;
    bits.depth = 1;
    // Packets of one-bit pixels count bytes, not pixels: 0xE3 is a run of 0x63 + 1 = 100 bytes and
    // 0x45 heads 70 raw ones, so 170 bytes cover 1360 pixels.
    bits.width = 8 * 170;
    bits.pixels = {0xE3, 0xF0, 0x45};
    bits.pixels.resize(bits.pixels.size() + 70, 0x0F);
    for (const Spec& s : {colour, bits}) {
        SCOPED_TRACE(s.depth);
        Decoded d;
        decode(make_tga(s), d);
        ASSERT_FALSE(d.aborted);
        const Bytes rgb = rgb_of(d.bitmap);
        ASSERT_EQ(rgb.size(), 3u * s.width);
        for (int x = 0; x < s.width; ++x) {
            SCOPED_TRACE(x);
            // first means "as the run's pixel" for colour and "white" for one bit. The run byte
            // 0xF0 lights the left four of each eight pixels up to x = 800, the raw byte 0x0F the
            // right four after it. For colour the change comes at x = 128, where red goes from 3
            // to 7. Just the red byte is compared.
            const bool first = s.depth == 1 ? x < 800 ? x % 8 < 4 : x % 8 >= 4 : x < 128;
            const std::uint8_t want = s.depth == 1 ? (first ? 255 : 0) : first ? 3 : 7;
            ASSERT_EQ(rgb[3 * static_cast<std::size_t>(x)], want);
        }
    }
}

TEST(TgaRead, AlphaOfThirtyTwoBitPixels) {
    Spec s;
    s.depth = 32;
    s.width = 2;
    s.height = 2;
    s.descriptor = 0x08;  // bottom-up
    // The alpha bytes are 10, 20 in the row stored first, which is the bottom one, and 30, 40 in
    // the top row. The mask has to be flipped along with the colours, or it would lie upside down
    // over the picture.
    s.pixels = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 10, 11, 12, 40};
    Decoded d;
    decode(make_tga(s), d);
    ASSERT_TRUE(d.mask);
    EXPECT_EQ(alpha_of(*d.mask), (Bytes{30, 40, 10, 20}));  // rows as the picture's
    EXPECT_EQ(rgb_of(d.bitmap), (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    // Overwrites the fourth byte of each pixel: offsets 3, 7, 11 and 15.
    for (int i = 3; i < 16; i += 4) s.pixels[static_cast<std::size_t>(i)] = 0;
    Decoded none;
    decode(make_tga(s), none);
    EXPECT_FALSE(none.mask);  // nothing visible: no mask
    s.descriptor = 0;         // no alpha bits declared
    // The alpha bytes now hold a value that is not zero, so the absent mask is due to the
    // descriptor alone and not to the all-zero rule tested just above.
    for (int i = 3; i < 16; i += 4) s.pixels[static_cast<std::size_t>(i)] = 7;
    Decoded undeclared;
    decode(make_tga(s), undeclared);
    EXPECT_FALSE(undeclared.mask);
}

// Builds an extension area with the fields the reader takes up and zeros elsewhere. The date is
// not checked here, so a caller can pass one that does not exist.
Bytes extension(int month, int day, int year) {
    Bytes e(495, 0);
    // The area opens with its own size, little-endian: 0x01EF = 495.
    e[0] = 0xEF;
    e[1] = 0x01;
    std::memcpy(e.data() + 2, "Ann Author", 10);
    // Six 16-bit values from offset 367 on, low byte first: month, day, year, hour, minute,
    // second. For 2021 = 0x07E5 the bytes are E5 and 07.
    const int date[6] = {month, day, year, 13, 45, 30};
    for (int i = 0; i < 6; ++i) {
        e[static_cast<std::size_t>(367 + 2 * i)] = static_cast<std::uint8_t>(date[i]);
        e[static_cast<std::size_t>(368 + 2 * i)] = static_cast<std::uint8_t>(date[i] >> 8);
    }
    std::memcpy(e.data() + 379, "Job", 3);
    // The key colour is stored as blue 200, green 100, red 50, so it reads as TRGB{50, 100, 200}.
    e[471] = 200;
    e[472] = 100;
    e[473] = 50;
    e[474] = 3;  // aspect 3 / 2
    e[476] = 2;
    e[478] = 0x10;  // gamma 10000 / 0: ignored
    e[479] = 0x27;
    return e;
}

TEST(TgaRead, ExtensionAreaAndFooter) {
    Spec s;
    s.id = "picture id";
    s.pixels = {1, 2, 3};
    s.extension = extension(6, 15, 2021);
    Decoded d;
    decode(make_tga(s), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.TgaImageId, "picture id");
    EXPECT_EQ(d.params.TgaAuthor, "Ann Author");
    EXPECT_EQ(d.params.TgaJobName, "Job");
    EXPECT_EQ(d.params.TgaKeyColor, (TRGB{50, 100, 200}));
    EXPECT_DOUBLE_EQ(d.params.TgaAspectRatio, 1.5);
    // The area gives 10000 / 0 for gamma. A zero denominator says the field is not set, so the
    // default of 2.2 remains.
    EXPECT_DOUBLE_EQ(d.params.TgaGamma, 2.2);
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", d.params.TgaDate),
              "2021-06-15 13:45:30");

    // 31 February, no footer, an extension offset of 0: the defaults.
    const platform::TDateTime today = platform::Date();
    // Day 31 and month 2 are each in range on their own; only a check of the whole date turns them
    // down. The author from the same area still arrives, so a bad date costs the date alone.
    s.extension = extension(2, 31, 2021);
    Decoded feb;
    decode(make_tga(s), feb);
    EXPECT_EQ(feb.params.TgaDate, today);
    EXPECT_EQ(feb.params.TgaAuthor, "Ann Author");
    s.extension.clear();
    Decoded plain;
    decode(make_tga(s), plain);
    EXPECT_EQ(plain.params.TgaAuthor, "");
    EXPECT_DOUBLE_EQ(plain.params.TgaAspectRatio, 1.0);
    s.extension = extension(6, 15, 2021);
    Bytes zero = make_tga(s);
    // The footer's first four bytes, 26 from the end, are the extension offset. The area itself is
    // still in the file, so an empty author shows that the reader finds it through the offset.
    std::memset(zero.data() + zero.size() - 26, 0, 4);
    Decoded zeroed;
    decode(zero, zeroed);
    EXPECT_EQ(zeroed.params.TgaAuthor, "");

    // A stream shorter than a footer has none: the 21-byte file reads as it stands.
    Spec tiny;
    tiny.pixels = {9, 9, 9};
    const Bytes small = make_tga(tiny);
    ASSERT_LT(small.size(), 26u);
    Decoded t;
    decode(small, t);
    EXPECT_FALSE(t.aborted);
    EXPECT_EQ(rgb_of(t.bitmap), (Bytes{9, 9, 9}));
}

TEST(TgaRead, RefusalsAndShortFiles) {
    // A valid picture of two 24-bit pixels in one row, with exactly the 6 bytes it needs. Each
    // case spoils one aspect of it, so the refusal reported can be put down to that change.
    const auto base = [] {
        Spec s;
        s.width = 2;
        s.pixels = {1, 2, 3, 4, 5, 6};
        return s;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* refusal;
    };
    std::vector<Case> cases;
    // Starts from a new base for each case, so changes do not add up. The refusal text is compared
    // exactly: a file turned down for some other reason fails the test.
    auto add = [&](const char* name, const char* refusal, auto change) {
        Spec s = base();
        change(s);
        cases.push_back({name, make_tga(s), refusal});
    };
    const char* const kMap = "map cannot colour the pixels";
    add("unknown image type", "unknown image type", [](Spec& s) { s.image_type = 4; });
    add("unknown depth", "unknown depth", [](Spec& s) { s.depth = 12; });
    add("depth 4 has no decoding", "four-bit pixels", [](Spec& s) { s.depth = 4; });
    add("zero width", "SidesAllowed", [](Spec& s) { s.width = 0; });
    add("a colour map with an entry size of 8 bits", kMap, [](Spec& s) {
        s.image_type = 1;
        s.map_type = 1;
        s.map_length = 2;
        s.map_bits = 8;
        s.map = {1, 2};
        s.depth = 8;
    });
    // The map itself is valid here, with one 24-bit entry, which leaves the index width as the
    // reason for the refusal.
    add("16-bit indexes", kMap, [](Spec& s) {
        s.image_type = 1;
        s.map_type = 1;
        s.map_length = 1;
        s.map_bits = 24;
        s.map = {1, 2, 3};
        s.depth = 16;
    });
    // The map claims 60000 x 4 = 240000 bytes, while 6 bytes follow the header.
    add("a colour map past the end", "read past the end", [](Spec& s) {
        s.image_type = 1;
        s.map_type = 1;
        s.map_length = 60000;
        s.map_bits = 32;
        s.depth = 8;
    });
    add("a 65535 x 65535 picture", "SidesAllowed", [](Spec& s) {
        s.width = 0xFFFF;
        s.height = 0xFFFF;
    });
    // Within the side caps, just past the allowance: the 6 bytes after the header back 65536 +
    // 6 x 64 = 65920 pixels, or bytes of one-bit rows (1024 a row of 8192).
    using Change = std::function<void(Spec&)>;
    // rows is captured by value because the returned function outlives this call. Both makers
    // return Change, not their own lambda types, so that their results can stand in one list in
    // the loop further down.
    const auto colour = [](int rows) -> Change {
        return [rows](Spec& s) {
            s.width = 256;
            s.height = rows;
        };
    };
    const auto one_bit = [](int rows) -> Change {
        return [rows](Spec& s) {
            s.image_type = 3;
            s.depth = 1;
            s.width = 8192;
            s.height = rows;
        };
    };
    // 256 x 258 = 66048 pixels against an allowance of 65920; 257 rows make 65792 and pass.
    add("256 x 258 pixels over 6 bytes", "kTgaUnitsPerByte", colour(258));
    // 1024 bytes x 65 rows = 66560, above 65920; 64 rows make 65536 and pass.
    add("a one-bit 8192 x 65 picture over 6 bytes", "kTgaUnitsPerByte", one_bit(65));
    add("data end inside the first row", "data end in the first row",
        [](Spec& s) { s.pixels.resize(4); });
    cases.push_back({"a header cut short", Bytes{0, 0, 2, 0, 0}, "read past the end"});
    Bytes long_id = make_tga(base());
    // Patched after building, as make_tga takes the length from the ID itself. The header now
    // promises 200 bytes of ID where 6 bytes are left.
    long_id[0] = 200;  // the ID's length
    cases.push_back({"an image ID past the end", long_id, "read past the end"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        decode(c.file, d);
        EXPECT_TRUE(d.aborted);
        ASSERT_NE(d.refusal, nullptr);
        EXPECT_STREQ(d.refusal, c.refusal);
    }
    // One row less passes the allowance: the decoding then finds the first row unfinished.
    for (const Change& change : {colour(257), one_bit(64)}) {
        Spec s = base();
        change(s);
        Decoded d;
        decode(make_tga(s), d);
        EXPECT_STREQ(d.refusal, "data end in the first row");
    }
    // A map larger than the table is passed over whole: the pixels behind it read right.
    Spec big = base();
    big.image_type = 1;
    big.map_type = 1;
    // The map claims indexes 250 to 549 of a table that ends at 255, so its first six entries are
    // used and the other 294 are read past. Index 250 is entry 0 and index 255 is entry 5, whose
    // blue is 5. If the skip fell short, the leftover map bytes would be taken for pixels.
    big.map_first = 250;
    big.map_length = 300;
    big.map_bits = 24;
    for (int i = 0; i < 300; ++i)
        big.map.insert(big.map.end(), {static_cast<std::uint8_t>(i), 0, 0});
    big.depth = 8;
    big.pixels = {250, 255};
    Decoded d;
    decode(make_tga(big), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(rgb_of(d.bitmap), (Bytes{0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(d.params.PaletteCount, 256);
    // Pixels cut short: the rest stays black.
    Spec cut = base();
    // Two rows are declared and one is stored. Data ending after a complete first row is accepted,
    // unlike data ending inside it, which is refused above.
    cut.height = 2;
    Decoded c;
    decode(make_tga(cut), c);
    EXPECT_FALSE(c.aborted);
    EXPECT_EQ(rgb_of(c.bitmap), (Bytes{3, 2, 1, 6, 5, 4, 0, 0, 0, 0, 0, 0}));
}

TEST(TgaRead, HostileFixtures) {
    // No result is checked, as a fixture may be decoded or refused; the test is that decode
    // returns. A new file in the directory is picked up without a change here.
    for (const auto& entry : fs::directory_iterator(fs::path(TROVANE_TEST_DATA) / "tga")) {
        SCOPED_TRACE(entry.path().filename().string());
        Decoded d;
        decode(read_file(entry.path()), d);  // no crash, leak or giant allocation
    }
}

// ---- Writing ----

TEST(TgaWrite, HeaderByDepth) {
    const struct {
        const char* name;
        int bits_per_sample, samples;
        bool compressed, grey, alpha;
        int image_type, map_type, map_length, map_bits, depth, descriptor;
        bool compressed_after;
    } cases[] = {
        {"24 bits", 8, 3, false, false, false, 2, 0, 0, 0, 24, 0x20, false},
        {"24 bits compressed", 8, 3, true, false, false, 10, 0, 0, 0, 24, 0x20, true},
        {"32 bits, never compressed", 8, 3, true, false, true, 2, 0, 0, 0, 32, 0x28, false},
        {"8 bits mapped", 8, 1, true, false, false, 9, 1, 256, 24, 8, 0x20, true},
        {"8 bits grey declares no map", 8, 1, false, true, false, 3, 0, 0, 0, 8, 0x20, false},
        {"8 bits grey compressed", 8, 1, true, true, false, 11, 0, 0, 0, 8, 0x20, true},
        {"4 bits are written as 8 of 16 colours", 4, 1, false, false, false, 1, 1, 16, 24, 8, 0x20,
         false},
        {"1 bit, never compressed", 1, 1, true, false, false, 3, 0, 0, 0, 1, 0x20, false},
    };
    // Each case is checked twice: the header bytes against the table, then the file read back and
    // compared with the source. Run-length coding adds 8 to the image type: 2 becomes 10, 1
    // becomes 9, 3 becomes 11.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        fill_source(b, 9, 4, 2);
        TPxMask mask;
        mask.AllocateBits(9, 4, 8);
        mask.Fill(255);
        // One pixel differs from the opaque rest, so the mask read back shows that values were
        // stored, and at the right place.
        mask.SetPixel(1, 1, 100);
        mask.SetFull(false);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.bits_per_sample;
        p.SamplesPerPixel = c.samples;
        p.TgaCompressed = c.compressed;
        p.TgaGrayscale = c.grey;
        p.TgaImageId.clear();
        // Starts as true so that the check below holds only if encode reports success.
        bool aborted = true;
        const Bytes f = encode(b, p, c.alpha ? &mask : nullptr, &aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(f[0], 1);  // an empty ID is its NUL
        EXPECT_EQ(f[1], c.map_type);
        EXPECT_EQ(f[2], c.image_type);
        // Offsets 5 and 6 hold the map length, low byte first. The shift binds tighter than the |,
        // so no brackets are needed.
        EXPECT_EQ(f[5] | f[6] << 8, c.map_length);
        EXPECT_EQ(f[7], c.map_bits);
        EXPECT_EQ(f[16], c.depth);
        // 0x20 is top-left order; the 32-bit case adds its 8 alpha bits, giving 0x28.
        EXPECT_EQ(f[17], c.descriptor);
        EXPECT_EQ(f[18], 0);
        // The writer reports back through the parameters: a request for compression is cleared for
        // 32-bit and one-bit files, which it stores plain.
        EXPECT_EQ(p.TgaCompressed, c.compressed_after);
        Decoded d;
        decode(f, d);
        ASSERT_FALSE(d.aborted);
        // Grey files hold levels in place of the source colours, so there is no equality with b to
        // expect.
        if (c.grey) continue;
        if (c.bits_per_sample == 1) {
            EXPECT_EQ(Bytes(d.bitmap.ScanLine(0), d.bitmap.ScanLine(0) + 2),
                      (Bytes{0x1C, 0x00}));  // the lighter colour is white
        } else {
            EXPECT_EQ(rgb_of(d.bitmap), rgb_of(b));
        }
        EXPECT_EQ(d.mask != nullptr, c.alpha);
        if (c.alpha) {
            EXPECT_EQ(d.mask->GetPixel(1, 1), 100);
        }
    }
}

TEST(TgaWrite, ImageIdExtensionAndFooter) {
    TPxBitmap b;
    fill_source(b, 3, 2, 2);
    TIOParamsVals p(nullptr);
    p.TgaImageId = std::string(300, 'x');  // more than the length byte holds
    p.TgaAuthor = std::string(50, 'a');
    p.TgaJobName = "job";
    p.TgaGamma = 2.2;
    // As a fraction over 10000 this would need a numerator of 100000, and the field ends at 65535.
    // The writer has to pick another fraction, so the ratio is compared with a tolerance below.
    p.TgaAspectRatio = 10.0;  // past the 16-bit numerator of 1/10000 steps
    p.TgaKeyColor = TRGB{1, 2, 3};
    p.TgaDate = platform::EncodeDate(2020, 2, 29) + platform::EncodeTime(23, 59, 58, 0);
    p.TgaXOrigin = 7;
    const Bytes f = encode(b, p);
    // Header, the longest ID, footer and extension area. The comparison is strict because the
    // pixels come on top.
    ASSERT_GT(f.size(), 18u + 255u + 26u + 495u);
    EXPECT_EQ(f[0], 255);
    // The length byte allows 255 bytes and the last is the NUL, so 254 characters of the ID
    // survive, as the decoded value shows.
    EXPECT_EQ(f[18 + 254], 0);
    // The string is read up to its NUL, which is the file's last byte, so this checks the
    // signature, its end and its position at once.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()) + f.size() - 18),
              "TRUEVISION-XFILE.");
    // Two of the offset's four bytes are enough for a file this small. The extension area is
    // expected directly before the footer.
    const std::size_t ext = f[f.size() - 26] | f[f.size() - 25] << 8;
    EXPECT_EQ(ext, f.size() - 26 - 495);
    EXPECT_EQ(f[ext + 478] | f[ext + 479] << 8, 22000);
    EXPECT_EQ(f[ext + 480] | f[ext + 481] << 8, 10000);
    Decoded d;
    decode(f, d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.TgaImageId, std::string(254, 'x'));
    // The author is cut to 40 characters.
    EXPECT_EQ(d.params.TgaAuthor, std::string(40, 'a'));
    EXPECT_EQ(d.params.TgaJobName, "job");
    EXPECT_DOUBLE_EQ(d.params.TgaGamma, 2.2);
    EXPECT_NEAR(d.params.TgaAspectRatio, 10.0, 0.001);
    EXPECT_EQ(d.params.TgaKeyColor, (TRGB{1, 2, 3}));
    EXPECT_EQ(d.params.TgaXOrigin, 7);
    EXPECT_EQ(platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", d.params.TgaDate),
              "2020-02-29 23:59:58");
    EXPECT_EQ(rgb_of(d.bitmap), rgb_of(b));
}

TEST(TgaWrite, BlackAndWhiteAndRefusals) {
    TPxBitmap bw;
    bw.Allocate(9, 1, pxBW1);
    // Nine pixels with only the first and eighth set. The ninth falls into a second byte, so the
    // row also covers a width that is not a multiple of 8.
    bw.ScanLine(0)[0] = 0x81;
    TIOParamsVals p(nullptr);
    p.SamplesPerPixel = 3;
    Decoded d;
    decode(encode(bw, p), d);
    EXPECT_EQ(rgb_of(d.bitmap), rgb_of(bw));  // black and white 24-bit pixels
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    Decoded e;
    decode(encode(bw, p), e);
    EXPECT_EQ(rgb_of(e.bitmap), rgb_of(bw));

    TPxBitmap grey;
    // A grey source and one with no pixels are both refused: nothing is written and the abort flag
    // is set.
    grey.Allocate(2, 2, pxGray8);
    bool aborted = false;
    EXPECT_TRUE(encode(grey, p, nullptr, &aborted).empty());
    EXPECT_TRUE(aborted);
    TPxBitmap empty;
    EXPECT_TRUE(encode(empty, p, nullptr, &aborted).empty());
    EXPECT_TRUE(aborted);
}

TEST(TgaFrontEnd, AlphaChannelRoundTrip) {
    TImagingIO io;
    TPxBitmap& b = *io.WorkBitmap();
    fill_source(b, 4, 3, 0);
    // The channel lives in the bitmap here and not in a separate mask. Setting one pixel leaves
    // the others opaque, which the check of (0, 0) relies on.
    b.SetAlpha(1, 1, 60);
    // Three samples are asked for, yet the file carries alpha: the channel in the bitmap decides,
    // and the parameters read back give 4.
    io.Params().SamplesPerPixel = 3;
    io.Params().BitsPerSample = 8;
    platform::TMemoryStream s;
    io.SaveTGAStream(s);
    ASSERT_FALSE(io.AbortFlag());
    // Saving leaves the position at the end of the data, so the stream is rewound before each
    // read.
    s.SetPosition(0);
    TImagingIO back;
    back.LoadTGAStream(s);
    ASSERT_FALSE(back.AbortFlag());
    EXPECT_EQ(back.Params().FileFormat, fidTga);
    ASSERT_TRUE(back.WorkBitmap()->HasAlphaChannel());
    EXPECT_EQ(back.WorkBitmap()->GetAlpha(1, 1), 60);
    EXPECT_EQ(back.WorkBitmap()->GetAlpha(0, 0), 255);
    s.SetPosition(0);
    back.ReadStreamParamsAs(s, fidTga);
    EXPECT_FALSE(back.AbortFlag());
    EXPECT_EQ(back.Params().SamplesPerPixel, 4);
}

// ---- Peers ----

TEST(TgaPeerRead, FilesWrittenByPeersDecodeAsImageMagickDoes) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick missing";
    const bool netpbm = have("ppmtotga");
    const bool pillow = have_pillow();
    struct Case {
        std::string name;
        int colors;
        std::string command;  // %s the source PPM (or PNG with alpha), %o the TGA
        bool pillow_reads;
        bool alpha = false;
        bool magick_reads = true;  // ImageMagick takes 16-bit grey for 5-bit levels
    };
    // The placeholders are replaced as plain text, not by a printf, so the % in "50%" needs no
    // escape. Palette and mono cases start from a source with few colours.
    std::vector<Case> cases = {
        {"ppmtotga default", 0, "ppmtotga %s > %o", true},
        {"ppmtotga -mono", 2, "ppmtotga -mono %s > %o", true},
        {"ppmtotga -cmap", 30, "ppmtotga -cmap %s > %o", true},
        {"ppmtotga -rgb", 0, "ppmtotga -rgb %s > %o", true},
        {"ppmtotga -rgb -norle", 0, "ppmtotga -rgb -norle %s > %o", true},
        {"ppmtotga -cmap -norle", 30, "ppmtotga -cmap -norle %s > %o", true},
        {"ppmtotga -mono -norle", 2, "ppmtotga -mono -norle %s > %o", true},
        {"ImageMagick run-length", 0, "convert %s -compress RLE tga:%o", true},
        {"ImageMagick 16 bits", 0, "convert %s -depth 5 -define tga:bits-per-pixel=16 tga:%o",
         false},
        {"ImageMagick grey", 0, "convert %s -colorspace gray -type grayscale tga:%o", true},
        {"ImageMagick palette", 30, "convert %s -type palette tga:%o", true},
        {"ImageMagick 32 bits", 0,
         "convert %s -alpha set -channel A -evaluate set 50% +channel tga:%o", true, true},
        {"Pillow RGB", 0,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').save('%o')\"", true},
        {"Pillow RLE", 0,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').save('%o', "
         "compression='tga_rle')\"",
         true},
        {"Pillow P", 30,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('P').save('%o')\"",
         true},
        {"Pillow L", 0,
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('L').save('%o')\"",
         true},
        {"Pillow LA: grey and alpha in 16 bits", 0,
         "/usr/bin/python3 -c \"from PIL import Image; a = Image.open('%s').convert('LA'); "
         "a.putalpha(a.getchannel('L').point(lambda v: 255 - v)); a.save('%o')\"",
         true, true, false},
    };
    // Each orientation goes into the file's descriptor, which tests the row orders on files this
    // code did not build.
    for (const char* orient : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"})
        cases.push_back({std::string("ImageMagick -orient ") + orient, 0,
                         std::string("convert %s -orient ") + orient + " tga:%o", true});
    const fs::path ppm = work_dir() / "source.ppm";
    const fs::path tga = work_dir() / "peer.tga";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind from position 0 tests whether the command begins with the tool's name.
        const bool needs_netpbm = c.command.rfind("ppmtotga", 0) == 0;
        const bool needs_pillow = c.command.find("PIL") != std::string::npos;
        if ((needs_netpbm && !netpbm) || (needs_pillow && !pillow)) continue;
        TPxBitmap b;
        fill_source(b, 23, 11, c.colors);
        write_ppm(ppm, 23, 11, rgb_of(b));
        std::string cmd = c.command;
        // Replaces the first %s and the first %o, so a command may use each placeholder once.
        cmd.replace(cmd.find("%s"), 2, ppm.string());
        cmd.replace(cmd.find("%o"), 2, tga.string());
        // Without this, a tool that wrote nothing but reported success would leave the previous
        // case's file to be decoded.
        fs::remove(tga);
        ASSERT_TRUE(run(cmd)) << cmd;
        Decoded d;
        decode(read_file(tga), d);
        ASSERT_FALSE(d.aborted);
        // For these files Pillow is the only reference. The comparison includes alpha, and a pixel
        // with no mask counts as 255, the value an opaque picture has in RGBA.
        if (!c.magick_reads) {
            if (!pillow) continue;
            const Bytes rgba = pillow_decode(tga, true);
            Bytes ours;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 23; ++x) {
                    const TRGB p = d.bitmap.GetPixelRGB(x, y);
                    ours.insert(ours.end(),
                                {p.r, p.g, p.b,
                                 static_cast<std::uint8_t>(d.mask ? d.mask->GetPixel(x, y) : 255)});
                }
            EXPECT_EQ(ours, rgba) << "Pillow";
            continue;
        }
        // The reference is the peer's reading of the same TGA, not the source picture, so
        // conversions that lose colour, such as grey, can still be compared exactly.
        const Bytes theirs = magick_decode(tga);
        ASSERT_FALSE(theirs.empty());
        if (d.params.BitsPerSample == 5) {
            // Five bits a channel are kept shifted up (31 -> 248), where ImageMagick scales
            // them to the full range (31 -> 255): the stored bits compare.
            const Bytes ours = rgb_of(d.bitmap);
            bool same = ours.size() == theirs.size();
            for (std::size_t i = 0; same && i < ours.size(); ++i)
                same = (ours[i] >> 3) == (theirs[i] >> 3);
            EXPECT_TRUE(same) << "ImageMagick";
        } else {
            EXPECT_EQ(rgb_of(d.bitmap), theirs) << "ImageMagick";
        }
        if (c.alpha) {
            ASSERT_TRUE(d.mask);
            const Bytes rgba = magick_decode(tga, true);
            // The size is checked first, since the loop indexes rgba without further tests: 23 x
            // 11 pixels of 4 bytes, with alpha at offset 3 of each.
            bool same = rgba.size() == 23u * 11u * 4u;
            for (int y = 0; same && y < 11; ++y)
                for (int x = 0; x < 23; ++x)
                    same &= rgba[4 * (static_cast<std::size_t>(y) * 23 + x) + 3] ==
                            d.mask->GetPixel(x, y);
            EXPECT_TRUE(same) << "alpha";
        }
        if (pillow && c.pillow_reads) {
            EXPECT_EQ(rgb_of(d.bitmap), pillow_decode(tga)) << "Pillow";
        }
    }
}

TEST(TgaWrite, PeersReadWhatWeWrite) {
    const bool magick = have("convert");
    const bool netpbm = have("tgatoppm");
    const bool pillow = have_pillow();
    if (!magick && !netpbm && !pillow) GTEST_SKIP() << "no peer tool";
    // The colour counts fit the depth being written, 200 in a 256-entry map and 16 in 16, so the
    // palette loses nothing and peers must return the source pixels exactly.
    const struct {
        const char* name;
        int bits_per_sample, samples;
        bool rle, alpha;
        int colors;
    } cases[] = {
        {"24 bits", 8, 3, false, false, 0},
        {"24 bits compressed", 8, 3, true, false, 0},
        {"8 bits mapped", 8, 1, false, false, 200},
        {"8 bits mapped compressed", 8, 1, true, false, 200},
        {"16 colours", 4, 1, true, false, 16},
        {"1 bit", 1, 1, false, false, 2},
        {"32 bits with alpha", 8, 3, false, true, 0},
    };
    const fs::path path = work_dir() / "ours.tga";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        fill_source(b, 45, 17, c.colors);
        TPxMask mask;
        mask.AllocateBits(45, 17, 8);
        // A slope in both directions, from 0 at the top left to 44 x 5 + 16 = 236, so a mask that
        // was flipped or shifted would not match.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 45; ++x) mask.SetPixel(x, y, (x * 5 + y) & 0xFF);
        mask.SetFull(false);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.bits_per_sample;
        p.SamplesPerPixel = c.samples;
        p.TgaCompressed = c.rle;
        bool aborted = true;
        write_file(path, encode(b, p, c.alpha ? &mask : nullptr, &aborted));
        ASSERT_FALSE(aborted);
        Bytes want = rgb_of(b);
        if (c.bits_per_sample == 1) {
            // The darker of the two colours is black, the lighter white.
            for (std::size_t i = 0; i < want.size(); i += 3) {
                // The red byte alone tells the two colours apart: the one with red 0 becomes
                // black, the other white.
                const std::uint8_t v = want[i] == 0 ? 0 : 255;
                want[i] = want[i + 1] = want[i + 2] = v;
            }
        }
        // ImageMagick and tgatoppm read no one-bit files.
        if (magick && c.bits_per_sample != 1) {
            EXPECT_EQ(magick_decode(path), want) << "ImageMagick";
        }
        if (netpbm && c.bits_per_sample != 1) {
            EXPECT_EQ(netpbm_decode("tgatoppm", path), want) << "tgatoppm";
        }
        if (pillow) {
            EXPECT_EQ(pillow_decode(path), want) << "Pillow";
        }
        if (c.alpha && magick) {
            const Bytes rgba = magick_decode(path, true);
            bool same = rgba.size() == 45u * 17u * 4u;
            // Compares with the formula that filled the mask, so the alpha is checked against the
            // input and not against our own reader.
            for (int y = 0; same && y < 17; ++y)
                for (int x = 0; x < 45; ++x)
                    same &= rgba[4 * (static_cast<std::size_t>(y) * 45 + x) + 3] ==
                            ((x * 5 + y) & 0xFF);
            EXPECT_TRUE(same) << "alpha";
        }
    }
}

}  // namespace
