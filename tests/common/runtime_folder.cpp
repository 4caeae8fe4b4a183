// Qt makes its runtime folder under the temporary folder ("runtime-<user>") when
// XDG_RUNTIME_DIR is unset, and leaves it there: each test process gets one of its own instead,
// removed when the process ends. Made before main, so before any Qt application.

#include <cstdlib>
#include <memory>

#include "common/test_kit.h"

namespace {

struct RuntimeFolder {
    std::unique_ptr<trovane::testkit::TempFolder> folder;
    RuntimeFolder() {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
        folder = std::make_unique<trovane::testkit::TempFolder>("runtime");
        if (!folder->path().empty()) setenv("XDG_RUNTIME_DIR", folder->path().c_str(), 1);
    }
};

const RuntimeFolder kRuntimeFolder;

}  // namespace
