/*
 * Provides two read-only streams and a Base64 writer. The buffered stream keeps its own position
 * and a block that was read from that position onwards; Read hands out bytes from the block and
 * calls refill when it is used up, while Seek drops the block on any real move. refill seeks the
 * source to an absolute place, so moving the source between refills does no harm. Both Base64
 * overloads share one encoder and differ just in the flush callback that takes the finished text.
 */
#include "picture/streams.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace trovane {

// A null Buffer or a negative Size gives an empty stream.
TPxMemStream::TPxMemStream(const void* Buffer, std::int64_t Size) {
    // Writes are refused by the base, so the block is never changed.
    SetPointer(const_cast<void*>(Buffer), Buffer ? std::max<std::int64_t>(Size, 0) : 0);
}

// Reading starts at the source's current position, not at its beginning, and the first block is
// fetched at once. A BufferSize below 1 becomes 1, so the buffer can hold at least one byte.
TPxBufferedReadStream::TPxBufferedReadStream(platform::TStream& Source, int BufferSize)
    : m_source(Source), m_buffer(static_cast<std::size_t>(std::max(BufferSize, 1))) {
    m_size = Source.Size();
    m_position = std::max<std::int64_t>(Source.Position(), 0);
    refill();
}

// Both indexes are cleared first, so a failed seek or read leaves an empty block, which Read takes
// as the end of the data.
void TPxBufferedReadStream::refill() {
    m_buffer_pos = 0;
    m_buffer_fill = 0;
    if (m_source.Seek(m_position, platform::soBeginning) != m_position) return;
    const std::int64_t got =
        m_source.Read(m_buffer.data(), static_cast<std::int64_t>(m_buffer.size()));
    m_buffer_fill = static_cast<std::size_t>(
        std::clamp<std::int64_t>(got, 0, static_cast<std::int64_t>(m_buffer.size())));
}

std::int64_t TPxBufferedReadStream::Read(void* Buffer, std::int64_t Count) {
    // With a 4-byte buffer, 5 bytes left and a Count of 10, wanted is 5: the buffer grows to 5 and
    // one refill serves the call. Past the end wanted is negative and nothing grows.
    if (Count > static_cast<std::int64_t>(m_buffer.size())) {
        // Bounded by what is left, so a huge count on a small source allocates nothing big.
        const std::int64_t wanted = std::min(Count, m_size - m_position);
        if (wanted > static_cast<std::int64_t>(m_buffer.size())) {
            // assign wipes bytes that were buffered but not yet handed out; the refill from
            // m_position fetches them again.
            m_buffer.assign(static_cast<std::size_t>(wanted), 0);
            refill();
        }
    }
    if (Count < 1) return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count && m_position < m_size) {
        if (m_buffer_pos >= m_buffer_fill) {
            refill();
            if (m_buffer_fill == 0) break;  // the source ended before its recorded size
        }
        // The limit to m_size - m_position holds back bytes that a source gained after this stream
        // was made.
        const std::int64_t n = std::min({Count - done, m_size - m_position,
                                         static_cast<std::int64_t>(m_buffer_fill - m_buffer_pos)});
        std::memcpy(out + done, m_buffer.data() + m_buffer_pos, static_cast<std::size_t>(n));
        done += n;
        m_position += n;
        m_buffer_pos += static_cast<std::size_t>(n);
    }
    return done;
}

std::int64_t TPxBufferedReadStream::Write(const void*, std::int64_t) {
    throw platform::EWriteError("TPxBufferedReadStream cannot write!");
}

std::int64_t TPxBufferedReadStream::Seek(std::int64_t Offset, platform::TSeekOrigin Origin) {
    std::int64_t target = m_position;
    switch (Origin) {
    case platform::soBeginning: target = Offset; break;
    case platform::soCurrent: target = m_position + Offset; break;
    case platform::soEnd: target = m_size + Offset; break;
    }
    target = std::max<std::int64_t>(target, 0);
    // Asking for the current position with an offset of 0 keeps the block, whereas even a short
    // move inside it causes a new read.
    if (target != m_position) {
        m_position = target;
        refill();
    }
    return m_position;
}

std::int64_t WriteStreamChecked(platform::TStream& Stream, bool& Aborting, const void* Buffer,
                                std::int64_t Count) {
    const std::int64_t written = Stream.Write(Buffer, Count);
    if (written < Count) Aborting = true;
    return written;
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void encode_base64(platform::TStream& stream, int line_length, const char* line_end,
                   const std::function<void(std::string&)>& flush) {
    // A LineLength of 76 gives 19 groups a line. Below 4 this is 0, and each group then gets its
    // own line.
    const int groups_per_line = line_length / 4;
    constexpr std::int64_t kChunk = 3 * 4096;
    std::vector<std::uint8_t> in(kChunk);
    std::string out;
    int groups_in_line = 0;
    std::int64_t got = 0;
    std::size_t pending = 0;  // bytes of a partial group carried to the next chunk
    // The read comes first on each pass. When it gives nothing, pending > 0 still allows one last
    // pass that encodes the leftover bytes.
    while ((got = stream.Read(in.data() + pending, kChunk - static_cast<std::int64_t>(pending))) >
               0 ||
           pending > 0) {
        const std::size_t avail =
            pending + static_cast<std::size_t>(std::max<std::int64_t>(got, 0));
        const bool at_end = got <= 0;
        std::size_t i = 0;
        // Before the end, one or two spare bytes wait for the next chunk, since padding may stand
        // only in the last group.
        while (avail - i >= 3 || (at_end && i < avail)) {
            const std::size_t n = std::min<std::size_t>(3, avail - i);
            // The single byte 0x4D gives v = 0x4D0000, hence indexes 19 and 16 and the text
            // "TQ==".
            const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << 16 |
                                    (n > 1 ? static_cast<std::uint32_t>(in[i + 1]) << 8 : 0) |
                                    (n > 2 ? in[i + 2] : 0u);
            out += kBase64[v >> 18];
            out += kBase64[(v >> 12) & 63];
            out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
            out += n > 2 ? kBase64[v & 63] : '=';
            i += n;
            if (++groups_in_line >= groups_per_line) {
                out += line_end;
                groups_in_line = 0;
            }
        }
        pending = avail - i;
        std::memmove(in.data(), in.data() + i, pending);
        flush(out);
        out.clear();
        if (at_end) break;
    }
    // An unfinished last line still needs its line end; a full one already has it, and empty input
    // writes nothing.
    if (groups_in_line > 0) {
        out += line_end;
        flush(out);
    }
}

}  // namespace

void WriteStreamBase64(platform::TStream& Stream, std::string& Text, int LineLength,
                       const char* LineEnd) {
    encode_base64(Stream, LineLength, LineEnd, [&](std::string& part) { Text += part; });
}

void WriteStreamBase64(platform::TStream& Stream, platform::TStream& TextFile, int LineLength,
                       const char* LineEnd) {
    encode_base64(Stream, LineLength, LineEnd, [&](std::string& part) {
        TextFile.WriteBuffer(part.data(), static_cast<std::int64_t>(part.size()));
    });
}

}  // namespace trovane
