// OpenAVIFile and LoadAVIFrame on arbitrary bytes. FFmpeg opens files by name, so each input
// goes through a scratch file of this process. The last byte selects the frame (0 to 3).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "io/imaging_io.h"
#include "io/lib/avi_source.h"

namespace {

const std::string& scratch_file() {
    static const std::string name =
        (std::filesystem::temp_directory_path() /
         ("trovane-avi-fuzz-" + std::to_string(getpid()) + ".avi"))
            .string();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    const std::string& path = scratch_file();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool whole = std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) != 0 || !whole) return 0;
    } else {
        return 0;
    }
    const int index = size > 0 ? data[size - 1] & 3 : 0;
    fuzz::ReadTarget t;
    TImagingIO io;
    io.SetAttachedPxBitmap(&t.bitmap);
    const int frames = OpenAVIFile(io, path);
    if (frames > 0 && !io.AbortFlag()) LoadAVIFrame(io, index % frames);
    const bool failed = io.AbortFlag();
    CloseAVIFile(io);
    std::remove(path.c_str());
    if (failed || t.bitmap.IsEmpty()) return 0;
    return fuzz::Answer(fuzz::SumRows(t.bitmap, false));
}
