/*
 * Checks how the file and memory streams treat failed opens, the position and the size. A write or
 * a short read moves the position, and cutting the size pulls the position back with it. The file
 * tests take their paths from one helper folder, and the test that writes closes its stream by
 * scope before it removes the file. The memory tests need no disk and look at gaps and growth.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/test_kit.h"

using namespace trovane::platform;

namespace {
std::string temp_path(const char* name) {
    return (trovane::testkit::process_dir("stream") / name).string();
}
}  // namespace

TEST(FileStream, OpenMissingFileThrowsWithNameAndReason) {
    try {
        TFileStream f("/nonexistent-folder/x.bmp", fmOpenRead);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("/nonexistent-folder/x.bmp"), std::string::npos);
        EXPECT_NE(msg.find("No such file"), std::string::npos);
    }
    // Creating a file does not create its parent folder, and the failure has its own exception
    // type.
    EXPECT_THROW(TFileStream("/nonexistent-folder/x.bmp", fmCreate), EFCreateError);
}

// A FIFO with no writer would block open() for ever; a device never ends. Neither is a file
// to read: the open fails at once.
TEST(FileStream, SpecialFilesAreRefusedWithoutBlocking) {
    const std::string fifo = temp_path("trovane_stream_test.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
        EXPECT_THROW(TFileStream(path, fmOpenReadWrite), EFOpenError);
    }
    ::unlink(fifo.c_str());
}

TEST(FileStream, WriteSeekReadAndSize) {
    const std::string path = temp_path("trovane_stream_test.bin");
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("abcdef", 6);
        EXPECT_EQ(f.Size(), 6);
        // From position 2 only 6 - 2 = 4 bytes are left, so a request for 8 returns 4. The zeroed
        // buffer ends the text for the string comparison.
        f.SetPosition(2);
        char buf[8] = {};
        EXPECT_EQ(f.Read(buf, 8), 4);
        EXPECT_STREQ(buf, "cdef");
        // The read left the position at 6, and the cut to 3 bytes must bring it back to 3.
        f.SetSize(3);
        EXPECT_EQ(f.Size(), 3);
        EXPECT_EQ(f.Position(), 3);
    }
    std::filesystem::remove(path);
}

TEST(MemoryStream, GrowsOnWriteAndReadsBack) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    // The position may pass the end. One byte written at 10 makes the size 11.
    m.SetPosition(10);
    m.WriteBuffer("!", 1);
    EXPECT_EQ(m.Size(), 11);
    m.SetPosition(0);
    char buf[11];
    m.ReadBuffer(buf, 11);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(buf[10], '!');
    // The position is now at the end: ReadBuffer throws where Read would return a short count.
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
}

TEST(MemoryStream, ManyAppendsGrowWithoutRunaway) {
    // Growth must follow the data, not double on every write (that ran out of memory at ~1 MB).
    TMemoryStream m;
    std::vector<char> chunk(65536, 'x');
    for (int i = 0; i < 64; ++i) ASSERT_EQ(m.Write(chunk.data(), 65536), 65536);
    EXPECT_EQ(m.Size(), 64 * 65536);
}
