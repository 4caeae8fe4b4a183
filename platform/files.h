#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// File primitives below the runtime-library names of platform/rtl.h: exclusive creation,
// positioned reads and writes on a descriptor, atomic replacement, folder identity and listing.
// The system calls of the picture buffer, the application writer and the folder walks live here.
namespace trovane::platform {

// True when anything holds the name, a dangling link included.
bool NameTaken(const std::string& path);

// The system's reason (its error text) for the last failed write, creation, copy or
// replacement of this thread's file calls here and in the file stream; "" when none failed
// since ClearFileError. NoteFileError records one (an errno value).
std::string LastFileError();
void ClearFileError();
void NoteFileError(int err);

enum class TCreateResult : std::uint8_t { Created, Exists, Failed };

// Creates the file only when the name is free (O_EXCL, close-on-exec). ReadWrite opens it for
// reading too. Returns the descriptor when Result is Created, else -1; `mode` goes through the
// process's umask.
int CreateExclusiveHandle(const std::string& path, unsigned mode, bool read_write,
                          TCreateResult& result);
// The same, closing the new file at once.
TCreateResult CreateExclusive(const std::string& path, unsigned mode);
void CloseHandle(int fd);
// Sets the file's size (sparse when grown).
bool SetHandleSize(int fd, std::int64_t size);

// Exactly `count` bytes at `position`, retried over interrupts; a short read throws
// EReadError "Stream read error", a failed write EWriteError "Stream write error".
void ReadAt(int fd, void* buffer, std::int64_t count, std::int64_t position);
void WriteAt(int fd, const void* buffer, std::int64_t count, std::int64_t position);
// Copies [position, position + size) of src to the same place in dst: the kernel copy first,
// a 1 MB buffer where the file system refuses it (EXDEV, EINVAL, ENOSYS).
void CopyRange(int src, int dst, std::int64_t position, std::int64_t size);

// False only when the file system of `folder` ("" is the current one) reports less free room
// than `size` bytes; an unknown answer counts as room, so the write itself tells.
bool HasRoomFor(const std::string& folder, std::int64_t size);

// The file a symbolic link names (links followed to the end); any other path as it is.
std::string ResolveLink(const std::string& path);

// Puts `from` in place of `to` in one step (rename). An existing `to` hands its permission bits
// to the new file. A symbolic link `to` is written through (its file is the one replaced) with
// through_link, else the link itself is replaced.
bool ReplaceFile(const std::string& from, const std::string& to, bool through_link = true);

// A file without a name in `folder` (O_TMPFILE, close-on-exec, read-write): the system removes
// it with its last descriptor, so a killed process leaves nothing behind. -1 where the file
// system (or the kernel) refuses unnamed files.
int CreateUnnamedHandle(const std::string& folder, unsigned mode);
// A name through which the file of `fd` opens again ("/proc/self/fd/N"); "" without /proc.
std::string HandlePath(int fd);
// Gives an unnamed file the name `path`, which must be free (linkat); false otherwise.
bool LinkHandle(int fd, const std::string& path);

// Copies the regular file `from` into the existing file `to` (emptied first); false when
// either cannot be opened or the copy fails.
bool CopyFileContents(const std::string& from, const std::string& to);

// A new file beside a target that takes the target's place only once it is complete. Unnamed
// where the file system allows it; elsewhere a hidden ".trovane-XXXXXXXX<ext>" beside the
// target, removed again unless committed. Writers reach the file through Path().
class TStagedFile {
public:
    TStagedFile() = default;
    ~TStagedFile();
    TStagedFile(TStagedFile&& other) noexcept;
    TStagedFile& operator=(TStagedFile&& other) noexcept;
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // A new empty file in `folder` ("" is the current one); Ext (".png") names the fallback.
    bool Create(const std::string& folder, const std::string& ext);
    bool IsOpen() const { return !m_path.empty(); }
    bool Unnamed() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    // Flushes the file to the disk (fsync), puts it in place of `target` in one step
    // (ReplaceFile's rules) and flushes the folder, so that once this answers true a power cut
    // leaves the new file; false, and the target untouched, when the flush or the rename
    // fails. The staged file is closed afterwards whatever the outcome.
    bool Commit(const std::string& target, bool through_link);
    // Drops the file.
    void Discard();

private:
    int m_fd = -1;
    std::string m_path;
};

// (device, inode) of a folder, links followed: a walk enters each folder once.
using TFolderId = std::pair<std::uint64_t, std::uint64_t>;
std::optional<TFolderId> FolderIdOf(const std::string& path);
// True for a regular file, links followed (never for a FIFO, a device, a socket or a folder).
bool IsRegularFile(const std::string& path);
// (device, inode) of an existing file of any kind, links followed.
std::optional<TFolderId> FileIdOf(const std::string& path);
// What tells one version of an open file from another: device, inode, size and the
// modification and change times in nanoseconds. Empty when the handle cannot be asked.
using TFileVersion = std::array<std::int64_t, 5>;
std::optional<TFileVersion> FileVersionOf(int fd);
// True while a write could still leave the version as it is: file times have the clock's
// coarse granularity (up to 2 s on some file systems), so a file changed less than that ago,
// or stamped in the future, may change again within the same stamp and size.
bool VersionMayHideChanges(const TFileVersion& version);

enum class TEntryKind : std::uint8_t { File, Folder, Other };
struct TFolderEntry {
    std::string name;
    TEntryKind kind;  // links followed: a broken link, a device or a pipe is Other
};
// The entries of a folder in the order the system gives them, "." and ".." left out; false when
// the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);

}  // namespace trovane::platform
