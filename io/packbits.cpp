#include "io/packbits.h"

namespace trovane {

std::size_t EncodePackBits(const std::uint8_t* Source, std::size_t Count,
                           const TPackBitsRules& Rules, std::vector<std::uint8_t>& Dest) {
    const std::size_t start = Dest.size();
    // Pairs after single bytes are the worst case of the stream rules: 3 bytes for 2.
    Dest.reserve(start + Count + Count / 2 + 2);
    // Equal bytes from i on, at most Cap.
    const auto run_at = [&](std::size_t i, std::size_t cap) {
        std::size_t run = 1;
        while (i + run < Count && run < cap && Source[i + run] == Source[i]) ++run;
        return run;
    };
    const std::size_t lag = Rules.LiteralTakesRunStart ? 1 : 0;
    std::size_t i = 0;
    while (i < Count) {
        const std::size_t run = run_at(i, 128);
        if (run >= Rules.MinRun) {
            Dest.push_back(static_cast<std::uint8_t>(257 - run));
            Dest.push_back(Source[i]);
            i += run;
            continue;
        }
        std::size_t len = 1;
        while (i + len < Count && len < 128 && run_at(i + len - lag, Rules.MinRun) < Rules.MinRun)
            ++len;
        Dest.push_back(static_cast<std::uint8_t>(len - 1));
        Dest.insert(Dest.end(), Source + i, Source + i + len);
        i += len;
    }
    if (Rules.EndOfData) Dest.push_back(128);
    return Dest.size() - start;
}

}  // namespace trovane
