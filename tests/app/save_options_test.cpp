/*
 * Checks how a save turns the settings and the loaded picture into writer options: colour depth,
 * transparent colour, alpha and compression. The helpers are called directly; the rest goes
 * through Save_file with a fixture that joins picture, io, settings and the log and question
 * callbacks in one context. Many tests aim at a name the writer refuses and then look at
 * io.Params() and the bitmap, both of which the save changes in place. Others write a real file
 * and read its header, decline an overwrite, or stop the save through a global flag that has to be
 * reset.
 */
#include "app/save_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/conversion_run.h"
#include "app/imaging_io_new.h"
#include "app/main_settings.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "platform/stream.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

using namespace testing_files;

// The result is the smallest depth whose palette holds the count: 5 colours need 3 bits, 129 need
// 8. No colours still give 1 bit, and 257 no longer fit a palette, so they become three samples of
// 8 bits.
TEST(OptimumColors, BitsAndSamplesFromTheCount) {
    const struct {
        int count, bits, samples;
    } kCases[] = {{0, 1, 1},  {2, 1, 1},  {3, 2, 1},   {4, 2, 1},   {5, 3, 1},   {16, 4, 1},
                  {17, 5, 1}, {64, 6, 1}, {128, 7, 1}, {129, 8, 1}, {256, 8, 1}, {257, 8, 3}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.count);
        TIOParamsVals p;
        Set_Optimum_Colors(p, c.count);
        EXPECT_EQ(p.BitsPerSample, c.bits);
        EXPECT_EQ(p.SamplesPerPixel, c.samples);
    }
}

TEST(OptimumColors, CountsEightBitPictures) {
    TPxBitmap grey;
    grey.SetLocation(pxMemory);
    grey.Allocate(10, 2, pxGray8);
    // The first row holds ten levels, 0 to 180 in steps of 20; the second repeats level 0 and must
    // not add to the count.
    for (int x = 0; x < 10; ++x) {
        grey.SetPixelByte(x, 0, static_cast<std::uint8_t>(x * 20));
        grey.SetPixelByte(x, 1, 0);
    }
    EXPECT_EQ(CountPictureColors(grey), 10);

    TPxBitmap pal;
    pal.SetLocation(pxMemory);
    pal.Allocate(3, 1, pxPalette8);
    pal.SetPaletteEntry(0, TRGB{1, 1, 1});
    pal.SetPaletteEntry(1, TRGB{1, 1, 1});  // the same colour twice
    pal.SetPaletteEntry(2, TRGB{9, 9, 9});
    for (int x = 0; x < 3; ++x) pal.SetPixelByte(x, 0, static_cast<std::uint8_t>(x));
    // Three palette indices are in use but two share a colour, so colours are counted, not
    // indices.
    EXPECT_EQ(CountPictureColors(pal), 2);
}

TEST(TransparentColor, AutoNearestAndTies) {
    TPxBitmap b;
    FillPicture(b, 3, 3, TRGB{0, 200, 0});
    // FillPicture leaves a black marker at the top left; painting it over keeps black out of the
    // choice.
    b.SetPixelRGB(0, 0, TRGB{0, 200, 0});
    b.SetPixelRGB(0, 2, TRGB{7, 7, 7});    // bottom-left
    b.SetPixelRGB(2, 0, TRGB{0, 0, 100});  // distance 155 from red
    b.SetPixelRGB(1, 2, TRGB{0, 0, 100});  // as near, smaller column: wins
    // The automatic choice takes the bottom-left pixel and ignores the wanted colour.
    EXPECT_EQ(ChooseTransparentColor(b, true, TRGB{0, 0, 255}), (TRGB{7, 7, 7}));
    EXPECT_EQ(ChooseTransparentColor(b, false, TRGB{0, 0, 255}), (TRGB{0, 0, 100}));
    // Without pixels there is nothing to compare, so the wanted colour comes back unchanged.
    TPxBitmap empty;
    EXPECT_EQ(ChooseTransparentColor(empty, false, TRGB{1, 2, 3}), (TRGB{1, 2, 3}));
}

// Save_file against a target the writer refuses (".jpeg"), to look at what it prepared.
class SaveOptions : public TempFolder {
protected:
    SaveOptions() : ctx{bitmap, io, settings, prompt, messages, {}, {}} {
        settings.SetDefaults();
        bitmap.SetLocation(pxMemory);
        io.SetAttachedPxBitmap(&bitmap);
        ctx.Log = [this](const std::string& l) { log.push_back(l); };
        // Reads `answer` when the question is asked, so a test can change it after construction.
        ctx.Ask = [this](const std::string& q) {
            questions.push_back(q);
            return answer;
        };
    }
    // The file would go to out.jpeg, while the second name is the one that is logged and looked up
    // for the overwrite question. The result is 1 for a failed save, and 0 for a written or
    // declined one.
    int Save(const std::string& ext, int page = 0) {
        settings.DestExt = ext;
        return Save_file(ctx, Path("out.jpeg"), Path("shown." + ext), page, 1);
    }
    TPxBitmap bitmap;
    TImagingIO_new io;
    TMainSettings settings;
    TOverwritePrompt prompt;
    TLogMessages messages;
    // Members are initialised in the order they are declared, so this has to stay below the five
    // objects it is built from.
    TSaveContext ctx;
    std::vector<std::string> log, questions;
    TOverwriteAnswer answer = oaYes;
};

TEST_F(SaveOptions, RefusedWriteIsLoggedAsFailed) {
    FillPicture(bitmap, 2, 2, TRGB{1, 2, 3});
    EXPECT_EQ(Save("BMP"), 1);
    EXPECT_EQ(log, std::vector<std::string>{" Could not save the file: " + Path("shown.BMP")});
}

TEST_F(SaveOptions, FaxCompressionsMakeOneBit) {
    for (const auto& [ext, index] : {std::pair{"TIF", 5}, {"PDF", 3}}) {
        SCOPED_TRACE(ext);
        // Filled afresh in each round, because the save before turned the same bitmap into one
        // bit.
        FillPicture(bitmap, 4, 4, TRGB{200, 200, 200});
        bitmap.SetPixelRGB(1, 1, TRGB{0, 0, 0});
        settings.TIFCompression = index;
        settings.PDFCompression = index;
        Save(ext);
        EXPECT_EQ(bitmap.PixelFormat(), pxBW1);
        EXPECT_EQ(io.Params().BitsPerSample, 1);
        EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    }
    // This value dates from the TIF round. The PDF round ran with TIFCompression at 3 and left it
    // alone, so a save sets the compression of its own format.
    EXPECT_EQ(io.Params().TiffCompression, pxtcG4Fax);
    EXPECT_EQ(io.Params().PdfCompression, pxpcG3Fax2D);
}

TEST_F(SaveOptions, GifFromTrueColourGetsAPalette) {
    FillPicture(bitmap, 8, 8, TRGB{10, 20, 30});
    for (int x = 0; x < 8; ++x)
        bitmap.SetPixelRGB(x, 3, TRGB{static_cast<std::uint8_t>(x * 30), 0, 0});
    settings.ColorsOriginal = true;
    // No file was read here, so the sample count of a true-colour source is set by hand. GIF holds
    // at most 256 colours, so one sample must come out even though the original colours are asked
    // for.
    io.Params().SamplesPerPixel = 3;
    settings.GIFTransparent = true;
    settings.GIFAutoTransp = true;
    settings.CopyAlpha = false;
    Save("GIF");
    EXPECT_EQ(io.Params().BitsPerSample, 8);
    EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    EXPECT_TRUE(io.Params().GifHasTransparency);
    // The bottom-left pixel is read after the save, since reducing the picture to a palette may
    // have changed its colour.
    EXPECT_EQ(io.Params().GifTransparentColor, bitmap.GetPixelAsRGB(0, 7));
}

TEST_F(SaveOptions, GifTransparencyFromTheAlphaChannel) {
    FillPicture(bitmap, 3, 3, TRGB{1, 1, 1});
    bitmap.SetPixelRGB(2, 0, TRGB{5, 5, 5});
    bitmap.SetPixelRGB(1, 2, TRGB{6, 6, 6});
    bitmap.SetAlpha(2, 0, 10);  // largest column: the last in column order
    bitmap.SetAlpha(1, 2, 10);
    settings.CopyAlpha = true;
    Save("GIF");
    EXPECT_TRUE(io.Params().GifHasTransparency);
    // Row by row, the last transparent pixel would be (1, 2) with {6, 6, 6}; this result pins the
    // column order.
    EXPECT_EQ(io.Params().GifTransparentColor, (TRGB{5, 5, 5}));
}

TEST_F(SaveOptions, PngTransparencyAndAlpha) {
    FillPicture(bitmap, 3, 1, TRGB{9, 9, 9});
    bitmap.SetPixelRGB(1, 0, TRGB{0, 0, 250});
    settings.PNGTransparent = true;
    settings.PNGAutoTransp = false;
    // Pure red is not in the picture. The nearest colour is {0, 0, 250}, 5 away, because TRGB
    // lists red last. Its pixel becomes fully transparent, the others stay opaque, and the colour
    // found, not the one asked for, is stored as background.
    settings.PNGColorRed = 255;
    settings.PNGColorGreen = 0;
    settings.PNGColorBlue = 0;
    settings.CopyAlpha = false;
    Save("PNG");
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.GetAlpha(1, 0), 0);
    EXPECT_EQ(bitmap.GetAlpha(2, 0), 255);
    EXPECT_EQ(io.Params().PngBackgroundColor, (TRGB{0, 0, 250}));

    // Copied soft alpha: hard for palette output, kept for true colour.
    for (const auto& [samples, expected] : {std::pair{1, 0}, {3, 100}}) {
        FillPicture(bitmap, 3, 1, TRGB{9, 9, 9});
        bitmap.SetAlpha(0, 0, 100);
        settings.PNGTransparent = false;
        settings.CopyAlpha = true;
        // With the defined colours on and the original ones off, the depth comes from the two
        // settings below. One sample then turns alpha 100 into 0, three samples keep it at 100.
        settings.ColorsDefined = true;
        settings.ColorsOriginal = false;
        settings.BitsPerSample = 8;
        settings.SamplesPerPixel = samples;
        Save("PNG");
        ASSERT_TRUE(bitmap.HasAlphaChannel());
        EXPECT_EQ(bitmap.GetAlpha(0, 0), expected) << samples;
    }
}

TEST_F(SaveOptions, JpegOptions) {
    FillPicture(bitmap, 2, 2, TRGB{1, 2, 3});
    settings.JPGColorSpace = 4;
    settings.JPGQuality = 33;
    Save("JPG");
    EXPECT_EQ(io.Params().JpegColorSpace, pxjcGray);
    // The test sets no smoothing, so 5 is what a save gives with the default settings.
    EXPECT_EQ(io.Params().JpegSmoothing, 5);
    EXPECT_EQ(io.Params().JpegQuality, 33);
}

// PCX and TGA targets are written with their compression options; one-bit TGA output is
// made 8 bits, palette PCX output 4 or 8.
TEST_F(SaveOptions, PcxAndTgaTakeTheirCompressionOptions) {
    // `depth` is read at a different place for each kind: three colour planes at byte 65 for
    // true-colour PCX, bits per pixel at byte 3 for palette PCX and at byte 16 for TGA. The rows
    // with 3 and 1 bits show the rounding up, to 4 for PCX and 8 for TGA.
    const struct {
        const char* ext;
        bool compressed;
        int bits, samples;
        std::size_t at;  // header byte that tells the coding
        int plain, coded;
        std::size_t depth_at;
        int depth;
    } kCases[] = {
        {"PCX", false, 8, 3, 2, 0, 1, 65, 3},  {"PCX", true, 8, 3, 2, 0, 1, 65, 3},
        {"PCX", true, 3, 1, 2, 0, 1, 3, 4},    {"TGA", false, 8, 3, 2, 2, 10, 16, 24},
        {"TGA", true, 8, 3, 2, 2, 10, 16, 24}, {"TGA", true, 1, 1, 2, 1, 9, 16, 8},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.ext) + (c.compressed ? " compressed" : " plain") + " " +
                     std::to_string(c.bits));
        FillPicture(bitmap, 6, 3, TRGB{10, 20, 30});
        bitmap.SetPixelRGB(2, 1, TRGB{200, 0, 0});
        settings.DestExt = c.ext;
        settings.PCXCompression = c.compressed;
        settings.TGACompression = c.compressed;
        settings.ColorsDefined = true;
        settings.ColorsOriginal = false;
        settings.BitsPerSample = c.bits;
        settings.SamplesPerPixel = c.samples;
        const std::string name = Path(std::string("out.") + (c.ext[0] == 'P' ? "pcx" : "tga"));
        // Later rounds of a format find the file of the round before; the fixture's default
        // answer, yes, lets them replace it.
        ASSERT_EQ(Save_file(ctx, name, name, 0, 1), 0);
        const std::string f = ReadBytes(name);
        ASSERT_GT(f.size(), 20u);
        EXPECT_EQ(static_cast<std::uint8_t>(f[c.at]), c.compressed ? c.coded : c.plain);
        EXPECT_EQ(static_cast<std::uint8_t>(f[c.depth_at]), c.depth);
    }
}

// The refusal given for page 0 also holds for page 1, so two saves ask one question. Declining is
// no failure: both calls return 0 and nothing is logged.
TEST_F(SaveOptions, DeclinedTargetWritesNoPageOfIt) {
    WriteBytes(Path("shown.BMP"), "old");
    FillPicture(bitmap, 2, 2, TRGB{1, 2, 3});
    answer = oaNo;
    EXPECT_EQ(Save("BMP", 0), 0);
    EXPECT_EQ(Save("BMP", 1), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(questions, std::vector<std::string>{"File: " + Path("shown.BMP") +
                                                  " already exists. Overwrite?"});
    EXPECT_EQ(ReadBytes(Path("shown.BMP")), "old");
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// A stop heard while the page is brought to its colours leaves it unfinished: a writer that
// never looks at the stop itself is not even called, and the line says why.
TEST_F(SaveOptions, StoppedPageIsNotWritten) {
    // Keeps the reader and writer in a local copy, so that they can be registered again after the
    // codec is cleared.
    const TPxFormatCodec bmp = GetFormatCodec(fidBmp);
    ClearFormatCodec(fidBmp);
    SetFormatCodec(fidBmp, bmp.Read,
                   [](platform::TStream& s, TPxBitmap&, TIOParamsVals&, TPxIOProgress&,
                      const TPxWriteArgs&) { s.WriteBuffer("BM", 2); });
    FillPicture(bitmap, 2, 2, TRGB{1, 2, 3});
    settings.DestExt = "BMP";
    AbortOperations = true;
    const int r = Save_file(ctx, Path("out.bmp"), Path("out.bmp"), 0, 1);
    // Reset straight after the call, ahead of the checks, since the flag is global and would stop
    // later saves too.
    AbortOperations = false;
    ClearFormatCodec(fidBmp);
    SetFormatCodec(fidBmp, bmp.Read, bmp.Write);
    EXPECT_EQ(r, 1);
    // Unlike the line for a refused write, this one ends with the reason in brackets.
    EXPECT_EQ(log, std::vector<std::string>{" Could not save the file: " + Path("out.bmp") +
                                            " (Stopped)"});
    EXPECT_FALSE(fs::exists(Path("out.bmp")));
}

}  // namespace
}  // namespace trovane
