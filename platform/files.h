#pragma once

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
// to the new file; a symbolic link `to` is written through: its file is the one replaced.
bool ReplaceFile(const std::string& from, const std::string& to);

// (device, inode) of a folder, links followed: a walk enters each folder once.
using TFolderId = std::pair<std::uint64_t, std::uint64_t>;
std::optional<TFolderId> FolderIdOf(const std::string& path);

enum class TEntryKind : std::uint8_t { File, Folder, Other };
struct TFolderEntry {
    std::string name;
    TEntryKind kind;  // links followed: a broken link, a device or a pipe is Other
};
// The entries of a folder in the order the system gives them, "." and ".." left out; false when
// the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);

}  // namespace trovane::platform
