#pragma once
// LibRaw's input over a platform stream: the content test and the camera RAW reader share it.

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "platform/byte_order.h"
#include "platform/failures.h"
#include "platform/stream.h"

namespace trovane {

// LibRaw prints damaged-data notes on the standard error; its results report them anyway.
extern "C" inline void libraw_quiet_data_error(void*, const char*, const int) {}

// Reads up to n bytes; the rest of dst is zero. A stream error reads as the end of the data.
// The content test reads its headers through it too.
inline std::int64_t stream_read_some(platform::TStream& s, void* dst, std::int64_t n) {
    std::memset(dst, 0, static_cast<std::size_t>(n));
    try {
        std::int64_t got = 0;
        auto* p = static_cast<std::uint8_t*>(dst);
        while (got < n) {
            const std::int64_t r = s.Read(p + got, n - got);
            if (r <= 0) break;
            got += r;
        }
        return got;
    } catch (const std::exception&) {
        return 0;
    }
}

// The camera RAW decoder reads straight from a platform stream, with positions counted from
// `base` (where the RAW file starts); reads never pass the stream's end.
class TPxLibRawStream : public LibRaw_abstract_datastream {
public:
    TPxLibRawStream(platform::TStream& s, std::int64_t base) : m_s(s), m_base(base) {
        m_size = std::max<std::int64_t>(0, s.Size() - base);
    }

    int valid() override { return 1; }
    int read(void* ptr, size_t size, size_t nmemb) override {
        if (size == 0 || nmemb == 0) return 0;
        if (nmemb > static_cast<size_t>(std::numeric_limits<std::int64_t>::max()) / size) return 0;
        if (m_beyond >= 0) return 0;
        const std::int64_t want = static_cast<std::int64_t>(size * nmemb);
        const std::int64_t left = std::max<std::int64_t>(0, m_size - tell());
        const std::int64_t got = stream_read_some(m_s, ptr, std::min(want, left));
        return static_cast<int>(got / static_cast<std::int64_t>(size));
    }
    int seek(INT64 o, int whence) override {
        std::int64_t target;
        switch (whence) {
        case SEEK_SET: target = o; break;
        case SEEK_CUR: target = tell() + o; break;
        case SEEK_END: target = m_size + o; break;
        default: return -1;
        }
        // As on LibRaw's own file input: a position before the start fails, one past the
        // end holds (reads there give nothing). The decoder's end-of-data checks compare that
        // position with the size; a position held at the end would let a damaged directory
        // run on into the decoder's unchecked paths.
        if (target < 0) return -1;
        m_beyond = target > m_size ? target : -1;
        try {
            m_s.SetPosition(m_base + std::min(target, m_size));
        } catch (const std::exception&) {
            return -1;
        }
        return 0;
    }
    INT64 tell() override {
        if (m_beyond >= 0) return m_beyond;
        try {
            return m_s.Position() - m_base;
        } catch (const std::exception&) {
            return m_size;
        }
    }
    INT64 size() override { return m_size; }
    int get_char() override {
        unsigned char c;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    char* gets(char* str, int sz) override {
        if (sz < 1) return nullptr;
        int n = 0;
        while (n < sz - 1) {
            const int c = get_char();
            if (c < 0) break;
            str[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        str[n] = 0;
        return n > 0 ? str : nullptr;
    }
    int scanf_one(const char* fmt, void* val) override {
        // Numbers of the few text headers the decoder knows; a token is short.
        char text[33];
        const std::int64_t start = tell();
        const std::int64_t got = stream_read_some(m_s, text, 32);
        text[got] = 0;
        const int res = std::sscanf(text, fmt, val);
        std::int64_t skip = 0;
        while (skip < got && (text[skip] == ' ' || text[skip] == '\t' || text[skip] == '\n'))
            ++skip;
        while (skip < got && text[skip] != 0 && text[skip] != ' ' && text[skip] != '\t' &&
               text[skip] != '\n')
            ++skip;
        seek(start + (res > 0 ? skip : 0), SEEK_SET);
        return res;
    }
    int eof() override { return tell() >= m_size; }
    void* make_jas_stream() override { return nullptr; }

private:
    platform::TStream& m_s;
    std::int64_t m_base;
    std::int64_t m_size = 0;
    std::int64_t m_beyond = -1;  // the position when it lies past the end
};

// Whether the n bytes at p hold "Hasselblad" in any case. The first letter is found with
// memchr: the scan passes over every byte of a file of tens of megabytes.
inline bool libraw_names_hasselblad(const std::uint8_t* p, std::size_t n) {
    constexpr char kName[] = "hasselblad";
    constexpr std::size_t kLength = sizeof kName - 1;
    for (const int first : {'h', 'H'}) {
        for (std::size_t i = 0; i + kLength <= n;) {
            const void* hit = std::memchr(p + i, first, n - kLength + 1 - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
            std::size_t k = 1;
            while (k < kLength && (p[i + k] | 0x20) == kName[k]) ++k;
            if (k == kLength) return true;
            ++i;
        }
    }
    return false;
}

// The directory entries that crash LibRaw 0.20 in its TIFF directory walk, before it can
// refuse them (see libraw_crashing_input). Entries are looked at wherever 12 bytes read as
// one, in either byte order; `base` is where the RAW file starts in the stream.
class TPxLibRawEntryScan {
public:
    TPxLibRawEntryScan(platform::TStream& s, std::int64_t base) : m_s(s), m_base(base) {}

    // The entry at p (file offset `at`); 16 bytes are read from p, 12 before it when at >= 12.
    bool Bad(const std::uint8_t* p, std::int64_t at, bool le) {
        const std::uint16_t tag = u16(p, le);
        if (tag == kModel) return bad_model(p, at, le);
        if (u32(p + 4, le) != 36) return false;
        if (tag == kKodakCfa) return true;
        if (tag != kCfaPattern) return false;
        if (at < 12) return true;
        const std::uint8_t* r = p - 12;
        return !(u16(r, le) == kRepeatDim && u32(r + 4, le) == 2 && u16(r + 8, le) == 6 &&
                 u16(r + 10, le) == 6);
    }
    // A long model text in an entry of a wider type than a byte, beside another entry: it
    // crashes the decoder in a file that names Hasselblad.
    bool LongWideModel() const { return m_long_wide_model; }

private:
    static constexpr std::uint16_t kModel = 272;
    static constexpr std::uint16_t kRepeatDim = 33421, kCfaPattern = 33422, kKodakCfa = 64777;
    static constexpr int kLongModel = 60;

    static std::uint16_t u16(const std::uint8_t* p, bool le) { return le ? le16(p) : be16(p); }
    static std::uint32_t u32(const std::uint8_t* p, bool le) { return le ? le32(p) : be32(p); }
    static bool byte_type(std::uint16_t type) {
        return type == 1 || type == 2 || type == 6 || type == 7;
    }
    // Bytes of one value of a TIFF type (1 to 18); the decoder counts others as bytes.
    static std::uint32_t type_bytes(std::uint16_t type) {
        constexpr std::uint8_t kBytes[19] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                             8, 4, 8, 4, 4, 8, 8, 8, 8};
        return kBytes[type < 19 ? type : 0];
    }
    // The 12 bytes before p, or the tag and type after its 12, read as an entry in tag order.
    static bool beside_entry(const std::uint8_t* p, std::int64_t at, bool le) {
        const auto typed = [le](const std::uint8_t* e) { return u16(e + 2, le) - 1u < 18u; };
        return (at >= 12 && u16(p - 12, le) < kModel && typed(p - 12)) ||
               (u16(p + 12, le) > kModel && typed(p + 12));
    }
    bool bad_model(const std::uint8_t* p, std::int64_t at, bool le) {
        const std::uint16_t type = u16(p + 2, le);
        const bool narrow = byte_type(type);
        if (!narrow && (m_long_wide_model || !beside_entry(p, at, le))) return false;
        // Values of up to 4 bytes lie in the entry; the product wraps as the decoder's does.
        const std::uint32_t bytes = u32(p + 4, le) * type_bytes(type);
        const bool long_text = long_text_at(bytes <= 4 ? at + 8 : std::int64_t{u32(p + 8, le)});
        if (narrow) return long_text;
        m_long_wide_model = long_text;
        return false;
    }
    // Whether the text at file offset `offset` runs to kLongModel characters.
    bool long_text_at(std::int64_t offset) {
        char text[kLongModel] = {};
        const std::int64_t back = m_s.Position();
        m_s.SetPosition(m_base + offset);
        stream_read_some(m_s, text, kLongModel);
        m_s.SetPosition(back);
        for (char c : text)
            if (c == 0 || c == '\n') return false;
        return true;
    }

    platform::TStream& m_s;
    std::int64_t m_base;
    bool m_long_wide_model = false;
};

// Inputs that crash LibRaw 0.20 in its TIFF directory walk, before it can refuse them:
// - a 36-entry colour-filter pattern (tag 33422), the X-Trans layout, unless a 6 x 6 repeat
//   (tag 33421) came just before it; Kodak's tag 64777 at 36 entries whatever came before
//   (regression file tests/data/raw/crash_cfa_pattern_36.raw);
// - a model text (tag 272) of 60 characters or more: the decoder reads up to 63 of them,
//   whatever the entry's count and type, to the first zero or line end, and overruns a buffer
//   when it takes the make for Hasselblad's (tests/data/raw/crash_long_model.raw). Entries of
//   the byte types (text, bytes, signed bytes, undefined) count in any file
//   (tests/data/raw/crash_long_model_sbyte.raw); entries of wider types only beside another
//   entry and in a file that names Hasselblad: sensor data holds the tag's two bytes often,
//   a byte type or a neighbouring entry beside them seldom.
// Directories may lie anywhere in the file and in either byte order, so every 12 bytes that
// read as such an entry count. The stream position is restored.
inline bool libraw_crashing_input(platform::TStream& s, std::int64_t base) {
    TPxLibRawEntryScan entries(s, base);
    const std::int64_t start = s.Position();
    // Each look at a start reads 16 bytes from it and the 12 before it. Each round keeps the
    // last 28 bytes: the 15 starts not yet looked at and the 13 bytes before them.
    constexpr std::size_t kLook = 16, kOverlap = 28, kChunk = std::size_t{1} << 16;
    std::vector<std::uint8_t> buf(kOverlap + kChunk + kLook);
    std::size_t have = 0, first = 0;
    std::int64_t at = 0;  // file offset of buf[0]
    bool bad = false, hasselblad = false;
    try {
        s.SetPosition(base);
        for (;;) {
            const std::int64_t got =
                stream_read_some(s, buf.data() + have, static_cast<std::int64_t>(kChunk));
            const std::size_t end = have + static_cast<std::size_t>(got);
            // An entry needs its 12 bytes, but the last ones of the file are read as zeros.
            const bool last = got < static_cast<std::int64_t>(kChunk);
            if (last) std::fill(buf.begin() + static_cast<std::ptrdiff_t>(end), buf.end(), 0);
            const std::size_t stop = last ? end + kLook - 8 : end;
            for (std::size_t i = first; i + kLook <= stop && !bad; ++i) {
                const std::int64_t offset = at + static_cast<std::int64_t>(i);
                bad = entries.Bad(buf.data() + i, offset, true) ||
                      entries.Bad(buf.data() + i, offset, false);
            }
            // The overlap is searched again: a name cut by the chunk's end is found whole.
            hasselblad = hasselblad || libraw_names_hasselblad(buf.data(), end);
            bad = bad || (entries.LongWideModel() && hasselblad);
            if (bad || last) break;
            std::memmove(buf.data(), buf.data() + end - kOverlap, kOverlap);
            at += static_cast<std::int64_t>(end - kOverlap);
            have = kOverlap;
            first = kOverlap - (kLook - 1);
        }
    } catch (const std::exception&) {
        bad = false;
    }
    // The answer stands; a stream that cannot seek back fails the decoder's first read.
    platform::IgnoreFailure([&] { s.SetPosition(start); });
    return bad;
}

}  // namespace trovane
