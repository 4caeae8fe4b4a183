// Metafiles drawn into pictures, the first frame of AVI files, and pictures fetched from
// "http://" addresses served by a loopback server of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/avi_source.h"
#include "io/lib/metafile_source.h"
#include "io/lib/web_source.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "platform/stream.h"
#include "tests/common/test_kit.h"
#include "tests/io/metafile_files.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using namespace metafile_files;
using peer_files::have;
using peer_files::read_file;
using peer_files::run;
using peer_files::write_file;
using testkit::append_le32;
using testkit::Bytes;

// Removed with what the tests left in it when the test process ends.
fs::path work_dir() {
    static const testkit::TempFolder dir("sources");
    return dir.path();
}

fs::path data(const char* name) { return fs::path(TROVANE_TEST_DATA) / name; }

TEST(Metafile, WmfDrawnInItsFrame) {
    const struct {
        bool placeable;
        int origin;
    } cases[] = {{true, 0}, {false, 0}, {true, -300}, {false, 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.placeable << " " << c.origin);
        const fs::path file = work_dir() / "framed.wmf";
        write_file(file, framed_wmf(c.placeable, c.origin));
        TImagingIO io;
        io.SetBackground(0xFFFFFF);
        io.RenderMetafileFile(file.string(), 200, 100, false);
        ASSERT_FALSE(io.AbortFlag());
        const TPxBitmap& b = *io.WorkBitmap();
        ASSERT_EQ(b.Width(), 200);
        EXPECT_EQ(b.GetPixelRGB(30, 15), (TRGB{0, 0, 255}));       // inside the rectangle
        EXPECT_EQ(b.GetPixelRGB(10, 5), (TRGB{255, 255, 255}));    // the margin before it
        EXPECT_EQ(b.GetPixelRGB(100, 50), (TRGB{255, 255, 255}));  // and after it
        EXPECT_EQ(b.GetPixelRGB(41, 15), (TRGB{255, 255, 255}));
        // The natural size is the frame's: 1000 units per inch, or the window taken as points.
        io.RenderMetafileFile(file.string(), -1, -1, false);
        EXPECT_EQ(b.Width(), c.placeable ? 96 : 1333);
        EXPECT_EQ(b.Height(), c.placeable ? 48 : 667);
    }
}

TEST(MetafileSize, ProportionsCapsAndNaturalSize) {
    // A requested side of -1 means that it is worked out from the natural size: 120 x 80 at width
    // 60 gives height 40. When both sides are given they are taken as they are, even if the
    // proportions change, as with 33 x 44.
    const struct {
        int nw, nh, w, h, want_w, want_h;
    } cases[] = {
        {120, 80, -1, -1, 120, 80},
        {120, 80, 60, -1, 60, 40},
        {120, 80, -1, 20, 30, 20},
        {120, 80, 33, 44, 33, 44},
        {20000, 10000, -1, -1, 16000, 8000},
        {10000, 30000, -1, -1, 5333, 16000},
        {0, 0, -1, -1, 0, 0},
        {16000, 16000, -1, -1, 11585, 11585},
    };
    // The requested size goes in and the final size comes out through the same two variables,
    // hence the copies. A side above 16000 shrinks both: 30000 to 16000 turns 10000 into 5333. The
    // last case has sides within that limit and is still reduced, so the area is capped too.
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        MetafileTargetSize(c.nw, c.nh, w, h);
        EXPECT_EQ(w, c.want_w) << c.nw << "x" << c.nh;
        EXPECT_EQ(h, c.want_h) << c.nw << "x" << c.nh;
    }
}

TEST(Metafile, EmfDrawnWithUnpaintedAreaTransparent) {
    const fs::path file = work_dir() / "small.emf";
    write_file(file, small_emf());
    TImagingIO io;
    io.SetBackground(0x00FF00);  // green behind the drawing
    // The two -1 ask for the natural size, and the last argument asks for an alpha channel.
    io.RenderMetafileFile(file.string(), -1, -1, true);
    ASSERT_FALSE(io.AbortFlag());
    const TPxBitmap& b = *io.WorkBitmap();
    // 100 x 50 mm at 96 per inch.
    EXPECT_EQ(b.Width(), 378);
    // 50 mm / 25.4 * 96 = 188.98 and 100 mm gives 377.95, both rounded to the nearest pixel.
    EXPECT_EQ(b.Height(), 189);
    EXPECT_EQ(io.Params().FileFormat, fidEmf);
    EXPECT_EQ(io.Params().FileName, file.string());
    // TRGB lists blue first, so the red rectangle reads as (0, 0, 255). Column 10 lies in the
    // painted left half, column 300 in the unpainted right half.
    EXPECT_EQ(b.GetPixelRGB(10, 10), (TRGB{0, 0, 255}));
    EXPECT_EQ(b.GetPixelRGB(300, 10), (TRGB{0, 255, 0}));
    TPxBitmap& pic = *io.WorkBitmap();
    ASSERT_TRUE(pic.HasAlphaChannel());
    EXPECT_EQ(pic.GetAlpha(10, 10), 255);
    // The unpainted half shows the background colour and is still fully transparent, so colour and
    // alpha have to be worked out separately.
    EXPECT_EQ(pic.GetAlpha(300, 10), 0);

    // A drawn pixel stays opaque whatever its colour, also the one a key colour would take.
    write_file(file, small_emf(0x010203));
    io.RenderMetafileFile(file.string(), -1, -1, true);
    // The COLORREF 0x010203 has red 3, green 2 and blue 1, which TRGB lists from blue to red.
    EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(10, 10), (TRGB{1, 2, 3}));
    EXPECT_EQ(io.WorkBitmap()->GetAlpha(10, 10), 255);
    EXPECT_EQ(io.WorkBitmap()->GetAlpha(300, 10), 0);

    // Without alpha, at a size of the caller's.
    io.RenderMetafileFile(file.string(), 40, -1, false);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.WorkBitmap()->Width(), 40);
    // The height follows from the width that was asked for: the drawing is twice as wide as high,
    // so 40 gives 20.
    EXPECT_EQ(io.WorkBitmap()->Height(), 20);
    EXPECT_FALSE(io.WorkBitmap()->HasAlphaChannel());
    // Column 30 is right of the middle at 20, so nothing was painted there and the background
    // shows, now without alpha to mark it.
    EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(30, 10), (TRGB{0, 255, 0}));
}

// The records of `b`, ended, written to `name` and drawn 100 x 50 on white by a component of
// its own.
std::unique_ptr<TImagingIO> drawn_emf(Bytes b, const std::string& name) {
    add_record(b, 14, {0, 0, 20});  // EOF
    const fs::path file = work_dir() / name;
    write_file(file, b);
    auto io = std::make_unique<TImagingIO>();
    io->SetBackground(0xFFFFFF);
    io->RenderMetafileFile(file.string(), 100, 50, false);
    return io;
}

bool red_at(const TPxBitmap& p, int x, int y) { return p.GetPixelRGB(x, y) == TRGB{0, 0, 255}; }

// Dark pixels of a picture in the rectangle x0..x1 x y0..y1.
int dark_pixels(const TPxBitmap& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            n += c.r < 100 && c.g < 100 && c.b < 100;
        }
    return n;
}

// Text needs no application of the caller's: the headless run draws it too (ctest runs this
// in a process of its own, with no Qt application yet).
TEST(Metafile, TextDrawnWithoutAnApplication) {
    // EMF: "Text" in the default font, black, at (60, 10) of the unpainted right half.
    Bytes emf = small_emf();
    emf.erase(emf.end() - 20, emf.end());
    add_record(emf, 22, {0});  // SETTEXTALIGN top left
    add_record(emf, 24, {0});  // SETTEXTCOLOR black
    add_record(emf, 18, {1});  // SETBKMODE transparent
    add_record(
        emf, 84,
        {0,          0,          0,  0,       // EXTTEXTOUTW: bounds
         1,          0,          0,           // graphics mode, scales
         60,         10,         4,  76, 0,   // reference point, chars, string offset, options
         0,          0,          0,  0,  84,  // rectangle, offset of the advances
         0x00650054, 0x00740078,              // "Text"
         10,         10,         10, 10});
    add_record(emf, 14, {0, 0, 20});
    // WMF: TEXTOUT of "Text" at (600, 100) in the framed drawing, right of the rectangle, in
    // a font 100 units high.
    Bytes wmf = framed_wmf(true, 0);
    wmf.erase(wmf.end() - 6, wmf.end());
    add_wmf_record(wmf, 0x02FB, {-100, 0, 0, 0, 400, 0, 0, 0, 0, 0x6153, 0x736E, 0});  // "Sans"
    add_wmf_record(wmf, 0x012D, {2});
    add_wmf_record(wmf, 0x0521, {4, 0x6554, 0x7478, 100, 600});
    add_wmf_record(wmf, 0x0000, {});
    testkit::put_le32(wmf, 22 + 6, static_cast<std::uint32_t>((wmf.size() - 22) / 2));
    testkit::put_le32(wmf, 22 + 12, 15);  // the font record is the largest
    const struct {
        const char* name;
        const Bytes& data;
        int x0, y0, x1, y1;  // where the text lies, in pixels of the natural size
    } cases[] = {{"text.emf", emf, 226, 38, 377, 188}, {"text.wmf", wmf, 57, 0, 95, 47}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work_dir() / c.name;
        write_file(file, c.data);
        TImagingIO io;
        io.SetBackground(0xFFFFFF);
        io.RenderMetafileFile(file.string(), -1, -1, false);
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_GT(dark_pixels(*io.WorkBitmap(), c.x0, c.y0, c.x1, c.y1), 10);
    }
}

TEST(Metafile, EmfArcsChordsAndPies) {
    // The ellipse of the whole frame, from the ray to the right to the ray up: a quarter
    // counterclockwise, three quarters clockwise. At (60, 15) a pie is filled, a chord (cut by
    // the line from (100, 25) to (50, 0)) is not; (85, 8) lies in both; (25, 40) only in the
    // clockwise pie.
    const struct {
        const char* name;
        std::uint32_t type;
        bool clockwise;
        bool at_60_15, at_85_8, at_25_40;
    } cases[] = {
        {"pie", 47, false, true, true, false},
        {"chord", 46, false, false, true, false},
        {"clockwise pie", 47, true, false, false, true},
        {"arc", 45, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = emf_fill_start();
        if (c.clockwise) add_record(b, 57, {2});
        add_record(b, c.type, {0, 0, 100, 50, 100, 25, 50, 0});  // box, start, end
        const auto io = drawn_emf(b, "arc.emf");
        ASSERT_FALSE(io->AbortFlag());
        const TPxBitmap& p = *io->WorkBitmap();
        EXPECT_EQ(red_at(p, 60, 15), c.at_60_15);
        EXPECT_EQ(red_at(p, 85, 8), c.at_85_8);
        EXPECT_EQ(red_at(p, 25, 40), c.at_25_40);
    }
    // An arc is a stroke: the default pen draws it in the upper right quarter only.
    Bytes b = emf_header();
    add_record(b, 45, {0, 0, 100, 50, 100, 25, 50, 0});
    auto io = drawn_emf(b, "arc.emf");
    EXPECT_GT(dark_pixels(*io->WorkBitmap(), 50, 0, 99, 24), 40);
    EXPECT_EQ(dark_pixels(*io->WorkBitmap(), 0, 0, 49, 49), 0);
    // ARCTO draws a line from the current position to the arc's start first.
    b = emf_header();
    add_record(b, 27, {0, 49});  // MOVETOEX
    add_record(b, 55, {0, 0, 100, 50, 100, 25, 50, 0});
    io = drawn_emf(b, "arc.emf");
    EXPECT_GT(dark_pixels(*io->WorkBitmap(), 0, 25, 99, 49), 40);
    EXPECT_GT(dark_pixels(*io->WorkBitmap(), 50, 0, 99, 24), 40);
}

TEST(Metafile, EmfClipping) {
    // A red rectangle over the whole frame, drawn 1:1, under each clipping record.
    const auto path_clip = [](Bytes& b) {
        add_record(b, 59, {});                // BEGINPATH
        add_record(b, 43, {0, 25, 100, 50});  // RECTANGLE: the lower half
        add_record(b, 60, {});                // ENDPATH
        add_record(b, 67, {5});               // SELECTCLIPPATH, copy
    };
    const auto region_clip = [](Bytes& b) {  // EXTSELECTCLIPRGN, copy: the upper right quarter
        add_record(b, 75, {48, 5, 32, 3, 1, 16, 50, 0, 100, 25, 50, 0, 100, 25});
    };
    const struct {
        const char* name;
        std::function<void(Bytes&)> clip;
        bool upper_left, upper_right, lower_middle;
    } cases[] = {
        {"intersect",
         [](Bytes& b) {
             add_record(b, 30, {0, 0, 50, 50});
         },
         true, false, false},
        {"exclude",
         [](Bytes& b) {
             add_record(b, 29, {25, 0, 75, 50});
         },
         true, true, false},
        {"path", path_clip, false, false, true},
        {"region", region_clip, false, true, false},
        {"region of 2^30 rectangles by its bounds",
         [](Bytes& b) {
             add_record(b, 75, {32, 5, 32, 3, 0x40000000, 16, 50, 0, 100, 25});
         },
         false, true, false},
        {"region reset",
         [](Bytes& b) {
             add_record(b, 30, {0, 0, 10, 10});
             add_record(b, 75, {0, 5});
         },
         true, true, true},
        {"restored",
         [](Bytes& b) {
             add_record(b, 33, {});  // SAVEDC
             add_record(b, 30, {0, 0, 10, 10});
             add_record(b, 34, {static_cast<std::uint32_t>(-1)});  // RESTOREDC
         },
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = emf_fill_start();
        c.clip(b);
        add_record(b, 43, {0, 0, 101, 51});
        const auto io = drawn_emf(b, "clip.emf");
        ASSERT_FALSE(io->AbortFlag());
        const TPxBitmap& p = *io->WorkBitmap();
        EXPECT_EQ(red_at(p, 10, 10), c.upper_left);
        EXPECT_EQ(red_at(p, 90, 10), c.upper_right);
        EXPECT_EQ(red_at(p, 50, 40), c.lower_middle);
    }
}

TEST(Metafile, WmfClipping) {
    // A red rectangle over the whole frame (1000 x 500 units, drawn at 200 x 100) under
    // each clipping record. (libwmf keeps no region for an exclusion from the unclipped
    // state, so EXCLUDECLIPRECT there clips nothing.)
    const struct {
        const char* name;
        std::uint16_t function;
        bool upper_left, upper_right, lower_right;
    } cases[] = {
        {"intersect", 0x0416, true, false, false},  // INTERSECTCLIPRECT 0..500 x 0..250
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes drawing;
        add_wmf_record(drawing, c.function, {250, 500, 0, 0});  // bottom, right, top, left
        add_wmf_record(drawing, 0x041B, {500, 1000, 0, 0});
        const fs::path file = work_dir() / "clip.wmf";
        write_file(file, framed_wmf(true, 0, drawing));
        TImagingIO io;
        io.SetBackground(0xFFFFFF);
        io.RenderMetafileFile(file.string(), 200, 100, false);
        ASSERT_FALSE(io.AbortFlag());
        const TPxBitmap& p = *io.WorkBitmap();
        const auto red = [&](int x, int y) { return p.GetPixelRGB(x, y) == TRGB{0, 0, 255}; };
        EXPECT_EQ(red(20, 20), c.upper_left);
        EXPECT_EQ(red(180, 20), c.upper_right);
        EXPECT_EQ(red(180, 80), c.lower_right);
    }
}

// A record of fields followed by a DIB: its header and table at the first offset, its rows
// at the second.
void add_dib_record(Bytes& b, std::uint32_t type, std::vector<std::uint32_t> fields,
                    std::size_t offsets_at, const Bytes& info, std::size_t table_and_header) {
    const std::uint32_t at = 8 + 4 * static_cast<std::uint32_t>(fields.size());
    fields[offsets_at] = at;
    fields[offsets_at + 1] = static_cast<std::uint32_t>(table_and_header);
    fields[offsets_at + 2] = at + static_cast<std::uint32_t>(table_and_header);
    fields[offsets_at + 3] = static_cast<std::uint32_t>(info.size() - table_and_header);
    append_le32(b, type);
    append_le32(b, at + static_cast<std::uint32_t>(info.size()));
    for (std::uint32_t f : fields) append_le32(b, f);
    b.insert(b.end(), info.begin(), info.end());
}

TEST(Metafile, EmfBitmaps) {
    constexpr std::uint32_t kSrcCopy = 0x00CC0020, kPatCopy = 0x00F00021;
    // 2 x 2, 24 bits, bottom-up: blue, white under red, green.
    const Bytes quad =
        dib(2, 2, 24, {}, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0});
    const Bytes yellow = dib(1, 1, 8, {0x00FFFF00}, {0, 0, 0, 0});
    const Bytes checker = dib(2, 2, 1, {0x000000, 0xFFFFFF}, {0x40, 0, 0, 0, 0x80, 0, 0, 0});
    struct Check {
        int x, y;
        TRGB want;
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> records;
        std::vector<Check> checks;
    };
    std::vector<Case> cases = {
        {"stretched DIB",
         [&](Bytes& b) {
             add_dib_record(b, 81, {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, kSrcCopy, 100, 50},
                            10, quad, 40);
         },
         {{20, 10, TRGB{0, 0, 255}}, {20, 40, TRGB{255, 0, 0}}, {80, 10, TRGB{0, 255, 0}}}},
        {"part of a DIB, its rows counted from the bottom",
         [&](Bytes& b) {
             add_dib_record(b, 81, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, kSrcCopy, 100, 50},
                            10, quad, 40);
         },
         {{80, 40, TRGB{0, 0, 255}}}},
        {"stretched blit of a palette DIB",
         [&](Bytes& b) {
             add_dib_record(b, 77,
                            {0, 0,          0, 0, 60, 10, 20, 20, kSrcCopy, 0, 0, 0x3F800000, 0,
                             0, 0x3F800000, 0, 0, 0,  0,  0,  0,  0,        0, 1, 1},
                            19, yellow, 44);
         },
         {{70, 20, TRGB{0, 255, 255}}, {50, 20, TRGB{128, 128, 128}}}},
        {"blit with the brush",
         [&](Bytes& b) {
             add_record(b, 39, {1, 0, 0x0000FF, 0});
             add_record(b, 37, {1});
             add_record(b, 76, {0, 0, 0,          0, 0, 0, 10, 10, kPatCopy, 0, 0, 0x3F800000,
                                0, 0, 0x3F800000, 0, 0, 0, 0,  0,  0,        0, 0});
         },
         {{5, 5, TRGB{0, 0, 255}}, {15, 5, TRGB{128, 128, 128}}}},
        {"pattern brush",
         [&](Bytes& b) {
             add_dib_record(b, 94, {1, 0, 0, 0, 0, 0}, 2, checker, 48);
             add_record(b, 37, {1});
             add_record(b, 37, {0x80000008});
             add_record(b, 43, {0, 0, 101, 51});
         },
         {{0, 0, TRGB{255, 255, 255}}, {1, 0, TRGB{0, 0, 0}}, {1, 1, TRGB{255, 255, 255}}}},
    };
    // Refused DIBs draw nothing: rows cut short, RLE compression, and a 1-bit DIB of more
    // pixels than a metafile picture may have (16384 x 8193, 16 MB of bits).
    Bytes cut = quad;
    cut.resize(cut.size() - 8);
    Bytes rle = quad;
    rle[16] = 1;
    Bytes huge = dib(16384, 8193, 1, {0, 0xFFFFFF}, {});
    huge.resize(huge.size() + std::size_t{2048} * 8193, 0xFF);
    for (const Bytes* refused : {&cut, &rle, &huge}) {
        const std::size_t table = refused == &huge ? 48 : 40;
        cases.push_back({"refused DIB",
                         [refused, table](Bytes& b) {
                             add_dib_record(
                                 b, 81,
                                 {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0x00CC0020, 100, 50},
                                 10, *refused, table);
                         },
                         {{20, 10, TRGB{128, 128, 128}}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = emf_header();
        c.records(b);
        add_record(b, 14, {0, 0, 20});
        const fs::path file = work_dir() / "bitmap.emf";
        write_file(file, b);
        TImagingIO io;
        io.SetBackground(0x808080);
        io.RenderMetafileFile(file.string(), 100, 50, false);
        ASSERT_FALSE(io.AbortFlag());
        for (const Check& k : c.checks)
            EXPECT_EQ(io.WorkBitmap()->GetPixelRGB(k.x, k.y), k.want) << k.x << "," << k.y;
    }
}

TEST(Metafile, WmfBitmaps) {
    // STRETCHDIB of the 2 x 2 DIB over the whole frame: red, green over blue, white.
    const Bytes quad =
        dib(2, 2, 24, {}, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0});
    Bytes drawing;
    add_wmf_record(drawing, 0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 500, 1000, 0, 0});
    testkit::put_le32(drawing, 0, static_cast<std::uint32_t>(14 + quad.size() / 2));
    drawing.insert(drawing.end(), quad.begin(), quad.end());
    const fs::path file = work_dir() / "bitmap.wmf";
    write_file(file, framed_wmf(true, 0, drawing));
    TImagingIO io;
    io.SetBackground(0x808080);
    io.RenderMetafileFile(file.string(), 200, 100, false);
    ASSERT_FALSE(io.AbortFlag());
    const TPxBitmap& p = *io.WorkBitmap();
    EXPECT_EQ(p.GetPixelRGB(40, 20), (TRGB{0, 0, 255}));
    EXPECT_EQ(p.GetPixelRGB(160, 20), (TRGB{0, 255, 0}));
    EXPECT_EQ(p.GetPixelRGB(40, 80), (TRGB{255, 0, 0}));

    // DIBCREATEPATTERNBRUSH of a 2 x 2 checker, filling the frame.
    const Bytes checker = dib(2, 2, 1, {0x000000, 0xFFFFFF}, {0x40, 0, 0, 0, 0x80, 0, 0, 0});
    drawing.clear();
    add_wmf_record(drawing, 0x0142, {5, 0});
    testkit::put_le32(drawing, 0, static_cast<std::uint32_t>(5 + checker.size() / 2));
    drawing.insert(drawing.end(), checker.begin(), checker.end());
    add_wmf_record(drawing, 0x012D, {2});
    add_wmf_record(drawing, 0x041B, {500, 1000, 0, 0});
    write_file(file, framed_wmf(true, 0, drawing));
    io.RenderMetafileFile(file.string(), 200, 100, false);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_NE(p.GetPixelRGB(10, 10), p.GetPixelRGB(11, 10));
    EXPECT_EQ(p.GetPixelRGB(10, 10), p.GetPixelRGB(11, 11));
}

TEST(Metafile, LoadFromFileByExtensionAndContent) {
    const fs::path wmf = work_dir() / "drawing.wmf";
    // The copy replaces one left by an earlier run, which would otherwise make copy_file fail.
    fs::copy_file(data("wmf/inkscape-shapes.wmf"), wmf, fs::copy_options::overwrite_existing);
    TImagingIO io;
    io.LoadFromFile(wmf.string());
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().FileFormat, fidWmf);
    EXPECT_EQ(io.WorkBitmap()->Width(), 119);
    EXPECT_EQ(io.WorkBitmap()->Height(), 79);

    // A file that is neither: refused, not drawn.
    const fs::path bad = work_dir() / "bad.emf";
    // The name says EMF but the bytes do not, so the extension alone must not be enough to accept
    // a file.
    write_file(bad, Bytes(200, 7));
    io.LoadFromFile(bad.string());
    EXPECT_TRUE(io.AbortFlag());
    // A metafile that does not exist throws, while one that cannot be read as a drawing only
    // raises the abort flag.
    EXPECT_THROW(io.LoadFromFile((work_dir() / "missing.emf").string()), std::exception);
}

TEST(Metafile, BrokenRecordsAreRefused) {
    Bytes cut = small_emf();
    // The file ends with a 24-byte RECTANGLE and a 20-byte end record, so the rectangle starts 44
    // bytes from the end and its size field 40. The size changes from 24 to 0xF0 = 240, with only
    // 44 bytes left.
    cut[cut.size() - 40] = 0xF0;  // the rectangle's size runs past the end
    Bytes counts = small_emf();
    counts.erase(counts.end() - 20, counts.end());     // before the end record:
    // The record itself is well formed but holds no points. At 4 bytes a point the claimed 2^30
    // points need 2^32 bytes, which becomes 0 in 32-bit arithmetic, so a size check done that way
    // would let the record pass.
    add_record(counts, 86, {0, 0, 0, 0, 0x40000000});  // POLYGON16 claiming 2^30 points
    add_record(counts, 14, {0, 0, 20});
    for (const Bytes& b : {cut, counts}) {
        const fs::path file = work_dir() / "broken.emf";
        write_file(file, b);
        TImagingIO io;
        io.RenderMetafileFile(file.string(), -1, -1, true);
        EXPECT_TRUE(io.AbortFlag());
    }
}

// Mean absolute difference of two RGB pictures of one size, per sample.
double mean_difference(const TPxBitmap& a, const Bytes& rgb) {
    // A missing or wrongly sized reference gives a huge difference, so the caller's upper limit
    // fails instead of the loop reading past the end.
    if (rgb.size() != static_cast<std::size_t>(a.Width()) * a.Height() * 3) return 1e9;
    double sum = 0;
    std::size_t i = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x, i += 3) {
            const TRGB c = a.GetPixelAsRGB(x, y);
            sum += std::abs(c.r - rgb[i]) + std::abs(c.g - rgb[i + 1]) + std::abs(c.b - rgb[i + 2]);
        }
    // The index moved on by 3 for each pixel, so it now equals the number of samples.
    return sum / static_cast<double>(i);
}

TEST(MetafilePeer, InkscapeDrawingsRenderCloseToInkscapesPng) {
    if (!have("inkscape") || !fs::exists("/usr/bin/convert"))
        GTEST_SKIP() << "Inkscape or ImageMagick missing";
    const fs::path svg = work_dir() / "d.svg";
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='100' viewBox='0 0 160 100'>"
        "<rect width='160' height='100' fill='#ffffff'/>"
        "<rect x='10' y='10' width='60' height='40' fill='#3060c0' stroke='#000000' "
        "stroke-width='3'/>"
        "<ellipse cx='115' cy='60' rx='30' ry='20' fill='#e04020'/>"
        "<path d='M 5 95 L 155 70' stroke='#008000' stroke-width='4' fill='none'/>"
        "<text x='20' y='85' font-family='DejaVu Sans' font-size='18' "
        "fill='#000000'>Trovane</text></svg>";
    write_file(svg, Bytes(text.begin(), text.end()));
    const fs::path png = work_dir() / "d.png";
    ASSERT_TRUE(run("inkscape '" + svg.string() + "' --export-type=png --export-filename='" +
                    png.string() + "'"));
    const fs::path raw = work_dir() / "d.rgb";
    // Flattening on white matches the white background set for the metafile below; otherwise
    // transparent areas of the PNG would count as differences.
    ASSERT_TRUE(run("/usr/bin/convert '" + png.string() +
                    "' -background white -flatten -depth 8 rgb:'" + raw.string() + "'"));
    const Bytes want = read_file(raw);
    for (const char* kind : {"emf", "wmf"}) {
        SCOPED_TRACE(kind);
        const fs::path mf = work_dir() / (std::string("d.") + kind);
        ASSERT_TRUE(run("inkscape '" + svg.string() + "' --export-type=" + kind +
                        " --export-filename='" + mf.string() + "'"));
        TImagingIO io;
        io.SetBackground(0xFFFFFF);
        // Both sides are given so that the picture has the size of the PNG. The natural size of
        // the metafile could differ by a few pixels, and mean_difference() would then reject it.
        io.RenderMetafileFile(mf.string(), 160, 100, false);
        ASSERT_FALSE(io.AbortFlag());
        // Edges differ (Inkscape smooths them, the metafile players do not), and Inkscape's EMF
        // frame is a millimetre larger than the drawing, which shifts it by a pixel or two.
        EXPECT_LT(mean_difference(*io.WorkBitmap(), want), 16.0);
    }
}

// Inkscape's own rendering of a file, flattened on white, as RGB bytes and its size.
Bytes inkscape_rgb(const fs::path& file, const std::string& name, int& w, int& h) {
    const fs::path png = work_dir() / (name + ".png"), ppm = work_dir() / (name + ".ppm");
    if (!run("inkscape '" + file.string() + "' --export-type=png --export-filename='" +
             png.string() + "'") ||
        !run("/usr/bin/convert '" + png.string() + "' -background white -flatten -depth 8 '" +
             ppm.string() + "'"))
        return {};
    Bytes f = read_file(ppm);
    f.push_back(0);
    if (std::sscanf(reinterpret_cast<const char*>(f.data()), "P6 %d %d", &w, &h) != 2) return {};
    f.pop_back();
    return peer_files::ppm_pixels(f);
}

TEST(MetafilePeer, InkscapeWmfDrawnInItsPageAsInkscapeDrawsIt) {
    const fs::path tiger_svg = "/usr/share/inkscape/examples/tiger.svgz";
    if (!have("inkscape") || !fs::exists("/usr/bin/convert") || !fs::exists(tiger_svg))
        GTEST_SKIP() << "Inkscape, its tiger or ImageMagick missing";
    // The tiger sits in the upper half of a tall page: a drawing stretched to the area its
    // records cover comes out twice as high as the page's proportions.
    const fs::path wmf = work_dir() / "tiger.wmf";
    ASSERT_TRUE(run("inkscape '" + tiger_svg.string() + "' --export-type=wmf --export-filename='" +
                    wmf.string() + "'"));
    int w = 0, h = 0;
    const Bytes want = inkscape_rgb(wmf, "tiger", w, h);
    ASSERT_FALSE(want.empty());
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    io.RenderMetafileFile(wmf.string(), -1, -1, false);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_NEAR(io.WorkBitmap()->Width(), w, 1);
    EXPECT_NEAR(io.WorkBitmap()->Height(), h, 1);
    io.RenderMetafileFile(wmf.string(), w, h, false);
    EXPECT_LT(mean_difference(*io.WorkBitmap(), want), 12.0);
}

TEST(MetafilePeer, DashedStrokesStayDashed) {
    if (!have("inkscape")) GTEST_SKIP() << "Inkscape missing";
    const fs::path svg = work_dir() / "dash.svg";
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='60' viewBox='0 0 200 60'>"
        "<path d='M 10 30 L 190 30' stroke='#000000' stroke-width='4' "
        "stroke-dasharray='12,12' fill='none'/></svg>";
    write_file(svg, Bytes(text.begin(), text.end()));
    // Inkscape's EMF has a pen of its own dash lengths (PS_USERSTYLE).
    const fs::path mf = work_dir() / "dash.emf";
    ASSERT_TRUE(run("inkscape '" + svg.string() + "' --export-type=emf --export-filename='" +
                    mf.string() + "'"));
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    io.RenderMetafileFile(mf.string(), 200, 60, false);
    ASSERT_FALSE(io.AbortFlag());
    // Along the line, dashes and gaps: both dark and light pixels, many of each.
    const int dark = dark_pixels(*io.WorkBitmap(), 20, 30, 180, 30);
    EXPECT_GT(dark, 40);
    EXPECT_LT(dark, 120);
}

// ---- AVI ----

struct Frame {
    int w = 0, h = 0;
    Bytes rgb;
};

// ffmpeg's own first frame as RGB.
Frame ffmpeg_first_frame(const fs::path& avi, int w, int h) {
    Frame f{w, h, {}};
    const fs::path raw = work_dir() / "frame.rgb";
    // If ffmpeg fails, the pixels stay empty, and psnr() answers 0 for them.
    if (run("ffmpeg -y -v error -i '" + avi.string() +
            "' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" + raw.string() + "'"))
        f.rgb = read_file(raw);
    return f;
}

// Returns 0 when the sizes do not match and 1e9 when the pictures are equal. A real ratio never
// comes near 1e9, so asking for at least 1e9 means asking for equal pixels.
double psnr(const TPxBitmap& b, const Bytes& rgb) {
    if (rgb.size() != static_cast<std::size_t>(b.Width()) * b.Height() * 3) return 0;
    double se = 0;
    std::size_t i = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x, i += 3) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            const double d[3] = {double(c.r) - rgb[i], double(c.g) - rgb[i + 1],
                                 double(c.b) - rgb[i + 2]};
            se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    if (se == 0) return 1e9;
    // Here i is the number of samples, so se / i is the mean squared error. A mean of 1 gives
    // about 48 dB.
    return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(i)));
}

TEST(AviPeer, FirstFrameOfEveryCodecAsFfmpegDecodesIt) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // The reference is ffmpeg's decoding, not the picture that was encoded, so even a lossy codec
    // can be held to an exact match. Only JPEG frames get some room, as decoders may round
    // differently.
    const struct {
        const char* codec;
        const char* options;
        double min_psnr;
    } cases[] = {
        {"rawvideo", "-pix_fmt bgr24", 1e9},
        {"mjpeg", "-q:v 2", 40},
        {"msvideo1", "", 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const fs::path avi = work_dir() / (std::string(c.codec) + ".avi");
        ASSERT_TRUE(
            run("ffmpeg -y -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 -c:v " +
                std::string(c.codec) + " " + c.options + " '" + avi.string() + "'"));
        TImagingIO io;
        io.LoadFromFile(avi.string());
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_EQ(io.Params().FileFormat, fidAvi);
        EXPECT_EQ(io.Params().AviFrameCount, 10);
        // The delay is in milliseconds: 1000 / 25 frames a second = 40.
        EXPECT_EQ(io.Params().AviFrameDelay, 40);
        ASSERT_EQ(io.WorkBitmap()->Width(), 64);
        const Frame want = ffmpeg_first_frame(avi, 64, 48);
        EXPECT_GE(psnr(*io.WorkBitmap(), want.rgb), c.min_psnr);
    }
}

TEST(Avi, FramesByIndexAndFailedOpens) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path avi = work_dir() / "frames.avi";
    ASSERT_TRUE(
        run("ffmpeg -y -v error -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 5 -c:v rawvideo "
            "-pix_fmt bgr24 '" +
            avi.string() + "'"));
    TImagingIO io;
    EXPECT_EQ(OpenAVIFile(io, avi.string()), 5);
    EXPECT_EQ(io.Params().AviFrameCount, 5);
    LoadAVIFrame(io, 3);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(io.Params().AviFrameDelay, 100);
    const fs::path raw = work_dir() / "third.rgb";
    ASSERT_TRUE(run("ffmpeg -y -v error -i '" + avi.string() +
                    "' -vf 'select=eq(n\\,3)' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" +
                    raw.string() + "'"));
    EXPECT_GE(psnr(*io.WorkBitmap(), read_file(raw)), 1e9);
    LoadAVIFrame(io, 0);
    EXPECT_LT(psnr(*io.WorkBitmap(), read_file(raw)), 1e9);  // testsrc moves
    LoadAVIFrame(io, 5);                                     // past the end: nothing
    EXPECT_FALSE(io.AbortFlag());
    CloseAVIFile(io);

    // Not an AVI, or no such file: the load fails and says so.
    const fs::path bad = work_dir() / "bad.avi";
    write_file(bad, Bytes(1000, 3));
    TImagingIO other;
    other.WorkBitmap()->Allocate(3, 3, pxRGB24);
    // A few bytes that claim a frame of 2320 x 99841 (231 megapixels) are refused before the
    // decoder allocates it.
    const fs::path huge = data("avi/frame-far-past-video-sides.avi");
    EXPECT_EQ(OpenAVIFile(other, huge.string()), 0);
    EXPECT_TRUE(other.AbortFlag());
    for (const fs::path& f : {bad, work_dir() / "missing.avi", huge}) {
        other.LoadFromFile(f.string());
        EXPECT_TRUE(other.AbortFlag());
        EXPECT_EQ(other.Params().FileFormat, fidAvi);
        EXPECT_EQ(other.WorkBitmap()->Width(), 3);
    }
}

// ffmpeg's own frame k (counted in presentation order) as RGB.
Bytes ffmpeg_frame(const fs::path& avi, int k) {
    const fs::path raw = work_dir() / "frame-k.rgb";
    if (!run("ffmpeg -y -v error -i '" + avi.string() + "' -vf 'select=eq(n\\," +
             std::to_string(k) + ")' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" + raw.string() +
             "'"))
        return {};
    return read_file(raw);
}

TEST(AviPeer, PaletteFramesInColour) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path png = work_dir() / "pal.png", avi = work_dir() / "pal8.avi";
    ASSERT_TRUE(run("ffmpeg -y -v error -f lavfi -i testsrc=size=32x24 -frames:v 1 '" +
                    png.string() + "'"));
    ASSERT_TRUE(run("ffmpeg -y -v error -i '" + png.string() + "' -c:v rawvideo -pix_fmt pal8 '" +
                    avi.string() + "'"));
    TImagingIO io;
    io.LoadFromFile(avi.string());
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_GE(psnr(*io.WorkBitmap(), ffmpeg_first_frame(avi, 32, 24).rgb), 1e9);
    // A later frame too: the palette comes with the file, not with its first packet.
    const fs::path two = work_dir() / "pal8-two.avi";
    ASSERT_TRUE(
        run("ffmpeg -y -v error -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 3 "
            "-c:v rawvideo -pix_fmt pal8 '" +
            two.string() + "'"));
    ASSERT_EQ(OpenAVIFile(io, two.string()), 3);
    for (const int k : {2, 0}) {
        LoadAVIFrame(io, k);
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_GE(psnr(*io.WorkBitmap(), ffmpeg_frame(two, k)), 1e9) << k;
    }
    CloseAVIFile(io);
}

TEST(AviPeer, FramesCountInPresentationOrderWithBFrames) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path avi = work_dir() / "bframes.avi";
    ASSERT_TRUE(
        run("ffmpeg -y -v error -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 12 "
            "-c:v mpeg4 -q:v 2 -bf 2 -g 6 '" +
            avi.string() + "'"));
    TImagingIO io;
    ASSERT_EQ(OpenAVIFile(io, avi.string()), 12);
    for (const int k : {0, 1, 2, 5, 7, 11}) {
        LoadAVIFrame(io, k);
        ASSERT_FALSE(io.AbortFlag());
        EXPECT_GE(psnr(*io.WorkBitmap(), ffmpeg_frame(avi, k)), 40) << k;
    }
    CloseAVIFile(io);
}

// ---- Web ----

// Serves canned answers on 127.0.0.1 and records the request lines it got.
class LoopbackServer {
public:
    struct Reply {
        std::string head;  // status line and headers, without the blank line
        std::string body;
        bool stall = false;  // then send nothing more until the server ends (20 s at most)
    };

    // Port 0 lets the system choose a free port, which getsockname() then reads back. The socket
    // already listens when the thread starts, so a client may connect as soon as the constructor
    // returns.
    LoopbackServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The order matters: the stop flag is set first, then the shutdown wakes an accept() that
        // is still waiting, and only then can join() return. Destroying a thread that was not
        // joined would end the program.
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    int Port() const { return m_port; }
    // The server thread reads the map without a lock, so replies have to be set before the first
    // request is made.
    void Set(const std::string& path, Reply r) { m_replies[path] = std::move(r); }
    // serve() notes a request before it answers, so a client that has its answer will find its own
    // line here.
    std::vector<std::string> Requests() const { return m_requests; }

private:
    void serve() {
        while (!m_stop) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[1024];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            const std::string line = req.substr(0, req.find("\r\n"));
            m_requests.push_back(line);
            const std::size_t p0 = line.find(' ') + 1;
            const std::string path = line.substr(p0, line.find(' ', p0) - p0);
            auto it = m_replies.find(path);
            const Reply r = it != m_replies.end()
                                ? it->second
                                : Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", ""};
            const std::string out = r.head + "\r\nConnection: close\r\n\r\n" + r.body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            for (int i = 0; r.stall && i < 400 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(c);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    // Written by the thread that destroys the server and read by the serving one, hence atomic.
    std::atomic<bool> m_stop{false};
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// The string serves as a byte buffer here; its length is given explicitly because a BMP contains
// zero bytes.
std::string bmp_file(int w, int h) {
    TImagingIO io;
    io.WorkBitmap()->Allocate(w, h, pxRGB24);
    io.WorkBitmap()->Fill(0x102030);
    platform::TMemoryStream s;
    io.SaveBMPStream(s);
    return std::string(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

TEST(Web, StatusLengthCapsAndRedirects) {
    const std::string bmp = bmp_file(5, 3);
    LoopbackServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string len = "Content-Length: " + std::to_string(bmp.size());
    server.Set("/ok.bmp", {"HTTP/1.1 200 OK\r\n" + len, bmp});
    server.Set("/missing.bmp",
               {"HTTP/1.1 404 Not Found\r\n" + len, bmp});  // an error with a picture body
    server.Set("/nolength.bmp", {"HTTP/1.1 200 OK", bmp});
    // No length is announced and the body is 5000 bytes over the picture's size, so the limit set
    // below can only be noticed while the data arrives.
    server.Set("/big.bmp", {"HTTP/1.1 200 OK", bmp + std::string(5000, 'x')});
    // This redirect leads to the same server and a path that exists, but with another scheme,
    // which must not be followed.
    server.Set("/tohttps", {"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" +
                                std::to_string(server.Port()) + "/ok.bmp\r\nContent-Length: 0",
                            ""});
    server.Set("/tohttp",
               {"HTTP/1.1 302 Found\r\nLocation: " + base + "/ok.bmp\r\nContent-Length: 0", ""});
    server.Set("/text", {"HTTP/1.1 200 OK\r\nContent-Length: 5", "hello"});
    server.Set("/ok.bmp?x=1", {"HTTP/1.1 200 OK\r\n" + len, bmp});
    const Bytes wmf = read_file(data("wmf/inkscape-shapes.wmf"));
    // Disk loading accepts this same drawing in another test; fetched from the web it has to be
    // refused.
    server.Set("/drawing.wmf", {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(wmf.size()),
                                std::string(wmf.begin(), wmf.end())});
    // The first limit leaves 1000 bytes above the size of the BMP, enough for the good replies and
    // too little for "/big.bmp".
    SetDownloadLimits({static_cast<std::int64_t>(bmp.size()) + 1000, 10, 5});

    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/ok.bmp", true},   {"/missing.bmp", false}, {"/nolength.bmp", true},
        {"/big.bmp", false}, {"/tohttps", false},     {"/tohttp", true},
        {"/text", false},    {"/drawing.wmf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TImagingIO io;
        // A picture of 1 x 1 shows whether a refused download left the old one in place; the
        // served BMP is 5 wide.
        io.WorkBitmap()->Allocate(1, 1, pxRGB24);
        int finished = 0;
        io.OnFinishWork = [&](platform::TObject*) { ++finished; };
        io.LoadFromFile(base + c.path);
        EXPECT_EQ(io.AbortFlag(), !c.ok);
        // The finish event has to come after failures too, or a caller waiting for it would never
        // go on.
        EXPECT_GE(finished, 1);
        EXPECT_EQ(io.WorkBitmap()->Width(), c.ok ? 5 : 1);
        if (c.ok) {
            EXPECT_EQ(io.Params().FileFormat, fidBmp);
        }
    }

    // A port after the host, the path from the first slash on.
    TImagingIO io;
    // The scheme is written in capitals and must still be recognised.
    io.LoadFromFile("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/ok.bmp?x=1");
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(server.Requests().back(), "GET /ok.bmp?x=1 HTTP/1.1");
    // No path, and other schemes: refused before any connection.
    const std::size_t asked = server.Requests().size();
    for (const std::string& bad :
         {base, std::string("https://127.0.0.1/ok.bmp"), std::string("http:///ok.bmp")}) {
        DownloadAndLoad(io, bad);
        EXPECT_TRUE(io.AbortFlag()) << bad;
    }
    EXPECT_EQ(server.Requests().size(), asked);
    // The limits are not tied to one TImagingIO, so the defaults are put back for whatever runs
    // next in this process.
    SetDownloadLimits({});
}

// A server that sends a few bytes and then nothing: stopping the run ends the wait at once,
// not at the transfer's timeout: Ctrl-C (another thread) or the window's Stop (heard through
// the poll hook on the transfer's own thread).
TEST(Web, StopCutsAStalledDownload) {
    LoopbackServer server;
    server.Set("/stall.bmp", {"HTTP/1.1 200 OK\r\nContent-Length: 5000", "BM", true});
    SetDownloadLimits({0, 15, 5});
    for (const bool from_window : {false, true}) {
        SCOPED_TRACE(from_window ? "window" : "signal");
        TImagingIO io;
        io.WorkBitmap()->Allocate(1, 1, pxRGB24);
        const auto start = std::chrono::steady_clock::now();
        std::thread stop;
        if (from_window) {
            SetOperationsPollHook([start] {
                if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300))
                    AbortOperations = true;
            });
        } else {
            stop = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                AbortOperations = true;
            });
        }
        io.LoadFromFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/stall.bmp");
        const auto waited = std::chrono::steady_clock::now() - start;
        if (stop.joinable()) stop.join();
        SetOperationsPollHook({});
        AbortOperations = false;
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_EQ(io.WorkBitmap()->Width(), 1);
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
    SetDownloadLimits({});
}

}  // namespace
