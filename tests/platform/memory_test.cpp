/*
 * Checks committed memory, the physical memory figures and the temporary folder lookup against
 * fixed results and broad bounds.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/temp.h"

using namespace trovane::platform;

TEST(Memory, CommitIsZeroFilledAndWritable) {
    // Not a multiple of 4096: the request ends 17 bytes into a fourth page, and the write below
    // must reach that end.
    const std::size_t size = 3 * 4096 + 17;
    auto* p = static_cast<unsigned char*>(VirtualCommit(size));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < size; i += 511) ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, size);
    EXPECT_EQ(p[size - 1], 0xAB);
    VirtualRelease(p, size);
    EXPECT_EQ(VirtualCommit(0), nullptr);
    EXPECT_EQ(VirtualCommit(SIZE_MAX / 2), nullptr);  // refused, not a crash
}

TEST(Memory, StatusIsPlausible) {
    const std::int64_t total = TotalPhysicalMemory();
    const std::int64_t available = AvailablePhysicalMemory();
    EXPECT_GT(total, 64ll << 20);
    EXPECT_GT(available, 0);
    EXPECT_LE(available, total);
}

TEST(TempFolder, TmpdirOrTmpWithTrailingSeparator) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because a later setenv may invalidate the string that getenv returned.
    const std::string keep = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(SystemTempFolder(), "/var/tmp/");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(SystemTempFolder(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(SystemTempFolder(), "/tmp/");
    // If TMPDIR was unset at the start, the unsetenv above has already restored that state.
    if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
}
