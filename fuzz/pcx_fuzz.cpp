// ReadPCX and ReadDCX on arbitrary bytes. The last byte selects the options: bit 0 parameters
// only, bit 1 the bytes as a DCX, bits 2-4 the DCX page to read.
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/pcx_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    const bool params_only = (options & 1) != 0;
    if ((options & 2) != 0) {
        t.params.DcxImageIndex = (options >> 2) & 7;
        ReadDCX(stream, t.bitmap, t.params, t.progress, params_only);
    } else {
        ReadPCX(stream, t.bitmap, t.params, static_cast<std::int64_t>(size), t.progress,
                params_only);
    }
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, true));
}
