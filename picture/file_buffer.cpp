#include "picture/file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "picture/helpers.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/temp.h"

namespace trovane {

namespace {

// The platform file stream over a descriptor we created exclusively.
class TTempFileStream : public platform::TFileStream {
public:
    TTempFileStream(int fd, std::string file_name) : TFileStream(fd, std::move(file_name)) {}
};

constexpr int kCreateAttempts = 64;
constexpr std::int64_t kCopyChunk = 1048576;

std::uint32_t random_name_number() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::uint32_t>{0, 2147483646}(gen);
}

bool name_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link still holds the name
}

void read_at(int fd, void* buffer, std::int64_t count, std::int64_t position) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw platform::EReadError("Stream read error");
        p += n;
        position += n;
        count -= n;
    }
}

void write_at(int fd, const void* buffer, std::int64_t count, std::int64_t position) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw platform::EWriteError("Stream write error");
        p += n;
        position += n;
        count -= n;
    }
}

// Copies through a 1 MB buffer; the kernel copy is tried first and may be refused by the
// file system (EXDEV, EINVAL, ENOSYS), in which case the rest goes through the buffer.
void copy_range(int src, int dst, std::int64_t position, std::int64_t size) {
    loff_t in = position;
    loff_t out = position;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(src, &in, dst, &out, static_cast<std::size_t>(std::min(size, kCopyChunk)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) throw platform::EReadError("Stream read error");
        size -= n;
    }
    if (size <= 0) return;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, kCopyChunk)));
    std::int64_t pos = in;
    while (size > 0) {
        const std::int64_t n = std::min(size, kCopyChunk);
        read_at(src, buffer.data(), n, pos);
        write_at(dst, buffer.data(), n, pos);
        pos += n;
        size -= n;
    }
}

bool room_for(const std::string& folder, std::int64_t size) {
    struct statvfs vfs {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return true;  // let the write tell
    const auto avail = static_cast<long double>(vfs.f_bavail) * static_cast<long double>(vfs.f_frsize);
    return static_cast<long double>(size) <= avail;
}

}  // namespace

TPxFileBuffer::TPxFileBuffer() = default;

TPxFileBuffer::~TPxFileBuffer() { Close(); }

bool TPxFileBuffer::IsAllocated() const { return m_stream != nullptr; }

const std::string& TPxFileBuffer::FileName() const { return m_file_name; }

bool TPxFileBuffer::AllocateFile(const std::string& Prefix, std::int64_t Size) {
    Close();
    if (Size < 0) return false;
    const std::string folder = TempFolderOverride.empty() ? platform::SystemTempFolder() : TempFolderOverride;
    // The file is sparse until rows are written: refuse a size the disk cannot hold, so the
    // picture falls back to memory instead of failing on a later row.
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder.substr(0, folder.rfind('/') + 1);
    if (!room_for(dir, Size)) return false;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string name = UniqueTempFileName(Prefix, folder);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::ftruncate(fd, static_cast<off_t>(Size)) != 0) {
            ::close(fd);
            ::unlink(name.c_str());
            return false;
        }
        m_stream = std::make_unique<TTempFileStream>(fd, name);
        m_file_name = std::move(name);
        return true;
    }
    return false;
}

void TPxFileBuffer::SetFileSize(std::int64_t Size) {
    if (m_stream) m_stream->SetSize(Size);
}

std::uint8_t* TPxFileBuffer::Map(std::uint8_t Flags, std::int64_t Position, std::int64_t Size) {
    if (Size < 0 || Position < 0) throw platform::EStreamError("Invalid block");
    if (!m_stream && (Flags & (kMapRead | kMapWrite)) != 0) throw platform::EStreamError("No temporary file");
    TBlock block{Position, Size, nullptr, Flags};
    const auto n = static_cast<std::size_t>(Size);
    if (Flags & kMapRead) {
        block.Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        read_at(m_stream->Handle(), block.Buffer.get(), Size, Position);
    } else {
        block.Buffer = std::make_unique<std::uint8_t[]>(n);  // zeroed: row padding must not hold garbage
    }
    m_blocks.push_back(std::move(block));
    return m_blocks.back().Buffer.get();
}

int TPxFileBuffer::IndexOfBlock(const void* Buffer) const {
    for (std::size_t i = m_blocks.size(); i-- > 0;) {
        if (m_blocks[i].Buffer.get() == Buffer) return static_cast<int>(i);
    }
    return -1;
}

void TPxFileBuffer::Unmap(void* Buffer) {
    const int index = IndexOfBlock(Buffer);
    if (index < 0) return;
    // Taken off the list first, so a failed write-back does not leave a block behind.
    TBlock block = std::move(m_blocks[static_cast<std::size_t>(index)]);
    m_blocks.erase(m_blocks.begin() + index);
    if ((block.Flags & kMapWrite) && m_stream) write_at(m_stream->Handle(), block.Buffer.get(), block.Size, block.Position);
}

void TPxFileBuffer::UnmapAll() {
    std::exception_ptr first_error;
    while (!m_blocks.empty()) {
        try {
            Unmap(m_blocks.back().Buffer.get());
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

void TPxFileBuffer::Close() {
    // The file is deleted next, so the blocks are dropped without being written back.
    m_blocks.clear();
    if (!m_stream) return;
    m_stream.reset();
    ::unlink(m_file_name.c_str());
}

void TPxFileBuffer::CopyTo(TPxFileBuffer& Dest, std::int64_t Position, std::int64_t Size) {
    if (!m_stream || !Dest.m_stream) return;
    UnmapAll();
    Dest.UnmapAll();
    if (&Dest == this || Size <= 0 || Position < 0) return;
    const int src = m_stream->Handle();
    const int dst = Dest.m_stream->Handle();
    if (Position == 0 && Size == m_stream->Size()) {
        // Dest's file keeps its name and descriptor and becomes an exact copy of this one.
        if (::ftruncate(dst, 0) != 0) throw platform::EWriteError("Stream write error");
        copy_range(src, dst, 0, Size);
        return;
    }
    copy_range(src, dst, Position, Size);
}

std::string TPxFileBuffer::UniqueTempFileName(const std::string& Prefix, const std::string& Folder) {
    std::string name;
    // Bounded: the creator opens exclusively and draws again if the name is taken by then.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(random_name_number()));
        name = Folder + Prefix + "-" + digits + ".tmp";
        if (!name_taken(name)) break;
    }
    return name;
}

std::int64_t TPxFileBuffer::AvailablePhysicalMemory() { return platform::AvailablePhysicalMemory(); }

}  // namespace trovane
