#pragma once
// PackBits, the run-length coding of TIFF compression 32773 and of the RunLengthDecode filter of
// PDF and PostScript: a byte n of 0 to 127 and n + 1 literal bytes, or a byte 257 - n and one
// byte that stands for n equal bytes (2 to 128); the byte 128 marks the end of the data.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovane {

// Where the coder cuts packets. Readers take any cut; each writer keeps its own, so that its
// files stay byte for byte what they were.
struct TPackBitsRules {
    // Equal bytes from which a repeat packet is written; shorter runs stay inside literals.
    std::size_t MinRun = 2;
    // A literal that meets such a run keeps the run's first byte as its last.
    bool LiteralTakesRunStart = false;
    // The byte 128 closes the data.
    bool EndOfData = false;
};

// TIFF rows: repeats from 4 equal bytes on (a run of 2 or 3 costs no more as literals), no end
// byte (every row is coded on its own).
inline constexpr TPackBitsRules kPackBitsTiffRow{4, false, false};
// PDF and PostScript streams: repeats from 2 equal bytes on, the end byte after the data.
inline constexpr TPackBitsRules kPackBitsStream{2, true, true};

// Appends the coding of Count bytes of Source to Dest; answers the bytes appended.
std::size_t EncodePackBits(const std::uint8_t* Source, std::size_t Count,
                           const TPackBitsRules& Rules, std::vector<std::uint8_t>& Dest);

}  // namespace trovane
