// Feeds the marker walks and the metadata holders arbitrary bytes: the ICC chunk joiner, the
// datastream length, and the IPTC loader (as an APP13 segment and as a TIFF block), then packs
// the records again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/io_params.h"
#include "io/jpeg_markers.h"
#include "io/lib/jpeg_codec.h"
#include "picture/streams.h"

using namespace trovane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 24)) return 0;
    TPxMemStream stream(data, static_cast<std::int64_t>(size));
    TIOParamsVals params;
    ReadJPEGICCProfile(stream, params);
    const std::int32_t length = JPEGStreamLength(stream);
    if (length < 0 || length > static_cast<std::int32_t>(size)) __builtin_trap();

    TPxIPTCInfoList iptc;
    iptc.LoadFromStandardBuffer(data, static_cast<std::int32_t>(size));
    unsigned sum = 0;
    for (int i = 0; i < iptc.GetCount(); ++i)
        for (std::int32_t k = 0; k < iptc.GetSize(i); ++k) sum += iptc.GetData(i)[k];
    std::vector<std::uint8_t> packed;
    std::int32_t packed_length = 0;
    iptc.SaveToStandardBuffer(packed, packed_length, true);
    TPxIPTCInfoList again;
    again.LoadFromStandardBuffer(packed.data(), packed_length);
    if (again.GetCount() > iptc.GetCount()) __builtin_trap();
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
