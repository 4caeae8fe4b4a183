/*
 * Converts a packed DIB held in one byte vector into a QImage and puts it on Qt's clipboard when
 * the platform clipboard service is handed one. The converter reads the header, rejects sizes and
 * formats it cannot handle, checks that the colour table and all rows fit in the block, and then
 * copies pixel by pixel. A null image is its one failure value, which the installed sink turns
 * into false.
 */
#include "app/ui/clipboard_sink.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstring>

#include "platform/byte_order.h"
#include "platform/clipboard.h"

namespace trovane {

namespace {

constexpr std::uint32_t BI_RGB = 0;
constexpr std::int64_t kMaxSide = 1 << 20;  // keeps stride x height within 64 bits

}  // namespace

QImage DibToQImage(const std::vector<std::uint8_t>& dib) {
    const std::int64_t size = static_cast<std::int64_t>(dib.size());
    if (size < 40) return {};
    const std::uint8_t* d = dib.data();
    const std::int64_t header = le32(d);
    const std::int64_t width = static_cast<std::int32_t>(le32(d + 4));
    const std::int64_t signed_height = static_cast<std::int32_t>(le32(d + 8));
    const int bits = le16(d + 14);
    const std::uint32_t compression = le32(d + 16);
    std::int64_t colours = le32(d + 32);
    // A negative height marks rows stored top first. The negation is done in 64 bits, so even the
    // lowest 32-bit value has a positive counterpart, which the side limit then rejects.
    const bool top_down = signed_height < 0;
    const std::int64_t height = top_down ? -signed_height : signed_height;
    if (header < 40 || header > size || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide || compression != BI_RGB)
        return {};
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return {};
    if (bits <= 8) {
        // Zero stands for a full table and a larger count is cut to it: 8 bits give at most 256
        // entries.
        if (colours == 0 || colours > (std::int64_t{1} << bits)) colours = std::int64_t{1} << bits;
    } else {
        colours = 0;
    }
    const std::int64_t table = header;
    const std::int64_t pixels = table + colours * 4;
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    const std::int64_t stride = (width * bits + 31) / 32 * 4;
    if (pixels > size || stride * height > size - pixels) return {};

    QList<QRgb> palette;
    for (std::int64_t i = 0; i < colours; ++i) {
        const std::uint8_t* c = d + table + i * 4;
        palette.push_back(qRgb(c[2], c[1], c[0]));
    }
    // A table may be shorter than the pixel values allow; an index past its end gives black.
    auto entry = [&](unsigned index) -> QRgb {
        return index < static_cast<unsigned>(palette.size()) ? palette[index] : qRgb(0, 0, 0);
    };

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up data keeps the last row first: with height 3, output row 0 comes from stored
        // row 2.
        const std::int64_t stored = top_down ? y : height - 1 - y;
        const std::uint8_t* row = d + pixels + stored * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < width; ++x) {
            switch (bits) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            case 1: out[x] = entry((row[x >> 3] >> (7 - (x & 7))) & 1); break;
            case 4: out[x] = entry((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4); break;
            case 8: out[x] = entry(row[x]); break;
            case 24: out[x] = qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
            default: out[x] = qRgb(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]); break;
            }
        }
    }
    return image;
}

void InstallClipboardSink() {
    platform::SetClipboardSink([](const std::vector<std::uint8_t>& packed_dib) {
        const QImage image = DibToQImage(packed_dib);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (image.isNull() || clipboard == nullptr) return false;
        clipboard->setImage(image);
        return true;
    });
}

}  // namespace trovane
