#include "picture/file_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "picture/helpers.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/rtl.h"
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

// A whole-picture copy goes a band at a time, so that a stop of the long operations is heard
// between bands (at about 1 GB/s, every 64 ms); a stopped copy is left unfinished.
constexpr std::int64_t kCopyBandBytes = std::int64_t{64} << 20;

void copy_in_bands(int src, int dst, std::int64_t position, std::int64_t size) {
    for (std::int64_t done = 0; done < size && !OperationsAborted(); done += kCopyBandBytes)
        platform::CopyRange(src, dst, position + done, std::min(kCopyBandBytes, size - done));
}

}  // namespace

TPxFileBuffer::TPxFileBuffer() = default;

TPxFileBuffer::~TPxFileBuffer() { Close(); }

bool TPxFileBuffer::IsAllocated() const { return m_stream != nullptr; }

const std::string& TPxFileBuffer::FileName() const { return m_file_name; }

bool TPxFileBuffer::AllocateFile(const std::string& Prefix, std::int64_t Size) {
    Close();
    if (Size < 0) return false;
    const std::string folder =
        TempFolderOverride.empty() ? platform::SystemTempFolder() : TempFolderOverride;
    // The file is sparse until rows are written: refuse a size the disk cannot hold, so the
    // picture falls back to memory instead of failing on a later row.
    const std::string dir =
        folder.empty() || folder.back() == '/' ? folder : folder.substr(0, folder.rfind('/') + 1);
    if (!platform::HasRoomFor(dir, Size)) return false;
    // Unnamed where the file system allows: the rows go with the last descriptor, so a killed
    // process leaves no row store behind. FileName() is then the descriptor's path.
    if (const int fd = platform::CreateUnnamedHandle(dir, 0600); fd >= 0) {
        std::string name = platform::HandlePath(fd);
        if (!name.empty() && platform::SetHandleSize(fd, Size)) {
            m_stream = std::make_unique<TTempFileStream>(fd, name);
            m_file_name = std::move(name);
            m_unnamed = true;
            return true;
        }
        platform::CloseHandle(fd);
        if (!name.empty()) return false;  // the size did not fit
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string name = UniqueTempFileName(Prefix, folder);
        platform::TCreateResult created = platform::TCreateResult::Failed;
        const int fd = platform::CreateExclusiveHandle(name, 0600, true, created);
        if (created == platform::TCreateResult::Exists) continue;
        if (fd < 0) return false;
        if (!platform::SetHandleSize(fd, Size)) {
            platform::CloseHandle(fd);
            platform::DeleteFile(name);
            return false;
        }
        m_stream = std::make_unique<TTempFileStream>(fd, name);
        m_file_name = std::move(name);
        m_unnamed = false;
        return true;
    }
    return false;
}

void TPxFileBuffer::SetFileSize(std::int64_t Size) {
    if (m_stream) m_stream->SetSize(Size);
}

std::uint8_t* TPxFileBuffer::Map(std::uint8_t Flags, std::int64_t Position, std::int64_t Size) {
    if (Size < 0 || Position < 0) throw platform::EStreamError("Invalid block");
    if (!m_stream && (Flags & (kMapRead | kMapWrite)) != 0)
        throw platform::EStreamError("No temporary file");
    TBlock block{Position, Size, nullptr, Flags};
    const auto n = static_cast<std::size_t>(Size);
    if (Flags & kMapRead) {
        block.Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        platform::ReadAt(m_stream->Handle(), block.Buffer.get(), Size, Position);
    } else {
        block.Buffer =
            std::make_unique<std::uint8_t[]>(n);  // zeroed: row padding must not hold garbage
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
    if ((block.Flags & kMapWrite) && m_stream)
        platform::WriteAt(m_stream->Handle(), block.Buffer.get(), block.Size, block.Position);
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
    if (!m_unnamed) platform::DeleteFile(m_file_name);
    m_file_name.clear();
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
        // Emptied and sized again: a copy cut short by a stop leaves zero rows, not a short file.
        if (!platform::SetHandleSize(dst, 0) || !platform::SetHandleSize(dst, Size))
            throw platform::EWriteError("Stream write error");
        copy_in_bands(src, dst, 0, Size);
        return;
    }
    copy_in_bands(src, dst, Position, Size);
}

std::string TPxFileBuffer::UniqueTempFileName(const std::string& Prefix,
                                              const std::string& Folder) {
    std::string name;
    // Bounded: the creator opens exclusively and draws again if the name is taken by then.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X",
                      static_cast<unsigned>(platform::Random(2147483647)));
        name = Folder + Prefix + "-" + digits + ".tmp";
        if (!platform::NameTaken(name)) break;
    }
    return name;
}

std::int64_t TPxFileBuffer::AvailablePhysicalMemory() {
    return platform::AvailablePhysicalMemory();
}

}  // namespace trovane
