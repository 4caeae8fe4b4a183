#pragma once
// The one checked read and the one failure exit that every native reader works through: a
// read or skip past the stream's end, any check the reader fails, or a stop of the long
// operations sets the abort flag.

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
    // Why names the check that refused (see TPxIOProgress::Refusal); a plain failure names none.
    bool Fail(const char* Why = nullptr) {
        if (Why != nullptr) {
            progress.Refuse(Why);
        } else {
            progress.Abort();
        }
        return false;
    }
    // A stop of the long operations ends the read as bad input would.
    bool Read(void* dst, std::int64_t n) {
        if (OperationsAborted()) return Fail();
        if (n < 0 || n > Left()) return Fail("read past the end");
        return s.Read(dst, n) == n || Fail("read past the end");
    }
    // A read at Offset from the stream's start, for formats that point into the stream. One
    // that cannot be all there leaves the position as it was.
    bool ReadAt(std::int64_t Offset, void* dst, std::int64_t n) {
        if (Offset < 0 || Offset > end || n < 0 || n > end - Offset)
            return Fail("read past the end");
        s.SetPosition(Offset);
        return Read(dst, n);
    }
    bool Skip(std::int64_t n) {
        if (n < 0 || n > Left()) return Fail("skip past the end");
        s.Seek(n, platform::soCurrent);
        return true;
    }
};

}  // namespace trovane
