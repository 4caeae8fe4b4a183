// Group 4 coding of an A4 page at 300 dpi and LZW coding of a 12-megapixel RGB picture, with
// libtiff's tiffcp doing the same work on the same pixels beside them (a process per run,
// files in the temporary folder: its figures include reading and writing those files).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "io/ccitt_fax.h"
#include "io/tiff_lzw.h"
#include "platform/stream.h"
#include "tests/io/fax_test_util.h"

namespace trovane {
namespace {

using fax_test::Bytes;

// 2480 is a multiple of 8, so a packed one-bit row is exactly 310 bytes with no padding bits at
// its end.
constexpr int kPageWidth = 2480;  // A4 at 300 dpi
constexpr int kPageHeight = 3508;
constexpr int kRgbWidth = 4000;  // 12 megapixels
constexpr int kRgbHeight = 3000;
// 3000 rows do not divide evenly by 16: the picture gives 187 full strips of 192,000 bytes and a
// last one of 8 rows, which the strip loops below have to allow for.
constexpr int kRowsPerStrip = 16;  // about 190 KB of RGB a strip

// The cleanup finds files by this prefix, so a temporary file not named through temp_name stays
// behind.
std::string temp_prefix() { return "trovane_fax_bench_" + std::to_string(::getpid()); }
std::string temp_name(const char* name) {
    return (std::filesystem::temp_directory_path() / (temp_prefix() + name)).string();
}

// The files of the tiffcp runs go when the program ends.
struct TempCleanup {
    ~TempCleanup() {
        // Opening the folder and removing a file report failure through ec instead of throwing, as
        // an exception leaving a destructor would end the program.
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
            if (e.path().filename().string().rfind(temp_prefix(), 0) == 0)
                std::filesystem::remove(e.path(), ec);
    }
} g_cleanup;

const fax_test::Page& page() {
    // Built on the first call and kept, so the encoder, the decoder and the tiffcp cases all work
    // on one identical page.
    static const fax_test::Page p = fax_test::typed_page(kPageWidth, kPageHeight, 7);
    return p;
}

const Bytes& rgb() {
    static const Bytes b = [] {
        Bytes px(static_cast<std::size_t>(kRgbWidth) * kRgbHeight * 3);
        // The fixed seed gives the same 36,000,000 bytes in each run, which keeps compressed sizes
        // comparable between runs.
        std::mt19937 rng(3);
        std::size_t i = 0;
        // A smooth scene with some sensor noise: what LZW meets in photographs and scans.
        for (int y = 0; y < kRgbHeight; ++y)
            for (int x = 0; x < kRgbWidth; ++x) {
                const int n = static_cast<int>(rng() % 4);
                px[i++] = static_cast<std::uint8_t>((x / 16 + n) & 0xFF);
                // This is the one channel that wraps: at x = 3999, y = 2999 it is 249 + 9 * 20 =
                // 429, stored as 173. The first channel peaks at 249 + 3 = 252 and the third at
                // 218.
                px[i++] = static_cast<std::uint8_t>((y / 12 + (x / 400) * 20) & 0xFF);
                px[i++] = static_cast<std::uint8_t>(((x + y) / 32) & 0xFF);
            }
        return px;
    }();
    return b;
}

Bytes g4_strip() { return fax_test::encode_page(page(), fax_test::Coding::G4, 1); }

void BM_G4Encode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g4_strip());
    // The size comes from one more encode after the loop, outside the measured time.
    state.counters["bytes"] = static_cast<double>(g4_strip().size());
}

void BM_G4Decode(benchmark::State& state) {
    // Encoded before the loop, so the timing covers decoding alone.
    const Bytes strip = g4_strip();
    const std::size_t bytes = (kPageWidth + 7) / 8;
    Bytes row(bytes), ref(bytes);
    for (auto _ : state) {
        // Group 4 codes the first row against an imaginary white row, which is set bits here.
        // Refilling on each pass keeps the last row of one pass from becoming the reference for
        // the next.
        std::fill(ref.begin(), ref.end(), 0xFF);
        // Rows of Group 4 data are not byte-aligned, so the position is counted in bits, and what
        // one call returns is where the next row starts.
        std::int64_t bit = 0;
        for (int y = 0; y < kPageHeight; ++y)
            bit =
                DecodeCCITT2DLine(row.data(), strip.data(), static_cast<std::int64_t>(strip.size()),
                                  kPageWidth, ref.data(), bit, 1, false);
        benchmark::DoNotOptimize(row.data());
    }
}

std::vector<Bytes> lzw_strips() {
    std::vector<Bytes> strips;
    const std::size_t strip_bytes = static_cast<std::size_t>(kRgbWidth) * 3 * kRowsPerStrip;
    const Bytes& px = rgb();
    for (std::size_t at = 0; at < px.size(); at += strip_bytes) {
        // A new stream and a null state for each strip make the strips independent of each other,
        // as TIFF requires, so each can be decoded from its own first byte.
        platform::TMemoryStream s;
        TiffLzwEncoderState* state = nullptr;
        // Cuts the last strip short: it starts at 35,904,000 and ends at 36,000,000, which is
        // 96,000 bytes or 8 rows.
        const std::size_t end = std::min(px.size(), at + strip_bytes);
        // Row by row, as the TIFF writer feeds it.
        for (std::size_t r = at; r < end; r += kRgbWidth * 3)
            TiffLzwCompress(px.data() + r, kRgbWidth * 3, s, state);
        // The call without data ends the strip. It has to come before Memory and Size are read, so
        // that whatever it still writes is part of the copy.
        TiffLzwCompress(nullptr, 0, s, state);
        const auto* m = static_cast<const std::uint8_t*>(s.Memory());
        strips.emplace_back(m, m + s.Size());
    }
    return strips;
}

void BM_LzwEncode(benchmark::State& state) {
    std::size_t total = 0;
    for (auto _ : state) {
        const auto strips = lzw_strips();
        // Restarted on each pass, so the counter shows the compressed size of one picture and not
        // a sum over the iterations.
        total = 0;
        for (const Bytes& s : strips) total += s.size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = static_cast<double>(total);
    // Throughput is counted in uncompressed pixel bytes, here and in the decoder, so the two rates
    // can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rgb().size()));
}

void BM_LzwDecode(benchmark::State& state) {
    const auto strips = lzw_strips();
    for (auto _ : state) {
        unsigned sum = 0;
        for (const Bytes& s : strips) {
            TiffLzwDecoderState* st = nullptr;
            for (int y = 0; y < kRowsPerStrip; ++y) {
                const std::uint8_t* row = TiffLzwDecompress(
                    s.data(), static_cast<std::int64_t>(s.size()), kRgbWidth * 3, st);
                // A null row ends the strip early, as the 8-row last strip needs. Nothing is
                // reported, so a strip that stopped too soon would show up just as a shorter time.
                if (row == nullptr) break;
                sum += row[0];
            }
            // The closing call without input also follows an early break, so no strip's state is
            // carried into the next.
            TiffLzwDecompress(nullptr, 0, 0, st);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rgb().size()));
}

// ---- libtiff beside them ----

const std::string& plain_bilevel_tiff() {
    // The file is written on the first call; later calls just return its name. The page goes in as
    // a single strip of 310 * 3508 = 1,087,480 bytes.
    static const std::string name = [] {
        fax_test::TiffPage t;
        t.width = kPageWidth;
        t.height = kPageHeight;
        Bytes px;
        for (const Bytes& r : page().rows)
            px.insert(px.end(), r.begin(), r.begin() + (kPageWidth + 7) / 8);
        t.strips.push_back(px);
        const std::string n = temp_name("page.tif");
        fax_test::write_file_bytes(n, fax_test::wrap_tiff(t));
        return n;
    }();
    return name;
}

const std::string& plain_rgb_tiff() {
    static const std::string name = [] {
        fax_test::TiffPage t;
        t.width = kRgbWidth;
        t.height = kRgbHeight;
        t.bits = 8;
        t.samples = 3;
        // 2 is the TIFF code for RGB.
        t.photometric = 2;
        t.rows_per_strip = kRowsPerStrip;
        const std::size_t strip_bytes = static_cast<std::size_t>(kRgbWidth) * 3 * kRowsPerStrip;
        for (std::size_t at = 0; at < rgb().size(); at += strip_bytes)
            t.strips.emplace_back(rgb().begin() + static_cast<std::ptrdiff_t>(at),
                                  rgb().begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(rgb().size(), at + strip_bytes)));
        const std::string n = temp_name("rgb.tif");
        fax_test::write_file_bytes(n, fax_test::wrap_tiff(t));
        return n;
    }();
    return name;
}

// Callers must be registered with UseManualTime, because the work happens in a child process and
// the time is set by hand. Input files are made while the caller builds cmd, thus before any
// measurement starts.
void run_timed(benchmark::State& state, const std::string& cmd) {
    if (!fax_test::have_tool("tiffcp")) {
        state.SkipWithError("tiffcp missing");
        return;
    }
    auto child_cpu = [] {
        rusage u{};
        // Counts children that have ended and been waited for, which std::system does; the shell
        // it starts is included. The figures accumulate over the life of the process, hence the
        // subtraction of cpu0 below. 1 s and 250,000 us give 1250 ms.
        getrusage(RUSAGE_CHILDREN, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    const double cpu0 = child_cpu();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("tiffcp failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The processor time of tiffcp itself (user and system), beside the wall time.
    state.counters["tiffcp_cpu_ms"] =
        (child_cpu() - cpu0) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_TiffcpG4Encode(benchmark::State& state) {
    run_timed(state, "tiffcp -c g4 " + plain_bilevel_tiff() + " " + temp_name("g4.tif"));
}
void BM_TiffcpG4Decode(benchmark::State& state) {
    // Makes the compressed input untimed, so this case also works when a filter leaves out the
    // encode case. The status is not checked here; without an input file the timed command fails
    // and reports it.
    std::system(("tiffcp -c g4 " + plain_bilevel_tiff() + " " + temp_name("g4.tif")).c_str());
    run_timed(state, "tiffcp -c none " + temp_name("g4.tif") + " " + temp_name("g4plain.tif"));
}
void BM_TiffcpNoneBilevel(benchmark::State& state) {  // the file reading and writing alone
    run_timed(state, "tiffcp -c none " + plain_bilevel_tiff() + " " + temp_name("copy1.tif"));
}
void BM_TiffcpLzwEncode(benchmark::State& state) {
    // -r gives tiffcp the same 16-row strips as our own encoder, so both restart their code tables
    // equally often.
    run_timed(state, "tiffcp -c lzw -r " + std::to_string(kRowsPerStrip) + " " + plain_rgb_tiff() +
                         " " + temp_name("lzw.tif"));
}
void BM_TiffcpLzwDecode(benchmark::State& state) {
    std::system(("tiffcp -c lzw -r " + std::to_string(kRowsPerStrip) + " " + plain_rgb_tiff() +
                 " " + temp_name("lzw.tif"))
                    .c_str());
    run_timed(state, "tiffcp -c none " + temp_name("lzw.tif") + " " + temp_name("lzwplain.tif"));
}
// Reading and writing the RGB file without compression: the share of the two LZW cases above that
// is not coding.
void BM_TiffcpNoneRgb(benchmark::State& state) {
    run_timed(state, "tiffcp -c none " + plain_rgb_tiff() + " " + temp_name("copy3.tif"));
}

BENCHMARK(BM_G4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpG4Encode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpG4Decode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpNoneBilevel)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpLzwEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpLzwDecode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffcpNoneRgb)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trovane
