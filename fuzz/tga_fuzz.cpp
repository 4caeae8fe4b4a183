// ReadTGA on arbitrary bytes. The last byte selects the options: bit 0 parameters only, bit 1
// no alpha mask.
#include <cstdint>
#include <memory>

#include "io/io_params.h"
#include "io/tga_codec.h"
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
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    ReadTGA(stream, bitmap, params, progress, (options & 1) != 0, mask, (options & 2) != 0);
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
    if (mask)
        for (int y = 0; y < mask->Height(); ++y) sum += mask->ScanLine(y)[0] + mask->ScanLine(y)[mask->RowLen() - 1];
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
