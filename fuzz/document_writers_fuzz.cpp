// The PDF and PostScript writers on arbitrary pictures and options: the first 16 bytes choose
// the size (1 to 256 by 1 to 64), bilevel or colour, the compressions, the JPEG colour space
// and the paper size (any 32-bit values, negative and zero included); the rest are pixels.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "io/io_params.h"
#include "io/lib/pdf_writer.h"
#include "io/lib/ps_writer.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 16) return 0;
    const int width = 1 + data[0];
    const int height = 1 + (data[1] & 63);
    const bool bilevel = (data[2] & 1) != 0;
    std::int32_t paper_w, paper_h;
    std::memcpy(&paper_w, data + 8, 4);
    std::memcpy(&paper_h, data + 12, 4);
    TPxBitmap bitmap;
    bitmap.SetMemoryThreshold(INT64_MAX);
    bitmap.Allocate(width, height, bilevel ? pxBW1 : pxRGB24);
    std::size_t at = 16;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        const std::size_t n = static_cast<std::size_t>(bilevel ? (width + 7) / 8 : width * 3);
        for (std::size_t i = 0; i < n; ++i) row[i] = at < size ? data[at++] : 0;
    }
    TIOParamsVals params(nullptr);
    params.PdfCompression = static_cast<TPxPdfCompression>(data[3] % 7);
    params.PsCompression = static_cast<TPxPsCompression>(data[4] % 5);
    params.JpegColorSpace = static_cast<TPxJpegColorSpace>(data[5] % 5);
    params.JpegQuality = 1 + data[6] % 100;
    params.PdfPaperWidth = paper_w;
    params.PdfPaperHeight = paper_h;
    params.PsPaperWidth = paper_w;
    params.PsPaperHeight = paper_h;
    params.PdfTitle =
        std::string(reinterpret_cast<const char*>(data + 16), std::min<std::size_t>(size - 16, 8));
    params.PsTitle = params.PdfTitle;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    platform::TMemoryStream pdf, ps;
    try {
        WritePDF(pdf, bitmap, params, progress);
        abort = false;
        WritePS(ps, bitmap, params, progress);
    } catch (const std::exception&) {
        // JPEG library errors are reported by exception.
    }
    return pdf.Size() + ps.Size() == 1 ? 1 : 0;
}
