#include "io/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/stream.h"

namespace trovane {

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInformation = 257;
constexpr int kFirstCode = 258;
constexpr int kTableSize = 4096;
constexpr int kMinWidth = 9;

}  // namespace

// Strings are kept as (prefix code, last byte) with their length and first byte, and written
// back to front into the output; a string is at most 4096 bytes, so one row plus 4096 bytes of
// room always takes the last code of a row.
struct TiffLzwDecoderState {
    const std::uint8_t* Input = nullptr;
    std::int64_t InputBits = 0;
    std::int32_t RowBytes = 0;
    std::int64_t BitPos = 0;
    int CodeWidth = kMinWidth;  // streams that do not start with Clear start at 9 bits too
    std::int64_t Fill = 0;
    int Previous = -1;
    int NextCode = kFirstCode;
    bool Failed = false;
    bool Ended = false;  // EndOfInformation or the end of the data was met
    std::vector<std::uint8_t> Output;
    std::uint16_t Prefix[kTableSize];
    std::uint16_t Length[kTableSize];
    std::uint8_t Suffix[kTableSize];
    std::uint8_t First[kTableSize];
    // Strings of up to 8 bytes are also kept whole: most codes are copied, not walked.
    std::uint8_t Short[kTableSize][8];

    // The next code, or -1 when the data holds no whole code more.
    int read_code() {
        if (BitPos + CodeWidth > InputBits) return -1;
        const std::int64_t i = BitPos >> 3;
        const std::int64_t bytes = (InputBits >> 3);
        std::uint32_t v = 0;
        for (int k = 0; k < 3; ++k) v = v << 8 | (i + k < bytes ? Input[i + k] : 0u);
        const int code = static_cast<int>((v << (BitPos & 7) & 0xFFFFFF) >> (24 - CodeWidth));
        BitPos += CodeWidth;
        return code;
    }

    void reset_table() {
        NextCode = kFirstCode;
        CodeWidth = kMinWidth;
    }

    void output(int code) {
        const int len = Length[code];
        std::uint8_t* p = Output.data() + Fill + len;
        // Every prefix is a smaller code, so the walk ends at a string kept whole.
        int c = code;
        while (Length[c] > 8) {
            *--p = Suffix[c];
            c = Prefix[c];
        }
        std::memcpy(p - Length[c], Short[c], Length[c]);
        Fill += len;
    }

    // The string of Previous followed by Byte becomes NextCode; refused (Failed) when the table
    // is full, before anything is stored.
    void add(int byte) {
        if (NextCode >= kTableSize) {
            Failed = true;
            return;
        }
        Prefix[NextCode] = static_cast<std::uint16_t>(Previous);
        Suffix[NextCode] = static_cast<std::uint8_t>(byte);
        First[NextCode] = First[Previous];
        const int len = Length[Previous] + 1;
        Length[NextCode] = static_cast<std::uint16_t>(len);
        if (len <= 8) {
            std::memcpy(Short[NextCode], Short[Previous], 8);
            Short[NextCode][len - 1] = static_cast<std::uint8_t>(byte);
        }
        ++NextCode;
        // TIFF's early change: one code before 512, 1024 and 2048.
        if (NextCode == 511)
            CodeWidth = 10;
        else if (NextCode == 1023)
            CodeWidth = 11;
        else if (NextCode == 2047)
            CodeWidth = 12;
    }

    void decode_row() {
        const std::int64_t row = RowBytes;
        if (Fill > row) {
            std::memmove(Output.data(), Output.data() + row, static_cast<std::size_t>(Fill - row));
            Fill -= row;
        } else {
            Fill = 0;
        }
        while (Fill < row && !Failed) {
            int code = Ended ? -1 : read_code();
            if (code == kClear) {
                do {
                    reset_table();
                    code = read_code();
                } while (code == kClear);
                if (code < 0 || code == kEndOfInformation) {
                    Ended = true;
                } else if (code >= 256) {
                    Failed = true;  // the first code after Clear must be a byte
                } else {
                    output(code);
                    Previous = code;
                }
                continue;
            }
            if (code < 0 || code == kEndOfInformation) {
                // The rest of the row, and every row after it, reads as zeros.
                Ended = true;
                std::memset(Output.data() + Fill, 0, static_cast<std::size_t>(row - Fill));
                Fill = row;
                break;
            }
            if (Previous < 0) {
                if (code >= 256) {
                    Failed = true;
                    break;
                }
                output(code);
            } else if (code < NextCode) {
                output(code);
                add(First[code]);
            } else if (code == NextCode) {
                add(First[Previous]);
                if (!Failed) output(code);
            } else {
                Failed = true;  // a code past the next free one
            }
            Previous = code;
        }
    }
};

struct TiffLzwEncoderState {
    platform::TStream* Stream = nullptr;
    int CodeWidth = kMinWidth;
    int MaxCode = (1 << kMinWidth) - 1;
    int NextCode = kFirstCode;
    bool ClearPending = false;
    int Prefix = -1;  // -1 until the first byte
    std::uint32_t Accumulator = 0;
    int Bits = 0;
    std::size_t BlockFill = 0;
    // Strings as (byte << 12 | prefix) -> code in an open-addressed table four times the
    // dictionary's size: lookups are exact, so the codes are those of any other LZW writer.
    static constexpr int kHashBits = 14;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::uint32_t Hash[1 << kHashBits];  // key << 12 | code
    // Larger than the 254-byte blocks of other LZW writers: the output is the same, the stream
    // gets fewer calls.
    std::uint8_t Block[16384];

    void clear_hash() { std::fill_n(Hash, 1 << kHashBits, kEmpty); }
    static std::uint32_t slot_of(std::uint32_t key) {
        return (key * 2654435761u) >> (32 - kHashBits);
    }

    void flush_block() {
        if (BlockFill > 0) Stream->WriteBuffer(Block, static_cast<std::int64_t>(BlockFill));
        BlockFill = 0;
    }

    void put_code(int code) {
        Accumulator = Accumulator << CodeWidth | static_cast<std::uint32_t>(code);
        Bits += CodeWidth;
        while (Bits >= 8) {
            Bits -= 8;
            Block[BlockFill++] = static_cast<std::uint8_t>(Accumulator >> Bits);
            if (BlockFill == sizeof Block) flush_block();
        }
        Accumulator &= (1u << Bits) - 1;
        if (ClearPending) {
            CodeWidth = kMinWidth;
            MaxCode = (1 << kMinWidth) - 1;
            ClearPending = false;
        } else if (NextCode > MaxCode - 1 && CodeWidth < 12) {
            ++CodeWidth;
            MaxCode = (1 << CodeWidth) - 1;
        }
    }

    void encode(const std::uint8_t* data, std::int64_t count) {
        std::int64_t i = 0;
        if (Prefix < 0) {
            if (count <= 0) return;
            Prefix = data[i++];
        }
        int prefix = Prefix;
        constexpr std::uint32_t mask = (1u << kHashBits) - 1;
        for (; i < count; ++i) {
            const std::uint32_t key =
                static_cast<std::uint32_t>(data[i]) << 12 | static_cast<std::uint32_t>(prefix);
            std::uint32_t slot = slot_of(key);
            bool found = false;
            for (std::uint32_t h = Hash[slot]; h != kEmpty; h = Hash[slot = (slot + 1) & mask]) {
                if (h >> 12 == key) {
                    prefix = static_cast<int>(h & 0xFFF);
                    found = true;
                    break;
                }
            }
            if (found) continue;
            put_code(prefix);
            prefix = data[i];
            if (NextCode >= 4094) {
                clear_hash();
                NextCode = kFirstCode;
                ClearPending = true;
                put_code(kClear);
            } else {
                Hash[slot] = key << 12 | static_cast<std::uint32_t>(NextCode++);
            }
        }
        Prefix = prefix;
    }

    void finish() {
        if (Prefix >= 0) put_code(Prefix);
        put_code(kEndOfInformation);
        if (Bits > 0) {
            Block[BlockFill++] = static_cast<std::uint8_t>(Accumulator << (8 - Bits));
            Bits = 0;
        }
        flush_block();
    }
};

std::uint8_t* TiffLzwDecompress(const std::uint8_t* Data, std::int64_t DataSize,
                                std::int32_t RowBytes, TiffLzwDecoderState*& State) {
    if (Data == nullptr) {
        std::unique_ptr<TiffLzwDecoderState> gone(State);
        State = nullptr;
        return nullptr;
    }
    if (State == nullptr) {
        if (RowBytes <= 0) return nullptr;
        auto s = std::make_unique<TiffLzwDecoderState>();
        s->Input = Data;
        // Sizes past 2^60 bytes do not occur; keeping the bit count in 64 bits.
        s->InputBits = std::clamp<std::int64_t>(DataSize, 0, std::int64_t{1} << 60) * 8;
        s->RowBytes = RowBytes;
        s->Output.assign(static_cast<std::size_t>(RowBytes) + kTableSize, 0);
        for (int c = 0; c < 256; ++c) {
            s->Length[c] = 1;
            s->First[c] = static_cast<std::uint8_t>(c);
            s->Short[c][0] = static_cast<std::uint8_t>(c);
        }
        State = s.release();
    }
    TiffLzwDecoderState& s = *State;
    if (s.Failed) return nullptr;
    s.decode_row();
    return s.Failed ? nullptr : s.Output.data();
}

void TiffLzwCompress(const std::uint8_t* Data, std::int64_t Count, platform::TStream& Stream,
                     TiffLzwEncoderState*& State) {
    if (State == nullptr) {
        if (Data == nullptr) return;
        auto s = std::make_unique<TiffLzwEncoderState>();
        s->Stream = &Stream;
        s->clear_hash();
        State = s.release();
        State->put_code(kClear);
    }
    State->Stream = &Stream;
    if (Data == nullptr) {
        std::unique_ptr<TiffLzwEncoderState> done(State);
        State = nullptr;
        done->finish();
        return;
    }
    State->encode(Data, Count);
}

namespace {
// The front end reaches the coder through the hooks; they are set before main runs.
const bool g_hooks_installed = [] {
    TiffLzwDecodeHook = &TiffLzwDecompress;
    TiffLzwEncodeHook = &TiffLzwCompress;
    return true;
}();
}  // namespace

}  // namespace trovane
