#include "io/packbits.h"

#include <algorithm>

namespace trovane {

std::size_t EncodePackBits(const std::uint8_t* Source, std::size_t Count,
                           const TPackBitsRules& Rules, std::vector<std::uint8_t>& Dest) {
    const std::size_t start = Dest.size();
    // Pairs after single bytes are the worst case of the stream rules: 3 bytes for 2.
    Dest.reserve(start + Count + Count / 2 + 2);
    const std::size_t min_run = Rules.MinRun;
    const std::size_t lag = Rules.LiteralTakesRunStart ? 1 : 0;
    // Equal bytes from k on, at most cap.
    const auto run_at = [Source, Count](std::size_t k, std::size_t cap) {
        std::size_t run = 1;
        while (k + run < Count && run < cap && Source[k + run] == Source[k]) ++run;
        return run;
    };
    std::size_t i = 0;
    while (i < Count) {
        const std::size_t run = run_at(i, 128);
        if (run >= min_run) {
            Dest.push_back(static_cast<std::uint8_t>(257 - run));
            Dest.push_back(Source[i]);
            i += run;
            continue;
        }
        const std::size_t end = std::min(Count, i + 128);
        std::size_t len = 1;
        for (; i + len < end; ++len) {
            // Where a run would start that ends the literal.
            const std::size_t k = i + len - lag;
            if (k + 1 < Count && Source[k + 1] == Source[k] && run_at(k, min_run) >= min_run) break;
        }
        Dest.push_back(static_cast<std::uint8_t>(len - 1));
        Dest.insert(Dest.end(), Source + i, Source + i + len);
        i += len;
    }
    if (Rules.EndOfData) Dest.push_back(128);
    return Dest.size() - start;
}

}  // namespace trovane
