#include "io/imaging_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/gif_lzw.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/streams.h"
#include "platform/bitmap.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using testkit::Bytes;

// A stand-in codec: "BM", width, height, then width x height grey bytes. Width 0 is bad input;
// width 255 makes the reader throw.
void dummy_read(platform::TStream& s, TPxBitmap& bmp, TIOParamsVals& params,
                TPxIOProgress& progress, TPxReadArgs& args) {
    // Fails in the ways the front end has to cope with: it aborts through progress on a bad header
    // or too little data, throws on width 255, and stops between rows when asked. Size and dpi go
    // into params before the ParamsOnly return, pixels come after it.
    std::uint8_t h[4] = {};
    if (s.Read(h, 4) != 4 || h[0] != 'B' || h[1] != 'M' || h[2] == 0) {
        progress.Abort();
        return;
    }
    if (h[2] == 255) throw std::runtime_error("reader failure");
    params.Width = h[2];
    params.Height = h[3];
    params.SetXDpi(1);  // below 2: the front end puts the default in
    params.SetYDpi(72);
    args.PageCount = 7;
    if (args.ParamsOnly) return;
    // DataSize includes the 4 header bytes. A stated 4 x 4 with one byte of data compares 16 with
    // 5 - 4 = 1 and aborts before the bitmap is allocated.
    if (static_cast<std::int64_t>(h[2]) * h[3] > args.DataSize - 4) {
        progress.Abort();
        return;
    }
    bmp.Allocate(h[2], h[3], pxRGB24);
    // Each row is worth its share of 100, so a picture of 2 rows reports 50 and then 100.
    progress.PercentPerRow = 100.0 / h[3];
    std::vector<std::uint8_t> row(h[2]);
    for (int y = 0; y < h[3] && !progress.Aborted(); ++y) {
        s.ReadBuffer(row.data(), h[2]);
        auto* px = reinterpret_cast<TRGB*>(bmp.ScanLine(y));
        for (int x = 0; x < h[2]; ++x) px[x] = TRGB{row[x], row[x], row[x]};
        progress.RowCounter = y + 1;
        progress.ReportRows();
    }
}

void dummy_write(platform::TStream& s, TPxBitmap& bmp, TIOParamsVals&, TPxIOProgress&,
                 const TPxWriteArgs&) {
    const std::uint8_t h[4] = {'B', 'M', static_cast<std::uint8_t>(bmp.Width()),
                               static_cast<std::uint8_t>(bmp.Height())};
    s.WriteBuffer(h, 4);
    for (int y = 0; y < bmp.Height(); ++y) {
        const auto* px = reinterpret_cast<const TRGB*>(bmp.ScanLine(y));
        // One byte per pixel, taken from green. dummy_read gives the three colours the same value,
        // so a grey picture survives the round trip.
        for (int x = 0; x < bmp.Width(); ++x) s.WriteBuffer(&px[x].g, 1);
    }
}

// Pixel i, counted along the rows, is grey i * 10: in a 3 x 2 picture the last one, at x = 2 and y
// = 1, is 50. The file has 4 + w * h bytes, and that length decides whether its content can be
// detected as BMP.
Bytes dummy_file(int w, int h) {
    Bytes b = {'B', 'M', static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)};
    for (int i = 0; i < w * h; ++i) b.push_back(static_cast<std::uint8_t>(i * 10));
    return b;
}

class FrontEnd : public ::testing::Test {
protected:
    // The formats whose codecs the tests replace; real codecs linked in come back afterwards.
    static constexpr TPxFormatId kTouched[] = {fidBmp, fidPcx, fidTiff, fidJpeg, fidWbmp, fidTga};

    void SetUp() override {
        RegisterBuiltInFormats();
        for (TPxFormatId id : kTouched) {
            m_saved.push_back(GetFormatCodec(id));
            ClearFormatCodec(id);
        }
        for (TPxFormatId id : {fidBmp, fidPcx, fidTiff, fidJpeg})
            SetFormatCodec(id, dummy_read, dummy_write);
        io.OnProgress = [this](platform::TObject* sender, int per) {
            EXPECT_EQ(sender, &io);
            progress.push_back(per);
        };
        io.OnFinishWork = [this](platform::TObject* sender) {
            EXPECT_EQ(sender, &io);
            ++finished;
        };
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kTouched); ++i) {
            ClearFormatCodec(kTouched[i]);
            SetFormatCodec(kTouched[i], m_saved[i].Read, m_saved[i].Write);
        }
        RegisterBuiltInFormats();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string write(const std::string& name, const Bytes& b) const {
        testkit::write_file(path(name), b);
        return path(name);
    }
    Bytes read(const std::string& name) const { return testkit::read_file(path(name)); }
    void reset_events() {
        progress.clear();
        finished = 0;
    }
    // The finish event came once and 100 was the last progress value. Both add up over calls, so
    // reset_events has to run before another load is judged.
    bool ended_once() const { return finished == 1 && !progress.empty() && progress.back() == 100; }

    TImagingIO io;
    std::vector<int> progress;
    int finished = 0;
    std::vector<TPxFormatCodec> m_saved;
    // Declared before m_dir, which is initialised from its path; members are built in this order.
    const testkit::TempFolder m_folder{"io"};
    const std::filesystem::path m_dir = m_folder.path();
};

TEST_F(FrontEnd, LoadFromFileByExtension) {
    io.LoadFromFile(write("grey.bmp", dummy_file(3, 2)));
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
    EXPECT_EQ(io.WorkBitmap()->Width(), 3);
    EXPECT_EQ(io.WorkBitmap()->Height(), 2);
    EXPECT_EQ(reinterpret_cast<TRGB*>(io.WorkBitmap()->ScanLine(1))[2].g, 50);
    EXPECT_EQ(io.Params().FileName, path("grey.bmp"));
    EXPECT_EQ(io.Params().FileFormat, fidBmp);
    EXPECT_EQ(io.Params().XDpi, DefaultDpiX);  // 1 from the file, fixed after the load
    EXPECT_EQ(io.Params().YDpi, 72);
    // The two rows give 50 and 100; the second 100 is the report at the end of the work.
    EXPECT_EQ(progress, (std::vector<int>{50, 100, 100}));
}

TEST_F(FrontEnd, EveryLoadThatGotUnderWayFinishes) {
    // Three ways to fail without an exception: a width of 0, 16 pixels stated with one byte
    // present, and a format that has no codec.
    const struct {
        const char* name;
        Bytes data;
    } kBad[] = {
        {"bad.bmp", Bytes{'B', 'M', 0, 0}},
        {"short.bmp", Bytes{'B', 'M', 4, 4, 1}},
        {"nocodec.wbmp", Bytes{0, 0, 1, 1, 0}},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        reset_events();
        io.LoadFromFile(write(c.name, c.data));
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_TRUE(ended_once());
    }

    reset_events();
    EXPECT_THROW(io.LoadFromFile(write("throws.bmp", Bytes{'B', 'M', 255, 1})), std::runtime_error);
    EXPECT_TRUE(ended_once());

    reset_events();
    EXPECT_THROW(io.LoadFromFile(path("missing.bmp")), platform::EFOpenError);
    EXPECT_TRUE(ended_once());

    // Self-contained loaders set the flag before opening, so it is set when the exception comes.
    reset_events();
    io.LoadFromFile(write("good.bmp", dummy_file(1, 1)));
    ASSERT_FALSE(io.AbortFlag());
    // The good load just before left the flag down, so the raised flag seen after the exception
    // comes from LoadJPEGFile itself.
    EXPECT_THROW(io.LoadJPEGFile(path("missing.jpg")), platform::EFOpenError);
    EXPECT_TRUE(io.AbortFlag());

    reset_events();
    io.LoadFromFile("");
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
}

// A finishing handler that throws while a reader failure unwinds: the reader's failure reaches
// the caller, and the program goes on.
TEST_F(FrontEnd, ReaderFailureWinsOverAFailingFinishHandler) {
    // In C++ a second exception that leaves a destructor during unwinding ends the program, so the
    // handler's exception has to be held back while the reader's is on its way.
    io.OnFinishWork = [](platform::TObject*) { throw std::logic_error("handler failure"); };
    try {
        io.LoadFromFile(write("throws.bmp", Bytes{'B', 'M', 255, 1}));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "reader failure");
    }
    EXPECT_THROW(io.LoadFromFile(write("good.bmp", dummy_file(1, 1))), std::logic_error);
}

// The last bad load before the loop leaves the abort flag up and a picture 2 wide. Names with an
// unknown extension are to leave flag, picture and format as they stand and send no events. The
// files hold good data, so the name alone decides.
TEST_F(FrontEnd, UnknownExtensionDoesNothing) {
    io.LoadFromFile(write("bad.bmp", Bytes{'B', 'M', 0, 0}));
    ASSERT_TRUE(io.AbortFlag());
    io.LoadFromFile(write("first.bmp", dummy_file(2, 2)));
    io.Params().FileName = "kept";
    io.LoadFromFile(write("bad.bmp", Bytes{'B', 'M', 0, 0}));
    const TPxFormatId kept_format = io.Params().FileFormat;
    reset_events();
    for (const char* name : {"picture.xyz", "picture.win", "picture"}) {
        SCOPED_TRACE(name);
        io.LoadFromFile(write(name, dummy_file(5, 5)));
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_EQ(io.WorkBitmap()->Width(), 2);
        EXPECT_EQ(io.Params().FileFormat, kept_format);
        EXPECT_EQ(finished, 0);
        EXPECT_TRUE(progress.empty());
    }
}

// These extensions are known but have no reader, so the load begins, fails and finishes, where an
// unknown extension does nothing at all. The format ends as fidNone.
TEST_F(FrontEnd, LoadOfWriteOnlyFormatFails) {
    for (const char* name : {"doc.pdf", "doc.eps"}) {
        SCOPED_TRACE(name);
        reset_events();
        io.LoadFromFile(write(name, dummy_file(1, 1)));
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_TRUE(ended_once());
        EXPECT_EQ(io.Params().FileFormat, fidNone);
    }
}

TEST_F(FrontEnd, SaveToFile) {
    io.WorkBitmap()->Allocate(2, 1, pxRGB24);
    io.SaveToFile(path("out.bmp"));
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
    EXPECT_EQ(read("out.bmp"), (Bytes{'B', 'M', 2, 1, 0, 0}));

    // No writer: a read-only format, an unknown extension, the TGA row's "pix" that the save
    // table lacks, and a format whose writer is not in this build. No file, no success.
    for (const char* name : {"out.cur", "out.xyz", "out.pix", "out.tga", "out.wmf", "out.nef"}) {
        SCOPED_TRACE(name);
        reset_events();
        io.SaveToFile(path(name));
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_FALSE(std::filesystem::exists(path(name)));
    }
    EXPECT_THROW(io.SaveToFile(path("no/such/folder/out.bmp")), platform::EFCreateError);
}

// The conversion is done on the work picture itself, not on a copy: after a save as PCX or JPEG it
// is in 24 bits, while BMP and TIFF leave the palette format.
TEST_F(FrontEnd, SavesHandWriterTheFormatsPixelFormat) {
    const struct {
        TPxFormatId id;
        TPxPixelFormat after;
    } kCases[] = {
        {fidPcx, pxRGB24}, {fidJpeg, pxRGB24}, {fidBmp, pxPalette8}, {fidTiff, pxPalette8}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        // Allocated anew for each case, since the save before may have changed the pixel format.
        io.WorkBitmap()->Allocate(2, 2, pxPalette8);
        platform::TMemoryStream out;
        io.SaveToStreamAs(out, c.id);
        EXPECT_FALSE(io.AbortFlag());
        EXPECT_EQ(io.WorkBitmap()->PixelFormat(), c.after);
    }
}

TEST_F(FrontEnd, StreamAndMemoryLoads) {
    const Bytes file = dummy_file(4, 4);  // "BM" and more than 14 bytes: detected as BMP
    platform::TMemoryStream s;
    s.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    s.SetPosition(0);
    // A stream has no file name, so the load has to clear the one left from earlier.
    io.Params().FileName = "stale";
    io.LoadFromStream(s);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
    EXPECT_EQ(io.WorkBitmap()->Width(), 4);
    EXPECT_EQ(io.Params().FileName, "");
    EXPECT_EQ(io.Params().FileFormat, fidBmp);

    io.LoadFromMemory(file.data(), static_cast<std::int64_t>(file.size()), fidNone);
    EXPECT_FALSE(io.AbortFlag());
    const Bytes small = dummy_file(2, 1);  // too short to be detected, but read when named
    io.LoadFromMemory(small.data(), static_cast<std::int64_t>(small.size()), fidBmp);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 2);

    // AVI and metafile content have no stream loader: nothing happens.
    reset_events();
    Bytes avi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0, 0, 0};
    Bytes wmf(30, 0);
    wmf[0] = 1;
    wmf[2] = 9;
    // fidNone asks for detection by content. The width of 2 belongs to the load before, which
    // shows that neither buffer touched the picture.
    for (const Bytes* b : {&avi, &wmf}) {
        io.LoadFromMemory(b->data(), static_cast<std::int64_t>(b->size()), fidNone);
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(io.WorkBitmap()->Width(), 2);
    }
}

TEST_F(FrontEnd, StreamHeaders) {
    io.StreamHeaders = true;
    io.WorkBitmap()->Allocate(3, 1, pxRGB24);
    platform::TMemoryStream s;
    io.SavePCXStream(s);
    ASSERT_FALSE(io.AbortFlag());
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    ASSERT_EQ(s.Size(), 12 + 7);
    EXPECT_EQ(std::memcmp(p, "PCX2\0\0\0\0", 8), 0);
    EXPECT_EQ(p[8], 7);
    EXPECT_EQ(p[9] | p[10] | p[11], 0);
    EXPECT_EQ(s.Position(), s.Size());

    // Loaded back, the stream is left right after the data, before what follows.
    s.WriteBuffer("tail", 4);
    s.SetPosition(0);
    io.WorkBitmap()->Allocate(1, 1, pxRGB24);
    io.LoadPCXStream(s);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 3);
    EXPECT_EQ(s.Position(), 19);

    // A TIFF load expecting a header meets a JPEG header.
    s.SetPosition(0);
    s.WriteBuffer("JFIF", 4);
    s.SetPosition(0);
    reset_events();
    EXPECT_EQ(io.LoadTIFFStream(s), 0);
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_TRUE(ended_once());

    // A JPEG stream header is taken whatever StreamHeaders says.
    io.StreamHeaders = false;
    s.SetPosition(0);
    io.LoadJPEGStream(s);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(s.Position(), 19);

    // Without the switch a PCX stream is read from its first byte.
    s.SetPosition(12);
    io.LoadPCXStream(s);
    EXPECT_FALSE(io.AbortFlag());
    // The pointer is fetched again, because writing to a memory stream may move its buffer.
    TPxMemStream data(static_cast<const std::uint8_t*>(s.Memory()) + 12, 7);
    // The 7 expected here is the page count set by dummy_read; that the data is 7 bytes long as
    // well has no bearing on it.
    EXPECT_EQ(io.LoadTIFFStream(data), 7);
}

TEST_F(FrontEnd, ReadParams) {
    const std::string name = write("params.bmp", dummy_file(6, 5));
    io.WorkBitmap()->Allocate(1, 1, pxRGB24);
    reset_events();
    io.ReadFileParams(name);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
    EXPECT_EQ(io.Params().Width, 6);
    EXPECT_EQ(io.Params().Height, 5);
    EXPECT_EQ(io.Params().FileFormat, fidBmp);
    EXPECT_EQ(io.Params().FileName, name);
    EXPECT_EQ(io.WorkBitmap()->Width(), 1);  // no pixels decoded

    // Content that disagrees with the name, a missing file, a failing codec.
    io.ReadFileParams(write("params.jpg", dummy_file(6, 5)));
    EXPECT_EQ(io.Params().FileFormat, fidNone);
    io.ReadFileParams(path("missing.bmp"));
    EXPECT_EQ(io.Params().FileFormat, fidNone);
    io.ReadFileParams(
        write("broken.bmp", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_EQ(io.Params().FileFormat, fidNone);

    const Bytes file = dummy_file(9, 2);
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    io.ReadStreamParams(s);
    EXPECT_EQ(io.Params().Width, 9);
    EXPECT_EQ(io.Params().FileFormat, fidBmp);
}

std::string g_outside_log;

TEST_F(FrontEnd, FormatRegisteredFromOutside) {
    TPxFormatEntry e;
    e.FormatId = 101;
    e.FullName = "Test format";
    // In capitals while the files end in .tst, so the lookup has to ignore case.
    e.Extensions = "TST";
    e.ReadProc = [](platform::TStream&, TPxBitmap& b, TIOParamsVals&, TPxIOProgress&,
                    bool params_only) {
        g_outside_log += params_only ? "p" : "r";
        b.Allocate(8, 8, pxRGB24);
    };
    e.WriteProc = [](platform::TStream& s, TPxBitmap&, TIOParamsVals&, TPxIOProgress&) {
        g_outside_log += "w";
        s.WriteBuffer("TST!", 4);
    };
    RegisterFormatEntry(e);
    g_outside_log.clear();

    io.LoadFromFile(write("x.tst", Bytes{1, 2, 3}));
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_TRUE(ended_once());
    EXPECT_EQ(io.WorkBitmap()->Width(), 8);
    EXPECT_EQ(io.Params().FileFormat, 101);
    EXPECT_EQ(io.Params().FileName, path("x.tst"));

    io.WorkBitmap()->Allocate(2, 2, pxPalette8);
    io.SaveToFile(path("y.tst"));
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(read("y.tst"), (Bytes{'T', 'S', 'T', '!'}));
    EXPECT_EQ(io.WorkBitmap()->PixelFormat(), pxRGB24);

    io.ReadFileParamsAs(path("x.tst"), 101);
    EXPECT_EQ(g_outside_log, "rwp");
    // The format table outlives this test, so the entry must be taken out again.
    UnregisterFormat(101);
}

TEST_F(FrontEnd, SourceArrayExport) {
    io.WorkBitmap()->Allocate(2, 1, pxRGB24);
    auto* px = reinterpret_cast<TRGB*>(io.WorkBitmap()->ScanLine(0));
    px[0] = TRGB{0, 0, 0};
    px[1] = TRGB{255, 255, 255};
    // The array holds the bytes a BMP save would write: B, M, 2, 1 and the greens 0 and 255. The
    // dot in the name becomes an underscore, as a Pascal identifier cannot contain one.
    io.ExportAsSourceArray(path("pic.inc"), "pic.bmp", fidBmp, 0);
    const Bytes pascal = read("pic.inc");
    EXPECT_EQ(std::string(pascal.begin(), pascal.end()),
              "const\n  pic_bmp_Size = 6;\n  pic_bmp : array [0..pic_bmp_Size-1] of byte = (\n"
              "    $42,$4D,$02,$01,$00,$FF);\n");
    // The last argument picks the form: 0 gave a Pascal constant, 3 gives text with W for the
    // black pixel and a blank for the white one.
    io.ExportAsSourceArray(path("pic.txt"), "pic", fidBmp, 3);
    const Bytes art = read("pic.txt");
    EXPECT_EQ(std::string(art.begin(), art.end()), "W \n");
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// An open document kept on the component is finished while the parameters still exist.
TEST(FrontEndExtension, DestroyedBeforeTheParameters) {
    // The destructor reads the parameters through io, so it works just while they are alive. If
    // TImagingIO destroyed Params before its extensions, this would reach into a dead object.
    struct Document : platform::TObject {
        TImagingIO* io = nullptr;
        std::string* seen = nullptr;
        ~Document() override { *seen = io->Params().PdfTitle; }
    };
    std::string seen;
    {
        TImagingIO io;
        io.Params().PdfTitle = "open document";
        auto doc = std::make_unique<Document>();
        doc->io = &io;
        doc->seen = &seen;
        io.SetExtension(TImagingIO::kExtPdfDocument, std::move(doc));
        EXPECT_NE(io.GetExtension(TImagingIO::kExtPdfDocument), nullptr);
        EXPECT_EQ(io.GetExtension(TImagingIO::kExtAviFile), nullptr);
    }
    EXPECT_EQ(seen, "open document");
}

// ---- Viewer links ----

struct FakeViewer : TPxIOViewer {
    TPxBitmap own;
    platform::TBitmap platform_bitmap;
    bool has_own = true;
    TViewerChangeEvent event;
    int registered = 0, removed = -1, updates = 0;
    TPxBitmap* ViewerBitmap() override { return has_own ? &own : nullptr; }
    platform::TBitmap* ViewerPlatformBitmap() override { return &platform_bitmap; }
    TColor Background() const override { return 0; }
    void SetBackground(TColor) override {}
    void SetDpiX(int) override {}
    void SetDpiY(int) override {}
    void Update() override { ++updates; }
    // Handles start at 41 and grow by one with each registration, so the value in removed tells
    // which registration was given up.
    int RegisterChangeNotification(TViewerChangeEvent e) override {
        event = std::move(e);
        return ++registered + 40;
    }
    void RemoveChangeNotification(int h) override { removed = h; }
};

struct FakeImage : TImagingImageLink {
    platform::TBitmap bitmap;
    int changed = 0;
    platform::TBitmap* PictureBitmap() override { return &bitmap; }
    void BitmapChanged() override { ++changed; }
    void FreeNotification(TImagingProc*) override {}
    void RemoveFreeNotification(TImagingProc*) override {}
};

TEST(FrontEndViewer, ChangeNotificationFollowsTheViewer) {
    // Lives outside the block, so it still exists when the destructor of io removes its
    // notification.
    FakeViewer viewer;
    {
        TImagingIO io;
        EXPECT_EQ(io.ViewNotifyHandle(), -1);
        io.SetAttachedImaging(&viewer);
        EXPECT_EQ(io.WorkBitmap(), &viewer.own);
        EXPECT_EQ(io.ViewNotifyHandle(), 41);
        io.NotifyBitmapChanged();
        EXPECT_EQ(viewer.updates, 1);
        // Detaching leaves the notification and gives the component an own picture again.
        io.SetAttachedImaging(nullptr);
        EXPECT_EQ(viewer.removed, 41);
        EXPECT_EQ(io.ViewNotifyHandle(), -1);
        ASSERT_NE(io.WorkBitmap(), nullptr);
        EXPECT_NE(io.WorkBitmap(), &viewer.own);
        EXPECT_TRUE(io.OwnsWorkBitmap());

        // The viewer going away (its notification, or the owner's) detaches it as well.
        io.SetAttachedImaging(&viewer);
        // Calls the stored callback as a viewer would on its way out. This ends registration 42;
        // the two attachments that follow get 43 and 44.
        viewer.event(&viewer, 1);
        EXPECT_EQ(io.AttachedImaging(), nullptr);
        EXPECT_NE(io.WorkBitmap(), &viewer.own);
        io.SetAttachedImaging(&viewer);
        io.Notification(&viewer, TImagingProc::opRemove);
        EXPECT_EQ(io.AttachedImaging(), nullptr);
        EXPECT_EQ(viewer.removed, 43);
        io.SetAttachedImaging(&viewer);
    }
    EXPECT_EQ(viewer.removed, 44);  // the destructor leaves it too
}

TEST(FrontEndViewer, AttachedImageIsMarkedModified) {
    FakeImage image;
    FakeViewer bare;  // outlives the component, as an owner's components do
    image.bitmap.SetPixelFormat(platform::pf24bit);
    image.bitmap.SetSize(2, 2);
    TImagingIO io;
    io.SetAttachedTImage(&image);
    EXPECT_EQ(io.AttachedTImage(), &image);
    EXPECT_EQ(io.GetVclBitmap(), &image.bitmap);
    io.NotifyBitmapChanged();
    EXPECT_TRUE(image.bitmap.Modified());
    EXPECT_EQ(image.changed, 1);
    io.Notification(&image, TImagingProc::opRemove);
    EXPECT_EQ(io.AttachedTImage(), nullptr);

    // A viewer without a picture of its own lends its platform bitmap.
    bare.has_own = false;
    io.SetAttachedImaging(&bare);
    EXPECT_EQ(io.GetVclBitmap(), &bare.platform_bitmap);
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// A stop of the long operations reaches every reader's row loop: a file each reader takes is
// read, and with the stop set the same read gives up (its rows unfinished) with the abort flag.
TEST(ReaderStop, EveryReaderHearsAStop) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    testkit::TempFolder dir("stop");
    InstallGifLzwHooks();
    const struct {
        const char* name;
        const char* convert_args;  // ImageMagick's options for a 64 x 48 picture
    } kFiles[] = {
        {"a.bmp", "-type TrueColor"},
        {"a.png", ""},
        {"a.jpg", ""},
        {"a.tif", "-compress lzw"},
        {"a.gif", ""},
        {"a.pcx", ""},
        {"a.tga", "-compress rle"},
        {"a.ppm", ""},
        {"a.jp2", ""},
        {"a.ico", ""},
        {"a.wbmp", ""},
        {"b.bmp", "-compress rle -colors 16"},
    };
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = (dir / f.name).string();
        const std::string cmd = std::string("convert -size 64x48 gradient:red-blue ") +
                                f.convert_args + " '" + path + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            // A file that cannot be made counts as a failure, but the loop goes on, so the other
            // readers are still tested.
            ADD_FAILURE() << "ImageMagick could not make " << f.name;
            continue;
        }
        // No stop, a stop before the read, a stop when the read is half-way.
        for (const int stop : {0, 1, 2}) {
            TPxBitmap b;
            b.SetLocation(pxMemory);
            TImagingIO io;
            io.SetAttachedPxBitmap(&b);
            // Raised before the load in round 1, so the load must not lower it when it starts.
            AbortOperations = stop == 1;
            bool half_way = false;  // a reader that reports no progress on the way is left out
            if (stop == 2)
                io.OnProgress = [&half_way](platform::TObject*, int per) {
                    // A report of 100 is left out, because the rows are done by then and a stop
                    // would come too late to be heard.
                    if (per < 50 || per >= 100) return;
                    half_way = true;
                    AbortOperations = true;
                };
            io.LoadFromFile(path);
            // Lowered before the continue and the check below, or the next load would be stopped
            // too.
            AbortOperations = false;
            if (stop == 2 && !half_way) continue;
            // Round 0 must load the same file without an abort, which shows that the aborts in the
            // other rounds come from the stop.
            EXPECT_EQ(io.AbortFlag(), stop != 0) << "stop " << stop;
        }
    }
}

}  // namespace
}  // namespace trovane
