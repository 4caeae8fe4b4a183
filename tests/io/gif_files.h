/*
 * Assembles GIF89a files in memory from a list of frames and wraps shell calls so that tests can
 * run external programs. A test fills Frame values and passes them to the builder, which writes
 * the header, the global table, the comments, the frames and the trailer byte. Global and local
 * colour tables share the same sizing and padding helpers, so the size announced in a header
 * matches the bytes that follow. Pixel data is packed by GifLzwCompress, not here.
 */
#pragma once
// Small GIF files built in the tests, and the peer decodes they are compared with.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/test_kit.h"
#include "io/gif_lzw.h"
#include "platform/stream.h"

namespace trovane::gif_files {

using testkit::Bytes;
using Rgb = std::array<std::uint8_t, 3>;  // red, green, blue as the file holds them

struct Frame {
    Frame(int l, int t, int fw, int fh, Bytes indexes)
        : left(l), top(t), w(fw), h(fh), idx(std::move(indexes)) {}
    // The setters return the frame itself, so calls can be chained on a temporary inside a frame
    // list.
    Frame& Local(std::vector<Rgb> t) {
        local = std::move(t);
        return *this;
    }
    Frame& Dispose(int d) {
        disposal = d;
        return *this;
    }
    Frame& Trans(int i) {
        trans = i;
        return *this;
    }
    Frame& Delay(int d) {
        delay = d;
        return *this;
    }
    Frame& NoControl() {
        control = false;
        return *this;
    }
    Frame& Interlace() {
        interlaced = true;
        return *this;
    }

    int left = 0, top = 0, w = 1, h = 1;
    Bytes idx;               // w x h indexes, display order
    std::vector<Rgb> local;  // empty: no local table
    // Values 0 to 7 fit the three bits of the control block; unused when control is false, as are
    // trans and delay.
    int disposal = 0;
    int trans = -1;  // -1: no transparent index
    int delay = 0;
    bool interlaced = false;
    bool control = true;  // write a graphic control block
};

// Smallest b, at least 1, with 2^b >= n: 2 gives 1, 5 gives 3. The headers keep b - 1 in three
// bits, so a table may hold at most 256 colours.
inline int table_bits(std::size_t n) {
    int b = 1;
    while ((std::size_t{1} << b) < n) ++b;
    return b;
}

// Pads with black up to the announced power of two, or a reader would take the bytes after the
// table for colours. Five colours become 8 entries, 24 bytes.
inline void put_table(Bytes& b, std::vector<Rgb> t) {
    t.resize(std::size_t{1} << table_bits(t.size()), Rgb{0, 0, 0});
    for (const Rgb& c : t) b.insert(b.end(), c.begin(), c.end());
}

// A GIF89a file; global may be empty (no global table).
inline Bytes make_gif(int sw, int sh, const std::vector<Rgb>& global,
                      const std::vector<Frame>& frames, int bg = 0,
                      const std::vector<std::string>& comments = {}) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    testkit::append_le16(b, sw);
    testkit::append_le16(b, sh);
    const int gbits = global.empty() ? 1 : table_bits(global.size());
    // Five colours give gbits 3 and the byte 0xA2: flag 0x80, 2 << 4, and size 2.
    b.push_back(
        static_cast<std::uint8_t>((global.empty() ? 0 : 0x80) | (gbits - 1) << 4 | (gbits - 1)));
    b.push_back(static_cast<std::uint8_t>(bg));
    b.push_back(0);
    if (!global.empty()) put_table(b, global);
    for (const std::string& c : comments) {
        b.insert(b.end(), {0x21, 0xFE, static_cast<std::uint8_t>(c.size())});
        b.insert(b.end(), c.begin(), c.end());
        b.push_back(0);
    }
    for (const Frame& f : frames) {
        if (f.control) {
            b.insert(b.end(),
                     {0x21, 0xF9, 4,
                      static_cast<std::uint8_t>((f.disposal << 2) | (f.trans >= 0 ? 1 : 0))});
            testkit::append_le16(b, f.delay);
            b.push_back(static_cast<std::uint8_t>(f.trans >= 0 ? f.trans : 0));
            b.push_back(0);
        }
        b.push_back(0x2C);
        testkit::append_le16(b, f.left);
        testkit::append_le16(b, f.top);
        testkit::append_le16(b, f.w);
        testkit::append_le16(b, f.h);
        // Without a local table the global width applies; with neither, the width is 1 and only
        // indexes 0 and 1 fit.
        const int lbits = f.local.empty() ? gbits : table_bits(f.local.size());
        b.push_back(static_cast<std::uint8_t>((f.local.empty() ? 0 : 0x80 | (lbits - 1)) |
                                              (f.interlaced ? 0x40 : 0)));
        if (!f.local.empty()) put_table(b, f.local);
        platform::TMemoryStream ms;
        GifLzwCompress(ms, f.h, f.w, f.interlaced, f.idx.data(), lbits);
        const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
        b.insert(b.end(), p, p + ms.Size());
    }
    b.push_back(0x3B);
    return b;
}

// Every pixel the same index.
inline Bytes flat(int w, int h, std::uint8_t v) {
    return Bytes(static_cast<std::size_t>(w * h), v);
}

inline bool have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Returns the raw status: 0 is success, and on POSIX exit code 1 arrives as 256.
inline int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace trovane::gif_files
