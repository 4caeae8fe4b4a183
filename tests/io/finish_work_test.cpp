// The routines that finish the component's work themselves (metafile and AVI loads, page
// inserts and appends) end every call that got under way with one 100 % report and one
// OnFinishWork, whichever way it ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "io/lib/avi_source.h"
#include "io/multi_page.h"
#include "picture/bitmap.h"

namespace trovane {
namespace {

using testkit::Bytes;

struct Events {
    std::vector<std::string> seen;
    void Attach(TImagingIO& io) {
        io.OnProgress = [this](platform::TObject*, int per) {
            if (per == 100) seen.push_back("100");
        };
        io.OnFinishWork = [this](platform::TObject*) { seen.push_back("finish"); };
    }
};

const std::vector<std::string> kOnce{"100", "finish"};

TEST(FinishWork, EveryOwnFinishingRoutineEndsOnce) {
    testkit::TempFolder dir("finish");
    ASSERT_FALSE(dir.path().empty());
    const std::string junk = (dir / "junk.bin").string();
    testkit::write_file(junk, Bytes(600, 7));
    const std::string missing = (dir / "missing.tif").string();
    const std::string wmf = std::string(TROVANE_TEST_DATA) + "/wmf/inkscape-shapes-plain.wmf";
    const std::string avi = std::string(TROVANE_TEST_DATA) + "/avi/bgr24-three-frames.avi";
    const std::string junk_avi = (dir / "junk.avi").string();
    testkit::write_file(junk_avi, Bytes(600, 7));

    // An append after page `pages` of `file`, as the point knows it (0: the point knows nothing).
    using Append = int (*)(TImagingIO&, const std::string&, TPxAppendPoint&);
    auto append = [](Append fn, std::string file, int pages) {
        return [=](TImagingIO& io) {
            TPxAppendPoint at;
            at.Pages = pages;
            io.Params().TiffImageIndex = pages;
            fn(io, file, at);
        };
    };
    const struct {
        const char* name;
        std::function<void(TImagingIO&)> call;
        std::vector<std::string> expected;
    } kCases[] = {
        {"metafile drawn", [&](TImagingIO& io) { io.RenderMetafileFile(wmf, 20, -1, true); },
         kOnce},
        {"metafile of junk", [&](TImagingIO& io) { io.RenderMetafileFile(junk, -1, -1, true); },
         kOnce},
        {"metafile missing", [&](TImagingIO& io) { io.RenderMetafileFile(missing, -1, -1, true); },
         kOnce},
        {"metafile of no size",
         [&](TImagingIO& io) { io.RenderMetafileFile(wmf, 0, 10, true); },
         {}},
        {"AVI read", [&](TImagingIO& io) { io.LoadFromFile(avi); }, kOnce},
        {"AVI of junk", [&](TImagingIO& io) { io.LoadFromFile(junk_avi); }, kOnce},
        {"AVI frame of no open file", [](TImagingIO& io) { LoadAVIFrame(io, 0); }, kOnce},
        {"TIFF page into no file", [&](TImagingIO& io) { InsertTIFFPage(io, missing); }, kOnce},
        {"TIFF page into junk", [&](TImagingIO& io) { InsertTIFFPage(io, junk); }, kOnce},
        {"TIFF append at no point", append(AppendTIFFPage, junk, 0), kOnce},
        {"TIFF append into no file", append(AppendTIFFPage, missing, 1), kOnce},
        {"GIF frame into no file", [&](TImagingIO& io) { InsertGIFFrame(io, missing); }, kOnce},
        {"GIF append at no point", append(AppendGIFFrame, junk, 0), kOnce},
        {"TIFF page without a picture",
         [&](TImagingIO& io) {
             io.SetAttachedPxBitmap(nullptr);
             InsertTIFFPage(io, junk);
         },
         kOnce},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TImagingIO io;
        io.WorkBitmap()->Allocate(4, 3, pxRGB24);
        Events events;
        events.Attach(io);
        try {
            c.call(io);
        } catch (const std::exception&) {
            // A file that cannot be opened raises after the work was finished.
        }
        EXPECT_EQ(events.seen, c.expected);
    }
    // The junk file stays as it was.
    EXPECT_EQ(testkit::read_file(junk), Bytes(600, 7));
}

}  // namespace
}  // namespace trovane
