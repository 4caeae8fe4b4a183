/*
 * Drives the JPEG reader and writer through memory streams and checks the pixels, parameters and
 * markers that come back. Helpers build a gradient picture, encode it, and then either read it
 * straight back or first patch the bytes: headers swapped for chosen segments, frame sizes raised,
 * tails cut off. A read reports failure through the abort flag and the refusal text, which
 * read_into copies into a ReadResult. Tests of the memory rule change the global
 * MemoryThresholdOverride and must put it back. The last group exchanges files with external tools
 * in a temporary folder and depends on which of them are installed.
 */
#include "io/lib/jpeg_codec.h"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/test_kit.h"
#include "io/icc.h"
#include "io/io_params.h"
#include "io/jpeg_markers.h"
#include "io/load_adjust.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::Bytes;

// Smooth gradients in different directions per channel: a red/blue exchange shows at once.
void fill_pattern(TPxBitmap& b, int w, int h) {
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Each ramp spans the full byte range: at w = 64 the last column gives 63 * 255 / 63 =
            // 255. The max(..., 1) keeps a picture one pixel wide or high from dividing by zero.
            row[3 * x + 0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));  // blue
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));  // green
            // Red falls along the diagonal, from 255 at the top left to 0 at the bottom right: for
            // 64 x 48 the last pixel gives 255 - 110 * 255 / 110.
            row[3 * x + 2] =
                static_cast<std::uint8_t>(255 - (x + y) * 255 / std::max(w + h - 2, 1));  // red
        }
    }
}

// Holds what has to outlive a read, since the abort flag and progress object are locals of
// read_into. The refusal is kept as a bare pointer, so it must point to text that outlives the
// progress object; it stays null when no check refused the file.
struct ReadResult {
    bool aborted = false;
    const char* refusal = nullptr;
    TPxBitmap bitmap;
};

// The reads of these tests load the metadata and drop applied profiles, as the front end does.
JpegReadFlags front_end_read(JpegReadFlags f = {}) {
    // Both flags are set on top of the caller's, so a test can pass ParamsOnly or InvertCMYK and
    // still get the usual metadata handling.
    f.ReadMeta = true;
    f.DropICC = true;
    return f;
}

// Reads the file from memory without a separate tables stream, which is the null second argument.
// Nothing is asserted here: callers look at r.aborted themselves, because some tests expect the
// read to fail.
void read_into(const Bytes& file, TIOParamsVals& params, ReadResult& r,
               const JpegReadFlags& o = front_end_read()) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    bool abort = false;
    TPxIOProgress progress;
    // The reader reports failure through this pointer, so the flag has to exist and be false
    // before the call.
    progress.AbortFlag = &abort;
    ReadJPEGStream(s, nullptr, r.bitmap, params, progress, o);
    r.aborted = abort;
    r.refusal = progress.Refusal;
}

// Encodes the bitmap into memory and returns the bytes. A caller that leaves out `aborted` learns
// of a failed write only from the bytes it gets.
Bytes write_jpeg(TPxBitmap& b, TIOParamsVals& params, bool* aborted = nullptr) {
    platform::TMemoryStream s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    WriteJPEGStream(s, b, params, progress);
    if (aborted) *aborted = abort;
    // The stream owns its memory and ends with this function, so the bytes are copied out.
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(p, p + s.Size());
}

Bytes pattern_jpeg(int w, int h, TPxJpegColorSpace space = pxjcYCbCr, int quality = 90) {
    TPxBitmap b;
    fill_pattern(b, w, h);
    TIOParamsVals params;
    params.JpegColorSpace = space;
    params.JpegQuality = quality;
    return write_jpeg(b, params);
}

// Returns the largest difference between two bytes at the same place, over all rows.
int max_difference(const TPxBitmap& a, const TPxBitmap& b) {
    // 1000 is more than two bytes can differ (255), so pictures of unlike size or format fail
    // every tolerance used here.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return 1000;
    // Counts the bytes that hold pixels, without any padding at the row's end: 64 pixels of 24
    // bits give 192.
    const int n = a.Width() * a.BitCount() / 8;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        // The first row is copied before the second is fetched, so the comparison does not need
        // both row pointers to stay valid at once.
        std::vector<std::uint8_t> ra(a.ScanLine(y), a.ScanLine(y) + n);
        const std::uint8_t* rb = b.ScanLine(y);
        for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(ra[i] - rb[i]));
    }
    return worst;
}

// JPEG segments: FF D8, then (marker, payload) pairs, then the rest of a real file from its
// first DQT on; lets tests place APPn segments exactly.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
    // The length field counts its own two bytes but not the marker: a 9-byte comment is stored
    // with length 11. A payload can therefore have at most 65533 bytes.
    Bytes s = {0xFF, marker};
    testkit::append_be16(s, static_cast<std::uint32_t>(payload.size() + 2));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}
// Drops every header before the first quantisation table, including the JFIF and Adobe segments.
// The search looks at byte pairs, not at segments, so the dropped headers must not contain FF DB
// themselves. Without a match the result is empty.
Bytes after_headers(const Bytes& jpeg) {
    // The first DQT (FF DB) of a file written by the library.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB)
            return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.end());
    return {};
}
// The given segments replace the file's own headers rather than adding to them. An empty list
// therefore gives a JPEG with no JFIF header at all.
Bytes with_segments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out = {0xFF, 0xD8};
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    const Bytes rest = after_headers(jpeg);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}
// A literal passed here ends at its first zero byte; text with zeros inside needs a string built
// with an explicit length, as in icc_chunk.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A file that can't be opened yields empty bytes instead of an error. The reader refuses those
// with "no start of image", so a case that expects another result fails and shows the problem.
Bytes fixture(const char* name) {
    std::ifstream in(fs::path(TROVANE_TEST_DATA) / "jpeg" / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
Bytes icc_chunk(int seq, int count, const Bytes& data) {
    // The length 12 takes in the zero after the 11 letters, which is part of the signature. With
    // the sequence number and the count, the chunk header comes to 14 bytes.
    Bytes p = text(std::string("ICC_PROFILE", 12));
    p.push_back(static_cast<std::uint8_t>(seq));
    p.push_back(static_cast<std::uint8_t>(count));
    p.insert(p.end(), data.begin(), data.end());
    return segment(0xE2, p);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Own round trips

TEST(JpegCodec, ColourSpacesRoundTrip) {
    const struct {
        TPxJpegColorSpace space;
        int samples;
        int tolerance;
    } kCases[] = {
        {pxjcYCbCr, 3, 12},
        {pxjcRgb, 3, 12},
        {pxjcCmyk, 4, 12},
        {pxjcYCbCrK, 4, 12},
    };
    // One source serves all cases: 64 x 48 pixels fill whole 8 x 8 blocks, so padding at the edges
    // plays no part in the differences.
    TPxBitmap source;
    fill_pattern(source, 64, 48);
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.space));
        TIOParamsVals wp;
        wp.JpegColorSpace = c.space;
        wp.JpegQuality = 95;
        const Bytes file = write_jpeg(source, wp);
        // Fresh parameters, so that nothing set for writing can pass for a value read from the
        // file.
        TIOParamsVals rp;
        ReadResult r;
        read_into(file, rp, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(rp.JpegColorSpace, c.space);
        EXPECT_EQ(rp.SamplesPerPixel, c.samples);
        ASSERT_EQ(r.bitmap.PixelFormat(), pxRGB24);
        // A red/blue exchange would be off by about 200 in the gradients.
        EXPECT_LE(max_difference(r.bitmap, source), c.tolerance);
    }
}

// RGB-coded data (Adobe marker, transform 0) and YCbCr data of one picture give the same rows.
TEST(JpegCodec, RgbCodedMatchesYCbCr) {
    TPxBitmap source;
    fill_pattern(source, 40, 24);
    TIOParamsVals rgb_params, ycc_params;
    rgb_params.JpegColorSpace = pxjcRgb;
    rgb_params.JpegQuality = 100;
    ycc_params.JpegQuality = 100;
    TPxBitmap dummy;
    ReadResult a, b;
    TIOParamsVals pa, pb;
    read_into(write_jpeg(source, rgb_params), pa, a);
    read_into(write_jpeg(source, ycc_params), pb, b);
    // Both pictures are held to the source, not to each other, so the two reads may differ by up
    // to 6 + 12 = 18. The YCbCr file gets the wider limit because its samples also go through a
    // colour conversion and back.
    EXPECT_LE(max_difference(a.bitmap, source), 6);
    EXPECT_LE(max_difference(b.bitmap, source), 12);
}

TEST(JpegCodec, GreyAndNativeFormats) {
    TPxBitmap source;
    // 33 x 17 is one more than a multiple of 8 both ways, so the right and bottom blocks are only
    // partly used.
    fill_pattern(source, 33, 17);
    TIOParamsVals wp;
    wp.JpegColorSpace = pxjcGray;
    const Bytes grey = write_jpeg(source, wp);
    TIOParamsVals rp;
    ReadResult as_rgb;
    read_into(grey, rp, as_rgb);
    EXPECT_EQ(rp.SamplesPerPixel, 1);
    ASSERT_EQ(as_rgb.bitmap.PixelFormat(), pxRGB24);
    // Bytes 30 to 32 are the pixel at x = 10. Grey expanded to 24 bits must have the same value in
    // all three channels.
    const std::uint8_t* px = as_rgb.bitmap.ScanLine(5);
    EXPECT_EQ(px[30], px[31]);
    EXPECT_EQ(px[31], px[32]);

    TIOParamsVals native;
    native.NativePixelFormat = true;
    ReadResult as_grey;
    read_into(grey, native, as_grey);
    ASSERT_EQ(as_grey.bitmap.PixelFormat(), pxGray8);
    // The same pixel in both layouts: index 10 at one byte a pixel, index 30 at three.
    EXPECT_EQ(as_grey.bitmap.ScanLine(5)[10], as_rgb.bitmap.ScanLine(5)[30]);

    // CMYK: native keeps the decoded (complemented-ink) bytes; otherwise CMYKToRGB gives 24-bit.
    const Bytes cmyk = pattern_jpeg(20, 10, pxjcCmyk);
    TIOParamsVals cn;
    cn.NativePixelFormat = true;
    ReadResult as_cmyk, cmyk_rgb;
    read_into(cmyk, cn, as_cmyk);
    ASSERT_EQ(as_cmyk.bitmap.PixelFormat(), pxCMYK);
    TIOParamsVals cr;
    read_into(cmyk, cr, cmyk_rgb);
    // Both pointers address the pixel at x = 7 in row 3, at four bytes a pixel here and three
    // below.
    const std::uint8_t* k = as_cmyk.bitmap.ScanLine(3) + 4 * 7;
    const std::uint8_t* rgb = cmyk_rgb.bitmap.ScanLine(3) + 3 * 7;
    // The stored bytes are complemented inks, so 255 means no ink and a plain product gives the
    // light left. A cyan byte of 100 with a black byte of 200 gives red 200 * 100 / 255 = 78,
    // rounded down.
    EXPECT_EQ(rgb[2], k[3] * k[0] / 255);
    EXPECT_EQ(rgb[0], k[3] * k[2] / 255);

    // InvertCMYK complements the samples before the conversion.
    TIOParamsVals ci;
    ReadResult inverted;
    read_into(cmyk, ci, inverted, front_end_read({.InvertCMYK = true}));
    const std::uint8_t* inv = inverted.bitmap.ScanLine(3) + 3 * 7;
    // With the bytes 100 and 200 from above, the complements are 155 and 55, and red becomes 55 *
    // 155 / 255 = 33. The expected value comes from the native read, so it holds whatever the
    // lossy coding did to the samples.
    EXPECT_EQ(inv[2], (255 - k[3]) * (255 - k[0]) / 255);
}

TEST(JpegCodec, ScalingChoosesDenominator) {
    const Bytes big = pattern_jpeg(1600, 1200, pxjcYCbCr, 30);
    const Bytes odd = pattern_jpeg(1599, 1200, pxjcYCbCr, 30);
    // Auto takes the strongest reduction that still covers the wanted size. 1600 / 4 is exactly
    // 400, so a quarter will do; 1599 / 4 is 399.75, just short, so only a half is used. Scaled
    // sides round up: 1599 / 2 becomes 800.
    const struct {
        const char* name;
        const Bytes* file;
        TPxJpegScale scale;
        int want_w, want_h;
        int used;
    } kCases[] = {
        {"auto 400x300 of 1600x1200", &big, pxjsAuto, 400, 300, 4},
        {"auto 400x300 of 1599x1200", &odd, pxjsAuto, 800, 600, 2},
        {"auto without a size", &big, pxjsAuto, 1600, 1200, 1},
        {"eighth", &big, pxjsEighth, 200, 150, 8},
        {"half", &odd, pxjsHalf, 800, 600, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        p.JpegScale = c.scale;
        // Width and Height carry the wanted size into the read and the scaled size out of it. The
        // case's name decides whether they are set, so renaming a case can change what it tests;
        // without them, auto reads at full size.
        if (std::string(c.name).find("400x300") != std::string::npos) {
            p.Width = 400;
            p.Height = 300;
        }
        ReadResult r;
        read_into(*c.file, p, r, front_end_read({.ParamsOnly = true}));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(p.JpegScaleUsed, c.used);
        EXPECT_EQ(p.Width, c.want_w);
        EXPECT_EQ(p.Height, c.want_h);
        // The size before scaling stays available here, since Width and Height now hold the scaled
        // one.
        EXPECT_EQ(p.JpegOriginalWidth, c.file == &big ? 1600 : 1599);
        EXPECT_EQ(r.bitmap.Width(), 0);  // parameters only: no picture
    }
    // A full read, to show that the scale acts on the decoded picture and not just on the reported
    // parameters: 1600 x 1200 at a quarter is 400 x 300.
    TIOParamsVals p;
    p.JpegScale = pxjsQuarter;
    ReadResult r;
    read_into(big, p, r);
    EXPECT_EQ(r.bitmap.Width(), 400);
    EXPECT_EQ(r.bitmap.Height(), 300);
}

TEST(JpegCodec, StartSearchWindow) {
    const Bytes file = pattern_jpeg(16, 16);
    // The start of image may lie up to 99 bytes into the stream. At 100 it is out of the search
    // window and the read aborts.
    for (int junk : {0, 99, 100}) {
        SCOPED_TRACE(junk);
        // The filler is 0x11 and not 0xFF, so it can't be taken for the start of a marker.
        Bytes prefixed(static_cast<std::size_t>(junk), 0x11);
        prefixed.insert(prefixed.end(), file.begin(), file.end());
        TIOParamsVals p;
        ReadResult r;
        read_into(prefixed, p, r);
        EXPECT_EQ(r.aborted, junk >= 100);
    }
    Bytes tail = file;
    tail.insert(tail.end(), 50, 0x00);
    TPxMemStream s(tail.data(), static_cast<std::int64_t>(tail.size()));
    // The length runs to the end of the image, so the 50 bytes added after it are not counted. The
    // call must also put the stream back where it was, because a caller may go on to read the
    // picture from there.
    EXPECT_EQ(JPEGStreamLength(s), static_cast<std::int32_t>(file.size()));
    EXPECT_EQ(s.Position(), 0);
}

TEST(JpegCodec, Resolution) {
    const Bytes file = pattern_jpeg(16, 8);
    // JFIF APP0: "JFIF\0", version 1.01, unit, X density, Y density, no thumbnail.
    const auto jfif = [](std::uint8_t unit, int x, int y) {
        // Densities are stored high byte first: 150 becomes 0, 150.
        return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, unit, static_cast<std::uint8_t>(x >> 8),
                              static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y >> 8),
                              static_cast<std::uint8_t>(y), 0, 0});
    };
    // 72 dots per centimetre are 72 * 2.54 = 182.88 dots per inch, cut to 182. Unit 0 gives only a
    // pixel ratio, and a file without the header gives nothing; both come out as 1 x 1, the value
    // that FixDefaultDpi replaces on the X axis in the LoadAdjust test.
    const struct {
        const char* name;
        Bytes header;
        int dpi_x, dpi_y;
    } kCases[] = {
        {"dots per centimetre", jfif(2, 72, 72), 182, 182},
        {"dots per inch", jfif(1, 96, 150), 96, 150},
        {"aspect only", jfif(0, 1, 1), 1, 1},
        {"no JFIF header", {}, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes f =
            c.header.empty() ? with_segments(file, {}) : with_segments(file, {c.header});
        TIOParamsVals p;
        ReadResult r;
        read_into(f, p, r, front_end_read({.ParamsOnly = true}));
        EXPECT_EQ(p.XDpi, c.dpi_x);
        EXPECT_EQ(p.YDpi, c.dpi_y);
    }
    // A resolution of 0 is written as the default one.
    TPxBitmap b;
    fill_pattern(b, 8, 8);
    TIOParamsVals wp;
    wp.SetXDpi(0);
    wp.SetYDpi(72);
    TIOParamsVals rp;
    ReadResult r;
    read_into(write_jpeg(b, wp), rp, r, front_end_read({.ParamsOnly = true}));
    // Each axis is handled on its own: the missing X value gets the default while the 72 given for
    // Y is kept.
    EXPECT_EQ(rp.XDpi, DefaultDpiX);
    EXPECT_EQ(rp.YDpi, 72);
}

TEST(JpegCodec, MarkersKeptAndWrittenBack) {
    const Bytes file = pattern_jpeg(16, 16);
    const Bytes jfif = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72, 0, 0});
    // Also an APP0 segment, but not the JFIF header. The reader has to tell the two apart by
    // content, not by marker number.
    const Bytes jfxx = segment(0xE0, text("JFXX\0x"));
    // The last byte is the colour transform. The value 1 means YCbCr, which matches how
    // pattern_jpeg codes its data by default, so the file still decodes properly.
    const Bytes adobe = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
    const Bytes comment = segment(0xFE, text("a comment"));
    const Bytes app5 = segment(0xE5, text("five"));
    const Bytes f = with_segments(file, {jfif, comment, jfxx, adobe, app5});
    TIOParamsVals p;
    ReadResult r;
    read_into(f, p, r);
    ASSERT_FALSE(r.aborted);
    const TPxMarkerList& m = p.JpegMarkers;
    ASSERT_EQ(m.GetCount(), 4);  // the JFIF header is the library's business
    // The list keeps file order and does not sort by kind: the comment stood before the JFXX
    // segment and stays there.
    EXPECT_EQ(m.GetKind(0), kJpegCOM);
    EXPECT_EQ(m.GetKind(1), kJpegAPP0);
    EXPECT_EQ(m.GetKind(2), kJpegAPP14);
    EXPECT_EQ(m.GetKind(3), 0xE5);
    // The length is passed because the segment held no terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetData(0)), 9), "a comment");

    // Written back in stored order after the library's header, without the stored APP14.
    const Bytes out = write_jpeg(r.bitmap, p);
    TIOParamsVals back;
    ReadResult again;
    read_into(out, back, again);
    // Of the four stored markers the Adobe one is gone. It describes the coding of the file that
    // was read, so a stale copy could name a different colour transform from the one used for the
    // new data.
    ASSERT_EQ(back.JpegMarkers.GetCount(), 3);
    EXPECT_EQ(back.JpegMarkers.GetKind(0), kJpegCOM);
    EXPECT_EQ(back.JpegMarkers.GetKind(1), kJpegAPP0);
    EXPECT_EQ(back.JpegMarkers.GetKind(2), 0xE5);
}

TEST(JpegCodec, IccChunksJoined) {
    const Bytes file = pattern_jpeg(8, 8);
    const Bytes a = text("AAAA"), b = text("BBBBBB"), c = text("CC");
    // Chunks are joined by sequence number, whatever their order in the file. A gap is skipped and
    // the rest still joined, number 0 is ignored, and of two chunks with one number the later
    // wins. The last case holds 13 bytes, one short of the 14-byte chunk header, so it adds
    // nothing. None of this aborts the read, as the picture itself is intact.
    const struct {
        const char* name;
        std::vector<Bytes> segments;
        std::string joined;
    } kCases[] = {
        {"stored 2, 1, 3",
         {icc_chunk(2, 3, b), icc_chunk(1, 3, a), icc_chunk(3, 3, c)},
         "AAAABBBBBBCC"},
        {"chunk 2 missing", {icc_chunk(3, 3, c), icc_chunk(1, 3, a)}, "AAAACC"},
        {"sequence number 0 refused", {icc_chunk(0, 2, b), icc_chunk(1, 2, a)}, "AAAA"},
        {"chunk repeated",
         {icc_chunk(1, 2, a), icc_chunk(1, 2, c), icc_chunk(2, 2, b)},
         "CCBBBBBB"},
        {"header cut short", {segment(0xE2, text(std::string("ICC_PROFILE\0\1", 13)))}, ""},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        TIOParamsVals p;
        ReadResult r;
        read_into(with_segments(file, k.segments), p, r);
        EXPECT_FALSE(r.aborted);
        // A missing profile and an empty one both count as "", so the cut-short case does not
        // depend on which of them the reader leaves behind.
        const std::string got =
            p.HasSourceProfile() && p.GetSourceProfile().ProfileSize() > 0
                ? std::string(reinterpret_cast<const char*>(p.GetSourceProfile().ProfileData()),
                              static_cast<std::size_t>(p.GetSourceProfile().ProfileSize()))
                : "";
        EXPECT_EQ(got, k.joined);
    }
}

TEST(JpegCodec, IccProfileWrittenInChunks) {
    // A profile too long for one marker: three chunks, joined back on reading.
    Bytes profile(140000);
    // Adding 13 each time makes the bytes repeat only after 256, so a byte lost or doubled where
    // two chunks meet shifts the rest and fails the comparison. The data is no valid profile; it
    // has to be carried unchanged all the same.
    for (std::size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<std::uint8_t>(i * 13 + 1);
    TPxICC icc;
    icc.LoadFromMemory(profile.data(), static_cast<std::int32_t>(profile.size()));
    TIOParamsVals p;
    // A marker of another kind, to show that storing the profile leaves it in place.
    p.JpegMarkers.AddMarker(kJpegCOM, "x", 1);
    StoreJpegICCMarkers(p.JpegMarkers, icc);
    // One comment plus three chunks. A segment holds at most 65533 bytes, 65519 after the chunk
    // header, so two would carry only 131038 of the 140000.
    ASSERT_EQ(p.JpegMarkers.GetCount(), 4);
    TPxBitmap b;
    fill_pattern(b, 8, 8);
    TIOParamsVals back;
    ReadResult r;
    read_into(write_jpeg(b, p), back, r);
    ASSERT_TRUE(back.HasSourceProfile());
    ASSERT_EQ(back.GetSourceProfile().ProfileSize(), static_cast<std::int32_t>(profile.size()));
    EXPECT_EQ(std::memcmp(back.GetSourceProfile().ProfileData(), profile.data(), profile.size()),
              0);
}

TEST(JpegCodec, MetadataStepsOfSave) {
    TIOParamsVals p;
    // The length is given because the text has a zero inside: 28 characters of name, the zero, and
    // 4 of content make 33.
    p.JpegMarkers.AddMarker(kJpegAPP1, "http://ns.adobe.com/xap/1.0/\0<x/>", 33);
    // EXIF goes into its own APP1; the XMP one stays.
    const char exif1[] = "Exif\0\0MM-one";
    const char exif2[] = "Exif\0\0MM-two";
    ASSERT_TRUE(StoreJpegExifMarker(p.JpegMarkers, exif1, sizeof exif1));
    // The second call replaces the first EXIF block, so the list has two markers and not three.
    // EXIF and XMP share APP1, so they have to be told apart by their leading text.
    ASSERT_TRUE(StoreJpegExifMarker(p.JpegMarkers, exif2, sizeof exif2));
    ASSERT_EQ(p.JpegMarkers.GetCount(), 2);
    EXPECT_EQ(p.JpegMarkers.GetSize(0), 33);
    EXPECT_EQ(std::memcmp(p.JpegMarkers.GetData(1), exif2, sizeof exif2), 0);

    // IPTC: packed when changed; an emptied list removes the APP13 marker.
    p.IptcRecords.AddItem(2, 120, "caption", 7);
    StoreJpegIptcMarker(p);
    ASSERT_EQ(p.JpegMarkers.IndexOf(kJpegAPP13), 2);
    p.IptcRecords.Changed = false;
    p.IptcRecords.AddItem(2, 25, "kw", 2);
    // Cleared by hand after the record was added, so the list really differs from the stored
    // marker while the flag says it does not. The flag alone has to decide.
    p.IptcRecords.Changed = false;
    StoreJpegIptcMarker(p);  // unchanged: the stored marker stays as it was
    // 26 bytes of wrapper (14 for the signature with its zero, then a resource header of 4 + 2 + 2
    // + 4) and 12 of record: a 5-byte head and the 7 letters of "caption". A repack would have
    // added the "kw" record and made it longer.
    EXPECT_EQ(p.JpegMarkers.GetSize(2), 26 + 12);
    p.IptcRecords.Clear();
    StoreJpegIptcMarker(p);
    EXPECT_EQ(p.JpegMarkers.IndexOf(kJpegAPP13), -1);

    // Records but no markers at all: packed although never marked as changed.
    TIOParamsVals q;
    q.IptcRecords.AddItem(2, 5, "title", 5);
    q.IptcRecords.Changed = false;
    StoreJpegIptcMarker(q);
    EXPECT_EQ(q.JpegMarkers.IndexOf(kJpegAPP13), 0);
}

// ---------------------------------------------------------------------------------------------
// Hostile and failing input

// The first SOFn segment's offset (its FF), or the file's size.
std::size_t sof_at(const Bytes& jpeg) {
    // The bound keeps the byte at offset 9, the component count, inside the file. Callers use the
    // result as an index without checking it, so they must pass a file that has a baseline or
    // progressive frame header.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
    return jpeg.size();
}

// SOFn: FF Cn, length(2), precision(1), height(2), width(2), components(1), 3 bytes each.
Bytes with_size(Bytes jpeg, int w, int h) {
    // Only the header's size fields change. The scan data stays as it was, so the file claims far
    // more pixels than it codes.
    const std::size_t at = sof_at(jpeg);
    testkit::put_be16(jpeg, at + 5, static_cast<std::uint16_t>(h));
    testkit::put_be16(jpeg, at + 7, static_cast<std::uint16_t>(w));
    return jpeg;
}

// A side for a square picture of `per_byte` pixels for each byte of the file.
int side_for(const Bytes& jpeg, int per_byte) {
    // The side is the square root of the claimed pixel count: 5000 bytes at 2000 pixels each give
    // 10,000,000 pixels and a side of 3162. The result has to fit the 16-bit size fields that
    // with_size fills.
    return static_cast<int>(std::sqrt(static_cast<double>(jpeg.size()) * per_byte));
}

// A grey file whose frame lists a second component that no scan codes: two components name
// no colour space.
Bytes two_components() {
    Bytes jpeg = pattern_jpeg(16, 16, pxjcGray);
    const std::size_t at = sof_at(jpeg);
    jpeg[at + 9] = 2;
    // The segment length must grow with the new entry, or the parser would lose its place: 8 + 3 *
    // 1 = 11 becomes 14.
    testkit::put_be16(jpeg, at + 2,
                      static_cast<std::uint16_t>((jpeg[at + 2] << 8 | jpeg[at + 3]) + 3));
    // Component number 2, sampled 1 x 1, with quantisation table 0. It goes in at offset 13, right
    // after the first component's bytes 10 to 12.
    const std::uint8_t second[] = {2, 0x11, 0};
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 13), second, second + 3);
    return jpeg;
}

Bytes progressive_jpeg(int w, int h) {
    TPxBitmap b;
    fill_pattern(b, w, h);
    TIOParamsVals params;
    params.JpegProgressive = true;
    return write_jpeg(b, params);
}

// Each file and the check that refuses it (null: the picture is read).
TEST(JpegCodec, BadInputAborts) {
    const Bytes good = pattern_jpeg(64, 64);
    const Bytes progressive = progressive_jpeg(64, 64);
    const struct {
        const char* name;
        Bytes file;
        // The text must name the exact check, so a file refused for a different reason fails too.
        // The size claims bracket the limits: 2000 pixels a byte is too much for sequential data,
        // while progressive data passes at 8000 and is refused at 20000.
        const char* refusal;
    } kCases[] = {
        {"empty", {}, "no start of image"},
        {"start only", {0xFF, 0xD8, 0xFF}, "library error"},
        {"garbage after start", {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04}, "library error"},
        {"bad Huffman table", fixture("bad-huffman-table.jpg"), "library error"},
        {"two components", two_components(), "unknown colour space"},
        {"65000 x 20000: past the picture cap", with_size(good, 65000, 20000), "SidesAllowed"},
        // More than sequential Huffman data can describe, under the limit for progressive data.
        {"baseline claiming 2000 pixels a byte",
         with_size(good, side_for(good, 2000), side_for(good, 2000)),
         "kJpegMaxPixelsPerByteSequential"},
        {"progressive claiming 20000 pixels a byte",
         with_size(progressive, side_for(progressive, 20000), side_for(progressive, 20000)),
         "kJpegMaxPixelsPerByte"},
        {"progressive claiming 8000 pixels a byte",
         with_size(progressive, side_for(progressive, 8000), side_for(progressive, 8000)), nullptr},
        {"one scan repeated a thousand times", fixture("progressive-many-scans.jpg"),
         "kJpegMaxScans"},
        {"cut in the scan: completed", fixture("truncated-in-scan.jpg"), nullptr},
    };
    // The bytes-a-pixel rule guards only pictures past the memory threshold: with every
    // picture bound for the temporary file it applies to all of them.
    const std::int64_t saved = MemoryThresholdOverride;
    // This is global state seen by every later read. The loop uses only EXPECT checks, because a
    // failing ASSERT would leave the test before the old value is restored.
    MemoryThresholdOverride = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        ReadResult r;
        read_into(c.file, p, r);
        EXPECT_EQ(r.aborted, c.refusal != nullptr);
        // Two null pointers count as equal here, so the cases that should be read are checked by
        // the same line.
        EXPECT_STREQ(r.refusal, c.refusal);
    }
    MemoryThresholdOverride = saved;
}

// A photo cut short that fits in memory is completed by the library, however few of its bytes
// are left; the same file refused only when the picture would go past the memory threshold.
TEST(JpegCodec, TruncatedPhotoInMemoryIsCompleted) {
    const Bytes good = pattern_jpeg(1500, 1000, pxjcYCbCr, 75);
    // 1500 x 1000 pixels from 2000 bytes are 750 a byte. That is over the sequential limit, yet it
    // matters only in the second read, where the threshold is 0.
    const Bytes cut(good.begin(), good.begin() + 2000);
    TIOParamsVals p;
    ReadResult r;
    read_into(cut, p, r);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 1500);
    EXPECT_EQ(r.bitmap.Height(), 1000);
    const std::int64_t saved = MemoryThresholdOverride;
    MemoryThresholdOverride = 0;
    TIOParamsVals q;
    ReadResult refused;
    read_into(cut, q, refused);
    // Restored straight after the read, before any check can end the test.
    MemoryThresholdOverride = saved;
    EXPECT_TRUE(refused.aborted);
    EXPECT_STREQ(refused.refusal, "kJpegMaxPixelsPerByteSequential");
}

TEST(JpegCodec, TruncatedFileIsCompletedWithWarning) {
    const Bytes good = pattern_jpeg(64, 64);
    // The cut takes the end-of-image marker and the last of the scan data.
    const Bytes cut(good.begin(), good.end() - 100);
    TIOParamsVals p;
    ReadResult r;
    read_into(cut, p, r);
    EXPECT_FALSE(r.aborted);
    // Missing data counts as a warning rather than an error: the read succeeds at full height, and
    // this counter is how a caller learns that the picture is damaged.
    EXPECT_GT(p.JpegWarningCount, 0);
    EXPECT_EQ(r.bitmap.Height(), 64);
}

TEST(JpegCodec, MarkerWalksEndOnBadLength) {
    // A length below 2 would step back onto the same marker for ever.
    const Bytes looping = {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0xFF, 0xE2, 0x00, 0x00, 0x00};
    TPxMemStream s(looping.data(), static_cast<std::int64_t>(looping.size()));
    // The main point is that the call returns at all. What it returns for broken data is left
    // open, as long as it stays within the stream.
    EXPECT_LE(JPEGStreamLength(s), static_cast<std::int32_t>(looping.size()));
    // The same bad length on a table segment instead of an APP2. A length counts its own two
    // bytes, so 1 is impossible.
    const Bytes skipping = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x01, 0xFF, 0xD9};
    TPxMemStream s2(skipping.data(), static_cast<std::int64_t>(skipping.size()));
    EXPECT_LE(JPEGStreamLength(s2), static_cast<std::int32_t>(skipping.size()));
    TIOParamsVals p;
    TPxMemStream s3(looping.data(), static_cast<std::int64_t>(looping.size()));
    // This walks the segments on its own account, so it gets the looping input as well.
    ReadJPEGICCProfile(s3, p);
    EXPECT_FALSE(p.HasSourceProfile() && p.GetSourceProfile().ProfileSize() > 0);
}

TEST(JpegCodec, TablesStreamErrorThrowsLibraryText) {
    const Bytes file = pattern_jpeg(8, 8);
    const Bytes junk = {0x00, 0x01, 0x02, 0x03};
    // The picture stream is good and only the tables stream is junk, so the error can come from
    // nowhere else.
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxMemStream t(junk.data(), static_cast<std::int64_t>(junk.size()));
    TIOParamsVals p;
    TPxBitmap b;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    try {
        // Unlike a library error in the picture stream, which ends as a plain abort in
        // BadInputAborts, one in the tables stream reaches the caller as an exception. The abort
        // flag must be set as well.
        ReadJPEGStream(s, &t, b, p, progress, {});
        FAIL() << "no exception";
    } catch (const EPxJpegException& e) {
        EXPECT_STREQ(e.what(), "Not a JPEG file: starts with ?");
    }
    EXPECT_TRUE(abort);
}

namespace {
// Accepts the first `limit` bytes, then writes nothing.
class ShortStream : public platform::TMemoryStream {
public:
    explicit ShortStream(std::int64_t limit) : m_limit(limit) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        // Hands on only what still fits: with a limit of 1000 and 900 bytes stored, a write of
        // 4096 stores 100 and reports 100, and the next one reports 0. The max keeps the count
        // from going negative.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, m_limit - Size()));
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    std::int64_t m_limit;
};
}  // namespace

TEST(JpegCodec, WriterFailures) {
    TPxBitmap big;
    fill_pattern(big, 512, 512);
    TIOParamsVals p;
    p.JpegQuality = 100;
    ShortStream s(1000);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // A stream that stops taking bytes must end in the abort flag, with no exception getting out
    // of the writer.
    EXPECT_NO_THROW(WriteJPEGStream(s, big, p, progress));
    EXPECT_TRUE(abort);

    TPxBitmap empty;
    // The progress object still points at this flag, so it has to be cleared before it can tell
    // anything about the second write.
    abort = false;
    platform::TMemoryStream m;
    WriteJPEGStream(m, empty, p, progress);
    EXPECT_TRUE(abort);
    // An empty picture is refused before any byte goes out, so the caller isn't left with a
    // partial file.
    EXPECT_EQ(m.Size(), 0);

    // A 1-bit picture is written as a 24-bit JPEG.
    TPxBitmap bw;
    bw.Allocate(16, 8, pxBW1);
    // 0xF0 sets pixels 0 to 3 of each row and clears 4 to 7. Only the first byte is filled, so the
    // checks below stay within the first eight pixels.
    for (int y = 0; y < 8; ++y) bw.ScanLine(y)[0] = 0xF0;
    TIOParamsVals wp;
    wp.JpegQuality = 100;
    TIOParamsVals rp;
    ReadResult r;
    read_into(write_jpeg(bw, wp), rp, r);
    ASSERT_EQ(r.bitmap.PixelFormat(), pxRGB24);
    EXPECT_GT(r.bitmap.ScanLine(2)[0], 240);  // a set bit is white
    // Byte 3 * 6 is the blue of pixel 6, in the cleared half. The limits 240 and 15 leave room for
    // the coding loss.
    EXPECT_LT(r.bitmap.ScanLine(2)[3 * 6], 15);
    // The change to 24 bits must not touch the caller's bitmap.
    EXPECT_EQ(bw.PixelFormat(), pxBW1);
}

// ---------------------------------------------------------------------------------------------
// Load-time resolution fix and square pixels

TEST(LoadAdjust, FixAndSquarePixels) {
    TIOParamsVals fix;
    // A resolution of 1 stands for "not known", as a file without a density reads. It is replaced
    // for each axis separately, so the 300 stays.
    fix.SetXDpi(1);
    fix.SetYDpi(300);
    FixDefaultDpi(fix);
    EXPECT_EQ(fix.XDpi, DefaultDpiX);
    EXPECT_EQ(fix.YDpi, 300);

    // A landscape picture has its height rescaled to the X resolution: 100 * 200 / 100 = 200 rows
    // at 200 dpi. A portrait one has its width rescaled to the Y resolution: 100 * 200 / 100 = 200
    // columns in the second case, 100 * 100 / 200 = 50 in the third.
    const struct {
        int w, h, dpi_x, dpi_y;
        int want_w, want_h, want_dpi;
    } kCases[] = {
        {200, 100, 200, 100, 200, 200, 200},
        {100, 200, 100, 200, 200, 200, 200},
        {100, 200, 200, 100, 50, 200, 100},  // a portrait picture has its width rescaled
    };
    for (bool filtered : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filtered " << filtered);
            TPxBitmap b;
            fill_pattern(b, c.w, c.h);
            // A mark in the corner of the alpha plane. It must come through unchanged with and
            // without filtering, which shows that the plane is rescaled along with the picture and
            // not rebuilt.
            b.AlphaChannel()->ScanLine(0)[0] = 7;
            TIOParamsVals p;
            p.SetXDpi(c.dpi_x);
            p.SetYDpi(c.dpi_y);
            p.Width = 9999;  // the file's size (for example before a scaled read) is not used
            p.Height = 9999;
            ApplyAutoAdjustDPI(b, p, filtered);
            EXPECT_EQ(b.Width(), c.want_w);
            EXPECT_EQ(b.Height(), c.want_h);
            EXPECT_EQ(p.XDpi, c.want_dpi);
            EXPECT_EQ(p.YDpi, c.want_dpi);
            EXPECT_EQ(b.PixelFormat(), pxRGB24);
            ASSERT_TRUE(b.HasAlphaChannel());
            EXPECT_EQ(b.AlphaChannel()->Width(), c.want_w);
            EXPECT_EQ(b.AlphaChannel()->ScanLine(0)[0], 7);
        }
    }
    TPxBitmap grey;
    grey.Allocate(30, 10, pxGray8);
    // The mark sits in the last pixel of the last row. Three times the height turns row 9 into
    // rows 27 to 29, so it must show up in row 29.
    grey.ScanLine(9)[29] = 200;
    TIOParamsVals p;
    p.SetXDpi(300);
    p.SetYDpi(100);
    const auto square = SquarePixelsByDpi(grey, p, false);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->Width(), 30);
    EXPECT_EQ(square->Height(), 30);
    EXPECT_EQ(square->PixelFormat(), pxGray8);
    EXPECT_EQ(square->ScanLine(29)[29], 200);
    EXPECT_EQ(p.YDpi, 300);
    // The result is a new bitmap; the source keeps its size.
    EXPECT_EQ(grey.Height(), 10);
    // The first call set both resolutions in p to 300, so there is nothing left to do and the
    // result is null, even though `grey` itself was not resized.
    EXPECT_FALSE(SquarePixelsByDpi(grey, p, false));  // square already
}

// ---------------------------------------------------------------------------------------------
// Peer checks: files written by ImageMagick, Pillow and cjpeg are read as ImageMagick decodes
// them; our files are read by ImageMagick, Pillow, jpeginfo and exiftool.

namespace {

constexpr const char* kMagick = "/usr/bin/convert";
constexpr const char* kPython = "/usr/bin/python3";

// `command -v` is run by the shell, so both a bare name found on the path and a full file name
// work.
bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}
using peer_files::have_pillow;

// Gives the raw status from the system call; callers compare it with 0 and nothing else. The
// tool's own output is thrown away.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
// Collects standard output only. The exit status is dropped and a failed start gives an empty
// string, so callers must judge by the text.
std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

using peer_files::read_file;
using peer_files::write_file;

class JpegPeers : public testing::Test {
protected:
    void SetUp() override {
        dir = folder.path();
        // Odd sizes exercise the partial MCUs at the right and bottom edges; sharp edges and
        // gradients exercise the upsampling.
        const int w = 97, h = 61;
        // The size in this header is written out by hand and has to agree with w and h above.
        Bytes ppm = text("P6\n97 61\n255\n");
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Cells of 7 x 5 pixels, so their edges fall inside the 8 x 8 blocks and not just
                // on their borders. The ramps stay within a byte: 96 * 2 = 192 and 60 * 4 = 240.
                const bool cell = ((x / 7 + y / 5) % 2) != 0;
                ppm.push_back(static_cast<std::uint8_t>(cell ? 230 : x * 2));
                ppm.push_back(static_cast<std::uint8_t>(y * 4));
                ppm.push_back(static_cast<std::uint8_t>(cell ? 20 : 255 - x * 2));
            }
        write_file(dir / "source.ppm", ppm);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // ImageMagick's decode with a DCT method, as raw RGB (or CMYK inks).
    Bytes magick_decode(const std::string& file, bool cmyk, const char* method) {
        // Each call overwrites the same file, so it is read back at once. A failed run is recorded
        // as a test failure by the check below.
        const std::string out = path("decoded.raw");
        EXPECT_EQ(run(std::string(kMagick) + " -define jpeg:dct-method=" + method + " " + file +
                      " -depth 8 " + (cmyk ? "cmyk:" : "rgb:") + out),
                  0);
        return read_file(out);
    }

    // Our decode compared with ImageMagick's: the largest difference of any sample.
    int compare_with_magick(const std::string& file, bool native_cmyk,
                            TPxJpegDctMethod method = pxjdIntegerSlow) {
        // Indexed by the enum value, so the order must follow TPxJpegDctMethod. Both sides need
        // the same method, because the three round differently and the callers expect equal
        // samples.
        static const char* const kMethods[] = {"islow", "ifast", "float"};
        TIOParamsVals p;
        p.NativePixelFormat = native_cmyk;
        p.JpegDctMethod = method;
        ReadResult r;
        read_into(read_file(file), p, r);
        EXPECT_FALSE(r.aborted);
        const Bytes ref = magick_decode(file, native_cmyk, kMethods[method]);
        const int w = r.bitmap.Width(), h = r.bitmap.Height();
        const int spp = native_cmyk ? 4 : 3;
        // A raw file has no header, so its length is the only check on the size: 97 x 61 at 3
        // samples must be 17751 bytes. 1000 fails any tolerance, as in max_difference.
        if (ref.size() != static_cast<std::size_t>(w) * h * spp) return 1000;
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = r.bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < spp; ++c) {
                    const std::uint8_t want = ref[(static_cast<std::size_t>(y) * w + x) * spp + c];
                    // Ours: blue, green, red, or the stored (complemented) inks.
                    const int got = native_cmyk ? 255 - row[4 * x + c] : row[3 * x + (2 - c)];
                    worst = std::max(worst, std::abs(got - want));
                }
        }
        return worst;
    }

    // Belongs to the fixture, which gtest creates anew for each test, so it lasts as long as the
    // test that uses it.
    testkit::TempFolder folder{"jpeg-peers"};
    fs::path dir;
};

}  // namespace

TEST_F(JpegPeers, PeerFilesReadAsImageMagickDecodes) {
    // ImageMagick is the reference for every case here, so without it nothing can be compared. The
    // other tools only add cases when they are present.
    if (!have(kMagick)) GTEST_SKIP() << "ImageMagick missing";
    const std::string src = path("source.ppm");
    struct Case {
        const char* name;
        std::string command;  // writes out.jpg
        bool cmyk;
    };
    std::vector<Case> cases = {
        {"magick 4:2:0", std::string(kMagick) + " " + src + " -quality 85 -sampling-factor 2x2",
         false},
        {"magick 4:2:2", std::string(kMagick) + " " + src + " -quality 85 -sampling-factor 2x1",
         false},
        {"magick 4:4:4", std::string(kMagick) + " " + src + " -quality 85 -sampling-factor 1x1",
         false},
        {"magick progressive", std::string(kMagick) + " " + src + " -quality 80 -interlace JPEG",
         false},
        {"magick grey", std::string(kMagick) + " " + src + " -colorspace Gray", false},
        {"magick CMYK", std::string(kMagick) + " " + src + " -colorspace CMYK", true},
    };
    if (have("cjpeg"))
        cases.push_back({"cjpeg restart every row", "cjpeg -restart 1 -outfile OUT " + src, false});
    if (have_pillow()) {
        // The double quote opened here for the shell is closed at the end of each case's own text.
        const std::string py =
            std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" + src + "'); ";
        cases.push_back(
            {"pillow 4:2:0", py + "im.save('OUT', quality=80, subsampling=2)\"", false});
        cases.push_back(
            {"pillow 4:2:2", py + "im.save('OUT', quality=80, subsampling=1)\"", false});
        cases.push_back({"pillow progressive",
                         py + "im.save('OUT', quality=70, progressive=True, optimize=True)\"",
                         false});
        cases.push_back({"pillow grey", py + "im.convert('L').save('OUT')\"", false});
        cases.push_back({"pillow CMYK", py + "im.convert('CMYK').save('OUT')\"", true});
    }
    const std::string out = path("out.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = c.command;
        // A command either marks the place of the output file with OUT or gets the path added at
        // its end. The first match is replaced, so the source path, which comes earlier in the
        // Pillow commands, must not contain these capitals.
        const auto at = cmd.find("OUT");
        if (at != std::string::npos)
            cmd.replace(at, 3, out);
        else
            cmd += " " + out;
        // Without this, a command that reports success but writes nothing would have the previous
        // case's picture compared in its place.
        fs::remove(out);
        ASSERT_EQ(run(cmd), 0) << cmd;
        // The same library decodes both ways: every sample is equal. CMYK shown as RGB may differ
        // by 1: ours truncates k * c / 255, ImageMagick rounds.
        EXPECT_LE(compare_with_magick(out, false), c.cmyk ? 1 : 0);
        if (c.cmyk) {
            // The inks are compared before any conversion to RGB, so the rounding difference
            // allowed above does not arise.
            EXPECT_EQ(compare_with_magick(out, true), 0);
        } else if (std::string(c.name) == "magick 4:2:0") {
            EXPECT_EQ(compare_with_magick(out, false, pxjdIntegerFast), 0);
            EXPECT_EQ(compare_with_magick(out, false, pxjdFloat), 0);
        }
    }
}

TEST_F(JpegPeers, OurFilesReadByPeers) {
    TPxBitmap picture;
    fill_pattern(picture, 97, 61);
    const struct {
        const char* name;
        TPxJpegColorSpace space;
        bool progressive, optimize;
        const char* pillow_mode;
    } kCases[] = {
        {"YCbCr", pxjcYCbCr, false, false, "RGB"}, {"progressive", pxjcYCbCr, true, true, "RGB"},
        {"RGB", pxjcRgb, false, true, "RGB"},      {"grey", pxjcGray, false, false, "L"},
        {"CMYK", pxjcCmyk, false, false, "CMYK"},  {"YCCK", pxjcYCbCrK, true, false, "CMYK"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        p.JpegColorSpace = c.space;
        p.JpegProgressive = c.progressive;
        p.JpegOptimizeCoding = c.optimize;
        p.JpegQuality = 75;
        const std::string file = path(std::string(c.name) + ".jpg");
        write_file(file, write_jpeg(picture, p));
        // YCCK files count as CMYK too, because both sides decode them to four inks.
        const bool cmyk = c.space == pxjcCmyk || c.space == pxjcYCbCrK;
        // jpeginfo decodes to RGB and refuses every four-channel file, ImageMagick's too.
        if (have("jpeginfo") && !cmyk) {
            const std::string info = capture("jpeginfo -c " + file);
            EXPECT_NE(info.find(" OK"), std::string::npos) << info;
        }
        if (have(kMagick)) {
            // Holds the file and our reader together to an outside decoder: a mistake made alike
            // in our writer and reader would pass a round trip but not this.
            EXPECT_EQ(compare_with_magick(file, cmyk), 0);
        }
        if (have_pillow()) {
            const std::string got =
                capture(std::string(kPython) + " -c \"from PIL import Image; im = Image.open('" +
                        file + "'); im.load(); print(im.size[0], im.size[1], im.mode)\"");
            // The whole output is compared, newline included, so a Python error that prints
            // nothing fails as well.
            EXPECT_EQ(got, "97 61 " + std::string(c.pillow_mode) + "\n");
        }
    }
}

TEST_F(JpegPeers, MetadataReadByExiftool) {
    if (!have("exiftool")) GTEST_SKIP() << "exiftool missing";
    TPxBitmap picture;
    fill_pattern(picture, 32, 32);
    TIOParamsVals p;
    p.JpegMarkers.AddMarker(kJpegCOM, "Hello from the test", 19);
    // A big-endian TIFF block with one IFD entry: Make (271), ASCII, 11 bytes at offset 26.
    const Bytes exif = {'E', 'x',  'i',  'f', 0,   0,   'M', 'M', 0,   42,  0,   0,   0,  8, 0,
                        1,   0x01, 0x0F, 0,   2,   0,   0,   0,   11,  0,   0,   0,   26, 0, 0,
                        0,   0,    'T',  'r', 'o', 'v', 'a', 'n', 'e', 'C', 'a', 'm', 0};
    // The offset 26 counts from the "MM", not from "Exif": 8 bytes of TIFF header, 2 of entry
    // count, 12 of entry and 4 of next-directory link. The 11 bytes there are "TrovaneCam" and its
    // zero.
    ASSERT_TRUE(
        StoreJpegExifMarker(p.JpegMarkers, exif.data(), static_cast<std::int32_t>(exif.size())));
    p.IptcRecords.AddItem(2, 120, "A caption", 9);
    p.IptcRecords.AddItem(2, 25, "keyword", 7);
    // The records must be packed into the marker list before the file is written, as the EXIF
    // block and the profile are.
    StoreJpegIptcMarker(p);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    // With a null buffer, Little CMS only reports the size needed; the second call then fills a
    // buffer of that size.
    cmsSaveProfileToMem(srgb, nullptr, &n);
    Bytes icc_bytes(n);
    cmsSaveProfileToMem(srgb, icc_bytes.data(), &n);
    cmsCloseProfile(srgb);
    TPxICC icc;
    icc.LoadFromMemory(icc_bytes.data(), static_cast<std::int32_t>(icc_bytes.size()));
    StoreJpegICCMarkers(p.JpegMarkers, icc);

    const std::string file = path("meta.jpg");
    write_file(file, write_jpeg(picture, p));
    const std::string got = capture(
        "exiftool -s3 -Comment -Make -Caption-Abstract -Keywords -ProfileDescription " + file);
    // exiftool prints one value a line in the order the tags were asked for, so a tag it can't
    // find shifts or shortens the text and fails the comparison.
    EXPECT_EQ(got, "Hello from the test\nTrovaneCam\nA caption\nkeyword\nsRGB built-in\n");

    // Read back: the markers come in, IPTC records are loaded, the profile is joined.
    TIOParamsVals back;
    ReadResult r;
    read_into(read_file(file), back, r);
    EXPECT_EQ(back.IptcRecords.GetCount(), 2);
    // Zero or more means found; the position in the list is left open.
    EXPECT_GE(back.JpegMarkers.IndexOfExif(), 0);
    ASSERT_TRUE(back.HasSourceProfile());
    EXPECT_TRUE(back.GetSourceProfile().IsValid());
    EXPECT_EQ(back.GetSourceProfile().ProfileSize(), static_cast<std::int32_t>(icc_bytes.size()));
}
