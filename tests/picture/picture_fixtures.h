#pragma once
// Fixtures shared by the picture tests: storage-parametrised suites and small pictures.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "picture/bitmap.h"
#include "picture/helpers.h"

namespace trovane {

// Every test of a suite runs once with pictures in memory (false: the default threshold) and
// once with every picture in a temporary file (true).
class StorageTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        m_saved = MemoryThresholdOverride;
        MemoryThresholdOverride = GetParam() ? 0 : -1;
    }
    void TearDown() override { MemoryThresholdOverride = m_saved; }

private:
    std::int64_t m_saved = -1;
};

inline std::string StorageName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "TempFile" : "Memory";
}

// The same, parametrised by the location every picture of at least one byte must get.
class LocationTest : public ::testing::TestWithParam<TPxLocation> {
protected:
    void SetUp() override {
        m_saved = MemoryThresholdOverride;
        MemoryThresholdOverride = GetParam() == pxTempFile ? 0 : 1LL << 40;
    }
    void TearDown() override { MemoryThresholdOverride = m_saved; }

private:
    std::int64_t m_saved = -1;
};

inline std::string LocationName(const ::testing::TestParamInfo<TPxLocation>& info) {
    return info.param == pxMemory ? "Memory" : "TempFile";
}

// A w x h pxRGB24 picture whose pixel (x, y) is f(x, y).
inline std::unique_ptr<TPxBitmap> rgb(int w, int h, const std::function<TRGB(int, int)>& f) {
    auto b = std::make_unique<TPxBitmap>();
    b->Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const TRGB c = f(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    return b;
}

inline TRGB grey(int v) {
    const auto b = static_cast<std::uint8_t>(v);
    return TRGB{b, b, b};
}

// Pixel (x, y) of a pxBW1 picture: true is white.
inline bool bit(const TPxBitmap& b, int x, int y) {
    return b.ScanLine(y)[x >> 3] >> (7 - (x & 7)) & 1;
}

}  // namespace trovane
