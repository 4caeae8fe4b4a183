// ReadTIFF on arbitrary bytes. The last byte selects the options: bit 0 parameters only,
// bit 1 native pixel formats, bit 2 no alpha mask, bits 3-4 the page index.
#include <cstdint>
#include <memory>

#include "io/io_params.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);  // rows in memory: the fuzzer watches every access
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = (options & 2) != 0;
    params.TiffImageIndex = options >> 3 & 3;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    std::int32_t pages = 0;
    ReadTIFF(&bitmap, stream, pages, &params, progress, (options & 1) != 0, mask, true,
             (options & 4) != 0, false);
    if (abort || bitmap.IsEmpty()) return 0;
    unsigned sum = 0;
    const int height = bitmap.Height(), row_len = bitmap.RowLen();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < row_len; ++i) sum += row[i];
    }
    if (mask)
        for (int y = 0; y < mask->Height(); ++y) {
            const std::uint8_t* row = mask->ScanLine(y);
            for (int x = 0; x < mask->Width(); ++x) sum += row[x];
        }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
