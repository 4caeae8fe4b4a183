// PDF documents of 100 pages: 2480 x 3508 bilevel pages (A4 at 300 dpi) in CCITT Group 4, and
// 12-megapixel photographs (4000 x 3000) in JPEG at quality 75. The counters give the file
// size and the bytes of one page's image data. With TROVANE_BENCH_SAVE=folder the page
// (page.pbm) and the photograph (photo.ppm) are saved there, so that outside tools can be timed
// on the very same pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_pictures.h"
#include "io/io_params.h"
#include "io/lib/document_images.h"
#include "io/lib/pdf_writer.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"

using namespace trovane;

namespace {

constexpr int kPages = 100;

// Lines of word-like strokes on white, with margins: codes like a scanned letter.
void synthesise_text_page(TPxBitmap& b, int width, int height) {
    b.SetLocation(pxMemory);
    b.Allocate(width, height, pxBW1);
    std::uint32_t seed = 777;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int y = 0; y < height; ++y) std::fill_n(b.ScanLine(y), (width + 7) / 8, 0xFF);
    for (int line = 300; line + 40 < height - 300; line += 60) {
        int x = 250;
        while (x < width - 250) {
            const int word = 40 + static_cast<int>(next() % 200);
            for (int gx = x; gx < std::min(x + word, width - 250); gx += 14) {
                // One glyph: a few strokes of its own height.
                const int top = line + static_cast<int>(next() % 12);
                const int strokes = 1 + static_cast<int>(next() % 3);
                for (int s = 0; s < strokes; ++s) {
                    const int sx = gx + static_cast<int>(next() % 10);
                    for (int y = top; y < line + 36; ++y) {
                        std::uint8_t* row = b.ScanLine(y);
                        for (int px = sx; px < sx + 3; ++px)
                            row[px / 8] &= static_cast<std::uint8_t>(~(0x80 >> (px % 8)));
                    }
                }
            }
            x += word + 25;
        }
    }
}

void save_pbm(const TPxBitmap& b, const std::string& name) {
    std::ofstream pbm(name, std::ios::binary);
    pbm << "P4\n" << b.Width() << " " << b.Height() << "\n";
    std::vector<char> row(static_cast<std::size_t>((b.Width() + 7) / 8));
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* src = b.ScanLine(y);
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<char>(~src[i]);  // PBM: 1 is black
        pbm.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

struct Pictures {
    TPxBitmap page;
    TPxBitmap photo;
    Pictures() {
        synthesise_text_page(page, 2480, 3508);
        bench::synthesise_photo(photo, 4000, 3000, 6);
        if (const char* folder = std::getenv("TROVANE_BENCH_SAVE")) {
            save_pbm(page, std::string(folder) + "/page.pbm");
            bench::save_ppm(photo, std::string(folder) + "/photo.ppm");
        }
    }
};

Pictures& pictures() {
    static Pictures p;
    return p;
}

void write_document(benchmark::State& state, TPxBitmap& picture, TPxPdfCompression compression) {
    std::size_t size = 0;
    for (auto _ : state) {
        TIOParamsVals params;
        params.PdfCompression = compression;
        params.JpegQuality = 75;
        bool abort = false;
        TPxIOProgress progress;
        progress.AbortFlag = &abort;
        bench::VectorStream out;
        out.bytes.reserve(std::size_t{400} << 20);
        auto doc = CreatePDFDocument(&out);
        for (int i = 0; i < kPages; ++i) AddPDFImagePage(*doc, picture, params, progress);
        ClosePDFDocument(std::move(doc), out, params);
        if (abort) state.SkipWithError("writing failed");
        size = out.bytes.size();
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.counters["file_bytes"] = static_cast<double>(size);
    state.counters["bytes_per_page"] = static_cast<double>(size) / kPages;
}

void BM_Pdf100PagesG4(benchmark::State& state) {
    write_document(state, pictures().page, pxpcG4Fax);
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    std::vector<std::uint8_t> g4;
    EncodeFaxImage(pictures().page, true, g4, progress);
    state.counters["g4_page_data"] = static_cast<double>(g4.size());
}
BENCHMARK(BM_Pdf100PagesG4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Pdf100PhotosJpeg(benchmark::State& state) {
    write_document(state, pictures().photo, pxpcJpeg);
}
BENCHMARK(BM_Pdf100PhotosJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
