// The CCITT fax decoders on arbitrary bytes. Bytes 0-1 give the row width (little-endian,
// 1..4096); the last byte selects the coding (bits 0-1: modified Huffman, byte-aligned
// modified Huffman, Group 3 two-dimensional, Group 4) and the fill order (bit 2).
#include <cstdint>
#include <vector>

#include "io/ccitt_fax.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 3) return 0;
    const std::int32_t width = 1 + ((data[0] | data[1] << 8) & 0xFFF);
    const std::uint8_t options = data[size - 1];
    const int fill_order = (options & 4) != 0 ? 2 : 1;
    // The coded bytes sit in a buffer of exactly their size: a read past them is seen.
    const std::vector<std::uint8_t> coded(data + 2, data + size - 1);
    const std::int64_t n = static_cast<std::int64_t>(coded.size());
    const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8);
    std::vector<std::uint8_t> row(bytes), ref(bytes, 0xFF);
    std::int64_t bit = 0, byte_pos = 0;
    unsigned sum = 0;
    for (int y = 0; y < 64 && bit < 8 * n && byte_pos < n; ++y) {
        switch (options & 3) {
        case 0: bit = DecodeCCITTMHLine(row.data(), coded.data(), n, width, bit, fill_order); break;
        case 1:
            byte_pos += DecodeCCITTAlignedLine(row.data(), coded.data() + byte_pos, n - byte_pos,
                                               width, fill_order);
            if (byte_pos == 0) byte_pos = n;
            break;
        default:
            bit = DecodeCCITT2DLine(row.data(), coded.data(), n, width, ref.data(), bit, fill_order,
                                    (options & 3) == 2);
            break;
        }
        for (std::uint8_t b : row) sum += b;
    }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
