// Content detection over arbitrary bytes: every content test runs on hostile data.
#include <cstddef>
#include <cstdint>

#include "io/format_detect.h"
#include "io/format_registry.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    trovane::TPxMemStream stream(data, static_cast<std::int64_t>(size));
    // The last byte picks a start position, so the tests also run from inside the data.
    const std::int64_t start = size > 0 ? data[size - 1] % 4 : 0;
    stream.SetPosition(start);
    const trovane::TPxFormatId id = trovane::DetectStreamFormat(stream);
    if (stream.Position() != start) __builtin_trap();
    if (id < trovane::fidNone || id > trovane::kMaxBuiltInFormatId) __builtin_trap();
    stream.SetPosition(0);
    trovane::IsDNG(stream);
    trovane::SearchJPEGStart(stream);
    return 0;
}
