/*
 * Checks a temporary file store from naming to deletion. Tests allocate a file, change it through
 * mapped blocks, then read the file back by name, so what they compare is what has reached the
 * file rather than what sits in a block. The fixture points the global TempFolderOverride at a
 * folder of its own and restores the old value afterwards, which lets a test count directory
 * entries and know they are its own. Allocation has to come before mapping, and changes to a block
 * count only once it is unmapped or a copy flushes it.
 */
#include "picture/file_buffer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_kit.h"
#include "picture/helpers.h"
#include "platform/stream.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// Repeatable test data. The i >> 9 term keeps the bytes from simply repeating every 256 positions:
// with seed 1, index 0 gives 1 but index 512 gives 0.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9));
    return b;
}

// Folder + Prefix + "-" + 8 uppercase hex digits + ".tmp".
bool well_formed(const std::string& name, const std::string& folder, const std::string& prefix) {
    const std::string head = folder + prefix + "-";
    // The 12 is eight digits plus the four characters of ".tmp". Checking the length first keeps
    // the later compare and index operations inside the string.
    if (name.size() != head.size() + 12 || name.compare(0, head.size(), head) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (std::size_t i = head.size(); i < head.size() + 8; ++i) {
        // The cast matters because isdigit is undefined for negative char values. Lowercase hex
        // digits are refused.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F'))
            return false;
    }
    return true;
}

// Each test gets its own temporary folder through TempFolderOverride.
class PxFileBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        // Saved before the overwrite, because the override is global and would otherwise leak into
        // later tests of the same process.
        m_saved = TempFolderOverride;
        TempFolderOverride = m_dir;
    }
    void TearDown() override { TempFolderOverride = m_saved; }

    static Bytes file_bytes(const TPxFileBuffer& b) {
        return platform::ReadWholeFile(b.FileName());
    }

    // A store whose file holds `content`.
    static void fill(TPxFileBuffer& b, const Bytes& content) {
        // A fatal assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(b.AllocateFile("IMG", static_cast<std::int64_t>(content.size())));
        std::uint8_t* p = b.Map(kMapWrite, 0, static_cast<std::int64_t>(content.size()));
        std::memcpy(p, content.data(), content.size());
        b.Unmap(p);
    }

    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}));
    }

    // Must stay declared before m_dir, whose initializer reads it; members are initialized in
    // declaration order.
    const testkit::TempFolder m_folder{"fb"};
    // The trailing slash is needed because the file name is appended to the folder text as it
    // stands.
    const std::string m_dir = m_folder.path().string() + "/";
    std::string m_saved;
};

TEST_F(PxFileBufferTest, NamesAreUniqueAndWellFormed) {
    const std::string a = TPxFileBuffer::UniqueTempFileName("IMG", m_dir);
    EXPECT_TRUE(well_formed(a, m_dir, "IMG")) << a;
    // A folder without its separator glues the name to it.
    const std::string b = TPxFileBuffer::UniqueTempFileName("IMG", m_dir + "sub");
    EXPECT_TRUE(well_formed(b, m_dir + "sub", "IMG")) << b;
    // Same arguments as the first call, so a name built from folder and prefix alone would fail
    // here.
    EXPECT_NE(a, TPxFileBuffer::UniqueTempFileName("IMG", m_dir));
}

// Rows of a killed process must not stay on the disk: the store has no name in its folder (on
// file systems that allow it) and other users cannot read it.
TEST_F(PxFileBufferTest, StoreLeavesNoNameAndKeepsItsRowsPrivate) {
    TPxFileBuffer a, b;
    ASSERT_TRUE(a.AllocateFile("IMG", 100));
    ASSERT_TRUE(b.AllocateFile("IMG", 100));
    EXPECT_NE(a.FileName(), b.FileName());
    // Both stores are still open at this point, yet the folder lists nothing. The size and mode
    // checks below show that FileName() nevertheless leads to the file.
    EXPECT_EQ(files_in_dir(), 0u);
    EXPECT_EQ(fs::file_size(a.FileName()), 100u);
    struct stat st {};
    ASSERT_EQ(::stat(a.FileName().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 means read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PxFileBufferTest, FailedAllocationLeavesNoFile) {
    const struct {
        const char* name;
        std::string folder;
        std::int64_t size;
    } kCases[] = {
        {"missing folder", "/nonexistent-trovane/", 10},
        {"more than the disk holds", "", std::int64_t{1} << 62},
        {"negative size", "", -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty folder in the table stands for the fixture's own folder. No reset is needed
        // after the loop, since TearDown restores the saved value.
        TempFolderOverride = c.folder.empty() ? m_dir : c.folder;
        TPxFileBuffer b;
        EXPECT_FALSE(b.AllocateFile("IMG", c.size));
        EXPECT_FALSE(b.IsAllocated());
        EXPECT_EQ(files_in_dir(), 0u);
    }
}

TEST_F(PxFileBufferTest, MapFlagsDecideWhatReachesTheFile) {
    const Bytes content = pattern(64, 1);
    TPxFileBuffer b;
    fill(b, content);

    std::uint8_t* p = b.Map(kMapRead, 20, 10);
    EXPECT_EQ(0, std::memcmp(p, content.data() + 20, 10));
    EXPECT_EQ(b.IndexOfBlock(p), 0);
    // The block was mapped for reading only, so this change is dropped at Unmap and the file keeps
    // its content.
    std::memset(p, 0xAA, 10);
    b.Unmap(p);
    EXPECT_EQ(b.IndexOfBlock(p), -1);
    EXPECT_EQ(file_bytes(b), content);

    p = b.Map(kMapRead | kMapWrite, 20, 10);
    std::memset(p, 0xAA, 10);
    b.Unmap(p);
    Bytes want = content;
    std::memset(want.data() + 20, 0xAA, 10);
    EXPECT_EQ(file_bytes(b), want);

    // Write-only blocks start zeroed, so untouched bytes (row padding) write back as zeros.
    p = b.Map(kMapWrite, 40, 8);
    EXPECT_EQ(Bytes(p, p + 8), Bytes(8, 0));
    p[0] = 1;
    b.Unmap(p);
    // The file held pattern bytes at 40 to 47. Writing back the whole block turns 41 to 47 into
    // zeros although only byte 40 was set, so kMapWrite without kMapRead loses the old content of
    // its range.
    std::memset(want.data() + 40, 0, 8);
    want[40] = 1;
    EXPECT_EQ(file_bytes(b), want);
}

TEST_F(PxFileBufferTest, UnmapAllGoesFromLastToFirst) {
    TPxFileBuffer b;
    fill(b, Bytes(8, 0));
    std::uint8_t* first = b.Map(kMapWrite, 0, 4);
    // The blocks cover bytes 0-3 and 2-5 and overlap at 2 and 3. Writing the second first gives
    // 00BBBB00, then the first makes it AAAABB00; the opposite order would end as AABBBB00.
    std::uint8_t* second = b.Map(kMapWrite, 2, 4);
    std::memset(first, 'A', 4);
    std::memset(second, 'B', 4);
    EXPECT_EQ(b.IndexOfBlock(second), 1);
    b.UnmapAll();
    EXPECT_EQ(b.IndexOfBlock(first), -1);
    const Bytes want = {'A', 'A', 'A', 'A', 'B', 'B', 0, 0};
    EXPECT_EQ(file_bytes(b), want);
}

TEST_F(PxFileBufferTest, MapPastTheEndThrowsAndKeepsNoBlock) {
    TPxFileBuffer b;
    fill(b, Bytes(16, 1));
    // Bytes 10 to 19 are asked of a 16-byte file, so the read comes up short.
    EXPECT_THROW(b.Map(kMapRead, 10, 10), platform::EReadError);
    EXPECT_THROW(b.Map(kMapRead, 0, -1), platform::EStreamError);
    std::uint8_t* p = b.Map(kMapRead, 0, 16);
    EXPECT_EQ(b.IndexOfBlock(p), 0);  // the failed maps left nothing behind
}

// A copy from position 0 over the full source size replaces the destination, so a 2 MB file
// shrinks to 1 MB. Any other range overwrites just those bytes: copying 1000 bytes into 8192
// leaves 1000 to 8191 as they were. The 5 << 19 case is two and a half chunks, so it ends on a
// short one.
TEST_F(PxFileBufferTest, CopyToWholeAndPartial) {
    const struct {
        const char* name;
        std::int64_t src_size, dst_size, position, size;
    } kCases[] = {
        {"whole file", 3 << 20, 3 << 20, 0, 3 << 20},
        {"whole file onto a larger one", 1 << 20, 2 << 20, 0, 1 << 20},
        {"partial in 1 MB chunks", 3 << 20, 3 << 20, 100, 5 << 19},
        {"partial from 0", 4096, 8192, 0, 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes src = pattern(static_cast<std::size_t>(c.src_size), 3);
        const Bytes dst = pattern(static_cast<std::size_t>(c.dst_size), 9);
        TPxFileBuffer a, b;
        fill(a, src);
        fill(b, dst);
        // Blocks still mapped for writing reach both files before the copy.
        std::uint8_t* pa = a.Map(kMapRead | kMapWrite, c.position, 4);
        std::memset(pa, 0x5A, 4);
        const std::string dest_name = b.FileName();
        a.CopyTo(b, c.position, c.size);
        // CopyTo has released the block, so callers must not use pointers mapped before the call.
        EXPECT_EQ(a.IndexOfBlock(pa), -1);
        Bytes want_src = src;
        std::memset(want_src.data() + c.position, 0x5A, 4);
        EXPECT_EQ(file_bytes(a), want_src);

        Bytes want_dst = c.position == 0 && c.size == c.src_size ? want_src : dst;
        if (!(c.position == 0 && c.size == c.src_size)) {
            std::memcpy(want_dst.data() + c.position, want_src.data() + c.position,
                        static_cast<std::size_t>(c.size));
        }
        EXPECT_EQ(b.FileName(), dest_name);
        EXPECT_TRUE(file_bytes(b) == want_dst);
        // Both stay open for reading and writing.
        std::uint8_t* pb = b.Map(kMapRead | kMapWrite, 0, 2);
        pb[0] = 0x11;
        b.Unmap(pb);
        EXPECT_EQ(file_bytes(b)[0], 0x11);
    }
}

TEST_F(PxFileBufferTest, CopyToNeedsTwoFilesAndIgnoresItself) {
    const Bytes content = pattern(1000, 5);
    TPxFileBuffer a, none;
    fill(a, content);
    // With an unallocated store on either side the copy does nothing, and it does not allocate the
    // missing file. Copying a store onto itself must leave its content intact.
    a.CopyTo(none, 0, 1000);
    none.CopyTo(a, 0, 1000);
    a.CopyTo(a, 0, 1000);
    EXPECT_EQ(file_bytes(a), content);
    EXPECT_FALSE(none.IsAllocated());
}

TEST_F(PxFileBufferTest, CloseDeletesOnceAndDestructorCloses) {
    {
        TPxFileBuffer b;
        ASSERT_TRUE(b.AllocateFile("IMG", 10));
        // The block is never unmapped, here or in the second round, so Close and the destructor
        // each have to cope with an open block.
        b.Map(kMapWrite, 0, 10);
        b.Close();
        EXPECT_FALSE(b.IsAllocated());
        EXPECT_EQ(files_in_dir(), 0u);
        // A second Close is harmless, and the object can allocate again after it.
        b.Close();
        ASSERT_TRUE(b.AllocateFile("IMG", 10));
        b.Map(kMapWrite, 0, 10);
    }
    EXPECT_EQ(files_in_dir(), 0u);
}

TEST_F(PxFileBufferTest, AllocatingAgainReleasesTheFirstFile) {
    TPxFileBuffer b;
    ASSERT_TRUE(b.AllocateFile("IMG", 10));
    ASSERT_TRUE(b.AllocateFile("IMG", 20));
    EXPECT_EQ(files_in_dir(), 0u);
    EXPECT_EQ(fs::file_size(b.FileName()), 20u);
    // Resizing works on the current file: it grows from 20 to 30 bytes under the name the store
    // reports.
    b.SetFileSize(30);
    EXPECT_EQ(fs::file_size(b.FileName()), 30u);
}

TEST(PxFileBufferStatic, UniqueNameFormAndAvailableMemory) {
    const std::string name = TPxFileBuffer::UniqueTempFileName("X", "/tmp/");
    EXPECT_TRUE(well_formed(name, "/tmp/", "X")) << name;
    EXPECT_GT(TPxFileBuffer::AvailablePhysicalMemory(), 0);
}

}  // namespace
}  // namespace trovane
