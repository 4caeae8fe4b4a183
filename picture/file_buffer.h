#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trovane {

namespace platform {
class TFileStream;
}

// Map flags: read fills the block from the file, write puts it back on Unmap.
inline constexpr std::uint8_t kMapRead = 1;
inline constexpr std::uint8_t kMapWrite = 2;

// The backing store of a picture kept in a temporary file: blocks (in practice single rows) are
// copied into memory on Map and written back on Unmap. The file is removed on Close.
class TPxFileBuffer {
public:
    static constexpr std::uint8_t kMapRead = ::trovane::kMapRead;
    static constexpr std::uint8_t kMapWrite = ::trovane::kMapWrite;

    TPxFileBuffer();
    ~TPxFileBuffer();
    TPxFileBuffer(const TPxFileBuffer&) = delete;
    TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

    bool IsAllocated() const;
    // Creates a new temporary file (never replacing one) of Size bytes; false when that fails.
    // The file has no name in the folder where the file system allows (FileName() then opens
    // it through its descriptor); elsewhere it is named as UniqueTempFileName says.
    bool AllocateFile(const std::string& Prefix, std::int64_t Size);
    void SetFileSize(std::int64_t Size);
    // A block mapped without kMapRead starts zero-filled.
    std::uint8_t* Map(std::uint8_t Flags, std::int64_t Position, std::int64_t Size);
    void Unmap(void* Buffer);
    int IndexOfBlock(const void* Buffer) const;
    void UnmapAll();
    void Close();
    // Copies Size bytes at Position of this file into Dest's file at the same position.
    void CopyTo(TPxFileBuffer& Dest, std::int64_t Position, std::int64_t Size);
    const std::string& FileName() const;

    // Folder + Prefix + "-" + 8 uppercase hex digits + ".tmp", naming no existing file.
    static std::string UniqueTempFileName(const std::string& Prefix, const std::string& Folder);
    static std::int64_t AvailablePhysicalMemory();

private:
    struct TBlock {
        std::int64_t Position = 0;
        std::int64_t Size = 0;
        std::unique_ptr<std::uint8_t[]> Buffer;
        std::uint8_t Flags = 0;
    };

    std::unique_ptr<platform::TFileStream> m_stream;
    std::string m_file_name;
    bool m_unnamed = false;
    std::vector<TBlock> m_blocks;
};

}  // namespace trovane
