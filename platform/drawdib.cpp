/*
 * Draws DIBs in software: the header is validated first, then each destination pixel is mapped
 * back to a source pixel, decoded to red, green and blue, and passed to the device context.
 * Handles come from DrawDibOpen and stay owned by a locked list until DrawDibClose; drawing itself
 * takes no lock, so a handle must not be closed while it is in use.
 */
#include "platform/drawdib.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/byte_order.h"

namespace trovane::platform {

struct TDrawDib {
    int draws = 0;
};

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;

// A channel of a bit-field mask, taken to 8 bits.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
    // An absent channel reads as 0; without this test countr_zero would give 32, an invalid shift
    // for a 32-bit value.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const std::uint32_t c = (v & mask) >> shift;
    // Wide channels lose their low bits, narrow ones are shifted up with zeros below: the 5-bit
    // value 31 becomes 248.
    return static_cast<std::uint8_t>(bits >= 8 ? c >> (bits - 8) : c << (8 - bits));
}

}  // namespace

namespace {
std::mutex g_handles_lock;
std::vector<std::unique_ptr<TDrawDib>>& open_handles() {
    static std::vector<std::unique_ptr<TDrawDib>> handles;
    return handles;
}
}  // namespace

HDRAWDIB DrawDibOpen() {
    std::lock_guard lock(g_handles_lock);
    open_handles().push_back(std::make_unique<TDrawDib>());
    return open_handles().back().get();
}

bool DrawDibClose(HDRAWDIB Handle) {
    std::lock_guard lock(g_handles_lock);
    auto& handles = open_handles();
    // The handle is only compared, not dereferenced, so an unknown pointer simply answers false.
    const auto it = std::find_if(handles.begin(), handles.end(),
                                 [&](const auto& h) { return h.get() == Handle; });
    if (it == handles.end()) return false;
    handles.erase(it);
    return true;
}

int DrawDibRealize(HDRAWDIB Handle, TDeviceContext* DC, bool) {
    return Handle != nullptr && DC != nullptr ? 0 : -1;
}

bool DrawDibDraw(HDRAWDIB Handle, TDeviceContext* DC, int XDst, int YDst, int DXDst, int DYDst,
                 const std::uint8_t* Header, std::int64_t HeaderSize, const std::uint8_t* Bits,
                 int XSrc, int YSrc, int DXSrc, int DYSrc, unsigned) {
    if (Handle == nullptr || DC == nullptr || Header == nullptr || Bits == nullptr ||
        HeaderSize < 40)
        return false;
    const std::uint32_t size = le32(Header);
    const auto width = static_cast<std::int32_t>(le32(Header + 4));
    const auto height = static_cast<std::int32_t>(le32(Header + 8));
    const int bits = le16(Header + 14);
    const std::uint32_t compression = le32(Header + 16);
    const std::uint32_t used = le32(Header + 32);
    if (size < 40 || size > HeaderSize || width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    if (compression != kRgb && !(compression == kBitFields && (bits == 16 || bits == 32)))
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(height));
    // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 units, 32 bytes.
    const std::int64_t row_len = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
    const std::uint8_t* table = Header + size;
    // A count of 0, or one above what the depth can index, means the full table: 4 bits with 0
    // used gives 16 entries. Deeper formats need no table here.
    const std::int64_t colours =
        bits <= 8 ? (used == 0 || used > (1u << bits) ? (1 << bits) : used) : 0;
    // Defaults for 16 bits without bit fields: five bits per channel, the top bit unused.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (compression == kBitFields) {
        if (size + 12 > HeaderSize) return false;
        for (int k = 0; k < 3; ++k)
            masks[k] = le32(Header + 40 + 4 * k);  // after a 40-byte header, or inside a longer one
    }
    if (size + colours * 4 > HeaderSize) return false;
    if (DXDst == -1) DXDst = DXSrc;
    if (DYDst == -1) DYDst = DYSrc;
    // An empty rectangle is a success with nothing drawn, and does not count in draws.
    if (DXDst <= 0 || DYDst <= 0 || DXSrc <= 0 || DYSrc <= 0) return true;

    for (int y = 0; y < DYDst; ++y) {
        const int dy = YDst + y;
        if (dy < 0 || dy >= DC->Height()) continue;
        // Nearest source row, multiplied in 64 bits so large sizes do not overflow: 2 rows
        // stretched to 4 give 0, 0, 1, 1. Rows outside the DIB leave the destination as it was.
        const std::int64_t sy = YSrc + static_cast<std::int64_t>(y) * DYSrc / DYDst;
        if (sy < 0 || sy >= rows) continue;
        // Bottom-up unless the height is negative.
        const std::uint8_t* row = Bits + (height > 0 ? rows - 1 - sy : sy) * row_len;
        for (int x = 0; x < DXDst; ++x) {
            const int dx = XDst + x;
            if (dx < 0 || dx >= DC->Width()) continue;
            const std::int64_t sx = XSrc + static_cast<std::int64_t>(x) * DXSrc / DXDst;
            if (sx < 0 || sx >= width) continue;
            std::uint8_t r = 0, g = 0, b = 0;
            if (bits <= 8) {
                const std::int64_t bit = sx * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, sx = 3 gives bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low nibble.
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index past a shortened table stays black instead of reading beyond it.
                if (index < colours) {
                    const std::uint8_t* q = table + 4 * static_cast<std::int64_t>(index);
                    b = q[0], g = q[1], r = q[2];
                }
            } else if (bits == 24) {
                const std::uint8_t* p = row + sx * 3;
                b = p[0], g = p[1], r = p[2];
            } else {
                const std::uint32_t v = bits == 16 ? le16(row + sx * 2) : le32(row + sx * 4);
                r = channel(v, masks[0]), g = channel(v, masks[1]), b = channel(v, masks[2]);
            }
            DC->SetPixel(dx, dy,
                         static_cast<TColor>(r) | static_cast<TColor>(g) << 8 |
                             static_cast<TColor>(b) << 16);
        }
    }
    ++Handle->draws;
    return true;
}

}  // namespace trovane::platform
