/*
 * Maps and unmaps blocks of anonymous memory and reports the machine's physical memory. The memory
 * figures come from /proc/meminfo, with sysconf as the second choice when a field cannot be read.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace trovane::platform {

void* VirtualCommit(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Picture rows are walked end to end: huge pages spare most of the faults of a fresh block.
    constexpr std::size_t kHugePageWorth = std::size_t{4} << 20;
    // The advice is only a hint, so its result is not checked: the block works with normal pages
    // too.
    if (size >= kHugePageWorth) ::madvise(p, size, MADV_HUGEPAGE);
    return p;
}

void VirtualRelease(void* p, std::size_t size) {
    if (p != nullptr && size != 0) ::munmap(p, size);
}

namespace {
// A field of /proc/meminfo in bytes, -1 when absent (kernels before 3.14 have no MemAvailable).
std::int64_t meminfo_field(const char* name) {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return -1;
    char line[256];
    std::int64_t result = -1;
    const std::size_t name_len = std::strlen(name);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The colon must follow directly, so a name that merely begins a longer field name does
        // not match.
        if (std::strncmp(line, name, name_len) != 0 || line[name_len] != ':') continue;
        long long kib = 0;
        // The file counts in units of 1,024 bytes: 2048 there gives 2,097,152 here. An unreadable
        // number leaves -1.
        if (std::sscanf(line + name_len + 1, "%lld", &kib) == 1 && kib >= 0) result = kib * 1024;
        break;
    }
    std::fclose(f);
    return result;
}

std::int64_t sysconf_bytes(int pages_name) {
    const long pages = ::sysconf(pages_name);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it does not know; callers then get 0.
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::int64_t>(pages) * page_size;
}
}  // namespace

std::int64_t AvailablePhysicalMemory() {
    const std::int64_t available = meminfo_field("MemAvailable");
    return available >= 0 ? available : sysconf_bytes(_SC_AVPHYS_PAGES);
}

std::int64_t TotalPhysicalMemory() {
    const std::int64_t total = meminfo_field("MemTotal");
    return total >= 0 ? total : sysconf_bytes(_SC_PHYS_PAGES);
}

}  // namespace trovane::platform
