#include "io/tiff_codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
bool have_tool(const char* name) { return run(std::string("command -v ") + name); }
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

struct TempFolder {
    fs::path path;
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
const fs::path& work_dir() {
    static const TempFolder dir{fs::temp_directory_path() / ("trovane-tiff-test-" + std::to_string(getpid()))};
    static const bool ready = fs::create_directories(dir.path);
    (void)ready;
    return dir.path;
}
std::string path_of(const std::string& name) { return (work_dir() / name).string(); }

// A picture with smooth areas, edges and every channel in use.
void fill_pattern(TPxBitmap& b, int w, int h) {
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(x, y, TRGB{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>((x + y) * 3),
                                     static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 230 : y * 255 / h)});
}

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
    const std::string ppm = file + ".ref.ppm";
    if (!run("/usr/bin/convert '" + file + "[" + std::to_string(page) + "]' -alpha off -depth 8 ppm:'" + ppm + "'"))
        return false;
    const Bytes b = peer_files::read_file(ppm);
    int maxval = 0, consumed = 0;
    if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3) return false;
    rgb.assign(b.begin() + consumed + 1, b.end());
    return rgb.size() == static_cast<std::size_t>(w) * h * 3;
}

struct Loaded {
    bool ok = false;
    int pages = 0;
    std::unique_ptr<TPxBitmap> bitmap;
};
Loaded load(const std::string& file, int page = 0, bool native = false) {
    Loaded r;
    r.bitmap = std::make_unique<TPxBitmap>();
    r.bitmap->SetMemoryThreshold(INT64_MAX);
    TImagingIO io;
    io.SetAttachedPxBitmap(r.bitmap.get());
    io.Params().NativePixelFormat = native;
    io.Params().TiffImageIndex = page;
    r.pages = io.LoadTIFFFile(file);
    r.ok = !io.AbortFlag() && !r.bitmap->IsEmpty();
    io.SetAttachedPxBitmap(nullptr);
    return r;
}

// Largest difference of any sample between our decode and ImageMagick's.
int compare_with_magick(const std::string& file, int page = 0) {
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
            const std::uint8_t* q = &ref[(static_cast<std::size_t>(y) * w + x) * 3];
            worst = std::max({worst, std::abs(c.r - q[0]), std::abs(c.g - q[1]), std::abs(c.b - q[2])});
        }
    return worst;
}

bool have_peers() { return have_tool("tiffcp") && access("/usr/bin/convert", X_OK) == 0; }

// ---- Reading what libtiff and ImageMagick write ----

TEST(TiffPeer, LibtiffVariantsReadLikeImageMagick) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap src;
    fill_pattern(src, 67, 45);
    write_ppm(src, path_of("src.ppm"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") + "' -compress none '" + path_of("src.tif") + "'"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") + "' -monochrome -depth 1 -compress none '" + path_of("bw.tif") + "'"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") + "' -colorspace gray -compress none '" + path_of("grey.tif") + "'"));
    ASSERT_TRUE(run("/usr/bin/convert '" + path_of("src.ppm") + "' -colors 16 -type palette -compress none '" + path_of("pal.tif") + "'"));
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
        const std::string out = path_of(std::string("cp-") + c.name + ".tif");
        ASSERT_TRUE(run(std::string("tiffcp ") + c.options + " '" + path_of(c.source) + "' '" + out + "'"));
        EXPECT_LE(compare_with_magick(out), c.tolerance);
    }
}

TEST(TiffPeer, ImageMagickLayoutsReadLikeImageMagick) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap src;
    fill_pattern(src, 40, 30);
    write_ppm(src, path_of("im.ppm"));
    const struct {
        const char* name;
        const char* options;
    } kCases[] = {
        {"16-bit rgb", "-depth 16 -compress lzw"},
        {"16-bit grey", "-colorspace gray -depth 16 -compress none"},
        {"cmyk", "-colorspace cmyk -compress none"},
        {"cmyk 16-bit", "-colorspace cmyk -depth 16 -compress none"},  // colour conversions differ by 2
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
        ASSERT_TRUE(run("/usr/bin/convert '" + path_of("im.ppm") + "' " + c.options + " '" + out + "'"));
        EXPECT_LE(compare_with_magick(out), std::strstr(c.name, "cmyk") != nullptr ? 2 : 1);
    }
}

TEST(TiffPeer, GoImageTestdataReadsLikeImageMagick) {
    const fs::path dir = "/usr/share/gocode/src/golang.org/x/image/testdata";
    if (!fs::is_directory(dir) || !have_peers()) GTEST_SKIP() << "golang-golang-x-image-dev or ImageMagick is not installed";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".tiff") continue;
        SCOPED_TRACE(name);
        int w = 0, h = 0;
        Bytes ref;
        if (!magick_rgb(entry.path().string(), w, h, ref)) continue;
        ++files;
        Loaded l = load(entry.path().string());
        // Compressions and layouts we do not decode are refused, never misread.
        if (!l.ok) continue;
        EXPECT_LE(compare_with_magick(entry.path().string()), 1);
    }
    EXPECT_GT(files, 0);
}

// ---- Writing: every compression of the TIF options, checked by libtiff and ImageMagick ----

TEST(TiffWrite, EveryCompressionPassesTiffinfoAndReadsBack) {
    if (!have_peers()) GTEST_SKIP() << "libtiff-tools or ImageMagick is not installed";
    TPxBitmap colour;
    fill_pattern(colour, 300, 190);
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
        pic.Assign(colour);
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
        ASSERT_EQ(w, pic.Width());
        ASSERT_EQ(h, pic.Height());
        // What ImageMagick reads equals what we read back, and (lossless cases) the source.
        EXPECT_LE(compare_with_magick(out), 1);
        if (c.bits >= 8 && c.samples == 3 && c.compression != pxtcJpeg) {
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const TRGB s = colour.GetPixelRGB(x, y);
                    const std::uint8_t* q = &ref[(static_cast<std::size_t>(y) * w + x) * 3];
                    worst = std::max({worst, std::abs(s.r - q[0]), std::abs(s.g - q[1]), std::abs(s.b - q[2])});
                }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

}  // namespace
