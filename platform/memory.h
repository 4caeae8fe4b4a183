#pragma once

#include <cstddef>
#include <cstdint>

// Virtual memory and the global memory status.
namespace trovane::platform {

// A zero-filled read-write region, reserved and committed at once; nullptr on failure or size 0.
void* VirtualCommit(std::size_t size);
// Releases a whole region of VirtualCommit; size is the size it was committed with.
void VirtualRelease(void* p, std::size_t size);
// Bytes of physical memory available for new allocations (MemAvailable of /proc/meminfo).
std::int64_t AvailablePhysicalMemory();
std::int64_t TotalPhysicalMemory();

}  // namespace trovane::platform
