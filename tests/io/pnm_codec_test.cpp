/*
 * Checks the PNM and WBMP readers and writers, the WMF and EMF detectors, and the PNM load and
 * save of TImagingIO. Small helpers run a codec between byte vectors: the read helpers gather
 * picture, parameters, abort flag and refusal text in a Read, and the write helpers return the
 * bytes produced. Most tests compare these with hand-made files whose expected bytes or pixels can
 * be worked out on paper. The peer tests near the end send files through netpbm and ImageMagick in
 * one shared work directory, and skip themselves when a tool they look for is absent. A refused
 * read shows as a raised abort flag plus a reason text.
 */
#include "io/pnm_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/format_detect.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/wbmp_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/common/codec_kit.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::Bytes;
using peer_files::have;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A header and the bytes after it.
Bytes pnm(const std::string& head, const Bytes& data) {
    // For the raw formats, head has to end with the single whitespace byte that closes the header,
    // since the samples are joined on with no separator.
    Bytes b = bytes_of(head);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// What one read leaves behind. The reader also takes its options from params, so a test may set a
// field such as NativePixelFormat before the call.
struct Read {
    TPxBitmap bitmap;
    TIOParamsVals params{nullptr};
    bool aborted = false;
    const char* refusal = nullptr;  // the check that refused the file
};

void read_pnm(const Bytes& file, Read& r, bool params_only = false) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxIOProgress p;
    // The flag lives in r, not in p, so the verdict is still there after p is gone.
    p.AbortFlag = &r.aborted;
    ReadPNM(s, r.bitmap, r.params, p, params_only);
    // Only the pointer is kept, so the text behind it has to outlive p, as a string literal does.
    r.refusal = p.Refusal;
}

void read_wbmp(const Bytes& file, Read& r) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxIOProgress p;
    p.AbortFlag = &r.aborted;
    ReadWBMP(s, r.bitmap, r.params, p, false);
    r.refusal = p.Refusal;
}

// Copies the whole buffer by Memory and Size, so the stream's position after writing does not
// matter and no rewind is needed.
Bytes stream_bytes(platform::TMemoryStream& s) {
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(m, m + s.Size());
}

// Expects nothing about the abort itself: the flag goes to aborted when the caller passes one, and
// otherwise the caller judges by the bytes returned.
Bytes write_pnm(TPxBitmap& b, TIOParamsVals& params, bool* aborted = nullptr) {
    platform::TMemoryStream out;
    bool abort = false;
    TPxIOProgress p;
    p.AbortFlag = &abort;
    WritePNM(out, b, params, p);
    if (aborted != nullptr) *aborted = abort;
    return stream_bytes(out);
}

// Writes with default parameters. The expectation on abort does not end the calling test, so the
// bytes come back even after a failed write.
Bytes write_wbmp(TPxBitmap& b) {
    platform::TMemoryStream out;
    bool abort = false;
    TPxIOProgress p;
    p.AbortFlag = &abort;
    TIOParamsVals params(nullptr);
    WriteWBMP(out, b, params, p);
    EXPECT_FALSE(abort);
    return stream_bytes(out);
}

TEST(PnmToken, CommentsNumbersAndTheByteAfterAToken) {
    // A comment comes back as one token, "#" plus its text with the blanks around it trimmed, so
    // "#  first " gives "#first".
    const Bytes f = bytes_of("P2 #  first \n12#x y\nrest");
    TPxMemStream s(f.data(), static_cast<std::int64_t>(f.size()));
    std::string t;
    // The "#" right after 12 ends the number and goes with it: "x" is an ordinary token.
    const char* want[] = {"P2", "#first", "12", "x", "y", "rest", ""};
    // The last entry is empty: at the end of the input the token is "", which is how a caller can
    // tell that nothing is left.
    for (const char* w : want) {
        ReadPNMToken(s, t);
        EXPECT_EQ(t, w);
    }
    // A fresh stream pins where reading stops. The digits of 12 sit at offsets 13 and 14 and the
    // "#" at 15, so the position after the third token is 16. Raw samples depend on this: exactly
    // one byte after the last header token may be consumed.
    TPxMemStream again(f.data(), static_cast<std::int64_t>(f.size()));
    for (int i = 0; i < 3; ++i) ReadPNMToken(again, t);
    EXPECT_EQ(again.Position(), 16);
}

TEST(PnmRead, PlainGreyHeaderCommentsAndScale) {
    Read r;
    read_pnm(bytes_of("P2\n# first\n# second\n3 2\n15\n0 15 7\n20 1 0\n"), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.PnmComments, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.bitmap.Width(), 3);
    EXPECT_EQ(r.bitmap.Height(), 2);
    EXPECT_EQ(r.bitmap.GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.bitmap.GetPixelRGB(1, 0), (TRGB{255, 255, 255}));
    // The file's maximum 15 is stretched to 255, so 7 becomes 7 * 255 / 15 = 119.
    EXPECT_EQ(r.bitmap.GetPixelRGB(2, 0).g, 7 * 255 / 15);
    EXPECT_EQ(r.bitmap.GetPixelRGB(0, 1), (TRGB{255, 255, 255}));  // 20 past the maximum: clamped
    // The parameters report the depth of the picture made, 8 bits, not the 4 bits that a maximum
    // of 15 would need.
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 1);
}

// A comment line is kept up to 4 KB; the rest of it is read past, not taken as header tokens.
TEST(PnmRead, LongCommentIsCutAndReadPast) {
    // Of the 5000 characters 4096 are kept. The " 7 7" lies in the part cut off; if it were
    // parsed, the picture would be 7 x 7 instead of 2 x 1.
    const std::string text(5000, 'c');
    Read r;
    read_pnm(pnm("P5\n#" + text + " 7 7\n2 1 255\n", Bytes{10, 20}), r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.params.PnmComments.size(), 1u);
    EXPECT_TRUE(r.params.PnmComments[0] == std::string(4096, 'c'));
    EXPECT_EQ(r.bitmap.Width(), 2);
    EXPECT_EQ(r.bitmap.GetPixelRGB(1, 0), (TRGB{20, 20, 20}));
}

TEST(PnmRead, PlainBitmapAndPlainPixmap) {
    Read bits;
    read_pnm(bytes_of("P1 2 2\n0 1\n1 0"), bits);
    ASSERT_FALSE(bits.aborted);
    ASSERT_EQ(bits.bitmap.PixelFormat(), pxBW1);
    // In PBM a 1 is black, so the file's "0 1" reads as white, then black.
    EXPECT_EQ(bits.bitmap.GetPixelAsRGB(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(bits.bitmap.GetPixelAsRGB(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(bits.bitmap.GetPixelAsRGB(0, 1), (TRGB{0, 0, 0}));
    EXPECT_EQ(bits.bitmap.GetPixelAsRGB(1, 1), (TRGB{255, 255, 255}));

    Read rgb;
    read_pnm(bytes_of("P3 1 1 255 10 20 30"), rgb);
    ASSERT_FALSE(rgb.aborted);
    // TRGB is initialised blue first while the file stores red first, so 10 20 30 is expected as
    // {30, 20, 10}.
    EXPECT_EQ(rgb.bitmap.GetPixelRGB(0, 0), (TRGB{30, 20, 10}));
}

TEST(PnmRead, RawSamplesByMaximum) {
    Read gray15;
    read_pnm(pnm("P5 2 1 15\n", Bytes{15, 5}), gray15);
    ASSERT_FALSE(gray15.aborted);
    EXPECT_EQ(gray15.bitmap.GetPixelRGB(0, 0).r, 255);
    // 5 * 255 / 15 = 85, with one byte per sample because the maximum is below 256.
    EXPECT_EQ(gray15.bitmap.GetPixelRGB(1, 0).r, 85);

    Read gray255;
    // The same two bytes under maximum 255 stay as they are, which shows that the scale comes from
    // the header.
    read_pnm(pnm("P5 2 1 255\n", Bytes{15, 5}), gray255);
    EXPECT_EQ(gray255.bitmap.GetPixelRGB(0, 0).r, 15);

    Read gray16;
    read_pnm(pnm("P5 1 1 65535\n", Bytes{0x80, 0x00}), gray16);
    ASSERT_FALSE(gray16.aborted);
    // Samples above 255 take two bytes, high byte first. 32768 * 255 / 65535 is about 127.5 and
    // truncates to 127; a rounding reader would give 128.
    EXPECT_EQ(gray16.bitmap.GetPixelRGB(0, 0).r, 0x8000 * 255 / 65535);

    Read rgb;
    read_pnm(pnm("P6 1 1 255\n", Bytes{1, 2, 3}), rgb);
    EXPECT_EQ(rgb.bitmap.GetPixelRGB(0, 0), (TRGB{3, 2, 1}));

    // Twelve-bit samples fill the range of the picture they go into.
    const Bytes twelve = pnm("P6 1 1 4095\n", Bytes{0x0F, 0xFF, 0x08, 0x00, 0x00, 0x00});
    Read deep;
    // Asks for the file's own depth. Without it, as in narrow below, the same bytes end in a
    // 24-bit picture.
    deep.params.NativePixelFormat = true;
    read_pnm(twelve, deep);
    ASSERT_EQ(deep.bitmap.PixelFormat(), pxRGB48);
    // Red is 0x0FFF, the maximum 4095, and fills the range to 65535. Green is 2048 * 65535 / 4095
    // = 32775, truncated. TRGB48 is initialised red first, unlike TRGB.
    EXPECT_EQ(deep.bitmap.GetPixelRGB48(0, 0),
              (TRGB48{65535, static_cast<std::uint16_t>(2048 * 65535 / 4095), 0}));
    EXPECT_EQ(deep.params.BitsPerSample, 16);
    Read narrow;
    read_pnm(twelve, narrow);
    ASSERT_EQ(narrow.bitmap.PixelFormat(), pxRGB24);
    // Green is 2048 * 255 / 4095 = 127, truncated, and the full red of 255 stands last.
    EXPECT_EQ(narrow.bitmap.GetPixelRGB(0, 0),
              (TRGB{0, static_cast<std::uint8_t>(2048 * 255 / 4095), 255}));

    Read bits;
    read_pnm(pnm("P4 10 1\n", Bytes{0x80, 0x40}), bits);
    ASSERT_FALSE(bits.aborted);
    // Set bits are white in the picture and black in the file, so each byte is inverted: 0x80
    // becomes 0x7F. In the second byte 0x40 inverts to 0xBF, and the mask for the two remaining
    // pixels of the ten leaves 0x80.
    EXPECT_EQ(bits.bitmap.ScanLine(0)[0], 0x7F);
    EXPECT_EQ(bits.bitmap.ScanLine(0)[1], 0x80);  // the bits past the width stay clear
}

TEST(PnmRead, ZeroSizeTokensCountAsNotGiven) {
    // The 0 is passed over, so 4 and 5 become width and height and 255 the maximum. The 20 data
    // bytes match 4 x 5; any other reading of the header would not fit them.
    const Bytes f = pnm("P5 0 4 5 255\n", Bytes(20, 9));
    TPxMemStream s(f.data(), static_cast<std::int64_t>(f.size()));
    EXPECT_TRUE(IsPNM(s));
    Read r;
    read_pnm(f, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 4);
    EXPECT_EQ(r.bitmap.Height(), 5);
}

// Each check of the reader with a file that reaches it and no earlier one.
TEST(PnmRead, EachCheckRefusesItsFixture) {
    // Sizes are chosen to sit just past one check. A 4 x 4 P6 needs 48 bytes and gets 47; a 9 x 2
    // P4 needs two bytes a row, 4 in all, and gets 3. The 2000000-wide P4 carries all its 250000
    // bytes, so only its side is at fault. "1    " is 5 bytes, enough for three one-digit samples
    // with separators, so it passes the byte count and fails only while its tokens are read.
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"unknown signature", pnm("P7 1 1 255\n", Bytes{0}), "signature"},
        {"no height", bytes_of("P5 3"), "no size"},
        {"width no number", pnm("P5 3x 1 255\n", Bytes(3, 0)), "no size"},
        {"maximum 0", pnm("P5 1 1 0\n", Bytes{0}), "maximum outside 1..65535"},
        {"maximum past 65535", pnm("P6 1 1 65536\n", Bytes(6, 0)), "maximum outside 1..65535"},
        {"side past the cap", pnm("P4 2000000 1\n", Bytes(250000, 0)), "SidesAllowed"},
        {"raw rows cut short", pnm("P6 4 4 255\n", Bytes(47, 1)), "samples past the end"},
        {"raw bits cut short", pnm("P4 9 2\n", Bytes(3, 0)), "samples past the end"},
        {"plain samples, too few bytes", bytes_of("P2 3 3 255 1 2 3"), "samples past the end"},
        {"plain bits, too few bytes", bytes_of("P1 3 3 0 1 0 1"), "samples past the end"},
        {"huge size, few bytes", pnm("P5 30000 30000 255\n", Bytes(10, 0)),
         "samples past the end"},
        {"plain samples cut short", bytes_of("P2 3 1 255\n1    "), "plain samples past the end"},
        {"plain bits cut short", bytes_of("P1 3 1\n0 x y"), "plain bits past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        read_pnm(c.file, r);
        EXPECT_TRUE(r.aborted);
        // Compares the text, not the pointer. A null refusal counts as different, so a read that
        // stops without a reason fails here too.
        EXPECT_STREQ(r.refusal, c.reason);
    }
}

TEST(PnmWrite, HeadersAndRows) {
    TPxBitmap bits;
    bits.Allocate(16, 16, pxBW1);
    bits.ScanLine(0)[0] = 0xF0;
    TIOParamsVals params(nullptr);
    params.PnmComments = {"a", "b"};
    const Bytes f = write_pnm(bits, params);
    const std::string head = "P4 \n# a\n\n# b\n16 16\n";
    // A fatal check, because the lines below index and iterate up to head.size(). The 32 is 16
    // rows of 2 bytes.
    ASSERT_GE(f.size(), head.size() + 32);
    EXPECT_EQ(std::string(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    EXPECT_EQ(f[head.size()], 0x0F);  // white is a 0 bit
    EXPECT_EQ(f.size(), head.size() + 32);

    TPxBitmap rgb;
    rgb.Allocate(2, 1, pxRGB24);
    rgb.SetPixelRGB(0, 0, TRGB{3, 2, 1});
    rgb.SetPixelRGB(1, 0, TRGB{255, 255, 255});
    TIOParamsVals plain(nullptr);
    // With nothing asked in the parameters, the picture's own depth gives maximum 255. The pixel
    // {3, 2, 1} goes out red first as 1, 2, 3.
    EXPECT_EQ(write_pnm(rgb, plain), pnm("P6 2 1 255\n", Bytes{1, 2, 3, 255, 255, 255}));
    TIOParamsVals grey(nullptr);
    grey.BitsPerSample = 8;
    grey.SamplesPerPixel = 1;
    // The plain mean of 1, 2 and 3 would be 2, so the expected 1 pins the weighting and rounding
    // of the grey conversion.
    EXPECT_EQ(write_pnm(rgb, grey), pnm("P5 2 1 255\n", Bytes{1, 255}));
    TIOParamsVals wide(nullptr);
    wide.BitsPerSample = 16;
    // Going from 8 to 16 bits repeats the byte, v * 257: 1 becomes 0x0101 and 255 becomes 65535,
    // so both ends of the range are reached exactly.
    EXPECT_EQ(write_pnm(rgb, wide),
              pnm("P6 2 1 65535\n", Bytes{1, 1, 2, 2, 3, 3, 255, 255, 255, 255, 255, 255}));
    // One bit asked of a colour picture: written from a black-and-white copy.
    TIOParamsVals one(nullptr);
    one.BitsPerSample = 1;
    one.SamplesPerPixel = 1;
    // The dark pixel is a 1 bit and the white one a 0 bit, giving 10 and six padding zeros, 0x80.
    EXPECT_EQ(write_pnm(rgb, one), pnm("P4 2 1\n", Bytes{0x80}));  // the bits past the width are 0
    // The conversion must not touch the caller's picture.
    EXPECT_EQ(rgb.PixelFormat(), pxRGB24);

    TPxBitmap deep;
    deep.Allocate(1, 1, pxRGB48);
    deep.SetPixelRGB48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
    TIOParamsVals d(nullptr);
    // Again nothing is asked, and the 48-bit picture decides: maximum 65535, high byte first.
    EXPECT_EQ(write_pnm(deep, d), pnm("P6 1 1 65535\n", Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}

TEST(PnmFrontEnd, FileSaveKeeps48BitsStreamSaveDoesNot) {
    const testkit::TempFolder folder("pnm_front");
    const fs::path file = folder / "saved.ppm";
    TImagingIO io;
    io.WorkBitmap()->Allocate(1, 1, pxRGB48);
    io.WorkBitmap()->SetPixelRGB48(0, 0, TRGB48{0x1234, 0, 0});
    io.SavePNMFile(file.string());
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(read_file(file), pnm("P6 1 1 65535\n", Bytes{0x12, 0x34, 0, 0, 0, 0}));
    platform::TMemoryStream s;
    io.SavePNMStream(s);
    // The same picture now has maximum 255, and red 0x1234 is reduced to 0x12.
    EXPECT_EQ(stream_bytes(s), pnm("P6 1 1 255\n", Bytes{0x12, 0, 0}));

    TImagingIO back;
    back.LoadPNMFile(file.string());
    ASSERT_FALSE(back.AbortFlag());
    EXPECT_EQ(back.Params().FileFormat, fidPnm);
    EXPECT_EQ(back.WorkBitmap()->Width(), 1);
}

// ---- WBMP ----

TEST(Wbmp, ReadsAndWritesMultiByteSizes) {
    // 200 x 2: the width needs two bytes (0x81 0x48).
    TPxBitmap b;
    // 200 is 1 * 128 + 72: the first byte holds 1 with the continuation bit set, 0x81, and the
    // second holds 72, 0x48.
    b.Allocate(200, 2, pxBW1);
    b.ScanLine(1)[24] = 0x80;
    const Bytes f = write_wbmp(b);
    // The header is 5 bytes: type, fixed header, two for the width and one for the height. Each
    // row takes 200 / 8 = 25. The check is fatal because the bytes are indexed next.
    ASSERT_EQ(f.size(), 5u + 2 * 25);
    EXPECT_EQ((Bytes{f[0], f[1], f[2], f[3], f[4]}), (Bytes{0, 0, 0x81, 0x48, 2}));
    Read r;
    read_wbmp(f, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 200);
    // Byte 24 of the row holds pixels 192 to 199, highest bit first, so 0x80 lights only pixel
    // 192.
    EXPECT_EQ(r.bitmap.GetPixelAsRGB(192, 1), (TRGB{255, 255, 255}));
    EXPECT_EQ(r.bitmap.GetPixelAsRGB(193, 1), (TRGB{0, 0, 0}));

    // Below 128 the header is the four single bytes.
    TPxBitmap small;
    small.Allocate(100, 40, pxBW1);
    const Bytes g = write_wbmp(small);
    EXPECT_EQ((Bytes{g[0], g[1], g[2], g[3]}), (Bytes{0, 0, 100, 40}));
    // 100 pixels round up to 13 bytes a row.
    EXPECT_EQ(g.size(), 4u + 40 * 13);
}

TEST(Wbmp, ColourPicturesAreWrittenFromACopyAtFullSize) {
    TPxBitmap b;
    b.Allocate(1000, 500, pxRGB24);
    b.Fill(0xFFFFFF);
    const Bytes f = write_wbmp(b);
    // The black-and-white conversion works on a copy, so format and size of the source must be
    // unchanged.
    EXPECT_EQ(b.PixelFormat(), pxRGB24);
    EXPECT_EQ(b.Width(), 1000);
    Read r;
    read_wbmp(f, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 1000);
    EXPECT_EQ(r.bitmap.Height(), 500);
    // The last pixel of the last row proves that the picture was neither scaled down nor cut.
    EXPECT_EQ(r.bitmap.GetPixelAsRGB(999, 499), (TRGB{255, 255, 255}));
}

// Each check of the reader with a file that reaches it and no earlier one.
TEST(Wbmp, EachCheckRefusesItsFixture) {
    // The multi-byte sizes carry 7 bits a byte. 0x83 0xFF 0x7F is 3 * 16384 + 127 * 128 + 127 =
    // 65535, and 0x81 0xEA 0x30 is 16384 + 106 * 128 + 48 = 30000. In "rows cut short" a 16 x 2
    // picture needs 4 bytes of rows and gets 3.
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"header cut short", {0, 0, 0x81}, "read past the end"},
        {"type 1", {1, 0, 1, 1, 0}, "type not 0"},
        {"extension header", {0, 0x80, 1, 1, 0}, "extension header"},
        {"endless integer", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 1}, "kMaxWbmpIntBytes"},
        {"zero width", {0, 0, 0, 2}, "SidesAllowed"},
        {"65535 x 65535", {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0}, "SidesAllowed"},
        {"rows cut short", {0, 0, 16, 2, 0, 0, 0}, "rows past the end"},
        // 30000 x 30000 is inside the side and area caps: only the rows' bytes refuse it.
        {"30000 x 30000, few bytes", {0, 0, 0x81, 0xEA, 0x30, 0x81, 0xEA, 0x30, 0},
         "rows past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        read_wbmp(c.file, r);
        EXPECT_TRUE(r.aborted);
        EXPECT_STREQ(r.refusal, c.reason);
        // A refused file must leave no half-read picture behind.
        EXPECT_TRUE(r.bitmap.IsEmpty());
    }
}

// ---- Metafile tests ----

TEST(MetafileDetect, WmfAndEmfHeaders) {
    Bytes plain = {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes placeable = {0xD7, 0xCD, 0xC6, 0x9A};
    // The placeable form is a 22-byte header in front of the plain one, of which 18 bytes are
    // enough here: 40 in all.
    placeable.resize(22, 0);
    placeable.insert(placeable.end(), plain.begin(), plain.begin() + 18);
    Bytes disk = plain;
    // Differs from plain in the first byte alone, so that byte must take part in the decision.
    disk[0] = 2;
    Bytes emf(100, 0);
    emf[0] = 1;
    emf[40] = ' ';
    emf[41] = 'E';
    emf[42] = 'M';
    emf[43] = 'F';
    // Also checks that a detector leaves the stream at its start, so that another detector or a
    // reader can use the same stream next.
    auto is = [](bool (*test)(platform::TStream&), const Bytes& b) {
        TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
        const bool r = test(s);
        EXPECT_EQ(s.Position(), 0);
        return r;
    };
    EXPECT_TRUE(is(IsWMF, plain));
    EXPECT_TRUE(is(IsWMF, placeable));
    EXPECT_FALSE(is(IsWMF, disk));
    // One byte short of the 20 that were accepted; the next line does the same for 40, and the EMF
    // case for 100.
    EXPECT_FALSE(is(IsWMF, Bytes(plain.begin(), plain.begin() + 19)));
    EXPECT_FALSE(is(IsWMF, Bytes(placeable.begin(), placeable.begin() + 39)));
    EXPECT_TRUE(is(IsEMF, emf));
    EXPECT_FALSE(is(IsEMF, Bytes(emf.begin(), emf.begin() + 99)));
    // This file starts with the same two bytes as plain, 1 and 0, so the WMF test has to look
    // further than those.
    EXPECT_FALSE(is(IsWMF, emf));
}

// ---- Peer tools ----

const char* const kConvert = "/usr/bin/convert";

// The static makes process_dir run once, so the peer tests share one directory within a process.
// Fixed file names are overwritten from case to case.
fs::path work_dir() {
    static const fs::path dir = peer_files::process_dir("pnm_codec_test");
    return dir;
}

// Largest difference of two byte runs of equal length; 256 when the lengths differ.
int max_diff(const Bytes& a, const Bytes& b) {
    // Two empty runs also give 256, more than any byte difference, so a decode that yields nothing
    // on both sides cannot pass as a match.
    if (a.size() != b.size() || a.empty()) return 256;
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

TEST(PnmPeer, NetpbmFilesOfEveryKindReadAsPnmtopngDecodes) {
    if (!have("pnmtopng") || !have("pamdepth") || !fs::exists(kConvert))
        GTEST_SKIP() << "netpbm or ImageMagick missing";
    // A width of 23 leaves one padding bit in each bitmap row, so the PBM cases cover it too.
    const fs::path source = work_dir() / "source.ppm";
    ASSERT_TRUE(run(std::string(kConvert) + " -size 23x7 gradient:red-blue -depth 16 ppm:'" +
                    source.string() + "'"));
    const struct {
        const char* name;
        const char* pipe;  // from the 16-bit PPM
    } cases[] = {
        {"ppm 65535 raw", "cat"},
        {"ppm 65535 plain", "pnmtopnm -plain"},
        {"ppm 255 raw", "pamdepth 255"},
        {"ppm 255 plain", "pamdepth 255 | pnmtopnm -plain"},
        {"ppm 15 raw", "pamdepth 15"},
        {"ppm 1 raw", "pamdepth 1"},
        {"pgm 65535 raw", "ppmtopgm"},
        {"pgm 255 plain", "ppmtopgm | pamdepth 255 | pnmtopnm -plain"},
        {"pgm 15 raw", "ppmtopgm | pamdepth 15"},
        {"pgm 1 raw", "ppmtopgm | pamdepth 1"},
        {"pbm raw", "ppmtopgm | pamditherbw -threshold | pamtopnm"},
        {"pbm plain", "ppmtopgm | pamditherbw -threshold | pamtopnm | pnmtopnm -plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pnm = work_dir() / "case.pnm";
        const fs::path png = work_dir() / "case.png";
        // Every case starts from the same 16-bit source, so none depends on the one before.
        ASSERT_TRUE(run("cat '" + source.string() + "' | " + c.pipe + " > '" + pnm.string() + "'"));
        ASSERT_TRUE(run("pnmtopng < '" + pnm.string() + "' > '" + png.string() + "'"));
        Read r;
        // NativePixelFormat is not set, so the 16-bit files are read at 8 bits a channel too.
        read_pnm(read_file(pnm), r);
        ASSERT_FALSE(r.aborted);
        // ImageMagick rounds 16-bit samples to 8 bits, we truncate: one level apart at most.
        EXPECT_LE(max_diff(testkit::rgb_of(r.bitmap), peer_files::magick_decode(png)), 1);
    }
}

TEST(PnmPeer, NetpbmReadsWhatWeWrite) {
    if (!have("pnmtopng") || !have("wbmptopbm") || !fs::exists(kConvert))
        GTEST_SKIP() << "netpbm or ImageMagick missing";
    // Largest values are 149, 160 and 157, so no cast wraps, and the three channels differ, which
    // makes a swapped channel show.
    TPxBitmap rgb;
    rgb.Allocate(150, 9, pxRGB24);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 150; ++x)
            rgb.SetPixelRGB(x, y,
                            TRGB{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 20),
                                 static_cast<std::uint8_t>(x + y)});
    TPxBitmap bw;
    bw.Allocate(150, 9, pxBW1);
    // Rows 0, 3 and 6 become all white and the others get every third pixel. For x = 10 the bit is
    // 0x20 in byte 1.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 150; ++x)
            if ((x * y) % 3 == 0)
                bw.ScanLine(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    const struct {
        const char* name;
        TPxBitmap* picture;
        int bits;
        int samples;
    } cases[] = {
        {"ppm 8 bits", &rgb, 8, 3},
        {"ppm 16 bits", &rgb, 16, 3},
        {"pbm", &bw, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params(nullptr);
        params.BitsPerSample = c.bits;
        params.SamplesPerPixel = c.samples;
        // Puts a comment line in the header, which netpbm has to skip to find the size.
        params.PnmComments = {"made by a test"};
        const fs::path pnm = work_dir() / "ours.pnm";
        const fs::path png = work_dir() / "ours.png";
        write_file(pnm, write_pnm(*c.picture, params));
        ASSERT_TRUE(run("pnmtopng < '" + pnm.string() + "' > '" + png.string() + "'"));
        // Exact equality holds for the 16-bit case as well: samples written as v * 257 return to v
        // whether the decoder rounds or truncates.
        EXPECT_EQ(peer_files::magick_decode(png), testkit::rgb_of(*c.picture));
    }
    // Grey: netpbm reads the luminance we wrote.
    TIOParamsVals grey(nullptr);
    grey.BitsPerSample = 8;
    grey.SamplesPerPixel = 1;
    const fs::path pgm = work_dir() / "ours.pgm";
    write_file(pgm, write_pnm(rgb, grey));
    ASSERT_TRUE(
        run("pnmtopng < '" + pgm.string() + "' > '" + (work_dir() / "grey.png").string() + "'"));
    Read back;
    read_pnm(read_file(pgm), back);
    // Compared with our own reading of the file rather than with rgb, since the colours are gone.
    // At maximum 255 neither side scales, so no tolerance is needed.
    EXPECT_EQ(peer_files::magick_decode(work_dir() / "grey.png"), testkit::rgb_of(back.bitmap));

    // WBMP past 127 pixels: netpbm takes our multi-byte sizes.
    const fs::path wbmp = work_dir() / "ours.wbmp";
    const fs::path pbm = work_dir() / "from_wbmp.pbm";
    write_file(wbmp, write_wbmp(bw));
    ASSERT_TRUE(run("wbmptopbm < '" + wbmp.string() + "' > '" + pbm.string() + "'"));
    Read r;
    read_pnm(read_file(pbm), r);
    ASSERT_FALSE(r.aborted);
    // The comparison covers the bit meaning as well: an inversion wrong in the WBMP writer would
    // turn black and white around here.
    EXPECT_EQ(testkit::rgb_of(r.bitmap), testkit::rgb_of(bw));

    // And netpbm's WBMP reads back here.
    const fs::path theirs = work_dir() / "theirs.wbmp";
    // The input is the PBM made by wbmptopbm above, so this step has to come after it.
    ASSERT_TRUE(run("pbmtowbmp < '" + pbm.string() + "' > '" + theirs.string() + "'"));
    Read w;
    read_wbmp(read_file(theirs), w);
    ASSERT_FALSE(w.aborted);
    EXPECT_EQ(testkit::rgb_of(w.bitmap), testkit::rgb_of(bw));
}

}  // namespace
