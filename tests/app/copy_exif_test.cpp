// The "Copy EXIF" option end to end: a camera JPEG through the batch driver into a JPEG, with
// the option on and off, read back by exiftool.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/main_settings.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

// Runs exiftool through the shell and returns its standard output without trailing line ends, so a
// value compares directly with a literal. Standard error is dropped and the exit status ignored: a
// failed start and an absent tag both give an empty string.
std::string exiftool_line(const std::string& args) {
    std::string out;
    FILE* f = popen(("exiftool " + args + " 2>/dev/null").c_str(), "r");
    if (f == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class CopyExif : public TempFolder {
protected:
    // A skip in SetUp also keeps the test body from running, so both tools are checked before any
    // file is made. The JPEG is saved first and tagged by exiftool afterwards, so the source
    // fields do not depend on our own writer.
    void SetUp() override {
        TempFolder::SetUp();
        m_exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
        if (!fs::exists(m_exe)) GTEST_SKIP() << "batch_run not built";
        if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "exiftool missing";
        fs::create_directory(Dir() / "out");
        TPxBitmap page;
        FillPicture(page, 48, 32, TRGB{40, 120, 200});
        TImagingIO io;
        io.SetAttachedPxBitmap(&page);
        io.SaveJPEGFile(Path("camera.jpg"));
        ASSERT_FALSE(io.AbortFlag());
        const std::string tag =
            "exiftool -q -overwrite_original -ExifByteOrder=MM -Make=Peer -Model='PC 9'"
            " -DateTimeOriginal='2023:01:02 03:04:00' -ExposureTime=0.004 -FNumber=4.5"
            " -ISO=800 -ExposureCompensation=-0.7 -UserComment=hello " +
            Path("camera.jpg");
        ASSERT_EQ(std::system(tag.c_str()), 0);
        WriteBytes(Path("list.txt"), Path("camera.jpg") + "\n");
    }

    // The ASSERTs here end only this helper, not the calling test, which goes on with its own
    // checks.
    void Convert(bool copy_exif) {
        TMainSettings settings;
        settings.SetDefaults();
        settings.DestExt = "JPG";
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
        settings.CopyEXIF = copy_exif;
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        // Both conversions write to the same name. Without this removal the existence check below
        // could pass on the output of the previous run.
        fs::remove(Path("out/camera.jpg"));
        const std::string cmd =
            m_exe + " " + Path("job.cfg") + " " + Path("list.txt") + " > " + Path("log.txt");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(Path("log.txt"));
        ASSERT_TRUE(fs::exists(Path("out/camera.jpg"))) << ReadBytes(Path("log.txt"));
    }

    std::string m_exe;
};

TEST_F(CopyExif, FieldsTravelWithTheOptionOnly) {
    Convert(true);
    // Two files without tags would also compare equal, as empty strings; the separate check for
    // "Peer" rules that out.
    const std::string fields =
        "-n -s -s -s -Make -Model -DateTimeOriginal -ExposureTime -FNumber -ISO "
        "-ExposureCompensation -UserComment ";
    EXPECT_EQ(exiftool_line(fields + Path("out/camera.jpg")),
              exiftool_line(fields + Path("camera.jpg")));
    EXPECT_EQ(exiftool_line("-s -s -s -Make " + Path("out/camera.jpg")), "Peer");
    // What we wrote passes exiftool's checks.
    EXPECT_EQ(exiftool_line("-validate -warning -a " + Path("out/camera.jpg")).find("Error"),
              std::string::npos);

    Convert(false);
    // Convert has asserted that the output exists, so an empty answer points to the tag being
    // absent, not the file.
    EXPECT_EQ(exiftool_line("-s -s -s -Make " + Path("out/camera.jpg")), "");
}

}  // namespace
}  // namespace trovane
