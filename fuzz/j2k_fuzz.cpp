// ReadJ2000 on arbitrary bytes (JP2 files and bare code streams). The last byte selects the
// options: bit 0 parameters only.
#include <cstdint>

#include "io/io_params.h"
#include "io/lib/j2k_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    // Headers may ask the decoder for up to 2^27 samples; 2^22 keeps each run quick and
    // still reaches every decoding path.
    J2kMaxSamples = std::int64_t{1} << 22;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);  // rows in memory: the fuzzer watches every access
    TIOParamsVals params(nullptr);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    ReadJ2000(stream, bitmap, params, progress, (options & 1) != 0);
    if (abort || bitmap.IsEmpty()) return 0;
    unsigned sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < bitmap.RowLen(); ++i) sum += row[i];
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
