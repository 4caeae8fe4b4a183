#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace trovane {

// A read-only stream over a caller's memory block (not owned): writes write nothing.
class TPxMemStream : public platform::TCustomMemoryStream {
public:
    TPxMemStream(const void* Buffer, std::int64_t Size);
};

// A read-only stream that reads its source (not owned) in blocks of BufferSize bytes, for the
// many small reads of marker scans. Its size is the source's when it was made.
class TPxBufferedReadStream : public platform::TStream {
public:
    TPxBufferedReadStream(platform::TStream& Source, int BufferSize);

    // A Count above BufferSize enlarges the buffer (never beyond the bytes left).
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Throws "TPxBufferedReadStream cannot write!".
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // The position may pass the end (reads then give nothing) but is kept at 0 or more.
    std::int64_t Seek(std::int64_t Offset, platform::TSeekOrigin Origin) override;
    std::int64_t Size() override { return m_size; }

    int BufferSize() const { return static_cast<int>(m_buffer.size()); }

private:
    void refill();

    platform::TStream& m_source;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_position = 0;
    std::size_t m_buffer_pos = 0;
    std::size_t m_buffer_fill = 0;  // bytes the last refill got
    std::int64_t m_size = 0;
};

// The codecs' counted write: a short write sets Aborting (never clears it); returns the bytes
// written.
std::int64_t WriteStreamChecked(platform::TStream& Stream, bool& Aborting, const void* Buffer,
                                std::int64_t Count);

// Base64 (RFC 4648, "=" padding) of Stream from its position to its end, into a text: a line
// ends after every LineLength / 4 groups and after the last group.
void WriteStreamBase64(platform::TStream& Stream, std::string& Text, int LineLength,
                       const char* LineEnd = "\n");
void WriteStreamBase64(platform::TStream& Stream, platform::TStream& TextFile, int LineLength,
                       const char* LineEnd = "\n");

}  // namespace trovane
