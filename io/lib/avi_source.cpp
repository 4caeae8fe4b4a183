#include "io/lib/avi_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "platform/object.h"
#include "platform/rtl.h"
#include "platform/shared_library.h"

namespace trovane {

namespace {

// ---- FFmpeg, opened on first use ----

// Each function the reader calls, with the library that holds it.
#define TROVANE_FFMPEG_FUNCTIONS(X) \
    X(avutil, av_log_set_level) \
    X(avutil, av_dict_set) \
    X(avutil, av_dict_free) \
    X(avutil, av_rescale_q) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_unref) \
    X(avutil, av_frame_free) \
    X(avformat, av_find_input_format) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, av_find_best_stream) \
    X(avformat, avformat_close_input) \
    X(avformat, av_read_frame) \
    X(avformat, av_seek_frame) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, av_packet_unref) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, av_packet_free) \
    X(avcodec, avcodec_flush_buffers) \
    X(swscale, sws_getContext) \
    X(swscale, sws_scale) \
    X(swscale, sws_freeContext)

struct Ffmpeg {
#define TROVANE_FFMPEG_POINTER(lib, name) decltype(&::name) name = nullptr;
    TROVANE_FFMPEG_FUNCTIONS(TROVANE_FFMPEG_POINTER)
#undef TROVANE_FFMPEG_POINTER
    bool ok = false;
};

// The libraries of the version whose headers we were built with, opened by the first call;
// ok false when one of them or one of the functions is missing.
const Ffmpeg& ff() {
    static const Ffmpeg f = [] {
        Ffmpeg r;
        void* const avutil =
            platform::OpenSharedLibrary("libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
        void* const avcodec = platform::OpenSharedLibrary("libavcodec.so." +
                                                          std::to_string(LIBAVCODEC_VERSION_MAJOR));
        void* const avformat = platform::OpenSharedLibrary(
            "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
        void* const swscale = platform::OpenSharedLibrary("libswscale.so." +
                                                          std::to_string(LIBSWSCALE_VERSION_MAJOR));
        r.ok = true;
#define TROVANE_FFMPEG_RESOLVE(lib, name)                                                   \
    r.name = reinterpret_cast<decltype(&::name)>(platform::SharedLibrarySymbol(lib, #name)); \
    r.ok = r.ok && r.name != nullptr;
        TROVANE_FFMPEG_FUNCTIONS(TROVANE_FFMPEG_RESOLVE)
#undef TROVANE_FFMPEG_RESOLVE
        return r;
    }();
    return f;
}


// The open file, kept on the component between the calls.
class AviState : public platform::TObject {
public:
    ~AviState() override {
        ff().avcodec_free_context(&decoder);
        ff().avformat_close_input(&format);
    }
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    int stream = -1;
    std::int64_t frames = 0;
    AVRational rate{0, 1};  // frames per second
    // The presentation index of the frame the decoder gives next; past the end after the
    // decoder has been drained, so the next request starts again from the first packet.
    // The first request decodes from the packets the stream probe kept, without a seek: the
    // palette of 8-bit frames travels on the first packet only, and the decoder keeps it.
    std::int64_t next = 0;
    bool draining = false;
};

// Gives nullptr both when nothing is open and when the extension is an object of another type.
AviState* state_of(TImagingIO& io) {
    return dynamic_cast<AviState*>(io.GetExtension(TImagingIO::kExtAviFile));
}

void quiet_ffmpeg_once() {
    // Hostile files make the demuxers talk; the abort flag says what went wrong.
    static std::once_flag once;
    std::call_once(once, [] { ff().av_log_set_level(AV_LOG_FATAL); });
}

bool open_stream(AviState& st, const std::string& file_name) {
    // The AVI demuxer only, on local files only: a probed format could be a playlist that
    // names other files or addresses.
    const AVInputFormat* avi = ff().av_find_input_format("avi");
    if (avi == nullptr) return false;
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = ff().avformat_open_input(&st.format, file_name.c_str(), avi, &options);
    ff().av_dict_free(&options);
    if (opened < 0) return false;
    if (ff().avformat_find_stream_info(st.format, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    st.stream = ff().av_find_best_stream(st.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (st.stream < 0 || codec == nullptr) return false;
    AVStream* s = st.format->streams[st.stream];
    if (!limits::AviFrameAllowed(s->codecpar->width, s->codecpar->height)) return false;
    st.decoder = ff().avcodec_alloc_context3(codec);
    if (st.decoder == nullptr || ff().avcodec_parameters_to_context(st.decoder, s->codecpar) < 0)
        return false;
    st.decoder->thread_count = 1;
    // A decoder that finds other sides in the data refuses frames past the same cap.
    st.decoder->max_pixels = limits::kMaxAviFramePixels;
    if (ff().avcodec_open2(st.decoder, codec, nullptr) < 0) return false;

    st.rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate
                                                                     : s->r_frame_rate;
    if (st.rate.num <= 0 || st.rate.den <= 0) return false;  // no frame duration to report
    st.frames = s->nb_frames;
    if (st.frames <= 0 && s->duration > 0)
        st.frames = ff().av_rescale_q(s->duration, s->time_base, av_inv_q(st.rate));
    return st.frames > 0 && st.frames <= INT32_MAX;
}

bool rewind(AviState& st) {
    AVStream* s = st.format->streams[st.stream];
    const std::int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    if (ff().av_seek_frame(st.format, st.stream, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
    ff().avcodec_flush_buffers(st.decoder);
    st.next = 0;
    st.draining = false;
    return true;
}

// Decodes on to the frame of presentation index `index`. Frames leave the decoder in
// presentation order (B-frames reordered), so the count of frames received is the index, as
// ffmpeg counts them; timestamps are no guide, AVI keeps decoding times only. A request
// behind the decoder starts again from the first packet; one ahead of it decodes on.
bool decode_frame(AviState& st, std::int64_t index, AVFrame* frame) {
    if (index < st.next && !rewind(st)) return false;
    AVPacket* packet = ff().av_packet_alloc();
    if (packet == nullptr) return false;
    bool got = false;
    for (;;) {
        const int r = ff().avcodec_receive_frame(st.decoder, frame);
        if (r >= 0) {
            if (st.next++ == index) {
                got = true;
                break;
            }
            ff().av_frame_unref(frame);
            continue;
        }
        if (st.draining || r != AVERROR(EAGAIN)) {
            st.next = INT64_MAX;  // drained or broken: start again next time
            break;
        }
        if (ff().av_read_frame(st.format, packet) < 0) {
            st.draining = true;
            ff().avcodec_send_packet(st.decoder, nullptr);
            continue;
        }
        if (packet->stream_index == st.stream) ff().avcodec_send_packet(st.decoder, packet);
        ff().av_packet_unref(packet);
    }
    ff().av_packet_free(&packet);
    return got;
}

bool frame_to_picture(const AVFrame* frame, TPxBitmap& bitmap) {
    const int w = frame->width;
    const int h = frame->height;
    if (!limits::AviFrameAllowed(w, h)) return false;
    SwsContext* sws = ff().sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    if (sws == nullptr) return false;
    bitmap.Allocate(w, h, pxRGB24);
    // Row by row: a picture's rows need not follow each other in memory.
    bool ok = true;
    // swscale's vector code writes whole blocks: rows aligned as FFmpeg's own buffers are, and
    // slack after the last one.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 63) & ~std::size_t{63};
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h) + 64);
    std::uint8_t* dst[4] = {rows.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (ff().sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dst_stride) != h) ok = false;
    ff().sws_freeContext(sws);
    if (!ok) return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.ScanLine(y), rows.data() + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(w) * 3);
    return true;
}

}  // namespace

int OpenAVIFile(TImagingIO& IO, const std::string& FileName) {
    IO.SetAbortFlag(false);
    CloseAVIFile(IO);
    TIOParamsVals& p = IO.Params();
    p.AviFrameCount = 0;
    p.FileName = FileName;
    p.FileFormat = fidNone;
    if (!ff().ok) {
        IO.SetAbortFlag(true);
        return 0;
    }
    quiet_ffmpeg_once();
    auto st = std::make_unique<AviState>();
    if (!open_stream(*st, FileName)) {
        IO.SetAbortFlag(true);
        return 0;
    }
    const int frames = static_cast<int>(st->frames);
    p.AviFrameCount = frames;
    p.AviFrameDelay = 0;
    IO.SetExtension(TImagingIO::kExtAviFile, std::move(st));
    return frames;
}

void LoadAVIFrame(TImagingIO& IO, int Index) {
    if (IO.HandOverToIOThread([&IO, Index] { LoadAVIFrame(IO, Index); })) return;
    IO.SetAbortFlag(false);
    const FinishWork finish(IO);
    AviState* st = state_of(IO);
    if (!IO.CheckBitmap({}) || st == nullptr || Index < 0 || Index >= st->frames) return;
    TIOParamsVals& p = IO.Params();
    p.AviFrameCount = static_cast<int>(st->frames);
    p.AviFrameDelay = static_cast<int>(platform::Trunc(1000.0 * st->rate.den / st->rate.num));

    AVFrame* frame = ff().av_frame_alloc();
    bool ok = frame != nullptr && decode_frame(*st, Index, frame);
    TPxBitmap& bitmap = *IO.WorkBitmap();
    if (ok) ok = frame_to_picture(frame, bitmap);
    ff().av_frame_free(&frame);
    if (!ok) {
        IO.SetAbortFlag(true);
        return;
    }
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.SetXDpi(DefaultDpiX);
    p.SetYDpi(DefaultDpiY);
    p.Width = bitmap.Width();
    p.Height = bitmap.Height();
    p.Palette.clear();
    p.PaletteCount = 0;
    IO.NotifyBitmapChanged();
}

void CloseAVIFile(TImagingIO& IO) {
    if (IO.GetExtension(TImagingIO::kExtAviFile) != nullptr)
        IO.SetExtension(TImagingIO::kExtAviFile, nullptr);
}

namespace {

// LoadFromFile of an ".avi" name: the first frame. A file that does not open is a failed
// load, not an unchanged picture.
void load_avi(TImagingIO& IO, const std::string& FileName) {
    FinishWork finish(IO);
    if (OpenAVIFile(IO, FileName) == 0) return;
    finish.Release();  // the frame's load finishes the work
    LoadAVIFrame(IO, 0);
    CloseAVIFile(IO);
}

// The comma expression gives the constant a value, so that the registration runs as part of its
// initialisation.
const bool kAviLoader = (SetFormatFileLoader(fidAvi, load_avi), true);

}  // namespace

}  // namespace trovane
