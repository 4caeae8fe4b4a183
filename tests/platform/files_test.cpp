/*
 * Runs the file functions of the platform layer against real files, folders and links in a
 * temporary folder that each test sets up for itself. Names are claimed with an exclusive create,
 * handles are then read and written at explicit offsets, and results come back as enum values,
 * booleans, optionals or exceptions. Symbolic links recur because a link can be a name in use
 * without leading to a file.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/test_kit.h"
#include "platform/stream.h"

namespace trovane::platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, ExclusiveCreateNeverTakesAnExistingName) {
    testkit::TempFolder dir("files");
    const std::string name = (dir / "a.bin").string();
    EXPECT_EQ(CreateExclusive(name, 0600), TCreateResult::Created);
    EXPECT_EQ(CreateExclusive(name, 0600), TCreateResult::Exists);
    // A missing parent folder gives Failed, not Exists, so a caller can tell a taken name from a
    // place where no name would work.
    EXPECT_EQ(CreateExclusive((dir / "missing" / "b.bin").string(), 0600), TCreateResult::Failed);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The link leads nowhere, so a check that followed it would find nothing and call the name
    // free.
    EXPECT_TRUE(NameTaken((dir / "dangling").string()));
    EXPECT_EQ(CreateExclusive((dir / "dangling").string(), 0600), TCreateResult::Exists);
}

TEST(Files, PositionedReadsAndWritesAndAShortReadFails) {
    testkit::TempFolder dir("files");
    TCreateResult r{};
    const int fd = CreateExclusiveHandle((dir / "rw.bin").string(), 0600, true, r);
    ASSERT_EQ(r, TCreateResult::Created);
    ASSERT_TRUE(SetHandleSize(fd, 8));
    const std::uint8_t data[3] = {1, 2, 3};
    // The last two arguments are count and offset: three bytes at 5 fill bytes 5 to 7, the end of
    // the 8-byte file.
    WriteAt(fd, data, 3, 5);
    std::uint8_t back[3] = {};
    ReadAt(fd, back, 3, 5);
    EXPECT_TRUE(std::equal(back, back + 3, data));
    // Only byte 7 is left at this offset, so a read of three must throw and not hand back one
    // byte.
    EXPECT_THROW(ReadAt(fd, back, 3, 7), EReadError);
    CloseHandle(fd);
}

TEST(Files, AVersionTellsAWriteAndIsNotTrustedWhileFresh) {
    testkit::TempFolder dir("files");
    const std::string name = (dir / "v.bin").string();
    std::optional<TFileVersion> before, after;
    {
        TFileStream f(name, fmCreate);
        f.Write("abc", 3);
        before = FileVersionOf(f.Handle());
        // The size goes from 3 to 4 bytes, so the two versions differ even if both writes get the
        // same time stamp.
        f.Write("d", 1);
        after = FileVersionOf(f.Handle());
    }
    ASSERT_TRUE(before && after);
    EXPECT_NE(*before, *after);  // the size at least
    EXPECT_TRUE(VersionMayHideChanges(*after));
    TFileVersion old = *after;
    // Both stamps must be old before the version counts as settled; below, a future value in
    // element 4 alone is enough to make it doubtful again.
    old[3] = old[4] = 0;  // stamped in 1970
    EXPECT_FALSE(VersionMayHideChanges(old));
    old[4] = std::numeric_limits<std::int64_t>::max();  // stamped in the future
    EXPECT_TRUE(VersionMayHideChanges(old));
}

TEST(Files, ReplaceKeepsTheTargetsPermissionsAndFollowsALink) {
    testkit::TempFolder dir("files");
    testkit::write_text(dir / "target", "old");
    fs::permissions(dir / "target",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(dir / "target", dir / "link");
    testkit::write_text(dir / "new", "new");
    // Renaming over the link's own name would leave a plain file there, so the link has to be
    // resolved first.
    ASSERT_TRUE(ReplaceFile((dir / "new").string(), (dir / "link").string()));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(testkit::read_text(dir / "target"), "new");
    EXPECT_EQ(fs::status(dir / "target").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Files, ListingSaysWhatEachEntryIs) {
    testkit::TempFolder dir("files");
    testkit::write_text(dir / "file", "x");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "nowhere", dir / "broken");
    std::vector<TFolderEntry> entries;
    ASSERT_TRUE(ListFolder(dir.path().string(), entries));
    // Sorting by name fixes the indexes used below, whatever order the folder is read in.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, TEntryKind::Other);   // broken
    EXPECT_EQ(entries[1].kind, TEntryKind::File);    // file
    EXPECT_EQ(entries[2].kind, TEntryKind::Folder);  // sub
    EXPECT_TRUE(FolderIdOf((dir / "sub").string()).has_value());
    EXPECT_FALSE(FolderIdOf((dir / "file").string()).has_value());
    EXPECT_FALSE(ListFolder((dir / "file").string(), entries));
}

}  // namespace
}  // namespace trovane::platform
