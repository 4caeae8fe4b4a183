/*
 * Builds a complete little-endian DNG file in memory from a few settings, with computed pixel
 * values, so tests need no camera files. The build method lays the file out as header, directory,
 * values too long for their entries, sensor data and, on request, a preview directory with its
 * pixels. Offsets are worked out before anything is written, so the sizes used for the layout and
 * the bytes appended later must agree. The sample method supplies the sensor values and can also
 * give a test the value to expect at a pixel.
 */
#pragma once
// A small DNG generator for the camera RAW tests and benchmark: a 16-bit RGGB colour-filter
// TIFF with the DNG tags LibRaw needs (version, colour matrix, neutral, white level).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace trovane::fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Dng {
    int w = 64, h = 48;
    std::string make = "Trovane", model = "Test CFA";
    int white = 4095;
    bool grey = false;       // a grey scene seen by a camera whose primaries are sRGB's
    bool photo = false;      // repeating ramps over the whole range instead of one gentle ramp
    bool thumbnail = false;  // a second directory: a 16 x 12 8-bit RGB preview
    // Sensor value at (x, y) for the filter colour there (0 red, 1 green, 2 blue).
    int sample(int x, int y) const {
        // This choice has to match the filter pattern stored under tag 33422: red at even x and y,
        // blue at odd x and y, green elsewhere.
        const int c = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
        // The photo ramp wraps at 3500 and adds 300 in alternate 64 x 64 tiles, so it peaks at 64
        // + 3499 + 300 = 3863, below the default white level.
        const int base = photo ? 64 + (x * 3 + y * 5) % 3500 + ((x / 64 + y / 64) % 2) * 300
                               : 900 + 25 * x + 30 * y;
        if (grey) return std::min(white, base);
        // Red sits 60 above the ramp and blue 40 below: with the defaults (0, 0) gives 960 and (1,
        // 1) gives 900 + 55 - 40 = 915. Larger pictures level off at white.
        return std::min(white, base + (c == 0 ? 60 : c == 2 ? -40 : 0));
    }
    Bytes build() const {
        struct E {
            std::uint16_t tag, type;
            std::uint32_t count;
            Bytes data;  // the value bytes (little-endian)
        };
        auto u16 = [](std::initializer_list<int> v) {
            Bytes b(2 * v.size());
            std::size_t i = 0;
            for (int x : v) put_le16(b.data() + 2 * i++, static_cast<std::uint32_t>(x));
            return b;
        };
        auto u32 = [](std::initializer_list<std::int64_t> v) {
            Bytes b(4 * v.size());
            std::size_t i = 0;
            // Negative matrix numerators become two's complement here, which is how the signed
            // rational type stores them.
            for (std::int64_t x : v) put_le32(b.data() + 4 * i++, static_cast<std::uint32_t>(x));
            return b;
        };
        auto text = [](const std::string& s) {
            Bytes b(s.begin(), s.end());
            b.push_back(0);
            return b;
        };
        const std::int64_t data_bytes = std::int64_t{w} * h * 2;
        // Entries must stay in ascending tag order, as TIFF requires, and tag 273 must stay at
        // index 8, because its offset is filled in by position further down.
        std::vector<E> e = {
            {254, 4, 1, u32({0})},
            {256, 4, 1, u32({w})},
            {257, 4, 1, u32({h})},
            {258, 3, 1, u16({16})},
            {259, 3, 1, u16({1})},
            {262, 3, 1, u16({32803})},  // colour filter array
            {271, 2, 0, text(make)},
            {272, 2, 0, text(model)},
            {273, 4, 1, u32({0})},  // the data offset, set below
            {277, 3, 1, u16({1})},
            {278, 4, 1, u32({h})},
            {279, 4, 1, u32({data_bytes})},
            {284, 3, 1, u16({1})},
            {33421, 3, 2, u16({2, 2})},
            {33422, 1, 4, Bytes{0, 1, 1, 2}},  // red, green / green, blue
            {50706, 1, 4, Bytes{1, 4, 0, 0}},  // DNG version 1.4
            {50708, 2, 0, text(make + " " + model)},
            {50717, 4, 1, u32({white})},
            {50721, 10, 9,
             grey ? u32({32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415,
                         10000, 557, 10000, -2040, 10000, 10570, 10000})
                  : u32({10000, 10000, 0, 10000, 0, 10000, 0, 10000, 10000, 10000, 0, 10000, 0,
                         10000, 0, 10000, 10000, 10000})},
            {50728, 5, 3, u32({1, 1, 1, 1, 1, 1})},
            {50778, 3, 1, u16({21})},  // D65
        };
        // Text entries start with count 0 and get their real length here, including the
        // terminating zero.
        for (E& x : e)
            if (x.type == 2) x.count = static_cast<std::uint32_t>(x.data.size());
        // The directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one.
        // With 21 entries the long values start at 8 + 2 + 252 + 4 = 266.
        const std::size_t ifd = 8, blobs_at = ifd + 2 + 12 * e.size() + 4;
        Bytes blobs;
        for (E& x : e)
            if (x.data.size() > 4) {
                // Values over 4 bytes do not fit in an entry and move here, each padded to an even
                // length so that the next offset is even.
                blobs.insert(blobs.end(), x.data.begin(), x.data.end());
                if (blobs.size() % 2 != 0) blobs.push_back(0);
            }
        const std::size_t data_at = blobs_at + blobs.size();
        // The placeholder was also 4 bytes, so setting the offset now does not shift the layout.
        // The default settings give 266 + 132 = 398.
        e[8].data = u32({static_cast<std::int64_t>(data_at)});
        Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
        // The added bytes are zero, so the link to a next directory reads as none unless the
        // preview sets it, and short inline values are already padded.
        f.resize(blobs_at);
        put_le16(f.data() + ifd, static_cast<std::uint32_t>(e.size()));
        std::size_t blob = blobs_at;
        for (std::size_t i = 0; i < e.size(); ++i) {
            std::uint8_t* p = f.data() + ifd + 2 + 12 * i;
            put_le16(p, e[i].tag);
            put_le16(p + 2, e[i].type);
            put_le32(p + 4, e[i].count);
            if (e[i].data.size() <= 4) {
                std::memcpy(p + 8, e[i].data.data(), e[i].data.size());
            } else {
                put_le32(p + 8, static_cast<std::uint32_t>(blob));
                // Advances by the same padded length as when the values were collected; otherwise
                // all later offsets would be wrong.
                blob += e[i].data.size() + e[i].data.size() % 2;
            }
        }
        f.insert(f.end(), blobs.begin(), blobs.end());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = sample(x, y);
                f.insert(f.end(),
                         {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
            }
        if (thumbnail) {
            // The preview directory, then its pixels: red rising to the right, blue 200.
            const std::size_t at = f.size() + f.size() % 2;
            f.resize(at);
            // Links the first directory to the preview through the 4 bytes after its last entry.
            put_le32(f.data() + ifd + 2 + 12 * e.size(), static_cast<std::uint32_t>(at));
            const std::uint32_t entries[][3] = {{254, 4, 1},           {256, 4, 16}, {257, 4, 12},
                                                {258, 3, 8},           {259, 3, 1},  {262, 3, 2},
                                                {273, 4, 0},           {277, 3, 3},  {278, 4, 12},
                                                {279, 4, 16 * 12 * 3}, {284, 3, 1}};
            const std::size_t n = sizeof entries / sizeof entries[0];
            // The preview pixels follow its 11 entries directly, at + 2 + 132 + 4, and tag 273
            // receives this offset in place of its 0.
            const std::size_t pixels = at + 2 + 12 * n + 4;
            f.resize(pixels);
            put_le16(f.data() + at, static_cast<std::uint32_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
                std::uint8_t* p = f.data() + at + 2 + 12 * i;
                put_le16(p, entries[i][0]);
                put_le16(p + 2, entries[i][1]);
                put_le32(p + 4, 1);
                const std::uint32_t v =
                    entries[i][0] == 273 ? static_cast<std::uint32_t>(pixels) : entries[i][2];
                if (entries[i][1] == 3)
                    put_le16(p + 8, v);
                else
                    put_le32(p + 8, v);
            }
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    f.insert(f.end(), {static_cast<std::uint8_t>(x * 16), 60, 200});
        }
        return f;
    }
};

}  // namespace trovane::fixtures
