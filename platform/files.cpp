/*
 * Creates, reads, writes, copies and replaces files through POSIX and Linux calls, and identifies
 * them by device and inode. A save runs through TStagedFile: Create makes a file with no name, or
 * a hidden named one where that is not possible, the caller fills it, and Commit flushes it, moves
 * it to the target name and flushes the folder. The positioned read, write and copy functions
 * throw on failure, while most others answer by their return value. Several failures also leave
 * their errno in a per-thread slot, which later successes do not reset.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane::platform {

namespace {

// Limits both a single kernel copy request and the buffer of the fallback loop.
constexpr std::int64_t kCopyChunk = 1048576;

}  // namespace

// lstat does not follow links, so a dangling link counts as taken. A path that cannot be examined
// gives false, as a free one does.
bool NameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// O_EXCL makes the existence test and the creation one step, so two processes cannot both create
// the same name. On failure errno is still the one from open, and TStagedFile::Create relies on
// that.
int CreateExclusiveHandle(const std::string& path, unsigned mode, bool read_write,
                          TCreateResult& result) {
    const int flags = (read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd >= 0)
        result = TCreateResult::Created;
    else
        result = errno == EEXIST ? TCreateResult::Exists : TCreateResult::Failed;
    return fd;
}

TCreateResult CreateExclusive(const std::string& path, unsigned mode) {
    TCreateResult result = TCreateResult::Failed;
    const int fd = CreateExclusiveHandle(path, mode, false, result);
    if (fd >= 0) ::close(fd);
    return result;
}

void CloseHandle(int fd) {
    if (fd >= 0) ::close(fd);
}

// Growing a file fills the new part with zero bytes; a negative size is refused before the system
// call.
bool SetHandleSize(int fd, std::int64_t size) {
    return size >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

namespace {
// One slot per thread, so a failure in one thread does not show up as the error text of another.
thread_local int t_file_error = 0;
}  // namespace

std::string LastFileError() {
    return t_file_error == 0 ? std::string() : std::strerror(t_file_error);
}
void ClearFileError() { t_file_error = 0; }
void NoteFileError(int err) {
    // Zero is ignored, so an earlier error is kept until ClearFileError.
    if (err != 0) t_file_error = err;
}

// Loops because pread may deliver less than asked, and leaves the handle's own file position
// alone. The whole range must exist: meeting the end of the file throws, after part of the buffer
// may have been filled.
void ReadAt(int fd, void* buffer, std::int64_t count, std::int64_t position) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n =
            ::pread(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EReadError("Stream read error");
        p += n;
        position += n;
        count -= n;
    }
}

void WriteAt(int fd, const void* buffer, std::int64_t count, std::int64_t position) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n =
            ::pwrite(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        // Noted before the throw, because building the exception may change errno.
        if (n < 0) NoteFileError(errno);
        // A write of 0 bytes counts as a failure too; otherwise the loop could run forever.
        if (n <= 0) throw EWriteError("Stream write error");
        p += n;
        position += n;
        count -= n;
    }
}

// Copies a range to the same position in the other file. The kernel's copy is tried first, and an
// error there, such as a file system that does not support it, leads to the read and write loop.
void CopyRange(int src, int dst, std::int64_t position, std::int64_t size) {
    loff_t in = position;
    loff_t out = position;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(
            src, &in, dst, &out, static_cast<std::size_t>(std::min(size, kCopyChunk)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Zero means the source ended before the range did.
        if (n == 0) throw EReadError("Stream read error");
        size -= n;
    }
    if (size <= 0) return;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, kCopyChunk)));
    // Continues where the kernel copy stopped. If 1 MiB of 3 was copied from position 0 before the
    // error, in is 1 MiB and size the remaining 2 MiB.
    std::int64_t pos = in;
    while (size > 0) {
        const std::int64_t n = std::min(size, kCopyChunk);
        ReadAt(src, buffer.data(), n, pos);
        WriteAt(dst, buffer.data(), n, pos);
        pos += n;
        size -= n;
    }
}

bool HasRoomFor(const std::string& folder, std::int64_t size) {
    struct statvfs vfs {};
    // When the free space cannot be found out the answer is yes, which leaves it to the write
    // itself to fail.
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return true;
    // f_bavail counts the blocks open to unprivileged users. Floating point keeps the product from
    // overflowing an integer.
    const auto avail =
        static_cast<long double>(vfs.f_bavail) * static_cast<long double>(vfs.f_frsize);
    return static_cast<long double>(size) <= avail;
}

// Follows a whole chain of links, but only when the last part of the path is a link itself. A
// dangling link is returned unchanged.
std::string ResolveLink(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto real = std::filesystem::canonical(path, ec);
        if (!ec) return real.string();
    }
    return path;
}

// The rename swaps the file in one step, so readers see the old or the new one. Both names must be
// on the same file system.
bool ReplaceFile(const std::string& from, const std::string& to, bool through_link) {
    const std::string target = through_link ? ResolveLink(to) : to;
    struct stat st {};
    // The new file takes over the permissions of the regular file it replaces; a failure here does
    // not stop the replacement.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(from.c_str(), st.st_mode & 07777);
    if (::rename(from.c_str(), target.c_str()) == 0) return true;
    NoteFileError(errno);
    return false;
}

int CreateUnnamedHandle(const std::string& folder, unsigned mode) {
#ifdef O_TMPFILE
    // O_EXCL is absent on purpose of the flag's rules: with it, O_TMPFILE would forbid linking the
    // file to a name later.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    return fd >= 0 ? fd : -1;
#else
    (void)folder;
    (void)mode;
    return -1;
#endif
}

std::string HandlePath(int fd) {
    if (fd < 0) return {};
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    // The stat call shows whether /proc is really there to reach the handle through.
    return ::stat(path.c_str(), &st) == 0 ? path : std::string();
}

// Gives an open file a name. An existing path is not replaced: the call fails with EEXIST, which
// Commit tests for. AT_SYMLINK_FOLLOW links the file behind the /proc entry, not the entry.
bool LinkHandle(int fd, const std::string& path) {
    const std::string from = HandlePath(fd);
    // Through /proc the link needs no privilege (AT_EMPTY_PATH would).
    return !from.empty() &&
           ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The destination must already exist, as there is no O_CREAT; it keeps its inode and permissions.
// It is emptied first, so a failed copy leaves it incomplete.
bool CopyFileContents(const std::string& from, const std::string& to) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
    // turns away.
    const int src = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return false;
    struct stat st {};
    bool ok = ::fstat(src, &st) == 0 && S_ISREG(st.st_mode);
    const int dst = ok ? ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
    if (dst >= 0) {
        try {
            CopyRange(src, dst, 0, static_cast<std::int64_t>(st.st_size));
        } catch (...) {
            ok = false;
        }
        // close comes first in the condition so that it runs even after a failed copy; some file
        // systems report a write error only there.
        ok = ::close(dst) == 0 && ok;
    } else {
        ok = false;
    }
    ::close(src);
    return ok;
}

namespace {

// The folder must be empty or end in a slash, since the name is simply appended. Names are random
// and may clash, so callers retry.
std::string hidden_name(const std::string& folder, const std::string& ext) {
    return folder + ".trovane-" + IntToHex(static_cast<std::uint32_t>(Random(2147483647)), 8) + ext;
}

// Keeps the slash: "a/b.png" gives "a/", and a bare file name gives an empty string.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool sync_handle(int fd) {
    int r = 0;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// A read-only handle is enough, since fsync flushes the file's data whichever handle wrote them.
bool sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = sync_handle(fd);
    ::close(fd);
    return ok;
}

// After a rename the folder holds the new name; some file systems cannot flush a folder
// (EINVAL), which leaves the name to the system's own write-back.
void sync_folder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    sync_handle(fd);
    ::close(fd);
}

}  // namespace

TStagedFile::~TStagedFile() { Discard(); }

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
    // A moved-from string may still hold text, and the destructor would then delete a file the new
    // owner holds.
    other.m_path.clear();
}

TStagedFile& TStagedFile::operator=(TStagedFile&& other) noexcept {
    if (this != &other) {
        Discard();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_path.clear();
    }
    return *this;
}

bool TStagedFile::Create(const std::string& folder, const std::string& ext) {
    Discard();
    const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    // 0666: the umask gives the file the permissions any new output gets.
    const int fd = CreateUnnamedHandle(dir, 0666);
    if (fd >= 0) {
        m_path = HandlePath(fd);
        // Without a /proc path the unnamed file could be neither opened by path nor linked later,
        // so it is dropped for a named one.
        if (!m_path.empty()) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    // Only a name clash leads to another try; other failures end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = hidden_name(dir, ext);
        const TCreateResult created = CreateExclusive(name, 0666);
        if (created == TCreateResult::Created) {
            // m_fd stays -1, which is how Commit and Discard recognise a file that has a name.
            m_path = name;
            return true;
        }
        if (created == TCreateResult::Failed) {
            NoteFileError(errno);
            return false;
        }
    }
    return false;
}

// Whatever the result, the staged file is gone from this object afterwards, so a failed commit
// cannot be repeated without a new Create.
bool TStagedFile::Commit(const std::string& target_name, bool through_link) {
    if (!IsOpen()) return false;
    bool ok = false;
    const std::string target = through_link ? ResolveLink(target_name) : target_name;
    if (m_fd < 0) {
        ok = sync_file(m_path) && ReplaceFile(m_path, target_name, through_link);
        if (ok) sync_folder(folder_of(target));
        if (!ok) DeleteFile(m_path);
        // The name has been renamed away or deleted by now; clearing it keeps Discard from
        // deleting that path again.
        m_path.clear();
        return ok;
    }
    // The data reach the disk before the name does, and the name before the save is reported:
    // a power cut leaves the old file or the whole new one.
    if (!sync_handle(m_fd)) {
        // Noted before Discard, whose close may change errno.
        NoteFileError(errno);
        Discard();
        return false;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        // A link's own bits say nothing: the new file keeps the umask's.
        if (S_ISREG(st.st_mode)) ::fchmod(m_fd, st.st_mode & 07777);
        // linkat never replaces a name: the file gets a hidden one for the moment of the rename.
        const std::string folder = folder_of(target);
        for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
            const std::string name = hidden_name(folder, "");
            if (LinkHandle(m_fd, name)) {
                ok = ::rename(name.c_str(), target.c_str()) == 0;
                if (!ok) {
                    NoteFileError(errno);
                    ::unlink(name.c_str());
                }
                break;
            }
            if (errno != EEXIST) {
                NoteFileError(errno);
                break;
            }
        }
    } else {
        // With no target there, the link makes it directly. If another process creates the name in
        // the meantime, this fails and leaves that file alone.
        ok = LinkHandle(m_fd, target);
        if (!ok) NoteFileError(errno);
    }
    if (ok) sync_folder(folder_of(target));
    // Closing the handle does not lose a committed file, because it now has a name.
    Discard();
    return ok;
}

// An unnamed file disappears when its handle closes, and its m_path is just a /proc entry, so only
// a named one needs deleting.
void TStagedFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    } else if (!m_path.empty()) {
        DeleteFile(m_path);
    }
    m_path.clear();
}

// Two paths to one folder, for instance through a link, give equal ids, because stat follows
// links.
std::optional<TFolderId> FolderIdOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<TFolderId> FileIdOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<TFileVersion> FileVersionOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    // VersionMayHideChanges reads the two times by position, 3 and 4. The change time also moves
    // when a program sets the modification time back.
    return TFileVersion{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

bool VersionMayHideChanges(const TFileVersion& version) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    constexpr std::int64_t kStampGranularityNs = 2'000'000'000;
    // A second write soon after the first may get the same time stamp. A file stamped at 10.0 s is
    // doubtful at 11.5 s but not at 12.0 s; a stamp in the future is doubtful too.
    return now_ns - std::max(version[3], version[4]) < kStampGranularityNs;
}

// Appends to entries without clearing them, in the order the system delivers. An empty folder name
// fails to open and gives false.
bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Stays Other when stat fails, as for a dangling link, so the entry is still listed.
        TEntryKind kind = TEntryKind::Other;
        if (::stat((prefix + name).c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode))
                kind = TEntryKind::File;
            else if (S_ISDIR(st.st_mode))
                kind = TEntryKind::Folder;
        }
        entries.push_back({std::move(name), kind});
    }
    return true;
}

}  // namespace trovane::platform
