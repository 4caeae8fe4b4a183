// The GIF LZW decoder on arbitrary image data; what it decodes is coded again and must decode
// to the same indexes. The first three bytes give the width, the height (1..256 each) and the
// interlacing (bit 0); the rest is the code-size byte and the sub-blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/gif_lzw.h"
#include "picture/streams.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 4) return 0;
    const int w = data[0] + 1;
    const int h = data[1] + 1;
    const bool interlaced = (data[2] & 1) != 0;
    const std::uint8_t m = data[3];
    TPxMemStream stream(data + 3, static_cast<std::int64_t>(size - 3));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h), 0);
    GifLzwDecompress(stream, h, w, interlaced, pixels.data());
    if (stream.Position() == 0) return 0;
    // Indexes past the code size cannot be coded at that size: keep them within it.
    const int bits = m < 2 ? 2 : (m > 8 ? 8 : m);
    for (auto& p : pixels) p &= static_cast<std::uint8_t>((1u << bits) - 1);
    platform::TMemoryStream coded;
    GifLzwCompress(coded, h, w, interlaced, pixels.data(), bits);
    std::vector<std::uint8_t> again(pixels.size(), 0xAB);
    coded.SetPosition(0);
    GifLzwDecompress(coded, h, w, interlaced, again.data());
    if (coded.Position() != coded.Size() || again != pixels) std::abort();
    return 0;
}
