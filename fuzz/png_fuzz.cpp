// Feeds the PNG reader arbitrary bytes. The last byte picks the options: bit 0 native pixel
// formats, bit 1 compositing onto the background instead of an alpha mask.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/lib/png_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 2) return 0;
    const std::uint8_t options = data[size - 1];
    --size;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.NativePixelFormat = (options & 1) != 0;
    // Decoding is checked on pictures the fuzzer's memory holds (a one-bit file grows 32-fold
    // into 24-bit pixels and a mask): the parameters-only read first.
    constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 24;
    ReadPNGStream(stream, t.bitmap, t.params, t.progress, true, t.mask, true);
    if (t.abort || std::int64_t{t.params.Width} * t.params.Height > kFuzzMaxPixels) return 0;
    stream.SetPosition(0);
    ReadPNGStream(stream, t.bitmap, t.params, t.progress, false, t.mask, (options & 2) != 0);
    if (t.abort) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false) + fuzz::SumMaskEnds(t.mask.get()));
}
