// ReadPCX and ReadDCX on arbitrary bytes. The last byte selects the options: bit 0 parameters
// only, bit 1 the bytes as a DCX, bits 2-4 the DCX page to read.
#include <cstdint>

#include "io/io_params.h"
#include "io/pcx_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);  // rows in memory: the fuzzer watches every access
    TIOParamsVals params(nullptr);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    const bool params_only = (options & 1) != 0;
    if ((options & 2) != 0) {
        params.DcxImageIndex = (options >> 2) & 7;
        ReadDCX(stream, bitmap, params, progress, params_only);
    } else {
        ReadPCX(stream, bitmap, params, static_cast<std::int64_t>(size), progress, params_only);
    }
    if (abort || bitmap.IsEmpty()) return 0;
    // The ends of every row and the whole of the first and last: cheap enough for large
    // pictures, and every row is touched.
    unsigned sum = 0;
    const int n = bitmap.RowLen();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        sum += row[0] + row[n - 1];
        if (y == 0 || y == bitmap.Height() - 1)
            for (int i = 0; i < n; ++i) sum += row[i];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
