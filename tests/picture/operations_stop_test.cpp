// A stop of the long operations (AbortOperations, set from another thread or a progress
// handler) ends each long loop at its next rows: the result differs from the finished one.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "picture/bitmap.h"
#include "picture/blur.h"
#include "picture/color_adjust.h"
#include "picture/color_reduce.h"
#include "picture/helpers.h"
#include "picture/imaging_proc.h"
#include "picture/io_progress.h"
#include "picture/picture_fixtures.h"
#include "picture/quantizer.h"
#include "picture/resample.h"
#include "picture/rotate.h"

namespace trovane {
namespace {

// Size, format and every row of a picture.
std::string digest(const TPxBitmap& b) {
    // The size and format come before the pixels, so two results also differ when only their shape
    // or format does. The rows follow as raw bytes with an explicit length, which lets zero bytes
    // into the string.
    std::string d = std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + ":" +
                    std::to_string(b.PixelFormat()) + ":";
    for (int y = 0; y < b.Height(); ++y)
        d.append(reinterpret_cast<const char*>(b.ScanLine(y)),
                 static_cast<std::size_t>(b.RowLen()));
    return d;
}

// More than 256 colours.
std::unique_ptr<TPxBitmap> colourful(int w, int h) {
    // At 64 x 48 neither x * 4 (up to 252) nor y * 5 (up to 235) wraps, so each of the 3072 pixels
    // has a colour of its own. Growing the picture past x = 63 or y = 51 would make the values
    // wrap.
    return rgb(w, h, [](int x, int y) {
        return TRGB{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                    static_cast<std::uint8_t>(x ^ y)};
    });
}

// Blocks of 8 x 8 pixels whose k runs through 0 to 3 along the diagonals. TRGB lists blue first,
// so k = 3 gives blue 180, green 20, red 80, the colour the exact palette case looks up.
std::unique_ptr<TPxBitmap> four_colours(int w, int h) {
    return rgb(w, h, [](int x, int y) {
        const int k = (x / 8 + y / 8) % 4;
        return TRGB{static_cast<std::uint8_t>(k * 60), 20, static_cast<std::uint8_t>(200 - k * 40)};
    });
}

// The processor changes the attached picture in place, so the same pointer is returned in its new
// format. Cases must call this before start(), since a stop set earlier would fall on this
// conversion too.
std::unique_ptr<TPxBitmap> one_bit(int w, int h) {
    auto b = colourful(w, h);
    TImagingProc proc;
    proc.SetAutoUndo(false);
    proc.SetAttachedPxBitmap(b.get());
    proc.ConvertToBWThreshold(-1);
    return b;
}

// The target is allocated ahead of start(), so the stop can fall on nothing but the resampling.
// The projection filter gets a one-bit target, the other filters a 24-bit one.
std::string resampled(TPxBitmap& source, int w, int h, TResampleFilter filter,
                      const TPxProgressEvent& progress, const std::function<void()>& start) {
    TPxBitmap dest;
    dest.Allocate(w, h, filter == rfProjectBW ? pxBW1 : pxRGB24);
    start();
    ResampleBitmap(source, dest, filter, nullptr, progress);
    return digest(dest);
}

// An operation on fresh pictures: `progress` is the handler to pass where it takes one, and
// `start` is called just before the operation (where a stop set beforehand is set).
using Start = std::function<void()>;
// One operation and the moment of its stop. A stop_at_percent of 0 or more leaves the stop to the
// progress handler, so such a case must pass the handler on and its operation must report at least
// that percentage.
struct Case {
    const char* name;
    int stop_at_percent;  // -1: the stop is set before the operation starts
    // Called twice per case, so it builds its pictures anew each time and returns a string that
    // shows how far the work got. It has to call start() after its own preparations, or a stop set
    // beforehand would never be set.
    std::function<std::string(const TPxProgressEvent& progress, const Start& start)> run;
};

class OperationsStop : public StorageTest {};

// Runs each case once to the end and once with a stop, then requires different results. A loop
// that ignored AbortOperations would finish its work and give the same string twice.
TEST_P(OperationsStop, EveryLongLoopEndsEarly) {
    const Case kCases[] = {
        {"resample of a single pixel", -1,
         [](const TPxProgressEvent& p, const Start& start) {
             auto b = rgb(1, 1, [](int, int) { return grey(90); });
             return resampled(*b, 300, 200, rfLanczos3, p, start);
         }},
        {"fast linear, in its second pass", 60,
         [](const TPxProgressEvent& p, const Start& start) {
             // A stop set beforehand would end the first pass already. Waiting for 60 percent lets
             // the operation get under way, and the flag then rises from inside its own progress
             // call.
             return resampled(*colourful(64, 48), 300, 200, rfFastLinear, p, start);
         }},
        {"area bilinear", -1,
         [](const TPxProgressEvent& p, const Start& start) {
             return resampled(*colourful(64, 48), 300, 200, rfBilinear, p, start);
         }},
        {"nearest", -1,
         [](const TPxProgressEvent& p, const Start& start) {
             return resampled(*colourful(64, 48), 300, 200, rfNone, p, start);
         }},
        {"projection to one bit", -1,
         [](const TPxProgressEvent& p, const Start& start) {
             return resampled(*colourful(64, 48), 30, 20, rfProjectBW, p, start);
         }},
        {"one bit shrunk to grey", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = one_bit(64, 48);
             TPxBitmap dest;
             dest.Allocate(16, 12, pxRGB24);
             start();
             // The corners are inclusive: 0 to 63 and 0 to 47 cover the whole 64 x 48 picture, so
             // each of the 16 x 12 target pixels stands for 4 x 4 source bits.
             ShrinkBWToGray(*b, 0, 0, 63, 47, dest);
             return digest(dest);
         }},
        {"sharpen", -1,
         [](const TPxProgressEvent& p, const Start& start) {
             auto b = colourful(64, 48);
             TImagingProc proc;
             proc.SetAutoUndo(false);
             proc.SetAttachedPxBitmap(b.get());
             proc.OnProgress = p;
             start();
             Sharpen(proc, 50, 4);
             return digest(*b);
         }},
        {"colour reduction rows", 50,
         [](const TPxProgressEvent& p, const Start& start) {
             auto b = colourful(64, 48);
             TImagingProc proc;
             proc.SetAutoUndo(false);
             proc.SetAttachedPxBitmap(b.get());
             // This operation takes its handler from the processor and not as an argument, so the
             // 50 percent stop arrives through OnProgress.
             proc.OnProgress = p;
             start();
             proc.ConvertTo(16);
             return digest(*b);
         }},
        {"ordered dither to one bit", -1,
         [](const TPxProgressEvent&, const Start& start) {
             // Its rows end in a copy that a stop cuts short too: the rows it made are counted.
             auto b = colourful(64, 48);
             int rows = 0;
             TPxIOProgress progress;
             // Each call counts as one row made, and the count is the whole result of this case.
             // The handler from the table is not needed, because the stop is set by start().
             progress.OnProgress = [&rows](platform::TObject*, int) { ++rows; };
             start();
             ConvertTo1BitOrdered(*b, &progress);
             return std::to_string(rows);
         }},
        {"one bit to 24 bits", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = one_bit(64, 48);
             TPxBitmap dest;
             start();
             ConvertBW1ToRGB24(*b, dest, nullptr);
             return digest(dest);
         }},
        {"bit inversion", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = one_bit(64, 48);
             start();
             InvertBitmapBits(*b);
             return digest(*b);
         }},
        {"colour count", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             start();
             return std::to_string(CountColorsInArea(*b, 0, 0, 64, 48));
         }},
        {"exact palette", -1,
         [](const TPxProgressEvent&, const Start& start) {
             // Zeroed first because all 16 entries go into the result: those the quantizer leaves
             // alone must hold the same bytes in both runs.
             std::array<TRGB, 16> palette{};
             auto b = four_colours(64, 48);
             start();
             // The constructor does the work, so the stop has to be set before it. With four
             // colours for 16 places the palette can hold them exactly, and the lookup adds the
             // index found for one of them.
             TPxQuantizer q(*b, palette, 16, -1, 0);
             return std::string(reinterpret_cast<const char*>(palette.data()), sizeof palette) +
                    std::to_string(q.IndexOfRGB(TRGB{180, 20, 80}));
         }},
        {"median cut", -1,
         [](const TPxProgressEvent&, const Start& start) {
             std::array<TRGB, 16> palette{};
             auto b = colourful(64, 48);
             start();
             TPxQuantizer q(*b, palette, 16, -1, 0);
             return std::string(reinterpret_cast<const char*>(palette.data()), sizeof palette);
         }},
        {"neural quantizer", -1,
         [](const TPxProgressEvent&, const Start& start) {
             std::array<TRGB, 256> palette{};
             auto b = colourful(64, 48);
             start();
             // Asks for 256 colours where the median cut case asks for 16. The picture has 3072,
             // so an exact palette is impossible in both.
             TPxQuantizer q(*b, palette, 256, -1, 0);
             return std::string(reinterpret_cast<const char*>(palette.data()), sizeof palette);
         }},
        {"threshold to one bit", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             TPxBitmap dest;
             dest.Allocate(64, 48, pxBW1);
             start();
             ThresholdToBW1(*b, dest, 100, nullptr);
             return digest(dest);
         }},
        {"average colour", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             // Start values of zero keep the result defined even if a stop leaves them unwritten.
             int r = 0, g = 0, bl = 0;
             start();
             AverageColor(*b, r, g, bl);
             return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(bl);
         }},
        {"luminance histogram", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             TPxHistogram hist{};
             start();
             LuminanceHistogram(*b, hist);
             // Pixel (0, 0) is pure black, so a finished histogram has at least one entry in bin
             // 0. The other bin samples the middle of the range.
             return std::to_string(hist[0]) + "," + std::to_string(hist[128]);
         }},
        {"brightness", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             TImagingProc proc;
             proc.SetAutoUndo(false);
             proc.SetAttachedPxBitmap(b.get());
             start();
             proc.IntensityRGBall(20, 20, 20);
             return digest(*b);
         }},
        {"mirror", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             start();
             FlipBitmap(*b, pxFlipHorizontal);
             return digest(*b);
         }},
        {"mirror of one bit", -1,
         [](const TPxProgressEvent&, const Start& start) {
             // A width of 60 leaves four unused bits in the last byte of a row, so mirroring
             // cannot simply reverse whole bytes: the bits have to be shifted as well.
             auto b = one_bit(60, 48);
             start();
             FlipBitmap(*b, pxFlipHorizontal);
             return digest(*b);
         }},
        {"upside down", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             start();
             FlipBitmap(*b, pxFlipVertical);
             return digest(*b);
         }},
        {"pixel format conversion", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             start();
             b->SetPixelFormat(pxGray8);
             return digest(*b);
         }},
        {"conversion to one bit, ordered", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             // Chosen before start() because SetPixelFormat reads this setting to decide how it
             // gets down to one bit.
             b->SetBWConversion(pxbwOrdered);
             start();
             b->SetPixelFormat(pxBW1);
             return digest(*b);
         }},
        {"copy of a picture", -1,
         [](const TPxProgressEvent&, const Start& start) {
             auto b = colourful(64, 48);
             TPxBitmap copy;
             copy.Allocate(64, 48, pxRGB24);
             start();
             copy.Assign(*b);
             return digest(copy);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The reference run has an empty handler and a start that does nothing. It needs
        // AbortOperations to be false on entry, which the reset at the end of the previous round
        // provides.
        const std::string finished = c.run({}, [] {});
        TPxProgressEvent stop_later;
        if (c.stop_at_percent >= 0) {
            // The handler keeps a reference to the case, which lives in kCases for the whole loop.
            // For cases with -1 the function stays empty.
            stop_later = [&c](platform::TObject*, int per) {
                // Compares with >= because reports may skip numbers: a jump from 58 to 61 still
                // triggers a stop meant for 60.
                if (per >= c.stop_at_percent) AbortOperations = true;
            };
        }
        const std::string stopped = c.run(stop_later, [&c] {
            if (c.stop_at_percent < 0) AbortOperations = true;
        });
        // Read before the reset. It is false when the handler never saw the wanted percentage,
        // which tells a stop that was not set from one that was ignored.
        const bool heard = AbortOperations.load();
        // The flag is global, so it must drop before the next case makes its reference run;
        // otherwise that run would be cut short too.
        AbortOperations = false;
        EXPECT_TRUE(heard) << "the stop was never set";
        EXPECT_NE(stopped, finished);
    }
}

// Bool() supplies false and true, so the whole table runs once with pictures in memory and once in
// temporary files, where rows are reached in another way.
INSTANTIATE_TEST_SUITE_P(Storage, OperationsStop, ::testing::Bool(), StorageName);

}  // namespace
}  // namespace trovane
