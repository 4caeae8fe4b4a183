#pragma once
// What the PDF and PostScript writer tests share: a scratch folder, pictures to write, peer
// tool runs with their output, and a reader of the PNM files the peers extract or render.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "picture/bitmap.h"

namespace trovane::document_peers {

namespace fs = std::filesystem;

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }
    std::string Path(const std::string& name) const { return (m_folder.path() / name).string(); }

private:
    testkit::TempFolder m_folder{"doc"};
};

inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs Command in Dir with its output and error output caught.
inline ToolRun run_tool(const std::string& Dir, const std::string& Command) {
    ToolRun r;
    const std::string out = Dir + "/tool.out";
    const std::string err = Dir + "/tool.err";
    r.status =
        std::system(("cd '" + Dir + "' && " + Command + " >'" + out + "' 2>'" + err + "'").c_str());
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

// A PNM picture (P4, P5 or P6), samples as stored: P4 one bit a pixel (1 black), P5 one
// byte, P6 three bytes red, green, blue.
struct Pnm {
    char kind = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;
    bool ok() const { return kind != 0; }
    int row_bytes() const {
        return kind == '4' ? (width + 7) / 8 : kind == '5' ? width : width * 3;
    }
};

inline Pnm read_pnm(const std::string& path) {
    Pnm p;
    const std::string s = read_text(path);
    if (s.size() < 3 || s[0] != 'P' || (s[1] != '4' && s[1] != '5' && s[1] != '6')) return p;
    std::size_t i = 2;
    const auto number = [&]() {
        while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == '#')) {
            if (s[i] == '#')
                while (i < s.size() && s[i] != '\n') ++i;
            else
                ++i;
        }
        int v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            v = v * 10 + (s[i++] - '0');
        return v;
    };
    p.width = number();
    p.height = number();
    if (s[1] != '4') number();  // maximum value
    ++i;
    p.kind = s[1];
    const std::size_t need =
        static_cast<std::size_t>(p.height) * static_cast<std::size_t>(p.row_bytes());
    if (i + need > s.size()) {
        p.kind = 0;
        return p;
    }
    p.data.assign(s.begin() + static_cast<std::ptrdiff_t>(i),
                  s.begin() + static_cast<std::ptrdiff_t>(i + need));
    return p;
}

// A page of text-like strokes and blocks, a set bit white.
inline void fill_bilevel(TPxBitmap& b, int w, int h, int seed = 0) {
    b.Allocate(w, h, pxBW1);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool black = ((x / 7 + y / 11 + seed) % 5 == 0 && (y % 11) < 8) ||
                               (x + seed) % 97 == 0 || (y > h / 2 && y < h / 2 + 3);
            if (!black) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

// Smooth gradients, different per channel (blue, green, red in memory).
inline void fill_colour(TPxBitmap& b, int w, int h, int seed = 0) {
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + 0] = static_cast<std::uint8_t>((x * 255 / std::max(w - 1, 1) + seed) & 255);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
            row[3 * x + 2] =
                static_cast<std::uint8_t>(255 - (x + y) * 255 / std::max(w + h - 2, 1));
        }
    }
}

// True when the P4 picture holds exactly the bilevel picture (P4 sets a bit for black).
inline bool same_bilevel(const Pnm& p, const TPxBitmap& b) {
    if (p.kind != '4' || p.width != b.Width() || p.height != b.Height()) return false;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
            const bool black =
                (p.data[static_cast<std::size_t>(y * p.row_bytes() + x / 8)] >> (7 - x % 8)) & 1;
            if (white == black) return false;
        }
    }
    return true;
}

// PSNR of a P6 (or P5, against the luminance) picture against a pxRGB24 one; 0 when the sizes
// differ.
inline double psnr_rgb(const Pnm& p, const TPxBitmap& b) {
    if ((p.kind != '6' && p.kind != '5') || p.width != b.Width() || p.height != b.Height())
        return 0;
    double se = 0;
    std::int64_t n = 0;
    for (int y = 0; y < b.Height(); ++y) {
        const std::uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* px = row + 3 * x;
            if (p.kind == '6') {
                const std::uint8_t* q =
                    p.data.data() + static_cast<std::size_t>(y * p.row_bytes() + 3 * x);
                for (int c = 0; c < 3; ++c) {
                    const double d = double(q[c]) - double(px[2 - c]);
                    se += d * d;
                    ++n;
                }
            } else {
                // The JPEG library's own grey: ITU-R BT.601 weights.
                const double lum = 0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0];
                const double d = p.data[static_cast<std::size_t>(y * p.row_bytes() + x)] - lum;
                se += d * d;
                ++n;
            }
        }
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace trovane::document_peers
