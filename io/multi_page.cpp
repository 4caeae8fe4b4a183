#include "io/multi_page.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "io/gif_codec.h"
#include "io/io_params.h"
#include "io/limits.h"
#include "io/load_adjust.h"
#include "picture/bitmap.h"
#include "picture/color_reduce.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/render.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// Red goes to the low byte, green to the second and blue to the third: r 1, g 2, b 3 gives
// 0x030201.
TColor rgb_to_color(const TRGB& c) {
    return static_cast<TColor>(c.r) | static_cast<TColor>(c.g) << 8 |
           static_cast<TColor>(c.b) << 16;
}

// ---- GIF frame composition ----

struct Rect {
    // The zero default makes fill_rect do nothing for a rectangle that was not set yet.
    int left = 0, top = 0, width = 0, height = 0;
};

// The frames are read from a copy in memory: every frame is read anew from the start of the
// file, and the reader's walk of small blocks would be a system call per block on a file.
class MemoryCopy {
public:
    // A stream that is in memory already is used directly, without a copy; the file then begins at
    // the position the stream has now rather than at 0.
    explicit MemoryCopy(platform::TStream& s) : m_source(s), m_start(s.Position()) {
        if (dynamic_cast<platform::TCustomMemoryStream*>(&s) != nullptr) {
            m_stream = &s;
            return;
        }
        // A position past the end counts as no data, so the size handed to the vector cannot be
        // negative.
        const std::int64_t n = std::max<std::int64_t>(0, s.Size() - m_start);
        m_data.resize(static_cast<std::size_t>(n));
        const std::int64_t got = n > 0 ? s.Read(m_data.data(), n) : 0;
        // Cut to what the read delivered, so that Size() counts only bytes that are really there.
        // The stream is made after this last resize, since it is given the vector's pointer and
        // length.
        m_data.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        m_copy =
            std::make_unique<TPxMemStream>(m_data.data(), static_cast<std::int64_t>(m_data.size()));
        m_stream = m_copy.get();
        m_offset = m_start;
    }
    // The source stream is left where the reader left the copy.
    ~MemoryCopy() {
        // A copy made from position 100 whose reader stops at 40 puts the source at 140. Without a
        // copy the reader has moved the source itself.
        if (m_copy) m_source.SetPosition(m_offset + m_copy->Position());
    }
    platform::TStream& Stream() { return *m_stream; }
    // The position in Stream() where the file begins; callers seek here before each frame.
    std::int64_t Start() const { return m_copy ? 0 : m_start; }
    std::int64_t Size() { return m_stream->Size() - Start(); }

private:
    platform::TStream& m_source;
    std::int64_t m_start;
    std::int64_t m_offset = 0;
    std::vector<std::uint8_t> m_data;
    std::unique_ptr<TPxMemStream> m_copy;
    // Points at the source or at the copy and owns neither.
    platform::TStream* m_stream = nullptr;
};

// The right and bottom passed on are the last column and row of the area: left 10 with width 5
// gives 10 to 14. An empty rectangle leaves first, because its ends would lie before its starts.
void fill_rect(TPxBitmap& canvas, const Rect& r, TColor colour, std::uint8_t alpha) {
    if (r.width <= 0 || r.height <= 0) return;
    canvas.FillRect(r.left, r.top, r.left + r.width - 1, r.top + r.height - 1, colour);
    canvas.AlphaChannel()->FillRect(r.left, r.top, r.left + r.width - 1, r.top + r.height - 1,
                                    alpha);
}

// Composes one frame onto the canvas; false when the canvas would be past the caps.
bool compose(TPxBitmap& canvas, TPxBitmap& frame, const TIOParamsVals& p, int screen_w,
             int screen_h, std::int64_t file_size, const Rect& prev, std::uint8_t prev_disposal,
             std::unique_ptr<TPxBitmap>& saved, Rect& saved_rect) {
    const TColor bg = rgb_to_color(p.GifBackgroundColor);
    // The canvas grows to the larger of its size and the frame's screen in each direction.
    const std::int64_t canvas_pixels =
        std::int64_t{std::max(screen_w, canvas.Width())} * std::max(screen_h, canvas.Height());
    // The allowance rises with the bytes of the file between a lower and an upper bound, so a tiny
    // file cannot claim a huge screen. The pixel count above is taken in 64 bits, as two sides of
    // 65535 already pass a 32-bit int.
    const std::int64_t allowed = std::min(
        limits::kGifMaxCanvasPixels,
        std::max(limits::kGifMinCanvasPixels, file_size * limits::kGifCanvasPixelsPerByte));
    // Refused before the canvas is touched, so the caller still holds the composition of the
    // earlier frames.
    if (canvas_pixels > allowed) return false;

    // What the previous frame asked for is done before this one is drawn. A canvas of width 0
    // means the first frame, with nothing to dispose of.
    if (canvas.Width() > 0) {
        if (prev_disposal == 2) {
            fill_rect(canvas, prev, bg, 0);
        } else if (prev_disposal == 3 && saved) {
            // Restore to previous: the area goes back to what it was before that frame.
            saved->CopyRectTo(canvas, 0, 0, saved_rect.left, saved_rect.top, saved->Width(),
                              saved->Height());
            saved->AlphaChannel()->CopyRectTo(*canvas.AlphaChannel(), 0, 0, saved_rect.left,
                                              saved_rect.top, saved->Width(), saved->Height());
        }
    }
    // The saved area serves one following frame only. Dropping it here keeps an old area from
    // being restored later, when a frame of disposal 3 lies outside the canvas and saves nothing.
    saved.reset();
    // The first frame starts on the background colour with alpha 0, so what no frame covers stays
    // transparent.
    if (canvas.Width() == 0) {
        canvas.Allocate(screen_w, screen_h, pxRGB24);
        canvas.Fill(bg);
        canvas.AlphaChannel()->Fill(0);
    }
    if (canvas.PixelFormat() != pxRGB24) canvas.SetPixelFormat(pxRGB24);
    if (canvas.Width() < screen_w || canvas.Height() < screen_h)
        canvas.ResizeCanvas(std::max(canvas.Width(), screen_w), std::max(canvas.Height(), screen_h),
                            static_cast<int>(bg), 255, 0, 0);

    const Rect r{p.GifLeft, p.GifTop, frame.Width(), frame.Height()};
    if (p.GifDisposal == 3) {
        // Kept for the next frame, which sees this area as it was before.
        const int x = std::clamp(r.left, 0, canvas.Width()),
                  y = std::clamp(r.top, 0, canvas.Height());
        // Only the part inside the canvas is kept: left 90 and width 20 on a canvas 100 wide save
        // 10 columns.
        const int w = std::min(r.width, canvas.Width() - x),
                  h = std::min(r.height, canvas.Height() - y);
        if (w > 0 && h > 0) {
            saved = std::make_unique<TPxBitmap>();
            saved->SetLocation(pxMemory);
            saved->Allocate(w, h, pxRGB24);
            canvas.CopyRectTo(*saved, x, y, 0, 0, w, h);
            saved->AlphaChannel()->Allocate(w, h, pxGray8);
            canvas.AlphaChannel()->CopyRectTo(*saved->AlphaChannel(), x, y, 0, 0, w, h);
            // The clipped place, which the restore needs; the caller's prev holds the whole
            // rectangle of the frame.
            saved_rect = Rect{x, y, w, h};
        }
    }
    TPxDrawTables tables;
    frame.DrawToTPxBitmap(canvas, tables, nullptr, r.left, r.top, r.width, r.height, 0, 0, r.width,
                          r.height, true, false, 255, rfNone, true, pxboCopy);
    frame.MergeAlphaRectTo(canvas, 0, 0, r.left, r.top, r.width, r.height);
    canvas.AlphaChannel()->SetFull(false);
    return true;
}

// The frame fields a frame's read leaves in the parameters; the read of the next frame starts
// from them, as a read that composes from the first frame on would.
struct FrameFields {
    TRGB transparent{0, 0, 0};
    std::int32_t left = 0, top = 0, width = 0, height = 0, delay = 0;
    bool has_transparency = false, interlaced = false;
    std::uint8_t disposal = 0;
    std::vector<TRGB> palette;
    std::int32_t palette_count = 0, bits = 8;

    void Save(const TIOParamsVals& p) {
        transparent = p.GifTransparentColor;
        left = p.GifLeft, top = p.GifTop, width = p.Width, height = p.Height, delay = p.GifDelay;
        has_transparency = p.GifHasTransparency, interlaced = p.GifInterlaced;
        disposal = p.GifDisposal;
        palette = p.Palette;
        palette_count = p.PaletteCount, bits = p.BitsPerSample;
    }
    void Restore(TIOParamsVals& p) const {
        p.GifTransparentColor = transparent;
        p.GifLeft = left, p.GifTop = top, p.Width = width, p.Height = height, p.GifDelay = delay;
        p.GifHasTransparency = has_transparency, p.GifInterlaced = interlaced;
        p.GifDisposal = disposal;
        p.Palette = palette;
        p.PaletteCount = palette_count, p.BitsPerSample = bits;
    }
};

// The canvas with frames 0 to Next - 1 drawn, and what the next frame's drawing needs.
struct Composition {
    std::int32_t Next = 0;
    std::int32_t Count = 0;  // the frames the read of frame Next - 1 counted
    TPxBitmap Canvas;
    Rect Prev;
    std::uint8_t PrevDisposal = 0;
    std::unique_ptr<TPxBitmap> Saved;  // the area under a frame of disposal 3
    Rect SavedRect;
    TPxPixelFormat ResultFormat = pxRGB24;
    FrameFields Fields;

    Composition() { Canvas.SetLocation(pxMemory); }
};

// Kept on the component between the page reads of one GIF file, so that reading the frames
// one after the other decodes and draws each once: the file's bytes, the walk of its blocks
// and the composition so far. Any other version of the file (or other bytes, while its time
// stamps cannot tell), start position or reading option starts afresh.
class KeptGif : public platform::TObject {
public:
    KeptGif(const platform::TFileVersion& v, std::int64_t start, const TIOParamsVals& p)
        : m_version(v), m_start(start), m_background(p.GifBackgroundColor),
          m_native(p.NativePixelFormat), m_decoder(p.GifLzwDecoder) {}
    bool Fits(const platform::TFileVersion& v, std::int64_t start, const TIOParamsVals& p) const {
        const TRGB& b = p.GifBackgroundColor;
        return v == m_version && start == m_start && b.r == m_background.r &&
               b.g == m_background.g && b.b == m_background.b &&
               p.NativePixelFormat == m_native && p.GifLzwDecoder == m_decoder;
    }

    std::int64_t Start() const { return m_start; }

    std::vector<std::uint8_t> Data;
    TGifWalkMemo Memo;
    std::unique_ptr<Composition> Done;

private:
    platform::TFileVersion m_version;
    std::int64_t m_start;
    TRGB m_background;
    bool m_native;
    TGifLzwDecodeProc m_decoder;
};

constexpr int kExtKeptGif = TImagingIO::kExtKeptGif;

// The kept state for this read, made when the stream is a regular file; nullptr otherwise.
KeptGif* kept_gif(platform::TStream& s, TIOParamsVals& p) {
    TImagingIO* owner = p.Owner;
    if (owner == nullptr) return nullptr;
    auto* file = dynamic_cast<platform::TFileStream*>(&s);
    const std::optional<platform::TFileVersion> v =
        file != nullptr ? platform::FileVersionOf(file->Handle()) : std::nullopt;
    auto* kept = dynamic_cast<KeptGif*>(owner->GetExtension(kExtKeptGif));
    const std::int64_t start = s.Position();
    if (kept != nullptr && v && kept->Fits(*v, start, p)) {
        if (!platform::VersionMayHideChanges(*v)) return kept;
        // A file changed so recently is compared by its bytes.
        std::vector<std::uint8_t> now(kept->Data.size() + 1);
        const std::int64_t got = s.Read(now.data(), static_cast<std::int64_t>(now.size()));
        s.SetPosition(start);
        if (got == static_cast<std::int64_t>(kept->Data.size()) &&
            std::equal(kept->Data.begin(), kept->Data.end(), now.begin()))
            return kept;
    }
    owner->SetExtension(kExtKeptGif, nullptr);
    if (!v) return nullptr;
    auto fresh = std::make_unique<KeptGif>(*v, start, p);
    const std::int64_t n = std::max<std::int64_t>(0, s.Size() - start);
    fresh->Data.resize(static_cast<std::size_t>(n));
    const std::int64_t got = n > 0 ? s.Read(fresh->Data.data(), n) : 0;
    fresh->Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    kept = fresh.get();
    owner->SetExtension(kExtKeptGif, std::move(fresh));
    return kept;
}

// ---- Open documents ----

// A document being written, kept on the component; one left open is finished when the
// component goes.
class OpenDocument : public platform::TObject {
public:
    // Holds a reference to the component, whose parameters Close reads, so the object must not
    // outlive it.
    OpenDocument(TImagingIO& io, TPxFormatId id) : m_io(io), m_id(id) {}
    ~OpenDocument() override {
        // A destructor cannot report; the document's own writes reported their failures.
        platform::IgnoreFailure([this] { Close(); });
    }
    // Writes the closing parts once; false when that failed or no writer was there.
    bool Close() {
        // With either part gone there is nothing left to write: the document was closed before, or
        // its opening failed. That answers true, so a repeated Close does no harm.
        if (!Document || !Stream) {
            Document.reset();
            Stream.reset();
            return true;
        }
        const TPxDocumentWriter w = GetDocumentWriter(m_id);
        // The writer gets a flag of its own; the component's flag is set by the end functions from
        // the answer.
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        // Taken out of the member first: if the writer throws, a second Close from the destructor
        // finds no document and does not write the closing parts again.
        std::unique_ptr<platform::TObject> doc = std::move(Document);
        if (w.Close != nullptr)
            w.Close(*doc, *Stream, m_io.Params(), progress);
        else
            abort = true;
        doc.reset();
        Stream.reset();
        return !abort;
    }

    // Declared before Document, so on destruction the document goes first, while its stream still
    // exists.
    std::unique_ptr<platform::TFileStream> Stream;
    std::unique_ptr<platform::TObject> Document;

private:
    TImagingIO& m_io;
    TPxFormatId m_id;
};

// Null both when the component has no such extension and when the extension is of another type.
OpenDocument* open_document(const TImagingIO& io, int key) {
    return dynamic_cast<OpenDocument*>(io.GetExtension(key));
}

// Ends a document: closing parts written, file closed, state dropped. False on failure.
bool end_document(TImagingIO& io, int key) {
    OpenDocument* doc = open_document(io, key);
    if (doc == nullptr) return true;
    // Called here rather than left to the destructor, which would swallow the failure.
    const bool ok = doc->Close();
    io.SetExtension(key, nullptr);
    return ok;
}

// The file is opened before the counter is looked up, so a file that cannot be opened raises even
// for a format without a counter.
int count_in_file(TPxFormatId id, const std::string& FileName) {
    platform::TFileStream file(FileName, platform::fmOpenRead);
    const TPxCountPagesProc count = GetMultiPageCodec(id).CountPages;
    return count != nullptr ? count(file) : 0;
}

// Converts in place: the component's working picture itself changes its format.
void make_rgb24_unless_bw(TPxBitmap& b) {
    if (b.PixelFormat() != pxRGB24 && b.PixelFormat() != pxBW1) b.SetPixelFormat(pxRGB24);
}

}  // namespace

// ---- GIF ----

namespace {

bool black_and_white_only(TPxBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* p = b.ScanLine(y);
        for (int i = 0; i < 3 * b.Width(); i += 3)
            if ((p[i] != 0 && p[i] != 255) || p[i + 1] != p[i] || p[i + 2] != p[i]) return false;
    }
    return true;
}

// The composed picture back in the frames' format. A canvas of black and white only goes back
// to 1 bit pixel for pixel: the picture's own conversion thresholds at the mean luminance,
// which turns a picture of one colour white.
void to_frame_format(TPxBitmap& b, TPxPixelFormat format) {
    if (b.PixelFormat() == format) return;
    if (format == pxBW1 && b.PixelFormat() == pxRGB24 && black_and_white_only(b))
        ConvertTo1BitThreshold(b, 128, nullptr);
    else
        b.SetPixelFormat(format);
}

// Composes frame GifImageIndex in steps: the bytes to read the frames from, the composition
// to go on from, frame after frame onto the canvas, then the result handed over.
class GifComposer {
public:
    GifComposer(platform::TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params,
                TPxIOProgress& progress)
        : stream(stream), bitmap(bitmap), params(params), progress(progress) {}

    void Run(TPxReadArgs& args);

private:
    bool open_source();
    void start_composition();
    void compose_frames();
    // False when the walk ends: no frame k, the wanted or last frame read, or an abort.
    bool next_frame(std::int32_t k);
    bool add_to_canvas(TPxBitmap& frame, TPxPixelFormat frame_format, std::int32_t k);
    void hand_over(TPxReadArgs& args);

    platform::TStream& stream;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    KeptGif* kept = nullptr;
    std::optional<MemoryCopy> copy;
    std::optional<TPxMemStream> kept_bytes;
    platform::TStream* s = nullptr;
    std::int64_t pos = 0;
    std::int64_t file_size = 0;
    std::int32_t target = 0;
    TGifWalkMemo local_memo;
    TGifWalkMemo* memo = nullptr;
    std::unique_ptr<Composition> local;
    Composition* c = nullptr;
    TPxIOProgress frame_progress;  // frames after the first report only the frame steps
    std::int32_t count = 0;
    bool whole = false;  // the composition is as the frames left it
};

void GifComposer::Run(TPxReadArgs& args) {
    if (!open_source()) return;
    start_composition();
    compose_frames();
    hand_over(args);
}

bool GifComposer::open_source() {
    try {
        kept = kept_gif(stream, params);
    } catch (const std::bad_alloc&) {
        if (params.Owner != nullptr) params.Owner->SetExtension(kExtKeptGif, nullptr);
        progress.Abort();
        return false;
    }
    if (kept != nullptr)
        kept_bytes.emplace(kept->Data.data(), static_cast<std::int64_t>(kept->Data.size()));
    else
        copy.emplace(stream);
    s = kept != nullptr ? &*kept_bytes : &copy->Stream();
    pos = kept != nullptr ? 0 : copy->Start();
    file_size = kept != nullptr ? s->Size() : copy->Size();
    return true;
}

void GifComposer::start_composition() {
    target = params.GifImageIndex;
    memo = kept != nullptr ? &kept->Memo : &local_memo;
    std::unique_ptr<Composition>& held = kept != nullptr ? kept->Done : local;
    // An earlier frame is composed anew, and so is a frame past the count that the read of the
    // last frame composed gave (a last frame cut short counts only when it is read itself).
    if (held && (held->Next > target || held->Next >= held->Count)) held.reset();
    if (!held) held = std::make_unique<Composition>();
    c = held.get();
    frame_progress.AbortFlag = progress.AbortFlag;
    if (target == 0) frame_progress = progress;
}

void GifComposer::compose_frames() {
    try {
        if (c->Next > 0) c->Fields.Restore(params);
        for (std::int32_t k = c->Next; next_frame(k); ++k) {}
    } catch (const std::bad_alloc&) {
        progress.Abort();
    }
}

bool GifComposer::next_frame(std::int32_t k) {
    TPxBitmap frame;
    frame.SetLocation(pxMemory);
    s->SetPosition(pos);
    params.SetFrameIndex(k);
    std::unique_ptr<TPxMask> mask;
    ReadGIF(*s, frame, count, params, frame_progress, false, mask, false, memo);
    if (progress.Aborted()) return false;
    if (count <= k) {  // no such frame (a file without frames is handled below)
        whole = true;
        return false;
    }
    const TPxPixelFormat frame_format = frame.PixelFormat();
    FixDefaultDpi(params);
    if (mask) {
        frame.AlphaChannel()->CopyFromTIEMask(mask.get());
        mask.reset();
    }
    if (count > 1) {
        if (!add_to_canvas(frame, frame_format, k)) return false;
    } else {
        bitmap.Assign(frame);
        if (bitmap.PixelFormat() != frame_format) bitmap.SetPixelFormat(frame_format);
    }
    if (progress.OnProgress && count > 0)
        progress.Report(static_cast<int>(static_cast<std::int64_t>(k) * 100 / count));
    if (progress.Aborted()) return false;
    if (k + 1 >= count || k == target) {
        whole = true;
        return false;
    }
    return true;
}

bool GifComposer::add_to_canvas(TPxBitmap& frame, TPxPixelFormat frame_format, std::int32_t k) {
    const int screen_w = std::max<int>(frame.Width(), params.GifScreenWidth);
    const int screen_h = std::max<int>(frame.Height(), params.GifScreenHeight);
    if (!compose(c->Canvas, frame, params, screen_w, screen_h, file_size, c->Prev,
                 c->PrevDisposal, c->Saved, c->SavedRect)) {
        progress.Abort();
        return false;
    }
    c->Prev = Rect{params.GifLeft, params.GifTop, frame.Width(), frame.Height()};
    c->PrevDisposal = params.GifDisposal;
    c->ResultFormat = frame_format;
    c->Next = k + 1;
    c->Count = count;
    c->Fields.Save(params);
    return true;
}

// Only the last composition is handed over: the frames before it are in it. After an abort
// in a later frame that is the composition of the frames before it.
void GifComposer::hand_over(TPxReadArgs& args) {
    if (c->Next > 0) {
        bitmap.Assign(c->Canvas);
        to_frame_format(bitmap, c->ResultFormat);
    }
    if (kept != nullptr) {
        stream.SetPosition(kept->Start() + s->Position());
        // After an abort or a failed allocation the next read starts from the file again. That
        // frees the composition too.
        if (!whole || count <= 1) params.Owner->SetExtension(kExtKeptGif, nullptr);
    }
    // A GIF without a single frame holds no picture.
    if (count == 0) progress.Abort();
    params.SetFrameIndex(target);
    params.SetFrameCount(count);
    args.PageCount = count;
}

}  // namespace

void LoadGIFCore(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                 TPxIOProgress& Progress, TPxReadArgs& Args) {
    if (Args.ParamsOnly) {
        std::int32_t count = 0;
        std::unique_ptr<TPxMask> none;
        ReadGIF(Stream, Bitmap, count, Params, Progress, true, none, true);
        Args.PageCount = count;
        return;
    }
    GifComposer(Stream, Bitmap, Params, Progress).Run(Args);
}

namespace {

// The logical screen grown to hold the working picture at its place, never below the file's
// own; header is the file's first 10 bytes (or fewer).
void grow_gif_screen(TIOParamsVals& p, const TPxBitmap& b, const std::uint8_t* header,
                     std::int64_t header_size) {
    if (b.Width() + p.GifLeft > p.GifScreenWidth) p.GifScreenWidth = b.Width() + p.GifLeft;
    if (b.Height() + p.GifTop > p.GifScreenHeight) p.GifScreenHeight = b.Height() + p.GifTop;
    if (header_size == 10 && std::memcmp(header, "GIF", 3) == 0) {
        p.GifScreenWidth = std::max<std::int32_t>(p.GifScreenWidth, le16(header + 6));
        p.GifScreenHeight = std::max<std::int32_t>(p.GifScreenHeight, le16(header + 8));
    }
}

}  // namespace

namespace {

// A failure that escapes a page write sets the abort flag before the work is finished.
template <class Write>
int abort_on_escape(TImagingIO& IO, Write&& write) {
    try {
        return write();
    } catch (...) {
        IO.SetAbortFlag(true);
        throw;
    }
}

// The picture a page write takes; without one the write ends at once with the abort flag.
bool page_picture_ready(TImagingIO& IO) {
    IO.SetAbortFlag(false);
    if (IO.CheckBitmap({})) return true;
    IO.SetAbortFlag(true);
    return false;
}

}  // namespace

int InsertGIFFrame(TImagingIO& IO, const std::string& FileName) {
    const FinishWork finish(IO);
    if (!page_picture_ready(IO)) return 0;
    TIOParamsVals& p = IO.Params();
    TPxBitmap& b = *IO.WorkBitmap();
    TPxIOProgress progress = IO.MakeIOProgress();
    return abort_on_escape(IO, [&] {
        {
            platform::TFileStream f(FileName, platform::fmOpenRead);
            std::uint8_t h[10] = {};
            grow_gif_screen(p, b, h, f.Read(h, 10));
        }
        const int result = InsertGIFFrameFile(FileName, b, p, progress);
        if (!IO.AbortFlag()) {
            const int sw = std::min<std::int32_t>(p.GifScreenWidth, 0xFFFF);
            const int sh = std::min<std::int32_t>(p.GifScreenHeight, 0xFFFF);
            if (!SetGIFScreenAndLoop(FileName, 0, sw, sh)) IO.SetAbortFlag(true);
        }
        return result;
    });
}

bool FindGIFAppendPoint(const std::string& FileName, TPxAppendPoint& Point) {
    const std::vector<std::uint8_t> data = platform::ReadWholeFile(FileName);
    return FindGIFAppendPointBytes(data.data(), static_cast<std::int64_t>(data.size()), Point);
}

int AppendGIFFrame(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point) {
    const FinishWork finish(IO);
    if (!page_picture_ready(IO)) return 0;
    TIOParamsVals& p = IO.Params();
    TPxBitmap& b = *IO.WorkBitmap();
    return abort_on_escape(IO, [&] {
        platform::TFileStream f(FileName, platform::fmOpenReadWrite);
        std::uint8_t h[10] = {};
        grow_gif_screen(p, b, h, f.Read(h, 10));
        f.SetPosition(0);
        TPxIOProgress progress = IO.MakeIOProgress();
        return AppendGIFFrameStream(f, b, p, progress,
                                    std::min<std::int32_t>(p.GifScreenWidth, 0xFFFF),
                                    std::min<std::int32_t>(p.GifScreenHeight, 0xFFFF), Point);
    });
}

int CountGIFFrames(const std::string& FileName) {
    try {
        // The answer for index -1 serves as the count, and any exception becomes 0.
        return RemoveGIFFrame(FileName, -1, false);
    } catch (...) {
        return 0;
    }
}

// ---- TIFF, DCX, icons ----

int InsertTIFFPage(TImagingIO& IO, const std::string& FileName) {
    const FinishWork finish(IO);
    IO.SetAbortFlag(true);
    if (!IO.CheckBitmap({})) return 0;
    make_rgb24_unless_bw(*IO.WorkBitmap());
    platform::TFileStream file(FileName, platform::fmOpenReadWrite);
    IO.SetAbortFlag(false);
    const TPxInsertPageProc insert = GetMultiPageCodec(fidTiff).InsertPage;
    if (insert == nullptr) {
        IO.SetAbortFlag(true);  // no TIFF writer in this build
        return 0;
    }
    TPxIOProgress progress = IO.MakeIOProgress();
    return abort_on_escape(IO,
                           [&] { return insert(file, *IO.WorkBitmap(), IO.Params(), progress); });
}

bool FindTIFFAppendPoint(const std::string& FileName, TPxAppendPoint& Point) {
    Point = TPxAppendPoint{};
    const TPxFindAppendPointProc find = GetMultiPageCodec(fidTiff).FindAppendPoint;
    if (find == nullptr) return false;
    platform::TFileStream file(FileName, platform::fmOpenRead);
    return find(file, Point);
}

int AppendTIFFPage(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point) {
    const FinishWork finish(IO);
    IO.SetAbortFlag(true);
    if (!IO.CheckBitmap({})) return 0;
    const TPxAppendPageProc append = GetMultiPageCodec(fidTiff).AppendPage;
    // The same refusal as a page inserted elsewhere than at the end.
    if (append == nullptr || Point.Pages <= 0 || IO.Params().TiffImageIndex < Point.Pages) return 0;
    make_rgb24_unless_bw(*IO.WorkBitmap());
    return abort_on_escape(IO, [&] {
        platform::TFileStream file(FileName, platform::fmOpenReadWrite);
        IO.SetAbortFlag(false);
        TPxIOProgress progress = IO.MakeIOProgress();
        return append(file, *IO.WorkBitmap(), IO.Params(), progress, Point);
    });
}

int CountTIFFPages(const std::string& FileName) { return count_in_file(fidTiff, FileName); }
int CountDCXPages(const std::string& FileName) { return count_in_file(fidDcx, FileName); }
int CountICOImages(const std::string& FileName) { return count_in_file(fidIco, FileName); }

// ---- PDF and PostScript documents ----

void BeginPDFDocument(TImagingIO& IO, const std::string& FileName) {
    // Done before the new file is created, which also covers beginning again on the very file the
    // old document holds open.
    end_document(IO, TImagingIO::kExtPdfDocument);
    IO.SetAbortFlag(false);
    auto doc = std::make_unique<OpenDocument>(IO, fidPdf);
    // If this throws, the component has no document, because the extension is set only at the end.
    doc->Stream = std::make_unique<platform::TFileStream>(FileName, platform::fmCreate);
    const TPxDocumentWriter w = GetDocumentWriter(fidPdf);
    TPxIOProgress progress;
    bool abort = false;
    progress.AbortFlag = &abort;
    if (w.Begin == nullptr) {
        abort = true;  // no PDF writer in this build
    } else {
        doc->Document = w.Begin(*doc->Stream, IO.Params(), progress);
        if (!doc->Document) abort = true;
    }
    if (abort) IO.SetAbortFlag(true);
    // Stored even when the opening failed. Document is then null, so the document does not count
    // as open, and ending it merely frees the stream.
    IO.SetExtension(TImagingIO::kExtPdfDocument, std::move(doc));
}

void AddPDFPage(TImagingIO& IO) {
    if (!IO.CheckBitmap({})) return;
    make_rgb24_unless_bw(*IO.WorkBitmap());
    IO.SetAbortFlag(false);
    OpenDocument* doc = open_document(IO, TImagingIO::kExtPdfDocument);
    const TPxDocumentWriter w = GetDocumentWriter(fidPdf);
    if (doc == nullptr || !doc->Document || !doc->Stream || w.AddPage == nullptr) {
        IO.SetAbortFlag(true);  // a page needs an open document
        return;
    }
    TPxIOProgress progress = IO.MakeIOProgress();
    w.AddPage(*doc->Document, *doc->Stream, *IO.WorkBitmap(), IO.Params(), progress);
}

void EndPDFDocument(TImagingIO& IO) {
    // The end functions only ever set the flag; a successful end leaves an earlier abort standing.
    if (!end_document(IO, TImagingIO::kExtPdfDocument)) IO.SetAbortFlag(true);
}

void ClosePSDocument(TImagingIO& IO) {
    if (!end_document(IO, TImagingIO::kExtPsDocument)) IO.SetAbortFlag(true);
}

bool PDFDocumentIsOpen(const TImagingIO& IO) {
    const OpenDocument* d = open_document(IO, TImagingIO::kExtPdfDocument);
    // An extension whose opening failed is present but has no Document, hence the second test.
    return d != nullptr && d->Document != nullptr;
}

bool PSDocumentIsOpen(const TImagingIO& IO) {
    const OpenDocument* d = open_document(IO, TImagingIO::kExtPsDocument);
    return d != nullptr && d->Document != nullptr;
}

namespace {
// Enters the reader in the format registry during static initialisation; no writer is given here.
const TPxCodecRegistrar kGifReader(fidGif, LoadGIFCore, nullptr);
}  // namespace

}  // namespace trovane
