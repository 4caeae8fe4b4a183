#pragma once
// The load and save front end (TImagingIO) and the table through which it reaches each
// format's codec.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/io_params.h"
#include "picture/imaging_proc.h"
#include "picture/io_progress.h"
#include "picture/types.h"
#include "platform/object.h"

namespace trovane {

namespace platform {
class TBitmap;
class TStream;
}  // namespace platform
class TPxBitmap;
class TPxMask;
class TImagingIO;
class TPxIOThread;

// Loads of names beginning with "http://".
void SetWebLoader(TPxFileLoadProc LoadUrl);
// Draws a metafile (WMF or EMF, told apart by content) into the component's picture; the
// routine does the whole load, the finish events included.
using TPxMetafileRenderProc = void (*)(TImagingIO& IO, const std::string& FileName, int Width,
                                       int Height, bool WithAlpha);
void SetMetafileRenderer(TPxMetafileRenderProc Render);
TPxMetafileRenderProc MetafileRenderer();

// Builds the APP1 "Exif" block (with its 6-byte prefix) of the EXIF fields for the JPEG save;
// false when there is nothing to store. Installed by the EXIF writer.
using TPxBuildExifBlockProc = bool (*)(TIOParamsVals& Params, std::vector<std::uint8_t>& Block);
extern TPxBuildExifBlockProc BuildExifBlockHook;

// What the front end needs of an attached viewer (a platform component).
class TPxIOViewer : public platform::TObject {
public:
    virtual TPxBitmap* ViewerBitmap() = 0;
    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor Value) = 0;
    virtual void SetDpiX(int Value) = 0;
    virtual void SetDpiY(int Value) = 0;
    // The picture changed.
    virtual void Update() = 0;
    // The picture changed on an I/O worker thread: the viewer queues its update for its own
    // thread (the worker never calls Update).
    virtual void PostUpdate() {}
    // The platform bitmap of a viewer that keeps no picture of its own; nullptr otherwise.
    virtual platform::TBitmap* ViewerPlatformBitmap() { return nullptr; }
    // The viewer's change notification (kind 0: its picture changed; any other: it goes away):
    // a handle for RemoveChangeNotification, -1 for a viewer that sends none.
    virtual int RegisterChangeNotification(TViewerChangeEvent Event) {
        (void)Event;
        return -1;
    }
    virtual void RemoveChangeNotification(int Handle) { (void)Handle; }
};

// The load and save front end over one working picture and one parameter object. Success is
// read from AbortFlag() right after each call. Every load and save that gets under way ends
// with OnProgress(100) and OnFinishWork, also when it failed; a file that cannot be opened or
// created raises platform::EFOpenError / EFCreateError after them.
class TImagingIO : public platform::TObject {
public:
    TImagingIO();
    ~TImagingIO() override;
    TImagingIO(const TImagingIO&) = delete;
    TImagingIO& operator=(const TImagingIO&) = delete;

    // ---- By name, stream, memory or format ----
    // Format from the extension; an extension the registry does not know does nothing at all.
    virtual void LoadFromFile(const std::string& FileName);
    // Format from the content, else as LoadFromFile.
    virtual void LoadFromFileDetected(const std::string& FileName);
    virtual void LoadFromFileAs(const std::string& FileName, TPxFormatId FormatId);
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void LoadFromStreamAs(platform::TStream& Stream, TPxFormatId FormatId);
    // FormatId 0: detected from the content.
    virtual void LoadFromMemory(const void* Buffer, std::int64_t Size, TPxFormatId FormatId);
    virtual void SaveToFile(const std::string& FileName);
    // As SaveToFile for a name ending in Ext (".png"): for names that carry no extension of
    // their own, such as a descriptor's path.
    void SaveToFileWithExt(const std::string& FileName, const std::string& Ext);
    virtual void SaveToStreamAs(platform::TStream& Stream, TPxFormatId FormatId);
    // Parameters only, no pixels; a failure leaves Params.FileFormat 0.
    virtual void ReadFileParams(const std::string& FileName);
    virtual void ReadFileParamsAs(const std::string& FileName, TPxFormatId FormatId);
    virtual void ReadStreamParams(platform::TStream& Stream);
    virtual void ReadStreamParamsAs(platform::TStream& Stream, TPxFormatId FormatId);
    // The picture saved in FormatId as program text (kinds 0..2), or as a character picture of
    // a pxRGB24 picture (kind 3).
    virtual void ExportAsSourceArray(const std::string& FileName, const std::string& Name,
                                     TPxFormatId FormatId, int Kind);

    // ---- Per-format loads (the TIFF and GIF ones answer the page or frame count) ----
    int LoadTIFFFile(const std::string& FileName);
    int LoadTIFFStream(platform::TStream& Stream);
    int LoadGIFFile(const std::string& FileName);
    int LoadGIFStream(platform::TStream& Stream);
    void LoadJPEGFile(const std::string& FileName);
    void LoadJPEGStream(platform::TStream& Stream);
    void LoadPCXFile(const std::string& FileName);
    void LoadPCXStream(platform::TStream& Stream);
    void LoadDCXFile(const std::string& FileName);
    void LoadDCXStream(platform::TStream& Stream);
    void LoadBMPFile(const std::string& FileName);
    void LoadBMPStream(platform::TStream& Stream);
    void LoadICOFile(const std::string& FileName);
    void LoadICOStream(platform::TStream& Stream);
    void LoadCURFile(const std::string& FileName);
    void LoadCURStream(platform::TStream& Stream);
    void LoadPNGFile(const std::string& FileName);
    void LoadPNGStream(platform::TStream& Stream);
    void LoadTGAFile(const std::string& FileName);
    void LoadTGAStream(platform::TStream& Stream);
    void LoadPNMFile(const std::string& FileName);
    void LoadPNMStream(platform::TStream& Stream);
    void LoadJP2File(const std::string& FileName);
    void LoadJP2Stream(platform::TStream& Stream);
    void LoadJ2KFile(const std::string& FileName);
    void LoadJ2KStream(platform::TStream& Stream);
    void LoadWBMPFile(const std::string& FileName);
    void LoadWBMPStream(platform::TStream& Stream);
    void LoadRAWFile(const std::string& FileName);
    void LoadRAWStream(platform::TStream& Stream);
    // Metafiles (WMF, EMF) at their own size, with the unpainted area transparent.
    void RenderMetafileFile(const std::string& FileName, TPxFormatId FormatId);
    // Width or Height below 0 follow from the other and the metafile's proportions (both
    // below 0: its own size); 0 does nothing. Sides are held to 16000 pixels, proportions
    // kept. WithAlpha: what the metafile leaves unpainted becomes transparent.
    void RenderMetafileFile(const std::string& FileName, int Width, int Height, bool WithAlpha);

    // ---- Per-format saves ----
    void SaveTIFFFile(const std::string& FileName);
    void SaveTIFFStream(platform::TStream& Stream);
    void SaveGIFFile(const std::string& FileName);
    void SaveGIFStream(platform::TStream& Stream);
    void SaveJPEGFile(const std::string& FileName);
    void SaveJPEGStream(platform::TStream& Stream);
    void SavePCXFile(const std::string& FileName);
    void SavePCXStream(platform::TStream& Stream);
    void SaveDCXFile(const std::string& FileName);
    void SaveDCXStream(platform::TStream& Stream);
    void SaveBMPFile(const std::string& FileName);
    void SaveBMPStream(platform::TStream& Stream);
    void SaveICOFile(const std::string& FileName);
    void SaveICOStream(platform::TStream& Stream);
    void SavePNGFile(const std::string& FileName);
    void SavePNGStream(platform::TStream& Stream);
    void SaveTGAFile(const std::string& FileName);
    void SaveTGAStream(platform::TStream& Stream);
    void SavePNMFile(const std::string& FileName);
    void SavePNMStream(platform::TStream& Stream);
    void SaveJP2File(const std::string& FileName);
    void SaveJP2Stream(platform::TStream& Stream);
    void SaveJ2KFile(const std::string& FileName);
    void SaveJ2KStream(platform::TStream& Stream);
    void SaveWBMPFile(const std::string& FileName);
    void SaveWBMPStream(platform::TStream& Stream);
    void SavePSFile(const std::string& FileName);
    void SavePSStream(platform::TStream& Stream);
    void SavePDFFile(const std::string& FileName);
    void SavePDFStream(platform::TStream& Stream);

    // ---- The working picture and attachments ----
    // The caller's picture becomes the working picture (not owned); nullptr goes back to none.
    void SetAttachedPxBitmap(TPxBitmap* Bitmap);
    TPxBitmap* WorkBitmap() const { return m_work_bitmap; }
    bool OwnsWorkBitmap() const { return m_owned_bitmap != nullptr; }
    TPxIOViewer* AttachedImaging() const { return m_viewer; }
    // The viewer's picture becomes the working picture (a viewer without one lends its
    // platform bitmap); nullptr goes back to an own empty picture.
    void SetAttachedImaging(TPxIOViewer* Viewer);
    int ViewNotifyHandle() const { return m_view_notify_handle; }
    // A picture control: the working picture wraps its platform bitmap; nullptr detaches it.
    void SetAttachedTImage(TImagingImageLink* Image);
    TImagingImageLink* AttachedTImage() const { return m_image; }
    // Told by the owner when a component goes away: an attached viewer or picture control is
    // detached.
    void Notification(platform::TObject* Component, TImagingProc::TOperation Operation);
    // A platform bitmap that the working picture wraps before each operation (not owned).
    void SetVclBitmap(platform::TBitmap* Bitmap) { m_vcl_bitmap = Bitmap; }
    platform::TBitmap* GetVclBitmap();
    // False without a working picture; an empty set allows any pixel format.
    bool CheckBitmap(TPxPixelFormatSet Allowed);
    void NotifyBitmapChanged();
    void SetBWConversionMode(TPxBWConversion Mode);
    TPxBWConversion BWConversionMode() const { return m_bw_conversion; }

    // ---- Properties ----
    TIOParamsVals& Params() { return *m_params; }
    const TIOParamsVals& Params() const { return *m_params; }
    // Read and written by the caller and by the I/O workers alike.
    bool AbortFlag() const { return std::atomic_ref<bool>(m_abort).load(); }
    TColor Background() const;
    void SetBackground(TColor Value);
    bool StreamHeaders = false;  // 12-byte header before PCX, TIFF and JPEG stream data
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    // On, with a picture the component does not own: every load and save runs on a worker
    // thread of its own (TPxIOThread) and the call returns at once.
    bool Asynchronous = false;
    std::string ProxyAddress;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool NativePixelFormat() const { return m_params->NativePixelFormat; }
    void SetNativePixelFormat(bool Value) { m_params->NativePixelFormat = Value; }

    TPxProgressEvent OnProgress;
    TPxNotifyEvent OnFinishWork;

    // OnProgress(this, 100), then OnFinishWork(this).
    virtual void DoFinishWork();

    // ---- State other parts keep on the component ----
    // An open PDF or PostScript document, an open AVI file: owned, found by key, destroyed at
    // the start of the component's destruction (while the parameters still exist), so that a
    // document left open is finished. The GIF reader keeps the composition of the frames read
    // so far, dropped by the next load of another format.
    enum : int { kExtPdfDocument = 1, kExtPsDocument = 2, kExtAviFile = 3, kExtKeptGif = 4 };
    platform::TObject* GetExtension(int Key) const;
    // nullptr removes (destroys) the state kept under Key.
    void SetExtension(int Key, std::unique_ptr<platform::TObject> Value);

    // ---- For the file-only loaders (metafiles, AVI, web) and the multi-page operations ----
    // A progress record pointing at this component's abort flag and event.
    TPxIOProgress MakeIOProgress();
    void SetAbortFlag(bool Value) { std::atomic_ref<bool>(m_abort).store(Value); }

    // ---- Asynchronous operation ----
    // With Asynchronous on, a picture the component does not own and a caller that is not one
    // of its workers, Operation is started on a new worker and true returned; otherwise false
    // and the caller does the work itself. Operations that answer a count give -1 then.
    bool HandOverToIOThread(std::function<void()> Operation);
    // True on one of this component's workers.
    bool IsOwnIOThread() const;
    // Waits until every worker of the component has ended; SetAbort raises the abort flag on
    // each round so that the running operations give up.
    void WaitForIOThreads(bool SetAbort);
    int IOThreadCount() const;

protected:
    // The pattern of every per-format load on a stream; answers the reader's page count.
    int load_stream_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile);
    int load_file(TPxFormatId FormatId, const std::string& FileName, bool SelfContained);
    void save_stream_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile);
    void save_file(TPxFormatId FormatId, const std::string& FileName);
    void read_params_core(TPxFormatId FormatId, platform::TStream& Stream, bool FromFile);
    // Loads and saves of formats registered from outside, through their registry routines.
    void load_registered(const TPxFormatEntry& Entry, platform::TStream* Stream,
                         const std::string& FileName, bool PassExceptions);
    void save_registered(const TPxFormatEntry& Entry, platform::TStream* Stream,
                         const std::string& FileName);
    // The load of a built-in format's file as its codec row says; answers the page count.
    int load_built_in_file(TPxFormatId FormatId, const std::string& FileName);

private:
    std::unique_ptr<TPxBitmap> m_owned_bitmap;
    TPxBitmap* m_work_bitmap = nullptr;
    platform::TBitmap* m_vcl_bitmap = nullptr;
    void leave_viewer();
    void viewer_changed(std::uint8_t Kind);

    TPxIOViewer* m_viewer = nullptr;
    int m_view_notify_handle = -1;
    TImagingImageLink* m_image = nullptr;
    TColor m_background = 0;
    TPxBWConversion m_bw_conversion = pxbwThreshold;
    std::unique_ptr<TIOParamsVals> m_params;
    alignas(std::atomic_ref<bool>::required_alignment) mutable bool m_abort = false;
    // Guards m_io_threads: additions by the workers' constructors, removals as they end.
    mutable std::mutex m_thread_lock;
    std::vector<TPxIOThread*> m_io_threads;
    friend class TPxIOThread;
    std::vector<std::pair<int, std::unique_ptr<platform::TObject>>> m_extensions;
};

// Finishes a component's work (DoFinishWork: 100 %, then OnFinishWork) once, however the scope
// is left. Release() hands the work on to a routine that finishes it itself.
class FinishWork {
public:
    explicit FinishWork(TImagingIO& IO);
    FinishWork(const FinishWork&) = delete;
    FinishWork& operator=(const FinishWork&) = delete;
    ~FinishWork() noexcept(false);
    void Release() { m_io = nullptr; }

private:
    TImagingIO* m_io;
    int m_unwinding;
};

}  // namespace trovane
