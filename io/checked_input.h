#pragma once
// The one checked read and the one failure exit that every native reader works through: a
// read or skip past the stream's end, or any check the reader fails, sets the abort flag.

#include <algorithm>
#include <cstdint>

#include "picture/io_progress.h"
#include "platform/stream.h"

namespace trovane {

struct TPxInput {
    platform::TStream& s;
    TPxIOProgress& progress;
    std::int64_t end = s.Size();

    std::int64_t Left() { return std::max<std::int64_t>(0, end - s.Position()); }
    bool Fail() {
        progress.Abort();
        return false;
    }
    bool Read(void* dst, std::int64_t n) {
        if (n < 0 || n > Left()) return Fail();
        return s.Read(dst, n) == n || Fail();
    }
    bool Skip(std::int64_t n) {
        if (n < 0 || n > Left()) return Fail();
        s.Seek(n, platform::soCurrent);
        return true;
    }
};

}  // namespace trovane
