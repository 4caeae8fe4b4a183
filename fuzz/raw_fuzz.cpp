// ReadRAW on arbitrary bytes (camera RAW files, CRW heaps). The last byte selects the options:
// bit 0 parameters only, bit 1 48-bit output, bit 2 half size, bit 3 embedded thumbnail.
// LibRaw is built with OpenMP: run it with OMP_NUM_THREADS=1, or each input wakes a thread per
// core.
#include <cstdint>
#include <exception>

#include "fuzz/fuzz_kit.h"
#include "io/lib/raw_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    // A header may claim a sensor of up to 2^27 pixels; 2^16 keeps each run quick.
    RawMaxPixels = std::int64_t{1} << 16;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.NativePixelFormat = (options & 2) != 0;
    t.params.RawHalfSize = (options & 4) != 0;
    t.params.RawLoadEmbeddedThumbnail = (options & 8) != 0;
    try {
        ReadRAW(stream, t.bitmap, t.params, t.progress, (options & 1) != 0);
    } catch (const std::exception&) {
        return 0;  // the picture model's exceptions pass to the caller
    }
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false));
}
