// ReadICO and ReadCUR on arbitrary bytes. The last byte selects the options: bit 0 parameters
// only, bit 1 the cursor reader, bit 2 no mask, bits 4-5 the image index, bit 6 a black
// background.
#include <cstdint>
#include <memory>

#include "io/ico_codec.h"
#include "io/io_params.h"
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
    params.IcoImageIndex = params.CurImageIndex = (options >> 4) & 3;
    if (options & 64) params.IcoBackgroundColor = params.CurBackgroundColor = TRGB{0, 0, 0};
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::unique_ptr<TPxMask> mask;
    if (options & 2)
        ReadCUR(stream, bitmap, params, progress, (options & 1) != 0, mask, (options & 4) != 0);
    else
        ReadICO(stream, bitmap, params, progress, (options & 1) != 0, mask, (options & 4) != 0);
    if (abort || bitmap.IsEmpty()) return 0;
    unsigned sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int i = 0; i < bitmap.RowLen(); ++i) sum += row[i];
    }
    if (mask)
        for (int y = 0; y < mask->Height(); ++y)
            for (int x = 0; x < mask->Width(); ++x)
                sum += static_cast<unsigned>(mask->GetPixel(x, y));
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
