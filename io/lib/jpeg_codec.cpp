#include "io/lib/jpeg_codec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "io/format_detect.h"
#include "io/icc.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/jpeg_markers.h"
#include "io/limits.h"
#include "io/load_adjust.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"
#include "platform/memory.h"
#include "platform/rtl.h"

namespace trovane {

TPxJpegExifReader JpegExifBlockReader = nullptr;
TPxOrientationHook JpegOrientationHook = nullptr;

namespace {

constexpr std::size_t kStreamBufferSize = 65536;
constexpr int kMarkerWalkBuffer = 8192;

// ---------------------------------------------------------------------------------------------
// Error manager. libjpeg reports a fatal error by calling error_exit, which must not return: it
// jumps back to the setjmp of the guarded call that entered the library. Those frames hold no
// object with a destructor; the C++ exception is thrown only after the jump.

struct JpegError {
    jpeg_error_mgr pub;
    bool* AbortFlag;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 8];
    const char* refusal;  // our cap that stopped the library, null for its own errors
};

// The library's message template for a code, its printf conversions (and a "0x" before them)
// shown as one "?" each.
void format_message(int code, const char* const* table, int last, char* out, std::size_t cap) {
    out[0] = '\0';
    if (code < 0 || code > JWRN_TOO_MUCH_DATA || code > last || table == nullptr ||
        table[code] == nullptr) {
        std::snprintf(out, cap, "%s", "Corrupted");
        return;
    }
    const char* fixed = nullptr;
    switch (code) {
    case JMSG_COPYRIGHT:
    case JMSG_VERSION: fixed = ""; break;
    case JERR_NO_SOI: fixed = "Not a JPEG file: starts with ?"; break;
    case JTRC_DAC: fixed = "Define Arithmetic Table ?"; break;
    case JTRC_JFIF: fixed = "JFIF APP0 marker: version ?, density ?"; break;
    case JTRC_ADOBE: fixed = "Adobe APP14 marker: version ?, flags ?, transform ?"; break;
    case JWRN_JFIF_MAJOR: fixed = "Warning: unknown JFIF revision number ?"; break;
    case JTRC_HUFFBITS:
    case JTRC_QUANTVALS: fixed = "?"; break;
    default: break;
    }
    if (fixed != nullptr) {
        std::snprintf(out, cap, "%s", fixed);
        return;
    }
    const bool keep_hex_prefix = code == JERR_DAC_VALUE;
    const char* s = table[code];
    while (*s == ' ') ++s;
    std::size_t n = 0;
    while (*s != '\0' && n + 1 < cap) {
        if (!keep_hex_prefix && s[0] == '0' && s[1] == 'x' && s[2] == '%') {
            s += 2;
            continue;
        }
        if (s[0] == '%' && s[1] == '%') {
            out[n++] = '%';
            s += 2;
            continue;
        }
        if (s[0] == '%') {
            ++s;
            while (*s != '\0' && std::strchr("0123456789.-+ #lhz", *s) != nullptr) ++s;
            if (*s != '\0') ++s;  // the conversion letter
            out[n++] = '?';
            continue;
        }
        out[n++] = *s++;
    }
    out[n] = '\0';
}

extern "C" {

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (err->AbortFlag != nullptr) *err->AbortFlag = true;
    format_message(err->pub.msg_code, err->pub.jpeg_message_table, err->pub.last_jpeg_message,
                   err->message, sizeof err->message);
    std::longjmp(err->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int msg_level) {
    if (msg_level == -1) ++cinfo->err->num_warnings;
}

void JpegOutputMessage(j_common_ptr) {}

void JpegFormatMessage(j_common_ptr, char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
}

void JpegResetErrorMgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

void JpegProgressMonitor(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > limits::kJpegMaxScans) {
        reinterpret_cast<JpegError*>(cinfo->err)->refusal = "kJpegMaxScans";
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
    }
}

}  // extern "C"

void init_error(JpegError& err, bool* abort_flag) {
    std::memset(&err, 0, sizeof err);
    jpeg_std_error(&err.pub);  // for the message table only; the handlers are ours
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegEmitMessage;
    err.pub.output_message = JpegOutputMessage;
    err.pub.format_message = JpegFormatMessage;
    err.pub.reset_error_mgr = JpegResetErrorMgr;
    err.pub.trace_level = 0;
    err.AbortFlag = abort_flag;
}

// Runs f (which calls into libjpeg) under the error manager's jump target: false when the
// library failed. f must hold no object with a destructor across its library calls.
template <class F>
bool guarded(JpegError& err, F&& f) {
    if (setjmp(err.jump) != 0) return false;
    f();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stream managers. A C++ exception must not cross the library: stream failures are caught here.

struct JpegSource {
    jpeg_source_mgr pub;
    platform::TStream* Stream;
    bool StartOfFile;
    bool* AbortFlag;
    JOCTET Buffer[kStreamBufferSize];
};

extern "C" {

void JpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegSource*>(cinfo->src)->StartOfFile = true;
}

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    std::int64_t got = 0;
    try {
        got = src->Stream->Read(src->Buffer, static_cast<std::int64_t>(kStreamBufferSize));
    } catch (...) {
        got = 0;
        if (src->AbortFlag != nullptr) *src->AbortFlag = true;
    }
    if (got <= 0) {
        if (src->StartOfFile && src->AbortFlag != nullptr) *src->AbortFlag = true;
        // An inserted EOI lets the library finish a truncated picture (it warns of the early end).
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->Buffer;
    src->pub.bytes_in_buffer = static_cast<std::size_t>(got);
    src->StartOfFile = false;
    return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long num_bytes) {
    if (num_bytes <= 0) return;
    auto* src = &cinfo->src[0];
    auto n = static_cast<std::size_t>(num_bytes);
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        JpegFillInputBuffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void JpegTermSource(j_decompress_ptr) {}

}  // extern "C"

void JpegStreamSrc(j_decompress_ptr cinfo, JpegSource& src, platform::TStream& stream,
                   bool* abort_flag) {
    src.pub.init_source = JpegInitSource;
    src.pub.fill_input_buffer = JpegFillInputBuffer;
    src.pub.skip_input_data = JpegSkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = JpegTermSource;
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = nullptr;
    src.Stream = &stream;
    src.AbortFlag = abort_flag;
    src.StartOfFile = true;
    cinfo->src = &src.pub;
}

struct JpegDest {
    jpeg_destination_mgr pub;
    platform::TStream* Stream;
    bool* AbortFlag;
    JOCTET Buffer[kStreamBufferSize];
};

bool write_out(JpegDest* dest, std::size_t count) {
    std::int64_t done = 0;
    try {
        done = dest->Stream->Write(dest->Buffer, static_cast<std::int64_t>(count));
    } catch (...) {
        done = -1;
    }
    if (done != static_cast<std::int64_t>(count)) {
        if (dest->AbortFlag != nullptr) *dest->AbortFlag = true;
        return false;
    }
    return true;
}

extern "C" {

void JpegInitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDest*>(cinfo->dest);
    dest->pub.next_output_byte = dest->Buffer;
    dest->pub.free_in_buffer = kStreamBufferSize;
}

boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDest*>(cinfo->dest);
    write_out(dest, kStreamBufferSize);
    dest->pub.next_output_byte = dest->Buffer;
    dest->pub.free_in_buffer = kStreamBufferSize;
    return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDest*>(cinfo->dest);
    const std::size_t used = kStreamBufferSize - dest->pub.free_in_buffer;
    if (used > 0) write_out(dest, used);
}

}  // extern "C"

void JpegStreamDest(j_compress_ptr cinfo, JpegDest& dest, platform::TStream& stream,
                    bool* abort_flag) {
    dest.pub.init_destination = JpegInitDestination;
    dest.pub.empty_output_buffer = JpegEmptyOutputBuffer;
    dest.pub.term_destination = JpegTermDestination;
    dest.Stream = &stream;
    dest.AbortFlag = abort_flag;
    cinfo->dest = &dest.pub;
}

J_DCT_METHOD dct_method(TPxJpegDctMethod m, J_DCT_METHOD fallback) {
    switch (m) {
    case pxjdIntegerSlow: return JDCT_ISLOW;
    case pxjdIntegerFast: return JDCT_IFAST;
    case pxjdFloat: return JDCT_FLOAT;
    }
    return fallback;
}

// Restores a stream's position when a marker walk ends.
struct PositionKeeper {
    platform::TStream& s;
    std::int64_t pos = s.Position();
    ~PositionKeeper() { s.SetPosition(pos); }
};

// Byte reader of the marker walks over a buffered view of the stream.
struct MarkerWalker {
    TPxBufferedReadStream in;
    bool eof = false;
    explicit MarkerWalker(platform::TStream& s) : in(s, kMarkerWalkBuffer) {}
    int Byte() {
        std::uint8_t b = 0;
        if (in.Read(&b, 1) != 1) {
            eof = true;
            return -1;
        }
        return b;
    }
    // A segment's 16-bit big-endian length (it counts itself); -1 at the end of the data.
    int Length() {
        const int hi = Byte();
        const int lo = Byte();
        if (hi < 0 || lo < 0) return -1;
        return hi << 8 | lo;
    }
    // A length below 2 would move the walk backwards and repeat forever: it ends the walk.
    bool Skip(int length) {
        if (length < 2) return false;
        in.Seek(length - 2, platform::soCurrent);
        return in.Position() <= in.Size();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Marker walks

std::int32_t JPEGStreamLength(platform::TStream& Stream) {
    PositionKeeper keep{Stream};
    MarkerWalker w(Stream);
    for (;;) {
        const int b = w.Byte();
        if (b < 0) break;
        if (b != 0xFF) continue;
        const int c = w.Byte();
        if (c < 0 || c == 0xD9) break;
        if (c >= 0xC0 && c != 0xFF && !(c >= 0xD0 && c <= 0xD8)) {
            if (!w.Skip(w.Length())) break;
        }
    }
    const std::int64_t consumed = std::min(w.in.Position(), w.in.Size()) - keep.pos;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(consumed, 0, INT32_MAX));
}

void ReadJPEGICCProfile(platform::TStream& Stream, TIOParamsVals& Params) {
    static constexpr char kIccTag[] = "ICC_PROFILE";  // with its 0, 12 bytes
    constexpr int kHeader = 14;                       // tag, sequence number, chunk count
    PositionKeeper keep{Stream};
    MarkerWalker w(Stream);
    std::vector<std::vector<std::uint8_t>> chunks;
    int found = 0;
    for (;;) {
        const int b = w.Byte();
        if (b < 0) break;
        if (b != 0xFF) continue;
        const int c = w.Byte();
        // The profile precedes the image data: the walk ends at the first scan (SOS), as the
        // library's own profile reader does, rather than step through megabytes of entropy data.
        if (c < 0 || c == 0xD9 || c == 0xDA) break;
        if (c < 0xC0 || c == 0xFF || (c >= 0xD0 && c <= 0xD8)) continue;
        const int length = w.Length();
        if (c != 0xE2) {
            if (!w.Skip(length)) break;
            continue;
        }
        if (length < 2) break;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(length - 2));
        if (w.in.Read(block.data(), static_cast<std::int64_t>(block.size())) !=
            static_cast<std::int64_t>(block.size()))
            break;
        // A chunk needs its 14-byte header; chunks count from 1 (0 would index before the list).
        if (block.size() < kHeader || std::memcmp(block.data(), kIccTag, sizeof kIccTag) != 0 ||
            block[12] == 0)
            continue;
        const std::size_t s = block[12] - 1u;
        const int n = block[13];
        if (chunks.size() < s + 1) chunks.resize(s + 1);
        const bool repeated = !chunks[s].empty();
        chunks[s] = std::move(block);
        if (!repeated && ++found == n) break;
    }
    // The joined size is taken from the chunks kept, so that a repeated chunk cannot leave a
    // part of the buffer unwritten.
    std::size_t total = 0;
    for (const auto& chunk : chunks)
        if (!chunk.empty()) total += chunk.size() - kHeader;
    if (total == 0 || total > INT32_MAX) return;
    std::vector<std::uint8_t> joined;
    joined.reserve(total);
    for (const auto& chunk : chunks)
        if (!chunk.empty()) joined.insert(joined.end(), chunk.begin() + kHeader, chunk.end());
    Params.GetSourceProfile().LoadFromMemory(joined.data(),
                                             static_cast<std::int32_t>(joined.size()));
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

enum class Transfer : std::uint8_t { Direct, Cmyk, Profile };

struct Decoder {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

void collect_markers(j_decompress_ptr cinfo, TPxMarkerList& list) {
    list.Clear();
    bool first_app0 = true;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 && first_app0) {
            first_app0 = false;  // the JFIF header; the writer makes its own
            continue;
        }
        list.AddMarker(m->marker, m->data,
                       static_cast<std::uint16_t>(std::min<unsigned>(m->data_length, 0xFFFF)));
    }
}

void read_meta(TPxBitmap& Bitmap, TIOParamsVals& Params) {
    TPxMarkerList& markers = Params.JpegMarkers;
    const int app13 = markers.IndexOf(kJpegAPP13);
    if (app13 >= 0)
        Params.IptcRecords.LoadFromStandardBuffer(markers.GetData(app13), markers.GetSize(app13));
    const int exif = markers.IndexOfExif();
    if (exif < 0 || JpegExifBlockReader == nullptr) return;
    const std::int32_t dpi_x = Params.XDpi, dpi_y = Params.YDpi;
    if (!JpegExifBlockReader(markers.GetData(exif), markers.GetSize(exif), Params)) return;
    if (dpi_x == 1 && dpi_y == 1) {
        // The EXIF reader stores the resolutions in dots per inch already; its unit is kept
        // for writing back only, so no second centimetre conversion is applied here.
        Params.SetXDpi(static_cast<std::int32_t>(platform::Trunc(Params.ExifXResolution)));
        Params.SetYDpi(static_cast<std::int32_t>(platform::Trunc(Params.ExifYResolution)));
    } else {
        Params.SetXDpi(dpi_x);
        Params.SetYDpi(dpi_y);
    }
    if (Params.JpegApplyOrientation && JpegOrientationHook != nullptr && Bitmap.Width() > 0)
        JpegOrientationHook(Bitmap, Params.ExifOrientation);
}

// What each stored colour space is called here and what the reader asks the library for. The
// library hands over blue, green, red (the TRGB order) itself, from YCbCr and from RGB-coded
// (Adobe) data alike.
struct ColorSpaceRow {
    J_COLOR_SPACE stored;
    TPxJpegColorSpace ours;
    int samples;
    J_COLOR_SPACE delivered;
};
constexpr ColorSpaceRow kColorSpaces[] = {
    {JCS_GRAYSCALE, pxjcGray, 1, JCS_GRAYSCALE}, {JCS_RGB, pxjcRgb, 3, JCS_EXT_BGR},
    {JCS_YCbCr, pxjcYCbCr, 3, JCS_EXT_BGR},      {JCS_CMYK, pxjcCmyk, 4, JCS_CMYK},
    {JCS_YCCK, pxjcYCbCrK, 4, JCS_CMYK},
};

unsigned scale_denominator(const TIOParamsVals& params, const jpeg_decompress_struct& cinfo) {
    switch (params.JpegScale) {
    case pxjsFull: return 1;
    case pxjsHalf: return 2;
    case pxjsQuarter: return 4;
    case pxjsEighth: return 8;
    case pxjsAuto:
        if (params.Width <= 0 || params.Height <= 0) return 1;
        for (unsigned d : {8u, 4u, 2u, 1u}) {
            if (cinfo.image_width / d >= static_cast<unsigned>(params.Width) &&
                cinfo.image_height / d >= static_cast<unsigned>(params.Height))
                return d;
        }
        return 1;
    }
    return 1;
}

// One decode of the datastream at the stream's position. Each step answers false when the
// read cannot go on; the abort flag is set by failed() (or by the library's error exit) and
// finish() always runs, so the markers read so far are kept and the library is left cleanly.
class JpegReader {
public:
    JpegReader(platform::TStream& stream, platform::TStream* tables, TPxBitmap& bitmap,
               TIOParamsVals& params, TPxIOProgress& progress, const JpegReadFlags& flags)
        : m_stream(stream),
          m_tables(tables),
          m_bitmap(bitmap),
          m_params(params),
          m_progress(progress),
          m_flags(flags) {}

    void Run();

private:
    bool locate();
    void create();
    bool decode();
    bool read_tables();
    bool read_header();
    void fill_params();
    bool output_size_only();
    const char* refusal_of_size() const;
    void choose_transfer();
    bool start();
    bool allocate();
    bool read_rows();
    void finish();
    bool failed(const char* why) {
        m_progress.Refuse(why);
        return false;
    }
    // The library stopped: by one of our caps or on an error of its own.
    bool library_failed() {
        return failed(m_dec->err.refusal != nullptr ? m_dec->err.refusal : "library error");
    }
    bool aborted() const { return m_progress.AbortFlag != nullptr && *m_progress.AbortFlag; }

    platform::TStream& m_stream;
    platform::TStream* m_tables;
    TPxBitmap& m_bitmap;
    TIOParamsVals& m_params;
    TPxIOProgress& m_progress;
    const JpegReadFlags m_flags;

    std::unique_ptr<Decoder> m_dec;
    std::unique_ptr<JpegSource> m_src;
    j_decompress_ptr m_cinfo = nullptr;
    std::int64_t m_stream_bytes = 0;
    bool m_tables_failed = false;
    TPxPixelFormat m_format = pxRGB24;
    Transfer m_transfer = Transfer::Direct;
    std::vector<std::uint8_t> m_row_buffer;
};

void JpegReader::Run() {
    m_params.JpegWarningCount = 0;
    m_params.JpegLastWarning = 0;
    if (!locate()) return;
    create();
    decode();
    finish();
}

bool JpegReader::locate() {
    const std::int64_t start = SearchJPEGStart(m_stream);
    if (start < 0) return failed("no start of image");
    m_stream.SetPosition(start);
    ReadJPEGICCProfile(m_stream, m_params);
    m_stream_bytes = std::max<std::int64_t>(m_stream.Size() - start, 0);
    return true;
}

// A decompressor the library cannot create throws: there is nothing to clean up yet.
void JpegReader::create() {
    m_dec = std::make_unique<Decoder>();
    m_src = std::make_unique<JpegSource>();
    init_error(m_dec->err, m_progress.AbortFlag);
    m_cinfo = &m_dec->cinfo;
    m_cinfo->err = &m_dec->err.pub;
    j_decompress_ptr cinfo = m_cinfo;
    if (!guarded(m_dec->err, [&] {
            jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
        }))
        throw EPxJpegException(m_dec->err.message);
    m_dec->created = true;
    // Progressive data keeps the coefficients of the whole picture: a small file can claim more
    // than the machine holds. Past this the library stops with an error (it has no backing store).
    cinfo->mem->max_memory_to_use = static_cast<long>(
        std::max<std::int64_t>(platform::AvailablePhysicalMemory() / 2, 64 << 20));
    m_dec->progress = {};
    m_dec->progress.progress_monitor = JpegProgressMonitor;
    cinfo->progress = &m_dec->progress;
}

bool JpegReader::decode() {
    if (m_tables != nullptr && m_tables != &m_stream && !read_tables()) return false;
    JpegStreamSrc(m_cinfo, *m_src, m_stream, m_progress.AbortFlag);
    if (aborted()) return false;
    if (!read_header()) return library_failed();
    fill_params();
    if (m_flags.ParamsOnly) return output_size_only();
    if (const char* why = refusal_of_size()) return failed(why);
    choose_transfer();
    if (!start()) return library_failed();
    if (aborted()) return false;
    if (!allocate()) return failed("picture allocation");
    return read_rows();
}

// An abbreviated datastream of tables only; its error is thrown once the library is left.
bool JpegReader::read_tables() {
    j_decompress_ptr cinfo = m_cinfo;
    JpegStreamSrc(cinfo, *m_src, *m_tables, m_progress.AbortFlag);
    m_tables_failed = !guarded(m_dec->err, [&] { jpeg_read_header(cinfo, FALSE); });
    return !m_tables_failed;
}

bool JpegReader::read_header() {
    j_decompress_ptr cinfo = m_cinfo;
    return guarded(m_dec->err, [&] {
        jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(cinfo, TRUE);
    });
}

void JpegReader::fill_params() {
    j_decompress_ptr cinfo = m_cinfo;
    TIOParamsVals& p = m_params;
    p.BitsPerSample = 8;
    cinfo->out_color_space = JCS_UNKNOWN;
    for (const ColorSpaceRow& row : kColorSpaces) {
        if (row.stored != cinfo->jpeg_color_space) continue;
        p.JpegColorSpace = row.ours;
        p.SamplesPerPixel = row.samples;
        cinfo->out_color_space = row.delivered;
    }
    // Samples as stored, red first: the caller exchanges red and blue.
    if (m_flags.RawRGB && p.SamplesPerPixel == 3)
        cinfo->out_color_space = cinfo->jpeg_color_space == JCS_RGB ? JCS_RGB : JCS_YCbCr;
    cinfo->dct_method = dct_method(p.JpegDctMethod, cinfo->dct_method);

    if (cinfo->density_unit == 0 || cinfo->density_unit == 1) {
        p.SetXDpi(cinfo->X_density);
        p.SetYDpi(cinfo->Y_density);
    } else if (cinfo->density_unit == 2) {
        p.SetXDpi(static_cast<std::int32_t>(platform::Trunc(cinfo->X_density * 2.54)));
        p.SetYDpi(static_cast<std::int32_t>(platform::Trunc(cinfo->Y_density * 2.54)));
    }
    p.Palette.clear();
    p.PaletteCount = 0;
    p.JpegProgressive = jpeg_has_multiple_scans(cinfo) != 0;
    p.JpegOriginalWidth = static_cast<std::int32_t>(cinfo->image_width);
    p.JpegOriginalHeight = static_cast<std::int32_t>(cinfo->image_height);

    const unsigned denom = scale_denominator(p, *cinfo);
    cinfo->scale_num = 1;
    cinfo->scale_denom = denom;
    p.JpegScaleUsed = static_cast<std::int32_t>(denom);
}

// The output size without starting the decompressor (which would allocate buffers).
bool JpegReader::output_size_only() {
    j_decompress_ptr cinfo = m_cinfo;
    if (!guarded(m_dec->err, [&] { jpeg_calc_output_dimensions(cinfo); })) return library_failed();
    m_params.Width = static_cast<std::int32_t>(cinfo->output_width);
    m_params.Height = static_cast<std::int32_t>(cinfo->output_height);
    return true;
}

// The check that refuses the picture before the library allocates for it, or null.
const char* JpegReader::refusal_of_size() const {
    const jpeg_decompress_struct& c = *m_cinfo;
    const bool loose = c.progressive_mode || c.arith_code;
    const std::int64_t per_byte =
        loose ? limits::kJpegMaxPixelsPerByte : limits::kJpegMaxPixelsPerByteSequential;
    const std::int64_t pixels = std::int64_t{c.image_width} * c.image_height;
    if (c.out_color_space == JCS_UNKNOWN) return "unknown colour space";
    if (!limits::SidesAllowed(c.image_width, c.image_height)) return "SidesAllowed";
    if (limits::FreeOfStreamBound(pixels * std::max(c.num_components, 3),
                                  m_bitmap.MemoryThreshold()) ||
        pixels <= m_stream_bytes * per_byte)
        return nullptr;
    return loose ? "kJpegMaxPixelsPerByte" : "kJpegMaxPixelsPerByteSequential";
}

void JpegReader::choose_transfer() {
    j_decompress_ptr cinfo = m_cinfo;
    m_format = pxRGB24;
    if (m_params.NativePixelFormat) {
        switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE: m_format = pxGray8; break;
        case JCS_CMYK: m_format = pxCMYK; break;
        default: m_format = pxRGB24; break;
        }
    }
    m_transfer = Transfer::Direct;
    // Grey becomes blue = green = red in the library's own conversion.
    if (cinfo->out_color_space == JCS_GRAYSCALE && m_format == pxRGB24)
        cinfo->out_color_space = JCS_EXT_BGR;
    if (cinfo->out_color_space == JCS_CMYK && m_format == pxRGB24) m_transfer = Transfer::Cmyk;
    // Under colour management 24-bit rows go through the embedded profile.
    if (cinfo->out_color_space == JCS_EXT_BGR && ColorManagementEnabled &&
        m_params.HasSourceProfile() && m_params.GetSourceProfile().IsValid())
        m_transfer = Transfer::Profile;
}

bool JpegReader::start() {
    j_decompress_ptr cinfo = m_cinfo;
    return guarded(m_dec->err, [&] { jpeg_start_decompress(cinfo); });
}

bool JpegReader::allocate() {
    const int width = static_cast<int>(m_cinfo->output_width);
    const int height = static_cast<int>(m_cinfo->output_height);
    m_params.Width = width;
    m_params.Height = height;
    try {
        m_row_buffer.resize(static_cast<std::size_t>(width) * 4);
        m_bitmap.Allocate(width, height, m_format);
    } catch (const std::exception&) {
        return false;
    }
    if (m_bitmap.Width() != width || m_bitmap.Height() != height) return false;
    m_progress.StartRows(height);
    return true;
}

// A file that ends inside its rows is completed by the library; one the library stops in is bad.
bool JpegReader::read_rows() {
    j_decompress_ptr cinfo = m_cinfo;
    TPxBitmap& bitmap = m_bitmap;
    TPxIOProgress& progress = m_progress;
    TIOParamsVals* params = &m_params;
    std::uint8_t* buffer = m_row_buffer.data();
    const Transfer transfer = m_transfer;
    const bool invert = m_flags.InvertCMYK;
    const int width = static_cast<int>(cinfo->output_width);
    const bool ok = guarded(m_dec->err, [&] {
        while (cinfo->output_scanline < cinfo->output_height) {
            const int r = static_cast<int>(cinfo->output_scanline);
            if (r >= bitmap.Height()) break;
            std::uint8_t* dst = bitmap.ScanLine(r);
            JSAMPROW row = transfer == Transfer::Direct ? dst : buffer;
            const JDIMENSION got = jpeg_read_scanlines(cinfo, &row, 1);
            if (got == 0) break;
            if (transfer == Transfer::Cmyk) {
                if (aborted()) break;
                if (invert)
                    for (int i = 0; i < width * 4; ++i)
                        buffer[i] = static_cast<std::uint8_t>(255 - buffer[i]);
                PixelConversionHook(buffer, pxrfCmyk, dst, pxrfBgr, width, params);
            } else if (transfer == Transfer::Profile) {
                PixelConversionHook(buffer, pxrfBgr, dst, pxrfBgr, width, params);
            }
            progress.RowCounter += static_cast<std::int32_t>(got);
            progress.ReportRows();
            if (aborted()) break;
        }
    });
    if (!ok) return library_failed();
    if (cinfo->output_scanline >= cinfo->output_height) return true;
    // A stop of the long operations is no refusal of the file.
    return aborted() ? false : failed("rows incomplete");
}

// Runs after every decode, failed or not.
void JpegReader::finish() {
    j_decompress_ptr cinfo = m_cinfo;
    collect_markers(cinfo, m_params.JpegMarkers);
    if (m_flags.DropICC && ColorManagementEnabled && m_params.SourceProfile &&
        m_params.SourceProfile->TransformApplied()) {
        m_params.SourceProfile->FreeTransform();
        TPxMarkerList& list = m_params.JpegMarkers;
        for (int i = list.GetCount() - 1; i >= 0; --i)
            if (list.GetKind(i) == kJpegAPP2) list.DeleteMarker(i);
    }
    if (!m_tables_failed && !aborted() && !m_flags.ParamsOnly && cinfo->global_state != 0) {
        m_dec->err.AbortFlag = nullptr;
        guarded(m_dec->err, [&] { jpeg_finish_decompress(cinfo); });
    }
    const long warnings = m_dec->err.pub.num_warnings;
    const int last_code = m_dec->err.pub.msg_code;
    jpeg_destroy_decompress(cinfo);
    m_dec->created = false;
    if (warnings > 0) {
        m_params.JpegWarningCount = static_cast<std::int32_t>(std::min<long>(warnings, INT32_MAX));
        m_params.JpegLastWarning = last_code;
    }
    if (m_tables_failed) throw EPxJpegException(m_dec->err.message);
    if (m_flags.ReadMeta) read_meta(m_bitmap, m_params);
}

void read_main(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
               TIOParamsVals& Params, TPxIOProgress& Progress, const JpegReadFlags& f) {
    JpegReader(Stream, TablesStream, Bitmap, Params, Progress, f).Run();
}

}  // namespace

void ReadJPEGStream(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
                    TIOParamsVals& Params, TPxIOProgress& Progress, const JpegReadFlags& Flags) {
    if (!Params.JpegLoadEmbeddedThumbnail) {
        read_main(Stream, TablesStream, Bitmap, Params, Progress, Flags);
        return;
    }
    // The EXIF thumbnail, when the file has one, stands in for the picture.
    const std::int64_t start = Stream.Position();
    if (Params.ExifThumbnail) Params.ExifThumbnail->FreeImage(true);
    Params.SetLoadEmbeddedThumbnail(false);
    JpegReadFlags meta = Flags;
    meta.ParamsOnly = true;
    meta.ReadMeta = true;
    read_main(Stream, TablesStream, Bitmap, Params, Progress, meta);
    Stream.SetPosition(start);
    Params.SetLoadEmbeddedThumbnail(true);
    if (Params.ExifThumbnail && Params.ExifThumbnail->Width() > 0 &&
        Params.ExifThumbnail->Height() > 0) {
        Bitmap.Assign(*Params.ExifThumbnail);
        return;
    }
    if (Progress.Aborted()) return;
    read_main(Stream, TablesStream, Bitmap, Params, Progress, Flags);
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

struct Encoder {
    jpeg_compress_struct cinfo;
    JpegError err;
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

}  // namespace

void WriteJPEGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress) {
    std::unique_ptr<TPxBitmap> copy;
    TPxBitmap* source = &Bitmap;
    if (Bitmap.PixelFormat() != pxRGB24 && Bitmap.Width() > 0 && Bitmap.Height() > 0) {
        copy = std::make_unique<TPxBitmap>();
        copy->AssignImage(Bitmap);
        copy->SetPixelFormat(pxRGB24);
        source = copy.get();
    }
    const int width = source->Width();
    const int height = source->Height();
    if (width <= 0 || height <= 0) {
        Progress.Abort();
        return;
    }
    auto enc = std::make_unique<Encoder>();
    auto dest = std::make_unique<JpegDest>();
    init_error(enc->err, Progress.AbortFlag);
    j_compress_ptr cinfo = &enc->cinfo;
    cinfo->err = &enc->err.pub;
    if (!guarded(enc->err, [&] {
            jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
        }))
        throw EPxJpegException(enc->err.message);
    enc->created = true;
    JpegStreamDest(cinfo, *dest, Stream, Progress.AbortFlag);
    if (Progress.Aborted()) return;

    J_COLOR_SPACE jpeg_space = JCS_YCbCr;
    bool cmyk_input = false;
    switch (Params.JpegColorSpace) {
    case pxjcGray: jpeg_space = JCS_GRAYSCALE; break;
    case pxjcYCbCr: jpeg_space = JCS_YCbCr; break;
    case pxjcCmyk:
        jpeg_space = JCS_CMYK;
        cmyk_input = true;
        break;
    case pxjcYCbCrK:
        jpeg_space = JCS_YCCK;
        cmyk_input = true;
        break;
    default: jpeg_space = JCS_RGB; break;
    }
    TPxMarkerList& markers = Params.JpegMarkers;
    std::vector<std::uint8_t> buffer(cmyk_input ? static_cast<std::size_t>(width) * 4 : 0);
    TIOParamsVals* params = &Params;
    const bool* abort = Progress.AbortFlag;
    const auto aborted = [&] { return abort != nullptr && *abort; };

    const bool ok = guarded(enc->err, [&] {
        cinfo->image_width = static_cast<JDIMENSION>(width);
        cinfo->image_height = static_cast<JDIMENSION>(height);
        // The picture's rows are blue, green, red; the library takes them in that order.
        cinfo->input_components = cmyk_input ? 4 : 3;
        cinfo->in_color_space = cmyk_input ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_set_defaults(cinfo);
        jpeg_set_colorspace(cinfo, jpeg_space);
        cinfo->density_unit = 1;
        cinfo->X_density = static_cast<UINT16>(Params.XDpi != 0 ? Params.XDpi : DefaultDpiX);
        cinfo->Y_density = static_cast<UINT16>(Params.YDpi != 0 ? Params.YDpi : DefaultDpiY);
        cinfo->dct_method = dct_method(Params.JpegDctMethod, cinfo->dct_method);
        cinfo->optimize_coding = Params.JpegOptimizeCoding ? TRUE : FALSE;
        cinfo->smoothing_factor = std::clamp(Params.JpegSmoothing, 0, 100);
        jpeg_set_quality(cinfo, std::clamp(Params.JpegQuality, 1, 100), TRUE);
        if (Params.JpegProgressive) jpeg_simple_progression(cinfo);
        jpeg_start_compress(cinfo, TRUE);
        for (int i = 0; i < markers.GetCount(); ++i) {
            if (markers.GetKind(i) == kJpegAPP14)
                continue;  // the library writes its own Adobe marker
            jpeg_write_marker(
                cinfo, markers.GetKind(i), markers.GetData(i),
                static_cast<unsigned>(std::min(markers.GetSize(i), kJpegMaxMarkerData)));
        }
        Progress.StartRows(height);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* src = source->ScanLine(y);
            JSAMPROW row = src;
            if (cmyk_input) {
                PixelConversionHook(src, pxrfBgr, buffer.data(), pxrfCmyk, width, params);
                row = buffer.data();
            }
            jpeg_write_scanlines(cinfo, &row, 1);
            ++Progress.RowCounter;
            Progress.ReportRows();
            if (aborted()) break;
        }
        if (!aborted()) jpeg_finish_compress(cinfo);
    });
    if (!ok) {
        jpeg_destroy_compress(cinfo);
        enc->created = false;
        throw EPxJpegException(enc->err.message);
    }
}

// ---- The front end's JPEG row ----

namespace {

void read_jpeg_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, TPxReadArgs& Args) {
    try {
        ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress,
                       {.ParamsOnly = Args.ParamsOnly, .ReadMeta = true, .DropICC = true});
    } catch (const EPxJpegException&) {
        Progress.Abort();
    }
}

// Library errors pass to the caller, as the front end expects of this writer.
void write_jpeg_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                      TPxIOProgress& Progress, const TPxWriteArgs&) {
    WriteJPEGStream(Stream, Bitmap, Params, Progress);
}

const TPxCodecRegistrar kJpegCodec(fidJpeg, read_jpeg_codec, write_jpeg_codec);

}  // namespace

}  // namespace trovane
