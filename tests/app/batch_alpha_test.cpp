// Pictures with an alpha channel end to end through the batch driver: sources made and
// results read by Pillow.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_settings.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;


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

    // Converts the source (after the `earlier` ones) to `ext` through batch_run; the file
    // written for it.
    std::string Convert(const std::string& source, const std::string& ext,
                        const std::vector<std::string>& earlier = {}) {
        settings.DestExt = ext;
        settings.SaveToFile(Path("job.cfg"), kModeConfigFile);
        std::string list;
        for (const std::string& e : earlier) list += e + "\n";
        WriteBytes(Path("list.txt"), list + source + "\n");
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
    // A black-and-white GIF keeps its transparent white, in a PNG too.
    settings.CopyAlpha = true;
    const std::string wide = Source("bw-wide.gif",
                                    "i=Image.new(\"P\",(8,6)); i.putpalette([0,0,0,255,255,255]); "
                                    "[i.putpixel((x,y),1 if x>3 else 0) for x in range(8) "
                                    "for y in range(6)]; i.info[\"transparency\"]=1; ");
    // Pillow writes a table of four entries; gifsicle cuts it to the two a one-bit file has.
    const std::string bw = Path("bw.gif");
    ASSERT_EQ(std::system(("gifsicle --colors 2 " + wide + " -o " + bw + " 2>/dev/null").c_str()),
              0);
    for (const char* ext : {"GIF", "PNG"}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(Ask(Convert(bw, ext), "[p[3] for p in a[:8]]"),
                  "[255, 255, 255, 255, 0, 0, 0, 0]");
    }
}

// How the colours of the page are kept: 0 bits is the source's own depth.
struct Depth {
    int bits = 0;
    int samples = 0;
    int tif = 0;  // TIFF compression index
    bool bmp_rle = false;
};

void set_depth(TMainSettings& s, const Depth& d) {
    s.ColorsOriginal = d.bits == 0;
    s.ColorsDefined = d.bits != 0;
    if (d.bits != 0) {
        s.BitsPerSample = d.bits;
        s.SamplesPerPixel = d.samples;
    }
    s.TIFCompression = d.tif;
    s.BMPCompression = d.bmp_rle;
}

TEST_F(BatchAlpha, KeptAlphaKeepsTheSourceColours) {
    const std::string src = Source("varied.png", kVaried);
    const std::string all_kept = "len(o), sum(u != v for u, v in zip(s, o))";
    const struct {
        const char* name;
        const char* ext;
        Depth depth;
        std::string check;  // with s the source's pixels and o the output's, in RGBA
        const char* want;
    } kCases[] = {
        {"PNG", "PNG", {}, all_kept, "48 0"},
        {"TIF", "TIF", {}, all_kept, "48 0"},
        {"TIF LZW", "TIF", {.tif = 7}, all_kept, "48 0"},
        {"TIF PackBits", "TIF", {.tif = 2}, all_kept, "48 0"},
        {"TGA", "TGA", {}, all_kept, "48 0"},
        // Alpha 200 is opaque in a palette file, in the pixel's own colour.
        {"PNG palette", "PNG", {.bits = 8, .samples = 1}, "o[5]", "(150, 0, 100, 255)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        set_depth(settings, c.depth);
        const std::string out = Convert(src, c.ext);
        EXPECT_EQ(pillow(std::string(kImport) + "s=list(Image.open(" + quoted(src) +
                         ").getdata()); o=list(Image.open(" + quoted(out) +
                         ").convert(\"RGBA\").getdata()); print(" + c.check + ")"),
                  c.want);
    }
    // A 32-bit BMP (Pillow reads it without its alpha).
    set_depth(settings, {});
    const std::string bmp = Convert(src, "BMP");
    TPxBitmap b;
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.LoadBMPFile(bmp);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetPixelRGB(5, 2), (TRGB{100, 80, 150}));
    EXPECT_EQ(b.AlphaChannel()->GetPixelAsRGB(5, 2).r, 200);
}

TEST_F(BatchAlpha, GreyAndAlphaPngKeepsItsSoftAlpha) {
    const std::string src =
        Source("grey.png", "i=Image.new(\"LA\",(8,6)); "
                           "[i.putpixel((x,y),(x*30,[0,1,64,100,127,128,200,255][x])) "
                           "for x in range(8) for y in range(6)]; ");
    for (const char* ext : {"PNG", "TIF", "TGA"}) {
        SCOPED_TRACE(ext);
        const std::string out = Convert(src, ext);
        EXPECT_EQ(Ask(out, "[p[3] for p in a[:8]], a[3][:3]"),
                  "[0, 1, 64, 100, 127, 128, 200, 255] (90, 90, 90)");
    }
}

TEST_F(BatchAlpha, DroppedAlphaLeavesTheColoursOnWhite) {
    const std::string src = Source("varied.png", kVaried);
    const struct {
        const char* name;
        const char* ext;
        bool copy_alpha;
        Depth depth;
        bool exact;  // lossless and not reduced below the picture's 48 colours
    } kCases[] = {
        {"PCX", "PCX", true, {}, true},
        {"BMP, copy alpha off", "BMP", false, {}, true},
        {"TGA, copy alpha off", "TGA", false, {}, true},
        {"TIF, copy alpha off", "TIF", false, {}, true},
        {"PNG, copy alpha off", "PNG", false, {}, true},
        {"GIF, copy alpha off", "GIF", false, {}, true},
        {"BMP run-length", "BMP", true, {.bmp_rle = true}, true},
        {"BMP palette", "BMP", true, {.bits = 8, .samples = 1}, true},
        {"BMP 4 bits of 3 samples", "BMP", true, {.bits = 4, .samples = 3}, false},
        {"BMP 1 bit of 3 samples", "BMP", true, {.bits = 1, .samples = 3}, false},
        {"TGA palette", "TGA", true, {.bits = 8, .samples = 1}, true},
        {"TIF palette", "TIF", true, {.bits = 8, .samples = 1}, true},
        {"TIF JPEG", "TIF", true, {.tif = 6}, false},
        {"TIF fax", "TIF", true, {.tif = 5}, false},
        {"PNG one bit", "PNG", true, {.bits = 1, .samples = 1}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        settings.CopyAlpha = c.copy_alpha;
        set_depth(settings, c.depth);
        const std::string out = Convert(src, c.ext);
        // Pixel (0, 0) hides blue under alpha 0: on white it is white. Pixel (5, 2), colour
        // 150, 80, 100 at alpha 200, gives 173, 118, 133.
        EXPECT_EQ(Ask(out, "min(a[0]) >= 240, o.mode in (\"RGBA\", \"LA\", \"PA\"), "
                           "\"transparency\" in o.info"),
                  "True False False");
        if (c.exact) {
            EXPECT_EQ(Ask(out, "a[21]"), "(173, 118, 133, 255)");
        }
    }
    // Pillow reads 32-bit BMP files without their alpha: the header tells.
    settings.CopyAlpha = false;
    set_depth(settings, {});
    EXPECT_EQ(ReadBytes(Convert(src, "BMP"))[28], 24);
}

TEST_F(BatchAlpha, EachPageKeepsItsOwnColours) {
    // A page without alpha after one with it is written as itself.
    const std::string logo = Source("logo.png", kLogo);
    const std::string plain = Source("plain.png", "i=Image.new(\"RGB\",(4,4),(0,0,255)); ");
    const std::string out = Convert(plain, "PNG", {logo});
    EXPECT_EQ(Ask(out, "o.size, a[0]"), "(4, 4) (0, 0, 255, 255)");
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

TEST_F(BatchAlpha, ActionsTakeNoHiddenColour) {
    // Blur mixes neighbours; a watermark makes the pixels it draws opaque, blended with what
    // they showed (white) rather than with what they hid (black).
    const std::string logo = Source("logo.png", kLogo);
    settings.Actions = {"blur(20)"};
    EXPECT_EQ(Ask(Convert(logo, "PNG"), "[p for p in a if p[3] > 0 and p[:3] != (255, 0, 0)]"),
              "[]");
    const std::string clear = Source("clear.png", "i=Image.new(\"RGBA\",(200,60),(0,0,0,0)); ");
    settings.Actions = {"text_watermark(Trovane;50;50;50;DejaVu Sans;20;0;0;0;1;0;0;0)"};
    EXPECT_EQ(Ask(Convert(clear, "PNG"),
                  "sum(p[3] == 255 for p in a) > 50, "
                  "min(min(p[:3]) for p in a if p[3] == 255) >= 127"),
              "True True");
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
        const char* name;
        int colours;
        const char* entry;  // Pillow's colour k of the GIF's table
        const char* bits;
    } kCases[] = {
        {"64 colours", 64, "(k*4, 255-k*4, k*2)", "8"},
        {"8 colours", 8, "(k*4, 255-k*4, k*2)", "4"},
        {"64 greys", 64, "(k*4, k*4, k*4)", "8"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(c.colours);
        const std::string gif =
            Source("pal.gif", "i=Image.new(\"P\",(8,8)); i.putpalette([v for k in range(" + n +
                                  ") for v in " + c.entry +
                                  "]); [i.putpixel((x,y),(x+8*y)%" + n +
                                  ") for x in range(8) for y in range(8)]; ");
        const std::string tif = Convert(gif, "TIF");
        EXPECT_EQ(Ask(tif, "o.tag_v2[258][0], a == list(Image.open(" + quoted(gif) +
                               ").convert(\"RGBA\").getdata())"),
                  std::string(c.bits) + " True");
    }
}

}  // namespace
}  // namespace trovane
