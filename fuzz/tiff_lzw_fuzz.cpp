// The TIFF LZW decoder on arbitrary bytes: byte 0 gives the row length (1..256 bytes), the
// rest is one strip, decoded row by row until it ends or fails.
#include <cstdint>
#include <vector>

#include "io/tiff_lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 2) return 0;
    const std::int32_t row_bytes = 1 + data[0];
    // The strip in a buffer of exactly its size: a read past it is seen.
    const std::vector<std::uint8_t> strip(data + 1, data + size);
    TiffLzwDecoderState* state = nullptr;
    unsigned sum = 0;
    // Past its end a strip gives zeroed rows only: a few hundred rows see every path.
    const std::size_t rows = 512;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = TiffLzwDecompress(
            strip.data(), static_cast<std::int64_t>(strip.size()), row_bytes, state);
        if (row == nullptr) break;
        for (std::int32_t i = 0; i < row_bytes; ++i) sum += row[i];
    }
    TiffLzwDecompress(nullptr, 0, 0, state);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
