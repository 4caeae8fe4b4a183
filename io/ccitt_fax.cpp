#include "io/ccitt_fax.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "picture/streams.h"

namespace trovane {

namespace {

// ---- Code tables of T.4 ----

struct Code {
    // The code is right-aligned in bits, and len tells how many leading zeros belong to it: {8,
    // 0x35} is 00110101.
    std::uint8_t len;
    std::uint16_t bits;
};

// Used as indexes into kCodes and Tables::run and swapped with colour ^ 1, so the two must stay 0
// and 1.
constexpr int kWhite = 0;
constexpr int kBlack = 1;
constexpr int kEolEntry = 104;
// Above 127, the highest entry decode_run makes from a zero count, yet small enough for the
// uint8_t slots of Lookup.
constexpr int kNoCode = 128;

// Entries 0..63 terminating codes for runs 0..63, 64..90 makeup codes for 64..1728, 91..103
// the extended makeup codes for 1792..2560 (shared by both colours), 104 the EOL.
constexpr Code kCodes[2][105] = {
    {
        {8, 0x35},
        {6, 0x07},
        {4, 0x07},
        {4, 0x08},
        {4, 0x0B},
        {4, 0x0C},
        {4, 0x0E},
        {4, 0x0F},
        {5, 0x13},
        {5, 0x14},
        {5, 0x07},
        {5, 0x08},
        {6, 0x08},
        {6, 0x03},
        {6, 0x34},
        {6, 0x35},
        {6, 0x2A},
        {6, 0x2B},
        {7, 0x27},
        {7, 0x0C},
        {7, 0x08},
        {7, 0x17},
        {7, 0x03},
        {7, 0x04},
        {7, 0x28},
        {7, 0x2B},
        {7, 0x13},
        {7, 0x24},
        {7, 0x18},
        {8, 0x02},
        {8, 0x03},
        {8, 0x1A},
        {8, 0x1B},
        {8, 0x12},
        {8, 0x13},
        {8, 0x14},
        {8, 0x15},
        {8, 0x16},
        {8, 0x17},
        {8, 0x28},
        {8, 0x29},
        {8, 0x2A},
        {8, 0x2B},
        {8, 0x2C},
        {8, 0x2D},
        {8, 0x04},
        {8, 0x05},
        {8, 0x0A},
        {8, 0x0B},
        {8, 0x52},
        {8, 0x53},
        {8, 0x54},
        {8, 0x55},
        {8, 0x24},
        {8, 0x25},
        {8, 0x58},
        {8, 0x59},
        {8, 0x5A},
        {8, 0x5B},
        {8, 0x4A},
        {8, 0x4B},
        {8, 0x32},
        {8, 0x33},
        {8, 0x34},
        // makeup 64..1728
        {5, 0x1B},
        {5, 0x12},
        {6, 0x17},
        {7, 0x37},
        {8, 0x36},
        {8, 0x37},
        {8, 0x64},
        {8, 0x65},
        {8, 0x68},
        {8, 0x67},
        {9, 0xCC},
        {9, 0xCD},
        {9, 0xD2},
        {9, 0xD3},
        {9, 0xD4},
        {9, 0xD5},
        {9, 0xD6},
        {9, 0xD7},
        {9, 0xD8},
        {9, 0xD9},
        {9, 0xDA},
        {9, 0xDB},
        {9, 0x98},
        {9, 0x99},
        {9, 0x9A},
        {6, 0x18},
        {9, 0x9B},
        // extended makeup 1792..2560
        {11, 0x08},
        {11, 0x0C},
        {11, 0x0D},
        {12, 0x12},
        {12, 0x13},
        {12, 0x14},
        {12, 0x15},
        {12, 0x16},
        {12, 0x17},
        {12, 0x1C},
        {12, 0x1D},
        {12, 0x1E},
        {12, 0x1F},
        {12, 0x001},
    },
    {
        {10, 0x37},
        {3, 0x02},
        {2, 0x03},
        {2, 0x02},
        {3, 0x03},
        {4, 0x03},
        {4, 0x02},
        {5, 0x03},
        {6, 0x05},
        {6, 0x04},
        {7, 0x04},
        {7, 0x05},
        {7, 0x07},
        {8, 0x04},
        {8, 0x07},
        {9, 0x18},
        {10, 0x17},
        {10, 0x18},
        {10, 0x08},
        {11, 0x67},
        {11, 0x68},
        {11, 0x6C},
        {11, 0x37},
        {11, 0x28},
        {11, 0x17},
        {11, 0x18},
        {12, 0xCA},
        {12, 0xCB},
        {12, 0xCC},
        {12, 0xCD},
        {12, 0x68},
        {12, 0x69},
        {12, 0x6A},
        {12, 0x6B},
        {12, 0xD2},
        {12, 0xD3},
        {12, 0xD4},
        {12, 0xD5},
        {12, 0xD6},
        {12, 0xD7},
        {12, 0x6C},
        {12, 0x6D},
        {12, 0xDA},
        {12, 0xDB},
        {12, 0x54},
        {12, 0x55},
        {12, 0x56},
        {12, 0x57},
        {12, 0x64},
        {12, 0x65},
        {12, 0x52},
        {12, 0x53},
        {12, 0x24},
        {12, 0x37},
        {12, 0x38},
        {12, 0x27},
        {12, 0x28},
        {12, 0x58},
        {12, 0x59},
        {12, 0x2B},
        {12, 0x2C},
        {12, 0x5A},
        {12, 0x66},
        {12, 0x67},
        // makeup 64..1728
        {10, 0x0F},
        {12, 0xC8},
        {12, 0xC9},
        {12, 0x5B},
        {12, 0x33},
        {12, 0x34},
        {12, 0x35},
        {13, 0x6C},
        {13, 0x6D},
        {13, 0x4A},
        {13, 0x4B},
        {13, 0x4C},
        {13, 0x4D},
        {13, 0x72},
        {13, 0x73},
        {13, 0x74},
        {13, 0x75},
        {13, 0x76},
        {13, 0x77},
        {13, 0x52},
        {13, 0x53},
        {13, 0x54},
        {13, 0x55},
        {13, 0x5A},
        {13, 0x5B},
        {13, 0x64},
        {13, 0x65},
        // extended makeup 1792..2560
        {11, 0x08},
        {11, 0x0C},
        {11, 0x0D},
        {12, 0x12},
        {12, 0x13},
        {12, 0x14},
        {12, 0x15},
        {12, 0x16},
        {12, 0x17},
        {12, 0x1C},
        {12, 0x1D},
        {12, 0x1E},
        {12, 0x1F},
        {12, 0x001},
    },
};

// Run length of an entry: 0..63, then 64 steps of makeup, -3 for an EOL, -1 for a fill code.
constexpr std::int32_t entry_run(int entry) {
    if (entry < 64) return entry;
    // Entry 66 gives (66 - 63) * 64 = 192. The extended codes go on in the same steps: entry 91 is
    // 1792 and entry 103 is 1792 + 12 * 64 = 2560.
    if (entry <= 90) return (entry - 63) * 64;
    if (entry <= 103) return 1792 + (entry - 91) * 64;
    // Eight to ten zeros before a one are too few for an EOL and are skipped as fill. Entries 108
    // and up have more zeros than an EOL needs, so they fall through to -3 as an EOL with fill in
    // front.
    if (entry >= 105 && entry <= 107) return -1;
    return -3;
}

// Bit length of an entry (105..127: runs of zeros ending in a one).
constexpr int entry_len(int colour, int entry) {
    if (entry <= kEolEntry) return kCodes[colour][entry].len;
    // The length is the zeros plus the closing one: entry 105 is 8 zeros and a one, 9 bits; entry
    // 108 is 12 zeros and a one, 13 bits; entry 127 is 32 bits.
    if (entry <= 107) return entry - 96;  // 9..11
    return entry - 95;                    // 13..32
}

// Every regular code has fewer than 8 leading zeros and at most 13 bits: one look-up of the
// next 13 bits finds it. Codes with 8 or more leading zeros are told by the zero count.
constexpr int kLookBits = 13;
struct Lookup {
    std::array<std::uint8_t, 1 << kLookBits> entry;  // kNoCode where nothing matches
};

struct Tables {
    Lookup run[2];
    std::uint8_t reversed[256];
};

// Built by the first call and only read afterwards. Initialisation of a local static is
// thread-safe in C++, so decoders on several threads can share it.
const Tables& tables() {
    static const Tables t = [] {
        Tables r{};
        for (int c = 0; c < 2; ++c) {
            r.run[c].entry.fill(kNoCode);
            // Stops short of the EOL, which has 11 leading zeros and is recognised in decode_run
            // by its zero count.
            for (int e = 0; e < kEolEntry; ++e) {
                const Code code = kCodes[c][e];
                // A code shorter than 13 bits owns every slot that begins with it. White {5, 0x1B}
                // has shift 8, so it fills the 256 slots 0x1B00 to 0x1BFF. No code is the prefix
                // of another, so slots are not overwritten.
                const int shift = kLookBits - code.len;
                const int first = code.bits << shift;
                for (int i = 0; i < 1 << shift; ++i)
                    r.run[c].entry[first + i] = static_cast<std::uint8_t>(e);
            }
        }
        // Mirrors the bits of a byte for FillOrder 2, where the lowest bit comes first: 0x01
        // becomes 0x80 and 0x03 becomes 0xC0.
        for (int b = 0; b < 256; ++b) {
            int v = 0;
            for (int k = 0; k < 8; ++k)
                if (b & 1 << k) v |= 0x80 >> k;
            r.reversed[b] = static_cast<std::uint8_t>(v);
        }
        return r;
    }();
    return t;
}

// ---- Reading bits ----

struct BitSource {
    const std::uint8_t* data;
    std::int64_t size;
    const std::uint8_t* reversed;  // null for FillOrder 1

    std::uint8_t byte_at(std::int64_t i) const {
        // Zeros past the end let window read across it without a check of its own. Only the upper
        // bound is tested, so a position must not be negative.
        if (i >= size) return 0;
        return reversed != nullptr ? reversed[data[i]] : data[i];
    }
    // The 32 bits from BitPos, the next bit the most significant; bits past the end are zero.
    std::uint32_t window(std::int64_t bit_pos) const {
        const std::int64_t i = bit_pos >> 3;
        // The fast path needs eight whole bytes and unmirrored data. The byte swap assumes a
        // little-endian machine and puts the first stream byte on top.
        if (i + 8 <= size && reversed == nullptr) {
            std::uint64_t v;
            std::memcpy(&v, data + i, 8);
            return static_cast<std::uint32_t>(__builtin_bswap64(v) << (bit_pos & 7) >> 32);
        }
        std::uint64_t v = 0;
        // Five bytes always cover 32 bits at any bit offset. With offset 3 the 40-bit value is
        // shifted right by 5, and the cast drops the 3 bits already consumed.
        for (int k = 0; k < 5; ++k) v = v << 8 | byte_at(i + k);
        return static_cast<std::uint32_t>(v >> (8 - (bit_pos & 7)));
    }
    int bit(std::int64_t bit_pos) const { return byte_at(bit_pos >> 3) >> (7 - (bit_pos & 7)) & 1; }
    bool ended(std::int64_t bit_pos) const { return (bit_pos >> 3) >= size; }
};

// The entry of the next code of a colour: 127 (an EOL) at the end of the data, kNoCode when
// 32 bits hold no code.
int decode_run(const BitSource& src, std::int64_t bit_pos, int colour) {
    // Reporting an EOL here is what ends the loops of the callers on truncated data. Its length of
    // 32 bits moves the position past the end.
    if (src.ended(bit_pos)) return 127;
    const std::uint32_t w = src.window(bit_pos);
    // Must come before the count of leading zeros, since __builtin_clz is undefined for 0.
    if (w == 0) return kNoCode;
    const int zeros = __builtin_clz(w);
    // The table can answer kNoCode too, so callers have to test for it before using entry_len or
    // entry_run.
    if (zeros < 8) return tables().run[colour].entry[w >> (32 - kLookBits)];
    if (zeros <= 10) return 105 + zeros - 8;
    if (zeros == 11) return kEolEntry;
    return 108 + zeros - 12;
}

// ---- Row bits (decoded rows: a set bit is white) ----

// Clears Count bits from Start, clipped to Width.
inline void clear_run(std::uint8_t* row, std::int64_t start, std::int64_t count,
                      std::int64_t width) {
    start = std::max<std::int64_t>(start, 0);
    std::int64_t end = std::min(start + std::max<std::int64_t>(count, 0), width);
    if (start >= end) return;
    std::int64_t i = start >> 3;
    const std::int64_t last = (end - 1) >> 3;
    // head masks the bits from Start to the end of its byte, tail those up to the last pixel of
    // the run. Start 3 and count 3 give head 0x1F and tail 0xFC, together 0x1C: bits 3, 4 and 5.
    const std::uint8_t head = static_cast<std::uint8_t>(0xFF >> (start & 7));
    const std::uint8_t tail = static_cast<std::uint8_t>(0xFF << (7 - ((end - 1) & 7)));
    // A run inside one byte needs both masks at once; applying them one after the other would
    // clear neighbouring pixels.
    if (i == last) {
        row[i] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[i] &= static_cast<std::uint8_t>(~head);
    ++i;
    if (last > i) std::memset(row + i, 0, static_cast<std::size_t>(last - i));
    row[last] &= static_cast<std::uint8_t>(~tail);
}

// First position at or after Start whose bit equals Value (1 a set bit), Width when none.
// Eight bytes at a time while the row has them: uniform stretches cost one test a word.
inline std::int64_t find_bit(const std::uint8_t* line, std::int64_t start, std::int64_t width,
                             int value) {
    if (start >= width) return width;
    const std::uint64_t flip =
        value != 0 ? 0 : ~std::uint64_t{0};  // afterwards the bits sought are set
    const std::int64_t bytes = (width + 7) >> 3;
    std::int64_t i = start >> 3;
    int shift = static_cast<int>(start & 7);
    for (; i + 8 <= bytes; i += 8, shift = 0) {
        std::uint64_t w;
        std::memcpy(&w, line + i, 8);
        // The mask hides the pixels left of Start in the first word; the loop header then sets
        // shift to 0, so later words are tested whole.
        w = (__builtin_bswap64(w) ^ flip) & (~std::uint64_t{0} >> shift);
        // Padding bits after the last pixel can match as well, hence the limit to width.
        if (w != 0) return std::min(i * 8 + __builtin_clzll(w), width);
    }
    for (; i < bytes; ++i, shift = 0) {
        const unsigned b = (line[i] ^ static_cast<unsigned>(flip & 0xFF)) & (0xFFu >> shift);
        // b has only its low 8 bits in use but is counted as a 32-bit number, so 24 leading zeros
        // are taken off.
        if (b != 0) return std::min(i * 8 + __builtin_clz(b) - 24, width);
    }
    return width;
}

// Widened before the addition, so a width close to the int32 limit does not overflow.
std::int64_t row_bytes(std::int32_t width) { return (std::int64_t{width} + 7) / 8; }

// The changing elements of a reference line (decoded convention), so that b1 and b2 come from
// a forward-moving index instead of a scan for every code. Element k starts a black run for
// even k, a white run for odd k; two entries of Width end the list.
void scan_changes(const std::uint8_t* ref, std::int64_t width, std::vector<std::int64_t>& out) {
    out.clear();
    int value = 0;  // the next change is to black (a clear bit)
    for (std::int64_t x = find_bit(ref, 0, width, value); x < width;
         x = find_bit(ref, x, width, value)) {
        out.push_back(x);
        value ^= 1;
    }
    out.push_back(width);
    out.push_back(width);
}

class RefChanges {
public:
    explicit RefChanges(const std::vector<std::int64_t>& changes, std::int64_t width)
        : m_c(changes), m_width(width) {}
    // b1: the first change right of a0 to the colour opposite Colour; b2 the change after it.
    std::int64_t b1(std::int64_t a0, int colour, std::int64_t& b2) {
        const std::vector<std::int64_t>& c = m_c;
        // a0 moves right, but a vertical code may put it up to three pixels left of b1.
        while (m_index > 0 && c[m_index - 1] > a0) --m_index;
        while (c[m_index] <= a0 && c[m_index] < m_width) ++m_index;
        const std::size_t want = colour == kWhite ? 0 : 1;
        if ((m_index & 1) != want && c[m_index] < m_width) ++m_index;
        b2 = c[m_index] < m_width ? c[m_index + 1] : m_width;
        return c[m_index];
    }

private:
    const std::vector<std::int64_t>& m_c;
    std::size_t m_index = 0;
    std::int64_t m_width;
};

// The black runs of the row being decoded, noted as they are painted (always left to right),
// and the changes of the row decoded last on this thread with a copy of its bytes: when the
// next line's reference holds those very bytes, as it does line after line, its changes need
// no scan.
struct ChangeMemory {
    std::vector<std::int64_t> painting;  // start, end of each black run
    std::vector<std::int64_t> last;      // as scan_changes gives them
    std::vector<std::uint8_t> last_bytes;
    std::int64_t last_width = -1;

    // The reference's changes into Out, from the last row when Ref holds it; answers the
    // room for the runs of the new row (they are at least a pixel wide: a row of Width
    // pixels has at most Width + 2 entries).
    std::int64_t* reference(const std::uint8_t* ref, std::size_t bytes, std::int64_t width,
                            std::vector<std::int64_t>& out) {
        if (last_width == width && last_bytes.size() == bytes &&
            std::memcmp(last_bytes.data(), ref, bytes) == 0)
            out.swap(last);
        else
            scan_changes(ref, width, out);
        last_width = -1;
        painting.resize(static_cast<std::size_t>(width) + 4);
        return painting.data();
    }
    void finish(const std::uint8_t* row, std::size_t bytes, std::int64_t width,
                std::size_t painted) {
        last.assign(painting.begin(), painting.begin() + static_cast<std::ptrdiff_t>(painted));
        if (!last.empty() && last.back() >= width) last.pop_back();
        last.push_back(width);
        last.push_back(width);
        last_bytes.assign(row, row + bytes);
        last_width = width;
    }
};

// ---- Two-dimensional modes ----

enum Mode : int {
    // The vertical modes must stay consecutive around mV0, because the decoder takes mode - mV0 as
    // the pixel offset.
    mFill = 0,
    mPass = 1,
    mHorizontal = 2,
    mV0 = 6,  // 3..9: a1 - b1 = -3..+3
    mUncompressed2D = 10,
    mUncompressed1D = 11,
    mEol = 12,
};

struct ModeCode {
    int mode;
    int len;
};

// Tests prefixes from short to long; each later test relies on the earlier ones having failed. For
// example 011 at the top is V+1 with 3 bits, 0000011 is V+3 with 7. Whatever matches nothing is
// reported as 12 bits of fill, so the caller always moves forward.
ModeCode find_mode(std::uint32_t w) {
    if (w & 0x80000000u) return {mV0, 1};
    switch (w >> 29) {
    case 3: return {mV0 + 1, 3};
    case 2: return {mV0 - 1, 3};
    case 1: return {mHorizontal, 3};
    default: break;
    }
    if (w >> 28 == 1) return {mPass, 4};
    switch (w >> 26) {
    case 3: return {mV0 + 2, 6};
    case 2: return {mV0 - 2, 6};
    default: break;
    }
    switch (w >> 25) {
    case 3: return {mV0 + 3, 7};
    case 2: return {mV0 - 3, 7};
    default: break;
    }
    if (w >> 22 == 0x0F) return {mUncompressed2D, 10};
    if (w >> 20 == 0x0F) return {mUncompressed1D, 12};
    if (w >> 20 == 0x01) return {mEol, 12};
    return {mFill, 12};
}

// One horizontal-mode run: the codes up to and including a terminating code. Negative when
// an EOL, a fill code or bits that match nothing come first.
std::int64_t read_run(const BitSource& src, std::int64_t& bit_pos, int colour) {
    std::int64_t sum = 0;
    for (;;) {
        const int e = decode_run(src, bit_pos, colour);
        if (e == kNoCode) {
            // One bit is dropped so that the caller tries again at a new position instead of
            // meeting the same bits.
            ++bit_pos;
            return -1;
        }
        bit_pos += entry_len(colour, e);
        const std::int32_t run = entry_run(e);
        if (run < 0) return -1;
        // Capped: a run of makeup codes can add up far past any row.
        sum = std::min<std::int64_t>(sum + run, std::int64_t{1} << 40);
        // Makeup entries keep the loop going: 200 pixels arrive as entry 66 (192) and then entry
        // 8.
        if (e < 64) return sum;
    }
}

// The row being decoded: its black runs are cleared bits, noted for ChangeMemory as they are
// painted (left to right; a run that touches the one before joins it).
struct RowPainter {
    std::uint8_t* row;
    std::int64_t width;
    std::int64_t* runs;       // start, end of each run
    std::size_t painted = 0;  // entries of runs in use
    bool runs_valid = true;   // false once the runs may not describe the row

    // Clears Count bits from Start as clear_run does.
    __attribute__((always_inline)) void paint(std::int64_t start, std::int64_t count) {
        start = std::max<std::int64_t>(start, 0);
        const std::int64_t end = std::min(start + std::max<std::int64_t>(count, 0), width);
        if (start >= end) return;
        clear_run(row, start, end - start, width);
        if (painted > 0 && start <= runs[painted - 1]) {
            if (start < runs[painted - 2]) runs_valid = false;
            runs[painted - 1] = std::max(runs[painted - 1], end);
            return;
        }
        runs[painted] = start;
        runs[painted + 1] = end;
        painted += 2;
    }
};

// Fill before an EOL: zeros up to and including the next one bit; false at the end of the data.
__attribute__((always_inline)) inline bool skip_fill(const BitSource& src, std::int64_t& bit_pos,
                                                     std::int64_t end_bits) {
    while (bit_pos < end_bits && src.bit(bit_pos) == 0) ++bit_pos;
    if (bit_pos >= end_bits) return false;
    ++bit_pos;
    return true;
}

// Uncompressed mode: n - 1 white pixels and a black one for the codes 1..5 zeros and a one,
// five white for 6, and for 7..11 (the exit) n - 7 white pixels and the colour bit that
// follows. A0 stays within the row. Both helpers are inlined: an out-of-line call keeps the
// painter in memory and the line decoder runs some 7% slower.
__attribute__((always_inline)) inline void uncompressed_mode(const BitSource& src,
                                                             std::int64_t& bit_pos,
                                                             std::int64_t& a0, int& colour,
                                                             RowPainter& painter) {
    const std::int64_t end_bits = src.size * 8;
    const std::int64_t width = painter.width;
    a0 = std::max<std::int64_t>(a0, 0);
    while (bit_pos < end_bits && a0 < width) {
        const std::uint32_t u = src.window(bit_pos);
        const int n = u == 0 ? 0 : __builtin_clz(u) + 1;
        if (n == 0 || n > 11) break;
        bit_pos += n;
        if (n <= 5) {
            painter.paint(a0 + n - 1, 1);
            a0 += n;
        } else if (n == 6) {
            a0 += 5;
        } else {
            a0 += n - 7;
            colour = src.bit(bit_pos) != 0 ? kBlack : kWhite;
            ++bit_pos;
            break;
        }
    }
    a0 = std::min(a0, width);
}

// ---- Writing bits ----

struct BitSink {
    // Codes enter acc at the low end and leave it as whole bytes from the top. Between calls of
    // put, n is 0..7 and acc holds just those n bits; out stays in most-significant-first order
    // until finish mirrors it.
    std::vector<std::uint8_t> out;
    std::uint64_t acc = 0;
    int n = 0;  // bits in acc

    // Starts with the partial byte of the previous call (PendingByte in stream order).
    BitSink(std::int32_t width, std::uint8_t pending_byte, std::int32_t pending_bits,
            int fill_order) {
        out.reserve(static_cast<std::size_t>((std::max(width, 0) / 8 + 2) * 12));
        if (pending_bits > 0) {
            // The pending bits sit at the top of their byte once it is in most-significant-first
            // order. Three pending bits in 0xA0 give acc = 0xA0 >> 5 = 5.
            const std::uint8_t b = fill_order == 2 ? tables().reversed[pending_byte] : pending_byte;
            n = std::clamp(pending_bits, 0, 7);
            acc = b >> (8 - n);
        }
    }
    void put(std::uint32_t bits, int len) {
        // len must stay below 32 for the shift of 1u; the longest code written here has 13 bits.
        acc = acc << len | (bits & ((1u << len) - 1));
        n += len;
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> n));
        }
        acc &= (std::uint64_t{1} << n) - 1;
    }
    void pad_to_byte() {
        if (n > 0) put(0, 8 - n);
    }
    // Writes the whole bytes; the partial byte goes to PendingByte/PendingBits.
    void finish(platform::TStream& stream, std::uint8_t& pending_byte, std::int32_t& pending_bits,
                bool& aborting, int fill_order) {
        // The open bits go back to the top of the byte, where the constructor expects them. They
        // are not written to the stream, so the caller must hand them to the next call or they are
        // lost.
        std::uint8_t last = n > 0 ? static_cast<std::uint8_t>(acc << (8 - n)) : 0;
        if (fill_order == 2) {
            const auto& rev = tables().reversed;
            for (std::uint8_t& b : out) b = rev[b];
            last = rev[last];
        }
        if (!out.empty())
            WriteStreamChecked(stream, aborting, out.data(), static_cast<std::int64_t>(out.size()));
        pending_byte = last;
        pending_bits = n;
    }
};

// Writes makeup codes and then exactly one terminating code, even for a rest of 0, since a reader
// ends a run only there. A run of 2600 becomes entry 103 (2560) and entry 40.
void put_run(BitSink& sink, std::int64_t run, int colour) {
    while (run > 63) {
        int e;
        if (run > 2560) {
            e = 103;
            run -= 2560;
        } else {
            // The same formula reaches both makeup ranges: 1728 / 64 + 63 = 90, and 1792 / 64 + 63
            // = 91, the first extended code.
            e = static_cast<int>(run / 64) + 63;
            run -= (run / 64) * 64;
        }
        sink.put(kCodes[colour][e].bits, kCodes[colour][e].len);
    }
    sink.put(kCodes[colour][run].bits, kCodes[colour][run].len);
}

void put_eol(BitSink& sink) { sink.put(1, 12); }

// Encoder rows: a set bit is black. First position at or after Start whose colour differs
// from Colour (0 white), Width when none.
std::int64_t find_diff(const std::uint8_t* line, std::int64_t start, std::int64_t width,
                       int colour) {
    return find_bit(line, start, width, colour == 0 ? 1 : 0);
}

int pixel(const std::uint8_t* line, std::int64_t x, std::int64_t width) {
    // Positions outside the row count as white, so b1 or a1 equal to width can be passed in
    // without a test.
    if (x < 0 || x >= width) return 0;
    return line[x >> 3] >> (7 - (x & 7)) & 1;
}

void encode_1d(BitSink& sink, const std::uint8_t* row, std::int64_t width) {
    std::int64_t x = 0;
    // A coded row begins with a white run. If the first pixel is black, find_diff answers 0 at
    // once and a white run of 0 goes out before the black one.
    int colour = kWhite;
    while (x < width) {
        const std::int64_t end = find_diff(row, x, width, colour);
        put_run(sink, end - x, colour);
        x = end;
        colour ^= 1;
    }
    if (width == 0) put_run(sink, 0, kWhite);
}

// Pass, horizontal and the vertical codes for a1 - b1 = -3..+3.
constexpr Code kPass{4, 0x1};
constexpr Code kHorizontal{3, 0x1};
// Indexed by a1 - b1 + 3, so the order runs from -3 to +3 and agrees with what find_mode reads.
constexpr Code kVertical[7] = {{7, 0x02}, {6, 0x02}, {3, 0x02}, {1, 0x1},
                               {3, 0x03}, {6, 0x03}, {7, 0x03}};

// Each round codes from a0 to the next change a1 of the row by comparing it with the changes b1
// and b2 of the reference. With row black at 4..7 and reference black at 3..7, a1 = 4 and b1 = 3,
// which gives kVertical[4], the bits 011. A row of width 0 yields a single V0 code.
void encode_2d(BitSink& sink, const std::uint8_t* row, const std::uint8_t* ref,
               std::int64_t width) {
    std::int64_t a0 = 0;
    std::int64_t a1 = pixel(row, 0, width) != 0 ? 0 : find_diff(row, 0, width, 0);
    std::int64_t b1 = pixel(ref, 0, width) != 0 ? 0 : find_diff(ref, 0, width, 0);
    for (;;) {
        const std::int64_t b2 = find_diff(ref, b1, width, pixel(ref, b1, width));
        // The reference run ends before the next change of the row, so it is skipped. The colour
        // stays as it is and a0 moves below b2.
        if (b2 < a1) {
            sink.put(kPass.bits, kPass.len);
            a0 = b2;
        } else if (const std::int64_t d = a1 - b1; d >= -3 && d <= 3) {
            sink.put(kVertical[d + 3].bits, kVertical[d + 3].len);
            a0 = a1;
        } else {
            const std::int64_t a2 = find_diff(row, a1, width, pixel(row, a1, width));
            sink.put(kHorizontal.bits, kHorizontal.len);
            // At the start of a row the pixel before it counts as white. A row that begins with
            // black has a0 = a1 = 0 here, and the first run must still be a white one of length 0,
            // although the pixel at a0 is black.
            if (a0 + a1 == 0 || pixel(row, a0, width) == 0) {
                put_run(sink, a1 - a0, kWhite);
                put_run(sink, a2 - a1, kBlack);
            } else {
                put_run(sink, a1 - a0, kBlack);
                put_run(sink, a2 - a1, kWhite);
            }
            a0 = a2;
        }
        if (a0 >= width) break;
        const int c = pixel(row, a0, width);
        a1 = find_diff(row, a0, width, c);
        // Two searches are needed: the first finds where the reference has the current colour, the
        // second where it leaves it. With c white, a0 = 4 and reference black at 3..5, the first
        // answers 6 and the second the next black pixel after it.
        b1 = find_diff(ref, a0, width, c ^ 1);
        b1 = find_diff(ref, b1, width, c);
    }
}

std::size_t coder_row_bytes(std::int32_t width) {
    // Rounded up to whole 32-bit words: 33 pixels take 8 bytes. The row writers copy this many
    // bytes, so Row must provide them, padding included.
    return static_cast<std::size_t>((std::int64_t{std::max(width, 0)} + 31) / 32 * 4);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::int64_t DecodeCCITTMHLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                               std::int32_t Width, std::int64_t BitPos, int FillOrder) {
    const std::int64_t width = std::max(Width, 0);
    // Starts all white, so only black runs need writing and whatever is not reached stays white.
    std::memset(Row, 0xFF, static_cast<std::size_t>(row_bytes(Width < 0 ? 0 : Width)));
    const BitSource src{Data, std::max<std::int64_t>(Size, 0),
                        FillOrder == 2 ? tables().reversed : nullptr};
    int colour = kWhite;
    std::int64_t x = 0;
    std::int64_t line_start = BitPos;
    bool makeup = false;
    bool eol_skipped = false;  // only one leading EOL is skipped
    // A row may end on a makeup code: at width 1728, entry 90 already brings x to 1728, but its
    // terminating code for 0 is still to come. Leaving it unread would shift the next row.
    while (x < width || makeup) {
        int e = decode_run(src, BitPos, colour);
        if (e == kNoCode) {
            ++BitPos;
            // Moves along with the skipped bit, so an EOL found after unreadable bits still counts
            // as leading.
            ++line_start;
            continue;
        }
        const std::int64_t code_start = BitPos;
        BitPos += entry_len(colour, e);
        const std::int32_t run = entry_run(e);
        if (run == -3) {
            if (code_start == line_start && !eol_skipped) {
                eol_skipped = true;
                continue;
            }
            // An EOL ahead of the full width completes the row in the current colour. Setting e to
            // 0 below takes the path of a terminating code, which clears makeup and lets the loop
            // end.
            if (colour == kBlack) clear_run(Row, x, width - x, width);
            x = width + 1;
            e = 0;
        } else if (run >= 0) {
            if (colour == kBlack) clear_run(Row, x, run, width);
            x = std::min(x + run, width + 1);
        }
        // The colour changes only after a terminating code. Makeup codes keep it for the rest of
        // their run, and fill codes change neither colour nor makeup.
        if (e < 64) {
            makeup = false;
            colour ^= 1;
        } else if (run != -1) {
            makeup = true;
        }
    }
    return BitPos;
}

std::int64_t DecodeCCITTAlignedLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                                    std::int32_t Width, int FillOrder) {
    // Each row starts at bit 0 of Data and the answer is rounded up to bytes: 13 bits used give 2.
    const std::int64_t bits = DecodeCCITTMHLine(Row, Data, Size, Width, 0, FillOrder);
    // The end of the data acts as an EOL of 32 bits: never answer more bytes than there are.
    return std::min((bits + 7) / 8, std::max<std::int64_t>(Size, 0));
}

std::int64_t DecodeCCITT2DLine(std::uint8_t* Row, const std::uint8_t* Data, std::int64_t Size,
                               std::int32_t Width, std::uint8_t* ReferenceLine, std::int64_t BitPos,
                               int FillOrder, bool G3Mode) {
    const std::int64_t width = std::max(Width, 0);
    const std::size_t bytes = static_cast<std::size_t>(row_bytes(Width < 0 ? 0 : Width));
    std::memset(Row, 0xFF, bytes);
    const BitSource src{Data, std::max<std::int64_t>(Size, 0),
                        FillOrder == 2 ? tables().reversed : nullptr};
    const std::int64_t end_bits = src.size * 8;
    static thread_local ChangeMemory memory_of_thread;
    static thread_local std::vector<std::int64_t> ref_changes_of_thread;
    ChangeMemory& memory = memory_of_thread;
    std::vector<std::int64_t>& ref_changes = ref_changes_of_thread;
    RowPainter painter{Row, width, memory.reference(ReferenceLine, bytes, width, ref_changes)};
    RefChanges changes(ref_changes, width);
    std::int64_t a0 = -1;
    int colour = kWhite;
    const std::int64_t line_start = BitPos;
    while (a0 < width && BitPos < end_bits) {
        std::int64_t b2 = width;
        const std::int64_t b1 = changes.b1(a0, colour, b2);
        const std::int64_t mode_start = BitPos;
        const std::uint32_t w = src.window(BitPos);
        ModeCode m = find_mode(w);
        BitPos += m.len;
        if (m.mode == mFill) {
            if (!G3Mode || (w >> 20) != 0) continue;
            if (!skip_fill(src, BitPos, end_bits)) break;
            m.mode = mEol;
        }
        switch (m.mode) {
        case mPass: {
            a0 = std::max<std::int64_t>(a0, 0);
            if (colour == kBlack) painter.paint(a0, b2 - a0);
            a0 = std::max(a0, b2);
            break;
        }
        case mHorizontal: {
            std::int64_t r1 = read_run(src, BitPos, colour);
            if (r1 < 0) break;
            std::int64_t r2 = read_run(src, BitPos, colour ^ 1);
            if (r2 < 0) break;
            a0 = std::max<std::int64_t>(a0, 0);
            r1 = std::min(r1, width - a0);
            r2 = std::min(r2, width - a0 - r1);
            if (colour == kBlack)
                painter.paint(a0, r1);
            else
                painter.paint(a0 + r1, r2);
            a0 += r1 + r2;
            break;
        }
        case mUncompressed2D:
        case mUncompressed1D: uncompressed_mode(src, BitPos, a0, colour, painter); break;
        case mEol:
            if (mode_start != line_start) {
                // The EOL of the next line ends this one.
                if (colour == kBlack) painter.paint(a0, width - a0);
                BitPos = mode_start;
                a0 = width;
            } else {
                const int tag = src.bit(BitPos);
                ++BitPos;
                if (tag != 0) {
                    BitPos = DecodeCCITTMHLine(Row, Data, Size, Width, BitPos, FillOrder);
                    painter.runs_valid = false;
                    a0 = width;
                }
            }
            break;
        default: {  // vertical; a1 kept within the row and never left of a0
            const std::int64_t lo = std::max<std::int64_t>(a0, 0);
            const std::int64_t a1 = std::clamp<std::int64_t>(b1 + (m.mode - mV0), lo, width);
            if (colour == kBlack) painter.paint(lo, a1 - lo);
            colour ^= 1;
            a0 = a1;
            break;
        }
        }
    }
    std::memmove(ReferenceLine, Row, bytes);
    if (painter.runs_valid) memory.finish(Row, bytes, width, painter.painted);
    return BitPos;
}

void EncodeCCITTAlignedRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                           bool& Aborting, int FillOrder) {
    BitSink sink(Width, 0, 0, FillOrder);
    encode_1d(sink, Row, std::max(Width, 0));
    // After padding no bits are left, so the two pending values below come back as 0 and can be
    // dropped.
    sink.pad_to_byte();
    std::uint8_t pending_byte = 0;
    std::int32_t pending_bits = 0;
    sink.finish(Stream, pending_byte, pending_bits, Aborting, FillOrder);
}

void EncodeCCITTMHRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                      std::uint8_t& PendingByte, std::int32_t& PendingBits, bool& Aborting,
                      int FillOrder) {
    // No EOL and no padding: the next row starts at the very next bit, so the same PendingByte and
    // PendingBits must be passed on.
    BitSink sink(Width, PendingByte, PendingBits, FillOrder);
    encode_1d(sink, Row, std::max(Width, 0));
    sink.finish(Stream, PendingByte, PendingBits, Aborting, FillOrder);
}

void WriteG3Fax2DRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                     std::uint8_t& PendingByte, std::int32_t& PendingBits,
                     std::vector<std::uint8_t>& ReferenceLine, bool& Aborting, int FillOrder) {
    const std::size_t bytes = coder_row_bytes(Width);
    BitSink sink(Width, PendingByte, PendingBits, FillOrder);
    put_eol(sink);
    // A null Row ends the page with the EOL alone. Nothing is padded here, so up to 7 bits can
    // remain in PendingByte.
    if (Row == nullptr) {
        ReferenceLine.clear();
        ReferenceLine.shrink_to_fit();
    } else if (ReferenceLine.size() < bytes) {
        // Without a reference of sufficient size the row is coded one-dimensionally under tag 1.
        // Later rows of the same width get tag 0, until the caller empties ReferenceLine.
        sink.put(1, 1);
        encode_1d(sink, Row, std::max(Width, 0));
        ReferenceLine.assign(Row, Row + bytes);
    } else {
        sink.put(0, 1);
        encode_2d(sink, Row, ReferenceLine.data(), std::max(Width, 0));
        std::memcpy(ReferenceLine.data(), Row, bytes);
    }
    sink.finish(Stream, PendingByte, PendingBits, Aborting, FillOrder);
}

void WriteG4FaxRow(const std::uint8_t* Row, std::int32_t Width, platform::TStream& Stream,
                   std::uint8_t& PendingByte, std::int32_t& PendingBits,
                   std::vector<std::uint8_t>& ReferenceLine, bool& Aborting, int FillOrder) {
    const std::size_t bytes = coder_row_bytes(Width);
    BitSink sink(Width, PendingByte, PendingBits, FillOrder);
    // A null Row closes the data with two EOLs and pads to a byte, which leaves no pending bits.
    // Releasing the reference makes the next page start afresh.
    if (Row == nullptr) {
        put_eol(sink);
        put_eol(sink);
        sink.pad_to_byte();
        ReferenceLine.clear();
        ReferenceLine.shrink_to_fit();
    } else {
        // The row above the first one counts as white, which is all zeros in the encoder's
        // polarity.
        if (ReferenceLine.size() < bytes) ReferenceLine.assign(bytes, 0);
        encode_2d(sink, Row, ReferenceLine.data(), std::max(Width, 0));
        std::memcpy(ReferenceLine.data(), Row, bytes);
    }
    sink.finish(Stream, PendingByte, PendingBits, Aborting, FillOrder);
}

}  // namespace trovane
