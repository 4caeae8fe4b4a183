/*
 * Measures two ways of getting at bytes: small reads through a buffered stream, and mapping single
 * rows of a temporary file. The read benchmarks prepare the same 16 MiB, in memory or on disk, and
 * hand the stream to one shared loop, so their figures differ only by the source. The mapping
 * benchmark allocates its store once and then maps, touches and unmaps row after row.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/file_buffer.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace {

using namespace trovane;

constexpr std::int64_t kStreamBytes = 16 << 20;

std::vector<std::uint8_t> sample_bytes() {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kStreamBytes));
    // Multiplicative hashing spreads the values: i = 1 gives 158 and i = 2 gives 60, since the
    // cast keeps only the low 8 bits after the shift.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return data;
}

// Reads the whole source through an 8192-byte buffer in reads of range(0) bytes, as the
// marker scans and the camera RAW decoder do.
void read_all(benchmark::State& state, platform::TStream& source) {
    const auto chunk = static_cast<std::int64_t>(state.range(0));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk));
    for (auto _ : state) {
        // The source is shared by all iterations, so it is rewound before a new, empty buffer is
        // put over it.
        source.SetPosition(0);
        TPxBufferedReadStream b(source, 8192);
        std::int64_t total = 0;
        // Ends at the first read that returns zero or less. With a chunk of 1 that takes
        // 16,777,216 successful calls.
        for (std::int64_t n; (n = b.Read(out.data(), chunk)) > 0;) total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kStreamBytes);
}

void BM_BufferedReadMemory(benchmark::State& state) {
    static const std::vector<std::uint8_t> data = sample_bytes();
    TPxMemStream source(data.data(), kStreamBytes);
    read_all(state, source);
}
BENCHMARK(BM_BufferedReadMemory)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_BufferedReadFile(benchmark::State& state) {
    char name[] = "/tmp/trovane-bench-XXXXXX";
    // mkstemp writes the final name into the array, so name can't be a pointer to a literal.
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(fd);
    {
        // The inner scope ends the writing stream before the file is opened for reading.
        const std::vector<std::uint8_t> data = sample_bytes();
        platform::TFileStream f(name, platform::fmCreate);
        f.WriteBuffer(data.data(), kStreamBytes);
    }
    {
        platform::TFileStream source(name, platform::fmOpenRead);
        read_all(state, source);
    }
    ::unlink(name);
}
BENCHMARK(BM_BufferedReadFile)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// One pass over a picture of 1000 rows in its temporary file, one row mapped at a time.
// range(0): map flags (1 read, 2 write, 3 read-write); range(1): row length in bytes.
void BM_FileBufferRows(benchmark::State& state) {
    const auto flags = static_cast<std::uint8_t>(state.range(0));
    const std::int64_t row = state.range(1);
    constexpr std::int64_t kRows = 1000;
    TPxFileBuffer store;
    if (!store.AllocateFile("IMG", row * kRows)) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        // Offsets need not fall on page boundaries: with 3072-byte rows, row 1 starts at byte
        // 3072.
        for (std::int64_t y = 0; y < kRows; ++y) {
            std::uint8_t* p = store.Map(flags, y * row, row);
            p[0] = static_cast<std::uint8_t>(p[row - 1] + 1);
            benchmark::DoNotOptimize(p);
            store.Unmap(p);
        }
    }
    state.SetBytesProcessed(state.iterations() * kRows * row);
}
// Three flag values times two row lengths, 3072 and 18,000 bytes, give six runs.
BENCHMARK(BM_FileBufferRows)
    ->ArgNames({"flags", "row"})
    ->ArgsProduct({{kMapRead, kMapWrite, kMapRead | kMapWrite}, {3 * 1024, 3 * 6000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
