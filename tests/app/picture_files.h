#pragma once

// Picture files on disk for the reader, writer and conversion-run tests.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"

namespace trovane::testing_files {

namespace fs = std::filesystem;

// Debian's Pillow belongs to /usr/bin/python3; the first python3 on PATH may lack it.
inline bool have_pillow() {
    static const bool ok = access("/usr/bin/python3", X_OK) == 0 &&
                           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return ok;
}

// Runs a Pillow script (single quotes are not allowed in it); its output, trimmed.
inline std::string pillow(const std::string& script) {
    const std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    const fs::path& Dir() const { return m_dir; }
    // Names in the folder (sub-folders too), sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(m_dir))
            out.push_back(fs::relative(e.path(), m_dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    testkit::TempFolder m_folder{"run"};
    const fs::path& m_dir = m_folder.path();
};

inline std::string ReadBytes(const std::string& path) { return testkit::read_text(path); }
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    testkit::write_text(path, bytes);
}

// A w x h pxRGB24 picture filled with one colour; the top-left pixel marks it as `tag`.
inline void FillPicture(TPxBitmap& b, int w, int h, TRGB colour, std::uint8_t tag = 0) {
    b.SetLocation(pxMemory);
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, colour);
    b.SetPixelRGB(0, 0, TRGB{tag, tag, tag});
}

// Writes a 24-bit BMP file; the top-left pixel's grey level is `tag`.
inline void WriteBmp(const std::string& path, int w, int h, TRGB colour, std::uint8_t tag = 0) {
    TPxBitmap b;
    FillPicture(b, w, h, colour, tag);
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.SaveBMPFile(path);
    ASSERT_FALSE(io.AbortFlag()) << path;
}

// Reads a BMP file whatever its name: width, height and the top-left grey level (-1 when it
// cannot be read).
struct BmpInfo {
    int width = 0;
    int height = 0;
    int tag = -1;
};
inline BmpInfo ReadBmp(const std::string& path) {
    TPxBitmap b;
    b.SetLocation(pxMemory);
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    try {
        io.LoadBMPFile(path);
    } catch (...) {
        return {};
    }
    if (io.AbortFlag() || b.Width() == 0) return {};
    return {b.Width(), b.Height(), b.GetPixelAsRGB(0, 0).r};
}

}  // namespace trovane::testing_files
