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
#include "io/imaging_io.h"
#include "io/icc.h"
#include "io/io_params.h"
#include "picture/io_progress.h"
#include "io/jpeg_markers.h"
#include "io/load_adjust.h"
#include "picture/bitmap.h"
#include "picture/streams.h"
#include "platform/memory.h"
#include "platform/rtl.h"

namespace trovane {

TPxJpegExifReader JpegExifBlockReader = nullptr;
TPxOrientationHook JpegOrientationHook = nullptr;

namespace {

constexpr std::size_t kStreamBufferSize = 65536;
constexpr int kMarkerWalkBuffer = 8192;
// Decoding allocates the picture (and, for progressive data, coefficients of the whole image):
// refuse sizes no memory holds, and sizes the stream's bytes cannot plausibly describe (a
// truncated file is completed with grey by the library).
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 30;
constexpr std::int64_t kMaxPixelsPerByte = std::int64_t{1} << 14;
// Sequential Huffman data spends at least two bits on every 8 x 8 block (a DC code and an
// end-of-block code of one bit each), so it cannot describe more than 256 pixels a byte; only
// progressive end-of-band runs and arithmetic coding go further.
constexpr std::int64_t kMaxPixelsPerByteSequential = 512;
// Encoders write about ten scans. A progressive file may repeat a scan without end and each
// pass runs over the whole picture: a small file of many scans would decode for hours
// (tests/data/jpeg/progressive-many-scans.jpg).
constexpr int kMaxScans = 500;

TPxMarkerList& markers_of(TIOParamsVals& p) { return p.JpegMarkers; }
TPxIPTCInfoList& iptc_of(TIOParamsVals& p) { return p.IptcRecords; }

// ---------------------------------------------------------------------------------------------
// Error manager. libjpeg reports a fatal error by calling error_exit, which must not return: it
// jumps back to the setjmp of the guarded call that entered the library. Those frames hold no
// object with a destructor; the C++ exception is thrown only after the jump.

struct JpegError {
    jpeg_error_mgr pub;
    bool* AbortFlag;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 8];
};

// The library's message template for a code, its printf conversions (and a "0x" before them)
// shown as one "?" each.
void format_message(int code, const char* const* table, int last, char* out, std::size_t cap) {
    out[0] = '\0';
    if (code < 0 || code > JWRN_TOO_MUCH_DATA || code > last || table == nullptr || table[code] == nullptr) {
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
    format_message(err->pub.msg_code, err->pub.jpeg_message_table, err->pub.last_jpeg_message, err->message,
                   sizeof err->message);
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
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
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

void JpegInitSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->StartOfFile = true; }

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

void JpegStreamSrc(j_decompress_ptr cinfo, JpegSource& src, platform::TStream& stream, bool* abort_flag) {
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

void JpegStreamDest(j_compress_ptr cinfo, JpegDest& dest, platform::TStream& stream, bool* abort_flag) {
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
    constexpr int kHeader = 14;                         // tag, sequence number, chunk count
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
        if (w.in.Read(block.data(), static_cast<std::int64_t>(block.size())) != static_cast<std::int64_t>(block.size()))
            break;
        // A chunk needs its 14-byte header; chunks count from 1 (0 would index before the list).
        if (block.size() < kHeader || std::memcmp(block.data(), kIccTag, sizeof kIccTag) != 0 || block[12] == 0)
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
    Params.GetSourceProfile().LoadFromMemory(joined.data(), static_cast<std::int32_t>(joined.size()));
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

struct ReadFlags {
    bool ParamsOnly, RawRGB, ReadMeta, InvertCMYK, DropICC;
};

void read_main(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, const ReadFlags& f);

void read_thumbnail_first(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
                          TIOParamsVals& Params, TPxIOProgress& Progress, const ReadFlags& f) {
    const std::int64_t start = Stream.Position();
    if (Params.ExifThumbnail) Params.ExifThumbnail->FreeImage(true);
    Params.SetLoadEmbeddedThumbnail(false);
    ReadFlags meta = f;
    meta.ParamsOnly = true;
    meta.ReadMeta = true;
    read_main(Stream, TablesStream, Bitmap, Params, Progress, meta);
    Stream.SetPosition(start);
    Params.SetLoadEmbeddedThumbnail(true);
    if (Params.ExifThumbnail && Params.ExifThumbnail->Width() > 0 && Params.ExifThumbnail->Height() > 0) {
        Bitmap.Assign(*Params.ExifThumbnail);
        return;
    }
    if (Progress.Aborted()) return;
    read_main(Stream, TablesStream, Bitmap, Params, Progress, f);
}

}  // namespace

void ReadJPEGStream(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
                    TIOParamsVals& Params, TPxIOProgress& Progress, bool ParamsOnly, bool RawRGB, bool ReadMeta,
                    bool InvertCMYK, bool DropICC) {
    const ReadFlags f{ParamsOnly, RawRGB, ReadMeta, InvertCMYK, DropICC};
    if (Params.JpegLoadEmbeddedThumbnail)
        read_thumbnail_first(Stream, TablesStream, Bitmap, Params, Progress, f);
    else
        read_main(Stream, TablesStream, Bitmap, Params, Progress, f);
}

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
        list.AddMarker(m->marker, m->data, static_cast<std::uint16_t>(std::min<unsigned>(m->data_length, 0xFFFF)));
    }
}

void read_meta(TPxBitmap& Bitmap, TIOParamsVals& Params) {
    TPxMarkerList& markers = markers_of(Params);
    const int app13 = markers.IndexOf(kJpegAPP13);
    if (app13 >= 0) iptc_of(Params).LoadFromStandardBuffer(markers.GetData(app13), markers.GetSize(app13));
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

void read_main(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, const ReadFlags& f) {
    Params.JpegWarningCount = 0;
    Params.JpegLastWarning = 0;
    const std::int64_t start = SearchJPEGStart(Stream);
    if (start < 0) {
        Progress.Abort();
        return;
    }
    Stream.SetPosition(start);
    ReadJPEGICCProfile(Stream, Params);
    const std::int64_t stream_bytes = std::max<std::int64_t>(Stream.Size() - start, 0);

    auto dec = std::make_unique<Decoder>();
    auto src = std::make_unique<JpegSource>();
    init_error(dec->err, Progress.AbortFlag);
    j_decompress_ptr cinfo = &dec->cinfo;
    cinfo->err = &dec->err.pub;
    if (!guarded(dec->err, [&] { jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); }))
        throw EPxJpegException(dec->err.message);
    dec->created = true;
    // Progressive data keeps the coefficients of the whole picture: a small file can claim more
    // than the machine holds. Past this the library stops with an error (it has no backing store).
    cinfo->mem->max_memory_to_use = static_cast<long>(std::max<std::int64_t>(platform::AvailablePhysicalMemory() / 2, 64 << 20));
    dec->progress = {};
    dec->progress.progress_monitor = JpegProgressMonitor;
    cinfo->progress = &dec->progress;

    std::vector<std::uint8_t> row_buffer;
    bool tables_failed = false;
    const bool* abort = Progress.AbortFlag;
    const auto aborted = [&] { return abort != nullptr && *abort; };

    // One pass through the steps; every failure breaks out to the clean-up below.
    do {
        if (TablesStream != nullptr && TablesStream != &Stream) {
            JpegStreamSrc(cinfo, *src, *TablesStream, Progress.AbortFlag);
            if (!guarded(dec->err, [&] { jpeg_read_header(cinfo, FALSE); })) {
                tables_failed = true;
                break;
            }
        }
        JpegStreamSrc(cinfo, *src, Stream, Progress.AbortFlag);
        if (aborted()) break;
        if (!guarded(dec->err, [&] {
                jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
                for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
                jpeg_read_header(cinfo, TRUE);
            })) {
            Progress.Abort();
            break;
        }

        Params.BitsPerSample = 8;
        switch (cinfo->jpeg_color_space) {
            case JCS_GRAYSCALE:
                Params.JpegColorSpace = pxjcGray;
                Params.SamplesPerPixel = 1;
                cinfo->out_color_space = JCS_GRAYSCALE;
                break;
            case JCS_RGB:
            case JCS_YCbCr:
                Params.JpegColorSpace = cinfo->jpeg_color_space == JCS_RGB ? pxjcRgb : pxjcYCbCr;
                Params.SamplesPerPixel = 3;
                // The library hands over blue, green, red (the TRGB order) itself, from YCbCr
                // and from RGB-coded (Adobe) data alike.
                cinfo->out_color_space = JCS_EXT_BGR;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                Params.JpegColorSpace = cinfo->jpeg_color_space == JCS_CMYK ? pxjcCmyk : pxjcYCbCrK;
                Params.SamplesPerPixel = 4;
                cinfo->out_color_space = JCS_CMYK;
                break;
            default:
                cinfo->out_color_space = JCS_UNKNOWN;
                break;
        }
        // Samples as stored, red first: the caller exchanges red and blue.
        if (f.RawRGB && Params.SamplesPerPixel == 3)
            cinfo->out_color_space = cinfo->jpeg_color_space == JCS_RGB ? JCS_RGB : JCS_YCbCr;
        cinfo->dct_method = dct_method(Params.JpegDctMethod, cinfo->dct_method);

        if (cinfo->density_unit == 0 || cinfo->density_unit == 1) {
            Params.SetXDpi(cinfo->X_density);
            Params.SetYDpi(cinfo->Y_density);
        } else if (cinfo->density_unit == 2) {
            Params.SetXDpi(static_cast<std::int32_t>(platform::Trunc(cinfo->X_density * 2.54)));
            Params.SetYDpi(static_cast<std::int32_t>(platform::Trunc(cinfo->Y_density * 2.54)));
        }
        Params.Palette.clear();
        Params.PaletteCount = 0;
        Params.JpegProgressive = jpeg_has_multiple_scans(cinfo) != 0;
        Params.JpegOriginalWidth = static_cast<std::int32_t>(cinfo->image_width);
        Params.JpegOriginalHeight = static_cast<std::int32_t>(cinfo->image_height);

        unsigned denom = 1;
        switch (Params.JpegScale) {
            case pxjsFull: denom = 1; break;
            case pxjsHalf: denom = 2; break;
            case pxjsQuarter: denom = 4; break;
            case pxjsEighth: denom = 8; break;
            case pxjsAuto:
                if (Params.Width > 0 && Params.Height > 0) {
                    for (unsigned d : {8u, 4u, 2u, 1u}) {
                        if (cinfo->image_width / d >= static_cast<unsigned>(Params.Width) &&
                            cinfo->image_height / d >= static_cast<unsigned>(Params.Height)) {
                            denom = d;
                            break;
                        }
                    }
                }
                break;
        }
        cinfo->scale_num = 1;
        cinfo->scale_denom = denom;
        Params.JpegScaleUsed = static_cast<std::int32_t>(denom);

        if (f.ParamsOnly) {
            // The output size without starting the decompressor (which would allocate buffers).
            if (!guarded(dec->err, [&] { jpeg_calc_output_dimensions(cinfo); })) {
                Progress.Abort();
                break;
            }
            Params.Width = static_cast<std::int32_t>(cinfo->output_width);
            Params.Height = static_cast<std::int32_t>(cinfo->output_height);
            break;
        }
        const std::int64_t pixels = std::int64_t{cinfo->image_width} * cinfo->image_height;
        const std::int64_t per_byte =
            cinfo->progressive_mode || cinfo->arith_code ? kMaxPixelsPerByte : kMaxPixelsPerByteSequential;
        if (cinfo->out_color_space == JCS_UNKNOWN || pixels > kMaxPixels || pixels > stream_bytes * per_byte) {
            Progress.Abort();
            break;
        }
        TPxPixelFormat format = pxRGB24;
        if (Params.NativePixelFormat) {
            switch (cinfo->out_color_space) {
                case JCS_GRAYSCALE: format = pxGray8; break;
                case JCS_CMYK: format = pxCMYK; break;
                default: format = pxRGB24; break;
            }
        }
        Transfer transfer = Transfer::Direct;
        if (cinfo->out_color_space == JCS_GRAYSCALE && format == pxRGB24) {
            // Grey becomes blue = green = red in the library's own conversion.
            cinfo->out_color_space = JCS_EXT_BGR;
        }
        if (cinfo->out_color_space == JCS_CMYK && format == pxRGB24) transfer = Transfer::Cmyk;
        // Under colour management 24-bit rows go through the embedded profile.
        if (cinfo->out_color_space == JCS_EXT_BGR && ColorManagementEnabled && Params.HasSourceProfile() &&
            Params.GetSourceProfile().IsValid())
            transfer = Transfer::Profile;
        if (!guarded(dec->err, [&] { jpeg_start_decompress(cinfo); })) {
            Progress.Abort();
            break;
        }
        if (aborted()) break;
        const int width = static_cast<int>(cinfo->output_width);
        const int height = static_cast<int>(cinfo->output_height);
        Params.Width = width;
        Params.Height = height;

        try {
            row_buffer.resize(static_cast<std::size_t>(width) * 4);
            Bitmap.Allocate(width, height, format);
        } catch (const std::exception&) {
            Progress.Abort();
            break;
        }
        if (Bitmap.Width() != width || Bitmap.Height() != height) {
            Progress.Abort();
            break;
        }
        Progress.PercentPerRow = 100.0 / height;
        Progress.RowCounter = 0;

        TIOParamsVals* params = &Params;
        std::uint8_t* buffer = row_buffer.data();
        const bool invert = f.InvertCMYK;
        const bool ok = guarded(dec->err, [&] {
            while (cinfo->output_scanline < cinfo->output_height) {
                const int r = static_cast<int>(cinfo->output_scanline);
                if (r >= Bitmap.Height()) break;
                std::uint8_t* dst = Bitmap.ScanLine(r);
                JSAMPROW row = transfer == Transfer::Direct ? dst : buffer;
                const JDIMENSION got = jpeg_read_scanlines(cinfo, &row, 1);
                if (got == 0) break;
                if (transfer == Transfer::Cmyk) {
                    if (aborted()) break;
                    if (invert)
                        for (int i = 0; i < width * 4; ++i) buffer[i] = static_cast<std::uint8_t>(255 - buffer[i]);
                    PixelConversionHook(buffer, pxrfCmyk, dst, pxrfBgr, width, params);
                } else if (transfer == Transfer::Profile) {
                    PixelConversionHook(buffer, pxrfBgr, dst, pxrfBgr, width, params);
                }
                Progress.RowCounter += static_cast<std::int32_t>(got);
                Progress.ReportRows();
                if (aborted()) break;
            }
        });
        if (!ok) {
            Progress.Abort();
            break;
        }
        if (cinfo->output_scanline < cinfo->output_height) Progress.Abort();
    } while (false);

    // Clean-up, also after a failure.
    collect_markers(cinfo, markers_of(Params));
    if (f.DropICC && ColorManagementEnabled && Params.SourceProfile && Params.SourceProfile->TransformApplied()) {
        Params.SourceProfile->FreeTransform();
        TPxMarkerList& list = markers_of(Params);
        for (int i = list.GetCount() - 1; i >= 0; --i)
            if (list.GetKind(i) == kJpegAPP2) list.DeleteMarker(i);
    }
    if (!tables_failed && !aborted() && !f.ParamsOnly && cinfo->global_state != 0) {
        dec->err.AbortFlag = nullptr;
        guarded(dec->err, [&] { jpeg_finish_decompress(cinfo); });
    }
    const long warnings = dec->err.pub.num_warnings;
    const int last_code = dec->err.pub.msg_code;
    jpeg_destroy_decompress(cinfo);
    dec->created = false;
    if (warnings > 0) {
        Params.JpegWarningCount = static_cast<std::int32_t>(std::min<long>(warnings, INT32_MAX));
        Params.JpegLastWarning = last_code;
    }
    if (tables_failed) throw EPxJpegException(dec->err.message);
    if (f.ReadMeta) read_meta(Bitmap, Params);
}

}  // namespace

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

void WriteJPEGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, TPxIOProgress& Progress) {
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
    if (!guarded(enc->err, [&] { jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct)); }))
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
    TPxMarkerList& markers = markers_of(Params);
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
            if (markers.GetKind(i) == kJpegAPP14) continue;  // the library writes its own Adobe marker
            jpeg_write_marker(cinfo, markers.GetKind(i), markers.GetData(i),
                              static_cast<unsigned>(std::min(markers.GetSize(i), kJpegMaxMarkerData)));
        }
        Progress.PercentPerRow = 100.0 / height;
        Progress.RowCounter = 0;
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
        ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress, Args.ParamsOnly, /*RawRGB=*/false,
                       /*ReadMeta=*/true, /*InvertCMYK=*/false, /*DropICC=*/true);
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
