// ReadJ2000 on arbitrary bytes (JP2 files and bare code streams). The last byte selects the
// options: bit 0 parameters only.
#include <cstdint>

#include "fuzz/fuzz_kit.h"
#include "io/lib/j2k_codec.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    // Headers may ask the decoder for up to 2^27 samples; 2^22 keeps each run quick and
    // still reaches every decoding path.
    J2kMaxSamples = std::int64_t{1} << 22;
    const std::uint8_t options = size > 0 ? data[size - 1] : 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    fuzz::ReadTarget t;
    ReadJ2000(stream, t.bitmap, t.params, t.progress, (options & 1) != 0);
    if (t.abort || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false));
}
