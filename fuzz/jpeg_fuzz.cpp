// Feeds the JPEG reader arbitrary bytes. The last byte picks the options: bit 0 a reduced
// read, bit 1 native pixel formats, bit 2 raw RGB, bit 3 CMYK inversion.
#include <cstddef>
#include <cstdint>

#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"

using namespace trovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t options = data[size - 1];
    --size;
    // Decoding is checked on pictures the fuzzer's memory holds; the parameters-only read first.
    constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 24;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TIOParamsVals params;
    params.JpegScale = (options & 1) ? pxjsHalf : pxjsFull;
    params.NativePixelFormat = (options & 2) != 0;
    TPxBitmap bitmap;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    try {
        ReadJPEGStream(stream, nullptr, bitmap, params, progress,
                       {.ParamsOnly = true, .ReadMeta = true, .DropICC = true});
        if (abort || std::int64_t{params.Width} * params.Height > kFuzzMaxPixels) return 0;
        stream.SetPosition(0);
        ReadJPEGStream(stream, nullptr, bitmap, params, progress,
                       {.RawRGB = (options & 4) != 0,
                        .ReadMeta = true,
                        .InvertCMYK = (options & 8) != 0,
                        .DropICC = true});
    } catch (const EPxJpegException&) {
        return 0;
    }
    if (abort) return 0;
    unsigned sum = 0;
    const int bytes = bitmap.Width() * bitmap.BitCount() / 8;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bytes; ++x) sum += row[x];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
