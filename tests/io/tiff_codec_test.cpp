/*
 * Checks the TIFF reader and writer from two sides: against other programs' view of the same
 * files, and against small files built byte by byte. The peer tests run libtiff tools, ImageMagick
 * or Pillow through the shell, decode the result with both sides and compare samples; they skip
 * when a tool is absent. The hand-built tests go from a tag list through build_tiff to ReadTIFF,
 * then look at the abort flag, the refusal text and the bitmap. The page tests chain WriteTIFF and
 * AppendTIFF on a memory stream and read pages back from it. Helpers that reach ReadTIFF or
 * WriteTIFF directly hand over an abort flag through TPxIOProgress, and a test that reuses one
 * flag clears it between failing calls.
 */
#include "io/tiff_codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/tiff_internal.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"
#include "tests/io/dng_fixture.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using testkit::Bytes;

// True only when the shell reports status 0, so a tool that is absent and a tool that fails look
// the same here. Both output streams are thrown away; use capture when the text matters.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
// Asks the shell's own lookup, so the answer follows the PATH of the test process and the tool is
// not started.
bool have_tool(const char* name) { return run(std::string("command -v ") + name); }
// Collects what a command prints, without its exit status. The reads go on until fread gives 0, so
// output longer than the 4096-byte buffer is gathered in pieces. When popen fails the result is an
// empty string.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

const fs::path& work_dir() { return testkit::process_dir("tiff-test"); }
std::string path_of(const std::string& name) { return (work_dir() / name).string(); }

// A picture with smooth areas, edges and every channel in use.
void fill_pattern(TPxBitmap& b, int w, int h) {
    // The threshold is set before Allocate, at its largest value, so the size of a test picture
    // cannot cross it.
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(w, h, pxRGB24);
    // The first field ramps with x, the second runs diagonally and wraps at 256 through the cast
    // (x + y = 86 gives 258, stored as 2), and the third is a board of 8 x 8 squares alternating
    // between 230 and a ramp down the rows. Ramps, wraps and square borders give the predictor,
    // run-length and JPEG coders both easy and hard data.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>((x + y) * 3),
                     static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 230 : y * 255 / h)});
}

// Writes the plain binary form that convert takes as input: a text header, one line break after
// 255, then three bytes a pixel with no row padding. It goes through GetPixelAsRGB, so it does not
// depend on how the bitmap stores its rows.
void write_ppm(const TPxBitmap& b, const std::string& file) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
        }
}

// ImageMagick's decode of the first page as 8-bit RGB rows.
bool magick_rgb(const std::string& file, int& w, int& h, Bytes& rgb, int page = 0) {
    // The reference is written beside the input under a longer name, so a second call for the same
    // file simply overwrites it.
    const std::string ppm = file + ".ref.ppm";
    // The bracketed number picks the page, counted from 0. Dropping alpha and forcing depth 8
    // gives the caller exactly three bytes a pixel, whatever the depth or colour space of the
    // TIFF.
    if (!run("/usr/bin/convert '" + file + "[" + std::to_string(page) +
             "]' -alpha off -depth 8 ppm:'" + ppm + "'"))
        return false;
    const Bytes b = peer_files::read_file(ppm);
    int maxval = 0, consumed = 0;
    // The %n conversion stores how many characters were read but is not counted in the result, so
    // a good header gives 3 and not 4.
    if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %d %d %d%n", &w, &h, &maxval,
                    &consumed) != 3)
        return false;
    // One whitespace byte stands between the header and the samples; the + 1 steps over it.
    // Without it every sample would be shifted by one byte.
    rgb.assign(b.begin() + consumed + 1, b.end());
    // The exact size is required, so a short or overlong decode counts as no reference and the
    // callers can index rgb without further bounds checks. The cast makes the product a size_t
    // before it can overflow an int.
    return rgb.size() == static_cast<std::size_t>(w) * h * 3;
}

// The bitmap is owned here because it must outlive the TImagingIO that filled it.
struct Loaded {
    bool ok = false;
    int pages = 0;
    std::unique_ptr<TPxBitmap> bitmap;
};
// Loads through TImagingIO, the route an application takes, while read_bytes further down calls
// ReadTIFF itself. The page index and the pixel format choice have to be in Params before
// LoadTIFFFile runs.
Loaded load(const std::string& file, int page = 0, bool native = false) {
    Loaded r;
    r.bitmap = std::make_unique<TPxBitmap>();
    r.bitmap->SetMemoryThreshold(INT64_MAX);
    TImagingIO io;
    io.SetAttachedPxBitmap(r.bitmap.get());
    io.Params().NativePixelFormat = native;
    io.Params().TiffImageIndex = page;
    r.pages = io.LoadTIFFFile(file);
    // Both conditions are needed: a read may end without an abort and still leave no picture, as
    // happens for a page index equal to the page count.
    r.ok = !io.AbortFlag() && !r.bitmap->IsEmpty();
    // Detached before io goes out of scope, since the bitmap lives on in the result.
    io.SetAttachedPxBitmap(nullptr);
    return r;
}

// Largest difference of any sample between our decode and ImageMagick's.
int compare_with_magick(const std::string& file, int page = 0) {
    // A step that fails returns a number far above 255, the largest difference two 8-bit samples
    // can have, so the caller's EXPECT_LE fails and its message shows which step it was: 1000 for
    // no reference, 2000 for our own load, 3000 for unequal sizes.
    int w = 0, h = 0;
    Bytes ref;
    if (!magick_rgb(file, w, h, ref, page)) return 1000;
    Loaded l = load(file, page);
    if (!l.ok) return 2000;
    if (l.bitmap->Width() != w || l.bitmap->Height() != h) return 3000;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB c = l.bitmap->GetPixelAsRGB(x, y);
            // Rows are packed, so the offset is plain arithmetic: at w = 67 the pixel x = 2, y = 1
            // starts at byte (67 + 2) * 3 = 207.
            const std::uint8_t* q = &ref[(static_cast<std::size_t>(y) * w + x) * 3];
            worst =
                std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]), std::abs(c.b - q[2])});
        }
    return worst;
}

// convert is looked for at the fixed path under which most tests call it. Of the libtiff programs
// only tiffcp is looked up, standing for the whole package.
bool have_peers() { return have_tool("tiffcp") && access("/usr/bin/convert", X_OK) == 0; }

// ---- Reading what libtiff and ImageMagick write ----

TEST(TiffPeer, LibtiffVariantsReadLikeImageMagick) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap src;
    // The sides are odd on purpose. A row of 67 bilevel pixels takes 9 bytes with 5 padding bits,
    // tiles 32 wide need a third column that holds only 3 pixels, and strips of 16 rows end with
    // one of 13. A reader that rounds wrongly at a row, tile or strip end shows here.
    fill_pattern(src, 67, 45);
    write_ppm(src, path_of("src.ppm"));
    // The sources are stored uncompressed, so the compression under test comes from tiffcp alone.
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") + "' -compress none '" +
                    path_of("src.tif") + "'"));
    // The fax codings need one bit a pixel, so the picture gets bilevel, grey and palette forms of
    // its own, each made once and shared by several cases.
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") +
                    "' -monochrome -depth 1 -compress none '" + path_of("bw.tif") + "'"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") +
                    "' -colorspace gray -compress none '" + path_of("grey.tif") + "'"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") +
                    "' -colors 16 -type palette -compress none '" + path_of("pal.tif") + "'"));
    // The options go to tiffcp as they stand. The tolerance compares two decoders on the same
    // file, not the file with the source, so JPEG loss does not count in it; the 12 leaves room
    // for decoders that round and interpolate chroma differently. Codings without loss must agree
    // exactly.
    const struct {
        const char* name;
        const char* source;
        const char* options;
        int tolerance;
    } kCases[] = {
        {"none", "src.tif", "-c none", 0},
        {"lzw", "src.tif", "-c lzw", 0},
        {"lzw predictor", "src.tif", "-c lzw:2", 0},
        {"packbits", "src.tif", "-c packbits", 0},
        {"jpeg", "src.tif", "-c jpeg -r 16", 12},
        {"jpeg rgb", "src.tif", "-c jpeg:r -r 16", 12},
        {"jpeg tiled", "src.tif", "-c jpeg -t -w 32 -l 32", 12},
        {"lsb2msb", "src.tif", "-c none -f lsb2msb", 0},
        {"big-endian", "src.tif", "-c lzw:2 -B", 0},
        {"tiled", "src.tif", "-c packbits -t -w 32 -l 16", 0},
        {"separate planes", "src.tif", "-c none -p separate", 0},
        {"separate planes lzw", "src.tif", "-c lzw -p separate", 0},
        {"grey", "grey.tif", "-c none", 0},
        {"grey lzw tiled", "grey.tif", "-c lzw -t -w 16 -l 16", 0},
        {"palette", "pal.tif", "-c packbits", 1},  // colour map rounding
        {"bilevel none", "bw.tif", "-c none", 0},
        {"bilevel g3 1d", "bw.tif", "-c g3:1d", 0},
        {"bilevel g3 2d", "bw.tif", "-c g3:2d", 0},
        {"bilevel g4", "bw.tif", "-c g4", 0},
        {"bilevel g4 lsb2msb", "bw.tif", "-c g4 -f lsb2msb", 0},
        {"bilevel packbits", "bw.tif", "-c packbits -B", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Case names contain spaces, which is why the paths are put in quotes in the command.
        const std::string out = path_of(std::string("cp-") + c.name + ".tif");
        ASSERT_TRUE(
            run(std::string("tiffcp ") + c.options + " '" + path_of(c.source) + "' '" + out + "'"));
        // An EXPECT, so the remaining variants still run after one that differs. The ASSERT above
        // ends the test, as a file that was not written has nothing to compare.
        EXPECT_LE(compare_with_magick(out), c.tolerance);
    }
}

TEST(TiffPeer, ImageMagickLayoutsReadLikeImageMagick) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap src;
    // At a width of 40 the rows of the 4-bit and 2-bit cases fill whole bytes, 20 and 10 of them;
    // packing with a partial last byte is left to other tests.
    fill_pattern(src, 40, 30);
    write_ppm(src, path_of("im.ppm"));
    // Layouts that tiffcp does not make from the sources above: deeper and shallower samples,
    // CMYK, and extra alpha samples. Nine colours are too many for two bits and fit in four, while
    // 200 need eight. In the alpha cases only colour is compared, since the reference drops alpha;
    // what they show is that the extra sample is stepped over correctly.
    const struct {
        const char* name;
        const char* options;
    } kCases[] = {
        {"16-bit rgb", "-depth 16 -compress lzw"},
        {"16-bit grey", "-colorspace gray -depth 16 -compress none"},
        {"cmyk", "-colorspace cmyk -compress none"},
        {"cmyk 16-bit",
         "-colorspace cmyk -depth 16 -compress none"},  // colour conversions differ by 2
        {"4-bit grey", "-colorspace gray -depth 4 -compress none"},
        {"2-bit grey", "-colorspace gray -depth 2 -compress none"},
        {"palette 8", "-colors 200 -type palette -compress lzw"},
        {"palette 4", "-colors 9 -type palette -compress none"},
        {"alpha", "-alpha set -channel A -fx 'i/w' -compress lzw"},
        {"grey alpha", "-colorspace gray -alpha set -channel A -fx 'j/h' -compress none"},
        {"msb big-endian", "-endian msb -compress lzw"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string out = path_of(std::string("im-") + c.name + ".tif");
        ASSERT_TRUE(
            run("/usr/bin/convert '" + path_of("im.ppm") + "' " + c.options + " '" + out + "'"));
        // The looser bound is chosen by searching the case name, so a new CMYK case must have
        // "cmyk" in its name to get it.
        EXPECT_LE(compare_with_magick(out), std::strstr(c.name, "cmyk") != nullptr ? 2 : 1);
    }
}

TEST(TiffPeer, GoImageTestdataReadsLikeImageMagick) {
    const fs::path dir = "/usr/share/gocode/src/golang.org/x/image/testdata";
    // The directory is tested first, and iterating over a directory that is not there would throw.
    if (!fs::is_directory(dir) || !have_peers())
        GTEST_SKIP() << "golang-golang-x-image-dev or ImageMagick is not installed";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".tiff") continue;
        SCOPED_TRACE(name);
        int w = 0, h = 0;
        Bytes ref;
        // A file that ImageMagick cannot decode has no reference, so it is passed over before it
        // is counted.
        if (!magick_rgb(entry.path().string(), w, h, ref)) continue;
        ++files;
        Loaded l = load(entry.path().string());
        // Compressions and layouts we do not decode are refused, never misread.
        if (!l.ok) continue;
        // compare_with_magick makes the reference and loads the file again from the start; the
        // load above only decides whether the file is one we accept.
        EXPECT_LE(compare_with_magick(entry.path().string()), 1);
    }
    // Guards against a test that passes because nothing was compared: an empty directory, or a
    // convert that fails on every file, leaves the count at 0.
    EXPECT_GT(files, 0);
}

// ---- Writing: every compression of the TIF options, checked by libtiff and ImageMagick ----

TEST(TiffWrite, EveryCompressionPassesTiffinfoAndReadsBack) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap colour;
    // A width of 300 makes a bilevel row end inside a byte: 37 full bytes and 4 bits, so the
    // padding of each fax and uncompressed row is exercised.
    fill_pattern(colour, 300, 190);
    // The bits, samples and photometric value are requests to the writer. For the grey and palette
    // cases the picture handed over is still 24-bit colour, and the reduction happens while
    // saving.
    const struct {
        const char* name;
        TPxTiffCompression compression;
        int bits, samples;
        TPxTiffPhotometric photometric;
        int tolerance;
    } kCases[] = {
        {"none", pxtcNone, 8, 3, pxtpRgb, 0},
        {"lzw", pxtcLzw, 8, 3, pxtpRgb, 0},
        {"packbits", pxtcPackBits, 8, 3, pxtpRgb, 0},
        {"jpeg", pxtcJpeg, 8, 3, pxtpRgb, 40},
        {"ccitt rle", pxtcCcittHuffman, 1, 1, pxtpWhiteIsZero, 0},
        {"g3 1d", pxtcG3Fax1D, 1, 1, pxtpWhiteIsZero, 0},
        {"g3 2d", pxtcG3Fax2D, 1, 1, pxtpWhiteIsZero, 0},
        {"g4", pxtcG4Fax, 1, 1, pxtpWhiteIsZero, 0},
        {"grey 8 lzw", pxtcLzw, 8, 1, pxtpBlackIsZero, 0},
        {"palette 8", pxtcPackBits, 8, 1, pxtpPalette, 0},
        {"grey 4", pxtcNone, 4, 1, pxtpBlackIsZero, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap pic;
        pic.SetMemoryThreshold(INT64_MAX);
        // Each case starts from the colour picture again, because the bilevel conversion below
        // changes pic itself.
        pic.Assign(colour);
        // Converted here and not by the writer, so that the picture saved already has the two
        // levels the fax codings can hold.
        if (c.bits == 1) pic.SetPixelFormat(pxBW1);
        const std::string out = path_of(std::string("w-") + c.name + ".tif");
        TImagingIO io;
        io.SetAttachedPxBitmap(&pic);
        io.Params().TiffCompression = c.compression;
        io.Params().BitsPerSample = c.bits;
        io.Params().SamplesPerPixel = c.samples;
        io.Params().TiffPhotometric = c.photometric;
        io.SaveTIFFFile(out);
        ASSERT_FALSE(io.AbortFlag());
        io.SetAttachedPxBitmap(nullptr);
        const std::string info = capture("tiffinfo -D '" + out + "' >/dev/null");
        EXPECT_EQ(info, "") << "tiffinfo complains";
        int w = 0, h = 0;
        Bytes ref;
        ASSERT_TRUE(magick_rgb(out, w, h, ref));
        // The size must be settled before the loop below uses w and h to index both the reference
        // and the source picture.
        ASSERT_EQ(w, pic.Width());
        ASSERT_EQ(h, pic.Height());
        // What ImageMagick reads equals what we read back, and (lossless cases) the source.
        EXPECT_LE(compare_with_magick(out), 1);
        // Only these cases still hold the original colours. Grey, palette and bilevel pages have
        // been reduced and JPEG has changed its samples, so those rest on the comparison of the
        // two decoders above.
        if (c.bits >= 8 && c.samples == 3 && c.compression != pxtcJpeg) {
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const TRGB s = colour.GetPixelRGB(x, y);
                    const std::uint8_t* q = &ref[(static_cast<std::size_t>(y) * w + x) * 3];
                    worst = std::max(
                        {worst, std::abs(s.r - q[0]), std::abs(s.g - q[1]), std::abs(s.b - q[2])});
                }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

}  // namespace

namespace {

// ---- Pages: insertion, counting, page selection ----

std::unique_ptr<TPxBitmap> solid(int w, int h, TRGB c) {
    // One flat colour a page means that reading a single pixel tells which page was read.
    auto b = std::make_unique<TPxBitmap>();
    b->SetMemoryThreshold(INT64_MAX);
    b->Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, c);
    return b;
}

// Gives the bytes of a one-page file. The checks are EXPECTs because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one.
Bytes write_page(TPxBitmap& b, TPxTiffCompression compression = pxtcNone) {
    platform::TMemoryStream s;
    TIOParamsVals p(nullptr);
    p.TiffCompression = compression;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // The false asks for a new file, where insert_page passes true to add to the one in the
    // stream. The result is the number of pages afterwards, hence 1.
    EXPECT_EQ(WriteTIFF(s, false, &b, p, progress), 1);
    EXPECT_FALSE(abort);
    const auto* m = static_cast<const std::uint8_t*>(s.Memory());
    // Copied out, since the memory belongs to the stream and goes with it at the end of this
    // function.
    return Bytes(m, m + s.Size());
}

// Returns the page count after the insertion, or 0 when the file is refused. abort is not cleared
// here, so a flag set by an earlier refusal stays set until the caller resets it.
int insert_page(platform::TStream& s, TPxBitmap& b, int index, bool& abort) {
    TIOParamsVals p(nullptr);
    p.TiffImageIndex = index;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // Without the rewind the writer would start from wherever the previous write or read left the
    // stream.
    s.SetPosition(0);
    return WriteTIFF(s, true, &b, p, progress);
}

// Reads one page and gives its top left pixel, with the page count of the whole file left in
// pages. An empty bitmap gives {1, 2, 3}, a value that none of the pages in the ordering test
// uses, so "no picture" cannot pass for a page.
TRGB page_colour(platform::TStream& s, int page, std::int32_t& pages) {
    TPxBitmap b;
    b.SetMemoryThreshold(INT64_MAX);
    TIOParamsVals p(nullptr);
    p.TiffImageIndex = page;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    s.SetPosition(0);
    ReadTIFF(&b, s, pages, &p, progress, false, mask, true, false, false);
    EXPECT_FALSE(abort);
    return b.IsEmpty() ? TRGB{1, 2, 3} : b.GetPixelRGB(0, 0);
}

TEST(TiffPages, InsertLinksPagesInOrder) {
    const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, grey{90, 90, 90};
    // The sizes differ as well as the colours, so the directories and strips of the pages have
    // different contents and lengths.
    auto r = solid(5, 4, red), g = solid(6, 3, green), b = solid(7, 2, blue), k = solid(3, 3, grey);
    const Bytes first = write_page(*r);
    platform::TMemoryStream s;
    s.WriteBuffer(first.data(), static_cast<std::int64_t>(first.size()));
    bool abort = false;
    // Traced through the four steps, the order is red; red, green; red, green, blue; and finally
    // grey, red, green, blue. Index 7 is beyond one page and index 2 equals the count, so both add
    // at the end, while 0 goes in front.
    EXPECT_EQ(insert_page(s, *g, 7, abort), 2);  // past the end: appended
    EXPECT_EQ(insert_page(s, *b, 2, abort), 3);
    EXPECT_EQ(insert_page(s, *k, 0, abort), 4);  // in front: the header points at it
    EXPECT_FALSE(abort);
    std::int32_t pages = 0;
    EXPECT_EQ(page_colour(s, 0, pages), grey);
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(page_colour(s, 1, pages), red);
    EXPECT_EQ(page_colour(s, 2, pages), green);
    EXPECT_EQ(page_colour(s, 3, pages), blue);
    // The count starts from the stream's position, which the last read has moved.
    s.SetPosition(0);
    EXPECT_EQ(CountTIFFPagesInStream(s), 4);
    // A page index at the count reads nothing and reports no failure.
    EXPECT_EQ(page_colour(s, 4, pages), (TRGB{1, 2, 3}));
    if (have_tool("tiffinfo")) {
        const std::string file = path_of("four.tif");
        s.SaveToFile(file);
        // Counts the directories libtiff finds by following the chain itself, so the links are
        // confirmed by a reader other than ours. grep -c ends its number with a line break, hence
        // the one in the expected text.
        EXPECT_EQ(capture("tiffinfo '" + file + "' | grep -c 'TIFF Directory'"), "4\n");
        EXPECT_EQ(capture("tiffinfo -D '" + file + "' >/dev/null"), "");
    }
}

TEST(TiffPages, RefusedOrFailedInsertLeavesTheFileAsItWas) {
    auto r = solid(5, 4, TRGB{1, 2, 3});
    Bytes file = write_page(*r);
    // A big-endian file takes no pages.
    Bytes be = file;
    // Only the byte order mark changes; the other fields stay as they were written.
    be[0] = be[1] = 'M';
    platform::TMemoryStream s;
    s.WriteBuffer(be.data(), static_cast<std::int64_t>(be.size()));
    bool abort = false;
    EXPECT_EQ(insert_page(s, *r, 1, abort), 0);
    EXPECT_TRUE(abort);
    // The size is compared because a writer that appends its page before testing the header would
    // leave a longer stream behind.
    EXPECT_EQ(s.Size(), static_cast<std::int64_t>(be.size()));
    // A chain pointing past the end is refused, the bytes unchanged.
    Bytes cut = file;
    // Bytes 4 to 7 hold the offset of the first directory. 0x7FFFFFF0 is still positive in a
    // signed 32-bit value, so it has to be caught by comparison with the stream's size and not by
    // its sign.
    put_le32(&cut[4], 0x7FFFFFF0u);
    platform::TMemoryStream s2;
    s2.WriteBuffer(cut.data(), static_cast<std::int64_t>(cut.size()));
    // The refusal above left the flag set; without the reset the check below would pass on the old
    // value.
    abort = false;
    EXPECT_EQ(insert_page(s2, *r, 1, abort), 0);
    EXPECT_TRUE(abort);
    EXPECT_EQ(s2.Size(), static_cast<std::int64_t>(cut.size()));
    // An equal size does not show that the header was left alone, so the contents are compared
    // too. This relies on the size check just before, which keeps memcmp within both buffers.
    EXPECT_EQ(std::memcmp(s2.Memory(), cut.data(), cut.size()), 0);
}

// The point of the last directory's next offset: found once, kept by the appends, refused for
// files that take no pages; an append without one writes nothing.
TEST(TiffPages, AppendPointFoundKeptAndRefused) {
    auto r = solid(5, 4, TRGB{1, 2, 3}), g = solid(6, 3, TRGB{0, 255, 0});
    const Bytes file = write_page(*r);
    platform::TMemoryStream s;
    s.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    s.SetPosition(0);
    TPxAppendPoint point;
    // An ASSERT, because the appends below write at the place this search returns.
    ASSERT_TRUE(FindTIFFAppendPointInStream(s, point));
    EXPECT_EQ(point.Pages, 1);
    TIOParamsVals p(nullptr);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // The same point goes into both calls and is brought up to date by each, so the second append
    // needs no new walk along the chain. The results count 2 and then 3 pages.
    EXPECT_EQ(AppendTIFF(s, *g, p, progress, point), 2);
    EXPECT_EQ(AppendTIFF(s, *r, p, progress, point), 3);
    EXPECT_FALSE(abort);
    // A fresh search gives an independent answer; comparing it with the carried point shows that
    // the appends moved it to the new last directory and did not merely count pages.
    TPxAppendPoint found;
    s.SetPosition(0);
    ASSERT_TRUE(FindTIFFAppendPointInStream(s, found));
    EXPECT_EQ(found.Pages, point.Pages);
    EXPECT_EQ(found.At, point.At);
    std::int32_t pages = 0;
    EXPECT_EQ(page_colour(s, 1, pages), (TRGB{0, 255, 0}));
    EXPECT_EQ(pages, 3);

    Bytes be = file;
    be[0] = be[1] = 'M';
    // The two refusals differ in kind: a mark for the other byte order, and eight zero bytes,
    // which are long enough for a header but carry no mark at all.
    const struct {
        const char* name;
        Bytes bytes;
    } kRefused[] = {{"big-endian", be}, {"no TIFF", Bytes(8, 0)}};
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        platform::TMemoryStream t;
        t.WriteBuffer(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
        t.SetPosition(0);
        EXPECT_FALSE(FindTIFFAppendPointInStream(t, found));
        // found still holds 3 pages from the search above, or whatever the previous case left, so
        // this shows that a failed search clears the point. The append below is then given that
        // cleared point and must refuse it.
        EXPECT_EQ(found.Pages, 0);
        // abort is shared by all cases through progress, so it is cleared before the one call that
        // is expected to set it.
        abort = false;
        t.SetPosition(0);
        EXPECT_EQ(AppendTIFF(t, *g, p, progress, found), 0);
        EXPECT_TRUE(abort);
        EXPECT_EQ(t.Size(), static_cast<std::int64_t>(c.bytes.size()));
    }
}

TEST(TiffPages, ChainThatLoopsEndsAfterEveryDirectory) {
    auto r = solid(2, 2, TRGB{1, 2, 3});
    const Bytes one = write_page(*r);
    platform::TMemoryStream s;
    s.WriteBuffer(one.data(), static_cast<std::int64_t>(one.size()));
    bool abort = false;
    // Index 1 equals the page count, so the second page is appended and the first directory's next
    // offset leads to it.
    insert_page(s, *r, 1, abort);
    // Point the second directory's next offset back at the first.
    Bytes b(static_cast<const std::uint8_t*>(s.Memory()),
            static_cast<const std::uint8_t*>(s.Memory()) + s.Size());
    // Walks the chain by hand: bytes 4 to 7 give the first directory, and its next offset follows
    // the 2-byte entry count and 12 bytes an entry. With 10 entries that is 122 bytes after the
    // directory's start.
    const std::uint32_t d0 = le32(&b[4]);
    const std::uint32_t d1 = le32(&b[d0 + 2 + 12 * le16(&b[d0])]);
    // The last link was 0 and now leads back to the first directory, so a walk that waits for a 0
    // would never finish.
    put_le32(&b[d1 + 2 + 12 * le16(&b[d1])], d0);
    TPxMemStream m(b.data(), static_cast<std::int64_t>(b.size()));
    // Each directory is counted once and the walk stops when it meets one it has already passed.
    EXPECT_EQ(CountTIFFPagesInStream(m), 2);
}

}  // namespace

namespace {

// ---- Hostile and odd files ----

struct Tag {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
// A little-endian file: header, Data at offset 8, then one directory of Tags.
Bytes build_tiff(std::vector<Tag> tags, const Bytes& data) {
    // The last four bytes are a placeholder for the directory's offset, which is known only after
    // the data has been added.
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    b.insert(b.end(), data.begin(), data.end());
    // TIFF directories begin on an even offset, so odd data gets one byte of padding. With 16
    // bytes of data the directory starts at 24 and nothing is added.
    if (b.size() % 2) b.push_back(0);
    put_le32(&b[4], static_cast<std::uint32_t>(b.size()));
    const std::size_t at = b.size();
    // Room for the entry count, the entries and a next offset that stays 0, which makes this the
    // last directory. Six entries behind 16 bytes of data give a file of 24 + 2 + 72 + 4 = 102
    // bytes.
    b.resize(at + 2 + 12 * tags.size() + 4, 0);
    put_le16(&b[at], static_cast<std::uint32_t>(tags.size()));
    // Entries keep the order they are given in; nothing is sorted or checked, so a case can hold
    // tags out of order, as grey_page does when it adds one.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        std::uint8_t* e = &b[at + 2 + 12 * i];
        put_le16(e, tags[i].tag);
        put_le16(e + 2, tags[i].type);
        put_le32(e + 4, tags[i].count);
        // One 32-bit write serves both types: in little-endian order a SHORT lies in the first two
        // bytes of the field, just where a reader expects it.
        put_le32(e + 8, tags[i].value);
    }
    return b;
}

// The members make their own bitmap and parameters, so a result is ready to be filled and stays
// usable after a refusal, when the tests ask whether the bitmap is empty.
struct ReadResult {
    bool abort = false;
    std::unique_ptr<TPxBitmap> bitmap = std::make_unique<TPxBitmap>();
    std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>(nullptr);
};
// Calls ReadTIFF without TImagingIO in between, so that the abort flag and the bitmap show what
// the reader itself did. native asks for the page's own pixel format, which the tests that use
// GetPixelByte on grey need.
ReadResult read_bytes(const Bytes& b, bool native = false) {
    ReadResult r;
    r.bitmap->SetMemoryThreshold(INT64_MAX);
    r.params->NativePixelFormat = native;
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    TPxIOProgress progress;
    // The flag lies inside the result, so what the reader sets is returned with no copying.
    progress.AbortFlag = &r.abort;
    std::unique_ptr<TPxMask> mask;
    std::int32_t pages = 0;
    ReadTIFF(r.bitmap.get(), s, pages, r.params.get(), progress, false, mask, true, false, false);
    return r;
}

// Short names for the field types keep the tag tables below readable.
constexpr std::uint16_t S = tiffSHORT, L = tiffLONG;

TEST(TiffRead, HostileDirectoriesAbort) {
    // As PackBits, each 0x11 is a header for 18 literal bytes. A packet takes 19 bytes, so the 64
    // bytes hold three whole ones, enough for the first row of 40, and a fourth with only 6 of its
    // 18 bytes, which fails in the second row.
    const Bytes px(64, 0x11);
    // Each file has a fault that no decoding can make good. The uncompressed case claims 40 x 40 =
    // 1600 bytes with 64 there, and the huge page claims 30000 x 30000 x 3 bytes, about 2.7
    // thousand million, from 64.
    const struct {
        const char* name;
        Bytes file;
    } kBad[] = {
        {"tiled in one direction only", build_tiff({{256, S, 1, 4},
                                                    {257, S, 1, 4},
                                                    {262, S, 1, 1},
                                                    {258, S, 1, 8},
                                                    {322, S, 1, 16},
                                                    {324, L, 1, 8}},
                                                   px)},
        {"palette page without a colour map", build_tiff({{256, S, 1, 4},
                                                          {257, S, 1, 4},
                                                          {258, S, 1, 8},
                                                          {262, S, 1, 3},
                                                          {273, L, 1, 8},
                                                          {279, L, 1, 16}},
                                                         px)},
        {"uncompressed strip cut short", build_tiff({{256, S, 1, 40},
                                                     {257, S, 1, 40},
                                                     {258, S, 1, 8},
                                                     {262, S, 1, 1},
                                                     {273, L, 1, 8},
                                                     {279, L, 1, 1600}},
                                                    px)},
        {"packbits strip cut short", build_tiff({{256, S, 1, 40},
                                                 {257, S, 1, 4},
                                                 {258, S, 1, 8},
                                                 {262, S, 1, 1},
                                                 {259, S, 1, 32773},
                                                 {273, L, 1, 8},
                                                 {279, L, 1, 64}},
                                                px)},
        {"deflate is refused", build_tiff({{256, S, 1, 4},
                                           {257, S, 1, 4},
                                           {258, S, 1, 8},
                                           {262, S, 1, 1},
                                           {259, S, 1, 8},
                                           {273, L, 1, 8},
                                           {279, L, 1, 16}},
                                          px)},
        {"huge page from a few bytes", build_tiff({{256, L, 1, 30000},
                                                   {257, L, 1, 30000},
                                                   {258, S, 1, 8},
                                                   {262, S, 1, 2},
                                                   {277, S, 1, 3},
                                                   {259, S, 1, 5},
                                                   {273, L, 1, 8},
                                                   {279, L, 1, 64}},
                                                  px)},
        {"samples of different depths",
         build_tiff(
             {{256, S, 1, 4}, {257, S, 1, 4}, {258, S, 3, 8 | 0}, {277, S, 1, 3}, {273, L, 1, 8}},
             px)},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.name);
        // Only the abort is asked for here. Which check refuses is the subject of
        // EachRefusalNamesItsCheck, and some of these pages fail after rows have already been
        // decoded.
        EXPECT_TRUE(read_bytes(c.file).abort);
    }
}

TEST(TiffRead, CutBeforeItsFirstStripLeavesNoPicture) {
    const Bytes px(16, 0x11);
    Bytes planes;
    // Six LONGs from offset 8: three plane offsets far past the end of the file, then three byte
    // counts from offset 20 that are plausible in themselves, so it is the offsets that make the
    // page unreadable.
    for (const std::uint32_t v : {5000, 5000, 5000, 16, 16, 16})
        trovane::testkit::append_le32(planes, v);
    // Two planes of 16 bytes at 8 and 24, their offsets at 40 and byte counts at 48.
    Bytes grey_planes(32, 0x80);
    for (const std::uint32_t v : {8, 24, 16, 16}) trovane::testkit::append_le32(grey_planes, v);
    // These pages fail before any sample has been read. The stronger demand is that the bitmap
    // stays empty, because a caller given an allocated but unfilled bitmap could show it as a real
    // picture.
    const struct {
        const char* name;
        Bytes file;
    } kCases[] = {
        {"directory without strips",
         build_tiff({{256, S, 1, 4}, {257, S, 1, 4}, {258, S, 1, 8}}, px)},
        // A directory cut after its strip offset: no samples per pixel, so one sample of RGB.
        {"layout no decoder knows", build_tiff({{256, S, 1, 4},
                                                {257, S, 1, 4},
                                                {258, S, 1, 8},
                                                {262, S, 1, 2},
                                                {273, L, 1, 8},
                                                {279, L, 1, 16}},
                                               px)},
        {"tiles of a layout no decoder knows", build_tiff({{256, S, 1, 4},
                                                           {257, S, 1, 4},
                                                           {258, S, 1, 8},
                                                           {262, S, 1, 2},
                                                           {322, S, 1, 16},
                                                           {323, S, 1, 16},
                                                           {324, L, 1, 8},
                                                           {325, L, 1, 16}},
                                                          px)},
        {"strip past the end", build_tiff({{256, S, 1, 4},
                                           {257, S, 1, 4},
                                           {258, S, 1, 8},
                                           {262, S, 1, 1},
                                           {273, L, 1, 5000},
                                           {279, L, 1, 16}},
                                          px)},
        {"tile past the end", build_tiff({{256, S, 1, 4},
                                          {257, S, 1, 4},
                                          {258, S, 1, 8},
                                          {262, S, 1, 1},
                                          {322, S, 1, 16},
                                          {323, S, 1, 16},
                                          {324, L, 1, 5000},
                                          {325, L, 1, 256}},
                                         px)},
        // Grey and alpha in planes of their own (tiffcp -p separate writes them).
        {"grey planes", build_tiff({{256, S, 1, 4},
                                    {257, S, 1, 4},
                                    {258, S, 1, 8},
                                    {262, S, 1, 1},
                                    {277, S, 1, 2},
                                    {284, S, 1, 2},
                                    {273, L, 2, 40},
                                    {279, L, 2, 48}},
                                   grey_planes)},
        // Three plane offsets past the end at 8, their byte counts at 20.
        {"planes past the end", build_tiff({{256, S, 1, 4},
                                            {257, S, 1, 4},
                                            {258, S, 1, 8},
                                            {262, S, 1, 2},
                                            {277, S, 1, 3},
                                            {284, S, 1, 2},
                                            {273, L, 3, 8},
                                            {279, L, 3, 20}},
                                           planes)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read_bytes(c.file);
        EXPECT_TRUE(r.abort);
        // The abort flag alone would not catch a reader that allocates first and looks at the
        // strips afterwards.
        EXPECT_TRUE(r.bitmap->IsEmpty());
    }
}

// A DNG's sensor data is left to the camera RAW reader: read as a picture it came out black.
// The refusal comes before the picture is made, so no caller takes a black one for it.
TEST(TiffRead, DngSensorPagesAreRefusedUnread) {
    Bytes cfa = fixtures::Dng{}.build();
    Bytes linear = cfa;
    // The photometric tag is the directory's sixth entry; its value sits at byte 8 of it.
    ASSERT_EQ(le16(&linear[8 + 2 + 12 * 5]), 262);
    put_le16(&linear[8 + 2 + 12 * 5 + 8], 34892);
    // Both kinds of sensor page are tried with and without the native pixel format, so the refusal
    // cannot depend on the format that was asked for.
    for (const Bytes* f : {&cfa, &linear})
        for (bool native : {false, true}) {
            SCOPED_TRACE(f == &cfa ? "colour filter array" : "linear raw");
            const ReadResult r = read_bytes(*f, native);
            EXPECT_TRUE(r.abort);
            EXPECT_TRUE(r.bitmap->IsEmpty());
        }
}

TEST(TiffRead, OddButSoundPages) {
    // RowsPerStrip near 2^32 must not wrap the row count; one strip holds the page.
    Bytes px(16);
    // Each pixel has a value of its own, 0 to 240 in steps of 16; the last one, at (3, 3), is
    // index 15 and so 240, which shows that all four rows were read.
    for (int i = 0; i < 16; ++i) px[i] = static_cast<std::uint8_t>(i * 16);
    // Rounding up the strip count with 32-bit sums would go wrong here: 4 + 0xFFFFFFFE - 1 is
    // 0x100000001, cut to 1, and 1 divided by the rows per strip gives no strip at all.
    ReadResult r = read_bytes(build_tiff({{256, S, 1, 4},
                                          {257, S, 1, 4},
                                          {258, S, 1, 8},
                                          {262, S, 1, 1},
                                          {273, L, 1, 8},
                                          {279, L, 1, 16},
                                          {278, L, 1, 0xFFFFFFFEu}},
                                         px),
                              true);
    ASSERT_FALSE(r.abort);
    EXPECT_EQ(r.bitmap->GetPixelByte(3, 3), 240);
    // A colour map shorter than 2^BitsPerSample: indexes past it read as black, never past it.
    Bytes pal(16, 200);
    // The map follows the 16 pixels, at offset 24, and its entry below carries that offset because
    // twelve SHORTs do not fit in the value field.
    const std::size_t map_at = 8 + pal.size();
    // Twelve values of 0xFFFF make four entries for each channel, all white, while the pixels use
    // index 200. An index that was clamped or wrapped into the map would give white, so black
    // shows that it was recognised as outside.
    for (int i = 0; i < 12; ++i) {
        pal.push_back(0xFF);
        pal.push_back(0xFF);
    }
    r = read_bytes(build_tiff({{256, S, 1, 4},
                               {257, S, 1, 4},
                               {258, S, 1, 8},
                               {262, S, 1, 3},
                               {273, L, 1, 8},
                               {279, L, 1, 16},
                               {320, S, 12, static_cast<std::uint32_t>(map_at)}},
                              pal));
    ASSERT_FALSE(r.abort);
    EXPECT_EQ(r.bitmap->GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
    // Texts of four bytes or fewer sit in the value field; our older files put them behind
    // an offset: both read.
    Bytes text = {'o', 'l', 'd', 0};
    // le32 packs the four characters so that build_tiff writes them back in the same order, which
    // puts the text itself in the value field.
    std::uint8_t inline_text[4] = {'n', 'e', 'w', 0};
    // The four bytes at offset 8 do double duty: they are the pixels of a 4 x 1 page and the text
    // that the second tag points to. Both texts have a count of 4 with the final zero, so the
    // count alone cannot tell the two forms apart.
    r = read_bytes(build_tiff({{256, S, 1, 4},
                               {257, S, 1, 1},
                               {258, S, 1, 8},
                               {262, S, 1, 1},
                               {273, L, 1, 8},
                               {279, L, 1, 4},
                               {269, tiffASCII, 4, le32(inline_text)},
                               {285, tiffASCII, 4, 8}},
                              text));
    EXPECT_EQ(r.params->TiffDocumentName, "new");
    EXPECT_EQ(r.params->TiffPageName, "old");
}

// ---- Which check refuses ----

// A 4 x 4 page of 8-bit grey in one strip at offset 8, with Changes laid over its tags (a
// count of 0 drops the tag) and Data as the bytes from offset 8 on.
Bytes grey_page(const std::vector<Tag>& changes = {}, const Bytes& data = Bytes(16, 0x80)) {
    std::vector<Tag> tags = {{tagImageWidth, S, 1, 4},    {tagImageLength, S, 1, 4},
                             {tagBitsPerSample, S, 1, 8}, {tagPhotometricInterpretation, S, 1, 1},
                             {tagStripOffsets, L, 1, 8},  {tagStripByteCounts, L, 1, 16}};
    // Changes are applied one after the other, so of two changes to the same tag the later one
    // stands. The tiled and whole fax pages below depend on that to override an earlier value.
    for (const Tag& c : changes) {
        const auto at =
            std::find_if(tags.begin(), tags.end(), [&](const Tag& t) { return t.tag == c.tag; });
        if (c.count == 0) {
            // Dropping a tag that is not there does nothing. The strip offsets are removed this
            // way to make tiled pages and pages with no data at all.
            if (at != tags.end()) tags.erase(at);
        } else if (at != tags.end()) {
            *at = c;
        } else {
            // A tag new to the page goes to the end, so the directory is then out of ascending
            // order and the reader has to accept that.
            tags.push_back(c);
        }
    }
    return build_tiff(tags, data);
}

// A page of Width x Height whose picture is Picture bytes, stored with Compression in one strip
// of half the bytes that compression may stand for: one check too many.
Bytes short_big_page(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                     std::uint16_t photometric, std::uint16_t compression, std::int64_t picture,
                     std::int64_t expansion) {
    // For 4096 x 4096 grey as PackBits this is 16777216 / 64 / 2 = 131072 bytes, and for LZW with
    // a factor of 1024 it is 8192. The caller gives the picture's size in bytes, so a bilevel
    // 16384 x 16384 page counts as 33554432.
    const Bytes data(static_cast<std::size_t>(picture / expansion / 2), 0);
    return grey_page({{tagImageWidth, L, 1, width},
                      {tagImageLength, L, 1, height},
                      {tagBitsPerSample, S, 1, bits},
                      {tagPhotometricInterpretation, S, 1, photometric},
                      {tagCompression, S, 1, compression},
                      {tagStripByteCounts, L, 1, static_cast<std::uint32_t>(data.size())}},
                     data);
}

// The states of the codec hooks that a case can ask for; kUsual leaves both as they are.
enum class Hooks { kUsual, kNoLzw, kNoJpeg, kJpegThrows, kJpegGivesNothing };

// A JPEG codec that throws, or one that gives neither a picture nor a refusal.
template <bool kThrows>
void fake_jpeg(platform::TStream&, platform::TStream*, TPxBitmap&, TIOParamsVals&, TPxIOProgress&,
               bool, bool, bool, bool, bool) {
    // The version that does not throw returns with the bitmap and the abort flag untouched, so the
    // reader has to notice for itself that no picture came back.
    if (kThrows) throw std::runtime_error("no JPEG");
}

// The LZW and JPEG hooks as a case wants them, put back when it ends.
struct HookSwap {
    TPxTiffJpegRead jpeg = TiffJpegReadHook;
    TTiffLzwDecodeProc lzw = TiffLzwDecodeHook;
    explicit HookSwap(Hooks h) {
        if (h == Hooks::kNoLzw) TiffLzwDecodeHook = nullptr;
        if (h == Hooks::kNoJpeg) TiffJpegReadHook = nullptr;
        if (h == Hooks::kJpegThrows) TiffJpegReadHook = fake_jpeg<true>;
        if (h == Hooks::kJpegGivesNothing) TiffJpegReadHook = fake_jpeg<false>;
    }
    ~HookSwap() {
        TiffJpegReadHook = jpeg;
        TiffLzwDecodeHook = lzw;
    }
};

// The reason is kept as a string of its own, as the progress object it is taken from ends with the
// read.
struct Refused {
    bool abort = false;
    std::string why;  // empty: no check named itself
};
// Like read_bytes, but with the thumbnail and parameters-only switches open to the case and with
// the name of the refusing check brought back.
Refused refusal_of(const Bytes& b, bool native, bool thumbnail, bool params_only) {
    Refused r;
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = native;
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    TPxIOProgress progress;
    progress.AbortFlag = &r.abort;
    std::unique_ptr<TPxMask> mask;
    std::int32_t pages = 0;
    ReadTIFF(&bitmap, s, pages, &params, progress, params_only, mask, true, false, thumbnail);
    // The pointer stays null when no check has given a reason, and building a string from null is
    // not allowed, hence the test.
    if (progress.Refusal != nullptr) r.why = progress.Refusal;
    return r;
}

constexpr std::uint16_t kMH = tiffCompCCITTRLE, kPackBits = tiffCompPackBits;

TEST(TiffRead, EachRefusalNamesItsCheck) {
    // These byte blocks are the data of pages whose arrays are too long for the value field; the
    // tags in the cases hold the offsets named here, so data and tags must be changed together.
    const Bytes rgb_planes = [] {
        Bytes b;  // three plane offsets past the end at 8, their byte counts at 20
        for (const std::uint32_t v : {5000, 5000, 5000, 16, 16, 16}) testkit::append_le32(b, v);
        return b;
    }();
    const Bytes grey_planes = [] {
        Bytes b(32, 0x80);  // two planes at 8 and 24, their offsets at 40, byte counts at 48
        for (const std::uint32_t v : {8, 24, 16, 16}) testkit::append_le32(b, v);
        return b;
    }();
    // Three depths take six bytes, so the case that uses them puts its strip at offset 14, right
    // behind them.
    const Bytes depths = {8, 0, 8, 0, 16, 0};  // BitsPerSample 8, 8, 16 at offset 8
    // Turns the grey page into one of 16 x 16 tiles; the last entry, with a count of 0, removes
    // the strips so that the page is not both.
    const std::vector<Tag> tiles16 = {{tagTileWidth, S, 1, 16},
                                      {tagTileLength, S, 1, 16},
                                      {tagTileOffsets, L, 1, 8},
                                      {tagTileByteCounts, L, 1, 16},
                                      {tagStripOffsets, L, 0, 0}};
    auto tiled = [&](std::vector<Tag> more) {
        // The common tile tags go in front, so that a tag in the case itself comes later and
        // replaces them, as the case with a 4096 x 4097 tile does.
        more.insert(more.begin(), tiles16.begin(), tiles16.end());
        return grey_page(more);
    };
    // A 4 x 4 bilevel page of modified Huffman rows: each row is one byte, a white run of
    // 4 (code 1011) and padding; two rows are there.
    const std::vector<Tag> fax = {{tagBitsPerSample, S, 1, 1},
                                  {tagPhotometricInterpretation, S, 1, 0},
                                  {tagCompression, S, 1, kMH},
                                  {tagStripByteCounts, L, 1, 2}};
    const std::int64_t k16M = std::int64_t{16} << 20;
    // Each page differs from a good one by as little as it can, so that the named check is the
    // first to object. A reader that tests in another order may still refuse the page and yet fail
    // here, because the reason would be a different one.
    const struct {
        const char* name;
        Bytes file;
        // Must equal the reader's text exactly. The PackBits cases show how close the reasons lie:
        // 0x01 with two bytes gives half a row and then no header, 0x05 wants six literals and has
        // two, and 0xFE wants three repeats of a byte that is missing.
        const char* why;
        // Trailing defaults keep most cases to three values. The order matters in the table: a
        // case that needs only a hook still has to write out the three switches before it.
        bool native = false, thumbnail = false, params_only = false;
        // Lets a case take a codec away or replace it for its one read, so that refusals for a
        // codec that is absent or failing can be reached.
        Hooks hooks = Hooks::kUsual;
    } kCases[] = {
        // The directory and the page's tags.
        {"header cut short", {'I', 'I', 42, 0}, "read past the end"},
        {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0}, "byte order"},
        {"samples of different depths",
         grey_page({{tagBitsPerSample, S, 3, 8}, {tagStripOffsets, L, 1, 14}}, depths),
         "samples of different depths"},
        {"no width", grey_page({{tagImageWidth, S, 0, 0}}), "no size"},
        {"LZW without a decoder", grey_page({{tagCompression, S, 1, tiffCompLZW}}),
         "no LZW decoder", false, false, true, Hooks::kNoLzw},
        {"deflate", grey_page({{tagCompression, S, 1, 8}}), "compression"},
        {"colour filter array", grey_page({{tagPhotometricInterpretation, S, 1, tiffPhotoCFA}}),
         "sensor data"},
        {"thumbnail of 401 pixels", grey_page({{tagImageWidth, S, 1, 401}}),
         "thumbnail above 400 pixels", false, true},
        {"old JPEG without the codec", grey_page({{tagCompression, S, 1, tiffCompOldJPEG}}),
         "no JPEG codec", false, false, false, Hooks::kNoJpeg},
        // The page's layout.
        {"40000 x 40000", grey_page({{tagImageWidth, L, 1, 40000}, {tagImageLength, L, 1, 40000}}),
         "SidesAllowed"},
        {"17 samples", grey_page({{tagSamplesPerPixel, S, 1, 17}}), "samples per pixel"},
        {"17 bits", grey_page({{tagBitsPerSample, S, 1, 17}}), "bits per sample"},
        {"tiled across only", grey_page({{tagTileWidth, S, 1, 16}}), "tiled one way only"},
        {"tile of 4096 x 4097", tiled({{tagTileWidth, L, 1, 4096}, {tagTileLength, L, 1, 4097}}),
         "kTiffMaxTilePixels"},
        // The tile's area is past what 64 bits hold.
        {"tile of 2^32 - 1 a side",
         tiled({{tagTileWidth, L, 1, 0xFFFFFFFFu}, {tagTileLength, L, 1, 0xFFFFFFFFu}}),
         "kTiffMaxTilePixels"},
        {"no rows per strip", grey_page({{tagRowsPerStrip, L, 1, 0}}), "no rows per strip"},
        {"palette without a colour map",
         grey_page({{tagPhotometricInterpretation, S, 1, tiffPhotoPalette}}),
         "palette without a colour map"},
        {"no strips", grey_page({{tagStripOffsets, L, 0, 0}}), "no strips or tiles"},
        // A short file cannot claim a big picture; each compression by its own measure.
        {"uncompressed", short_big_page(2048, 2049, 8, 1, tiffCompNone, 2048 * 2049, 1),
         "kTiffFreePictureBytes", true},
        {"PackBits", short_big_page(4096, 4096, 8, 1, kPackBits, k16M, 64), "kTiffFreePictureBytes",
         true},
        {"LZW", short_big_page(4096, 4096, 8, 1, tiffCompLZW, k16M, 1024), "kTiffFreePictureBytes",
         true},
        {"JPEG", short_big_page(4096, 4096, 8, 1, tiffCompJPEG, k16M, 1024),
         "kTiffFreePictureBytes", true},
        {"Group 4", short_big_page(16384, 16384, 1, 0, tiffCompFax4, 2 * k16M, 8192),
         "kTiffFreePictureBytes"},
        // Strips and tiles.
        {"one sample of RGB", grey_page({{tagPhotometricInterpretation, S, 1, tiffPhotoRGB}}),
         "strip layout no decoder knows"},
        {"strip past the end", grey_page({{tagStripOffsets, L, 1, 5000}}), "strip past the end"},
        {"grey planes",
         grey_page({{tagSamplesPerPixel, S, 1, 2},
                    {tagPlanarConfiguration, S, 1, 2},
                    {tagStripOffsets, L, 2, 40},
                    {tagStripByteCounts, L, 2, 48}},
                   grey_planes),
         "planes no decoder knows"},
        {"planes past the end",
         grey_page({{tagPhotometricInterpretation, S, 1, tiffPhotoRGB},
                    {tagSamplesPerPixel, S, 1, 3},
                    {tagPlanarConfiguration, S, 1, 2},
                    {tagStripOffsets, L, 3, 8},
                    {tagStripByteCounts, L, 3, 20}},
                   rgb_planes),
         "plane past the end"},
        {"tiles in planes",
         tiled({{tagPhotometricInterpretation, S, 1, tiffPhotoRGB},
                {tagSamplesPerPixel, S, 1, 3},
                {tagPlanarConfiguration, S, 1, 2}}),
         "tiles in planes"},
        {"tiles of one sample of RGB", tiled({{tagPhotometricInterpretation, S, 1, tiffPhotoRGB}}),
         "tile layout no decoder knows"},
        {"CMYK tiles read natively",
         tiled({{tagPhotometricInterpretation, S, 1, tiffPhotoSeparated},
                {tagSamplesPerPixel, S, 1, 4}}),
         "tile pixel format", true},
        {"tile past the end", tiled({{tagTileOffsets, L, 1, 5000}}), "tile past the end"},
        // Rows.
        {"uncompressed strip cut short", grey_page({{tagImageLength, S, 1, 8}}), "strip cut short"},
        {"modified Huffman rows run out", grey_page(fax, {0xB0, 0xB0}), "fax data ended"},
        // The first code, 511, is no byte.
        {"LZW code past the table",
         grey_page({{tagCompression, S, 1, tiffCompLZW}, {tagStripByteCounts, L, 1, 2}},
                   {0xFF, 0xFF}),
         "LZW gives no row"},
        {"PackBits ends between runs",
         grey_page({{tagCompression, S, 1, kPackBits}, {tagStripByteCounts, L, 1, 3}},
                   {0x01, 1, 2}),
         "PackBits data ended"},
        {"PackBits literal past the data",
         grey_page({{tagCompression, S, 1, kPackBits}, {tagStripByteCounts, L, 1, 3}},
                   {0x05, 1, 2}),
         "literal run past the data"},
        {"PackBits repeat past the data",
         grey_page({{tagCompression, S, 1, kPackBits}, {tagStripByteCounts, L, 1, 1}}, {0xFE}),
         "repeat run past the data"},
        {"old JPEG of process 2 in strips",
         grey_page({{tagCompression, S, 1, tiffCompOldJPEG}, {tagJPEGProc, S, 1, 2}}),
         "compression without a row decoder"},
        {"JPEG without the codec", grey_page({{tagCompression, S, 1, tiffCompJPEG}}),
         "no JPEG codec for strips", false, false, false, Hooks::kNoJpeg},
        {"JPEG codec throws", grey_page({{tagCompression, S, 1, tiffCompJPEG}}), "JPEG codec threw",
         false, false, false, Hooks::kJpegThrows},
        {"JPEG codec gives no picture", grey_page({{tagCompression, S, 1, tiffCompJPEG}}),
         "JPEG strip refused", false, false, false, Hooks::kJpegGivesNothing},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Held by a named object so that the hooks stay swapped through the read below and are
        // restored before the next case; a temporary would restore them at once.
        const HookSwap hooks(c.hooks);
        const Refused r = refusal_of(c.file, c.native, c.thumbnail, c.params_only);
        EXPECT_TRUE(r.abort);
        // Compared even when the read did not abort, so a failure shows the reason that was given,
        // or an empty text when there was none.
        EXPECT_EQ(r.why, c.why);
    }
    // The same pages whole are read: what refused them was the change.
    const Refused sound = refusal_of(grey_page(), false, false, false);
    EXPECT_FALSE(sound.abort);
    std::vector<Tag> whole_fax = fax;
    // The second byte count replaces the 2 already in the list, and with four bytes of data every
    // one of the four rows is there.
    whole_fax.push_back({tagStripByteCounts, L, 1, 4});
    EXPECT_FALSE(
        refusal_of(grey_page(whole_fax, {0xB0, 0xB0, 0xB0, 0xB0}), false, false, false).abort);
}

// The stream is left where the last read of the page ended; an array with no whole value in
// the stream reads nothing and moves nothing.
TEST(TiffRead, ParametersOnlyEndsAfterTheDirectory) {
    // Header, 16 bytes, a directory of five entries ending at 90, three bytes: the offsets of
    // two strips at the last byte, where not one of them is.
    Bytes b = build_tiff({{tagImageWidth, S, 1, 4},
                          {tagImageLength, S, 1, 4},
                          {tagBitsPerSample, S, 1, 8},
                          {tagStripOffsets, L, 2, 92},
                          {tagStripByteCounts, L, 1, 16}},
                         Bytes(16, 0));
    // 8 + 16 + 2 + 5 * 12 + 4 = 90. The offset 92 in the tag and the position expected at the end
    // both rest on this number, so a change in the layout is caught here first.
    ASSERT_EQ(b.size(), 90u);
    // The file is now 93 bytes long, which leaves a single byte at offset 92 where the two strip
    // offsets would need eight.
    b.insert(b.end(), {0, 0, 0});
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    TIOParamsVals params(nullptr);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    std::int32_t pages = 0;
    // With parameters only there is no picture to fill, so the bitmap may be null; the size of the
    // page comes back in params.
    ReadTIFF(nullptr, s, pages, &params, progress, true, mask, true, true, false);
    EXPECT_FALSE(abort);
    EXPECT_EQ(params.Width, 4);
    // The position is just behind the next offset, the last field of the directory. A reader that
    // jumped to 92 for the array and stayed there would end somewhere else.
    EXPECT_EQ(s.Position(), 90);
}

// Decoder details no peer file shows: the first sample (red) of every pixel, row by row.
TEST(TiffRead, DecoderDetails) {
    // The byte count is taken from the data, so each case ends exactly with its last packet.
    auto packbits = [](std::uint32_t width, std::uint32_t height, const Bytes& data) {
        return grey_page({{tagImageWidth, S, 1, width},
                          {tagImageLength, S, 1, height},
                          {tagCompression, S, 1, kPackBits},
                          {tagStripByteCounts, L, 1, static_cast<std::uint32_t>(data.size())}},
                         data);
    };
    Bytes runs128 = {0x81, 5, 0x7F};  // 128 repeats of 5, then a literal of 128 bytes
    // The expected rows: the repeat fills the first row of 128 exactly and the literal fills the
    // second, with both packets at the greatest length PackBits has.
    std::vector<std::uint8_t> want128(128, 5);
    for (int i = 0; i < 128; ++i) {
        runs128.push_back(static_cast<std::uint8_t>(i));
        want128.push_back(static_cast<std::uint8_t>(i));
    }
    // A colour map of 8-bit values at offset 10: red 10, 20, 30, 40, green and blue 0.
    Bytes pal2 = {0x1B, 0x40};  // indexes 0, 1, 2, 3, 1 at two bits each
    // Twelve values are four for each channel, and they start at offset 10, behind the two bytes
    // of pixels. All are below 256, so they must be taken as they stand; treated as 16-bit values
    // and cut to the high byte, each would be 0.
    for (const std::uint16_t v : {10, 20, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0})
        testkit::append_le16(pal2, v);
    // As full 16-bit samples these give their high bytes, 15 and 255. Taken as 12-bit samples,
    // 4095 is already the top and gives 255.
    const Bytes grey16 = {0xFF, 0x0F, 0xFF, 0xFF};  // 4095 and 65535
    // Fifteen characters and a final zero make the 16 that the tag counts. The text follows the
    // four bytes of pixels, so it lies at offset 12.
    const Bytes software = {'L', 'o', 'o', 'k', '@', 'M', 'o', 'l', 'l', 'i',
                            ' ', 'v', '1', '.', '1', 0};
    Bytes molli = grey16;
    molli.insert(molli.end(), software.begin(), software.end());
    auto grey16_page = [](const Bytes& data, bool with_software) {
        std::vector<Tag> tags = {{tagImageWidth, S, 1, 2},
                                 {tagImageLength, S, 1, 1},
                                 {tagBitsPerSample, S, 1, 16},
                                 {tagStripByteCounts, L, 1, 4}};
        if (with_software) tags.push_back({tagSoftware, tiffASCII, 16, 12});
        return grey_page(tags, data);
    };
    // In the first case 0x05 brings six literals for a row of four: 5 and 6 are dropped and the
    // next row starts with 0xFD, four times 9. In the second, 0xFA is seven repeats, of which
    // three are dropped. The 4-bit samples 0, 15, 8 and 10 are spread over the full range by 17,
    // giving 0, 255, 136 and 170.
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::uint8_t> red;
    } kCases[] = {
        // A run that crosses the row's end is consumed whole; the next row starts after it.
        {"literal across the row end", packbits(4, 2, {0x05, 1, 2, 3, 4, 5, 6, 0xFD, 9}),
         {1, 2, 3, 4, 9, 9, 9, 9}},
        {"repeat across the row end", packbits(4, 2, {0xFA, 7, 0x03, 1, 2, 3, 4}),
         {7, 7, 7, 7, 1, 2, 3, 4}},
        {"runs of 128", packbits(128, 2, runs128), want128},
        {"-128 is no run", packbits(4, 1, {0x80, 0xFD, 3}), {3, 3, 3, 3}},
        {"two-bit palette of width 5",
         grey_page({{tagImageWidth, S, 1, 5},
                    {tagImageLength, S, 1, 1},
                    {tagBitsPerSample, S, 1, 2},
                    {tagPhotometricInterpretation, S, 1, tiffPhotoPalette},
                    {tagStripByteCounts, L, 1, 2},
                    {tagColorMap, S, 12, 10}},
                   pal2),
         {10, 20, 30, 40, 20}},
        {"four-bit grey", grey_page({{tagBitsPerSample, S, 1, 4}, {tagImageLength, S, 1, 1}},
                                    {0x0F, 0x8A}),
         {0, 255, 136, 170}},
        {"16-bit grey", grey16_page(grey16, false), {15, 255}},
        // Look@Molli writes 12-bit samples: 4095 is white.
        {"16-bit grey of Look@Molli", grey16_page(molli, true), {255, 255}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read_bytes(c.file);
        ASSERT_FALSE(r.abort);
        // Gathered in reading order, so a single comparison covers the values as well as the
        // number of pixels.
        std::vector<std::uint8_t> red;
        for (int y = 0; y < r.bitmap->Height(); ++y)
            for (int x = 0; x < r.bitmap->Width(); ++x)
                red.push_back(r.bitmap->GetPixelAsRGB(x, y).r);
        EXPECT_EQ(red, c.red);
    }
}

TEST(TiffWrite, RationalsAndPackBits) {
    // The denominator starts at 1000000 and comes down until the numerator fits in 32 bits: 5000.5
    // would need 5000500000, so it becomes 500050000 / 100000. Values too big even over 1 are held
    // at 2147483640, and a sign stays with the numerator.
    const struct {
        double v;
        std::int32_t num, den;
    } kRationals[] = {
        {1.0 / 3, 333333, 1000000}, {5000.5, 500050000, 100000}, {0, 0, 1000000},
        {-2.5, -2500000, 1000000},  {3e9, 2147483640, 1},        {1e300, 2147483640, 1}};
    for (const auto& c : kRationals) {
        SCOPED_TRACE(c.v);
        std::int32_t d = 0;
        // The numerator is the return value and the denominator comes back through the argument,
        // so d is looked at only after the call.
        EXPECT_EQ(RationalFromDouble(d, c.v), c.num);
        EXPECT_EQ(d, c.den);
    }
    auto pack = [](const Bytes& in) {
        platform::TMemoryStream s;
        bool abort = false;
        PackBitsEncodeRow(in.data(), static_cast<std::int64_t>(in.size()), s, abort);
        const auto* m = static_cast<const std::uint8_t*>(s.Memory());
        return Bytes(m, m + s.Size());
    };
    // Four equal bytes become a repeat, header 0xFD for -3, and the lone 9 a literal with header
    // 0.
    EXPECT_EQ(pack({7, 7, 7, 7, 9}), (Bytes{0xFD, 7, 0x00, 9}));
    // A pair stays inside the literal: four bytes in all, where a repeat packet followed by a
    // literal packet would also take four but need two packets.
    EXPECT_EQ(pack({7, 7, 9}), (Bytes{0x02, 7, 7, 9}));
    // 300 is split into 128 + 128 + 44, as one packet stands for at most 128 bytes; 0xD5 is -43
    // and so means 44 repeats.
    EXPECT_EQ(pack(Bytes(300, 5)), (Bytes{0x81, 5, 0x81, 5, 0xD5, 5}));
    Bytes literal(200);
    for (int i = 0; i < 200; ++i) literal[i] = static_cast<std::uint8_t>(i);
    const Bytes packed = pack(literal);
    // 200 bytes without a repeat take two literals, 128 and 72 bytes, with one header each. The
    // second header therefore lies at 129, and both hold their length less one.
    ASSERT_EQ(packed.size(), 202u);
    EXPECT_EQ(packed[0], 127);
    EXPECT_EQ(packed[129], 71);
}

// Bilevel rows whose bytes end packets at every bound (runs of 1 to 4 and 127 to 129 equal
// bytes, literals across 128) read in libtiff and ImageMagick as written.
TEST(TiffWrite, PackBitsRowsAtThePacketBoundsReadInPeers) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    Bytes row;
    // Each run is followed by one byte of another value, so that it ends at exactly n; without it
    // two runs could join and the bound would be missed.
    for (const int n : {1, 2, 3, 4, 127, 128, 129}) {
        row.insert(row.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(n * 37));
        row.push_back(static_cast<std::uint8_t>(n * 37 + 1));
    }
    // Neighbours differ by 7, so nothing repeats and the 300 bytes have to be cut into several
    // literals.
    for (int i = 0; i < 300; ++i) row.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    TPxBitmap pic;
    pic.SetMemoryThreshold(INT64_MAX);
    // Eight pixels a byte, so the pattern's bytes go straight into the rows: 401 bytes of runs and
    // 300 of literals give a width of 5608 pixels.
    pic.Allocate(static_cast<int>(row.size() * 8), 6, pxBW1);
    for (int y = 0; y < pic.Height(); ++y) {
        // Each row starts further into the pattern: a row of a single byte value comes too.
        std::memcpy(pic.ScanLine(y), row.data() + y, row.size() - y);
        // Fills the y bytes left at the end of the shifted row, so each row is fully defined; for
        // row 0 the length is 0 and nothing is written.
        std::memset(pic.ScanLine(y) + row.size() - y, y * 40, static_cast<std::size_t>(y));
    }
    TImagingIO io;
    io.SetAttachedPxBitmap(&pic);
    io.Params().TiffCompression = pxtcPackBits;
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    const std::string out = path_of("packbits-bounds.tif");
    io.SaveTIFFFile(out);
    ASSERT_FALSE(io.AbortFlag());
    io.SetAttachedPxBitmap(nullptr);
    EXPECT_EQ(capture("tiffinfo -D '" + out + "' >/dev/null"), "");
    // Shows that the file really uses PackBits, as a correct picture alone would also come from an
    // uncompressed file.
    EXPECT_NE(capture("tiffinfo '" + out + "'").find("PackBits"), std::string::npos);
    int w = 0, h = 0;
    Bytes ref;
    ASSERT_TRUE(magick_rgb(out, w, h, ref));
    ASSERT_EQ(w, pic.Width());
    ASSERT_EQ(h, pic.Height());
    // Counted and checked once at the end, since a broken packet could spoil most of the 33648
    // pixels and give as many messages. Only zero or not zero is compared, which is all a bilevel
    // pixel has to say.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += (ref[(static_cast<std::size_t>(y) * w + x) * 3] != 0) !=
                     (pic.GetPixelAsRGB(x, y).r != 0);
    EXPECT_EQ(wrong, 0);
}

TEST(TiffWrite, AlphaGreyDepthAndShortTexts) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap pic;
    fill_pattern(pic, 20, 10);
    // Alpha rises by 12 a column up to 228, so a column that is read wrongly gives another value;
    // column 10 holds the 120 that is asked for below.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) pic.SetAlpha(x, y, static_cast<std::uint8_t>(x * 12));
    pic.AlphaChannel()->SetFull(false);
    TImagingIO io;
    io.SetAttachedPxBitmap(&pic);
    io.Params().TiffCompression = pxtcPackBits;
    // With the final zero the text takes four bytes, the most the value field of an entry can
    // hold.
    io.Params().TiffPageName = "abc";  // three characters: inline
    const std::string out = path_of("alpha.tif");
    io.SaveTIFFFile(out);
    ASSERT_FALSE(io.AbortFlag());
    EXPECT_EQ(capture("tiffinfo -D '" + out + "' >/dev/null"), "");
    const std::string info = capture("tiffinfo '" + out + "'");
    // The alpha has to be declared as not multiplied into the colours; otherwise other programs
    // would treat the colour samples differently.
    EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;
    EXPECT_NE(info.find("PageName: abc"), std::string::npos) << info;
    EXPECT_EQ(capture("/usr/bin/convert '" + out + "' -format '%[fx:int(255*p{10,5}.a)]' info:"),
              "120");

    // Grey at 4 bits keeps the high bits of each level.
    TPxBitmap grey;
    grey.SetMemoryThreshold(INT64_MAX);
    grey.Allocate(16, 1, pxGray8);
    // Multiples of 17 have equal upper and lower halves, so cutting to four bits and spreading
    // back is exact: 8 * 17 = 136 is stored as 8 and comes back as 136.
    for (int x = 0; x < 16; ++x) grey.SetPixelByte(x, 0, static_cast<std::uint8_t>(x * 17));
    // The same io is used again, so its earlier settings stay in force; compression, depth and
    // samples are therefore set anew before this save.
    io.SetAttachedPxBitmap(&grey);
    io.Params().TiffCompression = pxtcNone;
    io.Params().BitsPerSample = 4;
    io.Params().SamplesPerPixel = 1;
    const std::string g4 = path_of("grey4.tif");
    io.SaveTIFFFile(g4);
    ASSERT_FALSE(io.AbortFlag());
    io.SetAttachedPxBitmap(nullptr);
    EXPECT_EQ(capture("tiffinfo '" + g4 + "' | grep -o 'Bits/Sample: [0-9]*'"), "Bits/Sample: 4\n");
    // Pixel 15 must come back as 255 and pixel 8 as 136. The 0.5 rounds to the nearest level
    // before int cuts the fraction off.
    EXPECT_EQ(capture("/usr/bin/convert '" + g4 +
                      "' -format '%[fx:int(255*p{15,0}.r+0.5)] %[fx:int(255*p{8,0}.r+0.5)]' info:"),
              "255 136");
}

}  // namespace

namespace {

// ---- Orientation ----

TEST(TiffRead, OrientationTurnsTheAlphaWithThePicture) {
    // A 3 x 2 RGBA page whose alpha repeats the red of its own pixel, so that a pixel whose
    // alpha is another pixel's shows at once.
    Bytes px;
    for (int i = 0; i < 6; ++i) {
        // The six values run from 10 to 210 in steps of 40 and none occurs twice, so a pixel whose
        // alpha was turned differently from its colour cannot match by chance.
        const auto v = static_cast<std::uint8_t>(40 * i + 10);
        px.insert(px.end(), {v, 7, 9, v});
    }
    for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        // Extra sample type 2 is alpha not multiplied into colour, which leaves the red sample as
        // stored. The single strip holds 3 x 2 pixels of four bytes, 24 in all.
        const Bytes file = build_tiff({{256, S, 1, 3},
                                       {257, S, 1, 2},
                                       {258, S, 1, 8},
                                       {262, S, 1, 2},
                                       {277, S, 1, 4},
                                       {338, S, 1, 2},
                                       {274, S, 1, orientation},
                                       {273, L, 1, 8},
                                       {279, L, 1, 24}},
                                      px);
        TPxBitmap pic;
        pic.SetMemoryThreshold(INT64_MAX);
        TImagingIO io;
        io.SetAttachedPxBitmap(&pic);
        // Without this switch the page could be delivered as stored, and alpha and colour would
        // agree without any turning.
        io.Params().TiffApplyOrientation = true;
        TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
        io.LoadTIFFStream(s);
        io.SetAttachedPxBitmap(nullptr);
        ASSERT_FALSE(io.AbortFlag());
        ASSERT_TRUE(pic.HasAlphaChannel());
        const TPxBitmap* alpha = pic.AlphaChannel();
        // Orientations 5 to 8 exchange rows and columns, so the 3 x 2 page becomes 2 x 3. This
        // also shows that the turn did take place for those four.
        ASSERT_EQ(pic.Width(), orientation >= 5 ? 2 : 3);
        // An alpha left at its old shape is caught here, before the loop reads it with the turned
        // picture's coordinates.
        ASSERT_EQ(alpha->Width(), pic.Width());
        ASSERT_EQ(alpha->Height(), pic.Height());
        for (int y = 0; y < pic.Height(); ++y)
            for (int x = 0; x < pic.Width(); ++x)
                EXPECT_EQ(int{pic.GetAlpha(x, y)}, int{pic.GetPixelRGB(x, y).r}) << x << "," << y;
    }
}

}  // namespace

namespace {

// ---- JPEG pages with alpha ----

TEST(TiffPeer, JpegPageWithAlphaReadsLikePillow) {
    if (!peer_files::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    // Pillow writes RGBA as four JPEG components (RGB, ExtraSamples unassociated alpha) and
    // gives its own decode as raw RGBA bytes.
    const std::string tif = path_of("rgba-jpeg.tif"), ref = path_of("rgba-jpeg.rgba");
    // The script is in double quotes for the shell, so the Python strings use single ones. All
    // four channels are gentle ramps within 0 to 255, up to 230, 225, 200 and 224. The reference
    // is decoded from the saved file and not taken from the source values, so JPEG loss does not
    // enter the comparison.
    ASSERT_TRUE(
        run("/usr/bin/python3 -c \"from PIL import Image\n"
            "im = Image.new('RGBA', (24, 16))\n"
            "im.putdata([(x * 10, y * 15, 200 - x * 5, 40 + x * 8) for y in range(16) "
            "for x in range(24)])\n"
            "im.save('" +
            tif + "', compression='jpeg')\n" + "open('" + ref + "', 'wb').write(Image.open('" +
            tif + "').convert('RGBA').tobytes())\""));
    const Bytes want = peer_files::read_file(ref);
    // The loop below indexes want without any checks, so its 1536 bytes have to be certain first.
    ASSERT_EQ(want.size(), 24u * 16 * 4);
    Loaded l = load(tif);
    ASSERT_TRUE(l.ok);
    ASSERT_TRUE(l.bitmap->HasAlphaChannel());
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const TRGB c = l.bitmap->GetPixelRGB(x, y);
            const std::uint8_t* q = &want[(static_cast<std::size_t>(y) * 24 + x) * 4];
            // Alpha is held to the same bound as the colours, as it went through the JPEG as a
            // fourth component and has its own chance to be lost or swapped.
            worst = std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]),
                              std::abs(c.b - q[2]), std::abs(l.bitmap->GetAlpha(x, y) - q[3])});
        }
    EXPECT_LE(worst, 1);

    // The same page with the start of its strip overwritten: no JPEG the codec can decode.
    Bytes broken = peer_files::read_file(tif);
    // Twelve bytes behind the 8-byte header are zeroed. The file keeps its length, and the load
    // must fail in the JPEG data and not return a partial or empty picture as good.
    std::fill(broken.begin() + 8, broken.begin() + 20, 0);
    peer_files::write_file(path_of("rgba-jpeg-broken.tif"), broken);
    EXPECT_FALSE(load(path_of("rgba-jpeg-broken.tif")).ok);
}

TEST(TiffPeer, JpegPageTheCodecRefusesLeavesNoPicture) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    // ImageMagick writes grey with alpha as two JPEG components, for which the JPEG codec has
    // no colour space: the page must not come back as a black picture.
    const struct {
        const char* name;
        const char* layout;
    } kCases[] = {{"strips", ""}, {"tiles", " -define tiff:tile-geometry=16x16"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string tif = path_of(std::string("grey-alpha-jpeg-") + c.name + ".tif");
        // An alpha of 50% is not opaque, so it carries information and is kept as the second
        // component. The layout text begins with its own space and is empty for strips.
        ASSERT_TRUE(run("convert -size 16x12 gradient: -alpha set -channel A -evaluate set 50% "
                        "+channel" +
                        std::string(c.layout) + " -compress JPEG " + tif));
        const Loaded l = load(tif);
        EXPECT_FALSE(l.ok);
        // Asked for separately, since ok is also false for an aborted read that did leave a bitmap
        // behind.
        EXPECT_TRUE(l.bitmap->IsEmpty());
    }
}

}  // namespace
