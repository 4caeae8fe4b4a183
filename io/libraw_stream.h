#pragma once
// LibRaw's input over a platform stream: the content test and the camera RAW reader share it.

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/stream.h"

namespace trovane {

// LibRaw prints damaged-data notes on the standard error; its results report them anyway.
extern "C" inline void libraw_quiet_data_error(void*, const char*, const int) {}

// Reads up to n bytes; the rest of dst is zero. A stream error reads as the end of the data.
inline std::int64_t libraw_read_some(platform::TStream& s, void* dst, std::int64_t n) {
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
        const std::int64_t got = libraw_read_some(m_s, ptr, std::min(want, left));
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
        const std::int64_t got = libraw_read_some(m_s, text, 32);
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

}  // namespace trovane
