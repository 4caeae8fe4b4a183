/*
 * Drives action commands from their text to the resulting pixels: parsing, dispatch onto a bitmap
 * changed in place, the blend behind watermarks, frame borders and the table of known keywords.
 * Many tests walk a table of cases, build a small picture per row, run one command and compare
 * sizes and pixels, with a trace naming the row that failed. Helpers make the pictures and reduce
 * results to a pixel list or a box of changed pixels. Two pieces of state outlive a test: the Qt
 * application, which stays once created, and the global AbortOperations flag, which must be set
 * back after use.
 */
#include "app/actions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "picture/blur.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Text drawing needs a QGuiApplication; the one of this test program lives to its end.
bool EnsureGui() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) return true;
    // Qt allows one application object per process, so a plain QCoreApplication that already
    // exists cannot be joined by a GUI one; the caller gets false.
    if (QCoreApplication::instance() != nullptr) return false;
    // Must come before the constructor, which reads the variable when it picks the platform
    // plugin; offscreen lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // like the application itself.
    static int argc = 1;
    static char arg0[] = "test_app";
    static char* argv[] = {arg0, nullptr};
    static const std::unique_ptr<QGuiApplication> app =
        std::make_unique<QGuiApplication>(argc, argv);
    return app != nullptr;
}

// TRGB lists blue first, so kTL is red and kBL is blue. The four corners differ from each other
// and from kMid, which lets a turn be told from a mirror by the corners alone.
constexpr TRGB kTL{0, 0, 250}, kTR{0, 250, 0}, kBL{250, 0, 0}, kBR{250, 250, 250};
constexpr TRGB kMid{100, 100, 100};

// Allocates the page anew, so a test can call it again on the same bitmap to start its next step
// from a plain colour.
void Fill(TPxBitmap& b, int w, int h, TRGB c) {
    b.SetLocation(pxMemory);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, c);
}

// Grey with four marked corners.
void Corners(TPxBitmap& b, int w, int h) {
    Fill(b, w, h, kMid);
    b.SetPixelRGB(0, 0, kTL);
    b.SetPixelRGB(w - 1, 0, kTR);
    b.SetPixelRGB(0, h - 1, kBL);
    b.SetPixelRGB(w - 1, h - 1, kBR);
}

// Row by row from the top, pixel (x, y) landing at y * width + x. The list does not carry the
// width, so pictures of different shape can compare equal; check the size separately where it
// matters.
std::vector<TRGB> Pixels(const TPxBitmap& b) {
    std::vector<TRGB> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelAsRGB(x, y));
    return out;
}

// Starts inside out, so the first pixel found sets all four edges through min and max. Check x2
// before relying on x1 or y1, which are huge in an empty box.
struct Box {
    int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;  // inclusive; x2 < 0 when empty
};
// The pixels that differ from `background`.
Box Changed(const TPxBitmap& b, TRGB background) {
    Box r;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (!(b.GetPixelRGB(x, y) == background)) {
                r.x1 = std::min(r.x1, x);
                r.y1 = std::min(r.y1, y);
                r.x2 = std::max(r.x2, x);
                r.y2 = std::max(r.y2, y);
            }
    return r;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? ";" : "") + parts[i];
    return s;
}

// Only meaningful in a process that has not made its QGuiApplication yet (ctest runs each
// test in a process of its own).
TEST(TextWatermark, FailsWithoutGuiApplication) {
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "an application exists";
    TPxBitmap b;
    Fill(b, 20, 10, kMid);
    // The command is well formed and its text is not blank, so the absence of the application is
    // what makes it fail; blank text would return true.
    EXPECT_FALSE(ApplyAction(b, "", "text_watermark(a;50;50;100;Sans;8;0;0;0;0;0;0;0)"));
    EXPECT_EQ(Changed(b, kMid).x2, -1);
}

// Count is -1 for text that is no command, 0 for a bare keyword, else the number of parameters.
// The first '(' opens the list and the ')' at the very end closes it, so parentheses inside a text
// or path survive. Outer blanks go, blanks within parameters stay. An empty parameter counts at
// the front or in the middle but not after a last ';': "a(;x;;y)" has four, "blur(25;)" one.
// Twenty parameters are the limit.
TEST(ParseCommand, Table) {
    std::vector<std::string> twenty(20, "1"), twenty_one(21, "1");
    const struct {
        std::string command;
        int count;
        std::string com;
        std::vector<std::string> params;
    } kCases[] = {
        {"sharpen", 0, "sharpen", {}},
        {"  rotate(90;0)  ", 2, "rotate", {"90", "0"}},
        {"", -1, "", {}},
        {"   ", -1, "", {}},
        {"rotate()", -1, "", {}},
        {"rotate(90;0", -1, "", {}},
        {"rotate90;0)", -1, "", {}},
        {"(90;0)", -1, "", {}},
        {"rotate(90;0) x", -1, "", {}},
        {"a)b(", -1, "", {}},
        {"text_watermark((c) 2024;50)", 2, "text_watermark", {"(c) 2024", "50"}},
        {"border(/opt/Program Files (x86)/f.gif;1;2;3)",
         4,
         "border",
         {"/opt/Program Files (x86)/f.gif", "1", "2", "3"}},
        {"Text_Watermark(Hello World;1)", 2, "Text_Watermark", {"Hello World", "1"}},
        {"a( 1 ; 2 )", 2, "a", {" 1 ", " 2 "}},
        {"blur(25;)", 1, "blur", {"25"}},
        {"a(;x;;y)", 4, "a", {"", "x", "", "y"}},
        {"a(" + Join(twenty) + ")", 20, "a", twenty},
        {"a(" + Join(twenty_one) + ")", -1, "", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        Script_com cmd;
        // A value the parser would not produce for these rows, so one that returned without
        // setting Count would be noticed.
        cmd.Count = 99;
        ParseCommand(c.command, cmd);
        EXPECT_EQ(cmd.Count, c.count);
        // For refused text only Count is checked; the empty Com and Params in those rows are
        // fillers.
        if (c.count < 0) continue;
        EXPECT_EQ(cmd.Com, c.com);
        for (std::size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(cmd.Params[i], c.params[i]);
    }
}

// Commands that fail or are ignored; either way the picture stays as it was.
TEST(ApplyAction, RefusedAndIgnoredCommandsLeaveThePicture) {
    // A known keyword with the wrong number of parameters or a malformed number gives false. True
    // with no change means there was nothing to do: an unknown keyword, blank watermark text or a
    // frame file that is not there. "myblur" shows that a keyword must match as a whole, and
    // "border(x;a;0;0)" that a bad colour is refused even though the frame is absent as well.
    const struct {
        const char* command;
        bool result;
    } kCases[] = {
        {"sharpen", false},
        {"rotate()", false},
        {"rotate(90;0", false},
        {"rotate(90)", false},
        {"resize(50;50;1)", false},
        {"mirror(0;1)", false},
        {"blur(x)", false},
        {"blur(2.5)", false},
        {"brightness(10 )", false},
        {"border(x;a;0;0)", false},
        {"text_watermark(a;x;50;100;Sans;8;0;0;0;0;0;0;0)", false},
        {"sepia(3)", true},
        {"myblur(3)", true},
        {"", true},
        {"border(\"\";255;0;0)", true},
        {"border(/no/such/frame.bmp;255;0;0)", true},
        {"text_watermark( ;50;50;100;Sans;8;0;0;0;0;0;0;0)", true},
        {"text_watermark(;50;50;100;Sans;8;0;0;0;0;0;0;0)", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        TPxBitmap b;
        // Unequal sides and marked corners make an unwanted turn, mirror or resize show up in the
        // comparison.
        Corners(b, 8, 6);
        const auto before = Pixels(b);
        EXPECT_EQ(ApplyAction(b, "name", c.command), c.result);
        EXPECT_EQ(b.Width(), 8);
        EXPECT_EQ(b.Height(), 6);
        EXPECT_EQ(Pixels(b), before);
    }
}

// Each row names the old corner expected at each new one: after rotate(90;0) the old bottom-left
// is at the top-left, and 40 x 30 has become 30 x 40. Keywords match in any case. Unlike blur(x),
// mirror(x) is not refused but acts like mirror(1).
TEST(ApplyAction, RotateMapsCornersAndFillsWithTopLeftColour) {
    const struct {
        const char* command;
        int w, h;
        TRGB tl, tr, bl, br;  // new corners
    } kCases[] = {
        {"rotate(90;0)", 30, 40, kBL, kTL, kBR, kTR},  // clockwise
        {"rotate(90;1)", 30, 40, kTR, kBR, kTL, kBL},  // counter-clockwise
        {"ROTATE(180;0)", 40, 30, kBR, kBL, kTR, kTL},
        {"mirror(0)", 40, 30, kBL, kBR, kTL, kTR},  // upside down
        {"mirror(1)", 40, 30, kTR, kTL, kBR, kBL},
        {"mirror(x)", 40, 30, kTR, kTL, kBR, kBL},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        TPxBitmap b;
        Corners(b, 40, 30);
        ASSERT_TRUE(ApplyAction(b, "", c.command));
        // The size checks are fatal because the corner reads below use the expected size as
        // coordinates.
        ASSERT_EQ(b.Width(), c.w);
        ASSERT_EQ(b.Height(), c.h);
        EXPECT_EQ(b.GetPixelRGB(0, 0), c.tl);
        EXPECT_EQ(b.GetPixelRGB(c.w - 1, 0), c.tr);
        EXPECT_EQ(b.GetPixelRGB(0, c.h - 1), c.bl);
        EXPECT_EQ(b.GetPixelRGB(c.w - 1, c.h - 1), c.br);
    }
    TPxBitmap b;
    Corners(b, 40, 30);
    // Turned by 30 degrees the page needs about 40 * 0.866 + 30 * 0.5 = 49.6 pixels of width. The
    // new corners lie outside the turned picture and take the colour of its old top-left pixel,
    // not the grey that fills most of it.
    ASSERT_TRUE(ApplyAction(b, "", "rotate(30;1)"));
    EXPECT_GT(b.Width(), 40);
    EXPECT_EQ(b.GetPixelRGB(0, 0), kTL);
    EXPECT_EQ(b.GetPixelRGB(b.Width() - 1, b.Height() - 1), kTL);
}

// The third parameter chooses per cent (1) or pixels (0), the fourth how the ratio is kept. Mode 1
// takes the width from the height, 60 * 160 / 120 = 80; mode 2 the height from the width, 80 * 120
// / 160 = 60, ignoring the 10 given. Mode 3 fits 160 x 160 into 80 x 60 as 60 x 60. A refused
// resize returns false and keeps the old size. In the per cent row with 2000000000, multiplying by
// 40 already exceeds 32 bits.
TEST(ApplyAction, ResizeSizesAndRefusals) {
    const struct {
        int w0, h0;
        const char* command;
        bool ok;
        int w, h;
    } kCases[] = {
        {40, 30, "resize(50;50;1;0)", true, 20, 15},
        {160, 160, "resize(80;60;0;3)", true, 60, 60},  // fit inside
        {160, 120, "resize(80;60;0;1)", true, 80, 60},  // width from the height's ratio
        {160, 120, "resize(80;10;0;2)", true, 80, 60},  // height from the width's ratio
        {0, 0, "resize(50;50;1;0)", false, 0, 0},
        {40, 30, "resize(0;50;0;0)", false, 40, 30},
        {40, 30, "resize(-5;50;0;0)", false, 40, 30},
        {40, 30, "resize(1;1;1;0)", false, 40, 30},  // 1 % of 40 is 0
        {40, 30, "resize(2000000000;100;1;0)", false, 40, 30},
        {40, 30, "resize(2000000;10;0;0)", false, 40, 30},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        TPxBitmap b;
        // Rows with zero size leave the bitmap unallocated, which is the empty page a resize must
        // refuse.
        if (c.w0 > 0) Fill(b, c.w0, c.h0, kMid);
        EXPECT_EQ(ApplyAction(b, "", c.command), c.ok);
        EXPECT_EQ(b.Width(), c.w);
        EXPECT_EQ(b.Height(), c.h);
    }
}

TEST(ApplyAction, BlurRadiusIsTenthOfStrength) {
    auto dot = [](TPxBitmap& b) {
        Fill(b, 21, 21, TRGB{0, 0, 0});
        b.SetPixelRGB(10, 10, TRGB{255, 255, 255});
    };
    // Runs the blur without the command layer, on an identical dot, to give the reference for a
    // known radius.
    auto direct = [&](double radius) {
        TPxBitmap b;
        dot(b);
        TImagingProc proc;
        proc.SetAttachedPxBitmap(&b);
        Blur(proc, radius);
        return Pixels(b);
    };
    TPxBitmap b;
    dot(b);
    ASSERT_TRUE(ApplyAction(b, "", "blur(25)"));
    EXPECT_EQ(Pixels(b), direct(2.5));
    // Guards the fraction: dividing 25 by 10 in integers would give radius 2.0 and a different
    // picture.
    EXPECT_NE(Pixels(b), direct(2.0));
}

// Brightness adds to each channel and clamps: -20 turns 10, 100, 200 into 0, 80, 180, and 300
// drives all to 255. Contrast 0 changes nothing, and sharpening has no edge to work on in a flat
// picture.
TEST(ApplyAction, ColourLevels) {
    const struct {
        const char* command;
        TRGB top, bottom;  // before
        TRGB new_top, new_bottom;
    } kCases[] = {
        {"brightness(300)", {10, 100, 200}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}},
        {"brightness(-20)", {10, 100, 200}, {0, 0, 0}, {0, 80, 180}, {0, 0, 0}},
        {"contrast(0)", {10, 100, 200}, {0, 0, 0}, {10, 100, 200}, {0, 0, 0}},
        {"contrast(10)", {0, 0, 0}, {200, 200, 200}, {0, 0, 0}, {255, 255, 255}},
        {"sharpen(10)", {70, 80, 90}, {70, 80, 90}, {70, 80, 90}, {70, 80, 90}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command);
        TPxBitmap b;
        Fill(b, 6, 6, c.top);
        // The lower three rows get the second colour; the checks read rows 0 and 5, the ones
        // farthest from the seam.
        for (int y = 3; y < 6; ++y)
            for (int x = 0; x < 6; ++x) b.SetPixelRGB(x, y, c.bottom);
        ASSERT_TRUE(ApplyAction(b, "", c.command));
        EXPECT_EQ(b.GetPixelRGB(2, 0), c.new_top);
        EXPECT_EQ(b.GetPixelRGB(2, 5), c.new_bottom);
    }
}

// A white text drawn on grey 165 with tolerance 60: pixels near the key colour stay out.
TEST(MergeBitmap, KeyColourToleranceOpacityAndAlpha) {
    TPxBitmap src;
    Fill(src, 5, 1, TRGB{165, 165, 165});
    const std::uint8_t levels[5] = {165, 200, 230, 255, 100};
    for (int x = 0; x < 5; ++x) src.SetPixelRGB(x, 0, TRGB{levels[x], levels[x], levels[x]});
    // 0xA5 is 165, the grey src was filled with; as all three channels are equal, their order in
    // TColor does not matter.
    const TColor key = 0xA5A5A5;

    TPxBitmap dest;
    Fill(dest, 5, 1, TRGB{0, 0, 0});
    TPxBitmap* alpha = dest.AlphaChannel();
    // An alpha of 10 tells a pixel that was skipped, which keeps it, from one that was drawn,
    // which becomes 255.
    for (int x = 0; x < 5; ++x) alpha->SetPixelByte(x, 0, 10);
    ASSERT_EQ(MergeBitmap(dest, src, 50, 50, 50, 60, true, key), 0);
    // Levels 165 and 200 are 0 and 35 from the key, within 60, and stay out. Levels 230 and 100
    // are both 65 away and are drawn at half opacity over black, giving 115 and 50.
    const std::uint8_t expected[5] = {0, 0, 115, 128, 50};  // 127.5 rounds to even
    const std::uint8_t expected_alpha[5] = {10, 10, 255, 255, 255};
    for (int x = 0; x < 5; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(dest.GetPixelRGB(x, 0).g, expected[x]);
        EXPECT_EQ(dest.GetAlpha(x, 0), expected_alpha[x]);
    }

    // Without UseAlpha the key colour is drawn like the rest.
    Fill(dest, 5, 1, TRGB{0, 0, 0});
    MergeBitmap(dest, src, 50, 50, 100, 60, false, key);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dest.GetPixelRGB(x, 0).g, levels[x]);

    // An alpha channel on Src decides alone; Dest keeps the larger alpha.
    Fill(dest, 5, 1, TRGB{0, 0, 0});
    for (int x = 0; x < 5; ++x) {
        dest.AlphaChannel()->SetPixelByte(x, 0, 10);
        // 51 of 255 is a weight of 0.2. Pixel 0, with alpha 0, must leave both colour and alpha of
        // dest alone; at pixel 3 the alpha becomes max(10, 51) = 51.
        src.AlphaChannel()->SetPixelByte(x, 0, x == 0 ? 0 : 51);
    }
    MergeBitmap(dest, src, 50, 50, 100, 60, true, key);
    EXPECT_EQ(dest.GetPixelRGB(0, 0).g, 0);
    EXPECT_EQ(dest.GetPixelRGB(3, 0).g, 51);  // 255 * 0.2
    EXPECT_EQ(dest.GetAlpha(0, 0), 10);
    EXPECT_EQ(dest.GetAlpha(3, 0), 51);

    // Opacities past 100 % saturate instead of wrapping.
    Fill(dest, 5, 1, TRGB{200, 200, 200});
    // Without this the alpha set above would still weight the pixels, and the opacity would not be
    // tested alone.
    src.RemoveAlphaChannel();
    MergeBitmap(dest, src, 50, 50, 300, 60, false, key);
    // At 300 % the blend gives 200 + 3 * (255 - 200) = 365 here and 200 + 3 * (100 - 200) = -100
    // for the next pixel; cut to a byte they would wrap to 109 and 156.
    EXPECT_EQ(dest.GetPixelRGB(3, 0).g, 255);
    EXPECT_EQ(dest.GetPixelRGB(4, 0).g, 0);

    // A stop of the long operations leaves the page as it was.
    Fill(dest, 5, 1, TRGB{200, 200, 200});
    AbortOperations = true;
    MergeBitmap(dest, src, 50, 50, 100, 60, false, key);
    // The flag is global, so leaving it set would stop later merges in the same process. A merge
    // that had run would have put 255 into pixel 3.
    AbortOperations = false;
    EXPECT_EQ(dest.GetPixelRGB(3, 0).g, 200);
}

// The position is in per cent of the page. At 50/50 a 10 x 6 source on 40 x 30 starts at (40 - 10)
// / 2 = 15 and (30 - 6) / 2 = 12; at 0 and 100 it rests against the page's edges without losing
// pixels. Box edges are inclusive.
TEST(MergeBitmap, PlacementClampedInsideAndCut) {
    const struct {
        int cx, cy, sw, sh;
        Box box;
    } kCases[] = {
        {50, 50, 10, 6, {15, 12, 24, 17}},
        {100, 100, 10, 6, {30, 24, 39, 29}},  // bottom-right corner
        {0, 0, 10, 6, {0, 0, 9, 5}},
        {50, 50, 50, 40, {0, 0, 39, 29}},  // larger than the page: cut to it
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.cx) + "/" + std::to_string(c.cy));
        TPxBitmap dest, src;
        Fill(dest, 40, 30, TRGB{0, 0, 0});
        Fill(src, c.sw, c.sh, TRGB{255, 255, 255});
        // White is 255 away from the black key, far past the tolerance, so no source pixel is
        // skipped and the changed box shows the full placement.
        MergeBitmap(dest, src, c.cx, c.cy, 100, 60, true, 0);
        const Box b = Changed(dest, TRGB{0, 0, 0});
        EXPECT_EQ(b.x1, c.box.x1);
        EXPECT_EQ(b.y1, c.box.y1);
        EXPECT_EQ(b.x2, c.box.x2);
        EXPECT_EQ(b.y2, c.box.y2);
    }
}

TEST(TextWatermark, DrawsTextThroughTheCommand) {
    ASSERT_TRUE(EnsureGui());
    const TRGB page{100, 100, 100};
    auto run = [&](const std::string& command, int w = 200, int h = 100) {
        auto b = std::make_unique<TPxBitmap>();
        Fill(*b, w, h, page);
        // Not an ASSERT, because those return without a value and cannot be used in a lambda that
        // returns one.
        EXPECT_TRUE(ApplyAction(*b, "", command)) << command;
        return b;
    };
    const std::string style = ";DejaVu Sans;12;255;255;255;0;0;0;0)";

    // A white text lightens the page around the centre; "blur" and "(c)" are just text.
    const auto centre = run("text_watermark((c) blur 2024;50;50;100" + style);
    Box box = Changed(*centre, page);
    ASSERT_GE(box.x2, 0);
    EXPECT_LT(box.x1, 100);
    EXPECT_GT(box.x2, 100);
    for (const TRGB& p : Pixels(*centre)) EXPECT_GE(p.g, 100);

    // At 100/100 the text sits in the bottom-right corner.
    box = Changed(*run("text_watermark(Hi;100;100;100" + style), page);
    // An empty box has x1 and y1 at 1 << 30 and would pass the two checks below, so it has to be
    // ruled out first.
    ASSERT_GE(box.x2, 0);
    EXPECT_GT(box.x1, 150);
    EXPECT_GT(box.y1, 60);

    // The text keeps its capitals; an unknown font falls back to a sans font; a text far
    // larger than the page is cut to it.
    EXPECT_NE(Pixels(*run("text_watermark(HELLO;50;50;100" + style)),
              Pixels(*run("text_watermark(hello;50;50;100" + style)));
    EXPECT_GE(
        Changed(*run("text_watermark(Hello;50;50;100;No Such Font 42;12;0;0;0;1;1;1;1)"), page).x2,
        0);
    EXPECT_EQ(run("text_watermark(W;50;50;100;DejaVu Sans;400;0;0;0;0;0;0;0)", 30, 20)->Width(),
              30);
}

class BorderTest : public testing_files::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this test
        // the code would go on to use a folder that may not exist.
        if (HasFatalFailure()) return;
        // A folder name with blanks, parentheses, capitals and an action keyword.
        fs::create_directories(Dir() / "Frames (x86)");
    }

    // Stores the frame under the awkward folder name, so the path a test puts into its command
    // also exercises the parser's handling of blanks and parentheses.
    std::string WriteFrame(const std::string& name, TPxBitmap& frame) {
        const std::string path = (Dir() / "Frames (x86)" / name).string();
        TImagingIO io;
        io.SetAttachedPxBitmap(&frame);
        io.SaveToFile(path);
        EXPECT_FALSE(io.AbortFlag());
        return path;
    }
};

TEST_F(BorderTest, WhiteKeepsThePageBlackGivesTheColourGreyMixes) {
    TPxBitmap frame;
    Fill(frame, 20, 20, TRGB{0, 0, 0});
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) frame.SetPixelRGB(x, y, TRGB{255, 255, 255});
    const std::string path = WriteFrame("Blur Frame.bmp", frame);

    const TRGB page{200, 150, 100};
    TPxBitmap b;
    Fill(b, 40, 40, page);
    ASSERT_TRUE(ApplyAction(b, "", "border(" + path + ";255;0;0)"));
    // The 20 x 20 frame is stretched over the 40 x 40 page, so its white part, 5 to 14, covers
    // about 10 to 29 and holds the centre. Pixel (39, 20) below lies beyond an unstretched frame
    // and still gets the border colour.
    EXPECT_EQ(b.GetPixelRGB(20, 20), page);
    EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(b.GetPixelRGB(39, 20), (TRGB{0, 0, 255}));

    Fill(frame, 40, 40, TRGB{128, 128, 128});
    const std::string grey = WriteFrame("grey.bmp", frame);
    Fill(b, 40, 40, TRGB{100, 100, 100});
    ASSERT_TRUE(ApplyAction(b, "", "Border(" + grey + ";255;0;0)"));
    // (page * 128 + colour * 127) div 255
    EXPECT_EQ(b.GetPixelRGB(7, 7), (TRGB{50, 50, 177}));
}

// Pages of other formats are made 24-bit before the blend; pages kept in a temporary file
// are blended row by row like pages in memory.
TEST_F(BorderTest, GreyAndTemporaryFilePages) {
    TPxBitmap frame;
    Fill(frame, 16, 8, TRGB{128, 128, 128});
    const std::string grey = WriteFrame("grey.bmp", frame);
    for (const TPxLocation location : {pxMemory, pxTempFile}) {
        SCOPED_TRACE(location);
        TPxBitmap b;
        // Location and threshold are set before Allocate so that they are in place when the page
        // gets its storage.
        b.SetLocation(location);
        b.SetMemoryThreshold(0);
        b.Allocate(16, 8, pxGray8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) b.SetPixelByte(x, y, 100);
        ASSERT_TRUE(ApplyAction(b, "", "border(" + grey + ";255;0;0)"));
        ASSERT_EQ(b.PixelFormat(), pxRGB24);
        EXPECT_EQ(b.GetPixelRGB(15, 7), (TRGB{50, 50, 177}));
    }
}

// What a run takes from the stored commands, the same for the window and the batch driver.
TEST(ActionsFromSettings, DropsMissingKeysAndUnknownKeywordsAndTrims) {
    // The filter looks at the keyword alone: "resize(1;2" lacks its ')' and still passes, to be
    // refused later when it is applied. Order and capitals of the kept commands do not change.
    const std::vector<std::string> stored = {" rotate(90;0) ", "error",      "ERROR", "emboss(3)",
                                             "Sharpen(40)",    "resize(1;2", ""};
    EXPECT_EQ(ActionsFromSettings(stored),
              (std::vector<std::string>{"rotate(90;0)", "Sharpen(40)", "resize(1;2"}));
}

// Every new list entry starts with a command the dispatcher takes as it stands.
TEST(ActionSpecs, DefaultCommandsParseToTheirParameterCount) {
    for (const TActionSpec& spec : kActionSpecs) {
        SCOPED_TRACE(std::string(spec.Keyword));
        Script_com cmd;
        ParseCommand(std::string(spec.DefaultCommand), cmd);
        EXPECT_EQ(cmd.Count, spec.ParamCount);
        // Compares addresses, so the lookup must return this very entry of the table; two entries
        // sharing a keyword would fail. The loop variable has to stay a reference for that.
        EXPECT_EQ(FindActionSpec(CommandKeyword(std::string(spec.DefaultCommand))), &spec);
    }
}

}  // namespace
}  // namespace trovane
