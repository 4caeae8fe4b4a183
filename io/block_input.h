#pragma once
// The coded pixel data of a run-length format, read from the stream in blocks of 64 KiB so
// that the row decoders can take it a byte at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace trovane {

class TPxBlockInput {
protected:
    // Size: the bytes of coded data from the stream's position on (no more are read).
    TPxBlockInput(platform::TStream& s, std::int64_t size) : m_s(s), m_left(size) {}

    // The next block into m_buf[0 .. m_fill), m_pos at its start; false when the data is used
    // up or the stream gives no more.
    bool refill() {
        if (m_left <= 0) return false;
        const std::int64_t got = m_s.Read(
            m_buf.data(), std::min<std::int64_t>(static_cast<std::int64_t>(m_buf.size()), m_left));
        if (got <= 0) {
            m_left = 0;
            return false;
        }
        m_left -= got;
        m_fill = static_cast<std::size_t>(got);
        m_pos = 0;
        return true;
    }

    platform::TStream& m_s;
    std::int64_t m_left;
    std::vector<std::uint8_t> m_buf = std::vector<std::uint8_t>(std::size_t{1} << 16);
    std::size_t m_fill = 0;
    std::size_t m_pos = 0;
};

}  // namespace trovane
