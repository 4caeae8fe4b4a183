#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/io_progress.h"
#include "picture/proc_helpers.h"
#include "picture/types.h"
#include "platform/font.h"
#include "platform/object.h"

namespace trovane {

namespace platform {
class TBitmap;
class TStream;
class TMemoryStream;
}  // namespace platform
class TPxBitmap;
class TPxMask;
class TImagingProc;

// A set of pixel formats, one bit per TPxPixelFormat value; empty means any format.
class TPxPixelFormatSet {
public:
    constexpr TPxPixelFormatSet() = default;
    constexpr TPxPixelFormatSet(std::initializer_list<TPxPixelFormat> formats) {
        for (TPxPixelFormat f : formats) m_bits = static_cast<std::uint16_t>(m_bits | 1u << f);
    }
    constexpr bool Empty() const { return m_bits == 0; }
    constexpr bool Contains(TPxPixelFormat f) const { return f < 16 && (m_bits >> f & 1u) != 0; }

private:
    std::uint16_t m_bits = 0;
};

// Kind 0: the viewer's picture changed; any other kind: the viewer goes away.
using TViewerChangeEvent = std::function<void(platform::TObject* Sender, std::uint8_t Kind)>;

// What an image-operation object needs of the viewer it is attached to. The viewer widgets
// implement it; a viewer tells every object that asked for it (FreeNotification) when it is
// destroyed by calling that object's Notification(viewer, opRemove).
class TImagingViewLink : public platform::TObject {
public:
    // The viewer's own picture; nullptr when it keeps its rows in a platform bitmap only.
    virtual TPxBitmap* PxBitmap() = 0;
    virtual platform::TBitmap* Bitmap() = 0;
    virtual TColor Background() const = 0;
    virtual void SetBackground(TColor Value) = 0;
    // The selection mask (nullptr when the viewer has none) and whether anything is selected.
    virtual TPxMask* SelectionMask() = 0;
    virtual bool HasSelection() const = 0;
    // Two further values of the selection, handed on unread.
    virtual void SelectionValues(int& Value1, int& Value2) const = 0;
    virtual void SaveState(platform::TStream& Stream) = 0;
    virtual void LoadState(platform::TStream& Stream) = 0;
    // Returns a handle for RemoveChangeNotification.
    virtual int RegisterChangeNotification(TViewerChangeEvent Event) = 0;
    virtual void RemoveChangeNotification(int Handle) = 0;
    // Takes the changed picture, then repaints.
    virtual void TakeNewPicture() = 0;
    virtual void Repaint() = 0;
    virtual void FreeNotification(TImagingProc* Proc) = 0;
    virtual void RemoveFreeNotification(TImagingProc* Proc) = 0;
};

// A picture control that shows a platform bitmap.
class TImagingImageLink : public platform::TObject {
public:
    virtual platform::TBitmap* PictureBitmap() = 0;
    // Its bitmap was changed behind its back.
    virtual void BitmapChanged() = 0;
    virtual void FreeNotification(TImagingProc* Proc) = 0;
    virtual void RemoveFreeNotification(TImagingProc* Proc) = 0;
};

// The object every image operation runs through: attached to one picture (its own, the caller's,
// a viewer's or a picture control's), it guards each operation with a pixel-format gate, keeps
// undo snapshots, works on the whole picture or a viewer's selection, reports progress per row
// and refreshes what it is attached to.
//
// An operation on the processing area reads:
//     int x1, y1, x2, y2; TPxBitmap* work; TPxMask* mask;
//     if (!proc.BeginOperation({pxRGB24}, x1, y1, x2, y2, "Caption", work, mask)) return;
//     ... rows y1..y2-1, columns x1..x2-1 of *work, proc.ReportRow(k, n) per row ...
//     proc.EndOperation(work, mask);
// Whole-picture operations call CheckPixelFormat, SaveUndoCaptioned when AutoUndo() and Update.
class TImagingProc : public platform::TObject {
public:
    enum TOperation : std::uint8_t { opInsert = 0, opRemove = 1 };
    enum TMsgLanguage : std::uint8_t { msSystem = 0 };
    // Snapshot sources of SaveUndo / SaveRedo.
    static constexpr std::uint8_t kUndoPicture = 1;
    static constexpr std::uint8_t kUndoViewerState = 2;

    TImagingProc();
    ~TImagingProc() override;
    TImagingProc(const TImagingProc&) = delete;
    TImagingProc& operator=(const TImagingProc&) = delete;

    // ---- Attachment (the last one wins) ----
    // The caller keeps ownership and keeps Bitmap alive while this object uses it. nullptr
    // while a viewer or picture control is attached leaves their picture in use.
    void SetAttachedPxBitmap(TPxBitmap* Bitmap);
    TPxBitmap* AttachedPxBitmap() const { return m_px_bitmap; }
    // The working picture; nullptr only after SetAttachedPxBitmap(nullptr) with nothing else
    // attached, when every operation does nothing.
    TPxBitmap* PxBitmap() const { return m_px_bitmap; }
    void SetAttachedImaging(TImagingViewLink* Viewer);
    TImagingViewLink* AttachedImaging() const { return m_attached_imaging; }
    void SetAttachedTImage(TImagingImageLink* Image);
    TImagingImageLink* AttachedTImage() const { return m_attached_timage; }
    platform::TBitmap* AttachedBitmap() const { return m_attached_bitmap; }
    bool OwnsBitmap() const { return m_own_bitmap != nullptr; }

    void ViewerChanged(platform::TObject* Sender, std::uint8_t Kind);
    // A viewer or picture control calls this with opRemove from its destructor, before it
    // tears down its own members.
    virtual void Notification(platform::TObject* Component, TOperation Operation);

    TColor Background() const;
    void SetBackground(TColor Value);

    // ---- The operation frame ----
    bool CheckPixelFormat(TPxPixelFormatSet Allowed);
    bool BeginOperation(TPxPixelFormatSet Allowed, int& X1, int& Y1, int& X2, int& Y2,
                        const std::string& Caption, TPxBitmap*& Work, TPxMask*& Mask);
    void EndOperation(TPxBitmap* Work, TPxMask* Mask);
    // X2 and Y2 exclusive. True only for a viewer with a selection.
    virtual bool GetProcessingArea(int& X1, int& Y1, int& X2, int& Y2, int& ViewerValue1,
                                   int& ViewerValue2, TPxMask*& Mask);
    void Update();
    // OnProgress(this, Trunc(k * 100 / (n + 0.5))) after k of n rows.
    void ReportRow(std::int64_t k, std::int64_t n);
    // A record that passes OnProgress with this object as sender.
    TPxIOProgress MakeProgress(bool* AbortFlag = nullptr);

    // ---- Undo and redo ----
    // True when a snapshot was stored.
    virtual bool SaveUndo(std::uint8_t Source = kUndoPicture);
    void SaveUndoCaptioned(const std::string& Caption, std::uint8_t Source = kUndoPicture);
    virtual void Undo();
    virtual void UndoAt(int Position);
    virtual bool SaveRedo(std::uint8_t Source = kUndoPicture);
    virtual void ClearLastRedo();
    virtual void Redo();
    virtual void RedoAt(int Position);
    void ClearUndo();
    void ClearRedo();
    int UndoCount() const { return static_cast<int>(m_undo_list.size()); }
    int RedoCount() const { return static_cast<int>(m_redo_list.size()); }
    // Oldest first, one per snapshot.
    const std::vector<std::string>& UndoCaptions() const { return m_undo_captions; }
    const std::vector<std::string>& RedoCaptions() const { return m_redo_captions; }
    // The picture of snapshot Index (oldest 0); nullptr for a viewer-state snapshot.
    const TPxBitmap* UndoPicture(int Index) const;

    bool AutoUndo() const { return m_auto_undo; }
    void SetAutoUndo(bool Value) { m_auto_undo = Value; }
    int UndoLimit() const { return m_undo_limit; }
    void SetUndoLimit(int Value) { m_undo_limit = Value > 1 ? Value : 1; }
    TPxLocation UndoLocation() const { return m_undo_location; }
    void SetUndoLocation(TPxLocation Value) { m_undo_location = Value; }

    // Stored for preview dialogs; no operation reads them.
    TMsgLanguage MsgLanguage() const { return m_msg_language; }
    void SetMsgLanguage(TMsgLanguage Value) { m_msg_language = Value; }
    // Bit 0: prppDefaultLockPreview.
    std::uint8_t PreviewsParams() const { return m_previews_params; }
    void SetPreviewsParams(std::uint8_t Value) { m_previews_params = Value; }
    // Kept for a preview window; no operation here reads it. The setter copies the font.
    const platform::TFont& PreviewFont() const { return m_preview_font; }
    void SetPreviewFont(const platform::TFont& Value) { m_preview_font.Assign(Value); }
    // Raised by a preview window (Sender, the window); never raised here.
    std::function<void(platform::TObject* Sender, platform::TObject* PreviewForm)> OnPreview;

    TPxProgressEvent OnProgress;

    // Puts the whole picture on the clipboard; false when there is no picture or the clipboard
    // refused it. No snapshot.
    bool CopyToClipboard();

    // ---- Colour adjustments (picture/color_adjust.cpp) ----
    void IntensityRGBall(int R, int G, int B);
    void Contrast(int Value);
    void ConvertToGray();

    // ---- Colour counting and reduction (picture/color_reduce.cpp) ----
    int CountColors();
    void ConvertTo(int NumColors, TPxBWConversion BWMethod = pxbwThreshold);
    // Palette receives black and white (below 3 colours) or the colours used (as many as fit).
    void ConvertToPalette(int NumColors, std::span<TRGB> Palette,
                          TPxBWConversion BWMethod = pxbwThreshold);
    void ConvertToBWThreshold(int Threshold);
    void ConvertTo24Bit();

private:
    struct TSnapshot {
        std::unique_ptr<TPxBitmap> Picture;
        std::unique_ptr<platform::TMemoryStream> State;
    };

    void leave_viewer_notification();
    void detach_viewer();
    void detach_timage();
    void set_own_empty_bitmap();
    void free_own_bitmap();
    void wrap_attached_bitmap();
    std::unique_ptr<TSnapshot> make_snapshot(std::uint8_t source);
    bool push_snapshot(std::vector<std::unique_ptr<TSnapshot>>& list,
                       std::vector<std::string>& captions, std::uint8_t source);
    void apply_snapshot(const TSnapshot& snapshot);

    bool m_auto_undo = true;
    TImagingViewLink* m_attached_imaging = nullptr;
    int m_notification_index = -1;
    TColor m_background = 0;
    TMsgLanguage m_msg_language = msSystem;
    platform::TFont m_preview_font;
    std::uint8_t m_previews_params = 0;
    TImagingImageLink* m_attached_timage = nullptr;
    TPxBitmap* m_px_bitmap = nullptr;
    // Set exactly while the working picture is this object's own.
    std::unique_ptr<TPxBitmap> m_own_bitmap;
    // The cut-out of a selection between BeginOperation and EndOperation.
    std::unique_ptr<TPxBitmap> m_work;
    std::vector<std::unique_ptr<TSnapshot>> m_undo_list;
    TPxLocation m_undo_location = pxTempFile;
    int m_undo_limit = 1;
    std::vector<std::string> m_undo_captions;
    std::vector<std::unique_ptr<TSnapshot>> m_redo_list;
    std::vector<std::string> m_redo_captions;
    platform::TBitmap* m_attached_bitmap = nullptr;
};

}  // namespace trovane
