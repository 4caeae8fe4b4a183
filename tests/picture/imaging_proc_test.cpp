/*
 * Exercises an image processor through its public calls and checks pixels, snapshot lists and
 * callbacks afterwards. The processor works on one attached source at a time: a bare bitmap, a
 * viewer link or an image-control link, and attaching another replaces the one before. Two fakes
 * stand in for the links; they count the calls they get and, when destroyed, tell the processor
 * watching them. A pixel operation checks the format, stores an undo snapshot, changes the pixels
 * while reporting progress, then notifies the attached link. The last test covers the small
 * rectangle, rounding and colour helpers without a processor.
 */
#include "picture/imaging_proc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/mask.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "tests/picture/picture_fixtures.h"

namespace trovane {
namespace {

// The bool parameter picks where test pictures live: true means a temporary file, false means
// memory. Tests written with TEST_P run once for each, so a result must not depend on the storage.
class ImagingProcTest : public StorageTest {
protected:
    // A w x h pxRGB24 picture whose pixel (x, y) has red = seed + x, green = y, blue = seed.
    static std::unique_ptr<TPxBitmap> picture(int w, int h, int seed = 0) {
        auto b = std::make_unique<TPxBitmap>();
        b->Allocate(w, h, pxRGB24);
        // Each pixel gets a colour derived from its position, so a shifted, mirrored or partly
        // restored picture shows up in a single pixel check. The byte casts wrap above 255, so
        // seed + x should stay below 256 where a test compares red.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b->SetPixelRGB(
                    x, y,
                    MakeRGB(static_cast<std::uint8_t>(seed + x), static_cast<std::uint8_t>(y),
                            static_cast<std::uint8_t>(seed)));
        return b;
    }
};

INSTANTIATE_TEST_SUITE_P(Storage, ImagingProcTest, ::testing::Values(false, true), StorageName);

TEST_P(ImagingProcTest, NewObjectDefaults) {
    TImagingProc proc;
    EXPECT_TRUE(proc.AutoUndo());
    EXPECT_EQ(proc.UndoLimit(), 1);
    EXPECT_EQ(proc.UndoLocation(), pxTempFile);
    EXPECT_EQ(proc.Background(), 0u);
    ASSERT_NE(proc.PxBitmap(), nullptr);
    EXPECT_TRUE(proc.OwnsBitmap());
    EXPECT_TRUE(proc.PxBitmap()->IsEmpty());
    // An empty format list asks only that a picture is there, and the fresh object owns one even
    // though it is empty. With no picture at all the same call gives false, as
    // WithoutAPictureOperationsDoNothing shows.
    EXPECT_TRUE(proc.CheckPixelFormat({}));
    EXPECT_FALSE(proc.CheckPixelFormat({pxRGB24}));
    // Limits below one are raised to one rather than switching undo off.
    for (int limit : {0, -5}) {
        proc.SetUndoLimit(limit);
        EXPECT_EQ(proc.UndoLimit(), 1);
    }
    // The preview font starts empty and is copied on set; no preview event is set.
    EXPECT_EQ(proc.PreviewFont(), platform::TFont{});
    EXPECT_FALSE(proc.OnPreview);
    platform::TFont font{"DejaVu Sans", 12, 0x0000FF, true};
    proc.SetPreviewFont(font);
    // Changing the caller's font after the call must not reach the processor, so the size read
    // back is still 12.
    font.Size = 30;
    EXPECT_EQ(proc.PreviewFont().Name, "DejaVu Sans");
    EXPECT_EQ(proc.PreviewFont().Size, 12);
    EXPECT_TRUE(proc.PreviewFont().Bold);
}

TEST_P(ImagingProcTest, UndoKeepsTheNewestSnapshotsUpToTheLimit) {
    auto p = picture(4, 3);
    ASSERT_EQ(p->Location(), GetParam() ? pxTempFile : pxMemory);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    proc.SetUndoLimit(3);
    // Four saves against a limit of three: the oldest, "step 1", is dropped. Red holds the step
    // number, so the red value read after an undo tells which snapshot was restored.
    for (int i = 1; i <= 4; ++i) {
        p->SetPixelRGB(0, 0, MakeRGB(static_cast<std::uint8_t>(i), 0, 0));
        proc.SaveUndoCaptioned("step " + std::to_string(i));
    }
    ASSERT_EQ(proc.UndoCount(), 3);
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"step 2", "step 3", "step 4"}));
    // A temporary-file snapshot goes to its file whatever its size.
    EXPECT_EQ(proc.UndoPicture(0)->Location(), pxTempFile);

    // Red 99 is in no snapshot, so the first undo has to change the pixel to pass.
    p->SetPixelRGB(0, 0, MakeRGB(99, 0, 0));
    const struct {
        int position;
        int red;
    } kCases[] = {{0, 4}, {2, 2}, {1, 3}, {3, 3}, {-1, 3}};
    // Positions count back from the newest snapshot: 0 gives step 4 and 2 gives step 2, while the
    // caption list runs oldest first. Positions 3 and -1 are out of range and leave the picture as
    // it was, so they expect the 3 left by the {1, 3} case. The order of the table therefore
    // matters.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.position);
        proc.UndoAt(c.position);
        EXPECT_EQ(p->GetPixelRGB(0, 0).r, c.red);
    }
    EXPECT_EQ(proc.UndoCount(), 3);  // undoing does not consume snapshots
    EXPECT_EQ(p->GetPixelRGB(3, 2), MakeRGB(3, 2, 0));
}

TEST_P(ImagingProcTest, MemorySnapshotsStayInMemory) {
    auto p = picture(4, 4);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // The snapshot location is set on the processor and is independent of where the picture itself
    // is stored.
    proc.SetUndoLocation(pxMemory);
    proc.SaveUndoCaptioned("x");
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoPicture(0)->Location(), pxMemory);
}

TEST_P(ImagingProcTest, SnapshotsNeedTwoByTwo) {
    const struct { int w, h, count; } kCases[] = {{1, 100, 0}, {100, 1, 0}, {2, 2, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto p = picture(c.w, c.h);
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        // No snapshot is requested here; the operation takes one itself because automatic undo is
        // on by default. A side of one pixel skips the snapshot but not the operation.
        proc.IntensityRGBall(1, 1, 1);
        EXPECT_EQ(proc.UndoCount(), c.count);
        EXPECT_EQ(p->GetPixelRGB(0, 0), MakeRGB(1, 1, 1));  // the operation ran anyway
    }
}

TEST_P(ImagingProcTest, RefusedFormatChangesNothing) {
    TPxBitmap p;
    p.Allocate(16, 4, pxBW1);
    p.ScanLine(1)[0] = 0x5A;
    TImagingProc proc;
    proc.SetAttachedPxBitmap(&p);
    int reports = 0;
    proc.OnProgress = [&reports](platform::TObject*, int) { ++reports; };
    EXPECT_FALSE(proc.CheckPixelFormat({pxRGB24}));
    // The format is checked before anything else happens, so a refused operation leaves no undo
    // entry and sends no progress report. The mixed bits of 0x5A would reveal a change to the row.
    proc.Contrast(50);
    proc.IntensityRGBall(10, 10, 10);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(p.PixelFormat(), pxBW1);
    EXPECT_EQ(p.ScanLine(1)[0], 0x5A);
}

TEST_P(ImagingProcTest, AttachedPictureOutlivesTheObject) {
    auto p = picture(3, 3);
    {
        TImagingProc proc;
        proc.SetAttachedPxBitmap(p.get());
        EXPECT_FALSE(proc.OwnsBitmap());
        proc.IntensityRGBall(10, 0, 0);
    }
    // Read after the processor is destroyed: the picture is still valid and keeps the change, red
    // 2 + 10 = 12.
    EXPECT_EQ(p->GetPixelRGB(2, 1), MakeRGB(12, 1, 0));
}

TEST_P(ImagingProcTest, WithoutAPictureOperationsDoNothing) {
    TImagingProc proc;
    // Attaching null leaves the processor with no picture at all, unlike a new object, which owns
    // an empty one.
    proc.SetAttachedPxBitmap(nullptr);
    EXPECT_EQ(proc.PxBitmap(), nullptr);
    EXPECT_FALSE(proc.CheckPixelFormat({}));
    proc.IntensityRGBall(1, 1, 1);
    proc.ConvertTo(16);
    proc.Undo();
    EXPECT_EQ(proc.CountColors(), 0);
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST_P(ImagingProcTest, ProgressPerRowOfTheArea) {
    auto p = picture(3, 10);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    std::vector<int> seen;
    proc.OnProgress = [&](platform::TObject* sender, int per) {
        EXPECT_EQ(sender, &proc);
        seen.push_back(per);
    };
    proc.IntensityRGBall(1, 2, 3);
    // One report per row. The numbers are 9.5 times the rows done, cut to whole numbers: 9 after
    // one row, 28 after three, 95 after ten. A handler must not wait for 100.
    EXPECT_EQ(seen, (std::vector<int>{9, 19, 28, 38, 47, 57, 66, 76, 85, 95}));
}

TEST_P(ImagingProcTest, RedoListAndItsTrimming) {
    auto p = picture(2, 2);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    // The undo limit bounds the redo list too: of three saves, those with red 2 and 3 remain.
    proc.SetUndoLimit(2);
    for (int i = 1; i <= 3; ++i) {
        p->SetPixelRGB(1, 1, MakeRGB(static_cast<std::uint8_t>(i), 0, 0));
        EXPECT_TRUE(proc.SaveRedo());
    }
    EXPECT_EQ(proc.RedoCount(), 2);
    EXPECT_EQ(proc.RedoCaptions(), (std::vector<std::string>{"", ""}));
    // Position 1 is the one before the newest, so red is 2. ClearLastRedo then drops the newest,
    // red 3, and Redo finds red 2; had the older entry been dropped, Redo would bring back 3.
    proc.RedoAt(1);
    EXPECT_EQ(p->GetPixelRGB(1, 1).r, 2);
    proc.ClearLastRedo();
    proc.Redo();
    EXPECT_EQ(p->GetPixelRGB(1, 1).r, 2);
    proc.ClearLastRedo();
    proc.ClearLastRedo();  // empty: nothing
    EXPECT_EQ(proc.RedoCount(), 0);
}

TEST_P(ImagingProcTest, CaptionOnlyForAStoredSnapshot) {
    auto p = picture(2, 2);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(p.get());
    proc.SaveUndoCaptioned("first");
    // No viewer: a viewer-state snapshot stores nothing and must not rename "first".
    proc.SaveUndoCaptioned("viewer", TImagingProc::kUndoViewerState);
    // A source number the processor doesn't know stores nothing either, so the caption must be
    // discarded with it.
    proc.SaveUndoCaptioned("unknown source", 7);
    EXPECT_EQ(proc.UndoCaptions(), (std::vector<std::string>{"first"}));
}

// A viewer with its own picture and a one-bit selection mask.
class FakeViewer : public TImagingViewLink {
public:
    TPxBitmap picture;
    TPxMask mask;
    bool selected = false;
    TColor background = 0x123456;
    // The counters let tests check that one operation causes one update. handle_removed stays -1
    // until a handle is given back.
    int takes = 0, repaints = 0, loads = 0, handle_removed = -1;
    std::uint8_t state = 7;
    TViewerChangeEvent change;
    // Set by FreeNotification and cleared by RemoveFreeNotification. The pointer is not owned.
    TImagingProc* watcher = nullptr;

    ~FakeViewer() override {
        // A processor that goes away first has to unregister, otherwise this would call a
        // destroyed object. Tests that declare the viewer before the processor rely on that, since
        // locals are destroyed in reverse order.
        if (watcher != nullptr) watcher->Notification(this, TImagingProc::opRemove);
    }
    TPxBitmap* PxBitmap() override { return &picture; }
    platform::TBitmap* Bitmap() override { return nullptr; }
    TColor Background() const override { return background; }
    void SetBackground(TColor v) override { background = v; }
    TPxMask* SelectionMask() override { return &mask; }
    bool HasSelection() const override { return selected; }
    void SelectionValues(int& a, int& b) const override { a = b = 1; }
    void SaveState(platform::TStream& s) override { s.WriteBuffer(&state, 1); }
    void LoadState(platform::TStream& s) override {
        s.ReadBuffer(&state, 1);
        ++loads;
    }
    int RegisterChangeNotification(TViewerChangeEvent e) override {
        change = std::move(e);
        // An arbitrary handle that ViewerChangeKinds expects back in RemoveChangeNotification.
        return 42;
    }
    void RemoveChangeNotification(int h) override {
        handle_removed = h;
        change = nullptr;
    }
    void TakeNewPicture() override { ++takes; }
    void Repaint() override { ++repaints; }
    void FreeNotification(TImagingProc* p) override { watcher = p; }
    void RemoveFreeNotification(TImagingProc* p) override {
        if (watcher == p) watcher = nullptr;
    }
};

TEST_P(ImagingProcTest, ViewerSelectionLimitsTheOperation) {
    FakeViewer viewer;
    viewer.picture.Allocate(6, 4, pxRGB24);
    viewer.mask.AllocateBits(6, 4, 1);
    viewer.mask.SetPixel(2, 1, 1);
    viewer.mask.SetPixel(4, 2, 1);
    viewer.selected = true;

    TImagingProc proc;
    proc.SetAttachedImaging(&viewer);
    EXPECT_EQ(proc.PxBitmap(), &viewer.picture);
    EXPECT_FALSE(proc.OwnsBitmap());
    EXPECT_EQ(proc.Background(), 0x123456u);
    // With a viewer attached, the background is read from and written to the viewer.
    proc.SetBackground(0xFF);
    EXPECT_EQ(viewer.background, 0xFFu);

    int x1, y1, x2, y2, v1 = 0, v2 = 0;
    TPxMask* mask = nullptr;
    EXPECT_TRUE(proc.GetProcessingArea(x1, y1, x2, y2, v1, v2, mask));
    EXPECT_EQ(mask, &viewer.mask);
    // The box is half-open: set pixels at (2, 1) and (4, 2) give right 5 and bottom 3, one past
    // the last column and row.
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{2, 1, 5, 3}));

    std::vector<int> seen;
    proc.OnProgress = [&](platform::TObject*, int per) { seen.push_back(per); };
    proc.IntensityRGBall(50, 60, 70);
    EXPECT_EQ(seen.size(), 2u);  // the box is two rows high
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            // Pixels such as (3, 1) lie in the box but not in the mask, and must stay black.
            const bool inside = (x == 2 && y == 1) || (x == 4 && y == 2);
            EXPECT_EQ(viewer.picture.GetPixelRGB(x, y),
                      inside ? MakeRGB(50, 60, 70) : MakeRGB(0, 0, 0))
                << x << "," << y;
        }
    EXPECT_EQ(viewer.takes, 1);
    EXPECT_EQ(viewer.repaints, 1);

    viewer.selected = false;  // no selection (and an empty mask): the whole picture
    viewer.mask.Clear();
    proc.IntensityRGBall(1, 0, 0);
    EXPECT_EQ(viewer.picture.GetPixelRGB(0, 0), MakeRGB(1, 0, 0));
}

TEST_P(ImagingProcTest, ViewerStateSnapshotsAndDeparture) {
    auto viewer = std::make_unique<FakeViewer>();
    viewer->picture.Allocate(2, 2, pxRGB24);
    TImagingProc proc;
    proc.SetAttachedImaging(viewer.get());
    ASSERT_TRUE(viewer->change);

    proc.SaveUndoCaptioned("state", TImagingProc::kUndoViewerState);
    ASSERT_EQ(proc.UndoCount(), 1);
    // A viewer-state snapshot counts as an undo entry but carries no picture, so callers must
    // expect null here.
    EXPECT_EQ(proc.UndoPicture(0), nullptr);
    // Overwrites the saved 7, so the undo has to read it back through LoadState.
    viewer->state = 0;
    proc.Undo();
    EXPECT_EQ(viewer->state, 7);
    EXPECT_EQ(viewer->loads, 1);

    // The fake's destructor sends opRemove; the processor drops its pointer and falls back to an
    // empty bitmap of its own.
    viewer.reset();  // tells the object it goes away
    EXPECT_EQ(proc.AttachedImaging(), nullptr);
    EXPECT_TRUE(proc.OwnsBitmap());
    EXPECT_TRUE(proc.PxBitmap()->IsEmpty());
    EXPECT_EQ(proc.Background(), 0u);
}

TEST_P(ImagingProcTest, ViewerChangeKinds) {
    FakeViewer viewer;
    TImagingProc proc;
    proc.SetAttachedImaging(&viewer);
    viewer.change(&viewer, 0);
    EXPECT_EQ(proc.PxBitmap(), &viewer.picture);
    // Kind 1 detaches fully: both the change handle and the free notification are given back. Kind
    // 0 above leaves the attachment in place.
    viewer.change(&viewer, 1);  // the viewer goes away
    EXPECT_EQ(proc.AttachedImaging(), nullptr);
    EXPECT_EQ(viewer.handle_removed, 42);
    EXPECT_EQ(viewer.watcher, nullptr);

    auto p = picture(2, 2);
    proc.SetAttachedImaging(&viewer);
    proc.SetAttachedPxBitmap(p.get());  // the last attachment wins
    EXPECT_EQ(proc.AttachedImaging(), nullptr);
    EXPECT_EQ(proc.PxBitmap(), p.get());
}

class FakeImage : public TImagingImageLink {
public:
    // Lives inside the fake, so it disappears with it; the processor must forget its address on
    // opRemove.
    platform::TBitmap bitmap;
    int changes = 0;
    TImagingProc* watcher = nullptr;
    ~FakeImage() override {
        if (watcher != nullptr) watcher->Notification(this, TImagingProc::opRemove);
    }
    platform::TBitmap* PictureBitmap() override { return &bitmap; }
    void BitmapChanged() override { ++changes; }
    void FreeNotification(TImagingProc* p) override { watcher = p; }
    void RemoveFreeNotification(TImagingProc* p) override {
        if (watcher == p) watcher = nullptr;
    }
};

TEST_P(ImagingProcTest, PictureControlAttachment) {
    auto caller = picture(3, 3, 40);
    auto image = std::make_unique<FakeImage>();
    image->bitmap.SetPixelFormat(platform::pf24bit);
    image->bitmap.SetSize(4, 3);
    TImagingProc proc;
    proc.SetAttachedPxBitmap(caller.get());
    proc.SetAttachedTImage(image.get());
    EXPECT_EQ(caller->GetPixelRGB(2, 2), MakeRGB(42, 2, 40));  // the caller's picture is left alone
    // The processor works on a separate bitmap filled from the control, and the operation writes
    // the result back to the platform bitmap.
    ASSERT_NE(proc.PxBitmap(), caller.get());
    EXPECT_EQ(proc.AttachedBitmap(), &image->bitmap);
    EXPECT_EQ(proc.PxBitmap()->Width(), 4);

    proc.IntensityRGBall(0, 0, 9);
    // Three bytes per pixel with blue first, so pixel 3 starts at byte 9.
    EXPECT_EQ(image->bitmap.ScanLine(2)[9], 9);  // blue of pixel 3 in the platform bitmap's row
    EXPECT_EQ(image->changes, 1);

    image.reset();  // tells the object it goes away
    EXPECT_EQ(proc.AttachedTImage(), nullptr);
    EXPECT_EQ(proc.AttachedBitmap(), nullptr);
    proc.IntensityRGBall(1, 1, 1);  // nothing left to touch
}

TEST(ProcHelpers, Table) {
    // Only the x pair is reversed, which shows that each axis is ordered on its own.
    int x1 = 5, y1 = 1, x2 = 2, y2 = 7;
    OrderRect(x1, y1, x2, y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{2, 1, 5, 7}));
    EXPECT_EQ(ClampInt(7, 0, 5), 5);
    EXPECT_EQ(ClampInt(-1, 0, 5), 0);
    EXPECT_EQ(ClampByte(300), 255);
    EXPECT_EQ(ClampByte(-3), 0);

    const struct {
        long double x;
        int ceil, floor;
    } kRound[] = {{2.0L, 2, 2},    {2.1L, 3, 2},    {2.9L, 3, 2},
                  {-2.5L, -2, -3}, {-2.0L, -2, -2}, {1e300L, 2147483647, 2147483647}};
    for (const auto& c : kRound) {
        SCOPED_TRACE(static_cast<double>(c.x));
        EXPECT_EQ(CeilInt(c.x), c.ceil);
        EXPECT_EQ(FloorInt(c.x), c.floor);
    }

    // The packed form keeps red in bits 16-23, while TColor keeps it in the lowest byte, so red
    // and blue trade places.
    EXPECT_EQ(TRGBToTColor(0x00112233u), 0x00332211u);
    EXPECT_EQ(TRGBToTColor(MakeRGB(0x11, 0x22, 0x33)), 0x00332211u);
    EXPECT_EQ(TColorToTRGB(0x00332211u), MakeRGB(0x11, 0x22, 0x33));
    // A top byte of 0xFF marks a system colour, whose low byte is an index and not a red value.
    EXPECT_EQ(TColorToTRGB(0xFF000005u), MakeRGB(255, 255, 255));  // the window colour
    EXPECT_EQ(TColorToTRGB(0xFF000008u), MakeRGB(0, 0, 0));        // window text
    // Integer arithmetic: 5355 / 100 is cut to 53.
    EXPECT_EQ(RGBToGray(0x00FF0000u), 255 * 21 / 100);             // red in bits 16-23
    // The top byte takes no part in the comparison.
    EXPECT_TRUE(SameRGB(0xAA123456u, 0x00123456u));
    EXPECT_FALSE(SameRGB(MakeRGB(1, 2, 3), MakeRGB(1, 2, 4)));
    int a = 1, b = 2;
    SwapInt(a, b);
    // Checks both variables in one number: 2 and 1 give 21.
    EXPECT_EQ(a * 10 + b, 21);
}

}  // namespace
}  // namespace trovane
