#pragma once
// What every reader target sets up around its reader, and the sum over what it decoded.

#include <cstdint>
#include <memory>

#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"

namespace trovane::fuzz {

// A picture whose rows stay in memory (the fuzzer watches every access), fresh parameters
// and a progress record with its abort flag.
struct ReadTarget {
    TPxBitmap bitmap;
    TIOParamsVals params{nullptr};
    bool abort = false;
    TPxIOProgress progress;
    std::unique_ptr<TPxMask> mask;

    ReadTarget() {
        bitmap.SetMemoryThreshold(INT64_MAX);
        progress.AbortFlag = &abort;
    }
};

// Adds up the rows so that a byte the reader left uninitialised is read. Ends only: the first
// and last byte of every row and the whole first and last row, cheap for large pictures.
inline unsigned SumRows(const TPxBitmap& b, bool ends_only) {
    if (b.IsEmpty()) return 0;
    unsigned sum = 0;
    const int n = b.RowLen();
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        if (ends_only && y != 0 && y != b.Height() - 1) {
            sum += row[0] + row[n - 1];
            continue;
        }
        for (int i = 0; i < n; ++i) sum += row[i];
    }
    return sum;
}

// Every pixel of a mask (none when there is no mask).
inline unsigned SumMask(const TPxMask* m) {
    unsigned sum = 0;
    if (m != nullptr && m->Bits() != nullptr)
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x) sum += static_cast<unsigned>(m->GetPixel(x, y));
    return sum;
}

inline unsigned SumMaskEnds(const TPxMask* m) {
    unsigned sum = 0;
    if (m != nullptr && m->Bits() != nullptr)
        for (int y = 0; y < m->Height(); ++y)
            sum += m->ScanLine(y)[0] + m->ScanLine(y)[m->RowLen() - 1];
    return sum;
}

// The fuzzer's answer: always 0, but it depends on the sum, so the sum cannot be left out.
inline int Answer(unsigned sum) { return sum == 0xFFFFFFFFu ? 1 : 0; }

}  // namespace trovane::fuzz
