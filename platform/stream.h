#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/object.h"

namespace trovane::platform {

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// A file that cannot be opened or created; the message names the file and the system's reason.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum TSeekOrigin : std::uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The platform stream: positions and sizes are 64-bit.
class TStream : public TObject {
public:
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t new_size);

    // Exact reads and writes: a short transfer throws EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's current position (the whole source from 0 when count is 0).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

enum TFileMode : std::uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A file on disk. Share modes of the original platform have no meaning here and are not taken.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& file_name, std::uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t new_size) override;

    const std::string& FileName() const { return m_file_name; }
    int Handle() const { return m_fd; }

protected:
    // Takes an already open descriptor (the temporary-file store creates its files exclusively).
    TFileStream(int fd, std::string file_name);

private:
    int m_fd = -1;
    std::string m_file_name;
};

// A stream over a memory block; the base of TMemoryStream and of read-only views of outside memory.
class TCustomMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return m_size; }
    void SetSize(std::int64_t) override {}

    void* Memory() const { return m_memory; }
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& file_name);

protected:
    void SetPointer(void* memory, std::int64_t size);
    std::int64_t m_position = 0;

private:
    void* m_memory = nullptr;
    std::int64_t m_size = 0;
};

// A growable stream in memory, owning its block.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    // A copy owns its own block: the base's pointer must follow the copied data.
    TMemoryStream(const TMemoryStream& other);
    TMemoryStream& operator=(const TMemoryStream& other);
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    void SetSize(std::int64_t new_size) override;
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& file_name);

private:
    std::vector<std::uint8_t> m_data;
};

// Reads a whole file; throws EFOpenError when it cannot be opened.
std::vector<std::uint8_t> ReadWholeFile(const std::string& file_name);

}  // namespace trovane::platform
