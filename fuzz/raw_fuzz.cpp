// ReadRAW on arbitrary bytes (camera RAW files, CRW heaps). The last byte selects the options:
// bit 0 parameters only, bit 1 48-bit output, bit 2 half size, bit 3 embedded thumbnail.
// LibRaw is built with OpenMP: run it with OMP_NUM_THREADS=1, or each input wakes a thread per
// core.
#include <cstdint>

#include "io/io_params.h"
#include "io/lib/raw_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    // A header may claim a sensor of up to 2^27 pixels; 2^16 keeps each run quick.
    RawMaxPixels = std::int64_t{1} << 16;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);  // rows in memory: the fuzzer watches every access
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = (options & 2) != 0;
    params.RawHalfSize = (options & 4) != 0;
    params.RawLoadEmbeddedThumbnail = (options & 8) != 0;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    try {
        ReadRAW(stream, bitmap, params, progress, (options & 1) != 0);
    } catch (const std::exception&) {
        return 0;  // the picture model's exceptions pass to the caller
    }
    if (abort || bitmap.IsEmpty()) return 0;
    unsigned sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < bitmap.RowLen(); ++i) sum += row[i];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
