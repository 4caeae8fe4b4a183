#include "io/lib/png_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "io/format_registry.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/proc_helpers.h"
#include "picture/quantizer.h"
#include "picture/streams.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

constexpr char kCreateError[] = "Error on creating PNG";

// Runs one step of libpng and answers false when the library reported an error: the error
// callbacks jump back into this frame. Neither this frame nor any frame between it and the
// library holds an object with a destructor, so the jump skips no clean-up.
template <class Step>
bool png_guarded(png_structp png, Step&& step) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    step();
    return true;
}

// ---- Reading ----

// What the read callbacks report to the reader. The stream is the library's input pointer in
// spirit; this record carries it together with the outcome flags.
struct ReadContext {
    platform::TStream* stream = nullptr;
    bool short_read = false;
    bool library_error = false;
    // Which of our caps the library enforced when it gave up: set by the callbacks.
    const char* limit_hit = nullptr;
    std::exception_ptr stream_exception;  // thrown by the stream, rethrown once the library is left
};

extern "C" {

void PNGReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* c = static_cast<ReadContext*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        const auto want = static_cast<std::int64_t>(length);
        failed = c->stream->Read(data, want) != want;
    } catch (...) {
        c->stream_exception = std::current_exception();
        failed = true;
    }
    if (failed) {
        if (!c->stream_exception) c->short_read = true;
        png_error(png, "unexpected end of data");
    }
}

void note_limit(ReadContext* c, const char* why) {
    if (c->limit_hit == nullptr) c->limit_hit = why;
}

// The side limit is reported as a warning ("exceeds user limit") before the IHDR error.
void PNGReadWarning(png_structp png, png_const_charp message) {
    if (message != nullptr && std::strstr(message, "user limit") != nullptr)
        note_limit(static_cast<ReadContext*>(png_get_error_ptr(png)), "kPngMaxSide");
}

png_voidp PNGReadMalloc(png_structp png, png_alloc_size_t size) {
    if (size <= limits::kPngMaxLibraryBlock) return std::malloc(size);
    note_limit(static_cast<ReadContext*>(png_get_mem_ptr(png)), "kPngMaxLibraryBlock");
    return nullptr;
}

void PNGReadFree(png_structp, png_voidp block) { std::free(block); }

void PNGReadError(png_structp png, png_const_charp message) {
    auto* c = static_cast<ReadContext*>(png_get_error_ptr(png));
    if (!c->short_read && !c->stream_exception) c->library_error = true;
    if (message != nullptr && std::strstr(message, "chunk data is too large") != nullptr)
        note_limit(c, "kPngMaxChunkBytes");
    png_longjmp(png, 1);
}

}  // extern "C"

struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadHandles() = default;
    ReadHandles(const ReadHandles&) = delete;
    ReadHandles& operator=(const ReadHandles&) = delete;
    ~ReadHandles() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

TRGB to_trgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGB{b, g, r}; }

// The background a bKGD chunk gives, as 8-bit blue, green, red. The library fills the palette
// entry in for palette files; grey levels below 8 bits are scaled to the full range.
TRGB background_of(const png_color_16& bg, int bit_depth, int color_type) {
    if (bit_depth == 16)
        return to_trgb(static_cast<std::uint8_t>(bg.red >> 8),
                       static_cast<std::uint8_t>(bg.green >> 8),
                       static_cast<std::uint8_t>(bg.blue >> 8));
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) {
        const int max = (1 << bit_depth) - 1;
        const auto v = static_cast<std::uint8_t>(std::min<int>(bg.gray, max) * 255 / max);
        return to_trgb(v, v, v);
    }
    return to_trgb(static_cast<std::uint8_t>(bg.red), static_cast<std::uint8_t>(bg.green),
                   static_cast<std::uint8_t>(bg.blue));
}

int samples_of(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // grey, palette
    }
}

std::int32_t dpi_of(png_uint_32 pixels_per_metre, std::int32_t fallback) {
    const std::int64_t dpi = platform::Round(pixels_per_metre / 100.0 * 2.54);
    return dpi == 0 ? fallback : static_cast<std::int32_t>(std::min<std::int64_t>(dpi, INT32_MAX));
}

class PngReader {
public:
    PngReader(ReadHandles& h, ReadContext& ctx, TPxBitmap& bitmap, TIOParamsVals& params,
              TPxIOProgress& progress)
        : png(h.png), info(h.info), ctx(ctx), bitmap(bitmap), params(params), progress(progress) {}

    void Run(bool params_only, std::unique_ptr<TPxMask>& alpha_mask, bool flatten,
             std::int64_t stream_bytes);

private:
    bool header(bool flatten);
    bool set_up_transformations(bool flatten);
    void fill_params();
    const char* refusal_of_size(std::int64_t stream_bytes) const;
    bool allocate(std::unique_ptr<TPxMask>& alpha_mask, bool flatten);
    bool read_rows(TPxMask* mask);
    bool read_texts();
    void mask_from_trns(const std::uint8_t* row, std::uint8_t* mask_row) const;
    // A jump out of the library: a library error, a short read or a stream exception.
    void failed() const {
        if (ctx.stream_exception) {
            progress.Abort();
            return;  // rethrown by the caller once the library's structures are gone
        }
        // A file that ends inside its rows keeps what was read; one that ends before, or
        // before its first whole row, is bad: there is no picture to keep.
        if (ctx.library_error || !allocated || progress.RowCounter == 0) progress.Refuse(reason());
        // Not one row: the black picture allocated for them is no picture of the file.
        if (allocated && progress.RowCounter == 0) bitmap.FreeImage(true);
    }

    const char* reason() const {
        if (ctx.limit_hit != nullptr) return ctx.limit_hit;
        return ctx.library_error ? "library error" : "read past the end";
    }

    png_structp png;
    png_infop info;
    ReadContext& ctx;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    bool has_trns = false;
    bool stored = false;   // rows kept as the file stores them (8-bit palette or grey)
    bool bw_rows = false;  // one bit per pixel, 0 black, 1 white: rows as pxBW1
    int passes = 1;
    int channels = 0;
    png_size_t row_bytes = 0;
    bool allocated = false;
    // tRNS of a stored file: alpha per palette index, or the one transparent grey level.
    std::uint8_t trns_alpha[256] = {};
    int trns_count = 0;
    int trns_gray = -1;
};

bool PngReader::header(bool flatten) {
    png_color_16p file_bg = nullptr;
    const bool ok = png_guarded(png, [&] {
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr,
                     nullptr);
        has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        png_get_bKGD(png, info, &file_bg);
    });
    if (!ok) return false;

    if (!read_texts()) return false;

    // The file's background colour is reported whether or not the rows are composited onto it.
    if (file_bg != nullptr)
        params.PngBackgroundColor = background_of(*file_bg, bit_depth, color_type);
    return set_up_transformations(flatten);
}

// Every text chunk the library has met so far (before the image data, or all of them once the
// end is read), as UTF-8: tEXt and zTXt hold Latin-1, iTXt UTF-8.
bool PngReader::read_texts() {
    params.PngTextKeys.clear();
    params.PngTextValues.clear();
    png_textp text = nullptr;
    int text_count = 0;
    if (!png_guarded(png, [&] { png_get_text(png, info, &text, &text_count); })) return false;
    for (int i = 0; i < text_count && text != nullptr; ++i) {
        const bool utf8 = text[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                          text[i].compression == PNG_ITXT_COMPRESSION_zTXt;
        const std::string value = text[i].text != nullptr ? text[i].text : "";
        params.PngTextKeys.emplace_back(text[i].key != nullptr ? text[i].key : "");
        params.PngTextValues.push_back(utf8 ? value : platform::Latin1ToUtf8(value));
    }
    return true;
}

bool PngReader::set_up_transformations(bool flatten) {
    stored = params.NativePixelFormat && bit_depth == 8 &&
             (color_type == PNG_COLOR_TYPE_PALETTE || color_type == PNG_COLOR_TYPE_GRAY);
    // Only a black-then-white palette (or plain one-bit grey) matches pxBW1's meaning of a bit;
    // any other one-bit file is expanded so that its colours and transparency survive.
    if (bit_depth == 1 && !has_trns) {
        if (color_type == PNG_COLOR_TYPE_GRAY) {
            bw_rows = true;
        } else if (color_type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp palette = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &palette, &count);
            bw_rows = palette != nullptr && count == 2 && palette[0].red == 0 &&
                      palette[0].green == 0 && palette[0].blue == 0 && palette[1].red == 255 &&
                      palette[1].green == 255 && palette[1].blue == 255;
        }
    }

    // The background for files without bKGD is given in the 8-bit samples the rows end in:
    // libpng widens it itself for 16-bit files, and 16-bit values overflow its 8-bit blend.
    // A grey file takes the grey level when the colour is a grey.
    png_color_16 record{};  // index, red, green, blue, grey
    const TRGB bg = params.PngBackgroundColor;
    record.red = bg.r;
    record.green = bg.g;
    record.blue = bg.b;
    record.gray = static_cast<png_uint_16>((bg.r * 21 + bg.g * 71 + bg.b * 8) / 100);

    return png_guarded(png, [&] {
        if (flatten) {
            png_color_16p file_bg = nullptr;
            if (png_get_bKGD(png, info, &file_bg) != 0 && file_bg != nullptr)
                png_set_background(png, file_bg, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
            else
                png_set_background(png, &record, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
        if (!stored && !bw_rows) {
            // Palettes to RGB, low-bit grey to 8 bits, and any tRNS chunk to an alpha channel.
            if (color_type == PNG_COLOR_TYPE_PALETTE || bit_depth < 8 || has_trns)
                png_set_expand(png);
            if (bit_depth == 16) png_set_strip_16(png);
            if (bit_depth < 8) png_set_packing(png);
            if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
            png_set_bgr(png);
        }
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        channels = png_get_channels(png, info);
        row_bytes = png_get_rowbytes(png, info);
    });
}

void PngReader::fill_params() {
    params.Width = static_cast<std::int32_t>(width);
    params.Height = static_cast<std::int32_t>(height);
    params.BitsPerSample = bit_depth;
    params.SamplesPerPixel = samples_of(color_type);
    params.SetXDpi(dpi_of(png_get_x_pixels_per_meter(png, info), DefaultDpiX));
    params.SetYDpi(dpi_of(png_get_y_pixels_per_meter(png, info), DefaultDpiY));
    params.Palette.clear();
    params.PaletteCount = 0;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0 && palette != nullptr) {
            count = std::clamp(count, 0, 256);
            params.Palette.reserve(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                params.Palette.push_back(
                    to_trgb(palette[i].red, palette[i].green, palette[i].blue));
            params.PaletteCount = count;
        }
    }
    params.PngInterlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
}

// The cap that refuses a picture of this size, or null when it may be allocated: a fixed cap,
// and the bytes the stream holds, which bound the pixels its compressed data can describe.
const char* PngReader::refusal_of_size(std::int64_t stream_bytes) const {
    if (!limits::SidesAllowed(width, height)) return "SidesAllowed";
    const std::int64_t bits = std::int64_t{width} * samples_of(color_type) * bit_depth;
    const std::int64_t filtered = (1 + (bits + 7) / 8) * std::int64_t{height};
    if (limits::FreeOfStreamBound(filtered, bitmap.MemoryThreshold()) ||
        filtered <= std::max<std::int64_t>(stream_bytes, 0) * limits::kPngDeflateMaxRatio + 4096)
        return nullptr;
    return "kPngDeflateMaxRatio";
}

bool PngReader::allocate(std::unique_ptr<TPxMask>& alpha_mask, bool flatten) {
    TPxPixelFormat format = pxRGB24;
    png_size_t want_bytes = std::size_t{width} * 3;
    int want_channels = 3;
    if (bw_rows) {
        format = pxBW1;
        want_bytes = (std::size_t{width} + 7) / 8;
        want_channels = 1;
    } else if (stored) {
        format = color_type == PNG_COLOR_TYPE_PALETTE ? pxPalette8 : pxGray8;
        want_bytes = width;
        want_channels = 1;
    } else if (channels == 4 && !flatten) {
        // Composited rows lose their alpha; unflattened ones split it into the mask.
        want_bytes = std::size_t{width} * 4;
        want_channels = 4;
    }
    if (channels != want_channels || row_bytes != want_bytes) return false;

    // Four channels arrive in a buffer; the picture keeps three of them.
    const png_size_t picture_bytes = want_channels == 4 ? std::size_t{width} * 3 : want_bytes;
    bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format);
    if (bitmap.Width() != static_cast<int>(width) || bitmap.Height() != static_cast<int>(height) ||
        bitmap.PixelFormat() != format || static_cast<png_size_t>(bitmap.RowLen()) < picture_bytes)
        return false;
    allocated = true;
    if (format == pxPalette8) {
        bitmap.SetQuantizeColors(1 << bit_depth);
        for (int i = 0; i < params.PaletteCount && i < bitmap.PaletteLength(); ++i)
            bitmap.SetPaletteEntry(i, params.Palette[static_cast<std::size_t>(i)]);
    }

    if (flatten) return true;
    // Without tRNS or alpha samples every pixel is opaque: the picture gets no alpha channel.
    if (!has_trns && channels != 4) {
        alpha_mask.reset();
        return true;
    }
    if (!alpha_mask) alpha_mask = std::make_unique<TPxMask>();
    alpha_mask->AllocateBits(static_cast<int>(width), static_cast<int>(height), 8);
    alpha_mask->Fill(255);
    alpha_mask->SetBoundingBox(0, 0, static_cast<int>(width) - 1, static_cast<int>(height) - 1);
    alpha_mask->SetFull(true);
    if (stored && has_trns) {
        png_bytep alpha = nullptr;
        int count = 0;
        png_color_16p gray = nullptr;
        png_get_tRNS(png, info, &alpha, &count, &gray);
        if (color_type == PNG_COLOR_TYPE_PALETTE && alpha != nullptr) {
            trns_count = std::clamp(count, 0, 256);
            std::memcpy(trns_alpha, alpha, static_cast<std::size_t>(trns_count));
        } else if (color_type == PNG_COLOR_TYPE_GRAY && gray != nullptr) {
            trns_gray = gray->gray;
        }
        alpha_mask->SetFull(false);
    }
    if (channels == 4) alpha_mask->SetFull(false);
    return true;
}

void PngReader::mask_from_trns(const std::uint8_t* row, std::uint8_t* mask_row) const {
    for (png_uint_32 x = 0; x < width; ++x) {
        const std::uint8_t v = row[x];
        if (trns_gray >= 0)
            mask_row[x] = v == trns_gray ? 0 : 255;
        else
            mask_row[x] = v < trns_count ? trns_alpha[v] : 255;
    }
}

bool PngReader::read_rows(TPxMask* mask) {
    progress.StartRows(static_cast<double>(height) * passes);
    const bool split_alpha = channels == 4 && mask != nullptr;
    const bool trns_mask = mask != nullptr && (trns_count > 0 || trns_gray >= 0);
    const bool interlaced = passes > 1;
    std::vector<std::uint8_t> buffer(split_alpha ? std::size_t{width} * 4 : 0);
    std::uint8_t* const buf = buffer.data();
    const int h = static_cast<int>(height);
    const auto w = static_cast<std::size_t>(width);

    for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
        for (int y = 0; y < h && !progress.Aborted(); ++y) {
            const bool in_pass = !interlaced || PNG_ROW_IN_INTERLACE_PASS(y, pass);
            if (!in_pass) {
                // The library still wants the call; the row holds none of this pass's pixels.
                if (!png_guarded(png, [&] { png_read_row(png, nullptr, nullptr); })) return false;
            } else if (split_alpha) {
                std::uint8_t* row = bitmap.ScanLine(y);
                std::uint8_t* alpha = mask->ScanLine(y);
                if (interlaced) {
                    // A pass writes only its own pixels: give the library the earlier passes'.
                    for (std::size_t x = 0; x < w; ++x) {
                        std::memcpy(buf + 4 * x, row + 3 * x, 3);
                        buf[4 * x + 3] = alpha[x];
                    }
                }
                if (!png_guarded(png, [&] { png_read_row(png, buf, nullptr); })) return false;
                for (std::size_t x = 0; x < w; ++x) {
                    std::memcpy(row + 3 * x, buf + 4 * x, 3);
                    alpha[x] = buf[4 * x + 3];
                }
            } else {
                std::uint8_t* row = bitmap.ScanLine(y);
                if (!png_guarded(png, [&] { png_read_row(png, row, nullptr); })) return false;
                // The bits past the last pixel come from the file; the picture keeps them clear.
                if (bw_rows && w % 8 != 0)
                    row[w / 8] &= static_cast<std::uint8_t>(0xFF00 >> (w % 8));
                if (trns_mask) mask_from_trns(row, mask->ScanLine(y));
            }
            ++progress.RowCounter;
            progress.ReportRows();
        }
    }
    return true;
}

void PngReader::Run(bool params_only, std::unique_ptr<TPxMask>& alpha_mask, bool flatten,
                    std::int64_t stream_bytes) {
    if (!header(flatten)) return failed();
    fill_params();
    if (params_only) return;
    if (const char* why = refusal_of_size(stream_bytes)) return progress.Refuse(why);
    if (!allocate(alpha_mask, flatten)) return progress.Refuse("row layout");
    if (!read_rows(flatten ? nullptr : alpha_mask.get())) return failed();
    if (progress.Aborted()) return;
    // Text chunks after the image data (where many writers put comments and dates) too.
    if (!png_guarded(png, [&] { png_read_end(png, info); })) return failed();
    read_texts();
}

// ---- Writing ----

struct WriteContext {
    platform::TStream* stream = nullptr;
    bool* abort_flag = nullptr;
    bool library_error = false;
    std::exception_ptr stream_exception;
};

extern "C" {

void PNGWriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* c = static_cast<WriteContext*>(png_get_io_ptr(png));
    bool thrown = false;
    try {
        // A short write sets the abort flag and lets the library go on.
        WriteStreamChecked(*c->stream, *c->abort_flag, data, static_cast<std::int64_t>(length));
    } catch (...) {
        c->stream_exception = std::current_exception();
        thrown = true;
    }
    if (thrown) png_error(png, "stream failure");
}

void PNGFlushData(png_structp) {}

void PNGWriteWarning(png_structp, png_const_charp) {}

void PNGWriteError(png_structp png, png_const_charp) {
    auto* c = static_cast<WriteContext*>(png_get_error_ptr(png));
    if (!c->stream_exception) c->library_error = true;
    png_longjmp(png, 1);
}

}  // extern "C"

struct WriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    WriteHandles() = default;
    WriteHandles(const WriteHandles&) = delete;
    WriteHandles& operator=(const WriteHandles&) = delete;
    ~WriteHandles() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

enum class Layout { kGray1, kGray, kPalette, kPaletteAlpha, kRGB, kRGBA };

// The mask value at a pixel; outside the mask everything is opaque.
std::uint8_t mask_value(const TPxMask& mask, const std::uint8_t* mask_row, int x) {
    if (mask_row == nullptr || x >= mask.Width()) return 255;
    if (mask.BitsPerPixel() == 8) return mask_row[x];
    return (mask_row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
}

const std::uint8_t* mask_row_of(const TPxMask& mask, int y) {
    if (y >= mask.Height() || (mask.BitsPerPixel() != 1 && mask.BitsPerPixel() != 8))
        return nullptr;
    return mask.ScanLine(y);
}

bool mask_has_transparency(const TPxMask& mask, int width, int height) {
    const int w = std::min(width, mask.Width());
    const int h = std::min(height, mask.Height());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = mask_row_of(mask, y);
        if (row == nullptr) return false;
        for (int x = 0; x < w; ++x)
            if (mask_value(mask, row, x) < 255) return true;
    }
    return false;
}

// One row of a pxRGB24, pxPalette8, pxGray8 or pxGray16 picture as blue, green, red.
void bgr_row(const TPxBitmap& src, const std::uint8_t* row, int width, std::uint8_t* out) {
    switch (src.PixelFormat()) {
    case pxRGB24: std::memcpy(out, row, static_cast<std::size_t>(width) * 3); return;
    case pxPalette8: {
        const TRGB* palette = src.Palette();
        const int count = src.PaletteLength();
        for (int x = 0; x < width; ++x) {
            const TRGB c = palette != nullptr && row[x] < count ? palette[row[x]] : TRGB{0, 0, 0};
            out[3 * x] = c.b;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.r;
        }
        return;
    }
    case pxGray8:
        for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
        return;
    case pxGray16:
        for (int x = 0; x < width; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[2 * x + 1];
        return;
    default: std::memset(out, 0, static_cast<std::size_t>(width) * 3); return;
    }
}

// Grey samples of a grey picture at the file's depth: 16-bit samples big-endian, lower
// depths packed with the first pixel in the most significant bits.
void gray_row(const TPxBitmap& src, const std::uint8_t* row, int width, int depth,
              std::uint8_t* out) {
    const TPxPixelFormat f = src.PixelFormat();
    auto level8 = [&](int x) -> int {
        switch (f) {
        case pxGray8: return row[x];
        case pxGray16: return row[2 * x + 1];
        case pxRGB24: return row[3 * x + 2];
        case pxPalette8: {
            const TRGB* palette = src.Palette();
            return palette != nullptr && row[x] < src.PaletteLength() ? palette[row[x]].r : 0;
        }
        default: return 0;
        }
    };
    if (depth == 16) {
        for (int x = 0; x < width; ++x) {
            if (f == pxGray16) {
                out[2 * x] = row[2 * x + 1];
                out[2 * x + 1] = row[2 * x];
            } else {
                out[2 * x] = out[2 * x + 1] = static_cast<std::uint8_t>(level8(x));  // v * 257
            }
        }
        return;
    }
    if (depth == 8) {
        if (f == pxGray8) {
            std::memcpy(out, row, static_cast<std::size_t>(width));
            return;
        }
        for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(level8(x));
        return;
    }
    const int max = (1 << depth) - 1;
    const int per_byte = 8 / depth;
    std::memset(out, 0, static_cast<std::size_t>((width + per_byte - 1) / per_byte));
    for (int x = 0; x < width; ++x) {
        const int v = (level8(x) * max + 127) / 255;  // the nearest of the 2^depth steps
        out[x / per_byte] |= static_cast<std::uint8_t>(v << (8 - depth * (x % per_byte + 1)));
    }
}

void pack_indexes(const std::vector<int>& indexes, int width, int depth, std::uint8_t* out) {
    if (depth >= 8) {
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(indexes[static_cast<std::size_t>(x)]);
        return;
    }
    const int per_byte = 8 / depth;
    std::memset(out, 0, static_cast<std::size_t>((width + per_byte - 1) / per_byte));
    for (int x = 0; x < width; ++x)
        out[x / per_byte] |= static_cast<std::uint8_t>(indexes[static_cast<std::size_t>(x)]
                                                       << (8 - depth * (x % per_byte + 1)));
}

// True for a key libpng accepts: after it drops blanks and unprintable characters, some
// character of Latin-1 must remain.
bool usable_key(const std::string& key) {
    return std::any_of(key.begin(), key.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 33 && c <= 126) || c >= 161;
    });
}

class PngWriter {
public:
    PngWriter(WriteHandles& h, TPxBitmap& bitmap, TIOParamsVals& params, TPxIOProgress& progress,
              const TPxMask* mask)
        : png(h.png),
          info(h.info),
          bitmap(bitmap),
          params(params),
          progress(progress),
          mask(mask) {}

    // False when the library reported an error.
    bool Run();

private:
    void choose_source_and_layout();
    bool write_header();
    bool write_rows();
    void build_row(int y, std::uint8_t* out);
    int palette_index(const TRGB& c) const;

    png_structp png;
    png_infop info;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    const TPxMask* mask;

    const TPxBitmap* src = nullptr;
    std::unique_ptr<TPxBitmap> temp;
    std::unique_ptr<TPxQuantizer> quantizer;
    std::vector<TRGB> quant_palette;
    Layout layout = Layout::kRGB;
    int depth = 8;
    int colours = 0;
    bool has_alpha = false;
    bool own_indexes = false;  // a pxPalette8 source whose palette became the file's
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // one source row as blue, green, red
    std::vector<int> indexes;       // one row of palette indexes
};

int PngWriter::palette_index(const TRGB& c) const {
    const int i = quantizer->IndexOfRGB(c);
    if (i >= 0 && i < colours) return i;
    return FindNearestColor(quant_palette.data(), colours, c);
}

void PngWriter::choose_source_and_layout() {
    src = &bitmap;
    width = bitmap.Width();
    height = bitmap.Height();
    const int bps = params.BitsPerSample;
    const TPxPixelFormat f = bitmap.PixelFormat();
    has_alpha = mask != nullptr && mask_has_transparency(*mask, width, height);

    auto to_copy = [&](TPxPixelFormat format) {
        temp = std::make_unique<TPxBitmap>();
        temp->AssignImage(bitmap);
        temp->SetPixelFormat(format);
        src = temp.get();
    };

    if (bps == 1) {
        // A one-bit file is grey at depth 1 whatever SamplesPerPixel says.
        layout = Layout::kGray1;
        depth = 1;
        if (f != pxBW1) {
            TRGB dark{}, light{};
            temp = ConvertTwoColorsTo1Bit(bitmap, dark, light);
            if (temp)
                src = temp.get();
            else
                to_copy(pxBW1);
        }
        return;
    }
    if (f != pxRGB24 && f != pxPalette8 && f != pxGray8 && f != pxGray16) to_copy(pxRGB24);

    if (params.SamplesPerPixel != 1) {
        layout = has_alpha ? Layout::kRGBA : Layout::kRGB;
        depth = 8;
        return;
    }
    const int levels = bps >= 8 ? 256 : (bps >= 1 ? 1 << bps : 1);
    colours = has_alpha ? std::min(levels, 255) : levels;
    // The picture's own indexes are kept only when its palette fits; else a 24-bit copy is reduced.
    if (src->PixelFormat() == pxPalette8 && src->PaletteLength() > colours &&
        (has_alpha || !src->IsGray()))
        to_copy(pxRGB24);
    quant_palette.assign(static_cast<std::size_t>(colours), TRGB{0, 0, 0});
    auto* quant_src = const_cast<TPxBitmap*>(src);
    quantizer =
        std::make_unique<TPxQuantizer>(*quant_src, std::span<TRGB>(quant_palette), colours, -1, 0);
    if (has_alpha) {
        layout = Layout::kPaletteAlpha;
        depth = 8;
    } else if (quantizer->IsGray()) {
        layout = Layout::kGray;
        depth = bps;
    } else {
        layout = Layout::kPalette;
        depth = bps;
        own_indexes = src->PixelFormat() == pxPalette8;
    }
}

bool PngWriter::write_header() {
    const bool interlaced = params.PngInterlaced;
    int color_type = PNG_COLOR_TYPE_RGB;
    switch (layout) {
    case Layout::kGray1:
    case Layout::kGray: color_type = PNG_COLOR_TYPE_GRAY; break;
    case Layout::kPalette:
    case Layout::kPaletteAlpha: color_type = PNG_COLOR_TYPE_PALETTE; break;
    case Layout::kRGB: color_type = PNG_COLOR_TYPE_RGB; break;
    case Layout::kRGBA: color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    }

    // Palette entries are red, green, blue in the file.
    std::vector<png_color> palette;
    if (layout == Layout::kPaletteAlpha) {
        const TRGB bg = params.PngBackgroundColor;
        palette.push_back(png_color{bg.r, bg.g, bg.b});
    }
    if (layout == Layout::kPalette || layout == Layout::kPaletteAlpha)
        for (const TRGB& c : quant_palette) palette.push_back(png_color{c.r, c.g, c.b});
    png_byte transparent = 0;

    png_color_16 background{};
    const TRGB bg = params.PngBackgroundColor;
    if (layout == Layout::kPalette) {
        background.index = static_cast<png_byte>(palette_index(bg));
    } else if (layout == Layout::kPaletteAlpha) {
        background.index =
            static_cast<png_byte>(palette_index(bg) + 1);  // the quantizer's entries start at 1
    } else if (layout == Layout::kRGB || layout == Layout::kRGBA) {
        background.red = bg.r;
        background.green = bg.g;
        background.blue = bg.b;
    }

    // Dots per inch to dots per metre, in 64 bits: a defined resolution of 21474837 dpi or more
    // overflows an int when multiplied by 100. pHYs holds at most 2^31 - 1.
    const auto per_metre = [](std::int32_t dpi) {
        return std::min<std::int64_t>(platform::Round(static_cast<double>(dpi) * 100.0 / 2.54),
                                      INT32_MAX);
    };
    const std::int64_t ppm_x = per_metre(params.XDpi);
    const std::int64_t ppm_y = per_metre(params.YDpi);
    int filter = -1;
    switch (params.PngFilter) {
    case pxpfNone: filter = PNG_FILTER_NONE; break;
    case pxpfSub: filter = PNG_FILTER_SUB; break;
    case pxpfPaeth: filter = PNG_FILTER_PAETH; break;
    default: break;
    }
    const int level = std::clamp<std::int32_t>(params.PngCompressionLevel, -1, 9);

    // Texts are UTF-8: what Latin-1 holds goes as tEXt, anything else as iTXt.
    const std::size_t text_count = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
    std::vector<std::string> latin1(text_count);
    std::vector<png_text> texts;
    texts.reserve(text_count);
    for (std::size_t i = 0; i < text_count; ++i) {
        if (!usable_key(params.PngTextKeys[i])) continue;
        png_text t;
        std::memset(&t, 0, sizeof t);
        t.key = const_cast<png_charp>(params.PngTextKeys[i].c_str());
        if (platform::Utf8ToLatin1(params.PngTextValues[i], latin1[i])) {
            t.compression = PNG_TEXT_COMPRESSION_NONE;
            t.text = const_cast<png_charp>(latin1[i].c_str());
            t.text_length = latin1[i].size();
        } else {
            t.compression = PNG_ITXT_COMPRESSION_NONE;
            t.text = const_cast<png_charp>(params.PngTextValues[i].c_str());
            t.itxt_length = params.PngTextValues[i].size();
        }
        texts.push_back(t);
    }

    png_color* const palette_data = palette.data();
    const int palette_count = static_cast<int>(palette.size());
    png_text* const text_data = texts.data();
    const int texts_count = static_cast<int>(texts.size());
    return png_guarded(png, [&] {
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     depth, color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette_count > 0) png_set_PLTE(png, info, palette_data, palette_count);
        if (layout == Layout::kPaletteAlpha) png_set_tRNS(png, info, &transparent, 1, nullptr);
        if (ppm_x > 0 && ppm_y > 0)
            png_set_pHYs(png, info, static_cast<png_uint_32>(ppm_x),
                         static_cast<png_uint_32>(ppm_y), PNG_RESOLUTION_METER);
        if (filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
        png_set_bKGD(png, info, &background);
        png_set_compression_level(png, level);
        png_set_bgr(png);
        if (texts_count > 0) png_set_text(png, info, text_data, texts_count);
        png_write_info(png, info);
    });
}

void PngWriter::build_row(int y, std::uint8_t* out) {
    const std::uint8_t* row = src->ScanLine(y);
    switch (layout) {
    case Layout::kGray1: std::memcpy(out, row, (static_cast<std::size_t>(width) + 7) / 8); return;
    case Layout::kGray: gray_row(*src, row, width, depth, out); return;
    case Layout::kRGB: bgr_row(*src, row, width, out); return;
    case Layout::kRGBA: {
        bgr_row(*src, row, width, rgb.data());
        const std::uint8_t* alpha = mask_row_of(*mask, y);
        for (int x = 0; x < width; ++x) {
            std::memcpy(out + 4 * x, rgb.data() + 3 * x, 3);
            out[4 * x + 3] = mask_value(*mask, alpha, x);
        }
        return;
    }
    case Layout::kPalette:
        if (own_indexes) {
            for (int x = 0; x < width; ++x)
                indexes[static_cast<std::size_t>(x)] = std::min<int>(row[x], colours - 1);
        } else {
            bgr_row(*src, row, width, rgb.data());
            const auto* c = reinterpret_cast<const TRGB*>(rgb.data());
            for (int x = 0; x < width; ++x)
                indexes[static_cast<std::size_t>(x)] = palette_index(c[x]);
        }
        pack_indexes(indexes, width, depth, out);
        return;
    case Layout::kPaletteAlpha: {
        bgr_row(*src, row, width, rgb.data());
        const auto* c = reinterpret_cast<const TRGB*>(rgb.data());
        const std::uint8_t* alpha = mask_row_of(*mask, y);
        for (int x = 0; x < width; ++x)
            out[x] = mask_value(*mask, alpha, x) < 255
                         ? 0
                         : static_cast<std::uint8_t>(palette_index(c[x]) + 1);
        return;
    }
    }
}

bool PngWriter::write_rows() {
    int passes = 1;
    if (!png_guarded(png, [&] { passes = png_set_interlace_handling(png); })) return false;
    progress.StartRows(static_cast<double>(height) * passes);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<std::uint8_t> out(row_bytes + 16);
    rgb.assign(static_cast<std::size_t>(width) * 3 + 16, 0);
    indexes.assign(static_cast<std::size_t>(width), 0);
    std::uint8_t* const row = out.data();
    const bool direct = layout == Layout::kRGB && src->PixelFormat() == pxRGB24;
    for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
        for (int y = 0; y < height && !progress.Aborted(); ++y) {
            const std::uint8_t* data = row;
            if (direct)
                data = src->ScanLine(y);
            else
                build_row(y, row);
            if (!png_guarded(png, [&] { png_write_row(png, data); })) return false;
            ++progress.RowCounter;
            progress.ReportRows();
        }
    }
    return true;
}

bool PngWriter::Run() {
    choose_source_and_layout();
    const AccessScope<TPxBitmap> read_only(*src, kAccessRead);  // the writer only reads rows
    if (!write_header() || !write_rows()) return false;
    if (progress.Aborted()) return true;
    return png_guarded(png, [&] { png_write_end(png, nullptr); });
}

void read_png_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, TPxReadArgs& Args) {
    // The front end's parameter reads composite; its loads keep the alpha channel.
    ReadPNGStream(Stream, Bitmap, Params, Progress, Args.ParamsOnly, Args.AlphaMask,
                  Args.ParamsOnly);
}

void write_png_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs& Args) {
    WritePNGStream(Stream, Bitmap, Params, Progress, Args.AlphaMask);
}

const TPxCodecRegistrar kPngCodec(fidPng, read_png_codec, write_png_codec);

}  // namespace

void ReadPNGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                   TPxIOProgress& Progress, bool ParamsOnly, std::unique_ptr<TPxMask>& AlphaMask,
                   bool Flatten) {
    ReadContext ctx;
    ctx.stream = &Stream;
    const std::int64_t stream_bytes = Stream.Size() - Stream.Position();
    {
        ReadHandles h;
        h.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, PNGReadError, PNGReadWarning,
                                         &ctx, PNGReadMalloc, PNGReadFree);
        if (h.png == nullptr) return Progress.Refuse("library error");
        h.info = png_create_info_struct(h.png);
        if (h.info == nullptr) return Progress.Refuse("library error");
        png_set_read_fn(h.png, &ctx, PNGReadData);
        png_set_user_limits(h.png, limits::kPngMaxSide, limits::kPngMaxSide);
        png_set_chunk_malloc_max(h.png, limits::kPngMaxChunkBytes);
        PngReader reader(h, ctx, Bitmap, Params, Progress);
        reader.Run(ParamsOnly, AlphaMask, Flatten, stream_bytes);
    }
    if (ctx.stream_exception) std::rethrow_exception(ctx.stream_exception);
}

void WritePNGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, const TPxMask* AlphaMask) {
    bool local_abort = false;
    WriteContext ctx;
    ctx.stream = &Stream;
    ctx.abort_flag = Progress.AbortFlag != nullptr ? Progress.AbortFlag : &local_abort;
    bool ok = false;
    {
        WriteHandles h;
        h.png =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, PNGWriteError, PNGWriteWarning);
        if (h.png == nullptr) throw EInvalidGraphic(kCreateError);
        h.info = png_create_info_struct(h.png);
        if (h.info == nullptr) throw EInvalidGraphic(kCreateError);
        png_set_write_fn(h.png, &ctx, PNGWriteData, PNGFlushData);
        PngWriter writer(h, Bitmap, Params, Progress, AlphaMask);
        ok = writer.Run();
    }
    if (ctx.stream_exception) std::rethrow_exception(ctx.stream_exception);
    if (!ok) throw EInvalidGraphic(kCreateError);
}

void RegisterPNGCodec() { SetFormatCodec(fidPng, read_png_codec, write_png_codec); }

}  // namespace trovane
