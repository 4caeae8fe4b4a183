/*
 * Checks ReadJ2000 and WriteJ2000 with round trips, with files that OpenJPEG builds in memory,
 * with hand-made headers that have to be refused for a named reason, with damaged files and with
 * the command-line tools of OpenJPEG and ImageMagick. A picture usually goes through write_j2k or
 * opj_file into a byte vector and comes back through read_j2k. Both wrappers make a fresh Call,
 * whose flag the codec raises on failure. A TIOParamsVals carries options into a write and the
 * file's properties out of a read. The peer tests are skipped where OpenJPEG's tools are absent.
 */
#include "io/lib/j2k_codec.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/j2k_adapter.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;

namespace {

using peer_files::have;
using peer_files::run;

using testkit::Bytes;

// The progress object points at this object's own `abort`, so a Call has to stay where it was
// made: a copy's progress would still point at the first one's flag.
struct Call {
    bool abort = false;
    TPxIOProgress progress;
    Call() { progress.AbortFlag = &abort; }
};

Bytes stream_bytes(platform::TMemoryStream& s) {
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    // An empty stream gives an empty vector, which the tests take to mean that nothing was
    // written.
    return Bytes(p, p + s.Size());
}

// A pxRGB24 test picture: smooth ramps with some texture, stored blue, green, red.
void make_picture(TPxBitmap& b, int w, int h) {
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // For w = 64 the last column gives 63 * 255 / 63 = 255. The max() keeps a picture one
            // pixel wide from dividing by zero.
            row[3 * x + 2] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            // Blue wraps around, so it has sharp edges where red and green are smooth: in row 0,
            // column 36 gives 252 and column 37 gives 259 % 256 = 3.
            row[3 * x] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
        }
    }
}

// `p` is not const because the writer may change it; the one-bit test looks at what it left there.
// A refused or aborted write comes back as an empty vector.
Bytes write_j2k(TPxBitmap& b, TIOParamsVals& p, std::int32_t format, bool* aborted = nullptr) {
    platform::TMemoryStream out;
    Call c;
    WriteJ2000(out, b, p, c.progress, format);
    if (aborted != nullptr) *aborted = c.abort;
    return stream_bytes(out);
}

// Returns false when the reader raised the abort flag. The picture and the parameters belong to
// the caller, so a test can look at what a refused read did to them.
bool read_j2k(const Bytes& file, TPxBitmap& b, TIOParamsVals& p, bool params_only = false,
              const char** refusal = nullptr) {
    TPxMemStream in(file.data(), static_cast<std::int64_t>(file.size()));
    Call c;
    ReadJ2000(in, b, p, c.progress, params_only);
    // The pointer is used after this Call is gone, so Refusal has to point at text that outlives
    // it, such as a literal.
    if (refusal != nullptr) *refusal = c.progress.Refusal;
    return !c.abort;
}

// Red, green, blue of pixel (x, y) of a pxRGB24 picture.
std::array<int, 3> rgb_at(TPxBitmap& b, int x, int y) {
    const std::uint8_t* row = b.ScanLine(y);
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

// A file made by OpenJPEG itself from component planes: for colour spaces and layouts our
// writer never produces (YCbCr, subsampled chroma).
struct Plane {
    // The distance between samples in picture pixels: 2 means one sample for two columns or two
    // rows.
    int dx = 1, dy = 1;
    std::vector<int> samples;  // ceil(w / dx) x ceil(h / dy)
    int prec = 8;
};
// The planes' sample counts must match the geometry, since they are copied by their own length
// into buffers sized from w, h and the steps.
Bytes opj_file(int w, int h, const std::vector<Plane>& planes, OPJ_COLOR_SPACE space, bool jp2) {
    std::vector<opj_image_cmptparm_t> cp(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        cp[i] = opj_image_cmptparm_t{};
        cp[i].dx = static_cast<OPJ_UINT32>(planes[i].dx);
        cp[i].dy = static_cast<OPJ_UINT32>(planes[i].dy);
        // Rounded up, so that a partly covered last step still has its sample: w = 5 at step 2
        // gives (5 + 1) / 2 = 3.
        cp[i].w = static_cast<OPJ_UINT32>((w + planes[i].dx - 1) / planes[i].dx);
        cp[i].h = static_cast<OPJ_UINT32>((h + planes[i].dy - 1) / planes[i].dy);
        cp[i].prec = static_cast<OPJ_UINT32>(planes[i].prec);
    }
    j2k::Image img(opj_image_create(static_cast<OPJ_UINT32>(planes.size()), cp.data(), space));
    // The image's extent is in picture pixels, not in samples of a subsampled plane.
    img->x1 = static_cast<OPJ_UINT32>(w);
    img->y1 = static_cast<OPJ_UINT32>(h);
    for (std::size_t i = 0; i < planes.size(); ++i)
        for (std::size_t k = 0; k < planes[i].samples.size(); ++k)
            img->comps[i].data[k] = planes[i].samples[k];
    opj_cparameters_t par;
    opj_set_default_encoder_parameters(&par);
    par.tcp_numlayers = 1;
    // Rate 0 asks OpenJPEG for a lossless layer, so the tests can expect exact sample values after
    // decoding.
    par.tcp_rates[0] = 0;
    par.cp_disto_alloc = 1;
    // Two resolutions mean a single wavelet split, enough for planes of a few samples.
    par.numresolution = 2;
    platform::TMemoryStream out;
    bool aborting = false;
    j2k::CallContext ctx;
    // The context holds plain pointers to `out` and `aborting`, so both are declared before the
    // codec and the stream and outlive them.
    ctx.stream = &out;
    ctx.aborting = &aborting;
    j2k::Codec codec(opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    j2k::QuietMessages(codec.get(), ctx);
    EXPECT_TRUE(opj_setup_encoder(codec.get(), &par, img.get()));
    j2k::Stream s = j2k::OpenWriteStream(ctx);
    EXPECT_TRUE(opj_start_compress(codec.get(), img.get(), s.get()) &&
                opj_encode(codec.get(), s.get()) && opj_end_compress(codec.get(), s.get()));
    // The stream is closed before the bytes are copied, so nothing can still be on its way to
    // `out`.
    s.reset();
    return stream_bytes(out);
}

// The count is rounded up as in opj_file, and the two must agree: 2000 pixels at step 255 give
// 2254 / 255 = 8 samples a side.
Plane filled(int w, int h, int dx, int dy, int v, int prec = 8) {
    Plane p;
    p.dx = dx;
    p.dy = dy;
    p.prec = prec;
    p.samples.assign(static_cast<std::size_t>(((w + dx - 1) / dx) * ((h + dy - 1) / dy)), v);
    return p;
}

// A bare code stream's first bytes: SOC, then a SIZ marker for the given geometry.
Bytes siz_header(std::uint32_t w, std::uint32_t h, std::uint32_t tile, int comps, int prec) {
    // Two markers of 2 bytes, the SIZ segment of 38 bytes plus 3 for a component, then 16 zero
    // bytes in place of further markers. The image and tile offsets are left at 0, so the picture
    // starts at the grid's origin.
    Bytes b(4 + 38 + 3 * comps + 16, 0);
    put_be16(b.data(), 0xFF4F);
    put_be16(b.data() + 2, 0xFF51);
    // The length counts itself and the component records but not the marker before it: 41 for one
    // component.
    put_be16(b.data() + 4, static_cast<std::uint32_t>(38 + 3 * comps));
    put_be32(b.data() + 8, w);
    put_be32(b.data() + 12, h);
    put_be32(b.data() + 24, tile);
    put_be32(b.data() + 28, tile);
    put_be16(b.data() + 40, static_cast<std::uint32_t>(comps));
    for (int i = 0; i < comps; ++i) {
        // The precision is stored less one, so 8 bits are written as 7. The two bytes after it are
        // the horizontal and vertical steps.
        b[42 + 3 * i] = static_cast<std::uint8_t>(prec - 1);
        b[43 + 3 * i] = 1;
        b[44 + 3 * i] = 1;
    }
    return b;
}

// A JP2 box: length, type, content.
Bytes box(const char* type, const Bytes& content) {
    Bytes b;
    // The length includes the 8 bytes of length and type, so a box without content says 8.
    testkit::append_be32(b, static_cast<std::uint32_t>(8 + content.size()));
    // Copies four characters without looking for the end of the string, so `type` must have at
    // least four.
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// The JP2 signature box, then the given boxes.
Bytes jp2_of(const std::vector<Bytes>& boxes) {
    Bytes b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    for (const Bytes& x : boxes) b.insert(b.end(), x.begin(), x.end());
    return b;
}

// A palette box of one entry and `columns` 8-bit columns.
Bytes pclr(int columns) {
    // The first two bytes are the entry count, 1, and the third is the column count. The run of
    // sevens then serves twice: one per column as its depth less one, and one per column as the
    // entry's value. Three columns make 3 + 6 = 9 bytes.
    Bytes c = {0, 1, static_cast<std::uint8_t>(columns)};
    c.insert(c.end(), 2 * static_cast<std::size_t>(columns), 7);
    return box("pclr", c);
}

// ---- Tables, index mapping, option text ----

TEST(J2kCodec, YCbCrTablesAndSampleReduction) {
    // The tables are indexed by the raw chroma sample, with 128 as the neutral middle: entry 255
    // stands for +127 and entry 0 for -128.
    const TPxYCbCrTables& t = YCbCrTables();
    EXPECT_EQ(t.CrToR[128], 0);
    EXPECT_EQ(t.CrToR[255], 178);  // Round(127 x 1.402)
    EXPECT_EQ(t.CbToB[0], -227);   // Round(-128 x 1.772)
    EXPECT_EQ(t.CrToG[255], -91);  // -Round(127 x 0.7141362)
    EXPECT_EQ(t.CbToG[255], -44);  // -Round(127 x 0.3441363)
    // Deeper samples lose their low bits and shallower ones are shifted up: 0x7F5 >> 4 = 0x7F, 15
    // << 4 = 240. A one-bit 1 therefore becomes 128, not 255.
    EXPECT_EQ(J2kSampleTo8(0x7F5, 12), 0x7F);
    EXPECT_EQ(J2kSampleTo8(15, 4), 240);
    EXPECT_EQ(J2kSampleTo8(1, 1), 128);
    EXPECT_EQ(J2kSampleTo8(0xABCD, 16), 0xAB);
    // Column 5 at step 2 lies on sample 5 / 2 = 2. Rounding down instead of towards zero would
    // turn the -3 below into -2.
    EXPECT_EQ(J2KGridIndex(5, 0, 2), 2);
    EXPECT_EQ(J2KGridIndex(-3, 0, 2), -1);  // towards zero
}

TEST(J2kCodec, OptionTextAndItsMapping) {
    TIOParamsVals p(nullptr);
    EXPECT_EQ(J2kOptionText(p), "rate=1 prg=lrcp");
    p.J2kRate = 0.5;
    p.J2kProgression = pxkpRlcp;
    EXPECT_EQ(J2kOptionText(p), "rate=0.5 prg=rlcp");

    j2k::EncoderOptions o;
    ASSERT_TRUE(j2k::ParseOptions("rate=0,25 prg=rlcp", o));  // either decimal separator
    EXPECT_DOUBLE_EQ(o.Rate, 0.25);
    EXPECT_EQ(o.Progression, pxkpRlcp);
    // OpenJPEG wants a compression ratio, the inverse of the rate: 1 / 0.25 = 4. It takes 0 for
    // lossless, which is what rates of 1 and above become.
    EXPECT_FLOAT_EQ(j2k::RatioOfRate(0.25), 4.0f);
    EXPECT_EQ(j2k::RatioOfRate(1.0), 0.0f);  // lossless
    EXPECT_EQ(j2k::RatioOfRate(3.0), 0.0f);
    for (const char* bad : {"rate=x", "rate=nan", "rate=inf", "prg=cprl"})
        EXPECT_FALSE(j2k::ParseOptions(bad, o)) << bad;
    // Quality 0 or below asks for the smallest file, not for a failed save.
    for (const char* lowest : {"rate=0", "rate=-1", "rate=1e-300"}) {
        // The rate is raised to kLowestRate because its inverse is needed later: 0 would divide by
        // zero, and 1e-300 would give a ratio of 1e300, beyond a float.
        ASSERT_TRUE(j2k::ParseOptions(lowest, o)) << lowest;
        EXPECT_EQ(o.Rate, j2k::kLowestRate) << lowest;
    }
}

TEST(J2kCodec, SignatureTests) {
    Bytes jp2 = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    TPxMemStream a(jp2.data(), 12);
    EXPECT_TRUE(IsJP2(a));
    // The test has to put the stream back where it was, so that a reader can start from the
    // signature.
    EXPECT_EQ(a.Position(), 0);
    jp2[3] = 13;
    TPxMemStream b(jp2.data(), 12);
    EXPECT_FALSE(IsJP2(b));
    Bytes cs = {0xFF, 0x4F, 0xFF, 0x51};
    TPxMemStream c(cs.data(), 4);
    EXPECT_TRUE(IsJ2K(c));
    cs[3] = 0x52;
    TPxMemStream d(cs.data(), 4);
    EXPECT_FALSE(IsJ2K(d));
}

// ---- Round trips through our writer ----

TEST(J2kCodec, LosslessRoundTripsBothFormats) {
    for (std::int32_t format : {kJ2kFormatJp2, kJ2kFormatCodeStream}) {
        // Odd sides make the wavelet's halves unequal. The untouched parameters ask for rate 1,
        // which is lossless, so the rows can be compared byte for byte.
        TPxBitmap src, back;
        make_picture(src, 37, 23);
        TIOParamsVals p(nullptr);
        const Bytes file = write_j2k(src, p, format);
        ASSERT_FALSE(file.empty());
        TPxMemStream probe(file.data(), static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(IsJP2(probe), format == kJ2kFormatJp2);
        TIOParamsVals q(nullptr);
        ASSERT_TRUE(read_j2k(file, back, q));
        EXPECT_EQ(q.Width, 37);
        EXPECT_EQ(q.Height, 23);
        EXPECT_EQ(q.BitsPerSample, 8);
        EXPECT_EQ(q.SamplesPerPixel, 3);
        ASSERT_EQ(back.PixelFormat(), pxRGB24);
        // Compares the 37 * 3 bytes of pixels and leaves out what may pad the row.
        for (int y = 0; y < 23; ++y)
            ASSERT_EQ(std::memcmp(src.ScanLine(y), back.ScanLine(y), 37 * 3), 0) << "row " << y;
    }
}

TEST(J2kCodec, GreySixteenBitPictures) {
    TPxBitmap src, back;
    make_picture(src, 20, 10);
    TIOParamsVals p(nullptr);
    p.J2kColorSpace = pxkcGray;
    p.BitsPerSample = 16;
    ASSERT_TRUE(read_j2k(write_j2k(src, p, kJ2kFormatJp2), back, p));
    EXPECT_EQ(p.BitsPerSample, 16);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    // v x 65535 / 255 = 257 v: its top byte is v again.
    const auto px = rgb_at(back, 7, 3);
    const auto s = rgb_at(src, 7, 3);
    // The division cuts and does not round, and the writer has to do the same to match. The source
    // pixel here is red 93, green 85, blue 88.
    const int g = (s[0] * GrayWeightR + s[1] * GrayWeightG + s[2] * GrayWeightB) / 100;
    EXPECT_EQ(px[0], g);
    EXPECT_EQ(px[1], g);
}

// One bit a sample, as a black-and-white picture or a colour one asked for at one bit: one
// 8-bit grey component of 0 and 255, whose black and white survive the default rate.
TEST(J2kCodec, OneBitPicturesAreEightBitBlackAndWhite) {
    constexpr int kW = 64, kH = 48;
    // Blocks of 3 x 4 pixels with a white diagonal one pixel wide, which is the detail that lossy
    // coding is likeliest to lose. At (3, 3) the block is black, 1 + 0 being odd, but the diagonal
    // makes the pixel white.
    auto white_at = [](int x, int y) { return (x / 3 + y / 4) % 2 == 0 || x == y; };
    TPxBitmap bw;
    bw.Allocate(kW, kH, pxBW1);
    for (int y = 0; y < kH; ++y) {
        // Clears the whole row, with whatever lies past the last pixel, before the bits are set
        // one by one.
        std::memset(bw.ScanLine(y), 0, static_cast<std::size_t>(bw.RowLen()));
        for (int x = 0; x < kW; ++x) SetRowBit(bw.ScanLine(y), x, white_at(x, y));
    }
    TPxBitmap colour;  // the same pattern in two colours either side of the average
    colour.Allocate(kW, kH, pxRGB24);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool white = white_at(x, y);
            std::uint8_t* px = colour.ScanLine(y) + 3 * x;
            // Red is above 128 in both colours (240 and 200), so a writer that judged by red alone
            // would turn the whole picture white.
            px[0] = white ? 90 : 10;    // blue
            px[1] = white ? 250 : 20;   // green
            px[2] = white ? 240 : 200;  // red
        }
    const struct {
        const char* name;
        TPxBitmap* picture;
        double rate;
    } kCases[] = {
        {"black and white, lossless", &bw, 1.0},
        {"black and white, quality 75", &bw, 0.75},
        {"black and white, quality 50", &bw, 0.5},
        {"colour at one bit, quality 75", &colour, 0.75},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals q(nullptr);
        // RGB is asked for, yet one bit a sample takes precedence: the file must come back with a
        // single component.
        q.J2kColorSpace = pxkcRgb;
        q.BitsPerSample = 1;
        q.J2kRate = c.rate;
        const Bytes file = write_j2k(*c.picture, q, kJ2kFormatJp2);
        ASSERT_FALSE(file.empty());
        TIOParamsVals r(nullptr);
        TPxBitmap back;
        ASSERT_TRUE(read_j2k(file, back, r));
        EXPECT_EQ(r.SamplesPerPixel, 1);
        EXPECT_EQ(r.BitsPerSample, 8);
        ASSERT_EQ(back.PixelFormat(), pxRGB24);
        int wrong = 0;
        // Lossy coding may move samples off 0 and 255, so a pixel just has to land on its own side
        // of 128.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                wrong += (rgb_at(back, x, y)[0] >= 128) != white_at(x, y) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
    }
    // The parameters say what a black-and-white picture is.
    TIOParamsVals q(nullptr);
    q.J2kColorSpace = pxkcRgb;
    // The writer corrects the caller's parameters: RGB goes in and grey at one bit comes out,
    // because the source is pxBW1.
    write_j2k(bw, q, kJ2kFormatJp2);
    EXPECT_EQ(q.J2kColorSpace, pxkcGray);
    EXPECT_EQ(q.BitsPerSample, 1);
}

TEST(J2kCodec, QualityZeroOrBelowWritesTheSmallestFile) {
    TPxBitmap src, back;
    make_picture(src, 40, 30);
    for (double rate : {0.0, -0.5}) {
        SCOPED_TRACE(rate);
        TIOParamsVals p(nullptr);
        p.J2kRate = rate;
        // Starts as true, so that the check below fails unless write_j2k really reports the
        // outcome.
        bool aborted = true;
        const Bytes file = write_j2k(src, p, kJ2kFormatJp2, &aborted);
        EXPECT_FALSE(aborted);
        // The raw picture takes 40 * 30 * 3 = 3600 bytes.
        EXPECT_LT(file.size(), 1000u);
        TIOParamsVals q(nullptr);
        ASSERT_TRUE(read_j2k(file, back, q));
        EXPECT_EQ(back.Width(), 40);
    }
}

TEST(J2kCodec, ParamsOnlyLeavesThePictureAlone) {
    TPxBitmap src, back;
    make_picture(src, 9, 4);
    TIOParamsVals p(nullptr);
    const Bytes file = write_j2k(src, p, kJ2kFormatJp2);
    // Differs from the file in both size and pixel format, so that either kind of change would
    // show.
    back.Allocate(2, 2, pxGray8);
    TIOParamsVals q(nullptr);
    // A value left over from earlier use; the read has to replace it with the default.
    q.SetXDpi(72);
    ASSERT_TRUE(read_j2k(file, back, q, true));
    EXPECT_EQ(back.Width(), 2);
    EXPECT_EQ(back.PixelFormat(), pxGray8);
    EXPECT_EQ(q.Width, 9);
    EXPECT_EQ(q.Height, 4);
    EXPECT_EQ(q.XDpi, DefaultDpiX);
}

// ---- Colour rules of files we do not write ----

TEST(J2kCodec, YCbCrImagesAndSubsampledChroma) {
    // Y = Cb = Cr = 128 is grey 128; Y = 255, Cr = 255, Cb = 128 is red 255, green 164.
    Plane y = filled(4, 2, 1, 1, 128), cb = filled(4, 2, 1, 1, 128), cr = filled(4, 2, 1, 1, 128);
    y.samples[1] = 255;
    cr.samples[1] = 255;
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(read_j2k(opj_file(4, 2, {y, cb, cr}, OPJ_CLRSPC_SYCC, true), b, p));
    EXPECT_EQ(rgb_at(b, 0, 0), (std::array<int, 3>{128, 128, 128}));
    // With the table values, red is 255 + 178, held at 255, green is 255 - 91 = 164 and blue is
    // 255 + 0.
    EXPECT_EQ(rgb_at(b, 1, 0), (std::array<int, 3>{255, 164, 255}));

    // Chroma of step 2: picture column 5 takes chroma column 2.
    Plane y2 = filled(8, 2, 1, 1, 128), cb2 = filled(8, 2, 2, 2, 128),
          cr2 = filled(8, 2, 2, 2, 128);
    // The chroma planes are 4 x 1 samples, so sample 2 covers columns 4 and 5 in both rows. Red
    // there is 128 + 178, held at 255, and stays 128 elsewhere.
    cr2.samples[2] = 255;
    TPxBitmap s;
    // No colour space is named here, so the reader has to tell YCbCr from the subsampled second
    // and third components.
    ASSERT_TRUE(read_j2k(opj_file(8, 2, {y2, cb2, cr2}, OPJ_CLRSPC_UNSPECIFIED, false), s, p));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(rgb_at(s, x, 1)[0], x / 2 == 2 ? 255 : 128) << x;
}

TEST(J2kCodec, OtherColourSpacesAreRefused) {
    TPxBitmap b;
    b.Allocate(3, 3, pxGray8);
    TIOParamsVals p(nullptr);
    // A four-component JP2 whose colour box names CMYK (enumerated space 12).
    const Plane c = filled(4, 4, 1, 1, 7);
    Bytes file = opj_file(4, 4, {c, c, c, c}, OPJ_CLRSPC_SRGB, true);
    const std::string text(file.begin(), file.end());
    const std::size_t colr = text.find("colr");
    ASSERT_NE(colr, std::string::npos);
    // The enumerated space follows the four letters of the type and three one-byte fields, hence 4
    // + 3 = 7.
    put_be32(file.data() + colr + 7, 12);
    // The same file without the patch loads, which shows that the refusal below comes from the
    // colour space and not from the fourth component.
    ASSERT_TRUE(read_j2k(opj_file(4, 4, {c, c, c, c}, OPJ_CLRSPC_SRGB, true), b, p));
    // The load above replaced the picture, so the 3 x 3 one is set up again; its width tells
    // whether the refused read touched it.
    b.Allocate(3, 3, pxGray8);
    EXPECT_FALSE(read_j2k(file, b, p));
    EXPECT_EQ(b.Width(), 3);
}

// ---- Faults and hostile files ----

TEST(J2kCodec, WriterRefusesDepthsItCannotCode) {
    // Other tests write at 1 and at 16 bits, so 0 and 17 lie just outside the accepted range.
    for (int bits : {0, 17, 32}) {
        TPxBitmap src;
        make_picture(src, 8, 8);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = bits;
        bool aborted = false;
        EXPECT_TRUE(write_j2k(src, p, kJ2kFormatJp2, &aborted).empty()) << bits;
        EXPECT_TRUE(aborted) << bits;
    }
}

TEST(J2kCodec, AbortedWriteWritesNothing) {
    TPxBitmap src;
    make_picture(src, 16, 16);
    TIOParamsVals p(nullptr);
    platform::TMemoryStream out;
    Call c;
    c.progress.OnProgress = [&](platform::TObject*, int per) {
        // Raised from inside the progress callback, so the abort arrives while the write is under
        // way.
        if (per >= 50) c.abort = true;
    };
    WriteJ2000(out, src, p, c.progress, kJ2kFormatJp2);
    EXPECT_TRUE(c.abort);
    // The stream must not hold part of a file, so coded data may not reach it before the writer
    // knows that it was not aborted.
    EXPECT_EQ(out.Size(), 0);
}

// Each file and the check that refuses it, the header checks first.
TEST(J2kCodec, RefusalsNameTheirCheck) {
    Bytes bad_length = siz_header(16, 16, 16, 1, 8);
    // One component needs a length of 38 + 3 = 41, so 40 contradicts the component count.
    put_be16(bad_length.data() + 4, 40);
    Bytes no_area = siz_header(16, 16, 16, 1, 8);
    put_be32(no_area.data() + 16, 16);  // the image's left edge on its right one
    Bytes zero_step = siz_header(16, 16, 16, 1, 8);
    // Byte 43 is the first component's horizontal step, which the reader would otherwise divide
    // by.
    zero_step[43] = 0;
    // 8 x 8 samples for a 2000 x 2000 picture (sound in itself: OpenJPEG decodes it).
    const Bytes far_steps =
        opj_file(2000, 2000, {filled(2000, 2000, 255, 255, 90)}, OPJ_CLRSPC_GRAY, false);
    TPxBitmap src;
    make_picture(src, 8, 8);
    TIOParamsVals wp(nullptr);
    Bytes box_past_end = write_j2k(src, wp, kJ2kFormatJp2);
    // The signature box takes 12 bytes, so the next box's length field starts at offset 12.
    put_be32(box_past_end.data() + 12, 0x7FFFFFF0);  // the "ftyp" box after the signature
    // A JP2 whose colour box names CMYK (enumerated space 12).
    const Plane c4 = filled(4, 4, 1, 1, 7);
    Bytes cmyk = opj_file(4, 4, {c4, c4, c4, c4}, OPJ_CLRSPC_SRGB, true);
    const std::size_t colr = std::string(cmyk.begin(), cmyk.end()).find("colr");
    put_be32(cmyk.data() + colr + 7, 12);
    // 2^26 samples: within the cap, unless a palette makes three components of the one.
    const Bytes samples_2_26 = siz_header(8192, 8192, 8192, 1, 8);
    // A file should be sound up to its one fault, since a check that fails earlier would put its
    // own name in the refusal. So 40000 x 40000 = 1.6e9 pixels trips the picture cap, while 30000
    // x 30000 = 9e8 gets past it and is stopped for its 2.7e9 samples. A new case has to be sized
    // against the other limits in the same way.
    const struct {
        const char* name;
        Bytes file;
        const char* refusal;
    } kCases[] = {
        {"no signature", {'n', 'o', 't', ' ', 'j', '2', 'k', 0}, "not JPEG 2000"},
        {"marker cut short", Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 41}, "read past the end"},
        {"too many components", siz_header(16, 16, 16, 300, 8), "kMaxJ2kComponents"},
        {"marker length against components", bad_length, "size marker length"},
        {"no area", no_area, "empty picture"},
        {"sides past the picture cap", siz_header(2000000, 16, 2000000, 1, 8), "SidesAllowed"},
        {"area past the picture cap", siz_header(40000, 40000, 40000, 1, 8), "SidesAllowed"},
        {"tile size 0", siz_header(16, 16, 0, 1, 8), "tile grid"},
        // 16384 tiles: too many only for three components.
        {"tiles times components", siz_header(4096, 4096, 32, 3, 8), "kMaxJ2kTileComponents"},
        {"precision above 32", siz_header(16, 16, 16, 1, 33), "kMaxJ2kPrecision"},
        {"component step 0", zero_step, "component step"},
        {"picture far past its samples", far_steps, "kMaxJ2kUpsampling"},
        {"too many samples", siz_header(30000, 30000, 30000, 3, 8), "kMaxJ2kSamples"},
        {"palette of three columns", jp2_of({box("jp2h", pclr(3)), box("jp2c", samples_2_26)}),
         "kMaxJ2kSamples"},
        {"box past the end", box_past_end, "box past the end"},
        {"box past its parent", jp2_of({box("jp2h", Bytes{0, 0, 0, 64, 'p', 'c', 'l', 'r'})}),
         "box past its parent"},
        {"no code stream", jp2_of({box("jp2h", pclr(1))}), "no code stream"},
        {"a size marker and nothing else", siz_header(16, 16, 16, 1, 8), "library error"},
        {"CMYK", cmyk, "colour space"},
        {"sRGB of one component", opj_file(4, 4, {c4}, OPJ_CLRSPC_SRGB, true),
         "missing colour component"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxBitmap b;
        // A small picture already in place shows that a refused file leaves the caller's picture
        // as it was.
        b.Allocate(3, 3, pxGray8);
        TIOParamsVals p(nullptr);
        const char* refusal = nullptr;
        EXPECT_FALSE(read_j2k(c.file, b, p, false, &refusal));
        EXPECT_STREQ(refusal, c.refusal);
        EXPECT_EQ(b.Width(), 3);
    }
    // Without the palette the same code stream passes the header checks.
    const char* refusal = nullptr;
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    // With one column the count stays at 2^26, so the file gets as far as OpenJPEG, which fails
    // because no coded data follows the size marker.
    EXPECT_FALSE(
        read_j2k(jp2_of({box("jp2h", pclr(1)), box("jp2c", samples_2_26)}), b, p, false, &refusal));
    EXPECT_STREQ(refusal, "library error");
}

TEST(J2kCodec, TruncatedAndDamagedFilesNeverCrash) {
    TPxBitmap src;
    make_picture(src, 33, 17);
    TIOParamsVals p(nullptr);
    p.J2kRate = 0.3;
    for (std::int32_t format : {kJ2kFormatJp2, kJ2kFormatCodeStream}) {
        const Bytes file = write_j2k(src, p, format);
        // Starts at length 0, so an empty file is tried too. The step of 7 keeps the number of
        // decodes down while the cuts still fall at varied places within markers and boxes.
        for (std::size_t n = 0; n < file.size(); n += 7) {
            Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            TPxBitmap b;
            TIOParamsVals q(nullptr);
            // The result is not looked at, since a shortened file may still decode in part; the
            // test is that the call returns.
            read_j2k(cut, b, q);
        }
        for (std::size_t i = 0; i < file.size(); i += 5) {
            Bytes bad = file;
            // The mask flips four bits, so the byte is sure to change whatever it was.
            bad[i] ^= 0x5A;
            TPxBitmap b;
            TIOParamsVals q(nullptr);
            read_j2k(bad, b, q);
        }
    }
}

TEST(J2kCodec, FrontEndSavesAndLoadsThroughTheCodecTable) {
    TImagingIO io;
    TPxBitmap pic;
    make_picture(pic, 12, 6);
    io.SetAttachedPxBitmap(&pic);
    platform::TMemoryStream out;
    io.SaveJP2Stream(out);
    ASSERT_FALSE(io.AbortFlag());
    TPxBitmap back;
    TImagingIO reader;
    reader.SetAttachedPxBitmap(&back);
    // Back to the first byte of the saved file, where the signature is.
    out.SetPosition(0);
    reader.LoadJP2Stream(out);
    ASSERT_FALSE(reader.AbortFlag());
    EXPECT_EQ(back.Width(), 12);
    EXPECT_EQ(reader.Params().FileFormat, fidJp2);
}

// ---- Peer checks: OpenJPEG's and ImageMagick's tools ----

struct Pnm {
    // The samples are kept at 8 bits whatever maxval says; read_pnm reduces deeper ones as it
    // loads them.
    int w = 0, h = 0, channels = 0, maxval = 0;
    std::vector<int> samples;
};

// P5 / P6 as opj_decompress writes them (single blanks, one header line each).
bool read_pnm(const fs::path& f, Pnm& out) {
    const Bytes b = peer_files::read_file(f);
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return false;
    out.channels = b[1] == '6' ? 3 : 1;
    std::size_t i = 2;
    // Width, height and maxval, in the order of the header. For each, blanks and comment lines are
    // skipped and then its digits are gathered.
    int fields[3] = {};
    for (int& v : fields) {
        for (;;) {
            while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t'))
                ++i;
            if (i >= b.size() || b[i] != '#') break;
            while (i < b.size() && b[i] != '\n') ++i;  // a comment line
        }
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') v = v * 10 + (b[i++] - '0');
    }
    // Steps over exactly one blank after maxval. Skipping more could swallow pixels, as a sample
    // may have the same value as a blank.
    ++i;
    out.w = fields[0];
    out.h = fields[1];
    out.maxval = fields[2];
    // Above 255 a sample takes two bytes, high byte first, and the high one is kept: 0x1234
    // becomes 0x12. Our reader reduces 16-bit samples the same way, so the two can be compared.
    const std::size_t bytes = out.maxval > 255 ? 2 : 1;
    const std::size_t n = static_cast<std::size_t>(out.w) * out.h * out.channels;
    // A file cut short is refused before its samples are read; by then `out` already holds the new
    // sizes, so it is not to be used after a false.
    if (b.size() < i + n * bytes) return false;
    out.samples.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        out.samples[k] = bytes == 2 ? be16(&b[i + 2 * k]) >> 8 : b[i + k];
    return true;
}

// `ours` must be pxRGB24 and at least as large as `ref`, whose size drives the loops. A grey
// reference is held against red, green and blue in turn.
double psnr_against(TPxBitmap& ours, const Pnm& ref) {
    double se = 0;
    std::size_t n = 0;
    for (int y = 0; y < ref.h; ++y)
        for (int x = 0; x < ref.w; ++x) {
            const auto px = rgb_at(ours, x, y);
            for (int c = 0; c < 3; ++c) {
                const int r = ref.samples[(static_cast<std::size_t>(y) * ref.w + x) * ref.channels +
                                          (ref.channels == 3 ? c : 0)];
                se += (px[c] - r) * (px[c] - r);
                ++n;
            }
        }
    // Equal pictures have no error to divide by, so 99 stands for them. If the samples are all off
    // by one, the mean squared error is 1 and the result is 10 * log10(65025), about 48.1.
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

// Writes the source pictures into a folder for the tests to feed to the tools. The colour source
// is the same make_picture(64, 48) that a test can build again for itself.
class J2kPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("opj_compress") || !have("opj_decompress") || !have("opj_dump"))
            GTEST_SKIP() << "OpenJPEG's tools (libopenjp2-tools) are not installed";
        dir = folder.path();
        // Sources: a 64 x 48 colour picture, its grey and 16-bit grey forms, an RGBA PNG and
        // planar YUV with chroma at half size.
        TPxBitmap pic;
        make_picture(pic, 64, 48);
        Bytes ppm, pgm, pgm16, yuv;
        const std::string h6 = "P6\n64 48\n255\n", h5 = "P5\n64 48\n255\n",
                          h16 = "P5\n64 48\n65535\n";
        ppm.assign(h6.begin(), h6.end());
        pgm.assign(h5.begin(), h5.end());
        pgm16.assign(h16.begin(), h16.end());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const auto c = rgb_at(pic, x, y);
                ppm.insert(ppm.end(),
                           {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                            static_cast<std::uint8_t>(c[2])});
                // The grey source is the red channel alone, a plain ramp from left to right.
                pgm.push_back(static_cast<std::uint8_t>(c[0]));
                const int v = (x * 1031 + y * 7919) % 65536;
                testkit::append_be16(pgm16, static_cast<std::uint32_t>(v));
                // The green channel serves as the Y plane. The two chroma planes follow it whole,
                // 32 x 24 samples each, with ramps of 90 to 121 and 150 to 181.
                yuv.push_back(static_cast<std::uint8_t>(c[1]));
            }
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 32 * 24; ++i)
                yuv.push_back(static_cast<std::uint8_t>(90 + k * 60 + i % 32));
        peer_files::write_file(dir / "src.ppm", ppm);
        peer_files::write_file(dir / "src.pgm", pgm);
        peer_files::write_file(dir / "src16.pgm", pgm16);
        peer_files::write_file(dir / "src.yuv", yuv);
        // The PPM's samples without the header. How opj_compress groups them into components does
        // not matter, because compare() sets two decoders of the same file against each other and
        // not against the source.
        peer_files::write_file(dir / "src.raw", Bytes(ppm.begin() + h6.size(), ppm.end()));
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Our decode of `file` against opj_decompress's, as PSNR (99 when equal). Its PNM writer
    // clamps signed samples at 0 where its PNG writer (and ImageMagick and Pillow) offsets
    // them by 2^(precision - 1): `via_png` takes the PNG.
    double compare(const std::string& file, bool via_png = false) {
        TPxBitmap ours;
        TIOParamsVals p(nullptr);
        EXPECT_TRUE(read_j2k(peer_files::read_file(at(file)), ours, p)) << file;
        const bool grey = p.SamplesPerPixel == 1;
        // opj_decompress picks its output format from the extension. Its -upsample option brings
        // subsampled components to full size, as our reader does, so that the sizes agree.
        const std::string ref = at(file + (grey ? ".pgm" : ".ppm"));
        if (via_png)
            EXPECT_TRUE(run("opj_decompress -upsample -i " + at(file) + " -o " + at(file) +
                            ".png && pngtopnm " + at(file) + ".png > " + ref))
                << file;
        else
            EXPECT_TRUE(run("opj_decompress -upsample -i " + at(file) + " -o " + ref)) << file;
        Pnm pnm;
        if (!read_pnm(ref, pnm)) {
            ADD_FAILURE() << "no reference for " << file;
            // A PSNR of 0 fails the callers' own checks too.
            return 0;
        }
        EXPECT_EQ(ours.Width(), pnm.w);
        EXPECT_EQ(ours.Height(), pnm.h);
        return psnr_against(ours, pnm);
    }
    testkit::TempFolder folder{"j2k-peers"};
    fs::path dir;
};

TEST_F(J2kPeer, FilesOfOpenJpegAndImageMagickReadAsTheirDecoder) {
    struct Case {
        const char* file;
        const char* args;
        bool lossless;
        bool via_png = false;
    };
    // Files coded without loss have to match the reference exactly, which is the 99 of
    // psnr_against. For the lossy ones the two decoders may round differently, and 45 dB allows a
    // mean squared error of about 2.
    const Case cases[] = {
        {"lossless.jp2", "-i src.ppm", true},
        {"rate20.j2k", "-i src.ppm -r 20", false},
        {"rate5.jp2", "-i src.ppm -r 5", false},
        {"rlcp.j2k", "-i src.ppm -p RLCP -r 8", false},
        {"grey.jp2", "-i src.pgm", true},
        {"grey16.j2k", "-i src16.pgm", true},
        {"sub420.j2k", "-i src.yuv -F 64,48,3,8,u@1x1:2x2:2x2 -n 4", false},
        {"tiled.j2k", "-i src.ppm -t 16,16 -n 3", true},
        // All three components at half size: RGB, not YCbCr.
        {"sub22.j2k", "-i src.ppm -s 2,2", true},
        // Signed samples: offset by 128, not wrapped.
        {"signed.j2k", "-i src.raw -F 64,48,3,8,s", true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(run("cd " + dir.string() + " && opj_compress " + c.args + " -o " + c.file))
            << c.file;
        const double psnr = compare(c.file, c.via_png);
        if (c.lossless)
            EXPECT_EQ(psnr, 99.0) << c.file;
        else
            EXPECT_GE(psnr, 45.0) << c.file;
    }
    if (have("convert")) {
        ASSERT_TRUE(run("convert " + at("src.ppm") + " -quality 30 " + at("im.jp2")));
        EXPECT_GE(compare("im.jp2"), 45.0);
        // An alpha channel is passed over: the colours read as the decoder gives them.
        ASSERT_TRUE(run("convert " + at("src.ppm") + " -alpha set -channel A -fx 'i/w' " +
                        at("alpha.jp2")));
        // The opacity runs from 0 at the left edge to nearly 1 at the right. Blending it in would
        // change the colours, so an exact match with the source shows that it is ignored.
        TPxBitmap ours;
        TIOParamsVals p(nullptr);
        ASSERT_TRUE(read_j2k(peer_files::read_file(at("alpha.jp2")), ours, p));
        Pnm src;
        ASSERT_TRUE(read_pnm(at("src.ppm"), src));
        EXPECT_EQ(psnr_against(ours, src), 99.0);
    }
}

// Black and white at the default quality, and a picture at quality 0, as OpenJPEG decodes them.
TEST_F(J2kPeer, OurOneBitAndLowestRateFilesReadByOpenJpeg) {
    TPxBitmap bw;
    bw.Allocate(64, 48, pxBW1);
    for (int y = 0; y < 48; ++y) {
        std::memset(bw.ScanLine(y), 0, static_cast<std::size_t>(bw.RowLen()));
        // Blocks of 4 x 3 pixels, white first; the count of wrong pixels below repeats the same
        // formula and has to change with it.
        for (int x = 0; x < 64; ++x) SetRowBit(bw.ScanLine(y), x, (x / 4 + y / 3) % 2 == 0);
    }
    TIOParamsVals p(nullptr);
    p.J2kRate = 0.75;
    peer_files::write_file(at("bw.jp2"), write_j2k(bw, p, kJ2kFormatJp2));
    ASSERT_TRUE(run("opj_decompress -i " + at("bw.jp2") + " -o " + at("bw.pgm")));
    Pnm back;
    ASSERT_TRUE(read_pnm(at("bw.pgm"), back));
    // One channel shows that the file holds a single grey component, and the indexing below counts
    // on it.
    ASSERT_EQ(back.channels, 1);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            wrong += (back.samples[static_cast<std::size_t>(y) * 64 + x] >= 128) !=
                             ((x / 4 + y / 3) % 2 == 0)
                         ? 1
                         : 0;
    EXPECT_EQ(wrong, 0);

    TPxBitmap pic;
    make_picture(pic, 64, 48);
    TIOParamsVals lowest(nullptr);
    lowest.J2kRate = 0;
    peer_files::write_file(at("lowest.jp2"), write_j2k(pic, lowest, kJ2kFormatJp2));
    ASSERT_TRUE(run("opj_decompress -i " + at("lowest.jp2") + " -o " + at("lowest.ppm")));
    ASSERT_TRUE(read_pnm(at("lowest.ppm"), back));
    // At the lowest rate little of the picture survives, so just its size is checked: the file has
    // to be one that OpenJPEG accepts.
    EXPECT_EQ(back.w, 64);
}

TEST_F(J2kPeer, OurFilesReadByOpenJpegAtTheRequestedRateAndProgression) {
    TPxBitmap pic;
    make_picture(pic, 64, 48);
    Pnm src;
    ASSERT_TRUE(read_pnm(at("src.ppm"), src));
    TIOParamsVals lossless(nullptr);
    // Sets a floor for the sizes below: when the whole picture fits in fewer bytes than were asked
    // for, the file cannot be expected to fill the rate.
    const double lossless_size =
        static_cast<double>(write_j2k(pic, lossless, kJ2kFormatJp2).size());
    struct Case {
        double rate;
        TPxJ2kProgression prg;
        const char* dump;
    };
    for (const Case& c : {Case{0.75, pxkpLrcp, "prg=0"}, Case{0.2, pxkpRlcp, "prg=0x1"},
                          Case{0.05, pxkpLrcp, "prg=0"}}) {
        TIOParamsVals p(nullptr);
        p.J2kRate = c.rate;
        p.J2kProgression = c.prg;
        const Bytes file = write_j2k(pic, p, kJ2kFormatJp2);
        peer_files::write_file(at("ours.jp2"), file);
        ASSERT_TRUE(run("opj_decompress -i " + at("ours.jp2") + " -o " + at("ours.ppm")));
        Pnm back;
        ASSERT_TRUE(read_pnm(at("ours.ppm"), back));
        TPxBitmap theirs;
        theirs.Allocate(64, 48, pxRGB24);
        // PNM samples come red first and the picture stores blue first, so channel k goes to byte
        // 2 - k of the pixel.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (int k = 0; k < 3; ++k)
                    theirs.ScanLine(y)[3 * x + 2 - k] = static_cast<std::uint8_t>(
                        back.samples[(static_cast<std::size_t>(y) * 64 + x) * 3 + k]);
        // The lower rates give up too much detail for a fixed bound, so for them the size and the
        // progression are what counts.
        if (c.rate >= 0.75) {
            EXPECT_GE(psnr_against(theirs, src), 30.0);
        }
        ASSERT_TRUE(run("opj_dump -i " + at("ours.jp2") + " -o " + at("dump.txt")));
        const Bytes dump = peer_files::read_file(at("dump.txt"));
        EXPECT_NE(std::string(dump.begin(), dump.end()).find(c.dump), std::string::npos) << c.rate;
        // The coded size follows the rate (the raw size is 64 x 48 x 3 bytes) unless the
        // picture codes smaller without loss.
        const double asked = c.rate * 64 * 48 * 3;
        // The 200 bytes leave room for headers, which weigh most at low rates: at 0.05 the rate
        // asks for 460.8 bytes and the limit is about 730, while at 0.2 it is 1843.2 against about
        // 2320.
        EXPECT_LE(static_cast<double>(file.size()), asked * 1.15 + 200) << c.rate;
        EXPECT_GE(static_cast<double>(file.size()), std::min(asked, lossless_size) * 0.7) << c.rate;
    }
}

}  // namespace
