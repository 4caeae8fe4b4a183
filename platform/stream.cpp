#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace trovane::platform {

std::int64_t TStream::Size() {
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count < 0) return 0;
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kChunk = 1 << 16;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(count, kChunk)));
    const std::int64_t total = count;
    while (count > 0) {
        const std::int64_t n = std::min(count, kChunk);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

// ---------------------------------------------------------------------------------------------

namespace {
int open_flags(std::uint16_t mode) {
    if ((mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
    switch (mode & 3) {
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_RDONLY;
    }
}
}  // namespace

TFileStream::TFileStream(const std::string& file_name, std::uint16_t mode)
    : m_file_name(file_name) {
    const bool create = (mode & fmCreate) == fmCreate;
    // An existing file is opened without blocking, so a FIFO or a device in its place cannot
    // hold the program in open(); only a regular file is then kept.
    m_fd =
        ::open(file_name.c_str(), open_flags(mode) | O_CLOEXEC | (create ? 0 : O_NONBLOCK), 0666);
    if (m_fd >= 0) {
        struct stat st {};
        const bool known = ::fstat(m_fd, &st) == 0;
        const int refused = !known                            ? errno
                            : S_ISDIR(st.st_mode)             ? EISDIR
                            : !create && !S_ISREG(st.st_mode) ? ENODEV
                                                              : 0;
        if (refused != 0) {
            ::close(m_fd);
            m_fd = -1;
            errno = refused;
        } else if (!create) {
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (m_fd < 0) {
        NoteFileError(errno);
        const std::string reason = std::strerror(errno);
        if (create) throw EFCreateError("Cannot create file \"" + file_name + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + file_name + "\". " + reason);
    }
}

TFileStream::TFileStream(int fd, std::string file_name)
    : m_fd(fd), m_file_name(std::move(file_name)) {}

TFileStream::~TFileStream() {
    if (m_fd >= 0) ::close(m_fd);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(m_fd, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // The reason a save failed, for its log line.
        if (n < 0) NoteFileError(errno);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t new_size) {
    if (new_size < 0 || ::ftruncate(m_fd, static_cast<off_t>(new_size)) != 0)
        throw EStreamError(std::string("Stream size error: ") + std::strerror(errno));
    if (Position() > new_size) Seek(new_size, soBeginning);
}

// ---------------------------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* memory, std::int64_t size) {
    m_memory = memory;
    m_size = size;
}

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || m_position < 0 || m_position >= m_size) return 0;
    const std::int64_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, static_cast<const std::uint8_t*>(m_memory) + m_position,
                static_cast<std::size_t>(n));
    m_position += n;
    return n;
}

std::int64_t TCustomMemoryStream::Write(const void*, std::int64_t) { return 0; }

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning: m_position = offset; break;
    case soCurrent: m_position += offset; break;
    case soEnd: m_position = m_size + offset; break;
    }
    return m_position;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
    if (m_size > 0) stream.WriteBuffer(m_memory, m_size);
}

void TCustomMemoryStream::SaveToFile(const std::string& file_name) {
    TFileStream f(file_name, fmCreate);
    SaveToStream(f);
}

TMemoryStream::TMemoryStream(const TMemoryStream& other)
    : TCustomMemoryStream(other), m_data(other.m_data) {
    SetPointer(m_data.empty() ? nullptr : m_data.data(), static_cast<std::int64_t>(m_data.size()));
}

TMemoryStream& TMemoryStream::operator=(const TMemoryStream& other) {
    if (this != &other) {
        TCustomMemoryStream::operator=(other);
        m_data = other.m_data;
        SetPointer(m_data.empty() ? nullptr : m_data.data(),
                   static_cast<std::int64_t>(m_data.size()));
    }
    return *this;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || m_position < 0) return 0;
    const std::int64_t end = m_position + count;
    if (end > Size()) {
        if (static_cast<std::size_t>(end) > m_data.capacity()) {
            m_data.reserve(
                std::max<std::size_t>(static_cast<std::size_t>(end), m_data.capacity() * 2));
        }
        m_data.resize(static_cast<std::size_t>(end));
        SetPointer(m_data.data(), end);
    }
    std::memcpy(m_data.data() + m_position, buffer, static_cast<std::size_t>(count));
    m_position = end;
    return count;
}

void TMemoryStream::SetSize(std::int64_t new_size) {
    if (new_size < 0) new_size = 0;
    m_data.resize(static_cast<std::size_t>(new_size));
    SetPointer(m_data.empty() ? nullptr : m_data.data(), new_size);
    if (m_position > new_size) m_position = new_size;
}

void TMemoryStream::Clear() {
    m_data.clear();
    m_data.shrink_to_fit();
    SetPointer(nullptr, 0);
    m_position = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    const std::int64_t n = stream.Size();
    SetSize(n);
    if (n > 0) stream.ReadBuffer(m_data.data(), n);
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
    TFileStream f(file_name, fmOpenRead);
    LoadFromStream(f);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& file_name) {
    TFileStream f(file_name, fmOpenRead);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(f.Size()));
    data.resize(
        static_cast<std::size_t>(f.Read(data.data(), static_cast<std::int64_t>(data.size()))));
    return data;
}

}  // namespace trovane::platform
