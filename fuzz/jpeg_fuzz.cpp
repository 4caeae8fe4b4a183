// Feeds the JPEG reader arbitrary bytes. The last byte picks the options: bit 0 a reduced
// read, bit 1 native pixel formats, bit 2 raw RGB, bit 3 CMYK inversion.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/lib/jpeg_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 2) return 0;
    const std::uint8_t options = data[size - 1];
    --size;
    // Decoding is checked on pictures the fuzzer's memory holds; the parameters-only read first.
    constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 24;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.JpegScale = (options & 1) ? pxjsHalf : pxjsFull;
    t.params.NativePixelFormat = (options & 2) != 0;
    try {
        ReadJPEGStream(stream, nullptr, t.bitmap, t.params, t.progress,
                       {.ParamsOnly = true, .ReadMeta = true, .DropICC = true});
        if (t.abort || std::int64_t{t.params.Width} * t.params.Height > kFuzzMaxPixels) return 0;
        stream.SetPosition(0);
        ReadJPEGStream(stream, nullptr, t.bitmap, t.params, t.progress,
                       {.RawRGB = (options & 4) != 0,
                        .ReadMeta = true,
                        .InvertCMYK = (options & 8) != 0,
                        .DropICC = true});
    } catch (const EPxJpegException&) {
        return 0;
    }
    if (t.abort) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false));
}
