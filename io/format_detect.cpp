#include "io/format_detect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "io/libraw_stream.h"
#include "io/pnm_tokens.h"
#include "io/tiff_tags.h"
#include "platform/byte_order.h"
#include "platform/failures.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// Puts the stream back where a test found it, whatever the test did.
class PositionGuard {
public:
    // The position is taken here, so a guard has to be declared before the first read or seek of a
    // test.
    explicit PositionGuard(platform::TStream& s) : m_s(s), m_pos(s.Position()) {}
    ~PositionGuard() {
        // A destructor cannot report; a stream that cannot seek back fails its next read.
        platform::IgnoreFailure([this] { m_s.SetPosition(m_pos); });
    }
    // A copy would seek back a second time when it dies, perhaps after other code has moved the
    // stream on.
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;
    std::int64_t Start() const { return m_pos; }

private:
    platform::TStream& m_s;
    std::int64_t m_pos;
};

bool read_exact(platform::TStream& s, void* dst, std::int64_t n) {
    return stream_read_some(s, dst, n) == n;
}

// Icon and cursor directories differ in the kind word, so one walk serves both tests. The first
// bad entry rejects the file.
bool is_icon_kind(platform::TStream& s, std::uint16_t kind) {
    PositionGuard guard(s);
    const std::int64_t size = s.Size();
    // 22 is the 6-byte header plus one 16-byte entry; at least one more byte has to follow as
    // image data.
    if (size - guard.Start() <= 22) return false;
    std::uint8_t h[6];
    if (!read_exact(s, h, 6)) return false;
    const std::uint16_t count = le16(h + 4);
    if (le16(h) != 0 || le16(h + 2) != kind || count == 0) return false;
    // Directory entries: width, height, colours, reserved, planes, bit count, size, offset.
    for (int i = 0; i < count; ++i) {
        std::uint8_t e[16];
        if (!read_exact(s, e, 16)) return false;
        if (e[3] != 0 || le32(e + 8) == 0) return false;
        // The position is now just past this entry, so image data cannot begin inside the
        // directory part already read. In a stream that starts at 0 the first entry needs an
        // offset of at least 22, the second one of at least 38.
        if (static_cast<std::int64_t>(le32(e + 12)) < s.Position()) return false;
    }
    return true;
}

// Bytes of a PNM header, read in blocks: a comment may run over the whole file.
class TokenReader {
public:
    explicit TokenReader(platform::TStream& s) : m_s(s) {}

    // "" at the end of the data; "#" + trimmed text for a comment.
    std::string Next() {
        return ReadPnmToken([this] { return get(); }, kMaxKept, kMaxKept);
    }

private:
    static constexpr std::size_t kMaxKept = 64;
    int get() {
        if (m_at == m_fill) {
            if (m_eof) return -1;
            m_fill = static_cast<std::size_t>(stream_read_some(m_s, m_buf, sizeof m_buf));
            m_at = 0;
            if (m_fill < sizeof m_buf) m_eof = true;
            if (m_fill == 0) return -1;
        }
        return m_buf[m_at++];
    }

    platform::TStream& m_s;
    std::uint8_t m_buf[4096];
    std::size_t m_at = 0;
    std::size_t m_fill = 0;
    bool m_eof = false;
};

// -1 for a token that is not a decimal number of 32 bits.
std::int64_t pnm_number(const std::string& token) {
    // Ten digits are enough for the largest accepted value, 2147483647, and keep v far from
    // overflowing 64 bits. 2147483648 also has ten digits and is turned away by the last line.
    if (token.empty() || token.size() > 10) return -1;
    std::int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v > std::numeric_limits<std::int32_t>::max() ? -1 : v;
}

}  // namespace

bool IsTIFF(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    const std::int64_t size = Stream.Size();
    if (size <= 8) return false;
    std::uint8_t h[8];
    if (!read_exact(Stream, h, 8)) return false;
    std::uint8_t byte8 = 0;
    Stream.SetPosition(8);
    stream_read_some(Stream, &byte8, 1);
    if (h[0] == 'I' && h[1] == 'I') return static_cast<std::int64_t>(le32(h + 4)) < size;
    // 0xBA after "MM": an MPEG pack header, not a TIFF.
    if (h[0] == 'M' && h[1] == 'M')
        return static_cast<std::int64_t>(be32(h + 4)) < size && byte8 != 0xBA;
    return false;
}

bool IsDNG(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[8];
    if (!read_exact(Stream, h, 8)) return false;
    const bool little = h[0] == 'I' && h[1] == 'I';
    if (!little && !(h[0] == 'M' && h[1] == 'M')) return false;
    auto u16 = [little](const std::uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [little](const std::uint8_t* p) { return little ? le32(p) : be32(p); };
    const std::int64_t size = Stream.Size();
    const std::int64_t offset = u32(h + 4);
    if (offset == 0 || offset >= size) return false;
    Stream.SetPosition(offset);
    std::uint8_t c[2];
    if (!read_exact(Stream, c, 2)) return false;
    const int count = u16(c);
    for (int i = 0; i < count; ++i) {
        std::uint8_t e[12];
        if (!read_exact(Stream, e, 12)) return false;
        if (u16(e) == tagDNGVersion) return u16(e + 2) == tiffBYTE && u32(e + 4) == 4;
    }
    return false;
}

bool IsPNG(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[8];
    if (!read_exact(Stream, h, 8)) return false;
    return h[0] == 137 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}

bool IsICO(platform::TStream& Stream) { return is_icon_kind(Stream, 1); }
bool IsCUR(platform::TStream& Stream) { return is_icon_kind(Stream, 2); }

// This header carries no signature, so the test rests on plausible field values and can match
// other data by chance.
bool IsTGA(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[18];
    if (!read_exact(Stream, h, 18)) return false;
    const std::uint8_t map_type = h[1], image_type = h[2], depth = h[16];
    // Types 9 to 11 are the run-length coded forms of 1 to 3.
    const bool type_ok = image_type == 1 || image_type == 2 || image_type == 3 || image_type == 9 ||
                         image_type == 10 || image_type == 11;
    const bool depth_ok =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return type_ok && depth_ok && map_type <= 1 && le16(h + 12) > 0 && le16(h + 14) > 0;
}

bool IsPNM(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    TokenReader tokens(Stream);
    // Comments use up this limit too, so a file of endless comments is given up early. The magic,
    // width and height leave room for 498 comments.
    constexpr int kMaxTokens = 501;
    int read = 0;
    auto next = [&](std::string& token) {
        while (read < kMaxTokens) {
            token = tokens.Next();
            ++read;
            // An empty token, the end of the data, also counts as delivered. The callers reject
            // it: it is no magic, and pnm_number gives -1 for it.
            if (token.empty() || token[0] != '#') return true;
        }
        return false;
    };
    std::string token;
    if (!next(token)) return false;
    if (token.size() != 2 || token[0] != 'P' || token[1] < '1' || token[1] > '6') return false;
    std::int64_t width = 0, height = 0;
    // A 0 is passed over and the next token tried, while -1 for a bad token ends the loop and
    // fails the final test.
    while (width == 0) {
        if (!next(token)) return false;
        width = pnm_number(token);
    }
    while (height == 0) {
        if (!next(token)) return false;
        height = pnm_number(token);
    }
    return width > 0 && height > 0;
}

std::int64_t SearchJPEGStart(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t buf[102];
    const std::int64_t got = stream_read_some(Stream, buf, sizeof buf);
    for (std::int64_t k = 0; k + 2 < got && k < 100; ++k)
        if (buf[k] == 0xFF && buf[k + 1] == 0xD8 && buf[k + 2] == 0xFF) return guard.Start() + k;
    return -1;
}

bool IsJP2(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[12];
    if (!read_exact(Stream, h, 12)) return false;
    return be32(h) == 12 && be32(h + 4) == 0x6A502020 && be32(h + 8) == 0x0D0A870A;
}

bool IsJ2K(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[4];
    if (!read_exact(Stream, h, 4)) return false;
    return be16(h) == 0xFF4F && be16(h + 2) == 0xFF51;
}

bool IsAVI(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[12];
    if (!read_exact(Stream, h, 12)) return false;
    return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
}

bool IsDCX(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    const std::int64_t size = Stream.Size();
    std::uint8_t m[4];
    if (!read_exact(Stream, m, 4) || le32(m) != kDcxMagic) return false;
    // The list ends at a 0 entry, after 1024 entries or at the end of the data.
    constexpr int kMaxPages = 1024;
    std::uint8_t table[4 * kMaxPages];
    const std::int64_t got = stream_read_some(Stream, table, sizeof table);
    for (std::int64_t i = 0; i + 4 <= got; i += 4) {
        const std::uint32_t offset = le32(table + i);
        if (offset == 0) break;
        if (static_cast<std::int64_t>(offset) >= size) return false;
    }
    return true;
}

bool IsWMF(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[40];
    const std::int64_t got = stream_read_some(Stream, h, sizeof h);
    if (got < 20) return false;
    constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
    const std::uint8_t* header = h;
    if (le32(h) == kPlaceableKey) {
        if (got < 40) return false;
        header = h + 22;
    }
    // type 1 = memory metafile, header size in words, number of parameters
    return le16(header) == 1 && le16(header + 2) == 9 && le16(header + 16) == 0;
}

bool IsEMF(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    std::uint8_t h[100];
    if (!read_exact(Stream, h, sizeof h)) return false;
    // EMR_HEADER record type, then the " EMF" signature at offset 40.
    return le32(h) == 1 && le32(h + 40) == 0x464D4520;
}

bool IsRAW(platform::TStream& Stream) {
    PositionGuard guard(Stream);
    TPxLibRawStream data(Stream, guard.Start());
    if (data.size() <= 0 || libraw_crashing_input(Stream, guard.Start())) return false;
    auto decoder = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    decoder->set_dataerror_handler(libraw_quiet_data_error, nullptr);
    try {
        return decoder->open_datastream(&data) == LIBRAW_SUCCESS;
    } catch (...) {
        return false;
    }
}

}  // namespace trovane
