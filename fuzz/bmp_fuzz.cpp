// ReadBMP on arbitrary bytes. The last byte selects the options: bit 0 parameters only,
// bit 1 palette pictures (NativePixelFormat), bit 2 no alpha mask.
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/bmp_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.NativePixelFormat = (options & 2) != 0;
    ReadBMP(stream, t.bitmap, 0, t.params, t.progress, (options & 1) != 0, t.mask,
            (options & 4) != 0);
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, true) + fuzz::SumMaskEnds(t.mask.get()));
}
