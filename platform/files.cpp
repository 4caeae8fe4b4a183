#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/stream.h"

namespace trovane::platform {

namespace {

constexpr std::int64_t kCopyChunk = 1048576;

}  // namespace

bool NameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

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

bool SetHandleSize(int fd, std::int64_t size) {
    return size >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

void ReadAt(int fd, void* buffer, std::int64_t count, std::int64_t position) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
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
        const ssize_t n = ::pwrite(fd, p, static_cast<std::size_t>(count), static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Stream write error");
        p += n;
        position += n;
        count -= n;
    }
}

void CopyRange(int src, int dst, std::int64_t position, std::int64_t size) {
    loff_t in = position;
    loff_t out = position;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(src, &in, dst, &out, static_cast<std::size_t>(std::min(size, kCopyChunk)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) throw EReadError("Stream read error");
        size -= n;
    }
    if (size <= 0) return;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, kCopyChunk)));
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
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return true;
    const auto avail = static_cast<long double>(vfs.f_bavail) * static_cast<long double>(vfs.f_frsize);
    return static_cast<long double>(size) <= avail;
}

std::string ResolveLink(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto real = std::filesystem::canonical(path, ec);
        if (!ec) return real.string();
    }
    return path;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    const std::string target = ResolveLink(to);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::chmod(from.c_str(), st.st_mode & 07777);
    return ::rename(from.c_str(), target.c_str()) == 0;
}

std::optional<TFolderId> FolderIdOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return TFolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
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
