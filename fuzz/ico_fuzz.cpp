// ReadICO and ReadCUR on arbitrary bytes. The last byte selects the options: bit 0 parameters
// only, bit 1 the cursor reader, bit 2 no mask, bits 4-5 the image index, bit 6 a black
// background.
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/ico_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    t.params.IcoImageIndex = t.params.CurImageIndex = (options >> 4) & 3;
    if (options & 64) t.params.IcoBackgroundColor = t.params.CurBackgroundColor = TRGB{0, 0, 0};
    const bool params_only = (options & 1) != 0, no_mask = (options & 4) != 0;
    if (options & 2)
        ReadCUR(stream, t.bitmap, t.params, t.progress, params_only, t.mask, no_mask);
    else
        ReadICO(stream, t.bitmap, t.params, t.progress, params_only, t.mask, no_mask);
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false) + fuzz::SumMask(t.mask.get()));
}
