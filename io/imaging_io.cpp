/*
 * Routes loads, saves and parameter reads to the codec table or the format registry and keeps the
 * working picture, parameters and abort flag consistent around them. A public method first offers
 * its work to an I/O thread; the copy that runs there picks the format and enters a stream or
 * registry core. The cores check the picture, run the codec routine, then settle DPI, background
 * and alpha and notify the attached viewer or image. The routines share m_work_bitmap, m_params
 * and m_abort, the last reached through a pointer in the progress record. A FinishWork guard
 * raises the closing events, and an outer method releases its guard before an inner one takes
 * over.
 */
#include "io/imaging_io.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "io/jpeg_markers.h"
#include "io/load_adjust.h"
#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/bitmap.h"
#include "platform/byte_order.h"
#include "platform/failures.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// Shared by all TImagingIO objects and read without a lock, possibly on an I/O thread, so both
// pointers should be set before work starts. LoadFromFile sets the abort flag when a web name
// arrives and no loader is set.
TPxFileLoadProc g_web_loader = nullptr;
TPxMetafileRenderProc g_metafile_renderer = nullptr;

// The tag sits at the front, padded with zeros, and the 32-bit data length fills bytes 8 to 11,
// low byte first. The length counts the data only, not these 12 bytes.
constexpr std::int64_t kStreamHeaderSize = 12;

struct StreamHeader {
    std::string tag;  // up to the first zero byte, at most 5 characters
    std::uint32_t length = 0;
};

// Reads the 12-byte header at the position; missing bytes read as zero.
StreamHeader read_stream_header(platform::TStream& s) {
    std::uint8_t h[kStreamHeaderSize] = {};
    std::int64_t got = 0;
    // Read may deliver less than asked, so the loop goes on until the header is full or the stream
    // gives nothing more. A short stream leaves zeros, which later fail the tag comparison or give
    // a length of 0.
    while (got < kStreamHeaderSize) {
        const std::int64_t r = s.Read(h + got, kStreamHeaderSize - got);
        if (r <= 0) break;
        got += r;
    }
    StreamHeader out;
    std::size_t n = 0;
    while (n < 5 && h[n] != 0) ++n;
    // The tag may hold no zero byte within its five characters, so it is built from a counted
    // length, not as a C string.
    out.tag.assign(reinterpret_cast<const char*>(h), n);
    out.length = le32(h + 8);
    return out;
}

// Writes the header; false when the data do not fit its 32-bit length field.
bool write_stream_header(platform::TStream& s, const char* tag, std::int64_t length) {
    std::uint8_t h[kStreamHeaderSize] = {};
    // At most four characters are copied into a zeroed buffer, so the tag is followed by a zero
    // byte and read_stream_header stops there.
    std::memcpy(h, tag, std::min<std::size_t>(4, std::strlen(tag)));
    const bool fits = length >= 0 && length <= 0xFFFFFFFFLL;
    const auto len = static_cast<std::uint32_t>(fits ? length : 0);
    // Written byte by byte, so the layout does not depend on the machine. A length of 0x01020304
    // is stored as 04 03 02 01, which le32 turns back. A length that does not fit is stored as 0
    // and reported through the result.
    h[8] = static_cast<std::uint8_t>(len);
    h[9] = static_cast<std::uint8_t>(len >> 8);
    h[10] = static_cast<std::uint8_t>(len >> 16);
    h[11] = static_cast<std::uint8_t>(len >> 24);
    s.WriteBuffer(h, kStreamHeaderSize);
    return fits;
}

// A position behind the end counts as nothing left, so a negative size does not reach a codec as
// its DataSize.
std::int64_t bytes_left(platform::TStream& s) {
    return std::max<std::int64_t>(0, s.Size() - s.Position());
}

// The row of a format the front end reads or writes itself; an empty row (no routines, no
// traits) for any other id.
const TPxCodecRow& codec(TPxFormatId id) {
    // Static, so the returned reference stays valid. Its null routines let callers treat an
    // unknown id just like a format without a reader or writer, with a single null test.
    static const TPxCodecRow kNone;
    const TPxCodecRow* row = FindCodec(id);
    return row != nullptr ? *row : kNone;
}

// ".png" -> "png"; empty without the point.
std::string without_point(const std::string& ext) {
    return ext.size() > 1 && ext[0] == '.' ? ext.substr(1) : std::string();
}

// The metadata steps of a JPEG save: the IPTC records into APP13, the EXIF fields into APP1.
// The markers stay in the parameters afterwards.
void prepare_jpeg_markers(TIOParamsVals& p) {
    StoreJpegIptcMarker(p);
    // Without a hook, or when it returns false or an empty block, the EXIF step is skipped and the
    // save goes on. The size limit is there because StoreJpegExifMarker receives the length as a
    // signed 32-bit number.
    if (p.ExifPresent && BuildExifBlockHook != nullptr) {
        std::vector<std::uint8_t> block;
        if (BuildExifBlockHook(p, block) && !block.empty() &&
            block.size() <= static_cast<std::size_t>(INT32_MAX))
            StoreJpegExifMarker(p.JpegMarkers, block.data(),
                                static_cast<std::int32_t>(block.size()));
    }
}

}  // namespace

TPxBuildExifBlockProc BuildExifBlockHook = nullptr;

void SetWebLoader(TPxFileLoadProc LoadUrl) { g_web_loader = LoadUrl; }
void SetMetafileRenderer(TPxMetafileRenderProc Render) { g_metafile_renderer = Render; }
TPxMetafileRenderProc MetafileRenderer() { return g_metafile_renderer; }

// The count of exceptions in flight is kept, not just whether there is one: a guard made inside a
// destructor during unwinding starts at 1, and only a rise to 2 means that its own scope failed.
FinishWork::FinishWork(TImagingIO& IO) : m_io(&IO), m_unwinding(std::uncaught_exceptions()) {}

FinishWork::~FinishWork() noexcept(false) {
    // After Release the guard does nothing. This keeps a method that calls a core with its own
    // guard from raising the finish events twice.
    if (m_io == nullptr) return;
    // While a failure unwinds, one thrown by the handlers is dropped: the caller sees the first
    // failure, and a second exception would end the program.
    if (std::uncaught_exceptions() > m_unwinding)
        platform::IgnoreFailure([this] { m_io->DoFinishWork(); });
    else
        m_io->DoFinishWork();
}

// ---------------------------------------------------------------------------------------------

TImagingIO::TImagingIO()
    : m_owned_bitmap(std::make_unique<TPxBitmap>()), m_work_bitmap(m_owned_bitmap.get()) {
    m_params = std::make_unique<TIOParamsVals>(this);
}

TImagingIO::~TImagingIO() {
    // Workers still running use the picture, the parameters and the documents.
    WaitForIOThreads(false);
    // Last added first: a document may lean on state kept before it.
    while (!m_extensions.empty()) m_extensions.pop_back();
    // The registered callback captures this object, so it must be withdrawn before the object is
    // gone.
    leave_viewer();
}

// The list keeps ownership; the pointer is valid until the key is set again or this object is
// destroyed.
platform::TObject* TImagingIO::GetExtension(int Key) const {
    for (const auto& [key, value] : m_extensions)
        if (key == Key) return value.get();
    return nullptr;
}

// Replaces or removes the value of a key; a null Value only removes. A replaced entry is appended,
// not put back in place: with keys 1, 2, 3, setting 1 again gives 2, 3, 1, so the destructor then
// destroys key 1 first.
void TImagingIO::SetExtension(int Key, std::unique_ptr<platform::TObject> Value) {
    for (auto it = m_extensions.begin(); it != m_extensions.end(); ++it) {
        if (it->first == Key) {
            // Destroyed outside the list, so that its destructor may look the others up.
            std::unique_ptr<platform::TObject> old = std::move(it->second);
            m_extensions.erase(it);
            old.reset();
            break;
        }
    }
    if (Value) m_extensions.emplace_back(Key, std::move(Value));
}

// Progress reaches 100 before the finish event, also for failed or aborted work. A finish handler
// must look at the abort flag to tell the outcomes apart.
void TImagingIO::DoFinishWork() {
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

// The record points at m_abort instead of copying it, so a flag set while a codec runs is visible
// to that codec, and one set by the codec is visible here. The record must not outlive this
// object.
TPxIOProgress TImagingIO::MakeIOProgress() {
    TPxIOProgress p;
    p.OnProgress = OnProgress;
    p.Sender = this;
    p.AbortFlag = &m_abort;
    return p;
}

// Prefers the platform bitmap under the working picture; m_vcl_bitmap answers when CheckBitmap has
// not wrapped it yet.
platform::TBitmap* TImagingIO::GetVclBitmap() {
    if (m_work_bitmap != nullptr && m_work_bitmap->Location() == pxTBitmap)
        return m_work_bitmap->VclBitmap();
    return m_vcl_bitmap;
}

// Call this before touching the pixels: the attach methods may only store a platform bitmap, and
// the working picture is laid over it here. An empty set accepts any pixel format; otherwise the
// result tells whether the current format is in the set, and nothing is converted.
bool TImagingIO::CheckBitmap(TPxPixelFormatSet Allowed) {
    if (m_work_bitmap == nullptr) return false;
    if (m_vcl_bitmap != nullptr &&
        (m_work_bitmap->Location() != pxTBitmap || m_work_bitmap->VclBitmap() != m_vcl_bitmap))
        m_work_bitmap->WrapTBitmap(m_vcl_bitmap, true);
    if (Allowed.Empty()) return true;
    return Allowed.Contains(m_work_bitmap->PixelFormat());
}

// Call this after the pixels have changed. A picture over a platform bitmap loses its alpha
// channel here, including one that load_stream_core has just filled from the reader's mask.
void TImagingIO::NotifyBitmapChanged() {
    if (m_work_bitmap != nullptr && m_vcl_bitmap != nullptr) m_work_bitmap->RemoveAlphaChannel();
    if (m_viewer != nullptr) {
        // On a worker thread the viewer's update is posted and not run directly, since the viewer
        // belongs to another thread.
        if (IsOwnIOThread())
            m_viewer->PostUpdate();
        else
            m_viewer->Update();
    } else if (m_vcl_bitmap != nullptr) {
        m_vcl_bitmap->SetModified(true);
        if (m_image != nullptr) m_image->BitmapChanged();
    }
}

void TImagingIO::SetBWConversionMode(TPxBWConversion Mode) {
    m_bw_conversion = Mode;
    if (m_work_bitmap != nullptr) m_work_bitmap->SetBWConversion(Mode);
}

// Attaches a picture that the caller continues to own. Null is ignored while a viewer or platform
// bitmap is attached; otherwise it leaves no working picture at all, which is why the load methods
// test m_work_bitmap.
void TImagingIO::SetAttachedPxBitmap(TPxBitmap* Bitmap) {
    if (Bitmap != nullptr || (m_viewer == nullptr && m_vcl_bitmap == nullptr)) {
        m_vcl_bitmap = nullptr;
        m_owned_bitmap.reset();
        m_work_bitmap = Bitmap;
    }
    if (Bitmap != nullptr) m_viewer = nullptr;
}

// Withdraws the change callback but keeps m_viewer, so callers can still compare or replace it.
// The handle becomes -1, which makes a second call harmless.
void TImagingIO::leave_viewer() {
    if (m_viewer != nullptr && m_view_notify_handle >= 0)
        m_viewer->RemoveChangeNotification(m_view_notify_handle);
    m_view_notify_handle = -1;
}

// The callback of the former viewer is withdrawn before m_viewer changes, because leave_viewer
// needs the old pointer together with its handle.
void TImagingIO::SetAttachedImaging(TPxIOViewer* Viewer) {
    leave_viewer();
    TPxIOViewer* old = m_viewer;
    m_viewer = Viewer;
    if (Viewer == nullptr) {
        // The working picture was the viewer's: an own empty picture takes its place.
        if (old != nullptr && (m_owned_bitmap == nullptr || m_vcl_bitmap != nullptr)) {
            m_vcl_bitmap = nullptr;
            m_owned_bitmap = std::make_unique<TPxBitmap>();
            m_work_bitmap = m_owned_bitmap.get();
        }
        return;
    }
    // An image link and a viewer exclude each other: attaching one clears the other, so
    // NotifyBitmapChanged has a single target.
    m_image = nullptr;
    if (Viewer->ViewerBitmap() != nullptr) {
        m_vcl_bitmap = nullptr;
        // The own picture is freed as soon as the viewer supplies one. With a platform bitmap
        // below it is kept instead, as the object that CheckBitmap wraps around that bitmap.
        m_owned_bitmap.reset();
        m_work_bitmap = Viewer->ViewerBitmap();
    } else if (Viewer->ViewerPlatformBitmap() != nullptr) {
        m_vcl_bitmap = Viewer->ViewerPlatformBitmap();
        if (m_owned_bitmap == nullptr) m_owned_bitmap = std::make_unique<TPxBitmap>();
        m_work_bitmap = m_owned_bitmap.get();
    }
    m_view_notify_handle = Viewer->RegisterChangeNotification(
        [this](platform::TObject*, std::uint8_t Kind) { viewer_changed(Kind); });
}

// A Kind of 0 means that the viewer's picture may have been exchanged, so the pointers are fetched
// again. Any other value means that the viewer is going away, and the object falls back to an own
// empty picture.
void TImagingIO::viewer_changed(std::uint8_t Kind) {
    if (m_viewer == nullptr) return;
    if (Kind != 0) {
        m_view_notify_handle = -1;  // the viewer is going: nothing to unregister from
        SetAttachedImaging(nullptr);
        return;
    }
    if (m_viewer->ViewerBitmap() != nullptr) {
        m_vcl_bitmap = nullptr;
        m_owned_bitmap.reset();
        m_work_bitmap = m_viewer->ViewerBitmap();
    } else {
        m_vcl_bitmap = m_viewer->ViewerPlatformBitmap();
    }
}

// Only the pointer to the image's bitmap is taken here; the working picture is wrapped around it
// at the next CheckBitmap.
void TImagingIO::SetAttachedTImage(TImagingImageLink* Image) {
    leave_viewer();
    m_image = Image;
    if (Image == nullptr) {
        m_vcl_bitmap = nullptr;
        return;
    }
    m_viewer = nullptr;
    m_vcl_bitmap = Image->PictureBitmap();
    if (m_owned_bitmap == nullptr) m_owned_bitmap = std::make_unique<TPxBitmap>();
    m_work_bitmap = m_owned_bitmap.get();
}

// Clears the links to a component that is being removed, so that no later update reaches a
// destroyed viewer or image.
void TImagingIO::Notification(platform::TObject* Component, TImagingProc::TOperation Operation) {
    if (Operation != TImagingProc::opRemove || Component == nullptr) return;
    if (Component == m_viewer) {
        leave_viewer();
        SetAttachedImaging(nullptr);
    }
    if (Component == m_image) SetAttachedTImage(nullptr);
}

TColor TImagingIO::Background() const {
    return m_viewer != nullptr ? m_viewer->Background() : m_background;
}

void TImagingIO::SetBackground(TColor Value) {
    m_background = Value;
    if (m_viewer != nullptr) m_viewer->SetBackground(Value);
}

// ---- The load pattern ----

int TImagingIO::load_stream_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile) {
    // True means that a worker will run this method again through the lambda, so the caller gets
    // -1 instead of a page count. Stream is captured by reference and must live until that worker
    // has finished.
    if (HandOverToIOThread(
            [this, FormatId, &Stream, FromFile] { load_stream_core(FormatId, Stream, FromFile); }))
        return -1;
    int pages = 0;
    SetAbortFlag(false);
    // Made after the hand-over, so the thread that only passed the work on raises no finish event.
    // From here the events follow on each way out, a throwing reader included.
    const FinishWork finish(*this);
    const TPxCodecRow& row = codec(FormatId);
    if (!CheckBitmap({})) return 0;
    m_params->ClearReadInfo();
    TPxIOProgress progress = MakeIOProgress();
    m_work_bitmap->RemoveAlphaChannel();
    // A GIF kept from an earlier load describes the old picture, so loading another format drops
    // it.
    if (FormatId != fidGif) SetExtension(kExtKeptGif, nullptr);
    if (FormatId == fidPng && FromFile)
        m_params->PngBackgroundColor = ColorBytesToTRGB(Background());

    TPxReadArgs args;
    args.FormatId = FormatId;
    args.DataSize = bytes_left(Stream);
    // Example: with the header at 0 and a length of 1000, the stream is left at 1012 however much
    // the reader consumed, so the next item can follow. DataSize is cut to what the stream still
    // holds, while this position comes from the stated length.
    std::int64_t end_pos = -1;  // where the stream is left after data behind a header
    bool go = true;
    const std::int64_t start = Stream.Position();
    if (FormatId == fidPcx && StreamHeaders) {
        const StreamHeader h = read_stream_header(Stream);
        // Three cases: a tag not starting with PCX aborts, the exact StreamTag gives a length, and
        // any other tag starting with PCX is taken as the older header.
        if (h.tag.size() < 3 || h.tag.compare(0, 3, "PCX") != 0) {
            SetAbortFlag(true);
            go = false;
        } else if (h.tag == row.StreamTag) {
            args.DataSize = std::min<std::int64_t>(h.length, bytes_left(Stream));
            end_pos = start + kStreamHeaderSize + h.length;
        } else {
            // An older header of 4 bytes, without a length.
            Stream.SetPosition(start + 4);
            args.DataSize = bytes_left(Stream);
        }
    } else if (FormatId == fidTiff && StreamHeaders) {
        const StreamHeader h = read_stream_header(Stream);
        if (h.tag != row.StreamTag) {
            SetAbortFlag(true);
            go = false;
        } else {
            args.OffsetsFromPosition = false;
            args.DataSize = std::min<std::int64_t>(h.length, bytes_left(Stream));
            end_pos = start + kStreamHeaderSize + h.length;
        }
    } else if (FormatId == fidJpeg) {
        // Taken whatever StreamHeaders says.
        const StreamHeader h = read_stream_header(Stream);
        if (h.tag == row.StreamTag) {
            args.DataSize = std::min<std::int64_t>(h.length, bytes_left(Stream));
            end_pos = start + kStreamHeaderSize + h.length;
        } else {
            // The header is optional for JPEG. When the tag does not match, the bytes read for the
            // test belong to the picture, so they are given back.
            Stream.SetPosition(start);
        }
    }

    // After a header mismatch the steps below are skipped: the stored file name and format stay as
    // they were and no change is announced. The earlier read information and the alpha channel are
    // already gone by then.
    if (go) {
        const TPxCodecReadProc read = row.Codec.Read;
        if (read == nullptr)
            SetAbortFlag(true);  // no reader for this format in this build
        else
            read(Stream, *m_work_bitmap, *m_params, progress, args);
        // The steps from here on also run when the reader has set the abort flag, so FileFormat
        // alone does not prove a successful load.
        pages = args.PageCount;
        if (end_pos >= 0) Stream.SetPosition(end_pos);
        FixDefaultDpi(*m_params);
        if (args.AlphaMask) {
            // The reader's transparency mask becomes the picture's alpha channel.
            if (!m_work_bitmap->IsEmpty()) {
                if (TPxBitmap* alpha = m_work_bitmap->AlphaChannel())
                    alpha->CopyFromTIEMask(args.AlphaMask.get());
            }
            args.AlphaMask.reset();
        }
        if (AutoAdjustDPI && row.AdjustsDpi)
            ApplyAutoAdjustDPI(*m_work_bitmap, *m_params, FilteredAdjustDPI);
        // The viewer gets its DPI before NotifyBitmapChanged, so the update already works with the
        // new values.
        if (m_viewer != nullptr && row.TellsViewerDpi) {
            m_viewer->SetDpiX(m_params->XDpi);
            m_viewer->SetDpiY(m_params->YDpi);
        }
        m_params->FileName.clear();
        m_params->FileFormat = FormatId;
        // The other half of the seeding above: the PNG background colour goes into the parameters
        // before a file read and comes back here, changed or not.
        if (FormatId == fidPng) SetBackground(TRGBToColorBytes(m_params->PngBackgroundColor));
        if (FormatId == fidGif)
            SetBackground(TRGBToColorBytes(m_params->GifHasTransparency
                                               ? m_params->GifTransparentColor
                                               : m_params->GifBackgroundColor));
        NotifyBitmapChanged();
    }
    return pages;
}

// SelfContained decides whether the abort flag is raised before the file is opened, so that a
// failed open leaves it set; load_stream_core clears it once the read begins.
int TImagingIO::load_file(TPxFormatId FormatId, const std::string& FileName, bool SelfContained) {
    if (HandOverToIOThread([this, FormatId, FileName, SelfContained] {
            load_file(FormatId, FileName, SelfContained);
        }))
        return -1;
    if (SelfContained) SetAbortFlag(true);
    FinishWork finish(*this);
    auto file = std::make_unique<platform::TFileStream>(FileName, platform::fmOpenRead);
    finish.Release();  // the read finishes the work
    const int pages = load_stream_core(FormatId, *file, true);
    // Set after the read because load_stream_core clears the file name.
    m_params->FileName = FileName;
    return pages;
}

void TImagingIO::load_registered(const TPxFormatEntry& Entry, platform::TStream* Stream,
                                 const std::string& FileName, bool PassExceptions) {
    m_params->FileName.clear();
    m_params->FileFormat = fidNone;
    m_params->ClearReadInfo();
    // Raised first so that a missing read routine or a failed open leaves it set. It is cleared
    // only when the stream is ready.
    SetAbortFlag(true);
    // Without a picture to read into nothing starts, so nothing is finished either.
    if (Entry.ReadProc && !CheckBitmap({})) return;
    const FinishWork finish(*this);
    if (!Entry.ReadProc) return;
    std::unique_ptr<platform::TFileStream> file;
    if (Stream == nullptr) {
        file = std::make_unique<platform::TFileStream>(FileName, platform::fmOpenRead);
        Stream = file.get();
    }
    SetAbortFlag(false);
    TPxIOProgress progress = MakeIOProgress();
    m_params->FileName = file ? FileName : std::string();
    m_params->FileFormat = Entry.FormatId;
    try {
        Entry.ReadProc(*Stream, *m_work_bitmap, *m_params, progress, false);
    } catch (...) {
        SetAbortFlag(true);
        // Only failures of the read routine can be swallowed; a failed open lies outside the try
        // block and reaches the caller in either case. A rethrow skips the DPI steps and the
        // change notice, but the guard still finishes the work.
        if (PassExceptions) throw;
    }
    // The stream variant adjusts whether or not the routine failed.
    if (!AbortFlag() || !file) {
        FixDefaultDpi(*m_params);
        if (AutoAdjustDPI) ApplyAutoAdjustDPI(*m_work_bitmap, *m_params, FilteredAdjustDPI);
        if (m_viewer != nullptr) {
            m_viewer->SetDpiX(m_params->XDpi);
            m_viewer->SetDpiY(m_params->YDpi);
        }
    }
    NotifyBitmapChanged();
    // Closes the file before the guard raises the finish event, so a handler can open or delete
    // it.
    file.reset();
}

// ---- The save pattern ----

void TImagingIO::save_stream_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile) {
    if (HandOverToIOThread(
            [this, FormatId, &Stream, FromFile] { save_stream_core(FormatId, Stream, FromFile); }))
        return;
    SetAbortFlag(false);
    const FinishWork finish(*this);
    if (!CheckBitmap({})) return;
    const TPxCodecRow& row = codec(FormatId);
    const TPxPixelFormat pf = m_work_bitmap->PixelFormat();
    // The file save of PNM keeps 48-bit pictures.
    const bool keep =
        pf == pxRGB24 || pf == pxBW1 || (FormatId == fidPnm && FromFile && pf == pxRGB48);
    // This converts the working picture itself, not a copy, so it remains pxRGB24 after the save.
    if (row.SavesRGB24 && !keep) m_work_bitmap->SetPixelFormat(pxRGB24);

    TPxIOProgress progress = MakeIOProgress();
    TPxWriteArgs args;
    args.FormatId = FormatId;
    std::unique_ptr<TPxMask> mask;
    if (row.SavesAlphaMask && m_work_bitmap->HasAlphaChannel()) {
        // The writers take the alpha channel as an 8-bit mask.
        mask = std::make_unique<TPxMask>();
        m_work_bitmap->AlphaChannel()->CopyToTIEMask(*mask);
        args.AlphaMask = mask.get();
    }
    if (FormatId == fidIco) {
        // The writer receives pointers into the parameter vectors, not copies; they hold only as
        // long as the vectors are not resized during the write.
        args.IcoCount = m_params->IcoSizeCount();
        args.IcoSizes = m_params->IcoSizes.data();
        args.IcoBitCounts = m_params->IcoBitCounts.data();
    }
    if (FormatId == fidJpeg) prepare_jpeg_markers(*m_params);
    // Emptied before the start position is taken, so a DCX stream save replaces the whole stream
    // and does not append to it.
    if (FormatId == fidDcx && !FromFile) Stream.SetSize(0);

    const char* header_tag = StreamHeaders && !FromFile ? row.StreamTag : nullptr;
    const std::int64_t start = Stream.Position();
    // Reserves 12 bytes with length 0, because the real length is known only after the codec has
    // written. This needs a stream that can seek back.
    if (header_tag != nullptr) write_stream_header(Stream, header_tag, 0);

    const TPxCodecWriteProc write = row.Codec.Write;
    if (write == nullptr)
        SetAbortFlag(true);  // no writer for this format in this build
    else
        write(Stream, *m_work_bitmap, *m_params, progress, args);

    // The PCX save leaves a failed page without its header; TIFF and JPEG always write it.
    if (header_tag != nullptr && (FormatId != fidPcx || !AbortFlag())) {
        // Example: a start of 100 and an end of 1112 give a length of 1112 - 100 - 12 = 1000. The
        // position then returns to the end, so another item can be appended. Data too long for the
        // length field set the abort flag.
        const std::int64_t end = Stream.Position();
        Stream.SetPosition(start);
        if (!write_stream_header(Stream, header_tag, end - start - kStreamHeaderSize))
            SetAbortFlag(true);
        Stream.SetPosition(end);
    }
}

void TImagingIO::save_file(TPxFormatId FormatId, const std::string& FileName) {
    if (HandOverToIOThread([this, FormatId, FileName] { save_file(FormatId, FileName); })) return;
    FinishWork finish(*this);
    const TPxCodecRow& row = codec(FormatId);
    // A format without a writer creates no file at all.
    if (row.Codec.Write == nullptr) {
        SetAbortFlag(true);
        return;
    }
    // Raised before the file is created, so a failed creation leaves it set. Rows with
    // FlagAfterCreate keep the former flag until save_stream_core clears it.
    if (!row.FlagAfterCreate) SetAbortFlag(true);
    auto file = std::make_unique<platform::TFileStream>(FileName, platform::fmCreate);
    finish.Release();  // the save finishes the work
    save_stream_core(FormatId, *file, true);
}

void TImagingIO::save_registered(const TPxFormatEntry& Entry, platform::TStream* Stream,
                                 const std::string& FileName) {
    // A file save starts as aborted, because creating the file may fail; a stream save has no such
    // step and starts clear.
    SetAbortFlag(Stream == nullptr);
    const FinishWork finish(*this);
    if (!CheckBitmap({})) return;
    const TPxPixelFormat pf = m_work_bitmap->PixelFormat();
    // As in save_stream_core, the conversion stays in the working picture after the save.
    if (pf != pxRGB24 && pf != pxBW1) m_work_bitmap->SetPixelFormat(pxRGB24);
    std::unique_ptr<platform::TFileStream> file;
    if (Stream == nullptr) {
        file = std::make_unique<platform::TFileStream>(FileName, platform::fmCreate);
        Stream = file.get();
        m_params->FileName = FileName;
    }
    SetAbortFlag(false);
    TPxIOProgress progress = MakeIOProgress();
    m_params->FileFormat = Entry.FormatId;
    // Called without a test, so callers must make sure that the entry has a WriteProc. A failure
    // thrown here goes on to the caller after the file is closed and the work is finished.
    Entry.WriteProc(*Stream, *m_work_bitmap, *m_params, progress);
    file.reset();
}

// ---- Parameters only ----

void TImagingIO::read_params_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile) {
    // OnProgress is left unset, so a parameter read reports no steps, though the abort flag is
    // connected. Callers must have checked that m_work_bitmap is not null, because it is
    // dereferenced here.
    TPxIOProgress progress;
    progress.Sender = this;
    progress.AbortFlag = &m_abort;
    const TPxCodecRow* row = FindCodec(FormatId);
    if (row == nullptr || !ReadsStream(*row)) {
        const TPxFormatEntry* entry = FindFormatByType(FormatId);
        if (entry != nullptr && entry->ReadProc)
            entry->ReadProc(Stream, *m_work_bitmap, *m_params, progress, true);
        return;
    }
    const TPxCodecReadProc read = row->Codec.Read;
    if (read == nullptr) {
        SetAbortFlag(true);
        return;
    }
    TPxReadArgs args;
    args.FormatId = FormatId;
    args.ParamsOnly = true;
    args.DataSize = FromFile && FormatId == fidPcx ? Stream.Size() : bytes_left(Stream);
    read(Stream, *m_work_bitmap, *m_params, progress, args);
}

// Runs on the calling thread, without a hand-over, so the parameters are filled on return. Open
// and read failures are not thrown but show as a FileFormat of fidNone, while FileName is set
// either way.
void TImagingIO::ReadFileParamsAs(const std::string& FileName, TPxFormatId FormatId) {
    const FinishWork finish(*this);
    m_params->FileFormat = FormatId;
    m_params->ClearReadInfo();
    SetAbortFlag(true);
    std::unique_ptr<platform::TFileStream> file;
    try {
        file = std::make_unique<platform::TFileStream>(FileName, platform::fmOpenRead);
        SetAbortFlag(false);
        if (m_work_bitmap != nullptr) read_params_core(FormatId, *file, true);
    } catch (...) {
        m_params->FileFormat = fidNone;
    }
    if (AbortFlag()) m_params->FileFormat = fidNone;
    m_params->FileName = FileName;
    file.reset();
}

void TImagingIO::ReadFileParams(const std::string& FileName) {
    try {
        // The detection itself may throw before ReadFileParamsAs has made its guard; that failure
        // is caught here too, and then no finish event is raised.
        ReadFileParamsAs(FileName, DetectFileFormat(FileName, true));
    } catch (...) {
        m_params->FileFormat = fidNone;
    }
}

void TImagingIO::ReadStreamParamsAs(platform::TStream& Stream, TPxFormatId FormatId) {
    const FinishWork finish(*this);
    m_params->FileFormat = FormatId;
    m_params->ClearReadInfo();
    SetAbortFlag(false);
    try {
        if (m_work_bitmap != nullptr) read_params_core(FormatId, Stream, false);
    } catch (...) {
        m_params->FileFormat = fidNone;
    }
    // A reader can refuse its input by the flag alone, without throwing, so both ways of failing
    // must lead to fidNone.
    if (AbortFlag()) m_params->FileFormat = fidNone;
    m_params->FileName.clear();
}

void TImagingIO::ReadStreamParams(platform::TStream& Stream) {
    try {
        ReadStreamParamsAs(Stream, DetectStreamFormat(Stream));
    } catch (...) {
        m_params->FileFormat = fidNone;
    }
}

// ---- By name, stream and memory ----

void TImagingIO::LoadFromFile(const std::string& FileName) {
    // Tested before the hand-over, so without a picture no worker is started.
    if (m_work_bitmap == nullptr) return;
    if (HandOverToIOThread([this, FileName] { LoadFromFile(FileName); })) return;
    if (FileName.empty()) {
        const FinishWork finish(*this);
        SetAbortFlag(true);
        return;
    }
    const bool web = platform::LowerCase(FileName.substr(0, 7)) == "http://";
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(FileName));
    const TPxCodecRow* own = nullptr;  // a format with a file loader of its own (AVI)
    for (const TPxCodecRow* row : CodecRows())
        if (row->FileRead == frOwnLoader && ListHasExtension(row->Extensions, without_point(ext)))
            own = row;
    if (web || own != nullptr) {
        // The loader finishes the work itself.
        if (const TPxFileLoadProc load = web ? g_web_loader : own->Codec.LoadFile) {
            load(*this, FileName);
        } else {
            const FinishWork finish(*this);
            SetAbortFlag(true);
        }
        if (own != nullptr && !web) {
            m_params->FileName = FileName;
            m_params->FileFormat = own->FormatId;
        }
        return;
    }
    const TPxFormatEntry* entry = FindFormatByExtension(ext);
    // An unknown extension ends quietly: no finish event is raised and the abort flag keeps its
    // former value.
    if (entry == nullptr) return;
    const TPxCodecRow* row = FindCodec(entry->FormatId);
    // The registry's routine of a built-in row that cannot be read fails the load.
    if (entry->BuiltIn && (row == nullptr || row->FileRead != frNone))
        load_built_in_file(entry->FormatId, FileName);
    else
        load_registered(*entry, nullptr, FileName, false);
}

void TImagingIO::LoadFromFileAs(const std::string& FileName, TPxFormatId FormatId) {
    if (HandOverToIOThread([this, FileName, FormatId] { LoadFromFileAs(FileName, FormatId); }))
        return;
    const TPxFormatEntry* entry = FindFormatByType(FormatId);
    if (entry == nullptr) return;
    if (entry->BuiltIn) {
        load_built_in_file(FormatId, FileName);
        return;
    }
    if (m_work_bitmap == nullptr) return;
    // An explicitly requested format passes the routine's exceptions on to the caller, unlike the
    // load by extension.
    load_registered(*entry, nullptr, FileName, true);
}

void TImagingIO::LoadFromFileDetected(const std::string& FileName) {
    // The detection runs on the calling thread, and only the load that follows may be handed over.
    // Content that is not recognised falls back to the file extension.
    const TPxFormatId id = DetectFileFormat(FileName, false);
    if (id != fidNone)
        LoadFromFileAs(FileName, id);
    else
        LoadFromFile(FileName);
}

void TImagingIO::LoadFromStream(platform::TStream& Stream) {
    if (HandOverToIOThread([this, &Stream] { LoadFromStream(Stream); })) return;
    // Detection reads from the stream, so the position is put back before the loader starts. The
    // stream is captured by reference and must outlive a handed-over load.
    const std::int64_t pos = Stream.Position();
    const TPxFormatId id = DetectStreamFormat(Stream);
    const TPxFormatEntry* entry = FindFormatByType(id);
    if (entry == nullptr) return;
    Stream.SetPosition(pos);
    if (!entry->BuiltIn) {
        if (m_work_bitmap != nullptr) load_registered(*entry, &Stream, std::string(), false);
        return;
    }
    // The metafiles render from a file name only; a format without a content test (WBMP) is
    // not read from a detected stream.
    const TPxCodecRow* row = FindCodec(id);
    if (row != nullptr && ReadsStream(*row) && row->ContentTest != nullptr)
        load_stream_core(id, Stream, false);
}

void TImagingIO::LoadFromStreamAs(platform::TStream& Stream, TPxFormatId FormatId) {
    if (HandOverToIOThread([this, &Stream, FormatId] { LoadFromStreamAs(Stream, FormatId); }))
        return;
    const TPxFormatEntry* entry = FindFormatByType(FormatId);
    if (entry == nullptr) return;
    if (!entry->BuiltIn) {
        if (m_work_bitmap != nullptr) load_registered(*entry, &Stream, std::string(), false);
        return;
    }
    const TPxCodecRow* row = FindCodec(FormatId);
    if (row != nullptr && ReadsStream(*row)) load_stream_core(FormatId, Stream, false);
}

void TImagingIO::LoadFromMemory(const void* Buffer, std::int64_t Size, TPxFormatId FormatId) {
    // The stream is made on the worker: one of this frame would be gone by then.
    if (HandOverToIOThread(
            [this, Buffer, Size, FormatId] { LoadFromMemory(Buffer, Size, FormatId); }))
        return;
    // Buffer is captured as a bare pointer, so the caller must keep the memory alive until the
    // load has finished, not just until this method returns.
    TPxMemStream stream(Buffer, Size);
    if (FormatId == fidNone)
        LoadFromStream(stream);
    else
        LoadFromStreamAs(stream, FormatId);
}

void TImagingIO::SaveToFile(const std::string& FileName) {
    SaveToFileWithExt(FileName, platform::ExtractFileExt(FileName));
}

void TImagingIO::SaveToFileWithExt(const std::string& FileName, const std::string& Ext) {
    if (FileName.empty()) return;
    if (HandOverToIOThread([this, FileName, Ext] { SaveToFileWithExt(FileName, Ext); })) return;
    const std::string ext = platform::LowerCase(Ext);
    for (const TPxCodecRow* row : CodecRows()) {
        // SaveExtensions, when present, replaces the load list, so a format can be readable under
        // an extension it is not saved under. The first matching row in table order wins.
        const char* list = row->SaveExtensions != nullptr ? row->SaveExtensions : row->Extensions;
        if (row->CanWrite && ListHasExtension(list, without_point(ext))) {
            save_file(row->FormatId, FileName);
            return;
        }
    }
    const TPxFormatEntry* entry = FindFormatByExtension(ext);
    // A built-in row reached here (the TGA row's "pix") has only a placeholder writer, which
    // would leave an empty file behind a reported success.
    if (entry == nullptr || !entry->WriteProc || entry->BuiltIn) {
        SetAbortFlag(true);
        return;
    }
    save_registered(*entry, nullptr, FileName);
}

void TImagingIO::SaveToStreamAs(platform::TStream& Stream, TPxFormatId FormatId) {
    if (HandOverToIOThread([this, &Stream, FormatId] { SaveToStreamAs(Stream, FormatId); })) return;
    // Rows of the codec table come first; the registry then serves only formats that are not built
    // in and have a write routine.
    if (const TPxCodecRow* row = FindCodec(FormatId); row != nullptr && row->CanWrite) {
        save_stream_core(FormatId, Stream, false);
        return;
    }
    const TPxFormatEntry* entry = FindFormatByType(FormatId);
    if (entry == nullptr || !entry->WriteProc || entry->BuiltIn) {
        SetAbortFlag(true);
        return;
    }
    save_registered(*entry, &Stream, std::string());
}

// ---- Program-text export ----

void TImagingIO::ExportAsSourceArray(const std::string& FileName, const std::string& Name,
                                     TPxFormatId FormatId, int Kind) {
    if (m_work_bitmap == nullptr) return;
    // Whole on the worker: the program text is saved through a stream of this frame.
    if (HandOverToIOThread([this, FileName, Name, FormatId, Kind] {
            ExportAsSourceArray(FileName, Name, FormatId, Kind);
        }))
        return;
    // Created at once, so an existing file of this name is replaced even if the kind or pixel
    // format then leads to an early return.
    platform::TFileStream out(FileName, platform::fmCreate);
    auto line = [&out](const std::string& text) {
        out.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        out.WriteBuffer("\n", 1);
    };
    if (Kind == 3) {
        if (m_work_bitmap->PixelFormat() != pxRGB24) return;
        static const char kScale[] = "W@#*+:., ";  // darkest first
        const int w = m_work_bitmap->Width();
        const int h = m_work_bitmap->Height();
        std::string row(static_cast<std::size_t>(std::max(w, 0)), ' ');
        for (int y = 0; y < h; ++y) {
            const auto* px = reinterpret_cast<const TRGB*>(m_work_bitmap->ScanLine(y));
            for (int x = 0; x < w; ++x) {
                const int l =
                    (px[x].r * GrayWeightR + px[x].g * GrayWeightG + px[x].b * GrayWeightB) / 100;
                const int index =
                    std::clamp(static_cast<int>(platform::Trunc(l / 255.0 * 9)), 0, 8);
                row[static_cast<std::size_t>(x)] = kScale[index];
            }
            line(row);
        }
        return;
    }
    if (Kind < 0 || Kind > 2) return;

    platform::TMemoryStream data;
    // This is a full stream save: it can convert the picture's pixel format, raises the finish
    // events, and with StreamHeaders on puts the 12-byte header at the front of the exported bytes
    // for formats that have a tag.
    SaveToStreamAs(data, FormatId);
    const std::int64_t n = data.Size();
    const auto* bytes = static_cast<const std::uint8_t*>(data.Memory());
    std::string ident = Name;
    // Makes a file name usable as an identifier: "logo.png" becomes "logo_png" and its size
    // constant "logo_png_Size". Only the first point is replaced.
    if (const auto dot = ident.find('.'); dot != std::string::npos) ident[dot] = '_';
    const std::string size_ident = ident + "_Size";
    static const char kHex[] = "0123456789ABCDEF";
    auto hex = [](std::uint8_t b) { return std::string{kHex[b >> 4], kHex[b & 15]}; };

    if (Kind == 0) {
        line("const");
        line("  " + size_ident + " = " + platform::IntToStr(n) + ";");
        line("  " + ident + " : array [0.." + size_ident + "-1] of byte = (");
        std::string text;
        for (std::int64_t i = 0; i < n; ++i) {
            const bool last = i == n - 1;
            text += "$" + hex(bytes[i]) + (last ? ");" : ",");
            // Each byte adds four characters, so a line is written after 18 bytes, at 72
            // characters. The last byte closes the array and flushes a shorter line.
            if (text.size() > 70 || last) {
                line("    " + text);
                text.clear();
            }
        }
    } else if (Kind == 1) {
        line("\\\\ Size=" + platform::IntToStr(n));
        std::string text;
        for (std::int64_t i = 0; i < n; ++i) {
            const bool last = i == n - 1;
            text += "0x" + hex(bytes[i]) + (last ? "" : ",");
            // With five characters for each byte, a full line holds 15 bytes, 75 characters.
            if (text.size() > 70 || last) {
                line(text);
                text.clear();
            }
        }
    } else {
        // The save leaves the position behind its data, so the stream is rewound for the encoder
        // to start at the first byte.
        data.SetPosition(0);
        WriteStreamBase64(data, out, 76);
    }
}

}  // namespace trovane
