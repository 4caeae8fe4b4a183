/*
 * Decodes camera raw files with LibRaw into 24-bit or 48-bit pictures. read_raw drives the work:
 * it loads the metadata, lets LibRaw open the stream and checks the sizes, and a caller that wants
 * only the parameters leaves there. Otherwise the sensor data are unpacked and processed,
 * OutputStage applies brightness and gamma, and pictures from 45-degree sensors are turned
 * upright. Refusals and stops travel through the progress object, which raw_progress also consults
 * to halt the decoder.
 */
#include "io/lib/raw_codec.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/exif_block.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/libraw_stream.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/color_adjust.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/rtl.h"

namespace trovane {

// A variable and not a constant, so the limit can be changed at run time. It is read anew for
// every file, both for the size check and for the decoder's memory limit.
std::int64_t RawMaxPixels = limits::kMaxRawPixels;

namespace {

// One bin for every 8 brightness levels: 65535 >> 3 = 8191 is the last index.
constexpr int kHistogramBins = 8192;
// The refusal of a file the decoder itself gives up on.
constexpr char kLibraryError[] = "library error";

// ---- Turning 45-degree sensors upright ----

template <class T>
struct Px {
    // Three samples and nothing else, so that a bitmap row can be read directly as an array of
    // these, 3 or 6 bytes apart.
    T c[3];
    bool black() const { return c[0] == 0 && c[1] == 0 && c[2] == 0; }
};

// Turns the picture by 45 degrees in two steps: the source pixels go into a compact grid b, then b
// is spread over a checkerboard twice as wide whose gaps are interpolated. Returns false and
// leaves the bitmap unchanged if the format is wrong or the first row gives no usable size.
template <class T>
bool rotate_fuji45(TPxBitmap& bitmap, TPxPixelFormat format) {
    if (bitmap.PixelFormat() != format) return false;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w < 1 || h < 1) return false;
    // The first row alone gives the geometry: f is its first pixel that is not black, l its last.
    // With w = 100, f = 40 and l = 41 the result is 2 * 41 = 82 wide and 2 * 60 - 4 = 116 high. An
    // all-black row leaves f = w and l = 0, which is refused below.
    const auto* row0 = reinterpret_cast<const Px<T>*>(bitmap.ScanLine(0));
    int f = w;
    for (int x = 0; x < w; ++x)
        if (!row0[x].black()) {
            f = x;
            break;
        }
    int l = 0;
    for (int x = w - 1; x >= 1; --x)
        if (!row0[x].black()) {
            l = x;
            break;
        }
    // Counters are plain ints: a wide picture no longer wraps them, and a first row that
    // gives no height or width is refused instead of making a picture of nothing.
    const std::int64_t new_h = 2 * (std::int64_t{w} - f) - 4;
    if (new_h <= 1 || l < 1 || !limits::SidesAllowed(2 * std::int64_t{l}, new_h)) return false;
    const int nh = static_cast<int>(new_h);
    const std::size_t bw = static_cast<std::size_t>(l);

    std::vector<Px<T>> b(static_cast<std::size_t>(nh) * bw, Px<T>{});
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const Px<T>*>(bitmap.ScanLine(y));
        for (int x = 0; x < w; ++x) {
            // A step to the right or down in the source is one row down in b, and the column
            // follows the difference x - y. For l = 41 the pixel at y = 0, x = 41 goes to row 5,
            // column 40. Pixels outside the grid are dropped.
            const int r = y + x - l + 5;
            const int c = (x - y + l - 1) / 2;  // truncated towards zero
            if (r >= 0 && r < nh && c >= 0 && c < l)
                b[static_cast<std::size_t>(r) * bw + c] = src[x];
        }
    }
    auto at = [&](int r, int c) -> const Px<T>& { return b[static_cast<std::size_t>(r) * bw + c]; };

    TPxBitmap out;
    out.Allocate(2 * l, nh, format);
    if (out.Width() != 2 * l || out.Height() != nh) return false;
    const int ow = 2 * l;
    // Kept for the edge pixels below that lack a neighbour. It starts black, so such a pixel in
    // the first output row is black too.
    std::vector<Px<T>> prev(static_cast<std::size_t>(ow), Px<T>{});  // the previous output row
    // The loop below fills neither the last row nor the first column, so they have to be cleared
    // here.
    for (int y = 0; y < nh; ++y)
        std::memset(out.ScanLine(y), 0, static_cast<std::size_t>(out.RowLen()));
    for (int j = 1; j < nh; ++j) {
        auto* dst = reinterpret_cast<Px<T>*>(out.ScanLine(j - 1));
        for (int i = 1; i < ow; ++i) {
            Px<T> p;
            // On even squares of the checkerboard lies a pixel of b; odd squares take the mean of
            // the four around them.
            if ((i + j) % 2 == 0) {
                p = at(j, i / 2);
            } else if (j < nh - 1 && i < ow - 1) {
                // Selects the left and right neighbours, whose columns in b depend on the row's
                // parity. For j = 3, i = 4 they are columns 1 and 2 of row 3, and those above and
                // below are column 2 of rows 2 and 4. The sum is 32 bits wide because four 16-bit
                // samples would overflow T.
                const int m = j % 2;
                for (int k = 0; k < 3; ++k)
                    p.c[k] = static_cast<T>((std::uint32_t{at(j - 1, i / 2).c[k]} +
                                             at(j + 1, i / 2).c[k] + at(j, i / 2 - m).c[k] +
                                             at(j, i / 2 + 1 - m).c[k]) >>
                                            2);
            } else {
                p = prev[static_cast<std::size_t>(i)];
            }
            dst[i] = p;
            prev[static_cast<std::size_t>(i)] = p;
        }
    }
    bitmap.Assign(out);
    return true;
}

// ---- Decoder ----

struct ProgressLink {
    TPxIOProgress* progress = nullptr;
};

// Loading the sensor data covers the first half of the progress range: step 25 of 100 reports 12.
// The 64-bit product cannot overflow for large step counts, and clamping keeps the value between 0
// and 50.
extern "C" int raw_progress(void* data, enum LibRaw_progress stage, int iteration, int expected) {
    const auto* link = static_cast<ProgressLink*>(data);
    if (link->progress->Aborted()) return 1;  // the decoder stops
    if (stage == LIBRAW_PROGRESS_LOAD_RAW && expected > 0)
        link->progress->Report(
            static_cast<int>(std::int64_t{50} * std::clamp(iteration, 0, expected) / expected));
    return 0;
}

void prepare(LibRaw& raw, const TIOParamsVals* params) {
    raw.set_dataerror_handler(libraw_quiet_data_error, nullptr);
    libraw_output_params_t& o = raw.imgdata.params;
    o.use_fuji_rotate = 0;  // our own turning applies
    o.user_qual = 0;        // bilinear, the quick interpolation
    o.output_bps = 16;
    // Ten bytes for each allowed pixel, in units of 2^20 bytes and at least 1: a limit of
    // 100,000,000 pixels gives 953.
    o.max_raw_memory_mb = static_cast<unsigned>(std::max<std::int64_t>(1, RawMaxPixels * 10 >> 20));
    if (params == nullptr) return;
    o.four_color_rgb = params->RawFourColorRgb ? 1 : 0;
    o.use_auto_wb = params->RawAutoWhiteBalance ? 1 : 0;
    o.use_camera_wb = params->RawCameraWhiteBalance ? 1 : 0;
}

// The check that refuses the sensor's sizes, or null.
const char* size_refusal(const LibRaw& raw) {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    // Multiplied in 64 bits, since two 16-bit sides can exceed an int.
    const std::int64_t raw_px = std::int64_t{s.raw_width} * s.raw_height;
    const std::int64_t px = std::int64_t{s.width} * s.height;
    // read_raw reports both sides less 2, so a side of 2 or less would leave nothing.
    if (s.width <= 2 || s.height <= 2) return "sensor too small";
    if (raw_px > RawMaxPixels || px > RawMaxPixels) return "kMaxRawPixels";
    if (!limits::SidesAllowed(s.width, s.height)) return "SidesAllowed";
    return nullptr;
}

struct OutputStage {
    LibRaw& raw;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    double brightness;
    bool wide;  // 16-bit output
    // Pixels cut off at each side: 1 for a mosaic sensor decoded at full size, otherwise 0.
    int trim;

    // Half the length of the colour vector: 3000, 4000, 0 gives 2500. Three samples of 65535 give
    // 56754, so the result fits the 16-bit sample that Run stores it in.
    static std::uint32_t luminance(const ushort* p) {
        const double r = p[0], g = p[1], b = p[2];
        return static_cast<std::uint32_t>(std::min(std::sqrt(r * r + g * g + b * b) / 2, 65535.0));
    }

    // The check that refuses the decoded picture, or null.
    const char* Run();
};

// Works in two passes. The first measures brightness and finds the white point; the second
// multiplies the three colours of a pixel by one factor looked up by its brightness, which keeps
// their ratio unless a sample reaches the top.
const char* OutputStage::Run() {
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    const int iw = s.iwidth, ih = s.iheight;
    ushort(*image)[4] = raw.imgdata.image;
    if (image == nullptr || iw - 2 * trim < 1 || ih - 2 * trim < 1) return "no picture";
    params.BitsPerSample = wide ? 16 : 8;
    params.SamplesPerPixel = 3;

    // The brightness of every pixel inside the border, computed once for both passes and kept
    // in the fourth sample of LibRaw's pixels, which its output no longer uses (the colours are
    // the first three): a picture-sized buffer of our own cost as much as the computing.
    const std::size_t tw = static_cast<std::size_t>(iw - 2 * trim);
    std::vector<std::int64_t> histogram(kHistogramBins, 0);
    for (int y = trim; y < ih - trim; ++y) {
        ushort(*src)[4] = image + std::size_t{static_cast<unsigned>(y)} * iw + trim;
        // Apart from the counting, so that the arithmetic runs on several pixels at once.
        for (std::size_t x = 0; x < tw; ++x)
            src[x][3] = static_cast<std::uint16_t>(luminance(src[x]));
        for (std::size_t x = 0; x < tw; ++x) ++histogram[src[x][3] >> 3];
    }
    const double fraction = std::strcmp(raw.imgdata.idata.make, "FUJIFILM") == 0 ? 0.005 : 0.01;
    const std::int32_t white = RawWhitePoint(histogram.data(), std::int64_t{iw} * ih, fraction);

    std::vector<float> table(65536);
    // At half the white point the power is 1 whatever the gamma. With white = 16000 and brightness
    // 1 the factor there is 442 / 16000 = 0.027625, so a gray pixel of 9238, whose brightness is
    // 8000, becomes 255. The division needs the white point of at least 1 that RawWhitePoint
    // guarantees.
    const double mul = brightness * 442 / white;
    const double exponent = params.RawGamma - 1;
    // Set by hand, because a gamma below 1 makes the exponent negative and the power of zero
    // infinite.
    table[0] = 0;
    for (int i = 1; i < 65536; ++i) {
        double v = std::pow(2.0 * i / white, exponent) * mul;
        if (wide) v = v / 255 * 65535;
        table[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }

    // Sensors with non-square pixels have their rows doubled.
    const int vmag = s.pixel_aspect > 0 && s.pixel_aspect < 0.75 ? 2 : 1;
    const int ow = iw - 2 * trim, oh = (ih - 2 * trim) * vmag;
    // Checked after the doubling, which can push the height over the limit.
    if (!limits::SidesAllowed(ow, oh)) return "SidesAllowed";
    const TPxPixelFormat format = wide ? pxRGB48 : pxRGB24;
    bitmap.Allocate(ow, oh, format);
    if (bitmap.Width() != ow || bitmap.Height() != oh || bitmap.PixelFormat() != format)
        return "picture allocation";
    const double top = wide ? 65535 : 255;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(ow) * (wide ? 6 : 3));
    // Trunc(value x table[L]) limited to the top; values and table are never negative.
    auto scaled = [top](ushort v, double k) { return static_cast<int>(std::min(v * k, top)); };
    for (int y = trim; y < ih - trim; ++y) {
        const ushort(*src)[4] = image + std::size_t{static_cast<unsigned>(y)} * iw + trim;
        // Straight into the picture's row; doubled rows go through a buffer of our own.
        std::uint8_t* const out = vmag == 1 ? bitmap.ScanLine(y - trim) : row.data();
        if (wide) {
            auto* d = reinterpret_cast<std::uint16_t*>(out);
            for (std::size_t x = 0; x < tw; ++x) {
                const double k = table[src[x][3]];
                // Wide rows are stored red, green, blue, unlike the 24-bit ones below.
                for (int c = 0; c < 3; ++c) *d++ = static_cast<std::uint16_t>(scaled(src[x][c], k));
            }
        } else {
            std::uint8_t* d = out;
            for (std::size_t x = 0; x < tw; ++x) {
                const double k = table[src[x][3]];
                // Stored blue, green, red.
                for (int c = 2; c >= 0; --c) *d++ = static_cast<std::uint8_t>(scaled(src[x][c], k));
            }
        }
        // With doubling, the fourth source row inside the border fills picture rows 6 and 7.
        if (vmag != 1)
            for (int m = 0; m < vmag; ++m)
                std::memcpy(bitmap.ScanLine((y - trim) * vmag + m), row.data(), row.size());
    }
    return nullptr;
}

bool has_thumbnail(const TIOParamsVals& p) {
    return p.ExifThumbnail && !p.ExifThumbnail->IsEmpty();
}

void read_raw(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress, bool params_only) {
    // Reads the file once for its metadata alone, which fills ExifThumbnail. The old thumbnail is
    // freed first, so that one found afterwards belongs to this file, and the option is off during
    // the inner call, which would otherwise call itself without end.
    if (params.RawLoadEmbeddedThumbnail) {
        if (params.ExifThumbnail) params.ExifThumbnail->FreeImage(true);
        params.SetLoadEmbeddedThumbnail(false);
        read_raw(stream, bitmap, params, progress, true);
        params.SetLoadEmbeddedThumbnail(true);
        if (has_thumbnail(params)) {
            bitmap.Assign(*params.ExifThumbnail);
            return;
        }
        // No thumbnail: the full decode follows.
    }
    stream.SetPosition(0);
    TPxBufferedReadStream buffered(stream, 8192);
    // Metadata: the EXIF fields and thumbnail of a TIFF structure (most raws), else the CRW heap.
    buffered.SetPosition(0);
    // A negative result means that no TIFF header was found. The position is set explicitly before
    // each reader, so none depends on where the previous one stopped.
    const std::int64_t tiff = FindTIFFHeaderInStream(buffered);
    if (tiff >= 0) {
        buffered.SetPosition(tiff);
        LoadExifFromTIFFStream(buffered, params);
    } else {
        buffered.SetPosition(0);
        ParseCRW(buffered, params);
    }
    buffered.SetPosition(0);

    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    prepare(*raw, &params);
    ProgressLink link{&progress};
    raw->set_progress_handler(raw_progress, &link);
    // LibRaw keeps a pointer to this stream and reads from it again in unpack, so it has to live
    // as long as the decoding.
    TPxLibRawStream input(buffered, 0);
    if (libraw_crashing_input(buffered, 0)) return progress.Refuse("LibRaw crash scan");
    if (raw->open_datastream(&input) != LIBRAW_SUCCESS) return progress.Refuse(kLibraryError);
    // Opening has only parsed the headers, so excessive sizes are refused before unpack allocates
    // memory for them.
    if (const char* why = size_refusal(*raw)) return progress.Refuse(why);

    const libraw_iparams_t& id = raw->imgdata.idata;
    params.RawCameraName = std::string(id.make) + " " + id.model + " " + raw->imgdata.color.model2;
    params.SetXDpi(DefaultDpiX);
    params.SetYDpi(DefaultDpiY);
    params.Palette.clear();
    params.PaletteCount = 0;
    // The 2 matches the one-pixel border that OutputStage cuts off at full size: 6000 columns are
    // reported as 5998.
    params.Width = raw->imgdata.sizes.width - 2;
    params.Height = raw->imgdata.sizes.height - 2;
    if (params_only) {
        progress.Report(100);
        return;
    }

    // No filter pattern means that every pixel already has its full colours, so there is no mosaic
    // to halve and no border to trim.
    const bool cfa = id.filters != 0;
    const bool shrink = params.RawHalfSize && cfa;
    raw->imgdata.params.half_size = shrink ? 1 : 0;
    if (raw->unpack() != LIBRAW_SUCCESS && !progress.Aborted())
        return progress.Refuse(kLibraryError);
    if (progress.Aborted()) return;
    // The red and blue scales multiply the daylight and the camera multipliers.
    libraw_colordata_t& color = raw->imgdata.color;
    // This has to happen between opening, which fills the multipliers, and dcraw_process, which
    // applies them. Green stays the reference.
    color.pre_mul[0] *= static_cast<float>(params.RawRedScale);
    color.pre_mul[2] *= static_cast<float>(params.RawBlueScale);
    color.cam_mul[0] *= static_cast<float>(params.RawRedScale);
    color.cam_mul[2] *= static_cast<float>(params.RawBlueScale);
    // A stop heard by the progress handler is no refusal of the file.
    if (raw->dcraw_process() != LIBRAW_SUCCESS)
        return progress.Aborted() ? progress.Abort() : progress.Refuse(kLibraryError);
    progress.Report(70);
    progress.Report(85);

    // When the colours are matched to the thumbnail afterwards, a fixed brightness replaces the
    // user's setting.
    const bool thumb = params.RawMatchThumbnailColors && has_thumbnail(params);
    OutputStage stage{*raw,
                      bitmap,
                      params,
                      thumb ? 0.5 : params.RawBrightness,
                      params.NativePixelFormat,
                      cfa && !shrink ? 1 : 0};
    if (const char* why = stage.Run()) return progress.Refuse(why);
    progress.Report(90);
    // Turning comes after the tone step, on the finished bitmap, and the variant must fit the
    // format Run allocated. If the turn is refused, the picture stays as it was.
    if (raw->is_fuji_rotated() != 0) {
        if (params.NativePixelFormat)
            RotateFuji45Rgb48(bitmap);
        else
            RotateFuji45Rgb24(bitmap);
    }
    if (thumb) MatchHistogram(*params.ExifThumbnail, bitmap);
    progress.Report(100);
}

void read_raw_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadRAW(Stream, Bitmap, Params, Progress, Args.ParamsOnly);
}

// The null in the writer's place makes raw files a read-only format.
const TPxCodecRegistrar kRawCodec(fidRaw, read_raw_codec, nullptr);

}  // namespace

// Adds up pixels from the brightest bin down until more than Fraction of them are counted. For
// 1,000,000 pixels and 0.01 that is more than 10,000; if bin 1000 passes it, the result is 16000,
// twice the lowest brightness of that bin. Bin 0 is not examined, and a picture that never passes
// the limit gives 1, so callers can divide by the result.
std::int32_t RawWhitePoint(const std::int64_t* Histogram, std::int64_t Pixels, double Fraction) {
    const std::int64_t limit = platform::Trunc(Fraction * static_cast<double>(Pixels));
    std::int64_t sum = 0;
    int v = 0;
    for (int bin = kHistogramBins - 1; bin >= 1; --bin) {
        sum += Histogram[bin];
        if (sum > limit) {
            v = bin;
            break;
        }
    }
    return v == 0 ? 1 : 16 * v;
}

// The sample type and the format have to go together, as the rows are reinterpreted with that
// type.
bool RotateFuji45Rgb24(TPxBitmap& Bitmap) { return rotate_fuji45<std::uint8_t>(Bitmap, pxRGB24); }
bool RotateFuji45Rgb48(TPxBitmap& Bitmap) { return rotate_fuji45<std::uint16_t>(Bitmap, pxRGB48); }

void ReadRAW(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress, bool ParamsOnly) {
    read_raw(Stream, Bitmap, Params, Progress, ParamsOnly);
}

}  // namespace trovane
