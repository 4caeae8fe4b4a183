/*
 * Smooths and sharpens pictures stored as rows of bytes. A blur turns its radius into a table of
 * fixed-point weights and applies it along the rows, then down the columns. Both passes end in the
 * same weighted sum, which sees only a list of tap pointers, so neighbours may lie side by side or
 * in different rows. Sharpening uses no kernel: running column sums and prefix sums give each
 * neighbourhood mean in constant time, and the result is built in a second picture. The entry
 * points that take a TImagingProc run this work between BeginOperation and EndOperation.
 */
#include "picture/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "picture/bitmap.h"
#include "picture/imaging_proc.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

// Elements of one convolution run: the float accumulators stay in the first-level cache.
constexpr int kChunk = 1024;

// Weighted sums in float are exact here: every product and partial sum is an integer below
// 255 * 65636 + 32768 < 2^24 (the weights add up to at most 65536 plus half a unit per tap).
// Weights are symmetric, so each pair of taps shares one multiplication.
//
// Out[i] = (32768 + sum over j of w(j) * Tap(j)[i]) >> 16, for N elements.
void weighted_sum(const TGaussianKernel& k, const std::uint8_t* const* taps, std::uint8_t* out,
                  int n) {
    // The taps array holds 2r + 1 pointers with the centre at index r, and n readable bytes are
    // needed behind each one.
    const int r = k.Size;
    float acc[kChunk];
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        const int m = std::min(kChunk, n - i0);
        const float w0 = static_cast<float>(k.Weight(0));
        const std::uint8_t* c = taps[r] + i0;
        // Starting from 32768, half of 65536, makes the final shift round to nearest. With a lone
        // weight of 65536 a byte of 7 gives 32768 + 458752 = 491520, and 491520 >> 16 is 7 again.
        for (int i = 0; i < m; ++i) acc[i] = 32768.0f + w0 * static_cast<float>(c[i]);
        for (int j = 1; j <= r; ++j) {
            const int wl = k.Weight(-j), wr = k.Weight(j);
            // Happens for very small radii: Size is at least 1 even when the weights at -1 and 1
            // round to 0.
            if (wl == 0 && wr == 0) continue;
            const std::uint8_t* a = taps[r - j] + i0;
            const std::uint8_t* b = taps[r + j] + i0;
            if (wl == wr) {
                const float w = static_cast<float>(wl);
                for (int i = 0; i < m; ++i) acc[i] += w * static_cast<float>(a[i] + b[i]);
            } else {
                const float fl = static_cast<float>(wl), fr = static_cast<float>(wr);
                for (int i = 0; i < m; ++i)
                    acc[i] += fl * static_cast<float>(a[i]) + fr * static_cast<float>(b[i]);
            }
        }
        std::uint8_t* d = out + i0;
        for (int i = 0; i < m; ++i) {
            const int v = static_cast<int>(acc[i]) >> 16;
            d[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
    }
}

// Convolves Count pixels of B bytes along a row; Ext is scratch space.
void convolve_row(const TGaussianKernel& k, int bpp, const std::uint8_t* src, std::uint8_t* dst,
                  int count, std::vector<std::uint8_t>& ext) {
    // An empty run has no first or last pixel to repeat, so it must stop before they are read.
    if (count <= 0) return;
    const int r = k.Size;
    const std::size_t b = static_cast<std::size_t>(bpp);
    // Layout of ext: r copies of the first pixel, the row itself, r copies of the last pixel. No
    // tap then needs a bounds check.
    ext.resize((static_cast<std::size_t>(count) + 2 * static_cast<std::size_t>(r)) * b);
    std::uint8_t* e = ext.data();
    for (int i = 0; i < r; ++i) std::memcpy(e + i * b, src, b);
    std::memcpy(e + r * b, src, static_cast<std::size_t>(count) * b);
    const std::uint8_t* last = src + (static_cast<std::size_t>(count) - 1) * b;
    for (int i = 0; i < r; ++i)
        std::memcpy(e + (static_cast<std::size_t>(count + r + i)) * b, last, b);
    const std::uint8_t* taps[2 * TGaussianKernel::kMaxSize + 1];
    // Tap j starts j whole pixels away from the row's start inside ext. Element i of each tap is
    // therefore the same channel of a neighbouring pixel, and colour channels never mix.
    for (int j = -r; j <= r; ++j) taps[j + r] = e + static_cast<std::size_t>(r + j) * b;
    weighted_sum(k, taps, dst, count * bpp);
}

}  // namespace

void MakeGaussianKernel(TGaussianKernel& Kernel, double Radius) {
    // Dividing by the sum of the 201 samples keeps flat areas at their brightness, even when a
    // large radius is cut off at offset 100. For Radius 1 the sum is about 2.5066, so the centre
    // weight is about 26145 and the weight at offset 4 is 9. Offset 5 rounds to 0, so Size becomes
    // 4.
    double sum = 0;
    for (int j = -TGaussianKernel::kMaxSize; j <= TGaussianKernel::kMaxSize; ++j) {
        const double q = j / Radius;
        const double e = std::exp(-q * q / 2);
        Kernel.Exact[static_cast<std::size_t>(j + TGaussianKernel::kMaxSize)] = e;
        sum += e;
    }
    for (std::size_t i = 0; i < Kernel.Weights.size(); ++i)
        Kernel.Weights[i] = static_cast<int>(platform::Round(Kernel.Exact[i] * 65536 / sum));
    int size = TGaussianKernel::kMaxSize;
    while (size > 1 && Kernel.Weight(size) == 0 && Kernel.Weight(-size) == 0) --size;
    Kernel.Size = static_cast<std::uint8_t>(size);
}

void ConvolveRow24(const TGaussianKernel& Kernel, const std::uint8_t* Source, std::uint8_t* Dest,
                   int Count) {
    std::vector<std::uint8_t> ext;
    convolve_row(Kernel, 3, Source, Dest, Count, ext);
}

void ConvolveRow8(const TGaussianKernel& Kernel, const std::uint8_t* Source, std::uint8_t* Dest,
                  int Count) {
    std::vector<std::uint8_t> ext;
    convolve_row(Kernel, 1, Source, Dest, Count, ext);
}

void BlurBitmap(TPxBitmap& Bitmap, platform::TObject* Sender, const TPxProgressEvent& OnProgress,
                double Radius) {
    // Written as a negated comparison so that a NaN radius is turned away as well.
    if (!(Radius > 0) || Bitmap.IsEmpty()) return;
    const TPxPixelFormat f = Bitmap.PixelFormat();
    if (f != pxGray8 && f != pxRGB24) return;
    const int bpp = f == pxRGB24 ? 3 : 1;
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp);
    const double per = 100.0 / (static_cast<double>(h) + static_cast<double>(w));
    auto report = [&](std::int64_t k) {
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(platform::Trunc(static_cast<double>(k) * per)));
    };
    auto kernel = std::make_unique<TGaussianKernel>();
    MakeGaussianKernel(*kernel, Radius);
    const int r = kernel->Size;

    AccessScope<TPxBaseBitmap> access(Bitmap, kAccessRead | kAccessWrite);
    std::vector<std::uint8_t> line(n), ext;
    for (int y = 0; y < h; ++y) {
        // The blur works in place, so rows finished before an abort stay blurred.
        if (OperationsAborted()) return;
        std::uint8_t* row = Bitmap.ScanLine(y);
        convolve_row(*kernel, bpp, row, line.data(), w, ext);
        std::memcpy(row, line.data(), n);
        report(y);
    }

    // Columns, taken a whole row at a time: output row y needs rows y - r..y + r (the edge rows
    // repeat), so a ring of 2r + 1 row copies keeps the rows that were overwritten already.
    const int ring_rows = 2 * r + 1;
    std::vector<std::uint8_t> ring(static_cast<std::size_t>(ring_rows) * n);
    // Any 2r + 1 consecutive rows fall into different slots. With r = 1, row 3 takes slot 0 from
    // row 0 just when output row 2 needs rows 1 to 3.
    auto slot = [&](int j) { return ring.data() + static_cast<std::size_t>(j % ring_rows) * n; };
    int loaded = -1;
    std::int64_t columns_reported = 0;
    const std::uint8_t* taps[2 * TGaussianKernel::kMaxSize + 1];
    for (int y = 0; y < h; ++y) {
        if (OperationsAborted()) return;
        // Rows up to y + r must be copied before row y is written, because later output rows still
        // need the values from before the column pass.
        const int need = std::min(h - 1, y + r);
        access.set(kAccessRead);
        while (loaded < need) {
            ++loaded;
            std::memcpy(slot(loaded), Bitmap.ScanLine(loaded), n);
        }
        // Clamping stays within the ring: the lower end is never below y - r, and the upper end
        // never passes the last loaded row.
        for (int j = -r; j <= r; ++j) taps[j + r] = slot(std::clamp(y + j, 0, h - 1));
        access.set(kAccessRead | kAccessWrite);
        weighted_sum(*kernel, taps, Bitmap.ScanLine(y), static_cast<int>(n));
        // The columns are done all together: their progress is spread over the rows.
        const std::int64_t columns = static_cast<std::int64_t>(y + 1) * w / h;
        // The last row makes columns equal to w, so each column is reported once. With w = 200 and
        // h = 100 each row reports two columns, and the last report is Trunc(299 / 3) = 99.
        for (; columns_reported < columns; ++columns_reported) report(h + columns_reported);
    }
    Bitmap.UnmapAllRows();
}

void SharpenBitmap(TPxBitmap& Work, int X1, int Y1, int X2, int Y2, int Intensity,
                   int Neighbourhood, platform::TObject* Sender,
                   const TPxProgressEvent& OnProgress) {
    if (Work.IsEmpty() || Work.PixelFormat() != pxRGB24) return;
    const int w = Work.Width(), h = Work.Height();
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, w);
    Y2 = std::min(Y2, h);
    // An area that is empty after clipping leaves the picture alone.
    if (X1 >= X2 || Y1 >= Y2) return;
    const double f = Intensity / 10.0;
    // A negative neighbourhood has no pixels around the centre.
    const int N = std::max(Neighbourhood / 2, 0);
    const std::size_t n = static_cast<std::size_t>(w) * 3;

    // Neighbouring windows overlap, so writing into Work would feed sharpened values into later
    // means. It also means that an abort leaves Work unchanged.
    auto result = std::make_unique<TPxBitmap>();
    result->SetMemoryThreshold(Work.MemoryThreshold());
    if (Work.Location() != pxTBitmap) result->SetLocation(Work.Location());
    result->Allocate(w, h, pxRGB24);

    // Column sums (per channel) over the window's rows top..bottom.
    std::vector<std::int64_t> colsum(n, 0), prefix(n + 3, 0);
    std::vector<std::uint8_t> own(n), out(n);
    AccessScope<TPxBaseBitmap> source_flags(Work, kAccessRead);
    AccessScope<TPxBaseBitmap> result_flags(*result, kAccessWrite);
    auto add_row = [&](int y, int sign) {
        const std::uint8_t* row = Work.ScanLine(y);
        for (std::size_t i = 0; i < n; ++i) colsum[i] += sign * row[i];
    };
    int top = 0, bottom = -1;  // rows in colsum
    for (int y = 0; y < h; ++y) {
        if (OperationsAborted()) return;
        std::memcpy(own.data(), Work.ScanLine(y), n);
        if (y < Y1 || y >= Y2) {
            std::memcpy(result->ScanLine(y), own.data(), n);
            continue;
        }
        const int new_top = std::max(0, y - N), new_bottom = std::min(h - 1, y + N);
        // True only on the first row of the area: the window jumps to its start instead of summing
        // the rows above it. From then on each row enters and leaves colsum once.
        if (bottom < top) {
            top = new_top;
            bottom = new_top - 1;
        }
        while (bottom < new_bottom) add_row(++bottom, 1);
        while (top < new_top) add_row(top++, -1);
        // One less than the window's height, because the pixel's own row does not count.
        const std::int64_t rows = bottom - top;
        // prefix[3 (x + 1) + c] = sum over columns before x + 1 of the column sums without this
        // row.
        for (std::size_t i = 0; i < n; ++i) prefix[i + 3] = prefix[i] + colsum[i] - own[i];
        std::memcpy(out.data(), own.data(), n);
        for (int x = X1; x < X2; ++x) {
            const int left = std::max(0, x - N), right = std::min(w - 1, x + N);
            // Leaves out the pixel's own column in the same way. With Neighbourhood 3, N is 1 and
            // an inner pixel has 2 * 2 = 4 neighbours, the diagonal ones.
            const std::int64_t count = static_cast<std::int64_t>(right - left) * rows;
            if (count == 0) continue;
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c);
                // The prefix difference already lacks this row, so only the rest of the pixel's
                // own column is left to take away.
                const std::int64_t sum =
                    prefix[static_cast<std::size_t>(right + 1) * 3 + static_cast<std::size_t>(c)] -
                    prefix[static_cast<std::size_t>(left) * 3 + static_cast<std::size_t>(c)] -
                    (colsum[i] - own[i]);
                const std::int64_t mean = sum / count;
                // With a value of 100, four neighbours of 80 and Intensity 5, the mean is 320 / 4
                // = 80 and the result is 100 + 20 * 0.5 = 110.
                const double v = own[i] + (own[i] - static_cast<double>(mean)) * f;
                out[i] =
                    static_cast<std::uint8_t>(std::clamp<std::int64_t>(platform::Trunc(v), 0, 255));
            }
        }
        std::memcpy(result->ScanLine(y), out.data(), n);
        if (OnProgress) OnProgress(Sender, RowProgressPercent(y - Y1 + 1, Y2 - Y1));
    }
    result->UnmapAllRows();
    Work.UnmapAllRows();
    Work.AssignImage(*result);
}

void Blur(TImagingProc& Proc, double Radius) {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TPxBitmap* work = nullptr;
    TPxMask* mask = nullptr;
    if (!Proc.BeginOperation({pxGray8, pxRGB24}, x1, y1, x2, y2,
                             "Blur " + platform::FloatToStr(Radius), work, mask)) {
        return;
    }
    // The rectangle is not passed on: BlurBitmap treats the whole work picture.
    BlurBitmap(*work, &Proc, Proc.OnProgress, Radius);
    Proc.EndOperation(work, mask);
}

void Sharpen(TImagingProc& Proc, int Intensity, int Neighbourhood) {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TPxBitmap* work = nullptr;
    TPxMask* mask = nullptr;
    // When BeginOperation returns false there is nothing to close, so EndOperation is skipped;
    // after true it is called even if the loop was aborted.
    if (!Proc.BeginOperation({pxRGB24}, x1, y1, x2, y2, "Sharpen", work, mask)) return;
    SharpenBitmap(*work, x1, y1, x2, y2, Intensity, Neighbourhood, &Proc, Proc.OnProgress);
    Proc.EndOperation(work, mask);
}

}  // namespace trovane
