#include "io/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "io/lzw_hooks.h"
#include "picture/helpers.h"

namespace trovane {

namespace {

// Codes have at most 12 bits, so a code read from the stream can index the decoder's arrays
// without a bounds check.
constexpr int kMaxCodes = 4096;  // 12-bit codes
constexpr int kMaxWidth = 12;

// Reads the stream in large pieces: GIF data comes in sub-blocks of at most 255 bytes, and a
// read per sub-block would be a system call per 255 bytes on a file.
class ChunkReader {
public:
    explicit ChunkReader(platform::TStream& s) : m_s(s) {}
    // Leaves the stream right after the last byte taken.
    ~ChunkReader() {
        // Bytes read ahead but not taken are given back by a relative seek, so nothing else may
        // move the stream while the reader lives. With 300 of 65536 bytes taken, it seeks back
        // 65236.
        const std::int64_t unused = static_cast<std::int64_t>(m_fill - m_pos);
        if (unused > 0) m_s.Seek(-unused, platform::soCurrent);
    }
    bool Byte(std::uint8_t& b) {
        if (m_pos == m_fill && !refill()) return false;
        b = m_buf[m_pos++];
        return true;
    }
    // Appends up to n bytes to out; answers the count taken.
    std::size_t Append(std::vector<std::uint8_t>& out, std::size_t n) {
        // A request larger than the rest of the buffer is met in pieces: with 10 bytes left and n
        // = 255, 10 are copied, the buffer is refilled and 245 follow. A short count means the
        // stream gave no more.
        std::size_t done = 0;
        while (done < n) {
            if (m_pos == m_fill && !refill()) break;
            const std::size_t k = std::min(n - done, m_fill - m_pos);
            out.insert(out.end(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos),
                       m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos + k));
            m_pos += k;
            done += k;
        }
        return done;
    }

private:
    // Runs only once the buffer is used up, as it overwrites it from the start. A failed or empty
    // read leaves both positions at 0, so the destructor then has nothing to give back.
    bool refill() {
        if (m_buf.empty()) m_buf.resize(1 << 16);
        const std::int64_t got = m_s.Read(m_buf.data(), static_cast<std::int64_t>(m_buf.size()));
        m_pos = 0;
        m_fill = got > 0 ? static_cast<std::size_t>(got) : 0;
        return m_fill > 0;
    }

    platform::TStream& m_s;
    std::vector<std::uint8_t> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_fill = 0;
};

// Where decoded bytes go: rows in display order, interlaced rows by the four passes.
class RowPlacer {
public:
    // The buffer is borrowed and must hold width * height bytes. The width must be above 0, since
    // Put makes no progress on a row of no columns; the callers check this first.
    RowPlacer(std::uint8_t* buffer, std::int32_t width, std::int32_t height, bool interlaced)
        : m_buf(buffer), m_w(width), m_h(height), m_interlaced(interlaced) {}

    void Put(const std::uint8_t* s, int n) {
        while (n > 0) {
            const int k = std::min(n, m_w - m_col);
            if (m_row < m_h)
                std::memcpy(m_buf + static_cast<std::int64_t>(m_row) * m_w + m_col, s,
                            static_cast<std::size_t>(k));
            m_col += k;
            s += k;
            n -= k;
            if (m_col == m_w) {
                m_col = 0;
                next_row();
            }
        }
    }
    // A stop of the long operations heard at a row end.
    bool Stopped() const { return m_stopped; }

private:
    static constexpr int kPassStart[4] = {0, 4, 2, 1};
    static constexpr int kPassStep[4] = {8, 8, 4, 2};

    void next_row() {
        if (OperationsAborted()) m_stopped = true;
        if (!m_interlaced) {
            if (m_row < m_h) ++m_row;
            return;
        }
        if (m_pass > 3) return;
        m_row += kPassStep[m_pass];
        while (m_row >= m_h) {
            if (++m_pass > 3) {
                m_row = m_h;  // everything after the last pass is dropped
                return;
            }
            m_row = kPassStart[m_pass];
        }
    }

    std::uint8_t* m_buf;
    std::int32_t m_w, m_h;
    bool m_interlaced;
    int m_row = 0, m_col = 0, m_pass = 0;
    bool m_stopped = false;
};

// An entry's string is the string of its prefix code plus its suffix byte. The first byte and the
// length are kept as well, so that adding an entry needs no walk along the chain.
struct DecoderTables {
    std::uint16_t prefix[kMaxCodes];
    std::uint8_t suffix[kMaxCodes];
    std::uint8_t first[kMaxCodes];
    std::uint16_t length[kMaxCodes];
    std::uint8_t out[kMaxCodes + 1];
};

// Decodes the joined sub-block data; false for an inconsistent code stream.
bool decode(const std::vector<std::uint8_t>& data, int m, RowPlacer& place) {
    auto t = std::make_unique<DecoderTables>();
    const int clear = 1 << m;
    const int end = clear + 1;
    for (int c = 0; c < clear; ++c) {
        t->prefix[c] = 0;
        t->suffix[c] = static_cast<std::uint8_t>(c);
        t->first[c] = static_cast<std::uint8_t>(c);
        t->length[c] = 1;
    }
    int width = m + 1;
    int next = clear + 2;
    int limit = 1 << width;
    int prev = -1;  // no previous code: at the start and after a clear

    std::uint64_t acc = 0;
    int bits = 0;
    std::size_t pos = 0;
    const std::size_t size = data.size();
    for (;;) {
        if (place.Stopped()) return false;  // the frame is left unfinished, as a failure
        while (bits < width && pos < size) {
            acc |= static_cast<std::uint64_t>(data[pos++]) << bits;
            bits += 8;
        }
        if (bits < width) return true;  // the data ends without an end code: what came is kept
        const int code = static_cast<int>(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;

        if (code == clear) {
            width = m + 1;
            next = clear + 2;
            limit = 1 << width;
            prev = -1;
            continue;
        }
        if (code == end) {
            // An end code right after a clear with more data behind it is no image.
            if (prev < 0 && next == clear + 2 && pos < size) return false;
            return true;
        }
        if (prev < 0) {
            // The first code after a clear names a single index; anything else has no table
            // entry yet.
            if (code >= clear) return false;
            const std::uint8_t b = static_cast<std::uint8_t>(code);
            place.Put(&b, 1);
            prev = code;
            continue;
        }
        int n;
        if (code < next) {
            n = t->length[code];
            if (next < kMaxCodes) {
                t->prefix[next] = static_cast<std::uint16_t>(prev);
                t->suffix[next] = t->first[code];
                t->first[next] = t->first[prev];
                t->length[next] = static_cast<std::uint16_t>(t->length[prev] + 1);
                ++next;
            }
        } else if (code == next && next < kMaxCodes) {
            t->prefix[next] = static_cast<std::uint16_t>(prev);
            t->suffix[next] = t->first[prev];
            t->first[next] = t->first[prev];
            t->length[next] = static_cast<std::uint16_t>(t->length[prev] + 1);
            ++next;
            n = t->length[code];
        } else {
            return false;  // a code past the table
        }
        // A full table is not an error: encoders may defer the clear code and go on with
        // 12-bit codes while no entries are added.
        if (next == limit && width < kMaxWidth) {
            ++width;
            limit <<= 1;
        }
        int p = code;
        for (int i = n - 1; i >= 0; --i) {
            t->out[i] = t->suffix[p];
            p = t->prefix[p];
        }
        place.Put(t->out, n);
        prev = code;
    }
}

// ---- Encoder ----

constexpr int kHashSize = 5003;  // prime, about 80% occupancy of 4096 codes
// With c up to 255 and ent up to 4095, (c << 4) ^ ent stays below 4096 and so inside the table.
constexpr int kHashShift = 4;

// Gathers bytes into sub-blocks and passes them to the stream in pieces of about 64 KiB. Finish
// must be called at the end, as no destructor writes out what is still held.
class BlockWriter {
public:
    explicit BlockWriter(platform::TStream& s) : m_s(s) { m_out.reserve(1 << 16); }
    void Byte(std::uint8_t b) {
        // Counting up first keeps m_block[0] free for the length; the data sits at 1 to 254.
        m_block[++m_count] = b;
        if (m_count == 254) end_block();
    }
    void Finish() {
        // An empty block is left out, because its zero length byte would already read as the
        // terminator.
        if (m_count > 0) end_block();
        m_out.push_back(0);
        flush();
    }

private:
    void end_block() {
        m_block[0] = static_cast<std::uint8_t>(m_count);
        m_out.insert(m_out.end(), m_block, m_block + m_count + 1);
        m_count = 0;
        if (m_out.size() >= (1 << 16)) flush();
    }
    void flush() {
        if (!m_out.empty()) m_s.Write(m_out.data(), static_cast<std::int64_t>(m_out.size()));
        m_out.clear();
    }

    platform::TStream& m_s;
    std::uint8_t m_block[256] = {};
    int m_count = 0;
    std::vector<std::uint8_t> m_out;
};

// A slot of htab holds a packed pair of index and string code, or -1 when free; codetab holds the
// code of the joined string. codetab is read only for a matching slot, so a clear resets htab
// alone.
struct EncoderState {
    std::int32_t htab[kHashSize];
    std::uint16_t codetab[kHashSize];
};

// Codes of growing width packed low bit first into sub-blocks; the string table is an open
// hash of (index << 12) + prefix code, probed backwards at a step set by the first slot.
class LzwEncoder {
public:
    LzwEncoder(platform::TStream& stream, int code_size)
        : out(stream),
          m(code_size),
          clear(1 << code_size),
          eof(clear + 1),
          index_mask(clear - 1),
          n_bits(code_size + 1),
          maxcode((1 << n_bits) - 1),
          free_ent(clear + 2) {}

    void Start() {
        clear_hash();
        output(clear);
    }
    // One index more of the pixels, in the order they are written.
    void Add(std::uint8_t index);
    void Finish();

private:
    void output(int code);
    void clear_hash() { std::fill(std::begin(st->htab), std::end(st->htab), -1); }
    // The slot of fcode, or of the empty slot it would take; true when it is there.
    bool find(std::int32_t fcode, int& i) const;

    BlockWriter out;
    std::unique_ptr<EncoderState> st = std::make_unique<EncoderState>();
    const int m;
    const int clear;
    const int eof;
    const int index_mask;  // an index past the table would read as a control code
    int n_bits;
    int maxcode;
    int free_ent;
    bool clear_flag = false;
    std::uint32_t acc = 0;
    int acc_bits = 0;
    int ent = -1;  // the code of the string so far; none before the first index
};

void LzwEncoder::output(int code) {
    acc |= static_cast<std::uint32_t>(code) << acc_bits;
    acc_bits += n_bits;
    while (acc_bits >= 8) {
        out.Byte(static_cast<std::uint8_t>(acc));
        acc >>= 8;
        acc_bits -= 8;
    }
    if (free_ent > maxcode || clear_flag) {
        if (clear_flag) {
            n_bits = m + 1;
            maxcode = (1 << n_bits) - 1;
            clear_flag = false;
        } else {
            ++n_bits;
            maxcode = n_bits == kMaxWidth ? kMaxCodes : (1 << n_bits) - 1;
        }
    }
}

bool LzwEncoder::find(std::int32_t fcode, int& i) const {
    if (st->htab[i] == fcode) return true;
    if (st->htab[i] < 0) return false;
    const int disp = i == 0 ? 1 : kHashSize - i;
    do {
        i -= disp;
        if (i < 0) i += kHashSize;
        if (st->htab[i] == fcode) return true;
    } while (st->htab[i] >= 0);
    return false;
}

void LzwEncoder::Add(std::uint8_t index) {
    const int c = index & index_mask;
    if (ent < 0) {
        ent = c;
        return;
    }
    const std::int32_t fcode = (c << 12) + ent;
    int i = (c << kHashShift) ^ ent;
    if (find(fcode, i)) {
        ent = st->codetab[i];
        return;
    }
    output(ent);
    ent = c;
    if (free_ent < kMaxCodes) {
        st->codetab[i] = static_cast<std::uint16_t>(free_ent++);
        st->htab[i] = fcode;
    } else {
        clear_hash();
        free_ent = clear + 2;
        clear_flag = true;
        output(clear);
    }
}

void LzwEncoder::Finish() {
    if (ent >= 0) output(ent);
    output(eof);
    while (acc_bits > 0) {
        out.Byte(static_cast<std::uint8_t>(acc));
        acc >>= 8;
        acc_bits -= 8;
    }
    out.Finish();
}

}  // namespace

void GifLzwDecompress(platform::TStream& Stream, std::int32_t Height, std::int32_t Width,
                      bool Interlaced, std::uint8_t* Buffer) {
    const std::int64_t start = Stream.Position();
    bool ok = false;
    // In memory the sub-blocks are joined straight from the block.
    if (auto* ms = dynamic_cast<platform::TCustomMemoryStream*>(&Stream)) {
        const auto* d = static_cast<const std::uint8_t*>(ms->Memory());
        const std::int64_t size = ms->Size();
        std::int64_t pos = start;
        // An empty rest of the stream gives 0, which the range test below refuses like a bad code
        // size.
        const int m = pos < size ? d[pos++] : 0;
        if (m >= 2 && m <= 9) {
            std::vector<std::uint8_t> data;
            // This is only a first guess at the size: 100 x 100 pixels give 15000 + 4096 bytes. It
            // is held to the bytes left and to 16 MiB, so large dimensions alone do not reserve a
            // large array.
            const std::int64_t likely =
                std::int64_t{std::max(Width, 0)} * std::max(Height, 0) * 3 / 2 + 4096;
            data.reserve(static_cast<std::size_t>(
                std::clamp<std::int64_t>(std::min(size - pos, likely), 0, std::int64_t{1} << 24)));
            while (pos < size) {
                const std::uint8_t len = d[pos++];
                if (len == 0) break;
                // A last block that claims more than the stream holds is cut to what is there.
                const std::int64_t n = std::min<std::int64_t>(len, size - pos);
                data.insert(data.end(), d + pos, d + pos + n);
                pos += n;
            }
            // Without code bytes there is nothing to decode: this counts as success and leaves
            // Buffer untouched, whatever the dimensions.
            if (data.empty()) {
                ok = true;
            } else if (Width > 0 && Height > 0 && Buffer != nullptr) {
                RowPlacer place(Buffer, Width, Height, Interlaced);
                ok = decode(data, m, place);
            }
        }
        Stream.SetPosition(ok ? pos : start);
        return;
    }
    {
        // The reader lives in its own block so that its destructor seeks back before the position
        // is restored below; the other way round, that relative seek would move the stream off
        // start.
        ChunkReader in(Stream);
        std::uint8_t m = 0;
        if (in.Byte(m) && m >= 2 && m <= 9) {
            std::vector<std::uint8_t> data;
            // Sized once for the usual case: 12-bit codes for every pixel are as long as GIF
            // data gets; more only grows the array.
            const std::int64_t left = Stream.Size() - start;
            const std::int64_t likely =
                std::int64_t{std::max(Width, 0)} * std::max(Height, 0) * 3 / 2 + 4096;
            data.reserve(static_cast<std::size_t>(
                std::clamp<std::int64_t>(std::min(left, likely), 0, std::int64_t{1} << 24)));
            std::uint8_t len = 0;
            while (in.Byte(len) && len != 0) {
                // A block cut short ends the reading, but the bytes that came are still decoded.
                if (in.Append(data, len) < len) break;
            }
            if (data.empty()) {
                ok = true;
            } else if (Width > 0 && Height > 0 && Buffer != nullptr) {
                RowPlacer place(Buffer, Width, Height, Interlaced);
                ok = decode(data, m, place);
            }
        }
    }
    if (!ok) Stream.SetPosition(start);
}

void GifLzwCompress(platform::TStream& Stream, std::int32_t Height, std::int32_t Width,
                    bool Interlaced, const std::uint8_t* Buffer, std::int32_t BitsPerPixel) {
    const int m = std::clamp(BitsPerPixel, 2, 8);
    const std::uint8_t code_size = static_cast<std::uint8_t>(m);
    Stream.Write(&code_size, 1);
    LzwEncoder encoder(Stream, m);
    encoder.Start();
    if (Width > 0 && Height > 0 && Buffer != nullptr) {
        static constexpr int kPassStart[4] = {0, 4, 2, 1};
        static constexpr int kPassStep[4] = {8, 8, 4, 2};
        const int passes = Interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int y0 = Interlaced ? kPassStart[pass] : 0;
            const int dy = Interlaced ? kPassStep[pass] : 1;
            for (int y = y0; y < Height; y += dy) {
                const std::uint8_t* row = Buffer + static_cast<std::int64_t>(y) * Width;
                for (int x = 0; x < Width; ++x) encoder.Add(row[x]);
            }
        }
    }
    encoder.Finish();
}

void InstallGifLzwHooks() {
    GifLzwDecodeHook = GifLzwDecompress;
    GifLzwEncodeHook = GifLzwCompress;
}

}  // namespace trovane
