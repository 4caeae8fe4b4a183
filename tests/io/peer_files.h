#pragma once
// Whole files and the Pillow probe for the codec tests that check their output with peer tools.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace trovane::peer_files {

// Empty when the file cannot be read.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Debian's Pillow belongs to /usr/bin/python3; the first python3 on PATH may lack it.
inline bool have_pillow() {
    static const bool ok = access("/usr/bin/python3", X_OK) == 0 &&
                           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return ok;
}

}  // namespace trovane::peer_files
