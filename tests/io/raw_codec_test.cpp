#include "io/lib/raw_codec.h"
#include "io/libraw_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"
#include "tests/io/dng_fixture.h"
#include "tests/io/peer_files.h"

using namespace trovane;
using trovane::fixtures::Dng;
namespace fs = std::filesystem;

namespace {

using peer_files::have;

using testkit::Bytes;

// The progress object points at this object's own flag, so a Call has to stay where it was built:
// a copy would still point at the flag of the original.
struct Call {
    bool abort = false;
    TPxIOProgress progress;
    Call() { progress.AbortFlag = &abort; }
};

bool read_raw(const Bytes& file, TPxBitmap& b, TIOParamsVals& p, bool params_only = false,
              const char** refusal = nullptr) {
    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    Call c;
    ReadRAW(in, b, p, c.progress, params_only);
    if (refusal != nullptr) *refusal = c.progress.Refusal;
    return !c.abort;
}

// ---- The output stage, the upright turning ----

TEST(RawCodec, WhitePointFromTheHistogram) {
    std::vector<std::int64_t> hist(8192, 0);
    EXPECT_EQ(RawWhitePoint(hist.data(), 1000, 0.01), 1);  // empty: very bright output
    // The three bins hold 990 + 6 + 4 = 1000 pixels. Counted from the top, the total is 4 at bin
    // 800 and 10 at bin 500. Ten does not exceed 1 % of 1000, so the answer moves on to bin 100.
    hist[100] = 990;
    hist[500] = 6;
    hist[800] = 4;
    EXPECT_EQ(RawWhitePoint(hist.data(), 1000, 0.01), 16 * 100);   // 10 pixels above 1 %
    // Half a percent is 5 pixels, which the total of 10 at bin 500 already exceeds, so the same
    // histogram gives a higher white point.
    EXPECT_EQ(RawWhitePoint(hist.data(), 1000, 0.005), 16 * 500);  // FUJIFILM: 0.5 %
}

TEST(RawCodec, RotateFuji45TurnsAndRefusesEmptyGeometry) {
    TPxBitmap b;
    b.Allocate(8, 8, pxRGB24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            // The 1 added to x and y keeps column 0 and row 0 from being black, since the size of
            // the turned picture depends on where the first row is lit. The two bytes also show
            // which source column and row a pixel came from.
            p[0] = static_cast<std::uint8_t>(1 + x);
            p[1] = static_cast<std::uint8_t>(1 + y);
            p[2] = 7;
        }
    TPxBitmap b48;
    b48.Allocate(8, 8, pxRGB48);
    // Multiplying by 257 repeats a byte in both halves of the word, so 5 becomes 0x0505 and 255
    // would become 65535. The two pictures can then be compared by the same factor after the turn.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 3; ++k)
                reinterpret_cast<std::uint16_t*>(b48.ScanLine(y))[3 * x + k] =
                    static_cast<std::uint16_t>(b.ScanLine(y)[3 * x + k] * 257);
    ASSERT_TRUE(RotateFuji45Rgb24(b));
    ASSERT_TRUE(RotateFuji45Rgb48(b48));
    // First non-black column 0, last 7: 2 x 7 columns, 2 x (8 - 0) - 4 rows.
    EXPECT_EQ(b.Width(), 14);
    EXPECT_EQ(b.Height(), 12);
    // Output column 6 of row 5 is B[6][3], which source pixel (4, 4) fills.
    EXPECT_EQ(b.ScanLine(5)[3 * 6], 5);
    // Source pixel (4, 4) holds 4 + 1 in both of its first two bytes, as the fill stored x + 1 and
    // y + 1.
    EXPECT_EQ(b.ScanLine(5)[3 * 6 + 1], 5);
    // The 48-bit turn is the same, but for the rounding of the averaged pixels.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14 * 3; ++x)
            ASSERT_NEAR(reinterpret_cast<const std::uint16_t*>(b48.ScanLine(y))[x],
                        b.ScanLine(y)[x] * 257, 257);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(b.ScanLine(11)[3 * 5 + k], 0);  // the last row stays black

    // A black first row (height -4) or one lit only in column 0 (no width) is refused.
    for (int lit : {-1, 0}) {
        TPxBitmap bad;
        bad.Allocate(6, 3, pxRGB24);
        // Only the first row decides the outcome here, so the other rows are lit with 9. A row is
        // 6 pixels of 3 bytes, hence 18.
        for (int y = 0; y < 3; ++y) std::memset(bad.ScanLine(y), y == 0 ? 0 : 9, 18);
        if (lit >= 0) bad.ScanLine(0)[3 * lit] = 200;
        EXPECT_FALSE(RotateFuji45Rgb24(bad)) << lit;
        // A refusal must leave the picture as it was, not half turned or resized.
        EXPECT_EQ(bad.Width(), 6);
    }
}

// ---- The CRW heap ----

struct CrwBuilder {
    Bytes heap;  // the data area of one heap, its records added at the end
    struct Rec {
        std::uint16_t type;
        std::uint32_t len, off;
    };
    std::vector<Rec> recs;
    // The record is noted before the data is appended, because its offset is the heap's size at
    // that moment. With the two steps swapped, the offset would point behind the data.
    void add(std::uint16_t type, const Bytes& data) {
        recs.push_back({type, static_cast<std::uint32_t>(data.size()),
                        static_cast<std::uint32_t>(heap.size())});
        heap.insert(heap.end(), data.begin(), data.end());
    }
    // Nothing is added to the heap, so length and offset can describe a range that does not exist
    // or that covers other records.
    void add_raw(std::uint16_t type, std::uint32_t len, std::uint32_t off) {
        recs.push_back({type, len, off});
    }
    // Lays out the data, then a 2-byte record count, 10 bytes per record and a 4-byte table
    // offset. It works on a copy, so a builder can be finished, extended and finished again.
    Bytes finish() const {
        Bytes out = heap;
        const auto table = static_cast<std::uint32_t>(out.size());
        // Two records, for example, add 2 + 20 + 4 = 26 bytes behind the data.
        out.resize(out.size() + 2 + 10 * recs.size() + 4);
        std::uint8_t* p = out.data() + table;
        put_le16(p, static_cast<std::uint32_t>(recs.size()));
        // Within an entry the type is at byte 0, the length at 2 and the offset at 6; the 2 added
        // in front skips the record count.
        for (std::size_t i = 0; i < recs.size(); ++i) {
            put_le16(p + 2 + 10 * i, recs[i].type);
            put_le32(p + 4 + 10 * i, recs[i].len);
            put_le32(p + 8 + 10 * i, recs[i].off);
        }
        // A reader finds the table from the end of the heap, so this offset must be the last four
        // bytes. It counts from the start of the heap, not of the file.
        put_le32(out.data() + out.size() - 4, table);
        return out;
    }
};

Bytes jpeg_of(int w, int h) {
    TPxBitmap b;
    b.Allocate(w, h, pxRGB24);
    // Rows get a grey of 90 + y, which stays within a byte for the small heights used here: row 23
    // of the larger thumbnail is 113.
    for (int y = 0; y < h; ++y) std::memset(b.ScanLine(y), 90 + y, static_cast<std::size_t>(3 * w));
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    platform::TMemoryStream s;
    io.SaveJPEGStream(s);
    // The stream owns this memory and ends with the function, so the bytes are copied out before
    // the return.
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(p, p + s.Size());
}

Bytes crw_file(const Bytes& root) {
    // The header is 26 bytes long and states that length right after "II", so the root heap starts
    // directly behind it.
    Bytes f = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D',
               'R', 1,   0,  2, 0, 0, 0,   0,   0,   0,   0,   0,   0};
    f.insert(f.end(), root.begin(), root.end());
    return f;
}

TEST(RawCodec, CrwHeapGivesMetadataMakerNoteAndTheSmallestThumbnail) {
    CrwBuilder sub;
    // Two readable thumbnails of different size let the test see which one is chosen: the 16 x 12
    // one, although it comes second.
    sub.add(0x2007, jpeg_of(32, 24));
    sub.add(0x2008, jpeg_of(16, 12));
    sub.add_raw(0x2008, 5000000, 0);  // a thumbnail said to lie past the file
    CrwBuilder root;
    // One record carries make and model as two strings with a zero after each. The zeros are
    // appended as characters, since a string built from a literal would end at the first one.
    const std::string mm = std::string("Canon") + '\0' + "PowerShot Test" + '\0';
    root.add(0x080A, Bytes(mm.begin(), mm.end()));
    const std::string desc = "holiday";
    // This text has no closing zero, so only the record's length tells where it ends.
    root.add(0x0805, Bytes(desc.begin(), desc.end()));
    root.add(0x102D, Bytes(96, 0x11));
    Bytes dims(8);
    put_le32(dims.data(), 3000);
    put_le32(dims.data() + 4, 2000);
    root.add(0x1810, dims);
    // The nested heap becomes the data of a root record. Its offsets still count from its own
    // start, so the reader has to add the place where the sub-heap begins.
    root.add(0x300A, sub.finish());
    const Bytes file = crw_file(root.finish());

    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    TIOParamsVals p(nullptr);
    ParseCRW(in, p);
    EXPECT_EQ(p.ExifMake, "Canon");
    EXPECT_EQ(p.ExifModel, "PowerShot Test");
    EXPECT_EQ(p.ExifImageDescription, "holiday");
    EXPECT_EQ(p.ExifPixelXDimension, 3000);
    EXPECT_EQ(p.ExifPixelYDimension, 2000);
    ASSERT_TRUE(p.ExifThumbnail);
    EXPECT_EQ(p.ExifThumbnail->Width(), 16);
    EXPECT_EQ(p.ExifThumbnail->Height(), 12);
    // Maker-note tag 1: 96 bytes as 48 16-bit values.
    const std::uint8_t* note = static_cast<const std::uint8_t*>(p.ExifMakerNote.Data.Memory());
    // Fourteen bytes are a 2-byte entry count and one 12-byte directory entry. The checks below
    // read the count, the tag, the type (3 is a 16-bit value in TIFF) and the number of values.
    ASSERT_GE(p.ExifMakerNote.Data.Size(), 14);
    EXPECT_EQ(le16(note), 1);
    EXPECT_EQ(le16(note + 2), 1);
    EXPECT_EQ(le16(note + 4), 3);
    EXPECT_EQ(le32(note + 6), 48u);
}

TEST(RawCodec, CrwWalkEndsOnSelfNestingAndForeignFiles) {
    // A sub-heap record that spans its own heap: the walk must end.
    CrwBuilder root;
    root.add(0x080B, Bytes{'v', '1', 0});
    Bytes heap = root.finish();
    CrwBuilder self = root;
    self.add_raw(0x300A, 0, 0);
    heap = self.finish();
    put_le32(heap.data() + heap.size() - 4 - 10 + 2 + 0, 0);  // keep the table offset
    Bytes file = crw_file(heap);
    // The last record: sub-heap at offset 0 with the whole heap's length.
    const std::size_t table = le32(file.data() + file.size() - 4) + 26;
    // Skips the record count, the first entry and the second entry's type to reach its length. The
    // length can only be filled in now, because the heap's full size includes the table itself.
    put_le32(file.data() + table + 2 + 10 * 1 + 2, static_cast<std::uint32_t>(heap.size()));
    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    TIOParamsVals p(nullptr);
    ParseCRW(in, p);
    // Ending the walk is not enough: the ordinary record beside the looping one must still be
    // read.
    EXPECT_EQ(p.ExifSoftware, "v1");

    // "II" without a TIFF header or the CRW signature gives nothing.
    Bytes other = {'I', 'I', 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TPxMemStream o(other.data(), static_cast<std::int64_t>(other.size()));
    TIOParamsVals q(nullptr);
    ParseCRW(o, q);
    EXPECT_TRUE(q.ExifMake.empty());
}

TEST(RawCodec, CrwWalkStopsAtItsCaps) {
    // A heap of five sub-heaps that are itself, nested to the depth cap: about 490,000
    // records. The walk stops at its record cap, before the root's text after the heap.
    constexpr std::uint32_t kSelfBytes = 2 + 10 * 5 + 4;
    CrwBuilder self;
    for (int i = 0; i < 5; ++i) self.add_raw(0x300A, kSelfBytes, 0);
    CrwBuilder root;
    root.add(0x300A, self.finish());
    root.add(0x080B, Bytes{'v', '2', 0});
    const Bytes nested = crw_file(root.finish());
    TPxMemStream in(nested.data(), static_cast<std::int64_t>(nested.size()));
    TIOParamsVals p(nullptr);
    ParseCRW(in, p);
    EXPECT_EQ(p.ExifSoftware, "");

    // A thumbnail of 64 MB and a byte (a small JPEG and zeros after it) is not copied.
    const Bytes jpeg = jpeg_of(8, 8);
    const std::uint32_t length = (64u << 20) + 1;
    Bytes big = crw_file({});
    const std::size_t heap = big.size();
    big.resize(heap + length);
    std::copy(jpeg.begin(), jpeg.end(), big.begin() + static_cast<std::ptrdiff_t>(heap));
    testkit::append_le16(big, 1);
    testkit::append_le16(big, 0x2007);
    testkit::append_le32(big, length);
    testkit::append_le32(big, 0);
    testkit::append_le32(big, length);  // the table's offset in the heap
    TPxMemStream t(big.data(), static_cast<std::int64_t>(big.size()));
    TIOParamsVals q(nullptr);
    ParseCRW(t, q);
    ASSERT_TRUE(q.ExifThumbnail);
    EXPECT_TRUE(q.ExifThumbnail->IsEmpty());
}

// ---- Decoding through LibRaw ----

TEST(RawCodec, DngParamsOnlyAndFullDecodes) {
    const Bytes file = Dng().build();
    TPxMemStream probe(file.data(), static_cast<std::int64_t>(file.size()));
    EXPECT_TRUE(IsRAW(probe));
    // The probe has to put the stream back, so that a caller can read the picture from the same
    // stream afterwards.
    EXPECT_EQ(probe.Position(), 0);

    TPxBitmap untouched;
    // A parameters-only read must not touch the bitmap; its odd size of 2 x 2 would show it.
    untouched.Allocate(2, 2, pxGray8);
    TIOParamsVals p(nullptr);
    int last = -1;
    Call c;
    c.progress.OnProgress = [&](platform::TObject*, int per) { last = per; };
    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    ReadRAW(in, untouched, p, c.progress, true);
    ASSERT_FALSE(c.abort);
    EXPECT_EQ(last, 100);
    // The sensor picture is 64 x 48, and the reader cuts one pixel off each side: 64 - 2 = 62 and
    // 48 - 2 = 46.
    EXPECT_EQ(p.Width, 62);
    EXPECT_EQ(p.Height, 46);
    EXPECT_EQ(p.RawCameraName, "Trovane Test CFA ");
    EXPECT_EQ(untouched.Width(), 2);

    struct Case {
        bool native, half;
        TPxPixelFormat format;
        int w, h;
    };
    // Half size gives 32 x 24, exactly half of 64 x 48, because the one-pixel border is not cut in
    // that mode.
    for (const Case& k : {Case{false, false, pxRGB24, 62, 46}, Case{true, false, pxRGB48, 62, 46},
                          Case{false, true, pxRGB24, 32, 24}}) {
        TPxBitmap b;
        TIOParamsVals q(nullptr);
        q.NativePixelFormat = k.native;
        q.RawHalfSize = k.half;
        ASSERT_TRUE(read_raw(file, b, q));
        EXPECT_EQ(b.PixelFormat(), k.format);
        EXPECT_EQ(b.Width(), k.w);
        EXPECT_EQ(b.Height(), k.h);
        EXPECT_EQ(q.BitsPerSample, k.native ? 16 : 8);
    }

    // No thumbnail in the file: the thumbnail request falls back on the full decode and
    // leaves both thumbnail switches set.
    TPxBitmap t;
    TIOParamsVals q(nullptr);
    q.RawLoadEmbeddedThumbnail = true;
    ASSERT_TRUE(read_raw(file, t, q));
    EXPECT_EQ(t.Width(), 62);
    EXPECT_TRUE(q.RawLoadEmbeddedThumbnail);
    EXPECT_TRUE(q.JpegLoadEmbeddedThumbnail);
}

TEST(RawCodec, ThumbnailModeAndExifOfTiffBasedRaws) {
    Dng d;
    d.thumbnail = true;
    const Bytes file = d.build();
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    // Reading only the parameters still has to deliver the Exif fields and the embedded thumbnail.
    ASSERT_TRUE(read_raw(file, b, p, true));
    EXPECT_EQ(p.ExifMake, "Trovane");
    EXPECT_EQ(p.ExifModel, "Test CFA");
    ASSERT_TRUE(p.ExifThumbnail);
    EXPECT_EQ(p.ExifThumbnail->Width(), 16);

    // The thumbnail is delivered instead of the picture.
    TPxBitmap t;
    TIOParamsVals q(nullptr);
    q.RawLoadEmbeddedThumbnail = true;
    ASSERT_TRUE(read_raw(file, t, q));
    EXPECT_EQ(t.Width(), 16);
    EXPECT_EQ(t.Height(), 12);
    // Only the raw switch was set by the caller; the reader sets the JPEG one as well.
    EXPECT_TRUE(q.JpegLoadEmbeddedThumbnail);

    // Matching the thumbnail's colours still gives the full picture.
    TPxBitmap m;
    TIOParamsVals r(nullptr);
    r.RawMatchThumbnailColors = true;
    ASSERT_TRUE(read_raw(file, m, r));
    EXPECT_EQ(m.Width(), 62);
}

TEST(RawCodec, HeaderlessSensorDumpRecognisedBySize) {
    // 307200 bytes: LibRaw's generic 640 x 480 sensor.
    Bytes dump(307200);
    // The fixed seed gives the same dump on each run, as the standard defines this generator's
    // sequence.
    std::mt19937 rng(5);
    // The mask keeps the bytes below 64, under the ASCII letters, so the dump cannot start with a
    // letter signature such as "II" and has to be known by its size.
    for (auto& v : dump) v = static_cast<std::uint8_t>(rng() & 0x3F);
    TPxMemStream probe(dump.data(), static_cast<std::int64_t>(dump.size()));
    EXPECT_TRUE(IsRAW(probe));
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(read_raw(dump, b, p));
    // Here too one pixel is cut off each side of the sensor's 640 x 480.
    EXPECT_EQ(p.Width, 638);
    EXPECT_EQ(p.Height, 478);
    EXPECT_GT(b.Width(), 0);
}

// Entries that crash the decoder's directory walk (a 36-entry colour-filter pattern without a
// 6 x 6 repeat just before it, a model text of 60 characters) keep the file from it, wherever
// they lie.
TEST(RawCodec, EntriesThatCrashTheDecoderAreRefused) {
    auto entry = [](bool le, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                    std::uint32_t value) {
        Bytes e(12);
        if (le) {
            put_le16(e.data(), tag);
            put_le16(e.data() + 2, type);
            put_le32(e.data() + 4, count);
            put_le32(e.data() + 8, value);
        } else {
            put_be16(e.data(), tag);
            put_be16(e.data() + 2, type);
            put_be32(e.data() + 4, count);
            put_be32(e.data() + 8, value);
        }
        return e;
    };
    // Header, then `gap` zero bytes, then the entries, then 64 zero bytes.
    auto file = [](bool le, std::size_t gap, std::vector<Bytes> entries) {
        Bytes f = le ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
        f.resize(f.size() + gap);
        for (const Bytes& e : entries) f.insert(f.end(), e.begin(), e.end());
        f.resize(f.size() + 64);
        return f;
    };
    // A model entry (with_next: and an entry after it) and `chars` x after the entries (the
    // offset most rows give); `tail` after the file is padded to `pad_to` bytes.
    auto model = [&](bool le, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                     int chars, const std::string& tail = "", std::size_t pad_to = 0,
                     bool with_next = false) {
        std::vector<Bytes> entries = {entry(le, 272, type, count, value)};
        if (with_next) entries.push_back(entry(le, 273, 4, 1, 0));
        Bytes f = file(le, 0, entries);
        const std::ptrdiff_t text = with_next ? 32 : 20;
        std::fill(f.begin() + text, f.begin() + text + chars, 'x');
        if (f.size() < pad_to) f.resize(pad_to);
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    const std::uint32_t six_by_six_le = 6 | 6u << 16, six_by_six_be = 6u << 16 | 6;
    const struct {
        const char* name;
        Bytes file;
        bool refused;
    } kCases[] = {
        {"36 entries alone", file(true, 0, {entry(true, 33422, 1, 36, 8)}), true},
        {"36 entries, big-endian", file(false, 0, {entry(false, 33422, 1, 36, 8)}), true},
        {"after a 2 x 2 repeat",
         file(true, 0, {entry(true, 33421, 3, 2, 2 | 2u << 16), entry(true, 33422, 1, 36, 8)}),
         true},
        {"after a 6 x 6 repeat",
         file(true, 0, {entry(true, 33421, 3, 2, six_by_six_le), entry(true, 33422, 1, 36, 8)}),
         false},
        {"after a 6 x 6 repeat, big-endian",
         file(false, 0, {entry(false, 33421, 3, 2, six_by_six_be), entry(false, 33422, 1, 36, 8)}),
         false},
        {"Kodak's tag after a 6 x 6 repeat",
         file(true, 0, {entry(true, 33421, 3, 2, six_by_six_le), entry(true, 64777, 1, 36, 8)}),
         true},
        {"a 2 x 2 pattern", file(true, 0, {entry(true, 33422, 1, 4, 0x01000102)}), false},
        // Entries across the scan's 64 KiB steps: the pattern and the repeat before it.
        {"pattern cut by a step", file(true, 65536 - 8 - 4, {entry(true, 33422, 1, 36, 8)}), true},
        {"repeat cut by a step",
         file(true, 65536 - 8 - 6,
              {entry(true, 33421, 3, 2, six_by_six_le), entry(true, 33422, 1, 36, 8)}),
         false},
        {"a healthy DNG", Dng().build(), false},
        // Model texts: the decoder reads up to 63 characters whatever the count says.
        {"model of 60 characters", model(true, 2, 9, 20, 60), true},
        {"model of 59 characters", model(true, 2, 60, 20, 59), false},
        {"short model in the entry, long text after it", model(true, 2, 4, 0x78787878, 60), true},
        {"model of 60 characters, big-endian", model(false, 2, 9, 20, 60), true},
        // Entries of other types: the decoder reads the text all the same.
        {"model of 60 signed bytes", model(true, 6, 9, 20, 60), true},
        {"model of 60 undefined bytes, big-endian", model(false, 7, 9, 20, 60), true},
        {"model of 60 shorts beside an entry, Hasselblad named in the next 64 KiB",
         model(true, 3, 9, 32, 60, "Hasselblad", 70000, true), true},
        {"model of 60 shorts beside an entry, HASSELBLAD",
         model(true, 3, 9, 32, 60, "HASSELBLAD", 0, true), true},
        {"model of 60 shorts beside an entry, no Hasselblad",
         model(true, 3, 9, 32, 60, "", 0, true), false},
        {"model of 60 shorts alone, Hasselblad", model(true, 3, 9, 20, 60, "Hasselblad"), false},
        {"model of 2 longs, 8 bytes at the offset, Hasselblad",
         model(true, 4, 2, 32, 60, "Hasselblad", 0, true), true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxMemStream s(c.file.data(), static_cast<std::int64_t>(c.file.size()));
        s.SetPosition(3);
        EXPECT_EQ(libraw_crashing_input(s, 0), c.refused);
        EXPECT_EQ(s.Position(), 3);
    }
    for (const char* name :
         {"crash_cfa_pattern_36.raw", "crash_long_model.raw", "crash_long_model_sbyte.raw"}) {
        SCOPED_TRACE(name);
        const Bytes crash = peer_files::read_file(std::string(TROVANE_TEST_DATA) + "/raw/" + name);
        ASSERT_FALSE(crash.empty());
        TPxMemStream probe(crash.data(), static_cast<std::int64_t>(crash.size()));
        EXPECT_FALSE(IsRAW(probe));
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        EXPECT_FALSE(read_raw(crash, b, p));
    }
}

TEST(RawCodec, ForeignTruncatedAndDamagedFiles) {
    TPxBitmap b;
    b.Allocate(3, 3, pxGray8);
    TIOParamsVals p(nullptr);
    const Bytes junk = {'n', 'o', 't', ' ', 'r', 'a', 'w', 0, 0, 0, 0, 0};
    EXPECT_FALSE(read_raw(junk, b, p));
    EXPECT_EQ(b.Width(), 3);
    const Bytes file = Dng().build();
    // Starts with an empty file and goes on in steps of 97 bytes. The results are not checked, as
    // some cuts may still decode; what counts is that the reader returns.
    for (std::size_t n = 0; n < file.size(); n += 97) {
        TPxBitmap c;
        TIOParamsVals q(nullptr);
        read_raw(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), c, q);
    }
    // Damages one byte at a time in the first 400, where the file's header and directory begin.
    // The XOR value is not zero, so the byte does change.
    for (std::size_t i = 0; i < 400; i += 3) {
        Bytes bad = file;
        bad[i] ^= 0xA5;
        TPxBitmap c;
        TIOParamsVals q(nullptr);
        read_raw(bad, c, q);
    }
    // A directory whose entries lie past the end: the decoder must see the position it asked
    // for, or it runs on into a crash of its own.
    const Bytes past =
        peer_files::read_file(std::string(TROVANE_TEST_DATA) + "/raw/crash_directory_past_end.dng");
    // An empty result would mean that the sample could not be read, and the refusals below would
    // then prove nothing.
    ASSERT_FALSE(past.empty());
    TPxMemStream probe(past.data(), static_cast<std::int64_t>(past.size()));
    EXPECT_FALSE(IsRAW(probe));
    TPxBitmap d;
    TIOParamsVals r(nullptr);
    EXPECT_FALSE(read_raw(past, d, r));
    // A sensor far past the pixel cap is refused before the decoder allocates.
    Dng huge;
    Bytes big = huge.build();
    // Past the 8-byte TIFF header and the 2-byte entry count, directory entries take 12 bytes with
    // the value at byte 8. Entries 1 and 2 are overwritten, giving 60000 x 60000 = 3.6 billion
    // pixels, more than a signed 32-bit count can hold.
    put_le32(big.data() + 8 + 2 + 12 * 1 + 8, 60000);
    put_le32(big.data() + 8 + 2 + 12 * 2 + 8, 60000);
    TPxBitmap c;
    TIOParamsVals q(nullptr);
    EXPECT_FALSE(read_raw(big, c, q));
}

// The decoder's input holds a position past the end, as LibRaw's own file input does: its
// end-of-data checks compare that position with the size.
TEST(RawCodec, InputHoldsPositionsPastTheEnd) {
    const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    TPxMemStream s(data.data(), static_cast<std::int64_t>(data.size()));
    TPxLibRawStream in(s, 2);
    EXPECT_EQ(in.size(), 8);
    EXPECT_EQ(in.seek(20, SEEK_SET), 0);
    EXPECT_EQ(in.tell(), 20);
    EXPECT_TRUE(in.eof());
    std::uint8_t b[2] = {0xEE, 0xEE};
    EXPECT_EQ(in.read(b, 1, 2), 0);
    EXPECT_EQ(in.seek(-21, SEEK_CUR), -1);
    EXPECT_EQ(in.seek(-4, SEEK_END), 0);
    EXPECT_EQ(in.tell(), 4);
    EXPECT_EQ(in.read(b, 1, 2), 2);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(b[1], 7);
    EXPECT_FALSE(in.eof());
}

// Each file and the check that refuses it.
TEST(RawCodec, RefusalsNameTheirCheck) {
    const auto data = [](const char* name) {
        return peer_files::read_file(std::string(TROVANE_TEST_DATA) + "/raw/" + name);
    };
    // A 60000 x 60000 sensor: its width and height entries rewritten.
    Bytes huge = Dng().build();
    put_le32(huge.data() + 8 + 2 + 12 * 1 + 8, 60000);
    put_le32(huge.data() + 8 + 2 + 12 * 2 + 8, 60000);
    const Bytes file = Dng().build();
    const struct {
        const char* name;
        Bytes file;
        std::int64_t max_pixels;
        const char* refusal;
    } kCases[] = {
        {"not a camera file", Bytes{'n', 'o', 't', ' ', 'r', 'a', 'w', 0, 0, 0, 0, 0}, RawMaxPixels,
         "library error"},
        {"36-entry colour pattern", data("crash_cfa_pattern_36.raw"), RawMaxPixels,
         "LibRaw crash scan"},
        {"long model text", data("crash_long_model.raw"), RawMaxPixels, "LibRaw crash scan"},
        {"long model of signed bytes", data("crash_long_model_sbyte.raw"), RawMaxPixels,
         "LibRaw crash scan"},
        // Its entries also hold a 36-entry pattern: the scan takes it before the decoder.
        {"directory past the end", data("crash_directory_past_end.dng"), RawMaxPixels,
         "LibRaw crash scan"},
        {"60000 x 60000 sensor", huge, RawMaxPixels, "kMaxRawPixels"},
        {"64 x 48 sensor, cap lowered to 3000 pixels", file, 3000, "kMaxRawPixels"},
        {"64 x 48 sensor, cap of 3072 pixels", file, 3072, nullptr},
        {"2 x 2 sensor: the decoder's own floor",
         [] {
             Dng d;
             d.w = d.h = 2;
             return d.build();
         }(),
         RawMaxPixels, "library error"},
    };
    const std::int64_t saved = RawMaxPixels;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        RawMaxPixels = c.max_pixels;
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const char* refusal = nullptr;
        EXPECT_EQ(read_raw(c.file, b, p, false, &refusal), c.refusal == nullptr);
        EXPECT_STREQ(refusal, c.refusal);
    }
    RawMaxPixels = saved;
}

// ---- Peer checks: LibRaw's own tools ----

std::string capture(const std::string& cmd) {
    // The text stays empty if the command cannot be started, so a caller's search in it fails
    // instead of crashing. Error output is dropped and the exit status is not looked at.
    std::string out;
    if (FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
        pclose(f);
    }
    return out;
}

// A P6 file of dcraw_emu: 8 or 16 bits a sample.
bool read_ppm(const fs::path& f, int& w, int& h, std::vector<int>& s) {
    const Bytes b = peer_files::read_file(f);
    if (b.size() < 3 || b[0] != 'P' || b[1] != '6') return false;
    std::size_t i = 2;
    int v[3] = {};
    // Reads width, height and largest sample value, each preceded by white space.
    for (int& x : v) {
        while (i < b.size() && std::isspace(b[i])) ++i;
        while (i < b.size() && std::isdigit(b[i])) x = x * 10 + (b[i++] - '0');
    }
    // Exactly one white-space byte ends the header. Skipping more could swallow samples that
    // happen to have the value of a space or a line break.
    ++i;
    w = v[0];
    h = v[1];
    // The cast comes first so that the product is computed in size_t, not in int. A largest value
    // above 255 means two bytes a sample, high byte first.
    const std::size_t n = static_cast<std::size_t>(w) * h * 3, bytes = v[2] > 255 ? 2 : 1;
    if (b.size() < i + n * bytes) return false;
    s.resize(n);
    for (std::size_t k = 0; k < n; ++k) s[k] = bytes == 2 ? be16(&b[i + 2 * k]) : b[i + k];
    return true;
}

class RawPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("dcraw_emu") || !have("raw-identify"))
            GTEST_SKIP() << "LibRaw's tools (libraw-bin) are not installed";
        dir = folder.path();
        file = Dng().build();
        peer_files::write_file(dir / "t.dng", file);
    }
    testkit::TempFolder folder{"raw-peers"};
    fs::path dir;
    Bytes file;
};

TEST_F(RawPeer, IdentifyAgreesOnCameraAndSizes) {
    const std::string info = capture("raw-identify -v " + (dir / "t.dng").string());
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(read_raw(file, b, p, true));
    EXPECT_NE(info.find("Camera: Trovane Test CFA"), std::string::npos) << info;
    // raw-identify reports the sensor picture with its border, so the 2 pixels the reader cuts are
    // added back: 62 + 2 = 64.
    EXPECT_NE(info.find("Image size:    " + std::to_string(p.Width + 2) + " x " +
                        std::to_string(p.Height + 2)),
              std::string::npos)
        << info;
}

TEST_F(RawPeer, DecodesLikeDcrawEmuWithTheSameOptions) {
    struct Case {
        const char* args;
        bool four, autowb, camwb, half;
    };
    for (const Case& k :
         {Case{"", false, false, false, false}, Case{"-f", true, false, false, false},
          Case{"-a", false, true, false, false}, Case{"-w", false, false, true, false},
          Case{"-h", false, false, false, true}}) {
        // Bilinear interpolation (-q 0), as the reader always asks for. Linear 16-bit: with gamma 1
        // our curve is one factor for every pixel, so our 48-bit picture is the decoder's image
        // times a constant.
        ASSERT_EQ(std::system(("cd " + dir.string() + " && dcraw_emu -q 0 -4 " + k.args +
                               " t.dng >/dev/null 2>&1")
                                  .c_str()),
                  0);
        int w = 0, h = 0;
        std::vector<int> ref;
        ASSERT_TRUE(read_ppm(dir / "t.dng.ppm", w, h, ref)) << k.args;
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = true;
        p.RawGamma = 1.0;
        p.RawFourColorRgb = k.four;
        p.RawAutoWhiteBalance = k.autowb;
        p.RawCameraWhiteBalance = k.camwb;
        p.RawHalfSize = k.half;
        ASSERT_TRUE(read_raw(file, b, p)) << k.args;
        // The half-size picture keeps its border. Otherwise pixel (0, 0) of ours is pixel (1, 1)
        // of theirs.
        const int trim = k.half ? 0 : 1;
        ASSERT_EQ(b.Width(), w - 2 * trim) << k.args;
        ASSERT_EQ(b.Height(), h - 2 * trim) << k.args;
        double factor = 0;
        int worst = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                for (int c = 0; c < 3; ++c) {
                    const int theirs =
                        ref[(static_cast<std::size_t>(y + trim) * w + x + trim) * 3 + c];
                    const int ours =
                        reinterpret_cast<const std::uint16_t*>(b.ScanLine(y))[3 * x + c];
                    if (ours == 65535) continue;  // the brightest 1 % are cut at the white point
                    // The factor is taken from the first sample above 1000, where a rounding error
                    // of 1 changes it by less than 0.1 %. Samples before that one are not
                    // compared.
                    if (factor == 0 && theirs > 1000) factor = static_cast<double>(ours) / theirs;
                    if (factor > 0)
                        worst = std::max(worst, static_cast<int>(std::abs(ours - theirs * factor)));
                }
        EXPECT_GT(factor, 0) << k.args;
        // One step in the decoder's image is worth one factor in ours, plus 1 for our own
        // rounding. A factor of 1.4 would allow a difference of 2.
        EXPECT_LE(worst, 1 + static_cast<int>(factor)) << k.args;
    }
}

TEST_F(RawPeer, EightBitOutputNearDcrawEmuWithTheSameCurve) {
    // Gamma 0.6 without a toe is dcraw_emu's "-g 1.6667 0"; both find the white point at 1 %.
    // Our curve follows each pixel's brightness where dcraw_emu's follows each channel, so
    // they agree on grey scenes.
    Dng grey;
    grey.grey = true;
    // Replaces the coloured scene from SetUp both in memory and on disk, so that both decoders see
    // the same grey one.
    file = grey.build();
    peer_files::write_file(dir / "t.dng", file);
    ASSERT_EQ(
        std::system(("cd " + dir.string() + " && dcraw_emu -q 0 -g 1.6667 0 t.dng >/dev/null 2>&1")
                        .c_str()),
        0);
    int w = 0, h = 0;
    std::vector<int> ref;
    ASSERT_TRUE(read_ppm(dir / "t.dng.ppm", w, h, ref));
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(read_raw(file, b, p));
    double se = 0;
    std::size_t n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int theirs = ref[(static_cast<std::size_t>(y + 1) * w + x + 1) * 3 + c];
                // The 24-bit bitmap stores blue first and the P6 file red first, hence 2 - c. The
                // 48-bit comparison needs no such swap.
                const int ours = b.ScanLine(y)[3 * x + 2 - c];
                se += (ours - theirs) * (ours - theirs);
                ++n;
            }
    // Equal pictures would divide by zero and count as 99. The 40 dB asked for below allow a mean
    // squared error of about 6.5, or 2.5 levels in 255.
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / n));
    EXPECT_GE(psnr, 40.0);
    std::printf("8-bit output against dcraw_emu: PSNR %.1f\n", psnr);
}

}  // namespace
