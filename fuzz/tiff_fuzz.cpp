// ReadTIFF on arbitrary bytes. The last byte selects the options: bit 0 parameters only,
// bit 1 native pixel formats, bit 2 no alpha mask, bits 3-4 the page index.
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/tiff_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.NativePixelFormat = (options & 2) != 0;
    t.params.TiffImageIndex = options >> 3 & 3;
    std::int32_t pages = 0;
    ReadTIFF(&t.bitmap, stream, pages, &t.params, t.progress, (options & 1) != 0, t.mask, true,
             (options & 4) != 0, false);
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false) + fuzz::SumMask(t.mask.get()));
}
