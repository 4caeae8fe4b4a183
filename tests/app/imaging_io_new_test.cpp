#include "app/imaging_io_new.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "io/gif_lzw.h"
#include "io/io_params.h"
#include "io/lib/raw_codec.h"
#include "io/lzw_hooks.h"
#include "io/multi_page.h"
#include "io/pcx_codec.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"
#include "tests/app/picture_files.h"
#include "tests/io/dng_fixture.h"

namespace trovane {
namespace {

using namespace testing_files;

// Replaces a format's codec for one test, and puts the real one back afterwards.
class FakeCodec {
public:
    // m_old is filled in the initializer list, before the body clears the entry; clearing first
    // would lose the real codec. Either procedure may be null, which leaves the format without a
    // reader or a writer.
    FakeCodec(TPxFormatId id, TPxCodecReadProc read, TPxCodecWriteProc write)
        : m_id(id), m_old(GetFormatCodec(id)) {
        ClearFormatCodec(id);
        SetFormatCodec(id, read, write);
    }
    ~FakeCodec() {
        ClearFormatCodec(m_id);
        SetFormatCodec(m_id, m_old.Read, m_old.Write);
        // SetFormatCodec carries only the read and write procedures, so the file loader has to go
        // back through a call of its own.
        SetFormatFileLoader(m_id, m_old.LoadFile);
    }

private:
    TPxFormatId m_id;
    TPxFormatCodec m_old;
};

// Swaps the complete table of page writers for one scope. The old table is copied before the new
// one is set, and an empty table takes away every multi-page writer.
class PageWritersScope {
public:
    explicit PageWritersScope(const TPxPageWriters& w) : m_old(PageWriters()) { SetPageWriters(w); }
    ~PageWritersScope() { SetPageWriters(m_old); }

private:
    TPxPageWriters m_old;
};

class AppReader : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        bitmap.SetLocation(pxMemory);
        io.SetAttachedPxBitmap(&bitmap);
    }
    // Declared before io, so it is destroyed after it: io holds a pointer to this picture.
    TPxBitmap bitmap;
    TImagingIO_new io;
};

std::string jpeg_bytes() {
    return ReadBytes(std::string(TROVANE_TEST_DATA) + "/jpeg/progressive.jpg");
}

TEST_F(AppReader, ContentDecidesWhenTheExtensionLies) {
    WriteBmp(Path("real.bmp"), 6, 4, TRGB{10, 20, 30});
    const struct {
        const char* name;
        std::string bytes;
        const char* format;
    } kCases[] = {
        {"bmp-named.jpg", ReadBytes(Path("real.bmp")), "BMP"},
        {"bmp-named.xyz", ReadBytes(Path("real.bmp")), "BMP"},
        {"right.bmp", ReadBytes(Path("real.bmp")), "BMP"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(c.name), c.bytes);
        // A count that no case expects, so the 1 checked below must have been set by this load.
        io.PageCount = 7;
        io.LoadFromFile_new(Path(c.name));
        EXPECT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, c.format);
        EXPECT_EQ(io.PageCount, 1);
        EXPECT_GT(bitmap.Width(), 0);
    }
}

TEST_F(AppReader, FallsBackThroughTheReaders) {
    if (GetFormatCodec(fidPng).Write == nullptr) GTEST_SKIP() << "no PNG codec in this build";
    TPxBitmap src;
    FillPicture(src, 5, 2, TRGB{1, 2, 3});
    TImagingIO w;
    w.SetAttachedPxBitmap(&src);
    w.SavePNGFile(Path("real.png"));
    ASSERT_FALSE(w.AbortFlag());
    // BMP, JPEG and both JPEG 2000 readers refuse it before the PNG reader takes it.
    WriteBytes(Path("png-named.gif"), ReadBytes(Path("real.png")));
    io.LoadFromFile_new(Path("png-named.gif"));
    EXPECT_FALSE(io.ReadFailed);
    EXPECT_EQ(io.FormatName, "PNG");
    EXPECT_EQ(io.PageCount, 1);
    EXPECT_EQ(bitmap.Width(), 5);
}

// Every read the front end starts ends with one OnFinishWork: the count shows how many
// readers ran over the file.
TEST_F(AppReader, NoReaderRunsTwiceOverOneFile) {
    int finishes = 0;
    io.OnFinishWork = [&](platform::TObject*) { ++finishes; };
    auto readers_run = [&](const std::string& name) {
        WriteBytes(Path(name), "not a picture at all, in any format of ours");
        finishes = 0;
        io.LoadFromFile_new(Path(name));
        EXPECT_TRUE(io.ReadFailed);
        return finishes;
    };
    // An extension of no reader: the fallback list alone. A known one: its reader once, in
    // place of its turn in the list.
    const int unknown = readers_run("junk.xyz");
    EXPECT_GT(unknown, 0);
    for (const char* name : {"junk.png", "junk.bmp", "junk.tif", "junk.ico"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readers_run(name), unknown);
    }
    // A DNG without sensor data: the camera RAW reader once, first, whatever the name says.
    std::string dng = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
    dng += std::string("\x12\xc6\x01\x00\x04\x00\x00\x00\x01\x04\x00\x00", 12);  // DNGVersion
    dng += std::string(4, '\0');
    for (const char* name : {"junk-dng.xyz", "junk-dng.tif", "junk-dng.nef"}) {
        SCOPED_TRACE(name);
        finishes = 0;
        WriteBytes(Path(name), dng);
        io.LoadFromFile_new(Path(name));
        EXPECT_TRUE(io.ReadFailed);
        EXPECT_EQ(finishes, unknown);
    }
}

// A picture that found no memory would find none in the next reader either: the chain stops.
TEST_F(AppReader, NoOtherReaderAfterAMemoryRefusal) {
    // Refuses by asking the base class for 1000000 x 1000000 pixels of 3 bytes, about 3 TB, so the
    // ordinary refusal path runs and sets AllocationRefused. The file itself is a valid BMP, which
    // leaves memory as the only reason for the load to fail.
    class NoRoom : public TPxBitmap {
    public:
        void Allocate(int w, int h, TPxPixelFormat f) override {
            // Rows of a terabyte: more than memory and disk together.
            if (armed)
                TPxBitmap::Allocate(1000000, 1000000, pxRGB24);
            else
                TPxBitmap::Allocate(w, h, f);
        }
        bool armed = false;
    } picture;
    picture.SetLocation(pxMemory);
    picture.armed = true;
    io.SetAttachedPxBitmap(&picture);
    int finishes = 0;
    io.OnFinishWork = [&](platform::TObject*) { ++finishes; };
    WriteBmp(Path("fine.bmp"), 6, 4, TRGB{10, 20, 30});
    io.LoadFromFile_new(Path("fine.bmp"));
    EXPECT_TRUE(io.ReadFailed);
    EXPECT_TRUE(picture.AllocationRefused);
    EXPECT_EQ(finishes, 1);
    // The local picture dies at the end of this test while io lives on in the fixture, so io must
    // not keep pointing to it.
    io.SetAttachedPxBitmap(&bitmap);
}

// With .bmp the reader named by the extension is the one that must refuse the data; with .tga the
// refusals come from another reader first. Both have to end at the JPEG reader, and the format is
// then "JPG" whatever the file was called.
TEST_F(AppReader, FallsBackPastTheBmpReader) {
    if (GetFormatCodec(fidJpeg).Read == nullptr) GTEST_SKIP() << "no JPEG reader in this build";
    for (const char* name : {"jpeg-named.bmp", "jpeg-named.tga"}) {
        SCOPED_TRACE(name);
        WriteBytes(Path(name), jpeg_bytes());
        io.LoadFromFile_new(Path(name));
        EXPECT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, "JPG");
        EXPECT_EQ(io.PageCount, 1);
    }
}

// The dump is one repeated byte with no signature, 640 * 480 = 307200 bytes at one byte per pixel.
// It can succeed only after the readers ahead of the RAW one have turned it down.
TEST_F(AppReader, CameraRawIsTheLastFallback) {
    if (GetFormatCodec(fidRaw).Read == nullptr)
        GTEST_SKIP() << "no camera RAW reader in this build";
    // 307200 bytes: a headerless 640 x 480 sensor dump, known to the decoder by its size only.
    WriteBytes(Path("sensor.xyz"), std::string(307200, '\x21'));
    io.LoadFromFile_new(Path("sensor.xyz"));
    EXPECT_FALSE(io.ReadFailed);
    EXPECT_EQ(io.FormatName, "RAW");
    EXPECT_EQ(io.PageCount, 1);
    EXPECT_EQ(bitmap.Width(), 638);
}

// A DNG is a TIFF inside; its sensor pages are the camera RAW reader's whatever the name says.
TEST_F(AppReader, DngReachesTheRawReaderByContent) {
    if (GetFormatCodec(fidRaw).Read == nullptr)
        GTEST_SKIP() << "no camera RAW reader in this build";
    const std::vector<std::uint8_t> dng = fixtures::Dng{}.build();
    const std::string bytes(dng.begin(), dng.end());
    TPxBitmap want;
    {
        TIOParamsVals p(nullptr);
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        TPxMemStream in(dng.data(), static_cast<std::int64_t>(dng.size()));
        ReadRAW(in, want, p, progress, false);
        ASSERT_FALSE(abort);
    }
    for (const char* name : {"camera.dng", "camera.tif", "camera"}) {
        SCOPED_TRACE(name);
        WriteBytes(Path(name), bytes);
        io.LoadFromFile_new(Path(name));
        EXPECT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, "RAW");
        EXPECT_EQ(io.PageCount, 1);
        ASSERT_EQ(bitmap.Width(), want.Width());
        ASSERT_EQ(bitmap.Height(), want.Height());
        ASSERT_EQ(bitmap.PixelFormat(), want.PixelFormat());
        for (int y = 0; y < want.Height(); ++y)
            ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), want.ScanLine(y),
                                  static_cast<std::size_t>(want.RowLen())),
                      0)
                << "row " << y;
    }
}

// A TIFF reader that takes a DNG's preview page must not get the file before the RAW reader.
TEST_F(AppReader, DngIsClaimedBeforeTheTiffReader) {
    if (GetFormatCodec(fidRaw).Read == nullptr)
        GTEST_SKIP() << "no camera RAW reader in this build";
    FakeCodec preview(
        fidTiff,
        [](platform::TStream&, TPxBitmap& b, TIOParamsVals& p, TPxIOProgress&, TPxReadArgs&) {
            b.Allocate(3, 3, pxRGB24);
            p.Width = 3;
            p.Height = 3;
        },
        nullptr);
    const std::vector<std::uint8_t> dng = fixtures::Dng{}.build();
    WriteBytes(Path("camera.tif"), std::string(dng.begin(), dng.end()));
    io.LoadFromFile_new(Path("camera.tif"));
    EXPECT_FALSE(io.ReadFailed);
    EXPECT_EQ(io.FormatName, "RAW");
    EXPECT_EQ(bitmap.Width(), fixtures::Dng{}.w - 2);
}

TEST_F(AppReader, RefusesWhatNoReaderTakes) {
    WriteBmp(Path("real.bmp"), 6, 4, TRGB{10, 20, 30});
    const struct {
        const char* name;
        std::string bytes;
        const char* format;
    } kCases[] = {
        // Never read, whatever it holds.
        {"picture.pdf", ReadBytes(Path("real.bmp")), "PDF"},
        {"noise.Png", std::string(300, '\x5a'), "PNG"},
        {"empty.bmp", "", "BMP"},
        {"missing.gif", "", "GIF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // missing.gif is left uncreated on purpose, to cover a file that cannot be opened;
        // empty.bmp covers one that opens but holds nothing.
        if (std::string(c.name) != "missing.gif") WriteBytes(Path(c.name), c.bytes);
        // A picture from an earlier file must not pass for this one.
        io.LoadFromFile_new(Path("real.bmp"));
        ASSERT_FALSE(io.ReadFailed);
        // A failed load must leave PageCount alone, so the 5 survives, whereas the width of 6 from
        // real.bmp has to be cleared to 0. FormatName is still set, from the extension in upper
        // case: "noise.Png" gives "PNG".
        io.PageCount = 5;
        io.LoadFromFile_new(Path(c.name));
        EXPECT_TRUE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, c.format);
        EXPECT_EQ(io.PageCount, 5);
        EXPECT_EQ(io.Params().Width, 0);
    }
}

// The reader's transparency mask reaches the picture's alpha channel, which is then flattened.
TEST_F(AppReader, FlattensHalfTransparentPng) {
    if (GetFormatCodec(fidPng).Write == nullptr) GTEST_SKIP() << "no PNG codec in this build";
    TPxBitmap src;
    FillPicture(src, 2, 1, TRGB{0, 0, 255});
    // FillPicture puts its tag into the green of pixel (0, 0), as the GIF test below relies on, so
    // this pixel is set to pure red again. TRGB lists blue first, which makes {0, 0, 255} red.
    src.SetPixelRGB(0, 0, TRGB{0, 0, 255});
    src.SetAlpha(0, 0, 128);
    {
        TImagingIO w;
        w.SetAttachedPxBitmap(&src);
        w.SavePNGFile(Path("half.png"));
        ASSERT_FALSE(w.AbortFlag());
    }
    io.LoadFromFile_new(Path("half.png"));
    ASSERT_FALSE(io.ReadFailed);
    ASSERT_EQ(bitmap.PixelFormat(), pxRGB24);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (TRGB{127, 127, 255}));
    // Flattening changes the colours only; the alpha values stay readable afterwards.
    EXPECT_EQ(bitmap.GetAlpha(0, 0), 128);
}

// A reader yielding a 3 x 2 picture (pure red, or black grey) with alpha 128 at (0, 0) and 0
// at (1, 0), set on the picture as the front end leaves a reader's mask.
template <TPxPixelFormat kFormat>
void read_with_alpha(platform::TStream&, TPxBitmap& b, TIOParamsVals& p, TPxIOProgress&,
                     TPxReadArgs&) {
    b.Allocate(3, 2, kFormat);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            if (kFormat == pxRGB24)
                b.SetPixelRGB(x, y, TRGB{0, 0, 255});
            else
                b.SetPixelByte(x, y, 0);
        }
    // Only two pixels get an alpha of their own. The test expects (2, 0), which is not set here,
    // to count as opaque.
    b.SetAlpha(0, 0, 128);
    b.SetAlpha(1, 0, 0);
    p.Width = 3;
    p.Height = 2;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = kFormat == pxRGB24 ? 3 : 1;
}

// As above, with a stop of the long operations set as the read ends.
void read_with_alpha_then_stop(platform::TStream& s, TPxBitmap& b, TIOParamsVals& p,
                               TPxIOProgress& progress, TPxReadArgs& args) {
    read_with_alpha<pxRGB24>(s, b, p, progress, args);
    AbortOperations = true;
}

TEST_F(AppReader, FlattensAlphaOntoWhite) {
    const struct {
        const char* name;
        TPxCodecReadProc read;
        TRGB half, none, opaque;
    } kCases[] = {
        // 255 * (1 - 128/255) = 127.0; red 127 + 128 = 255.
        {"24-bit", read_with_alpha<pxRGB24>, {127, 127, 255}, {255, 255, 255}, {0, 0, 255}},
        // Grey rows are a third as long as 24-bit ones: made 24-bit first.
        {"grey", read_with_alpha<pxGray8>, {127, 127, 127}, {255, 255, 255}, {0, 0, 0}},
        // A stop leaves the rows as read.
        {"stopped", read_with_alpha_then_stop, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake(fidTga, c.read, nullptr);
        WriteBytes(Path("alpha.tga"), "x");
        io.LoadFromFile_new(Path("alpha.tga"));
        AbortOperations = false;
        ASSERT_FALSE(io.ReadFailed);
        ASSERT_EQ(bitmap.PixelFormat(), pxRGB24);
        ASSERT_TRUE(bitmap.HasAlphaChannel());
        EXPECT_EQ(bitmap.GetPixelRGB(0, 0), c.half);
        EXPECT_EQ(bitmap.GetPixelRGB(1, 0), c.none);
        EXPECT_EQ(bitmap.GetPixelRGB(2, 0), c.opaque);
        EXPECT_EQ(bitmap.GetAlpha(0, 0), 128);
    }
}

// Stand-in readers that report page counts the way the GIF, TIFF and icon codecs do.
void read_counted(platform::TStream&, TPxBitmap& b, TIOParamsVals& p, TPxIOProgress&,
                  TPxReadArgs& args) {
    b.Allocate(2, 2, pxRGB24);
    p.Width = 2;
    p.Height = 2;
    // Both counts are set for every format and differ, so a front end that takes the count from
    // the wrong field is caught. The TGA case must still report 1 page.
    p.GifImageCount = 5;
    p.TiffImageCount = 3;
    // Page index read back as the picture's top-left grey level.
    const std::uint8_t page =
        static_cast<std::uint8_t>(args.FormatId == fidGif ? p.GifImageIndex : p.TiffImageIndex);
    b.SetPixelRGB(0, 0, TRGB{page, page, page});
    // Slots 0 to 2 become 16x0, slot 3 becomes 0x16 and the rest 0x0, which makes four used
    // entries. Counting only those with a width would give 3.
    for (int i = 0; i < kIcoSizeSlots; ++i) p.IcoSizes[i] = {i < 3 ? 16 : 0, i == 3 ? 16 : 0};
}

// The expected format names also show that the spelling of the extension is kept: "scan.tiff"
// reports TIFF and "scan.tif" reports TIF, though one codec reads both.
TEST_F(AppReader, PageCountsByFormat) {
    const struct {
        const char* name;
        TPxFormatId id;
        const char* format;
        int pages;
    } kCases[] = {
        {"anim.gif", fidGif, "GIF", 5},
        {"scan.tiff", fidTiff, "TIFF", 3},
        {"scan.tif", fidTiff, "TIF", 3},
        // Entries count while either side is set: 16x0, 16x0, 16x0, 0x16.
        {"icons.ico", fidIco, "ICO", 4},
        {"single.tga", fidTga, "TGA", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake(c.id, read_counted, nullptr);
        WriteBytes(Path(c.name), "x");
        io.PageIndex = 3;
        io.LoadFromFile_new(Path(c.name));
        ASSERT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, c.format);
        EXPECT_EQ(io.PageCount, c.pages);
        if (c.id == fidGif || c.id == fidTiff) {
            EXPECT_EQ(bitmap.GetPixelRGB(0, 0).r, 3);
        }
    }
}

// A DCX counts its pages, and the page index picks the one read.
TEST_F(AppReader, DcxPagesAndPageIndex) {
    {
        // The inner block closes the file before it is read. The pages are 2, 3 and 4 pixels wide,
        // so the width alone tells which one was loaded.
        platform::TFileStream f(Path("pages.dcx"), platform::fmCreate);
        for (int i = 0; i < 3; ++i) {
            TPxBitmap page;
            page.Allocate(2 + i, 2, pxRGB24);
            TIOParamsVals p(nullptr);
            p.DcxImageIndex = i;
            // The writer reports a failure through this flag, so it is checked after each page and
            // starts afresh for the next.
            bool abort = false;
            TPxIOProgress progress;
            progress.AbortFlag = &abort;
            WriteDCX(f, page, p, progress);
            ASSERT_FALSE(abort);
        }
    }
    for (int page = 0; page < 3; ++page) {
        io.PageIndex = page;
        io.LoadFromFile_new(Path("pages.dcx"));
        ASSERT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, "DCX");
        EXPECT_EQ(io.PageCount, 3);
        EXPECT_EQ(bitmap.Width(), 2 + page);
    }
}

TEST_F(AppReader, IconImagesArePagesOfTheirOwnSizes) {
    TPxBitmap src;
    FillPicture(src, 40, 40, TRGB{1, 2, 3});
    TImagingIO w;
    w.SetAttachedPxBitmap(&src);
    // All slots are emptied first, so that only the three set below end up in the file.
    w.Params().IcoSizes.fill({});
    // The sides are not in ascending order and none equals the 40 of the source. The widths read
    // back therefore show that pages keep their slot order and have sizes of their own.
    const int sides[] = {48, 32, 256};
    for (int i = 0; i < 3; ++i) {
        w.Params().IcoSizes[static_cast<std::size_t>(i)] = {sides[i], sides[i]};
        w.Params().IcoBitCounts[static_cast<std::size_t>(i)] = 24;
    }
    w.SaveICOFile(Path("three.ico"));
    ASSERT_FALSE(w.AbortFlag());
    // The view window steps through the pages by PageIndex.
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        io.PageIndex = page;
        io.LoadFromFile_new(Path("three.ico"));
        ASSERT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.FormatName, "ICO");
        EXPECT_EQ(io.PageCount, 3);
        EXPECT_EQ(bitmap.Width(), sides[page]);
    }
}

class AppWriter : public AppReader {
protected:
    // The tag marks one particular picture, so a file read back shows which of several saves
    // produced it.
    void Picture(std::uint8_t tag) { FillPicture(bitmap, 4, 4, TRGB{1, 2, 3}, tag); }
};

TEST_F(AppWriter, WritesByExtension) {
    Picture(9);
    io.SaveToFile_new(Path("out.bmp"), 0, 1);
    EXPECT_FALSE(io.SaveUnsupported);
    EXPECT_EQ(io.FormatName, "BMP");
    EXPECT_EQ(ReadBmp(Path("out.bmp")).tag, 9);
    // A later page of a single-page format replaces the file.
    Picture(10);
    io.SaveToFile_new(Path("out.bmp"), 3, 5);
    EXPECT_FALSE(io.SaveUnsupported);
    EXPECT_EQ(ReadBmp(Path("out.bmp")).tag, 10);
    // The folder listing also proves that saving leaves no temporary file beside the target.
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bmp"});
}

TEST_F(AppWriter, WritesJp2AtTheRateOfItsQuality) {
    if (GetFormatCodec(fidJp2).Write == nullptr)
        GTEST_SKIP() << "no JPEG 2000 writer in this build";
    // Noise does not code below its raw size without loss: the rate decides the file's size.
    bitmap.Allocate(64, 64, pxRGB24);
    std::uint32_t seed = 7;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 3; ++x) {
            // A fixed seed gives the same noise in every run. The byte comes from the top of the
            // state, because the low bits of a generator modulo 2^32 repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(seed >> 24);
        }
    std::size_t sizes[2] = {};
    const double rates[2] = {0.25, 1.0};  // quality 25 and 100
    for (int i = 0; i < 2; ++i) {
        io.Params().J2kRate = rates[i];
        io.SaveToFile_new(Path("out.jp2"), 0, 1);
        ASSERT_FALSE(io.SaveUnsupported);
        const std::string file = ReadBytes(Path("out.jp2"));
        ASSERT_GE(file.size(), 12u);
        // A JP2 file opens with a 12-byte signature box: four bytes of length, then this type. The
        // size check above also keeps substr from throwing on a short file.
        EXPECT_EQ(file.substr(4, 4), "jP  ");
        sizes[i] = file.size();
    }
    // The raw picture is 64 * 64 * 3 = 12288 bytes. Rate 0.25 allows 3072 plus 400 for headers, so
    // 3472 at most; rate 1.0 must give more than 11059.
    EXPECT_LE(sizes[0], 64 * 64 * 3 / 4 + 400);
    EXPECT_GT(sizes[1], 64 * 64 * 3 * 9 / 10);
}

// An extension that can be read is not always one that can be saved: icons and DCX files load
// through this front end but are refused here. The refusal has to come before the target is
// created, as the folder stays empty, yet FormatName still follows the name given.
TEST_F(AppWriter, RefusedTargetsWriteNothing) {
    Picture(1);
    for (const char* name : {"out.jpeg", "out.ico", "out", "out.dcx"}) {
        SCOPED_TRACE(name);
        io.SaveToFile_new(Path(name), 0, 1);
        EXPECT_TRUE(io.SaveUnsupported);
    }
    EXPECT_EQ(io.FormatName, "DCX");
    EXPECT_TRUE(Names().empty());
}

void write_half_then_throw(platform::TStream& s, TPxBitmap&, TIOParamsVals&, TPxIOProgress&,
                           const TPxWriteArgs&) {
    s.WriteBuffer("half", 4);
    throw std::runtime_error("disk full");
}
void write_half_then_abort(platform::TStream& s, TPxBitmap&, TIOParamsVals&, TPxIOProgress& p,
                           const TPxWriteArgs&) {
    s.WriteBuffer("half", 4);
    p.Abort();
}

TEST_F(AppWriter, FailedWriteKeepsTheOldTarget) {
    WriteBmp(Path("old.bmp"), 4, 4, TRGB{1, 2, 3}, 77);
    WriteBytes(Path("old.tga"), "good tga");
    const std::string old_bmp = ReadBytes(Path("old.bmp"));
    {
        // An empty picture: the BMP writer refuses it.
        bitmap.FreeImage(true);
        io.SaveToFile_new(Path("old.bmp"), 0, 1);
        EXPECT_TRUE(io.SaveUnsupported);
    }
    for (auto writer : {write_half_then_throw, write_half_then_abort}) {
        FakeCodec fake(fidTga, nullptr, writer);
        Picture(1);
        io.SaveToFile_new(Path("old.tga"), 0, 1);
        EXPECT_TRUE(io.SaveUnsupported);
    }
    EXPECT_EQ(ReadBytes(Path("old.bmp")), old_bmp);
    EXPECT_EQ(ReadBytes(Path("old.tga")), "good tga");
    EXPECT_EQ(Names(), (std::vector<std::string>{"old.bmp", "old.tga"}));
}

// The program's own GIF coder: one file per page, or every page into one file.
TEST_F(AppWriter, GifPagesGoIntoOneFile) {
    // The hooks are plain global pointers, so they are saved here and put back at the end of the
    // test.
    const auto saved_decode = GifLzwDecodeHook;
    const auto saved_encode = GifLzwEncodeHook;
    InstallGifLzwHooks();
    io.Params().SetDefaults();
    for (int page = 0; page < 3; ++page) {
        // The tags are 5, 15 and 25, a different green value at (0, 0) for each frame, so the loop
        // below can tell the frames apart and check their order.
        Picture(static_cast<std::uint8_t>(10 * page + 5));
        io.Params().BitsPerSample = 8;
        io.SaveToFile_new(Path("all.gif"), page, 3);
        EXPECT_FALSE(io.SaveUnsupported) << page;
    }
    // An index past the frames inserts nothing and leaves the file.
    const std::string before = ReadBytes(Path("all.gif"));
    // The file holds frames 0 to 2, so there is no place for index 7.
    io.SaveToFile_new(Path("all.gif"), 7, 8);
    EXPECT_TRUE(io.SaveUnsupported);
    EXPECT_EQ(ReadBytes(Path("all.gif")), before);
    EXPECT_EQ(Names(), std::vector<std::string>{"all.gif"});
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        io.PageIndex = page;
        io.LoadFromFile_new(Path("all.gif"));
        ASSERT_FALSE(io.ReadFailed);
        EXPECT_EQ(io.PageCount, 3);
        EXPECT_EQ(bitmap.Width(), 4);
        EXPECT_EQ(bitmap.GetPixelAsRGB(0, 0).g, 10 * page + 5);
        EXPECT_EQ(bitmap.GetPixelAsRGB(1, 1), (TRGB{1, 2, 3}));
    }
    GifLzwDecodeHook = saved_decode;
    GifLzwEncodeHook = saved_encode;
}

TEST_F(AppWriter, MultiPageFormatsWithoutWritersFail) {
    Picture(1);
    // An empty table: with no page writer installed, the first page must fail just like the later
    // ones, and no file may appear.
    PageWritersScope none({});
    for (const auto& [name, page] :
         {std::pair{"a.gif", 0}, {"a.gif", 1}, {"a.tif", 2}, {"a.pdf", 0}, {"a.pdf", 1}}) {
        SCOPED_TRACE(std::string(name) + " page " + std::to_string(page));
        io.SaveToFile_new(Path(name), page, 3);
        EXPECT_TRUE(io.SaveUnsupported);
    }
    EXPECT_TRUE(Names().empty());
}

// Insertion into a file held as text: "page N:" lines.
int g_insert_calls = 0;
bool g_insert_fails = false;
// Reads the page number from GifImageIndex and appends it to the file it is given. When told to
// fail it does so after writing, so its damage would show if the front end had handed it the
// target itself. Failure is reported by the abort flag together with a result of 0.
int fake_insert(TImagingIO& io, const std::string& file) {
    ++g_insert_calls;
    std::string text = ReadBytes(file);
    text += "page " + std::to_string(io.Params().GifImageIndex) + ";";
    WriteBytes(file, text);
    if (g_insert_fails) {
        io.SetAbortFlag(true);
        return 0;
    }
    return g_insert_calls;
}

TEST_F(AppWriter, InsertsPagesAndKeepsTheFileOnFailure) {
    // These globals keep their values between tests, so they are set before use.
    g_insert_calls = 0;
    g_insert_fails = false;
    TPxPageWriters w;
    w.InsertGIFFrame = fake_insert;
    w.InsertTIFFPage = fake_insert;
    PageWritersScope scope(w);
    Picture(1);
    // The file must exist beforehand: a page index above 0 inserts into it and does not start a
    // new one.
    WriteBytes(Path("a.gif"), "first;");
    io.SaveToFile_new(Path("a.gif"), 1, 3);
    EXPECT_FALSE(io.SaveUnsupported);
    io.SaveToFile_new(Path("a.gif"), 2, 3);
    EXPECT_EQ(ReadBytes(Path("a.gif")), "first;page 1;page 2;");

    g_insert_fails = true;
    io.SaveToFile_new(Path("a.gif"), 3, 3);
    EXPECT_TRUE(io.SaveUnsupported);
    EXPECT_EQ(ReadBytes(Path("a.gif")), "first;page 1;page 2;");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.gif"});
}

// Points to a string local to the test. It must be set before the first callback runs, and is
// cleared at the end so it does not dangle.
std::string* g_pdf_text = nullptr;
std::string g_pdf_file;
bool g_pdf_page_fails = false;
// Only remembers the file name and starts the text. Nothing reaches the disk until fake_pdf_end,
// which writes the collected text to that name.
void fake_pdf_begin(TImagingIO&, const std::string& file) {
    g_pdf_file = file;
    *g_pdf_text = "begin;";
}
void fake_pdf_add(TImagingIO& io) {
    if (g_pdf_page_fails) {
        io.SetAbortFlag(true);
        return;
    }
    *g_pdf_text += "page;";
}
void fake_pdf_end(TImagingIO&) {
    *g_pdf_text += "end;";
    WriteBytes(g_pdf_file, *g_pdf_text);
}

TEST_F(AppWriter, WritesPdfDocumentsPageByPage) {
    std::string text;
    g_pdf_text = &text;
    g_pdf_page_fails = false;
    TPxPageWriters w;
    w.BeginPDFDocument = fake_pdf_begin;
    w.AddPDFPage = fake_pdf_add;
    w.EndPDFDocument = fake_pdf_end;
    PageWritersScope scope(w);
    Picture(1);
    WriteBytes(Path("doc.pdf"), "old document");

    io.SaveToFile_new(Path("doc.pdf"), 0, 2);
    // The name is ignored for later pages, which go to the document opened by page 0. The listing
    // below confirms that ignored.pdf was never made.
    io.SaveToFile_new(Path("ignored.pdf"), 1, 2);
    EXPECT_FALSE(io.SaveUnsupported);
    EXPECT_TRUE(io.PDFDocumentOpen());
    EXPECT_EQ(ReadBytes(Path("doc.pdf")), "old document");  // until it is complete
    EXPECT_TRUE(io.EndPDFDocument());
    EXPECT_EQ(ReadBytes(Path("doc.pdf")), "begin;page;page;end;");
    EXPECT_TRUE(io.EndPDFDocument());  // nothing open: nothing to do

    // A page that fails spoils the document; the old file stays.
    io.SaveToFile_new(Path("doc.pdf"), 0, 2);
    g_pdf_page_fails = true;
    io.SaveToFile_new(Path("doc.pdf"), 1, 2);
    EXPECT_TRUE(io.SaveUnsupported);
    // The page failure is remembered until the document ends, so closing reports false and the
    // target is not replaced.
    EXPECT_FALSE(io.EndPDFDocument());
    EXPECT_EQ(ReadBytes(Path("doc.pdf")), "begin;page;page;end;");
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});

    // Without an open document a later page has nowhere to go.
    g_pdf_page_fails = false;
    io.SaveToFile_new(Path("doc.pdf"), 1, 2);
    EXPECT_TRUE(io.SaveUnsupported);
    g_pdf_text = nullptr;
}

TEST_F(AppWriter, RealPdfDocumentReplacesTheTargetOnlyWhenComplete) {
    // Returns the page count, or -1 when the PDF header or the end marker is missing, so a
    // truncated file cannot pass. The newline in the search text keeps it from matching the "/Type
    // /Pages" node of the page tree.
    const auto pages_in = [&](const std::string& file) {
        const std::string pdf = ReadBytes(file);
        int n = 0;
        for (std::size_t at = pdf.find("/Type /Page\n"); at != std::string::npos;
             at = pdf.find("/Type /Page\n", at + 1))
            ++n;
        return pdf.compare(0, 8, "%PDF-1.4") == 0 && pdf.size() > 6 &&
                       pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0
                   ? n
                   : -1;
    };
    WriteBytes(Path("doc.pdf"), "old document");
    // For each compression, page 0 succeeds, page 1 fails and page 2 is a good picture again. The
    // later good page must not rescue the document, and the next round must be able to open a new
    // one.
    for (const TPxPdfCompression c : {pxpcNone, pxpcPackBits, pxpcJpeg}) {
        SCOPED_TRACE(int(c));
        io.Params().PdfCompression = c;
        // A page that cannot be written (an empty picture) spoils the document.
        Picture(1);
        io.SaveToFile_new(Path("doc.pdf"), 0, 3);
        EXPECT_FALSE(io.SaveUnsupported);
        bitmap.FreeImage(true);
        io.SaveToFile_new(Path("doc.pdf"), 1, 3);
        EXPECT_TRUE(io.SaveUnsupported);
        Picture(3);
        io.SaveToFile_new(Path("doc.pdf"), 2, 3);
        EXPECT_FALSE(io.EndPDFDocument());
        EXPECT_EQ(ReadBytes(Path("doc.pdf")), "old document");
        EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});
    }
    Picture(1);
    io.SaveToFile_new(Path("doc.pdf"), 0, 2);
    Picture(2);
    io.SaveToFile_new(Path("doc.pdf"), 1, 2);
    EXPECT_EQ(ReadBytes(Path("doc.pdf")), "old document");  // until it is complete
    EXPECT_TRUE(io.EndPDFDocument());
    EXPECT_EQ(pages_in(Path("doc.pdf")), 2);
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});
}

// A held GIF or TIFF target gets its pages appended in place (or inserted: without the appends,
// or for a page inside the file): the same file as page after page written over the target,
// which meanwhile stays as it was.
TEST_F(AppWriter, HeldTargetGetsTheBytesOfPagesWrittenOneByOne) {
    const auto saved_decode = GifLzwDecodeHook;
    const auto saved_encode = GifLzwEncodeHook;
    InstallGifLzwHooks();
    TPxPageWriters inserts_only = PageWriters();
    inserts_only.AppendGIFFrame = nullptr;
    inserts_only.AppendTIFFPage = nullptr;
    const struct {
        const char* ext;
        bool appends;
        std::vector<int> pages;
    } kCases[] = {
        {"gif", true, {0, 1, 2, 3, 4}},  {"tif", true, {0, 1, 2, 3, 4}},
        {"tif", true, {0, 1, 2, 1, 4}},  // the fourth page goes in second place
        {"gif", false, {0, 1, 2, 3, 4}}, {"tif", false, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.ext) + (c.appends ? "" : ", no appends") + ", fourth page at " +
                     std::to_string(c.pages[3]));
        std::unique_ptr<PageWritersScope> scope;
        if (!c.appends) scope = std::make_unique<PageWritersScope>(inserts_only);
        const std::string direct = Path(std::string("direct.") + c.ext);
        const std::string held = Path(std::string("held.") + c.ext);
        WriteBytes(held, "old");
        io.HoldWrites(held, false);
        for (std::size_t k = 0; k < c.pages.size(); ++k) {
            for (const std::string& f : {direct, held}) {
                io.Params().SetDefaults();
                io.Params().BitsPerSample = 8;
                io.Params().SamplesPerPixel = 1;
                FillPicture(bitmap, 4 + static_cast<int>(k), 3, TRGB{1, 2, 3},
                            static_cast<std::uint8_t>(k));
                io.SaveToFile_new(f, c.pages[k], 5);
                ASSERT_FALSE(io.SaveUnsupported) << f << " page " << k;
            }
            EXPECT_EQ(ReadBytes(held), "old");
        }
        EXPECT_TRUE(io.CommitHeld(held));
        EXPECT_EQ(ReadBytes(held), ReadBytes(direct));
        EXPECT_EQ(std::string(c.ext) == "gif" ? CountGIFFrames(held) : CountTIFFPages(held), 5);
    }
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"direct.gif", "direct.tif", "held.gif", "held.tif"}));
    GifLzwDecodeHook = saved_decode;
    GifLzwEncodeHook = saved_encode;
}

// An append that could not take its page back out leaves a file that is never put in place.
TEST_F(AppWriter, HeldTargetSpoiltByAnAppendIsNotCommitted) {
    const auto saved_decode = GifLzwDecodeHook;
    const auto saved_encode = GifLzwEncodeHook;
    InstallGifLzwHooks();
    TPxPageWriters w = PageWriters();
    w.AppendGIFFrame = [](TImagingIO& io, const std::string&, TPxAppendPoint& point) {
        point.Pages = 0;
        io.SetAbortFlag(true);
        return 0;
    };
    PageWritersScope scope(w);
    WriteBytes(Path("a.gif"), "old");
    io.HoldWrites(Path("a.gif"), false);
    for (int page = 0; page < 4; ++page) {
        Picture(static_cast<std::uint8_t>(page));
        io.Params().BitsPerSample = 8;
        io.SaveToFile_new(Path("a.gif"), page, 4);
        // The first two pages are written whole (the second puts the loop block in); the third
        // goes to the append, which fails, and the fourth finds the file spoilt.
        EXPECT_EQ(io.SaveUnsupported, page >= 2) << page;
    }
    EXPECT_FALSE(io.CommitHeld(Path("a.gif")));
    EXPECT_EQ(ReadBytes(Path("a.gif")), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.gif"});
    GifLzwDecodeHook = saved_decode;
    GifLzwEncodeHook = saved_encode;
}

// A link at the target name: the new file replaces the link and the file it named stays, in
// every writer path; held for a source converted onto itself, the write goes through the link.
TEST_F(AppWriter, TargetLinkIsReplacedUnlessItsSourceIsHeld) {
    fs::create_directory(Dir() / "real");
    const struct {
        const char* name;
        bool held;
        bool through_link;  // a source converted onto itself
    } kHolds[] = {{"written at once", false, false},
                  {"held multi-page target", true, false},
                  {"held source", true, true}};
    for (const char* ext : {"bmp", "tif", "pdf"}) {
        for (const auto& h : kHolds) {
            SCOPED_TRACE(std::string(ext) + ", " + h.name);
            const std::string real = Path(std::string("real/pic.") + ext);
            const std::string link = Path(std::string("link.") + ext);
            WriteBytes(real, "victim");
            fs::remove(link);
            fs::create_symlink(real, link);
            if (h.held) io.HoldWrites(link, h.through_link);
            Picture(6);
            io.SaveToFile_new(link, 0, 1);
            EXPECT_FALSE(io.SaveUnsupported);
            if (std::string(ext) == "pdf") {
                EXPECT_TRUE(io.EndPDFDocument());
            }
            if (h.held) {
                EXPECT_TRUE(io.CommitHeld(link));
            }
            EXPECT_EQ(fs::is_symlink(link), h.through_link);
            EXPECT_EQ(ReadBytes(real) == "victim", !h.through_link);
            EXPECT_NE(ReadBytes(link), "victim");
        }
    }
}

}  // namespace
}  // namespace trovane
