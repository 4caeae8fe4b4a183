#pragma once
// Whole files and the Pillow probe for the codec tests that check their output with peer tools.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/test_kit.h"

namespace trovane::peer_files {

using testkit::read_file;
using testkit::write_file;

// Debian's Pillow belongs to /usr/bin/python3; the first python3 on PATH may lack it.
inline bool have_pillow() {
    static const bool ok = access("/usr/bin/python3", X_OK) == 0 &&
                           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    return ok;
}

}  // namespace trovane::peer_files
