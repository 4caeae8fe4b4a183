// Feeds the PNG reader arbitrary bytes. The last byte picks the options: bit 0 native pixel
// formats, bit 1 compositing onto the background instead of an alpha mask.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/io_params.h"
#include "io/lib/png_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"

using namespace trovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t options = data[size - 1];
    --size;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TIOParamsVals params;
    params.NativePixelFormat = (options & 1) != 0;
    TPxBitmap bitmap;
    std::unique_ptr<TPxMask> mask;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    // Decoding is checked on pictures the fuzzer's memory holds (a one-bit file grows 32-fold
    // into 24-bit pixels and a mask): the parameters-only read first.
    constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 24;
    ReadPNGStream(stream, bitmap, params, progress, true, mask, true);
    if (abort || std::int64_t{params.Width} * params.Height > kFuzzMaxPixels) return 0;
    stream.SetPosition(0);
    ReadPNGStream(stream, bitmap, params, progress, false, mask, (options & 2) != 0);
    if (abort) return 0;
    unsigned sum = 0;
    const int bytes = (bitmap.Width() * bitmap.BitCount() + 7) / 8;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bytes; ++x) sum += row[x];
        if (mask && mask->Height() == bitmap.Height()) sum += mask->ScanLine(y)[0];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
