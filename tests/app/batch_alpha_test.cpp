// Pictures with an alpha channel end to end through the batch driver: sources made and
// results read by Pillow.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_settings.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

bool have_pillow() {
    static const bool ok = access("/usr/bin/python3", X_OK) == 0 &&
                           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return ok;
}

// Runs a Pillow script (single quotes are not allowed in it); its output, trimmed.
std::string pillow(const std::string& script) {
    const std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// 8 x 6 pictures, RGBA unless said otherwise.
const char* const kImport = "from PIL import Image; ";
// Every pixel its own colour and alpha; the alpha-0 pixels hide a colour of their own.
const char* const kVaried =
    "i=Image.new(\"RGBA\",(8,6)); "
    "[i.putpixel((x,y),(x*30,y*40,200-x*20,[0,1,64,127,128,200,254,255][x])) "
    "for x in range(8) for y in range(6)]; ";
// A red square in the middle, around it transparent pixels that hide green.
const char* const kLogo =
    "i=Image.new(\"RGBA\",(20,20),(0,255,0,0)); "
    "[i.putpixel((x,y),(255,0,0,255)) for x in range(6,14) for y in range(6,14)]; ";

class BatchAlpha : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_exe = std::string(TROVANE_BUILD_DIR) + "/bench/batch_run";
        if (!fs::exists(m_exe)) GTEST_SKIP() << "batch_run not built";
        if (!have_pillow()) GTEST_SKIP() << "Pillow is missing";
        fs::create_directory(Dir() / "out");
        settings.SetDefaults();  // original colours, alpha copied
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
        settings.PCXCompression = true;  // Pillow reads run-length PCX files only
    }

    // Makes `name` in the folder with the Pillow lines that build picture i.
    std::string Source(const std::string& name, const std::string& build) {
        const std::string path = Path(name);
        EXPECT_EQ(pillow(kImport + build + "i.save(" + quoted(path) + ")"), "");
        return path;
    }

    // Converts the source to `ext` through batch_run; the written file's path.
    std::string Convert(const std::string& source, const std::string& ext) {
        settings.DestExt = ext;
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        WriteBytes(Path("list.txt"), source + "\n");
        std::string lower = ext;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string out = Path("out/" + fs::path(source).stem().string() + "." + lower);
        fs::remove(out);
        const std::string cmd =
            m_exe + " " + Path("job.cfg") + " " + Path("list.txt") + " > " + Path("log.txt");
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_TRUE(fs::exists(out)) << ReadBytes(Path("log.txt"));
        return out;
    }

    // Pillow's words about a file: the expression is evaluated with o the opened output
    // and a its pixels in RGBA.
    static std::string Ask(const std::string& path, const std::string& expression) {
        return pillow(std::string(kImport) + "o=Image.open(" + quoted(path) +
                      "); a=list(o.convert(\"RGBA\").getdata()); print(" + expression + ")");
    }

    TMainSettings settings;
    std::string m_exe;
};

TEST_F(BatchAlpha, GifIsTransparentOnlyBelowHalfAlpha) {
    const struct {
        const char* name;
        const char* alpha;  // Pillow expression of the alpha at x
        bool copy_alpha;
        const char* transparent;  // the GIF's transparent pixels, by x, for every row
        const char* opaque;       // pixel (4, 0)
    } kCases[] = {
        {"soft", "200", true, "[]", "(255, 0, 0, 255)"},
        {"half", "127 if x < 4 else 128", true, "[0, 1, 2, 3]", "(255, 0, 0, 255)"},
        // Red at alpha 100 on white.
        {"soft, copy alpha off", "100", false, "None", "(255, 155, 155, 255)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings.CopyAlpha = c.copy_alpha;
        const std::string src =
            Source("soft.png", std::string("i=Image.new(\"RGBA\",(8,6)); [i.putpixel((x,y),"
                                           "(255,0,0,") +
                                   c.alpha + ")) for x in range(8) for y in range(6)]; ");
        const std::string gif = Convert(src, "GIF");
        // No transparency at all: the file names no transparent index.
        const std::string found =
            Ask(gif, "sorted(set(n % 8 for n in range(48) if a[n][3] == 0)) "
                     "if \"transparency\" in o.info else None");
        EXPECT_EQ(found, c.transparent);
        EXPECT_EQ(Ask(gif, "a[4]"), c.opaque);
    }
}

TEST_F(BatchAlpha, KeptAlphaKeepsTheSourceColours) {
    const std::string src = Source("varied.png", kVaried);
    for (const char* ext : {"PNG", "TIF", "TGA"}) {
        SCOPED_TRACE(ext);
        const std::string out = Convert(src, ext);
        EXPECT_EQ(pillow(std::string(kImport) + "s=list(Image.open(" + quoted(src) +
                         ").getdata()); o=list(Image.open(" + quoted(out) +
                         ").convert(\"RGBA\").getdata()); print(len(o), sum(u != v for u, v in zip(s, o)))"),
                  "48 0");
    }
    // A 32-bit BMP: the colours beside the alpha are the source's too.
    const std::string bmp = Convert(src, "BMP");
    TPxBitmap b;
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.LoadBMPFile(bmp);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetPixelRGB(5, 2), (TRGB{100, 80, 150}));
    EXPECT_EQ(b.AlphaChannel()->GetPixelAsRGB(5, 2).r, 200);
}

TEST_F(BatchAlpha, DroppedAlphaLeavesTheColoursOnWhite) {
    const std::string src = Source("varied.png", kVaried);
    // Pixel (5, 2): colour 150, 80, 100 at alpha 200 over white gives 173, 118, 133.
    const struct {
        const char* ext;
        bool copy_alpha;
    } kCases[] = {{"PCX", true},  {"BMP", false}, {"TGA", false},
                  {"TIF", false}, {"PNG", false}, {"GIF", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ext);
        settings.CopyAlpha = c.copy_alpha;
        const std::string out = Convert(src, c.ext);
        EXPECT_EQ(Ask(out, "a[21], o.mode in (\"RGBA\", \"LA\", \"PA\"), "
                           "\"transparency\" in o.info"),
                  "(173, 118, 133, 255) False False");
    }
    // Pillow reads 32-bit BMP files without their alpha: the header tells.
    const std::string bmp = Convert(src, "BMP");
    EXPECT_EQ(ReadBytes(bmp)[28], 24);
}

TEST_F(BatchAlpha, ResizeKeepsTransparentAreasAndTakesNoHiddenColour) {
    const std::string src = Source("logo.png", kLogo);
    settings.Actions = {"resize(150;150;1;0)"};
    // Without alpha the corners stay white (in JPEG as near as the red edge's ringing allows),
    // not the grey of a transparent fill.
    const struct {
        const char* ext;
        const char* least;
    } kWithoutAlpha[] = {{"PCX", "255"}, {"JPG", "220"}};
    for (const auto& c : kWithoutAlpha) {
        SCOPED_TRACE(c.ext);
        const std::string out = Convert(src, c.ext);
        EXPECT_EQ(Ask(out, std::string("min(a[0][:3]) >= ") + c.least + ", min(a[-1][:3]) >= " +
                               c.least),
                  "True True");
    }
    // With alpha, no pixel that shows takes the green hidden under the transparent ones.
    const std::string png = Convert(src, "PNG");
    EXPECT_EQ(Ask(png, "o.size, [p for p in a if p[3] > 0 and p[:3] != (255, 0, 0)]"),
              "(30, 30) []");
}

TEST_F(BatchAlpha, BorderShowsOnTransparentPixels) {
    const std::string src = Source("clear.png", "i=Image.new(\"RGBA\",(20,20),(0,0,255,0)); ");
    // A frame black at its edge, grey 128 one pixel in, white inside.
    const std::string frame =
        Source("frame.bmp",
               "i=Image.new(\"RGB\",(20,20),(255,255,255)); "
               "[i.putpixel((x,y),(0,0,0) if min(x,y,19-x,19-y)==0 else (128,128,128)) "
               "for x in range(20) for y in range(20) if min(x,y,19-x,19-y)<2]; ");
    settings.Actions = {"border(" + frame + ";255;0;0)"};
    const std::string out = Convert(src, "PNG");
    EXPECT_EQ(Ask(out, "a[0], a[21], a[210]"), "(255, 0, 0, 255) (255, 0, 0, 127) (0, 0, 255, 0)");
}

TEST_F(BatchAlpha, PalettePagesOfOddBitsAreWrittenInFourOrEight) {
    const struct {
        int colours;
        const char* bits;
    } kCases[] = {{64, "8"}, {8, "4"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.colours);
        const std::string n = std::to_string(c.colours);
        const std::string gif =
            Source("pal.gif", "i=Image.new(\"P\",(8,8)); i.putpalette([v for k in range(" + n +
                                  ") for v in (k*4, 255-k*4, k*2)]); "
                                  "[i.putpixel((x,y),(x+8*y)%" +
                                  n + ") for x in range(8) for y in range(8)]; ");
        const std::string tif = Convert(gif, "TIF");
        EXPECT_EQ(Ask(tif, "o.tag_v2[258][0], a == list(Image.open(" + quoted(gif) +
                               ").convert(\"RGBA\").getdata())"),
                  std::string(c.bits) + " True");
    }
}

}  // namespace
}  // namespace trovane
