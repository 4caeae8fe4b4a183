/*
 * Checks icon and cursor reading and writing down to single bytes. The reading tests describe a
 * picture as an Image, let make_icon turn it into file bytes and pass these to read, which gathers
 * bitmap, parameters, mask and refusal text in a Read. The writing tests go the other way:
 * write_icon returns the bytes, which are looked at by offset or fed back to read. The peer tests
 * compare our pixels with those of icotool and ImageMagick as RGBA bytes and skip when a tool is
 * missing. They share one working folder, so file names must not clash.
 */
#include "io/ico_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::append_le16;
using testkit::append_le32;
using testkit::Bytes;
using peer_files::have;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;

// One image of a hand-made icon or cursor.
struct Image {
    // A side of 256 does not fit the byte and is stored as 0. The reader is expected to report 256
    // in IcoSizes but to take the picture's size from the header.
    int entry_w = 2, entry_h = 2;  // directory bytes
    // With word6 at 0 an icon's bit count is worked out from this, so 16 gives 4 bits; with both
    // at 0 the header's bit count is used.
    int colors = 0;
    int word4 = 1, word6 = 0;  // planes and bits, or the hot spot
    // The header states twice the picture's height, as colour rows and AND rows are counted
    // together: 4 stands for a picture of 2 rows.
    int header_w = 2, header_h = 4;
    int bits = 24;  // header bit count
    // Changes the stated size alone; image_data writes 40 header bytes whatever this says.
    std::uint32_t header_size = 40;
    std::uint32_t compression = 0;
    Bytes table;    // stored colour table
    Bytes xor_rows;
    Bytes and_rows;
    std::int32_t size_delta = 0;  // added to the directory's size field
    std::uint32_t offset_override = 0;
};

// Writes a 40-byte header, then table, colour rows and AND rows back to back. Nothing is checked
// or padded here, so rows must arrive bottom row first and padded to 4 bytes, and a test can cut a
// part short by shrinking its vector.
Bytes image_data(const Image& im) {
    Bytes d;
    append_le32(d, im.header_size);
    append_le32(d, static_cast<std::uint32_t>(im.header_w));
    append_le32(d, static_cast<std::uint32_t>(im.header_h));
    append_le16(d, 1);
    append_le16(d, static_cast<std::uint32_t>(im.bits));
    append_le32(d, im.compression);
    append_le32(d, 0);
    append_le32(d, 3780);  // 96 dpi
    append_le32(d, 3780);
    append_le32(d, 0);
    append_le32(d, 0);
    d.insert(d.end(), im.table.begin(), im.table.end());
    d.insert(d.end(), im.xor_rows.begin(), im.xor_rows.end());
    d.insert(d.end(), im.and_rows.begin(), im.and_rows.end());
    return d;
}

// Lays out the 6-byte file header, a 16-byte entry per image and then the image data in the same
// order. The entries come before the data, so the data is collected on the way and the running
// offset tells where each image will land: with three images the first starts at 6 + 48 = 54.
Bytes make_icon(const std::vector<Image>& images, int type = 1) {
    Bytes f;
    append_le16(f, 0);
    append_le16(f, static_cast<std::uint32_t>(type));
    append_le16(f, static_cast<std::uint32_t>(images.size()));
    std::vector<Bytes> data;
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const Image& im : images) {
        data.push_back(image_data(im));
        f.push_back(static_cast<std::uint8_t>(im.entry_w));
        f.push_back(static_cast<std::uint8_t>(im.entry_h));
        f.push_back(static_cast<std::uint8_t>(im.colors));
        f.push_back(0);
        append_le16(f, static_cast<std::uint32_t>(im.word4));
        append_le16(f, static_cast<std::uint32_t>(im.word6));
        append_le32(f, static_cast<std::uint32_t>(static_cast<std::int64_t>(data.back().size()) +
                                            im.size_delta));
        append_le32(f, im.offset_override != 0 ? im.offset_override : offset);
        offset += static_cast<std::uint32_t>(data.back().size());
    }
    for (const Bytes& d : data) f.insert(f.end(), d.begin(), d.end());
    return f;
}

// A 24-bit image of w x h with pixel (x, y) = (x, y, 7) in rgb.
Image rgb_image(int w, int h) {
    // Rows go in bottom row first and pixels as blue, green, red. Entry and header agree here;
    // tests then change single fields to make them differ.
    Image im;
    im.entry_w = w;
    im.entry_h = h;
    im.header_w = w;
    im.header_h = 2 * h;
    im.bits = 24;
    im.word6 = 24;
    // A row is padded to a multiple of 4 bytes: 3 pixels take 9 bytes and become 12, 2 pixels take
    // 6 and become 8.
    const int row = (w * 3 + 3) / 4 * 4;
    for (int k = 0; k < h; ++k) {
        const int y = h - 1 - k;
        for (int x = 0; x < w; ++x)
            im.xor_rows.insert(im.xor_rows.end(),
                               {7, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x)});
        for (int i = w * 3; i < row; ++i) im.xor_rows.push_back(0);
    }
    im.and_rows.assign(static_cast<std::size_t>(4 * h), 0);
    return im;
}

// What one read leaves behind. Each file gets a fresh one, because read does not clear aborted
// itself and params carries settings such as IcoImageIndex into the reader.
struct Read {
    TPxBitmap bitmap;
    TIOParamsVals params{nullptr};
    std::unique_ptr<TPxMask> mask;
    bool aborted = false;
    const char* refusal = nullptr;  // the check that refused the file
};

void read(const Bytes& file, Read& r, bool cursor = false, bool params_only = false) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxIOProgress p;
    p.AbortFlag = &r.aborted;
    if (cursor)
        ReadCUR(s, r.bitmap, r.params, p, params_only, r.mask, false);
    else
        ReadICO(s, r.bitmap, r.params, p, params_only, r.mask, false);
    r.refusal = p.Refusal;
}

// The three entries cover the three sources of a bit count: the entry's own 24, 16 colours giving
// 4, and the header's 24 when the entry says nothing. Image 1 is decoded in the same call, so
// directory and picture are checked together.
TEST(IcoRead, DirectoryFillsSizesAndBitCounts) {
    Image a = rgb_image(2, 2);
    Image b = rgb_image(3, 1);
    b.word6 = 0;
    b.colors = 16;  // bits from the colour count
    Image c = rgb_image(1, 1);
    c.word6 = 0;    // neither bits nor colours
    c.entry_w = 0;  // 256 as the directory stores it, the header says 1
    Read r;
    // A marker that none of the entries gives. Slot 3 must still hold 9 afterwards, since the
    // directory has three entries, while its size must read 0.
    r.params.IcoBitCounts.fill(9);
    r.params.IcoImageIndex = 1;
    read(make_icon({a, b, c}), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.IcoSizes[0].Width, 2);
    EXPECT_EQ(r.params.IcoSizes[1].Width, 3);
    EXPECT_EQ(r.params.IcoSizes[1].Height, 1);
    EXPECT_EQ(r.params.IcoSizes[2].Width, 256);
    EXPECT_EQ(r.params.IcoSizes[3].Width, 0);
    EXPECT_EQ(r.params.IcoBitCounts[0], 24);
    EXPECT_EQ(r.params.IcoBitCounts[1], 4);
    EXPECT_EQ(r.params.IcoBitCounts[2], 24);
    EXPECT_EQ(r.params.IcoBitCounts[3], 9);
    EXPECT_EQ(r.bitmap.Width(), 3);
    // TRGB lists blue, green, red, so the pixel rgb_image makes at x = 2, y = 0 is 7, 0, 2.
    EXPECT_EQ(r.bitmap.GetPixelRGB(2, 0), (TRGB{7, 0, 2}));
    EXPECT_EQ(r.params.XDpi, 96);
    EXPECT_EQ(r.mask, nullptr);  // 24 bits carry no transparency

    // The 256 entry takes the header's width.
    Read last;
    last.params.IcoImageIndex = 2;
    read(make_icon({a, b, c}), last);
    EXPECT_EQ(last.bitmap.Width(), 1);
}

TEST(IcoRead, SizeFromHeaderWhenTheEntryDisagrees) {
    Image im = rgb_image(48, 48);
    im.entry_w = im.entry_h = 32;
    Read r;
    read(make_icon({im}), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 48);
    EXPECT_EQ(r.bitmap.Height(), 48);
}

// An index past the last entry is not an error: the reader returns without raising the abort flag,
// and the 77 set beforehand shows that the parameters were left alone.
TEST(IcoRead, IndexOutsideTheDirectoryChangesNothing) {
    Read r;
    r.params.IcoImageIndex = 3;
    r.params.Width = 77;
    read(make_icon({rgb_image(2, 2)}), r);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.params.Width, 77);
    EXPECT_TRUE(r.bitmap.IsEmpty());
}

// 2 x 1, 1 bit: stored bits 0 and 1, the first pixel transparent.
Image one_bit_image() {
    // Bits count from the high end: 0x40 is 01 for the two pixels, and 0x80 is 10 in the AND row.
    // The table holds black, then white, four bytes a colour, and the header height of 2 stands
    // for one row.
    Image im;
    im.entry_w = 2;
    im.entry_h = 1;
    im.header_w = 2;
    im.header_h = 2;
    im.bits = 1;
    im.word6 = 0;
    im.colors = 2;
    im.table = {0, 0, 0, 0, 255, 255, 255, 0};
    im.xor_rows = {0x40, 0, 0, 0};
    im.and_rows = {0x80, 0, 0, 0};
    return im;
}

TEST(IcoRead, OneBitTransparentPixelsShowTheBackground) {
    for (const TRGB bg : {TRGB{255, 255, 255}, TRGB{0, 0, 0}}) {
        Read r;
        r.params.IcoBackgroundColor = bg;
        read(make_icon({one_bit_image()}), r);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bitmap.PixelFormat(), pxBW1);
        EXPECT_EQ(r.bitmap.GetPixelAsRGB(0, 0), bg);
        EXPECT_EQ(r.bitmap.GetPixelAsRGB(1, 0), (TRGB{255, 255, 255}));
        ASSERT_NE(r.mask, nullptr);
        EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
        EXPECT_EQ(r.mask->GetPixel(1, 0), 255);
    }
}

TEST(IcoRead, OneBitTablesOfOtherColours) {
    // Stored bits 0, 1 with the first pixel transparent, on a white background.
    const struct {
        const char* name;
        Bytes table;
        TPxPixelFormat format;
        TRGB first, second;
    } kCases[] = {
        {"white, black", {255, 255, 255, 0, 0, 0, 0, 0}, pxBW1, {0, 0, 0}, {0, 0, 0}},
        {"two colours", {10, 20, 30, 0, 40, 50, 60, 0}, pxRGB24, {255, 255, 255}, {40, 50, 60}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Image im = one_bit_image();
        im.table = c.table;
        Read r;
        read(make_icon({im}), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.GetPixelAsRGB(0, 0), c.first);
        EXPECT_EQ(r.bitmap.GetPixelAsRGB(1, 0), c.second);
        ASSERT_NE(r.mask, nullptr);
        EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
    }
    // A cursor whose count gives a table of one entry: no second colour, black and white.
    Image one = one_bit_image();
    // One entry is 4 bytes, so the colour rows start 4 bytes after the header, and a reader that
    // took two entries would eat them as a colour. Index 1 has no stored colour then and is
    // expected to come out white.
    one.colors = 1;
    one.table = {0, 0, 0, 0};
    one.word4 = one.word6 = 0;
    Read r;
    read(make_icon({one}, 2), r, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.PixelFormat(), pxBW1);
    EXPECT_EQ(r.bitmap.GetPixelAsRGB(1, 0), (TRGB{255, 255, 255}));
}

TEST(IcoRead, PaletteAndAlphaDepths) {
    // 4 bits, 3 x 1: indexes 1, 2, 1; the last pixel transparent.
    Image four;
    four.entry_w = 3;
    four.entry_h = 1;
    four.header_w = 3;
    four.header_h = 2;
    four.bits = 4;
    four.word6 = 4;
    // A 4-bit table has 16 entries of 4 bytes, blue first, so byte 10 is 2 * 4 + 2, the red of
    // entry 2.
    four.table.assign(64, 0);
    four.table[4] = 10;   // index 1: blue 10
    four.table[10] = 20;  // index 2: red 20
    four.xor_rows = {0x12, 0x10, 0, 0};
    four.and_rows = {0x20, 0, 0, 0};
    Read r;
    r.params.IcoBackgroundColor = TRGB{1, 2, 3};
    read(make_icon({four}), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), (TRGB{10, 0, 0}));
    EXPECT_EQ(r.bitmap.GetPixelRGB(1, 0), (TRGB{0, 0, 20}));
    EXPECT_EQ(r.bitmap.GetPixelRGB(2, 0), (TRGB{1, 2, 3}));
    EXPECT_EQ(r.params.PaletteCount, 16);
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.mask->GetPixel(2, 0), 0);

    // 32 bits: alpha from the fourth byte; all opaque gives no mask.
    Image deep;
    deep.entry_w = 1;
    deep.entry_h = 1;
    deep.header_w = 1;
    deep.header_h = 2;
    deep.bits = 32;
    deep.word6 = 32;
    deep.xor_rows = {1, 2, 3, 100};
    deep.and_rows = {0, 0, 0, 0};
    Read a;
    read(make_icon({deep}), a);
    ASSERT_NE(a.mask, nullptr);
    EXPECT_EQ(a.mask->GetPixel(0, 0), 100);
    EXPECT_EQ(a.params.SamplesPerPixel, 4);
    deep.xor_rows[3] = 255;
    Read opaque;
    read(make_icon({deep}), opaque);
    EXPECT_EQ(opaque.mask, nullptr);
}

// The icon reader, given a stream that starts with BM, has to read it as a bitmap file. The pixels
// start at 14 + 40 = 54 and take one padded row of 4 bytes.
TEST(IcoRead, BmpStreamReadsAsBmp) {
    Bytes f = {'B', 'M'};
    append_le32(f, 14 + 40 + 4);
    append_le32(f, 0);
    append_le32(f, 14 + 40);
    const Image im = rgb_image(1, 1);
    Bytes d = image_data(im);
    d[8] = 1;  // a BMP header states the picture's own height
    d.resize(40);
    f.insert(f.end(), d.begin(), d.end());
    f.insert(f.end(), {9, 8, 7, 0});
    Read r;
    read(f, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), (TRGB{9, 8, 7}));
}

// A one-image icon (type 1) or cursor (type 2) of a 2 x 2 24-bit image after Change.
template <class Change>
Bytes changed(int type, Change&& change) {
    Image im = rgb_image(2, 2);  // 64 bytes: the header, two rows of 8, the AND rows
    change(im);
    return make_icon({im}, type);
}

// Each check of the icon and cursor readers with a file that reaches it and no earlier one.
TEST(IcoRead, EachCheckRefusesItsFixture) {
    Bytes long_directory = changed(1, [](Image&) {});
    long_directory[4] = 10;  // ten entries, the file holds 80 bytes after the header
    const auto wide = [](Image& im) {
        im.entry_w = 0;  // from the header
        im.header_w = (1 << 20) + 1;
    };
    const auto rows_cut = [](Image& im) {
        im = rgb_image(4, 4);
        im.xor_rows.resize(20);
        im.and_rows.clear();
    };
    // A file has to pass the checks that come before the one it names, so changing their order in
    // a reader can change the reason. The numbers build on a 64-byte image at offset 22: a delta
    // of -64 states 0 bytes, -44 leaves 20, too few for the header, and 1 reaches one byte past
    // the end.
    const struct {
        const char* name;
        Bytes file;
        // Picks the reader. Clearing the header's bits is enough to leave a cursor without a bit
        // count, because its word6 is the hot spot; an icon needs word6 at 0 as well.
        bool cursor;
        const char* reason;
    } cases[] = {
        {"header cut short", {0, 0, 1}, false, "read past the end"},
        {"directory past the end", long_directory, false, "directory past the end"},
        {"offset inside the directory", changed(1, [](Image& im) { im.offset_override = 8; }),
         false, "entry offset"},
        {"offset past the end", changed(1, [](Image& im) { im.offset_override = 100000; }), false,
         "entry offset"},
        {"size 0", changed(1, [](Image& im) { im.size_delta = -64; }), false, "entry size"},
        {"size past the end", changed(1, [](Image& im) { im.size_delta = 1; }), false,
         "entry size"},
        {"size far past the end", changed(1, [](Image& im) { im.size_delta = 0x7FFFFFF0; }),
         false, "entry size"},
        {"image header past the entry", changed(1, [](Image& im) { im.size_delta = -44; }), false,
         "read past the end"},
        {"header size 12", changed(1, [](Image& im) { im.header_size = 12; }), false,
         "header size below 40"},
        {"header size past the entry", changed(1, [](Image& im) { im.header_size = 1000; }),
         false, "skip past the end"},
        {"no bit count anywhere", changed(1, [](Image& im) { im.bits = im.word6 = 0; }), false,
         "no bit count"},
        {"2 bits", changed(1, [](Image& im) { im.bits = 2; }), false, "bit count not decoded"},
        {"compressed", changed(1, [](Image& im) { im.compression = 1; }), false,
         "compressed image"},
        {"width past 2^20", changed(1, wide), false, "SidesAllowed"},
        {"rows cut short", changed(1, rows_cut), false, "rows past the entry"},
        {"cursor: offset inside the directory",
         changed(2, [](Image& im) { im.offset_override = 8; }), true, "entry offset"},
        {"cursor: header size 12", changed(2, [](Image& im) { im.header_size = 12; }), true,
         "header size below 40"},
        {"cursor: no bit count", changed(2, [](Image& im) { im.bits = 0; }), true,
         "no bit count"},
        {"cursor: compressed", changed(2, [](Image& im) { im.compression = 1; }), true,
         "compressed image"},
        {"cursor: width past 2^20", changed(2, wide), true, "SidesAllowed"},
        {"cursor: rows cut short", changed(2, rows_cut), true, "rows past the entry"},
        {"cursor: 2 bits, colour table cut short", changed(2, [](Image& im) {
             // Two bits mean four colours, so 16 bytes of table. With 8 bytes and no rows the
             // entry ends inside the table. The last case keeps its 24 bytes of rows, enough to
             // pass as a table, and so gets as far as the check of the bit count.
             im.bits = 2;
             im.table = Bytes(8, 0);
             im.xor_rows.clear();
             im.and_rows.clear();
         }),
         true, "colour table past the entry"},
        {"cursor: 2 bits", changed(2, [](Image& im) { im.bits = 2; }), true,
         "bit count not decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        read(c.file, r, c.cursor);
        EXPECT_TRUE(r.aborted);
        EXPECT_STREQ(r.refusal, c.reason);
        EXPECT_TRUE(r.bitmap.IsEmpty());
    }
}

TEST(CurRead, HotSpotMaskAndSizeFromHeader) {
    Image im = one_bit_image();
    im.and_rows = {0, 0, 0, 0};
    im.word4 = 5;
    im.word6 = 7;
    im.entry_w = im.entry_h = 0;  // from the header
    Read r;
    read(make_icon({im}, 2), r, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.CurHotSpotX, 5);
    EXPECT_EQ(r.params.CurHotSpotY, 7);
    EXPECT_EQ(r.bitmap.Width(), 2);
    EXPECT_EQ(r.bitmap.Height(), 1);
    // A cursor always returns its mask.
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.mask->GetPixel(0, 0), 255);
    EXPECT_EQ(r.mask->GetPixel(1, 0), 255);
}

// Taken at its word, a count of 16 would mean 64 bytes of table instead of 8, and the rows would
// be looked for 56 bytes too late.
TEST(CurRead, ColourCountAboveTheDepthKeepsTheRowsInPlace) {
    Image im = one_bit_image();
    im.colors = 16;  // a 1-bit table has 2 entries whatever the directory says
    im.word4 = im.word6 = 0;
    Read r;
    r.params.CurBackgroundColor = TRGB{0, 0, 0};
    read(make_icon({im}, 2), r, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.PaletteCount, 2);
    EXPECT_EQ(r.bitmap.GetPixelAsRGB(1, 0), (TRGB{255, 255, 255}));
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
}

// ---- Writing ----

TPxBitmap& fill_rgb(TPxBitmap& b, int w, int h) {
    // Blue grows by 8 with x and green with y, so neighbouring pixels differ. The byte wraps, so
    // column 32 has blue 0 again.
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 200});
    return b;
}

// The writer gets its count from sizes, so bits needs at least as many items. The result is
// copied, as the stream ends with this call.
Bytes write_icon(TPxBitmap& b, TIOParamsVals& params, std::vector<TIOParamsVals::TIcoSize> sizes,
                 std::vector<std::int32_t> bits, bool* aborted = nullptr) {
    platform::TMemoryStream out;
    bool abort = false;
    TPxIOProgress p;
    p.AbortFlag = &abort;
    WriteICO(out, b, params, p, sizes.data(), bits.data(), static_cast<int>(sizes.size()));
    if (aborted != nullptr) *aborted = abort;
    const auto* m = static_cast<const std::uint8_t*>(out.Memory());
    return Bytes(m, m + out.Size());
}

TEST(IcoWrite, DirectoryEntriesAndSizes) {
    TPxBitmap b;
    fill_rgb(b, 20, 20);
    TIOParamsVals params(nullptr);
    params.SetXDpi(96);
    params.SetYDpi(96);
    const Bytes f = write_icon(b, params, {{16, 16}, {32, 32}, {256, 256}}, {4, 32, 24});
    ASSERT_GE(f.size(), 6u + 48);
    EXPECT_EQ(f[4], 3);
    // Entries are 16 bytes from offset 6, so the three start at 6, 22 and 38. Byte 0 is the width,
    // 1 the height, 2 the colour count, 4 the planes and 6 the bits. The 4-bit entry states 16
    // colours and leaves planes and bits at 0.
    const std::uint8_t* e0 = f.data() + 6;
    EXPECT_EQ((Bytes{e0[0], e0[1], e0[2], e0[4], e0[6]}), (Bytes{16, 16, 16, 0, 0}));
    const std::uint8_t* e1 = f.data() + 22;
    EXPECT_EQ((Bytes{e1[0], e1[1], e1[2], e1[4], e1[6]}), (Bytes{32, 32, 0, 1, 32}));
    const std::uint8_t* e2 = f.data() + 38;
    EXPECT_EQ((Bytes{e2[0], e2[1], e2[6]}), (Bytes{0, 0, 24}));
    EXPECT_EQ(params.PaletteCount, 16);

    // Read back: every image at its size.
    for (int i = 0; i < 3; ++i) {
        Read r;
        r.params.IcoImageIndex = i;
        read(f, r);
        ASSERT_FALSE(r.aborted) << i;
        EXPECT_EQ(r.bitmap.Width(), i == 0 ? 16 : (i == 1 ? 32 : 256));
    }
}

// An alpha of 10 counts as transparent. At 4 and 8 bits the pixel gets index 0 and a set AND bit;
// at 24 bits no AND bit is written, in line with the reader, which returns no mask for 24 bits.
TEST(IcoWrite, TransparentPixelsGetIndexZeroAndAnAndBit) {
    TPxBitmap b;
    fill_rgb(b, 4, 1);
    b.SetAlpha(1, 0, 10);
    for (int bits : {4, 8, 24}) {
        SCOPED_TRACE(bits);
        TIOParamsVals params(nullptr);
        const Bytes f = write_icon(b, params, {{4, 1}}, {bits});
        // The image starts at 6 + 16 = 22, followed by 40 bytes of header and the palette: 16 or
        // 256 colours of 4 bytes.
        const std::size_t data = 22 + 40 + (bits == 4 ? 64 : (bits == 8 ? 1024 : 0));
        // Four pixels take 12 bytes at 24 bits, and 4 bytes with padding at 4 or 8 bits. The
        // height is 1, so the AND row follows at once.
        const std::size_t row = bits == 24 ? 12 : 4;
        ASSERT_GE(f.size(), data + row + 4);
        const std::uint8_t and_byte = f[data + row];
        if (bits == 24) {
            EXPECT_EQ(and_byte, 0);
        } else {
            EXPECT_EQ(and_byte, 0x40);
            const int index = bits == 4 ? (f[data] & 0x0F) : f[data + 1];
            EXPECT_EQ(index, 0);
        }
        Read r;
        read(f, r);
        ASSERT_FALSE(r.aborted);
        if (bits != 24) {
            ASSERT_NE(r.mask, nullptr);
            EXPECT_EQ(r.mask->GetPixel(1, 0), 0);
            EXPECT_EQ(r.mask->GetPixel(0, 0), 255);
        }
    }
}

// The picture's own format must not decide how rows are stored, since a reader goes by the stated
// depth. A width of 9 makes a 1-bit row run into a second byte.
TEST(IcoWrite, RowsFollowTheDepthTheEntryDeclares) {
    // A 1-bit image of a colour picture, and 24 bits of a black-and-white one.
    TPxBitmap colour;
    colour.Allocate(9, 2, pxRGB24);
    colour.Fill(0);
    colour.SetPixelRGB(3, 1, TRGB{255, 255, 255});
    TIOParamsVals params(nullptr);
    Read one;
    read(write_icon(colour, params, {{9, 2}}, {1}), one);
    ASSERT_FALSE(one.aborted);
    ASSERT_EQ(one.bitmap.PixelFormat(), pxBW1);
    EXPECT_EQ(one.bitmap.GetPixelAsRGB(3, 1), (TRGB{255, 255, 255}));
    EXPECT_EQ(one.bitmap.GetPixelAsRGB(4, 1), (TRGB{0, 0, 0}));

    TPxBitmap bw;
    bw.Allocate(9, 2, pxBW1);
    bw.SetPixelRGB(0, 0, TRGB{0, 0, 0});
    // 0x80 is the leftmost pixel and a set bit is white, so pixel 0 turns white here, over the
    // black set just before.
    bw.ScanLine(0)[0] = 0x80;
    TIOParamsVals bw_params(nullptr);
    Read deep;
    read(write_icon(bw, bw_params, {{9, 2}}, {24}), deep);
    ASSERT_FALSE(deep.aborted);
    EXPECT_EQ(deep.bitmap.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(deep.bitmap.GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(bw_params.BitsPerSample, 1);
    EXPECT_EQ(bw_params.SamplesPerPixel, 1);
}

// Refused are an empty list, a side of 300, since the byte ends at 255 and 0 stands for 256, and a
// side of 0, which would be taken for 256. The stream must stay empty, so the checks have to come
// before the first write.
TEST(IcoWrite, RefusesWhatTheDirectoryCannotHold) {
    TPxBitmap b;
    fill_rgb(b, 4, 4);
    for (const auto& sizes :
         {std::vector<TIOParamsVals::TIcoSize>{}, std::vector<TIOParamsVals::TIcoSize>{{300, 16}},
          std::vector<TIOParamsVals::TIcoSize>{{16, 0}}}) {
        TIOParamsVals params(nullptr);
        bool aborted = false;
        const Bytes f =
            write_icon(b, params, sizes, std::vector<std::int32_t>(sizes.size(), 24), &aborted);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(f.empty());
    }
}

TEST(IcoFrontEnd, SavesTheLeadingSizesAndCountsPages) {
    TImagingIO io;
    fill_rgb(*io.WorkBitmap(), 40, 40);
    // The list ends at its first empty slot; clearing the array first keeps slots after the second
    // from adding images.
    io.Params().IcoSizes.fill({});
    io.Params().IcoSizes[0] = {64, 64};
    io.Params().IcoSizes[1] = {32, 32};
    io.Params().IcoBitCounts[0] = 32;
    io.Params().IcoBitCounts[1] = 8;
    platform::TMemoryStream out;
    io.SaveICOStream(out);
    ASSERT_FALSE(io.AbortFlag());
    out.SetPosition(0);
    EXPECT_EQ(GetICOImageCount(out), 2);
    EXPECT_EQ(out.Position(), 0);

    TImagingIO back;
    back.Params().IcoImageIndex = 1;
    back.LoadICOStream(out);
    ASSERT_FALSE(back.AbortFlag());
    EXPECT_EQ(back.Params().FileFormat, fidIco);
    EXPECT_EQ(back.WorkBitmap()->Width(), 32);
    EXPECT_EQ(back.Params().IcoSizeCount(), 2);
}

// ---- Peer tools ----

const char* const kConvert = "/usr/bin/convert";

fs::path work_dir() {
    static const fs::path dir = peer_files::process_dir("ico_codec_test");
    return dir;
}

// RGBA bytes of a picture file as ImageMagick decodes it.
Bytes magick_rgba(const fs::path& file) {
    // The next call overwrites this file, so the bytes are read back before returning. A failed
    // run gives no bytes, which cannot equal a decoded picture.
    const fs::path raw = work_dir() / "decoded.rgba";
    if (!run(std::string(kConvert) + " '" + file.string() + "' -depth 8 rgba:'" + raw.string() +
             "'"))
        return {};
    return read_file(raw);
}

// What we read as RGBA, transparent pixels as alpha 0 with their colour dropped.
Bytes our_rgba(const Read& r) {
    Bytes out;
    for (int y = 0; y < r.bitmap.Height(); ++y)
        for (int x = 0; x < r.bitmap.Width(); ++x) {
            const TRGB c = r.bitmap.GetPixelAsRGB(x, y);
            const int a = r.mask ? r.mask->GetPixel(x, y) : 255;
            if (a == 0)
                out.insert(out.end(), {0, 0, 0, 0});
            else
                out.insert(out.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(a)});
        }
    return out;
}

// Brings the tool's output to the form our_rgba uses, since the colour under a fully transparent
// pixel can differ between programs without being visible. Partly transparent pixels keep theirs.
Bytes drop_transparent(Bytes rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    return rgba;
}

// A w x h PNG with a gradient, a few colours or two, and a transparent corner.
fs::path source_png(const std::string& name, int w, int h, const std::string& options) {
    // The options stand before the clone, so colours are reduced before the corner is cut. The
    // clone becomes its own alpha, a black 4 x 4 square (0 to 3, both included) is drawn in it,
    // and the result is put back as the picture's alpha.
    const fs::path p = work_dir() / (name + ".png");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    run(std::string(kConvert) + " -size " + size + " gradient:red-blue " + options +
        " \\( +clone -alpha extract -fill black -draw 'rectangle 0,0 3,3' \\) -alpha off -compose "
        "copy_opacity -composite PNG32:'" +
        p.string() + "'");
    return p;
}

// icotool both builds the icon and extracts the pictures we compare with. The second image is 32 x
// 24, so swapped sides would show.
TEST(IcoPeer, IconsAndCursorsMadeByIcotool) {
    if (!have("icotool") || !fs::exists(kConvert)) GTEST_SKIP() << "icotool or ImageMagick missing";
    struct Case {
        const char* name;
        const char* colours;
        int depth;
        bool raw_png;
    } cases[] = {
        {"1 bit", "-monochrome", 1, false}, {"1 bit, two colours", "-colors 2", 1, false},
        {"4 bits", "-colors 10", 4, false}, {"8 bits", "-colors 200", 8, false},
        {"24 bits", "", 24, false},         {"32 bits", "", 32, false},
        {"png entry", "", 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path small = source_png("small", 16, 16, c.colours);
        const fs::path large = source_png("large", 32, 24, c.colours);
        const fs::path ico = work_dir() / "peer.ico";
        const std::string depth = " -b " + std::to_string(c.depth);
        // With raw_png the second picture follows -r and is stored as a PNG file inside the icon;
        // the first stays an ordinary image.
        ASSERT_TRUE(run("icotool -c -o '" + ico.string() + "'" + depth + " '" + small.string() +
                        "'" + (c.raw_png ? " -r '" : depth + " '") + large.string() + "'"));
        ASSERT_TRUE(run("icotool -x -o '" + work_dir().string() + "' '" + ico.string() + "'"));
        const Bytes file = read_file(ico);
        for (int i = 0; i < 2; ++i) {
            Read r;
            r.params.IcoImageIndex = i;
            read(file, r);
            ASSERT_FALSE(r.aborted) << i;
            const std::string stem = i == 0 ? "peer_1_16x16x" : "peer_2_32x24x";
            const fs::path want_png =
                work_dir() / (stem + std::to_string(i == 1 && c.raw_png ? 32 : c.depth) + ".png");
            ASSERT_TRUE(fs::exists(want_png)) << want_png;
            EXPECT_EQ(our_rgba(r), drop_transparent(magick_rgba(want_png))) << i;
            // Removed so that a later case of the same depth cannot be compared with an old
            // picture.
            fs::remove(want_png);
        }
    }

    // A cursor with its hot spot.
    const fs::path png = source_png("cursor", 16, 16, "-colors 10");
    const fs::path cur = work_dir() / "peer.cur";
    ASSERT_TRUE(
        run("icotool -c --cursor -X 3 -Y 9 -b 4 -o '" + cur.string() + "' '" + png.string() + "'"));
    Read r;
    read(read_file(cur), r, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.CurHotSpotX, 3);
    EXPECT_EQ(r.params.CurHotSpotY, 9);
    ASSERT_TRUE(run("icotool -x -o '" + work_dir().string() + "' '" + cur.string() + "'"));
    EXPECT_EQ(our_rgba(r), drop_transparent(magick_rgba(work_dir() / "peer_1_16x16x4.png")));

    // 32-bit cursors, as current systems make them.
    const fs::path deep = work_dir() / "deep.cur";
    ASSERT_TRUE(run("icotool -c --cursor -X 1 -Y 2 -b 32 -o '" + deep.string() + "' '" +
                    png.string() + "'"));
    Read d;
    read(read_file(deep), d, true);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.SamplesPerPixel, 4);
    ASSERT_TRUE(run("icotool -x -o '" + work_dir().string() + "' '" + deep.string() + "'"));
    EXPECT_EQ(our_rgba(d), drop_transparent(magick_rgba(work_dir() / "deep_1_16x16x32.png")));
}

TEST(IcoPeer, IconsMadeByImageMagick) {
    if (!have("icotool") || !fs::exists(kConvert)) GTEST_SKIP() << "icotool or ImageMagick missing";
    const fs::path png = source_png("magick", 64, 64, "");
    const fs::path ico = work_dir() / "magick.ico";
    ASSERT_TRUE(run(std::string(kConvert) + " '" + png.string() +
                    "' -define icon:auto-resize=48,16 '" + ico.string() + "'"));
    ASSERT_TRUE(run("icotool -x -o '" + work_dir().string() + "' '" + ico.string() + "'"));
    const Bytes file = read_file(ico);
    int found = 0;
    for (const auto& entry : fs::directory_iterator(work_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("magick_", 0) != 0 || entry.path().extension() != ".png") continue;
        // Reads the number after the seven characters of "magick_" up to the next underscore.
        // icotool counts from 1 and IcoImageIndex from 0, hence the - 1.
        const int index = std::atoi(name.c_str() + 7) - 1;
        Read r;
        r.params.IcoImageIndex = index;
        read(file, r);
        ASSERT_FALSE(r.aborted) << name;
        EXPECT_EQ(our_rgba(r), drop_transparent(magick_rgba(entry.path()))) << name;
        ++found;
    }
    // Without this check the loop could match no file and the test would still pass.
    EXPECT_EQ(found, 2);
}

// Five sizes with a different depth each, so a line of the listing ties one size to one depth.
TEST(IcoPeer, IcotoolListsAndExtractsWhatWeWrite) {
    if (!have("icotool") || !fs::exists(kConvert)) GTEST_SKIP() << "icotool or ImageMagick missing";
    TPxBitmap b;
    fill_rgb(b, 24, 24);
    b.SetAlpha(0, 0, 0);
    TIOParamsVals params(nullptr);
    const fs::path ico = work_dir() / "ours.ico";
    write_file(ico, write_icon(b, params, {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {20, 20}},
                               {1, 4, 8, 24, 32}));
    FILE* list = popen(("icotool -l '" + ico.string() + "'").c_str(), "r");
    ASSERT_NE(list, nullptr);
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, list) != nullptr) text += buf;
    ASSERT_EQ(pclose(list), 0);
    for (const char* want :
         {"--width=16 --height=16 --bit-depth=1", "--width=24 --height=24 --bit-depth=4",
          "--width=32 --height=32 --bit-depth=8", "--width=48 --height=48 --bit-depth=24",
          "--width=20 --height=20 --bit-depth=32"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    ASSERT_TRUE(run("icotool -x -o '" + work_dir().string() + "' '" + ico.string() + "'"));
    const Bytes file = read_file(ico);
    const char* names[] = {"ours_1_16x16x1.png", "ours_2_24x24x4.png", "ours_3_32x32x8.png",
                           "ours_4_48x48x24.png", "ours_5_20x20x32.png"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        Read r;
        r.params.IcoImageIndex = i;
        read(file, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(our_rgba(r), drop_transparent(magick_rgba(work_dir() / names[i])));
    }
}

}  // namespace
