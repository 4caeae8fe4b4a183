// Every action of a run, end to end through the batch driver: configuration file in, BMP out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/main_settings.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

// A 4 x 2 page with a colour in each corner, the rest mid grey.
constexpr TRGB kTopLeft{0, 0, 255}, kTopRight{0, 255, 0}, kBottomLeft{255, 0, 0},
    kBottomRight{255, 255, 0};
constexpr TRGB kGrey{128, 128, 128};

// Each test gets its own folder holding page.bmp and a list.txt that names it; Convert then writes
// a job for one action, runs the driver on that list and loads what it left in out.
class BatchActions : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
        // A skip in SetUp also keeps the test body from running, so no test starts without the
        // driver.
        if (!fs::exists(m_exe)) GTEST_SKIP() << "batch_run not built";
        fs::create_directory(Dir() / "out");
        TPxBitmap page;
        FillPicture(page, 4, 2, kGrey);
        page.SetPixelRGB(0, 0, kTopLeft);
        page.SetPixelRGB(3, 0, kTopRight);
        page.SetPixelRGB(0, 1, kBottomLeft);
        page.SetPixelRGB(3, 1, kBottomRight);
        TImagingIO io;
        io.SetAttachedPxBitmap(&page);
        io.SaveBMPFile(Path("page.bmp"));
        ASSERT_FALSE(io.AbortFlag());
        WriteBytes(Path("list.txt"), Path("page.bmp") + "\n");
    }

    // Runs one action on the page; the log and the converted page are left for the caller.
    bool Convert(const std::string& action, TPxBitmap& out) {
        TMainSettings settings;
        settings.SetDefaults();
        settings.DestExt = "BMP";
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
        settings.Actions = {action};
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        // A page left by an earlier call must go first, or a run that writes nothing would be
        // judged by the old picture.
        fs::remove(Path("out/page.bmp"));
        const std::string cmd =
            m_exe + " " + Path("job.cfg") + " " + Path("list.txt") + " > " + Path("log.txt");
        // On a non-zero exit status m_log keeps the text of the previous call.
        if (std::system(cmd.c_str()) != 0) return false;
        m_log = ReadBytes(Path("log.txt"));
        TImagingIO io;
        io.SetAttachedPxBitmap(&out);
        io.LoadFromFile(Path("out/page.bmp"));
        return !io.AbortFlag() && !out.IsEmpty();
    }

    std::string m_exe;
    std::string m_log;
};

// A turn by 90 degrees swaps the sides: for "rotate(90;0)" pixel (0, 1) of the 4 x 2 page lands on
// (0, 0), pixel (0, 0) on (1, 0) and pixel (3, 1) on (0, 3). Three corners are enough to tell
// turns from mirrors.
TEST_F(BatchActions, TurnsAndMirrorsMapTheCorners) {
    const struct {
        const char* action;
        int width, height;
        TRGB top_left, top_right, bottom_left;
    } kCases[] = {
        // Direction "0" is clockwise: the bottom-left corner comes to the top left.
        {"rotate(90;0)", 2, 4, kBottomLeft, kTopLeft, kBottomRight},
        {"rotate(90;1)", 2, 4, kTopRight, kBottomRight, kTopLeft},
        {"rotate(180;0)", 4, 2, kBottomRight, kBottomLeft, kTopRight},
        {"mirror(0)", 4, 2, kBottomLeft, kBottomRight, kTopLeft},
        {"mirror(1)", 4, 2, kTopRight, kTopLeft, kBottomRight},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.action);
        TPxBitmap out;
        ASSERT_TRUE(Convert(c.action, out));
        EXPECT_NE(m_log.find("OK"), std::string::npos) << m_log;
        // The size is asserted before the corners are read, since they are addressed through the
        // expected width and height.
        ASSERT_EQ(out.Width(), c.width);
        ASSERT_EQ(out.Height(), c.height);
        EXPECT_EQ(out.GetPixelRGB(0, 0), c.top_left);
        EXPECT_EQ(out.GetPixelRGB(c.width - 1, 0), c.top_right);
        EXPECT_EQ(out.GetPixelRGB(0, c.height - 1), c.bottom_left);
    }
}

TEST_F(BatchActions, ResizeBrightnessAndFailures) {
    TPxBitmap out;
    ASSERT_TRUE(Convert("resize(200;300;1;0)", out));
    // 200 percent of 4 and 300 percent of 2.
    EXPECT_EQ(out.Width(), 8);
    EXPECT_EQ(out.Height(), 6);

    ASSERT_TRUE(Convert("brightness(10)", out));
    // Pixel (1, 0) is grey, not a corner: 128 + 10 = 138.
    EXPECT_EQ(out.GetPixelRGB(1, 0), (TRGB{138, 138, 138}));

    // A malformed command logs "Fail" and the page is still written unchanged.
    ASSERT_TRUE(Convert("brightness(10", out));
    EXPECT_NE(m_log.find("Fail"), std::string::npos) << m_log;
    EXPECT_EQ(out.GetPixelRGB(1, 0), kGrey);
}

TEST_F(BatchActions, WatermarkDrawsThroughTheDriver) {
    // A larger white page replaces page.bmp under the same path, so list.txt still holds; 4 x 2
    // pixels would leave no room for text.
    TPxBitmap page;
    FillPicture(page, 200, 60, TRGB{255, 255, 255});
    TImagingIO io;
    io.SetAttachedPxBitmap(&page);
    io.SaveBMPFile(Path("page.bmp"));
    TPxBitmap out;
    ASSERT_TRUE(Convert("text_watermark(Trovane;50;50;100;DejaVu Sans;20;0;0;0;1;0;0;0)", out));
    EXPECT_NE(m_log.find("OK"), std::string::npos) << m_log;
    // Each comparison adds 0 or 1, so this counts the pixels whose green is below 100; a blank
    // page has none, as white is 255.
    int dark = 0;
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) dark += out.GetPixelRGB(x, y).g < 100;
    EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace trovane
