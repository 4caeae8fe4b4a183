#pragma once

#include <string>

namespace trovane::platform {

// $TMPDIR when set and not empty, else /tmp; always with the trailing '/'.
std::string SystemTempFolder();

}  // namespace trovane::platform
