#pragma once
// Whole files and the Pillow probe for the codec tests that check their output with peer tools.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_kit.h"

namespace trovane::peer_files {

using testkit::read_file;
using testkit::write_file;

// Runs a shell command with its error output dropped; true when it exits 0.
inline bool run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }
inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The folder of this test process for the files it hands to peer tools.
using testkit::process_dir;

// Debian's Pillow belongs to /usr/bin/python3; the first python3 on PATH may lack it.
inline bool have_pillow() {
    static const bool ok = access("/usr/bin/python3", X_OK) == 0 &&
                           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return ok;
}

// What ImageMagick decodes from a file: red, green, blue (and alpha) bytes, top row first;
// Options go before the output (TGA wants -auto-orient). Empty when it failed.
inline std::vector<std::uint8_t> magick_decode(const std::filesystem::path& file,
                                               bool alpha = false,
                                               const std::string& options = "") {
    const std::filesystem::path out = process_dir("peer_decodes") / "magick.raw";
    std::filesystem::remove(out);
    if (!run("convert '" + file.string() + "' " + options + " -depth 8 " +
             (alpha ? "rgba:'" : "rgb:'") + out.string() + "'"))
        return {};
    return read_file(out);
}

// What Pillow decodes from a file, as RGB or RGBA bytes. Empty when it failed.
inline std::vector<std::uint8_t> pillow_decode(const std::filesystem::path& file,
                                               bool alpha = false) {
    const std::filesystem::path out = process_dir("peer_decodes") / "pillow.raw";
    std::filesystem::remove(out);
    const std::string mode = alpha ? "RGBA" : "RGB";
    if (!run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
             "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('" +
             mode + "').tobytes())\" '" + file.string() + "' '" + out.string() + "'"))
        return {};
    return read_file(out);
}

// A binary PPM (P6, maxval 255) of red, green, blue bytes, top row first.
inline void write_ppm(const std::filesystem::path& p, int w, int h,
                      const std::vector<std::uint8_t>& rgb) {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<std::uint8_t> b(head.begin(), head.end());
    b.insert(b.end(), rgb.begin(), rgb.end());
    write_file(p, b);
}

// The pixels of a binary PPM with maxval 255 (what netpbm's converters give); empty for
// anything else.
inline std::vector<std::uint8_t> ppm_pixels(const std::vector<std::uint8_t>& f) {
    std::size_t i = 0;
    auto token = [&]() -> long {
        while (i < f.size() &&
               (f[i] == ' ' || f[i] == '\n' || f[i] == '\r' || f[i] == '\t' || f[i] == '#')) {
            if (f[i] == '#')
                while (i < f.size() && f[i] != '\n') ++i;
            else
                ++i;
        }
        long v = 0;
        bool any = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            v = v * 10 + (f[i++] - '0');
            any = true;
        }
        return any ? v : -1;
    };
    if (f.size() < 2 || f[0] != 'P' || f[1] != '6') return {};
    i = 2;
    const long w = token(), h = token(), maxval = token();
    if (w <= 0 || h <= 0 || maxval != 255 || i >= f.size()) return {};
    ++i;  // the one white-space byte before the pixels
    const std::size_t n = static_cast<std::size_t>(w * h * 3);
    if (f.size() - i < n) return {};
    return std::vector<std::uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(i),
                                     f.begin() + static_cast<std::ptrdiff_t>(i + n));
}

}  // namespace trovane::peer_files
