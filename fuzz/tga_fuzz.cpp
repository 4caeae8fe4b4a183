// ReadTGA on arbitrary bytes. The last byte selects the options: bit 0 parameters only, bit 1
// no alpha mask.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_kit.h"
#include "io/tga_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    std::unique_ptr<TPxMask> mask;
    ReadTGA(stream, t.bitmap, t.params, t.progress, (options & 1) != 0, mask, (options & 2) != 0);
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, true) + fuzz::SumMaskEnds(mask.get()));
}
