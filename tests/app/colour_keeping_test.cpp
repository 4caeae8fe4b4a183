// Colours and transparency through whole runs under the default colour option, with the
// sources made and the results read by Pillow.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/conversion_run.h"
#include "app/main_settings.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;


// Host for runs with nobody to ask: an overwrite question gets oaYes, so a target that already
// exists is replaced and not declined. Log lines are gathered in one string, while progress,
// result files and events are ignored.
class NullHost : public TConversionHost {
public:
    void PrintLog(const std::string& Line) override { log += Line + "\n"; }
    void SetProgress(int) override {}
    void AddResultFile(const std::string&) override {}
    TOverwriteAnswer AskOverwrite(const std::string&) override { return oaYes; }
    void ProcessMessages() override {}
    std::string log;
};

// Fixture shared by the tests below: sources go straight into the temporary folder and results
// into its "out" subfolder, so a PNG converted to PNG never lands on its own source. The tests
// read results back with Pillow, not with the program's own reader, so a reading and a writing
// error cannot cancel out.
class ColourRun : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so no test
        // sees settings that were left unfilled.
        if (!have_pillow()) GTEST_SKIP() << "Pillow is missing";
        settings.SetDefaults();  // original colours, alpha copied
        settings.SameAsSource = false;
        settings.DestPath = Path("out");
        fs::create_directory(Dir() / "out");
    }
    // Converts one source to DestExt; the written file's path.
    std::string Convert(const std::string& source, const std::string& ext,
                        std::vector<command> actions = {}) {
        // Stays set after the call; each conversion therefore has to set DestExt itself.
        settings.DestExt = ext;
        TConversionRun run(host, settings);
        // A source that fails is not reported here. It shows only when the caller finds no picture
        // at the returned path.
        run.Run_Conversion({source}, actions);
        const std::string stem = fs::path(source).stem().string();
        // Knows two formats: whatever is not "PNG" gets "bmp". For "rb.bmp" and "PNG" the path is
        // out/rb.png.
        const std::string lower = ext == "PNG" ? "png" : "bmp";
        return Path("out/" + stem + "." + lower);
    }
    // "mode r,g,b,a" of pixel (x, y) as Pillow reads it in RGBA.
    static std::string Pixel(const std::string& path, int x, int y) {
        std::ostringstream s;
        // An opaque red pixel of an RGB file gives "RGB 255,0,0,255": converting to RGBA supplies
        // alpha 255 where the file has none. The mode in front differs between formats, so callers
        // search for the numbers or cut out the last one.
        s << "from PIL import Image; i=Image.open(\"" << path
          << "\"); p=i.convert(\"RGBA\").getpixel((" << x << "," << y
          << ")); print(i.mode, \",\".join(map(str,p)))";
        return pillow(s.str());
    }

    TMainSettings settings;
    NullHost host;
};

// A 4 x 2 picture of two palette colours, index 0 on the left half, index 1 on the right.
const char* const kTwoColours =
    "from PIL import Image; i=Image.new(\"P\",(4,2)); i.putpalette([255,0,0, 0,0,255]);"
    "[i.putpixel((x,y),1 if x>=2 else 0) for x in range(4) for y in range(2)];";

TEST_F(ColourRun, TwoColourPalettesKeepTheirColours) {
    const std::string png = Path("rb.png");
    // The BMP built below has its pixel data at 14 + 40 + 8 = 62. Palette entries are stored blue
    // first, so 0,0,255,0 is red. The row byte 0x30 is 0011 0000, giving indices 0, 0, 1, 1, and
    // each row is padded to 4 bytes.
    const std::string bmp = Path("rb.bmp");
    ASSERT_EQ(pillow(std::string(kTwoColours) + "i.save(\"" + png + "\", bits=1)"), "");
    // Pillow writes 8-bit palette BMP files; a 1-bit one is put together here.
    ASSERT_EQ(pillow("import struct; pal=bytes([0,0,255,0, 255,0,0,0]);"
                     "rows=bytes([0x30,0,0,0])*2; off=14+40+8;"
                     "h=b\"BM\"+struct.pack(\"<IHHI\",off+len(rows),0,0,off);"
                     "d=struct.pack(\"<IiiHHIIiiII\",40,4,2,1,1,0,len(rows),2835,2835,2,0);"
                     "open(\"" +
                     bmp + "\",\"wb\").write(h+d+pal+rows)"),
              "");
    struct Case {
        std::string source, ext;
    };
    for (const Case& c : {Case{png, "PNG"}, Case{png, "BMP"}, Case{bmp, "PNG"}, Case{bmp, "BMP"}}) {
        SCOPED_TRACE(c.source + " to " + c.ext);
        const std::string out = Convert(c.source, c.ext);
        const std::string left = Pixel(out, 0, 0);
        const std::string right = Pixel(out, 3, 1);
        EXPECT_NE(left.find("255,0,0,255"), std::string::npos) << left;
        EXPECT_NE(right.find("0,0,255,255"), std::string::npos) << right;
        // Both sources are called "rb" and share their output names. Without the removal, a second
        // conversion that wrote nothing would pass on the file left by the first.
        fs::remove(out);
    }
}

TEST_F(ColourRun, OneColourOneBitPictureKeepsItsColour) {
    // A 1-bit BMP whose two palette entries are both black: one colour, kept at one bit.
    const std::string bmp = Path("black.bmp");
    // The row bits still use both indices, 0 on the left and 1 on the right, although the eight
    // zero palette bytes make them the same black. Hence pixels 0 and 3 are both checked.
    ASSERT_EQ(pillow("import struct; pal=bytes(8); rows=bytes([0x30,0,0,0])*2; off=14+40+8;"
                     "h=b\"BM\"+struct.pack(\"<IHHI\",off+len(rows),0,0,off);"
                     "d=struct.pack(\"<IiiHHIIiiII\",40,4,2,1,1,0,len(rows),2835,2835,2,0);"
                     "open(\"" +
                     bmp + "\",\"wb\").write(h+d+pal+rows)"),
              "");
    for (const char* ext : {"PNG", "BMP"}) {
        SCOPED_TRACE(ext);
        const std::string out = Convert(bmp, ext);
        for (const int x : {0, 3}) {
            const std::string p = Pixel(out, x, 1);
            EXPECT_NE(p.find("0,0,0,255"), std::string::npos) << p;
        }
        fs::remove(out);
    }
}

TEST_F(ColourRun, HalfTransparentPaletteEntryStaysTransparent) {
    const std::string png = Path("rt.png");
    // Index 1 has alpha 100, below the half that palette output keeps.
    ASSERT_EQ(pillow(std::string(kTwoColours) +
                     "i.info[\"transparency\"]=bytes([255,100]);"
                     "i.save(\"" +
                     png + "\", bits=1, transparency=bytes([255,100]))"),
              "");
    const std::string out = Convert(png, "PNG");
    EXPECT_NE(Pixel(out, 0, 0).find("255,0,0,255"), std::string::npos) << Pixel(out, 0, 0);
    const std::string right = Pixel(out, 3, 1);
    // Takes the text after the last comma, the alpha. If there is no comma, npos + 1 wraps to 0
    // and the whole text is compared, which fails the check without throwing.
    EXPECT_EQ(right.substr(right.rfind(',') + 1), "0") << right;
}

TEST_F(ColourRun, RotatedOpaquePictureHasOpaqueCorners) {
    const std::string rgb = Path("green.png");
    const std::string rgba = Path("solid.png");
    ASSERT_EQ(pillow("from PIL import Image; i=Image.new(\"RGB\",(20,10),(0,200,0));"
                     "i.putpixel((0,0),(10,20,30)); i.save(\"" +
                     rgb +
                     "\");"
                     "i.convert(\"RGBA\").save(\"" +
                     rgba + "\")"),
              "");
    // The second source has an alpha channel that is 255 throughout, so having such a channel must
    // not by itself make the corners clear.
    for (const std::string& source : {rgb, rgba}) {
        SCOPED_TRACE(source);
        const std::string out = Convert(source, "PNG", {command{"rotate(30;0)", "Rotate"}});
        const std::string corner = Pixel(out, 0, 0);
        // The expected colour is that of the source's pixel (0,0), the only one that is not green.
        // The leading space marks the start of the red value; without it 110,20,30,255 would match
        // too.
        EXPECT_NE(corner.find(" 10,20,30,255"), std::string::npos) << corner;
    }
}

TEST_F(ColourRun, GreyAlphaTargaKeepsItsSoftAlpha) {
    const std::string tga = Path("la.tga");
    ASSERT_EQ(pillow("from PIL import Image; i=Image.new(\"LA\",(4,2));"
                     "i.putdata([(v*30,v*30+10) for v in range(8)]); i.save(\"" +
                     tga + "\")"),
              "");
    // Pixel (3,0) is v = 3, so grey 90 and alpha 3*30 + 10 = 100. Cutting alpha at half would turn
    // that into 0.
    const std::string px = Pixel(Convert(tga, "PNG"), 3, 0);
    EXPECT_EQ(px.substr(px.rfind(',') + 1), "100") << px;
}

// Sixteen even steps are multiples of 17: 128 lies between 119 and 136, and 192 between 187 and
// 204. Rounding to such steps would change both, so the result must hold the exact levels.
TEST_F(ColourRun, FewGreysKeepTheirLevels) {
    if (std::system("command -v icotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "icotool missing";
    // A 4-bit icon of four greys, two of them between the sixteen even grey steps.
    const std::string png = Path("greys.png"), ico = Path("greys.ico");
    ASSERT_EQ(pillow("from PIL import Image; i=Image.new(\"RGB\",(16,16));"
                     "i.putdata([(v,v,v) for v in [0,128,192,255]*64]); i.save(\"" +
                     png + "\")"),
              "");
    ASSERT_EQ(std::system(("icotool -c -b 4 -o '" + ico + "' '" + png + "'").c_str()), 0);
    for (const std::string ext : {"BMP", "PNG", "TIF", "TGA"}) {
        SCOPED_TRACE(ext);
        settings.DestExt = ext;
        TConversionRun run(host, settings);
        run.Run_Conversion({ico}, {});
        std::string lower = ext;
        // Works for the capital letters A to Z only, which is all the extensions in this list
        // contain.
        for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
        const std::string out = Path("out/greys." + lower);
        EXPECT_EQ(pillow("from PIL import Image; i=Image.open(\"" + out +
                         "\"); print(sorted(set(i.convert(\"L\").getdata())))"),
                  "[0, 128, 192, 255]");
    }
}

TEST_F(ColourRun, SourcesCutBeforeTheirFirstRowAreNotConverted) {
    // Random pixels: no row fits in fewer bytes than it holds.
    ASSERT_EQ(pillow("import os; from PIL import Image;"
                     "Image.frombytes(\"RGB\",(300,300),os.urandom(270000)).save(\"" +
                     Path("big.png") +
                     "\");"
                     "i=Image.frombytes(\"RGB\",(40,40),os.urandom(4800)); i.save(\"" +
                     Path("small.tga") + "\"); i.save(\"" + Path("small.pcx") + "\")"),
              "");
    const std::string png = ReadBytes(Path("big.png")), pcx = ReadBytes(Path("small.pcx"));
    // One page of a DCX: the mark, the offset of the page, the end of the offset table.
    std::string dcx("\xB1\x68\xDE\x3A\x04\x10", 6);
    // The zeros complete the page offset, whose low bytes 04 10 read 0x1004 = 4100, and end the
    // table. They also bring the header to exactly 4100 bytes, so the page appended later starts
    // where the offset points.
    dcx.resize(4100, 0);
    // The cuts leave less than one row. The TGA keeps 32 - 18 = 14 bytes after its header, of a
    // 120-byte row; the PCX keeps 140 - 128 = 12. A PNG row is 300*3 + 1 = 901 bytes, more than
    // either short PNG has in all.
    const struct {
        const char* name;
        std::string file;
        bool converted;
    } kCases[] = {
        {"cut.png", png.substr(0, 100), false},
        {"cut2.png", png.substr(0, 600), false},
        {"cut.tga", ReadBytes(Path("small.tga")).substr(0, 32), false},
        {"cut.pcx", pcx.substr(0, 140), false},
        {"cut.dcx", dcx + pcx.substr(0, 140), false},
        {"half.png", png.substr(0, png.size() / 2), true},  // keeps its rows
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(c.name), c.file);
        settings.DestExt = "BMP";
        TConversionRun run(host, settings);
        run.Run_Conversion({Path(c.name)}, {});
        const std::string out = Path("out/" + fs::path(c.name).stem().string() + ".bmp");
        // The four sources named "cut" share out/cut.bmp, which is not removed between cases. If
        // one of them were converted, the later ones would fail as well, so look at the first
        // failure.
        EXPECT_EQ(fs::exists(out), c.converted);
    }
}

}  // namespace
}  // namespace trovane
