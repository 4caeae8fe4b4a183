/*
 * Looks up the temporary folder in the environment afresh on each call and caches nothing between
 * calls.
 */
#include "platform/temp.h"

#include <cstdlib>

#include "platform/rtl.h"

namespace trovane::platform {

std::string SystemTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] != 0) return IncludeTrailingPathDelimiter(dir);
    return "/tmp/";
}

}  // namespace trovane::platform
