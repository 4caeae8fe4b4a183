/*
 * Checks on which thread TImagingIO runs a load and how it reports, aborts and waits for one.
 * SlowCodec puts slow_reader in place of the BMP reader and resets the two globals they share:
 * g_release, which lets a waiting read go on, and g_reads, which counts finished ones. A load then
 * stays in the reader until a test sets g_release, the load is aborted or five seconds pass. The
 * tests that use SlowCodec declare it before the TImagingIO, so the old codec comes back after the
 * io object is gone.
 */
#include "io/io_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>


#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"
#include "tests/io/peer_files.h"

using namespace trovane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A reader of its own for one format for the length of a test: it waits until it is let go
// (or told to give up) and then reads a 2 x 2 picture.
std::atomic<bool> g_release{false};
std::atomic<int> g_reads{0};

void slow_reader(platform::TStream&, TPxBitmap& Bitmap, TIOParamsVals&, TPxIOProgress& Progress,
                 TPxReadArgs&) {
    // The limit keeps a test that fails to release the reader from hanging; the read then goes
    // ahead as usual.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!g_release && !Progress.Aborted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    Bitmap.Allocate(2, 2, pxRGB24);
    // Reached after an abort as well, so an aborted load still counts as one read.
    ++g_reads;
}

class SlowCodec {
public:
    // The old entry is copied before the slot is cleared. Resetting the globals here makes a test
    // start with the reader held, whatever the test before it left behind.
    SlowCodec() : m_old(GetFormatCodec(kId)) {
        ClearFormatCodec(kId);
        SetFormatCodec(kId, slow_reader, nullptr);
        g_release = false;
        g_reads = 0;
    }
    // The file loader needs its own call, as SetFormatCodec takes just the read and write
    // functions.
    ~SlowCodec() {
        ClearFormatCodec(kId);
        SetFormatCodec(kId, m_old.Read, m_old.Write);
        SetFormatFileLoader(kId, m_old.LoadFile);
    }
    static constexpr TPxFormatId kId = fidBmp;

private:
    TPxFormatCodec m_old;
};

fs::path bmp_file() {
    const fs::path p = peer_files::process_dir("io_thread_test") / "short.bmp";
    peer_files::write_file(p, std::vector<std::uint8_t>(64, 0));
    return p;
}

TEST(IoThread, OwnPictureRunsOnTheCallersThread) {
    SlowCodec codec;
    // Released beforehand, because the read runs on this very thread, which could not release it
    // while waiting inside it.
    g_release = true;
    TImagingIO io;
    io.Asynchronous = true;
    std::thread::id finished_on;
    io.OnFinishWork = [&](platform::TObject*) { finished_on = std::this_thread::get_id(); };
    io.LoadBMPFile(bmp_file().string());
    EXPECT_EQ(finished_on, std::this_thread::get_id());
    EXPECT_EQ(io.IOThreadCount(), 0);
    EXPECT_EQ(io.WorkBitmap()->Width(), 2);
}

TEST(IoThread, AttachedPictureLoadsOnAWorker) {
    SlowCodec codec;
    TPxBitmap picture;
    TImagingIO io;
    io.SetAttachedPxBitmap(&picture);
    io.Asynchronous = true;
    // Atomic because the test reads it while the worker may be setting it. The plain finished_on
    // is read after the wait, when the worker is done with it.
    std::atomic<bool> finished{false};
    std::thread::id finished_on;
    io.OnFinishWork = [&](platform::TObject*) {
        finished_on = std::this_thread::get_id();
        finished = true;
    };
    io.LoadFromFile(bmp_file().string());
    // Returned at once, the worker waiting in the reader.
    EXPECT_FALSE(finished);
    EXPECT_EQ(io.IOThreadCount(), 1);
    EXPECT_FALSE(io.IsOwnIOThread());
    g_release = true;
    io.WaitForIOThreads(false);
    EXPECT_TRUE(finished);
    EXPECT_NE(finished_on, std::this_thread::get_id());
    EXPECT_EQ(io.IOThreadCount(), 0);
    EXPECT_FALSE(io.AbortFlag());
    EXPECT_EQ(picture.Width(), 2);

    // The page-counting loads answer -1 when they hand over.
    EXPECT_EQ(io.LoadTIFFFile(bmp_file().string()), -1);
    io.WaitForIOThreads(false);
}

TEST(IoThread, ExceptionOnAWorkerSetsTheAbortFlag) {
    TPxBitmap picture;
    TImagingIO io;
    io.SetAttachedPxBitmap(&picture);
    io.Asynchronous = true;
    // The missing file is met on the worker, so the caller sees no exception and learns of the
    // failure from AbortFlag.
    EXPECT_NO_THROW(io.LoadFromFile("/nonexistent/folder/picture.bmp"));
    io.WaitForIOThreads(false);
    EXPECT_TRUE(io.AbortFlag());
}

TEST(IoThread, WaitingWithAbortEndsTheWorkAndDestructionWaits) {
    SlowCodec codec;
    TPxBitmap picture;
    {
        TImagingIO io;
        io.SetAttachedPxBitmap(&picture);
        io.Asynchronous = true;
        io.LoadFromFile(bmp_file().string());
        const auto start = std::chrono::steady_clock::now();
        io.WaitForIOThreads(true);
        // g_release is still false, so finishing in under 4 s, short of the reader's own 5 s
        // limit, shows that the abort reached it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
        EXPECT_TRUE(io.AbortFlag());
        EXPECT_EQ(g_reads, 1);

        io.LoadFromFile(bmp_file().string());
        // The detached thread uses nothing but the global g_release, so it does not matter that
        // `io` may be going away while it sleeps.
        std::thread([] {
            std::this_thread::sleep_for(50ms);
            g_release = true;
        }).detach();
    }  // the destructor waits for the second load
    EXPECT_EQ(g_reads, 2);
}

class CountingViewer : public TPxIOViewer {
public:
    TPxBitmap* ViewerBitmap() override { return &picture; }
    TColor Background() const override { return 0; }
    void SetBackground(TColor) override {}
    void SetDpiX(int) override {}
    void SetDpiY(int) override {}
    void Update() override { ++updates; }
    void PostUpdate() override { ++posted; }
    TPxBitmap picture;
    std::atomic<int> updates{0}, posted{0};
};

TEST(IoThread, ViewerIsToldThroughItsQueueFromAWorker) {
    SlowCodec codec;
    g_release = true;
    CountingViewer viewer;
    TImagingIO io;
    io.SetAttachedImaging(&viewer);
    io.Asynchronous = true;
    io.LoadFromFile(bmp_file().string());
    io.WaitForIOThreads(false);
    // A worker asks for the repaint through PostUpdate; the load on the caller's thread further
    // down calls Update directly.
    EXPECT_EQ(viewer.updates, 0);
    EXPECT_EQ(viewer.posted, 1);
    io.Asynchronous = false;
    io.LoadFromFile(bmp_file().string());
    EXPECT_EQ(viewer.updates, 1);
}

}  // namespace
