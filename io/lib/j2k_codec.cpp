/*
 * Reads JPEG 2000 pictures into a bitmap and writes bitmaps as JPEG 2000 through OpenJPEG, behind
 * codec functions registered with the front end. A read tests the content and headers first, lets
 * the library parse them, picks the components that make up the picture, and after decoding picks
 * them again before converting the samples row by row. A write checks the settings, copies the
 * picture into a library image and then runs the encoder. Both directions keep a CallContext
 * around the library calls, and rethrow a stream exception only once the codec and the library
 * stream are destroyed.
 */
#include "io/lib/j2k_codec.h"

#include <algorithm>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/j2k_adapter.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/color_adjust.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

// Run reads this at the start of each read, so a changed cap applies from the next picture on.
std::int64_t J2kMaxSamples = limits::kMaxJ2kSamples;

namespace {

// Each product is rounded once per table entry, which leaves lookups and integer additions for the
// pixel loop. For Cr = 255 the distance from the centre is 127: CrToR holds 178 (127 * 1.402 =
// 178.05) and CrToG holds -91 (127 * 0.7141 = 90.7).
TPxYCbCrTables build_ycbcr_tables() {
    // Single-precision factors from the weights 0.299, 0.587, 0.114.
    constexpr float kCrR = 1.402f;      // 2 - 2 * 0.299
    constexpr float kCbB = 1.772f;      // 2 - 2 * 0.114
    constexpr float kCrG = 0.7141362f;  // 0.299 * 1.402 / 0.587
    constexpr float kCbG = 0.3441363f;  // 0.114 * 1.772 / 0.587
    TPxYCbCrTables t{};
    for (int v = 0; v < 256; ++v) {
        // Chroma is centred on 128, so entry 128 is 0 in all four tables and a neutral pixel keeps
        // its luma in red, green and blue.
        const double i = v - 128;
        t.CrToR[v] = static_cast<std::int32_t>(platform::Round(i * kCrR));
        t.CbToB[v] = static_cast<std::int32_t>(platform::Round(i * kCbB));
        // The green terms are stored negated, so decode_rows adds every table value and subtracts
        // none.
        t.CrToG[v] = -static_cast<std::int32_t>(platform::Round(i * kCrG));
        t.CbToG[v] = -static_cast<std::int32_t>(platform::Round(i * kCbG));
    }
    return t;
}

enum class Space { kGray, kRgb, kYCbCr };

// The refusal of a file the decoder itself gives up on.
constexpr char kLibraryError[] = "library error";

// ---- Reading ----

struct UsedComponent {
    // Borrowed from the opj_image_t, which has to outlive it; anything that replaces the image's
    // component array makes it stale.
    const opj_image_comp_t* comp = nullptr;
    // Filled by build_index with indices that lie inside the component; decode_rows uses them
    // without a further check.
    std::vector<std::int32_t> rows;  // component row of each picture row
    std::vector<std::int32_t> cols;  // component column of each picture column
};

// The component that holds colour n: the n-th one not marked as alpha, else component
// `fallback` (when the image has it).
const opj_image_comp_t* colour_component(const opj_image_t& img, int n, OPJ_UINT32 fallback) {
    int seen = 0;
    for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) {
        if (img.comps[i].alpha != 0) continue;
        // The count is compared before it is raised: with components alpha, A, B and n = 1, A is
        // passed at count 0 and B is returned at count 1.
        if (seen++ == n) return &img.comps[i];
    }
    // Reached when the image has n or fewer colour components. The fallback may itself be marked
    // as alpha, so an image with nothing but alpha components still yields a picture.
    return fallback < img.numcomps ? &img.comps[fallback] : nullptr;
}

// Any nonzero alpha mark, plain or premultiplied, leaves a component out. For a JP2 file the marks
// come from its channel definitions, so the count can differ before and after opj_decode.
int colour_count(const opj_image_t& img) {
    int n = 0;
    for (OPJ_UINT32 i = 0; i < img.numcomps; ++i) n += img.comps[i].alpha == 0 ? 1 : 0;
    return n;
}

bool steps_differ(const opj_image_comp_t& a, const opj_image_comp_t& b) {
    return a.dx != b.dx || a.dy != b.dy;
}

// The image's colour space as the reader handles it; false for one it does not read.
bool space_of(const opj_image_t& img, Space& space) {
    switch (img.color_space) {
    case OPJ_CLRSPC_GRAY: space = Space::kGray; return true;
    case OPJ_CLRSPC_SRGB: space = Space::kRgb; return true;
    case OPJ_CLRSPC_SYCC: space = Space::kYCbCr; return true;
    case OPJ_CLRSPC_UNSPECIFIED:
    case OPJ_CLRSPC_UNKNOWN:
        // A bare code stream (or a JP2 with an ICC profile) says nothing: the component
        // count decides, and three components whose chroma is subsampled against the first
        // are YCbCr, as OpenJPEG's own tools take them. Three components subsampled alike
        // are RGB at a lower resolution.
        space = colour_count(img) >= 3 ? Space::kRgb : Space::kGray;
        // The test counts alpha components too, so a four-component image keeps the choice made
        // above even when its chroma is subsampled. The count also guards the access to comps[1]
        // and comps[2]. Steps of 1, 2, 2 give YCbCr.
        if (img.numcomps == 3 &&
            (steps_differ(img.comps[1], img.comps[0]) || steps_differ(img.comps[2], img.comps[0])))
            space = Space::kYCbCr;
        return true;
    default: return false;  // CMYK, e-sYCC
    }
}

// Later arithmetic depends on these bounds: J2kSampleTo8 shifts by 32 - prec, which is undefined
// for a precision of 0, and the grid index divides by the steps.
bool component_usable(const opj_image_comp_t& c) {
    return c.prec >= 1 && c.prec <= static_cast<OPJ_UINT32>(limits::kMaxJ2kPrecision) &&
           c.dx >= 1 && c.dy >= 1;
}

// Picture positions count from the image's origin on the reference grid; a component's
// origin on that grid is its own first sample times its step.
void build_index(UsedComponent& u, const opj_image_t& img, int w, int h) {
    const opj_image_comp_t& c = *u.comp;
    // The product is formed in 64 bits because both factors are 32-bit file values. With an image
    // origin of 1, a step of 2 and a component origin of 1, left is 1 * 2 - 1 = 1: picture columns
    // 0 to 2 use sample 0, columns 3 and 4 use sample 1.
    const auto left = static_cast<std::int32_t>(std::int64_t{c.x0} * c.dx - img.x0);
    const auto top = static_cast<std::int32_t>(std::int64_t{c.y0} * c.dy - img.y0);
    u.cols.resize(static_cast<std::size_t>(w));
    u.rows.resize(static_cast<std::size_t>(h));
    for (int x = 0; x < w; ++x) {
        const std::int32_t i = J2KGridIndex(x, left, static_cast<std::int32_t>(c.dx));
        // An index outside the component becomes 0, which exists because decode_rows has already
        // refused components without samples.
        u.cols[static_cast<std::size_t>(x)] = i < 0 || i >= static_cast<std::int32_t>(c.w) ? 0 : i;
    }
    for (int y = 0; y < h; ++y) {
        const std::int32_t i = J2KGridIndex(y, top, static_cast<std::int32_t>(c.dy));
        u.rows[static_cast<std::size_t>(y)] = i < 0 || i >= static_cast<std::int32_t>(c.h) ? 0 : i;
    }
}

// Serves one read. component_refusal has to succeed before fill_params, which takes the precision
// from used[0], and fill_params has to run before decode_rows, which takes the picture size from
// params.
class J2kReader {
public:
    J2kReader(TPxBitmap& bitmap, TIOParamsVals& params, TPxIOProgress& progress)
        : bitmap(bitmap), params(params), progress(progress) {}

    void Run(platform::TStream& stream, bool params_only);

private:
    const char* component_refusal(const opj_image_t& img);
    void fill_params(const opj_image_t& img);
    const char* decode_rows(const opj_image_t& img);

    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    // This, used and used_count are set together by component_refusal and describe the image as it
    // stood at that call.
    Space space = Space::kGray;
    UsedComponent used[3];
    int used_count = 0;
};

// Chooses the components the picture is made of: the check that refuses them, or null.
const char* J2kReader::component_refusal(const opj_image_t& img) {
    if (img.numcomps < 1 || img.numcomps > limits::kMaxJ2kComponents) return "kMaxJ2kComponents";
    if (!space_of(img, space)) return "colour space";
    used_count = space == Space::kGray ? 1 : 3;
    for (int n = 0; n < used_count; ++n) {
        // Grey and YCbCr fall back on component 0, RGB on the component of the same index.
        const OPJ_UINT32 fallback = space == Space::kRgb ? static_cast<OPJ_UINT32>(n) : 0;
        used[n].comp = colour_component(img, n, fallback);
        // Only RGB can fail here, since component 0 exists for the other spaces. An image declared
        // sRGB with two components has no third colour and no component 2 to fall back on.
        if (used[n].comp == nullptr) return "missing colour component";
        if (!component_usable(*used[n].comp)) return "kMaxJ2kPrecision";
    }
    return nullptr;
}

// Called after the header and again after decoding, when the component choice may have changed.
// The precision reported is that of the first chosen component, even if the others differ. No
// resolution is taken from the file, and the palette is emptied because the decoder has already
// expanded it into samples.
void J2kReader::fill_params(const opj_image_t& img) {
    params.BitsPerSample = static_cast<std::int32_t>(used[0].comp->prec);
    params.SamplesPerPixel = used_count;
    params.SetXDpi(DefaultDpiX);
    params.SetYDpi(DefaultDpiY);
    params.Palette.clear();
    params.PaletteCount = 0;
    // Run has checked that x1 and y1 exceed x0 and y0, so these unsigned differences do not wrap.
    params.Width = static_cast<std::int32_t>(img.x1 - img.x0);
    params.Height = static_cast<std::int32_t>(img.y1 - img.y0);
}

// The picture from the decoded samples; the check that refuses them, or null.
const char* J2kReader::decode_rows(const opj_image_t& img) {
    const int w = params.Width, h = params.Height;
    for (int n = 0; n < used_count; ++n) {
        const opj_image_comp_t& c = *used[n].comp;
        if (c.data == nullptr || c.w < 1 || c.h < 1) return "no samples";
        build_index(used[n], img, w, h);
    }
    const bool bw = params.BitsPerSample == 1 && used_count == 1;
    const TPxPixelFormat format = bw ? pxBW1 : pxRGB24;
    bitmap.Allocate(w, h, format);
    // The size and format are read back because the row loops below write by w, h and format
    // without looking at the bitmap again.
    if (bitmap.Width() != w || bitmap.Height() != h || bitmap.PixelFormat() != format)
        return "picture allocation";

    progress.StartRows(h);
    const TPxYCbCrTables& t = YCbCrTables();
    const std::int32_t* data[3] = {};
    const std::int32_t* cols[3] = {};
    OPJ_UINT32 prec[3] = {};
    bool sgnd[3] = {};
    for (int n = 0; n < used_count; ++n) {
        cols[n] = used[n].cols.data();
        prec[n] = used[n].comp->prec;
        sgnd[n] = used[n].comp->sgnd != 0;
    }
    // An abort ends the loop between rows and still returns null, because a stopped read is no
    // refusal of the file; the remaining rows stay unconverted.
    for (int y = 0; y < h && !progress.Aborted(); ++y) {
        for (int n = 0; n < used_count; ++n) {
            const opj_image_comp_t& c = *used[n].comp;
            // Component rows lie c.w samples apart without padding. With a vertical step of 2 and
            // equal origins, picture rows 0 and 1 both point at component row 0.
            data[n] = c.data + std::size_t{c.w} * static_cast<std::size_t>(
                                                      used[n].rows[static_cast<std::size_t>(y)]);
        }
        std::uint8_t* row = bitmap.ScanLine(y);
        if (bw) {
            // The row is cleared first because the loop only sets bits. A width of 10 takes (10 +
            // 7) / 8 = 2 bytes.
            std::fill(row, row + (w + 7) / 8, std::uint8_t{0});
            for (int x = 0; x < w; ++x)
                if (J2kSampleTo8(data[0][cols[0][x]], prec[0], sgnd[0]) != 0) SetRowBit(row, x, 1);
        } else if (used_count == 1) {
            for (int x = 0; x < w; ++x) {
                // Narrow samples are shifted up and not stretched: a 4-bit 15 becomes 240, while a
                // 12-bit 4095 becomes 255.
                const std::uint8_t v = J2kSampleTo8(data[0][cols[0][x]], prec[0], sgnd[0]);
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
            }
        } else if (space == Space::kRgb) {
            for (int x = 0; x < w; ++x) {
                // Bitmap rows hold blue, green, red, so red goes to the third byte of each pixel.
                row[3 * x + 2] = J2kSampleTo8(data[0][cols[0][x]], prec[0], sgnd[0]);
                row[3 * x + 1] = J2kSampleTo8(data[1][cols[1][x]], prec[1], sgnd[1]);
                row[3 * x] = J2kSampleTo8(data[2][cols[2][x]], prec[2], sgnd[2]);
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const int yy = J2kSampleTo8(data[0][cols[0][x]], prec[0], sgnd[0]);
                const int cb = J2kSampleTo8(data[1][cols[1][x]], prec[1], sgnd[1]);
                const int cr = J2kSampleTo8(data[2][cols[2][x]], prec[2], sgnd[2]);
                // The sums can leave the byte range and are clamped. Y = 200, Cb = 128, Cr = 255
                // gives red 200 + 178 = 378, stored as 255, green 200 + 0 - 91 = 109 and blue 200.
                row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(yy + t.CrToR[cr], 0, 255));
                row[3 * x + 1] =
                    static_cast<std::uint8_t>(std::clamp(yy + t.CbToG[cb] + t.CrToG[cr], 0, 255));
                row[3 * x] = static_cast<std::uint8_t>(std::clamp(yy + t.CbToB[cb], 0, 255));
            }
        }
        ++progress.RowCounter;
        progress.ReportRows();
    }
    return nullptr;
}

// The first check that fails sets the refusal text and the later steps are skipped. HeaderRefusal
// comes before any library call, so a file past the caps is turned away before OpenJPEG can
// allocate for it.
void J2kReader::Run(platform::TStream& stream, bool params_only) {
    const bool jp2 = IsJP2(stream);
    if (!jp2 && !IsJ2K(stream)) return progress.Refuse("not JPEG 2000");
    if (const char* why = j2k::HeaderRefusal(stream, jp2, J2kMaxSamples))
        return progress.Refuse(why);

    j2k::CallContext ctx;
    ctx.stream = &stream;
    // Starts as a failure: only the whole chain of codec, stream, setup and header read clears it.
    const char* why = kLibraryError;
    {
        // The inner block destroys the image, the stream and the codec before ctx is examined; ctx
        // is declared outside because the callbacks use it while they live.
        j2k::Codec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        j2k::Stream in = j2k::OpenReadStream(ctx);
        opj_dparameters_t dp;
        opj_set_default_decoder_parameters(&dp);
        opj_image_t* raw = nullptr;
        if (codec && in) {
            j2k::QuietMessages(codec.get(), ctx);
            // Zero worker threads keeps decoding, and with it the stream callbacks, on the calling
            // thread.
            if (opj_setup_decoder(codec.get(), &dp) && opj_codec_set_threads(codec.get(), 0) &&
                opj_read_header(in.get(), codec.get(), &raw) != 0)
                why = nullptr;
        }
        // Ownership is taken before any check, so each way out of the block frees the image; a
        // null pointer is harmless here.
        j2k::Image img(raw);
        if (why == nullptr && (!img || img->x1 <= img->x0 || img->y1 <= img->y0 ||
                               !limits::SidesAllowed(std::int64_t{img->x1} - img->x0,
                                                     std::int64_t{img->y1} - img->y0)))
            why = "SidesAllowed";
        if (why == nullptr) why = component_refusal(*img);
        if (why == nullptr) {
            fill_params(*img);
            if (!params_only) {
                // A JP2 file's colour space, palette and channel definitions reach the image
                // only with the decoded samples: the components are chosen again.
                if (!opj_decode(codec.get(), in.get(), img.get()) ||
                    !opj_end_decompress(codec.get(), in.get()))
                    why = kLibraryError;
                // Expanding a palette replaces the component array, so the pointers from the first
                // choice may no longer be valid. An indexed picture typically goes from one
                // component to three at this point.
                if (why == nullptr) why = component_refusal(*img);
                if (why == nullptr) {
                    fill_params(*img);
                    why = decode_rows(*img);
                }
            }
        }
    }
    // A failure of the stream takes precedence over the refusal text, since the library error it
    // causes says nothing about the file.
    if (ctx.stream_exception) {
        progress.Abort();
        std::rethrow_exception(ctx.stream_exception);
    }
    if (why != nullptr) progress.Refuse(why);
}

// ---- Writing ----

class J2kWriter {
public:
    J2kWriter(const TPxBitmap& bitmap, TIOParamsVals& params, TPxIOProgress& progress)
        : bitmap(bitmap), params(params), progress(progress) {}

    // False: nothing was handed to the encoder.
    bool Fill(j2k::Image& img);

private:
    const TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
};

// Splits the interleaved rows into one plane of integers per component. The image is handed to the
// caller even when an abort leaves it partly filled, so the result has to be checked before
// encoding.
bool J2kWriter::Fill(j2k::Image& img) {
    const int w = bitmap.Width(), h = bitmap.Height();
    // A one-bit picture is one 8-bit grey component of 0 and 255: a 1-bit component's raw
    // size is so small that any rate below 1 leaves less than the code stream's overhead,
    // and black and white would not survive a lossy rate.
    const bool bw = bitmap.PixelFormat() == pxBW1;
    const bool gray = bw || params.J2kColorSpace == pxkcGray;
    const int n = gray ? 1 : 3;
    // WriteJ2000 has limited BitsPerSample to 1 to 16, which keeps the shift and the products
    // below within int.
    const auto bits = static_cast<OPJ_UINT32>(bw ? 8 : params.BitsPerSample);
    opj_image_cmptparm_t cp[3]{};
    for (int i = 0; i < n; ++i) {
        cp[i].dx = cp[i].dy = 1;
        cp[i].w = static_cast<OPJ_UINT32>(w);
        cp[i].h = static_cast<OPJ_UINT32>(h);
        cp[i].prec = bits;
        cp[i].sgnd = 0;
    }
    img.reset(
        opj_image_create(static_cast<OPJ_UINT32>(n), cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!img) return false;
    img->x0 = img->y0 = 0;
    img->x1 = static_cast<OPJ_UINT32>(w);
    img->y1 = static_cast<OPJ_UINT32>(h);

    // Bytes scale to the full range by value * maxval / 255, cut to a whole number: at 8 bits they
    // stay as they are, at 12 bits 128 becomes 128 * 4095 / 255 = 2055. The largest product, 255 *
    // 65535, fits an int.
    const int maxval = (1 << bits) - 1;
    progress.StartRows(h);
    const std::size_t uw = static_cast<std::size_t>(w);
    for (int y = 0; y < h && !progress.Aborted(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        // The plane offset is computed as size_t, so a large picture does not overflow an int.
        const std::size_t at = uw * static_cast<std::size_t>(y);
        if (bw) {
            OPJ_INT32* d = img->comps[0].data + at;
            for (int x = 0; x < w; ++x) d[x] = GetRowBit(row, x) != 0 ? 255 : 0;
        } else if (gray) {
            OPJ_INT32* d = img->comps[0].data + at;
            for (int x = 0; x < w; ++x) {
                // The luminance is cut to a whole number before it is scaled, so a higher
                // precision adds no finer grey steps.
                const int g = (row[3 * x + 2] * GrayWeightR + row[3 * x + 1] * GrayWeightG +
                               row[3 * x] * GrayWeightB) /
                              100;
                d[x] = g * maxval / 255;
            }
        } else {
            OPJ_INT32* r = img->comps[0].data + at;
            OPJ_INT32* g = img->comps[1].data + at;
            OPJ_INT32* b = img->comps[2].data + at;
            for (int x = 0; x < w; ++x) {
                r[x] = row[3 * x + 2] * maxval / 255;
                g[x] = row[3 * x + 1] * maxval / 255;
                b[x] = row[3 * x] * maxval / 255;
            }
        }
        ++progress.RowCounter;
        progress.ReportRows();
    }
    // An abort raised while the last row is reported counts as well, although the copy is then
    // complete.
    return !progress.Aborted();
}

// Resolution levels: six, fewer for a picture too small for the lowest one to hold a sample.
int resolutions_for(int w, int h) {
    // Each level above the first halves the picture once more. For a smaller side of 20, six
    // levels would need 32, so the loop stops at five, which needs 16; a side of 1 gives one
    // level.
    int levels = 6;
    while (levels > 1 && (1 << (levels - 1)) > std::min(w, h)) --levels;
    return levels;
}

}  // namespace

const TPxYCbCrTables& YCbCrTables() {
    // Built on the first call and shared afterwards; the language makes this initialization safe
    // across threads.
    static const TPxYCbCrTables tables = build_ycbcr_tables();
    return tables;
}

std::int32_t J2KGridIndex(std::int32_t Position, std::int32_t Origin, std::int32_t Step) {
    if (Step == 0) return 0;
    // The difference is taken in 64 bits so that it cannot overflow. Truncation gives index 0 to a
    // position just before the first sample: (0 - 1) / 2 is 0, where rounding down would give -1.
    return static_cast<std::int32_t>((std::int64_t{Position} - Origin) / Step);
}

std::string J2kOptionText(const TIOParamsVals& Params) {
    return "rate=" + platform::FloatToStr(Params.J2kRate) +
           (Params.J2kProgression == pxkpRlcp ? " prg=rlcp" : " prg=lrcp");
}

void ReadJ2000(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, bool ParamsOnly) {
    J2kReader reader(Bitmap, Params, Progress);
    reader.Run(Stream, ParamsOnly);
}

// Settings are checked and the rows copied before the encoder starts, so a refusal or an abort up
// to then leaves the stream untouched. Params is changed for a pxBW1 picture, so the caller sees
// the values in effect.
void WriteJ2000(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                TPxIOProgress& Progress, std::int32_t Format) {
    const TPxPixelFormat pf = Bitmap.PixelFormat();
    if ((pf != pxRGB24 && pf != pxBW1) || Bitmap.Width() < 1 || Bitmap.Height() < 1 ||
        (Format != kJ2kFormatJp2 && Format != kJ2kFormatCodeStream))
        return Progress.Abort();
    if (pf == pxBW1) {
        Params.BitsPerSample = 1;
        Params.J2kColorSpace = pxkcGray;
    }
    // The encoder codes 1 to 16 bits a sample here; the 8-bit rows scale into that range.
    if (Params.BitsPerSample < 1 || Params.BitsPerSample > 16) return Progress.Abort();
    j2k::EncoderOptions options;
    // The settings go through their text form so that ParseOptions applies its rules to them: a
    // rate that is not finite ends the write, and one that is too low is raised to kLowestRate.
    if (!j2k::ParseOptions(J2kOptionText(Params), options)) return Progress.Abort();

    // A colour picture asked for at one bit a sample ("Defined colours, 1 bit") is made black
    // and white at its average luminance, as the other writers' one-bit pictures are.
    TPxBitmap bw;
    if (pf == pxRGB24 && Params.BitsPerSample == 1) {
        bw.Allocate(Bitmap.Width(), Bitmap.Height(), pxBW1);
        ThresholdToBW1(Bitmap, bw, kThresholdAverage, nullptr);
    }
    // bw stays empty unless the picture was thresholded, so its emptiness selects the source. Fill
    // recognizes the one-bit case by the pixel format, whatever J2kColorSpace says.
    const TPxBitmap& source = bw.IsEmpty() ? Bitmap : bw;

    j2k::Image img;
    {
        // The scope covers only the row copy, because the encoder works from img and no longer
        // needs the picture.
        const AccessScope<TPxBaseBitmap> read(source, kAccessRead);
        const bool filled = J2kWriter(source, Params, Progress).Fill(img);
        // An aborted copy hands nothing to the encoder: no half picture is written.
        if (!filled) return Progress.Abort();
    }

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    // One quality layer gets its size from tcp_rates[0], and cp_disto_alloc makes the encoder
    // allocate by that rate. The defaults leave the reversible wavelet selected, which the
    // lossless ratio of 0 depends on.
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = j2k::RatioOfRate(options.Rate);
    cp.cp_disto_alloc = 1;
    cp.prog_order = options.Progression == pxkpRlcp ? OPJ_RLCP : OPJ_LRCP;
    // The colour transform needs three components of equal size, which Fill creates for colour
    // pictures; a grey image has one.
    cp.tcp_mct = img->numcomps == 3 ? 1 : 0;
    cp.numresolution = resolutions_for(Bitmap.Width(), Bitmap.Height());

    bool aborting = false;
    j2k::CallContext ctx;
    ctx.stream = &Stream;
    ctx.aborting = &aborting;
    bool ok = false;
    {
        j2k::Codec codec(
            opj_create_compress(Format == kJ2kFormatJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        if (codec) {
            j2k::QuietMessages(codec.get(), ctx);
            if (opj_setup_encoder(codec.get(), &cp, img.get())) {
                j2k::Stream out = j2k::OpenWriteStream(ctx);
                // The order is required by the library, and && stops at the first step that fails,
                // leaving ok false.
                ok = out && opj_start_compress(codec.get(), img.get(), out.get()) &&
                     opj_encode(codec.get(), out.get()) && opj_end_compress(codec.get(), out.get());
            }
        }
    }
    if (ctx.stream_exception) {
        Progress.Abort();
        std::rethrow_exception(ctx.stream_exception);
    }
    // A short write reported through aborting counts as a failure even when every library call
    // succeeded.
    if (!ok || aborting) Progress.Abort();
}

namespace {

void read_j2k_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    ReadJ2000(Stream, Bitmap, Params, Progress, Args.ParamsOnly);
}

void write_jp2_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteJ2000(Stream, Bitmap, Params, Progress, kJ2kFormatJp2);
}

void write_j2k_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteJ2000(Stream, Bitmap, Params, Progress, kJ2kFormatCodeStream);
}

// Constructed during program initialization. Both formats share one reader, because Run tells a
// JP2 file from a bare code stream by content; only the writers differ, each fixing its Format.
const TPxCodecRegistrar kJp2Codec(fidJp2, read_j2k_codec, write_jp2_codec);
const TPxCodecRegistrar kJ2kCodec(fidJ2k, read_j2k_codec, write_j2k_codec);

}  // namespace

}  // namespace trovane
