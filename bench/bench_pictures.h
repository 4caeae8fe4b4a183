#pragma once
// The synthetic pictures and the output sink the benchmark programs share.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "platform/stream.h"

namespace trovane::bench {

// Peak resident set size of this process in bytes (VmHWM), -1 when unknown.
inline double PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the present resident size.
inline void ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Smooth gradients, rings and deterministic grain of 2^grain_bits levels centred on zero:
// compresses and quantizes like a photograph, unlike a flat or purely random picture.
inline void synthesise_photo(TPxBitmap& b, int width, int height, int grain_bits) {
    b.SetLocation(pxMemory);
    b.Allocate(width, height, pxRGB24);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> (32 - grain_bits)) - (1 << (grain_bits - 1));
            const int cx = x - width / 2, cy = y - height / 2;
            const int ring = ((cx * cx + cy * cy) >> 12) & 255;
            row[3 * x + 0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(ring + grain, 0, 255));
            row[3 * x + 2] =
                static_cast<std::uint8_t>(std::clamp(y * 255 / height + grain, 0, 255));
        }
    }
}

// Collects what a writer writes; reserve ahead so that the timing holds no regrowth.
class VectorStream : public platform::TStream {
public:
    std::vector<std::uint8_t> bytes;
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override {
        return static_cast<std::int64_t>(bytes.size());
    }
};

// A binary PPM of an RGB24 picture, so that outside tools can be timed on the same pixels.
inline void save_ppm(const TPxBitmap& picture, const std::string& name) {
    const int width = picture.Width(), height = picture.Height();
    std::ofstream ppm(name, std::ios::binary);
    ppm << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> rgb(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            rgb[3 * x + 0] = static_cast<char>(row[3 * x + 2]);
            rgb[3 * x + 1] = static_cast<char>(row[3 * x + 1]);
            rgb[3 * x + 2] = static_cast<char>(row[3 * x + 0]);
        }
        ppm.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    }
}

inline void save_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace trovane::bench
