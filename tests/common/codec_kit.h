#pragma once
// What the tests of one codec's reader and writer share: a read of bytes in memory with its
// abort flag and the check that refused, a writer's output as bytes, a striped source picture
// and the colours of a picture.

#include <cstdint>
#include <memory>

#include "common/test_kit.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace trovane::testkit {

struct Decoded {
    bool aborted = false;
    const char* refusal = nullptr;  // TPxIOProgress::Refusal after the read
    TPxBitmap bitmap;
    TIOParamsVals params{nullptr};
    std::unique_ptr<TPxMask> mask;
};

// Read(stream, progress) reads file into d from a memory stream; pictures stay in memory.
template <class Read>
void decode_with(const Bytes& file, Decoded& d, Read read) {
    TPxMemStream s(file.data(), static_cast<std::int64_t>(file.size()));
    TPxIOProgress progress;
    progress.AbortFlag = &d.aborted;
    d.bitmap.SetMemoryThreshold(INT64_MAX);
    read(s, progress);
    d.refusal = progress.Refusal;
}

// What Write(stream, progress) put in a memory stream; aborted, when given, its abort flag.
template <class Write>
Bytes encode_with(Write write, bool* aborted = nullptr) {
    platform::TMemoryStream s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    write(s, progress);
    if (aborted != nullptr) *aborted = abort;
    const auto* p = static_cast<const std::uint8_t*>(s.Memory());
    return Bytes(p, p + s.Size());
}

// Red, green, blue bytes of every pixel, top row first.
inline Bytes rgb_of(const TPxBitmap& b) {
    Bytes out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TRGB c = b.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// A picture of stripes in `colors` colours (0: a smooth ramp of many colours).
inline void fill_source(TPxBitmap& b, int w, int h, int colors) {
    b.SetMemoryThreshold(INT64_MAX);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (colors == 0) {
                b.SetPixelRGB(
                    x, y,
                    TRGB{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 9),
                         static_cast<std::uint8_t>(x * y)});
                continue;
            }
            const int k = (x / 3 + y / 2) % colors;
            b.SetPixelRGB(
                x, y,
                TRGB{static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(255 - k * 19),
                     static_cast<std::uint8_t>(k * 91)});
        }
}

}  // namespace trovane::testkit
