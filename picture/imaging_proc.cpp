/*
 * Runs picture operations on one current bitmap, m_px_bitmap, which is either the object's own or
 * borrowed from a caller or an attached viewer. When the source offers only a platform bitmap, the
 * own bitmap wraps it, and the wrap is renewed each time an operation checks the format. An
 * operation is framed by BeginOperation, which saves undo and may hand out a cut-out of the
 * selection, and EndOperation, which merges that back and refreshes the attached control. Undo and
 * redo are lists of snapshots, newest last, each with a caption list of equal length.
 */
#include "picture/imaging_proc.h"

#include <limits>

#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/mask.h"
#include "platform/stream.h"

namespace trovane {

TImagingProc::TImagingProc() { set_own_empty_bitmap(); }

TImagingProc::~TImagingProc() {
    // The viewer's change callback captures this, so it has to be withdrawn before the object
    // goes; the same holds for both free notifications.
    leave_viewer_notification();
    if (m_attached_imaging != nullptr) m_attached_imaging->RemoveFreeNotification(this);
    if (m_attached_timage != nullptr) m_attached_timage->RemoveFreeNotification(this);
    ClearUndo();
    ClearRedo();
}

// ---- Attachment ----

void TImagingProc::leave_viewer_notification() {
    if (m_attached_imaging != nullptr && m_notification_index >= 0)
        m_attached_imaging->RemoveChangeNotification(m_notification_index);
    // -1 means nothing is registered, which makes a repeated call harmless.
    m_notification_index = -1;
}

void TImagingProc::set_own_empty_bitmap() {
    // Cleared first, so the pointer does not dangle while the previous own bitmap is replaced.
    m_px_bitmap = nullptr;
    m_own_bitmap = std::make_unique<TPxBitmap>();
    m_px_bitmap = m_own_bitmap.get();
}

void TImagingProc::free_own_bitmap() {
    if (m_own_bitmap == nullptr) return;
    // A borrowed bitmap stays current; only a pointer to the bitmap about to be deleted is
    // cleared.
    if (m_px_bitmap == m_own_bitmap.get()) m_px_bitmap = nullptr;
    m_own_bitmap.reset();
}

void TImagingProc::wrap_attached_bitmap() {
    if (m_px_bitmap != nullptr && m_attached_bitmap != nullptr)
        m_px_bitmap->WrapTBitmap(m_attached_bitmap, false);
}

void TImagingProc::detach_viewer() {
    // Must run while m_attached_imaging is still set, as the registration is removed through it.
    leave_viewer_notification();
    if (m_attached_imaging != nullptr) m_attached_imaging->RemoveFreeNotification(this);
    m_attached_imaging = nullptr;
}

void TImagingProc::detach_timage() {
    if (m_attached_timage != nullptr) m_attached_timage->RemoveFreeNotification(this);
    m_attached_timage = nullptr;
}

void TImagingProc::SetAttachedPxBitmap(TPxBitmap* Bitmap) {
    leave_viewer_notification();
    if (Bitmap == nullptr && (m_attached_imaging != nullptr || m_attached_timage != nullptr))
        return;
    m_attached_bitmap = nullptr;
    // Passing the own bitmap back in must not free it. Null is tested separately because it would
    // equal an absent own bitmap; it leaves no current bitmap, and CheckPixelFormat then refuses
    // every operation.
    if (Bitmap == nullptr || Bitmap != m_own_bitmap.get()) {
        free_own_bitmap();
        m_px_bitmap = Bitmap;
    }
    if (Bitmap != nullptr) {
        detach_viewer();
        detach_timage();
    }
}

void TImagingProc::SetAttachedImaging(TImagingViewLink* Viewer) {
    detach_viewer();
    if (Viewer == nullptr) {
        // The departed viewer's platform bitmap must not be wrapped again by the next gate.
        if (m_attached_timage == nullptr) m_attached_bitmap = nullptr;
        free_own_bitmap();
        // If a TImage is still attached, its platform bitmap is kept and the next format check
        // wraps it in this fresh bitmap.
        set_own_empty_bitmap();
        return;
    }
    m_attached_imaging = Viewer;
    free_own_bitmap();
    m_attached_bitmap = Viewer->Bitmap();
    m_px_bitmap = Viewer->PxBitmap();
    // A viewer with its own TPxBitmap is edited directly, and m_attached_bitmap is cleared so that
    // nothing gets wrapped over it. Otherwise the own bitmap wraps the viewer's platform bitmap.
    if (m_px_bitmap == nullptr) {
        set_own_empty_bitmap();
        m_px_bitmap->WrapTBitmap(m_attached_bitmap, true);
    } else {
        m_attached_bitmap = nullptr;
    }
    Viewer->FreeNotification(this);
    detach_timage();
    m_notification_index = Viewer->RegisterChangeNotification(
        [this](platform::TObject* Sender, std::uint8_t Kind) { ViewerChanged(Sender, Kind); });
}

void TImagingProc::SetAttachedTImage(TImagingImageLink* Image) {
    leave_viewer_notification();
    if (Image == nullptr) {
        detach_timage();
        if (m_px_bitmap != nullptr) m_px_bitmap->FreeImage(true);
        m_attached_bitmap = nullptr;
        return;
    }
    detach_viewer();
    detach_timage();
    m_attached_timage = Image;
    // Wrapping replaces the picture's rows: never do that to a caller's picture.
    if (m_own_bitmap == nullptr) set_own_empty_bitmap();
    m_attached_bitmap = Image->PictureBitmap();
    m_px_bitmap->WrapTBitmap(m_attached_bitmap, true);
    Image->FreeNotification(this);
}

void TImagingProc::ViewerChanged(platform::TObject*, std::uint8_t Kind) {
    if (m_attached_imaging == nullptr) return;
    // A nonzero Kind ends the attachment; zero means the viewer's bitmaps must be fetched again,
    // since the stored pointers may be out of date.
    if (Kind != 0) {
        SetAttachedImaging(nullptr);
        return;
    }
    m_attached_bitmap = m_attached_imaging->Bitmap();
    // No own bitmap means the viewer's TPxBitmap is in direct use, so the pointer is simply
    // replaced. Otherwise the own bitmap wraps the new platform bitmap.
    if (m_own_bitmap == nullptr) {
        m_px_bitmap = m_attached_imaging->PxBitmap();
        if (m_px_bitmap != nullptr) m_attached_bitmap = nullptr;
    } else {
        m_px_bitmap->WrapTBitmap(m_attached_bitmap, true);
    }
}

void TImagingProc::Notification(platform::TObject* Component, TOperation Operation) {
    if (Operation != opRemove || Component == nullptr) return;
    // Detaching still calls RemoveFreeNotification on the component, so this has to arrive while
    // the component can take calls.
    if (Component == m_attached_imaging) {
        leave_viewer_notification();
        SetAttachedImaging(nullptr);
    } else if (Component == m_attached_timage) {
        SetAttachedTImage(nullptr);
    }
}

TColor TImagingProc::Background() const {
    // The viewer's colour takes precedence while it is attached. m_background is left alone
    // meanwhile and applies again after detaching.
    return m_attached_imaging != nullptr ? m_attached_imaging->Background() : m_background;
}

void TImagingProc::SetBackground(TColor Value) {
    if (m_attached_imaging != nullptr)
        m_attached_imaging->SetBackground(Value);
    else
        m_background = Value;
}

// ---- The operation frame ----

bool TImagingProc::CheckPixelFormat(TPxPixelFormatSet Allowed) {
    if (m_px_bitmap == nullptr) return false;
    wrap_attached_bitmap();
    // An empty set accepts any format, so CheckPixelFormat({}) serves as a test for a current
    // bitmap that also renews the wrap.
    return Allowed.Empty() || Allowed.Contains(m_px_bitmap->PixelFormat());
}

// Returns true only when a viewer has a selection. With a bitmap but no selection it returns
// false, yet the area still covers the whole picture. ViewerValue1 is not written on a false
// return, so the caller must initialise it.
bool TImagingProc::GetProcessingArea(int& X1, int& Y1, int& X2, int& Y2, int& ViewerValue1,
                                     int& ViewerValue2, TPxMask*& Mask) {
    X1 = Y1 = X2 = Y2 = 0;
    Mask = nullptr;
    ViewerValue2 = 0;
    if (m_px_bitmap == nullptr) return false;
    wrap_attached_bitmap();
    X2 = m_px_bitmap->Width();
    Y2 = m_px_bitmap->Height();
    if (m_attached_imaging == nullptr) return false;
    Mask = m_attached_imaging->SelectionMask();
    if (!m_attached_imaging->HasSelection()) return false;
    if (Mask != nullptr && !Mask->IsEmpty()) {
        X1 = Mask->X1();
        Y1 = Mask->Y1();
        // Mask bounds are inclusive while X2 and Y2 are exclusive: mask columns 3 to 7 give X1 = 3
        // and X2 = 8.
        X2 = Mask->X2() + 1;
        Y2 = Mask->Y2() + 1;
    }
    m_attached_imaging->SelectionValues(ViewerValue1, ViewerValue2);
    return true;
}

bool TImagingProc::BeginOperation(TPxPixelFormatSet Allowed, int& X1, int& Y1, int& X2, int& Y2,
                                  const std::string& Caption, TPxBitmap*& Work, TPxMask*& Mask) {
    Work = nullptr;
    Mask = nullptr;
    // Tested before the undo step, so a refused format leaves no snapshot; the snapshot in turn
    // must precede any change to the pixels.
    if (!CheckPixelFormat(Allowed)) return false;
    if (m_auto_undo) SaveUndoCaptioned(Caption, kUndoPicture);
    int unused1 = 0, unused2 = 0;
    // The result is not needed, because the mask alone decides between a cut-out and working in
    // place.
    GetProcessingArea(X1, Y1, X2, Y2, unused1, unused2, Mask);
    if (Mask != nullptr && !Mask->IsEmpty()) {
        const int w = Mask->X2() - Mask->X1() + 1;
        const int h = Mask->Y2() - Mask->Y1() + 1;
        m_work = std::make_unique<TPxBitmap>();
        m_work->Allocate(w, h, m_px_bitmap->PixelFormat());
        m_px_bitmap->CopyRectTo(*m_work, Mask->X1(), Mask->Y1(), 0, 0, m_work->Width(),
                                m_work->Height());
        // The area is now relative to the cut-out, whose origin is the mask's top left corner.
        // Mask columns 3 to 7 become 0 to 5, with the end exclusive.
        X1 = 0;
        Y1 = 0;
        X2 = m_work->Width();
        Y2 = m_work->Height();
        Work = m_work.get();
    } else {
        Work = m_px_bitmap;
    }
    return true;
}

void TImagingProc::EndOperation(TPxBitmap* Work, TPxMask* Mask) {
    // Work done in place is already in the picture; only a separate cut-out is merged, limited to
    // the masked region.
    if (Work != nullptr && Work != m_px_bitmap && Mask != nullptr && m_px_bitmap != nullptr) {
        Mask->CopyMaskedRegion(*m_px_bitmap, *Work, false, true, false);
        if (Work->HasAlphaChannel() && !Work->AlphaChannel()->Full()) {
            TPxBitmap* alpha = m_px_bitmap->AlphaChannel();
            Mask->CopyMaskedRegion(*alpha, *Work->AlphaChannel(), false, true, false);
            alpha->SetFull(false);
        }
    }
    // This frees the cut-out, so the caller must not use Work afterwards.
    if (Work == m_work.get()) m_work.reset();
    Update();
}

void TImagingProc::Update() {
    // While a platform bitmap is attached, the picture does not keep an alpha channel past an
    // update.
    if (m_attached_bitmap != nullptr && m_px_bitmap != nullptr) m_px_bitmap->RemoveAlphaChannel();
    if (m_attached_imaging != nullptr) {
        m_attached_imaging->TakeNewPicture();
        m_attached_imaging->Repaint();
    } else if (m_attached_timage != nullptr) {
        m_attached_timage->BitmapChanged();
    }
}

void TImagingProc::ReportRow(std::int64_t k, std::int64_t n) {
    if (OnProgress) OnProgress(this, RowProgressPercent(k, n));
}

bool TImagingProc::CopyToClipboard() {
    // The check comes first because it guards the dereference. The :: prefix is needed as the
    // member name hides the free function.
    return CheckPixelFormat({}) && ::trovane::CopyToClipboard(*m_px_bitmap);
}

TPxIOProgress TImagingProc::MakeProgress(bool* AbortFlag) {
    TPxIOProgress progress;
    progress.OnProgress = OnProgress;
    progress.Sender = this;
    // The pointer itself is handed on, so the flag must outlive the use of the returned progress.
    progress.AbortFlag = AbortFlag;
    return progress;
}

// ---- Undo and redo ----

std::unique_ptr<TImagingProc::TSnapshot> TImagingProc::make_snapshot(std::uint8_t source) {
    if (source == kUndoPicture) {
        // A picture less than 2 pixels wide or high gets no snapshot, so 1 x 50 returns nullptr.
        if (!CheckPixelFormat({}) || m_px_bitmap->Width() < 2 || m_px_bitmap->Height() < 2)
            return nullptr;
        auto snapshot = std::make_unique<TSnapshot>();
        snapshot->Picture = std::make_unique<TPxBitmap>();
        // Threshold 0 sends a temporary-file snapshot to its file whatever its size; a memory
        // snapshot must not be pushed out to a file by the same rule.
        snapshot->Picture->SetMemoryThreshold(
            m_undo_location == pxMemory ? std::numeric_limits<std::int64_t>::max() : 0);
        // Threshold and location are set before Assign so that they already apply when the rows
        // are copied.
        snapshot->Picture->SetLocation(m_undo_location);
        snapshot->Picture->Assign(*m_px_bitmap);
        return snapshot;
    }
    if (source == kUndoViewerState && m_attached_imaging != nullptr) {
        auto snapshot = std::make_unique<TSnapshot>();
        snapshot->State = std::make_unique<platform::TMemoryStream>();
        m_attached_imaging->SaveState(*snapshot->State);
        return snapshot;
    }
    return nullptr;
}

bool TImagingProc::push_snapshot(std::vector<std::unique_ptr<TSnapshot>>& list,
                                 std::vector<std::string>& captions, std::uint8_t source) {
    // Made before the list is trimmed, so a refused snapshot does not cost an old one.
    auto snapshot = make_snapshot(source);
    if (snapshot == nullptr) return false;
    // Drops the oldest entries to make room: with a limit of 3 and 3 stored, one goes and the new
    // one brings the count back to 3.
    while (!list.empty() && static_cast<int>(list.size()) >= m_undo_limit) {
        list.erase(list.begin());
        captions.erase(captions.begin());
    }
    list.push_back(std::move(snapshot));
    // An empty caption keeps both lists the same length; SaveUndoCaptioned fills it in afterwards.
    captions.emplace_back();
    return true;
}

bool TImagingProc::SaveUndo(std::uint8_t Source) {
    return push_snapshot(m_undo_list, m_undo_captions, Source);
}

bool TImagingProc::SaveRedo(std::uint8_t Source) {
    return push_snapshot(m_redo_list, m_redo_captions, Source);
}

void TImagingProc::SaveUndoCaptioned(const std::string& Caption, std::uint8_t Source) {
    // The size rule applies here to viewer states too, which make_snapshot would accept for any
    // picture size.
    if (!CheckPixelFormat({}) || m_px_bitmap->Width() < 2 || m_px_bitmap->Height() < 2) return;
    // Only a snapshot just stored gets the caption, never an older one.
    if (SaveUndo(Source)) m_undo_captions.back() = Caption;
}

void TImagingProc::apply_snapshot(const TSnapshot& snapshot) {
    if (snapshot.Picture != nullptr) {
        m_px_bitmap->Assign(*snapshot.Picture);
        Update();
    } else if (snapshot.State != nullptr) {
        // Rewound each time, because SaveState wrote through the same stream and a snapshot can be
        // applied more than once.
        snapshot.State->SetPosition(0);
        if (m_attached_imaging != nullptr) m_attached_imaging->LoadState(*snapshot.State);
    }
}

// Position counts back from the newest: of 5 snapshots, 0 picks index 4 and 4 picks index 0. The
// snapshot stays in the list and no redo is saved, so a caller wanting redo must call SaveRedo
// first.
void TImagingProc::UndoAt(int Position) {
    if (!CheckPixelFormat({})) return;
    const int count = UndoCount();
    if (Position < 0 || Position >= count) return;
    apply_snapshot(*m_undo_list[static_cast<std::size_t>(count - 1 - Position)]);
}

void TImagingProc::RedoAt(int Position) {
    if (!CheckPixelFormat({})) return;
    const int count = RedoCount();
    if (Position < 0 || Position >= count) return;
    apply_snapshot(*m_redo_list[static_cast<std::size_t>(count - 1 - Position)]);
}

void TImagingProc::Undo() { UndoAt(0); }
void TImagingProc::Redo() { RedoAt(0); }

void TImagingProc::ClearUndo() {
    m_undo_list.clear();
    m_undo_captions.clear();
}

void TImagingProc::ClearRedo() {
    m_redo_list.clear();
    m_redo_captions.clear();
}

void TImagingProc::ClearLastRedo() {
    if (m_redo_list.empty()) return;
    // Removes the newest entry, the one Redo applies, together with its caption.
    m_redo_list.pop_back();
    m_redo_captions.pop_back();
}

const TPxBitmap* TImagingProc::UndoPicture(int Index) const {
    if (Index < 0 || Index >= UndoCount()) return nullptr;
    // Index counts from the oldest, the reverse of UndoAt. A viewer-state snapshot has no picture
    // and also gives nullptr.
    return m_undo_list[static_cast<std::size_t>(Index)]->Picture.get();
}

}  // namespace trovane
