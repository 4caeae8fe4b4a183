/*
 * Builds small synthetic headers in memory and checks which format id the content detection gives
 * them, then checks the table of registered formats that serves both the lookups and the
 * detection. The table belongs to the whole process, so a test that changes it (the GIF row, an
 * outside format) undoes the change before it ends, and tests that look up rows call
 * RegisterBuiltInFormats first. The thread test forks, so that each round can drop the table and
 * build it anew without touching the parent's. The fixture at the end writes real files, because
 * there the file name takes part in the decision as well as the bytes.
 */
#include "io/format_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_kit.h"
#include "io/format_detect.h"
#include "io/lzw_hooks.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using testkit::Bytes;

Bytes bytes(std::initializer_list<int> v, std::size_t pad_to = 0) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    if (b.size() < pad_to) b.resize(pad_to, 0);
    return b;
}
// The length comes from the std::string, so zero bytes inside survive when the caller passes an
// explicit count, as the AVI row does with 16. Padding lets two rows differ by size alone: GIF89a
// is detected in 14 bytes but not in 10.
Bytes text(const std::string& s, std::size_t pad_to = 0) {
    Bytes b(s.begin(), s.end());
    if (b.size() < pad_to) b.resize(pad_to, 0);
    return b;
}
using testkit::put_le16;
using testkit::put_le32;

// Six-byte icon header and one directory entry pointing past itself.
Bytes icon(std::uint16_t kind) {
    // The data offset of 22 is 6 header bytes plus one 16-byte entry, the lowest value that does
    // not point back into the directory. An icon (kind 1) and a cursor (kind 2) differ in the kind
    // word alone.
    Bytes b(40, 0);
    put_le16(b, 2, kind);
    put_le16(b, 4, 1);
    b[6] = 16;
    b[7] = 16;
    put_le32(b, 14, 40);  // data size
    put_le32(b, 18, 22);  // data offset, right after the entry
    return b;
}

Bytes tga() {
    Bytes b(40, 0);
    b[2] = 2;  // true colour
    put_le16(b, 12, 4);
    put_le16(b, 14, 3);
    b[16] = 24;
    return b;
}

Bytes tiff_ii() {
    Bytes b = text("II*", 16);
    put_le32(b, 4, 8);
    return b;
}
// Byte 8 is where the directory offset points, right behind the header. With 0 there the file is
// detected as TIFF; 0xBA makes the detection turn down the same header.
Bytes tiff_mm(std::uint8_t byte8) {
    Bytes b = bytes({'M', 'M', 0, 42, 0, 0, 0, 8, byte8}, 16);
    return b;
}
// A little-endian TIFF whose first directory holds DNGVersion as BYTE x 4.
Bytes dng() {
    Bytes b = tiff_ii();
    b.resize(8);
    // The directory begins at offset 8: an entry count of 1, then one 12-byte entry with tag, type
    // 1 (BYTE), count 4 and the value itself, since four bytes fit the value field. The 0 at byte
    // 22 says that no further directory follows.
    put_le16(b, 8, 1);
    put_le16(b, 10, 50706);
    put_le16(b, 12, 1);
    put_le32(b, 14, 4);
    put_le32(b, 18, 0x00000101);
    put_le32(b, 22, 0);
    b.resize(64, 0);
    return b;
}

// A page offset of 0 is an empty page list and still counts as DCX. In 64 bytes, an offset of 12
// points inside and is accepted, while 64 points just past the last byte and is refused.
Bytes dcx(std::uint32_t page_offset, std::size_t size) {
    Bytes b(size, 0);
    put_le32(b, 0, kDcxMagic);
    put_le32(b, 4, page_offset);
    return b;
}

Bytes wmf_plain() {
    Bytes b(30, 0);
    put_le16(b, 0, 1);
    put_le16(b, 2, 9);
    return b;
}
Bytes wmf_placeable() {
    Bytes b(60, 0);
    put_le32(b, 0, 0x9AC6CDD7);
    put_le16(b, 22, 1);
    put_le16(b, 24, 9);
    return b;
}
Bytes emf() {
    Bytes b(120, 0);
    put_le32(b, 0, 1);
    put_le32(b, 40, 0x464D4520);
    return b;
}

// The PCX header alone takes 128 bytes, so a file of 128 has no picture data and is refused; 129
// is the smallest size accepted.
Bytes pcx_bytes(std::size_t size) {
    Bytes b(size, 0);
    b[0] = 10;
    b[1] = 5;
    return b;
}

// Every call also checks the stream position, so each table row tests that too. It has to be an
// EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
TPxFormatId detect(const Bytes& b, std::int64_t start = 0) {
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    s.SetPosition(start);
    const TPxFormatId id = DetectStreamFormat(s);
    EXPECT_EQ(s.Position(), start) << "detection must put the position back";
    return id;
}

TEST(FormatDetect, SyntheticHeaders) {
    Bytes jpeg_late(200, 0x20);
    jpeg_late[60] = 0xFF;
    jpeg_late[61] = 0xD8;
    jpeg_late[62] = 0xFF;
    Bytes jpeg_too_late(200, 0x20);
    jpeg_too_late[100] = 0xFF;
    jpeg_too_late[101] = 0xD8;
    jpeg_too_late[102] = 0xFF;

    const struct {
        const char* name;
        Bytes data;
        TPxFormatId id;
    } kCases[] = {
        {"JFIF stream header before junk", text("JFIF", 13), fidJpeg},
        {"GIF signature", text("GIF89a", 14), fidGif},
        {"GIF of 10 bytes", text("GIF89a", 10), fidNone},
        {"PCX2 stream header", text("PCX2", 13), fidPcx},
        {"old 4-byte PCX header", text("PCX", 5), fidPcx},
        {"BMP", text("BM", 15), fidBmp},
        {"PCX header, 129 bytes", pcx_bytes(129), fidPcx},
        {"PCX header, 128 bytes", pcx_bytes(128), fidNone},
        {"TIFF stream header", text("TIFF", 13), fidTiff},
        {"TIFF little-endian", tiff_ii(), fidTiff},
        {"TIFF big-endian", tiff_mm(0), fidTiff},
        {"MM with 0xBA at byte 8", tiff_mm(0xBA), fidNone},
        {"DNG is not TIFF", dng(), fidNone},
        {"PNG", bytes({137, 'P', 'N', 'G', 13, 10, 26, 10}, 16), fidPng},
        {"icon", icon(1), fidIco},
        {"cursor", icon(2), fidCur},
        {"TGA", tga(), fidTga},
        {"PGM", text("P5\n# made by hand\n0 4 5\n255\n", 40), fidPnm},
        {"PNM without height", text("P6 4", 8), fidNone},
        {"JPEG start within 100 bytes", jpeg_late, fidJpeg},
        {"JPEG start at byte 100", jpeg_too_late, fidNone},
        {"JP2 signature", bytes({0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}, 20), fidJp2},
        {"JP2 box of 13 bytes", bytes({0, 0, 0, 13, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10}, 20),
         fidNone},
        {"J2K code stream", bytes({0xFF, 0x4F, 0xFF, 0x51}, 20), fidJ2k},
        {"AVI", text(std::string("RIFF\x10\0\0\0AVI LIST", 16), 20), fidAvi},
        {"DCX, empty list", dcx(0, 16), fidDcx},
        {"DCX, page inside", dcx(12, 64), fidDcx},
        {"DCX, page at the end", dcx(64, 64), fidNone},
        {"WMF", wmf_plain(), fidWmf},
        {"placeable WMF", wmf_placeable(), fidWmf},
        {"EMF", emf(), fidEmf},
        {"WBMP has no content test", bytes({0, 0, 8, 8}, 12), fidNone},
        {"empty", Bytes{}, fidNone},
        {"text", text("hello, world"), fidNone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(c.data), c.id);
    }
}

TEST(FormatDetect, StartsAtStreamPosition) {
    Bytes b = text("xxxxx");
    const Bytes png = bytes({137, 'P', 'N', 'G', 13, 10, 26, 10}, 16);
    b.insert(b.end(), png.begin(), png.end());
    EXPECT_EQ(detect(b, 5), fidPng);
}

TEST(FormatDetect, PnmZeroCountsAsNotGiven) {
    const Bytes b = text("P5 0 4 5 255 ", 30);
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    EXPECT_TRUE(IsPNM(s));
    const Bytes bad = text("P5 x 4 5", 30);
    TPxMemStream t(bad.data(), static_cast<std::int64_t>(bad.size()));
    EXPECT_FALSE(IsPNM(t));
}

TEST(FormatDetect, IconEntryPointingIntoDirectoryIsRefused) {
    Bytes b = icon(1);
    put_le32(b, 18, 10);
    TPxMemStream s(b.data(), static_cast<std::int64_t>(b.size()));
    EXPECT_FALSE(IsICO(s));
}

TEST(FormatRegistry, BuiltInRows) {
    RegisterBuiltInFormats();
    // The list is compared position by position, and its order is not that of the ids: 16 stands
    // between 12 and 13. A new built-in format has to be added here and in the row count of 19
    // that the thread test expects.
    const TPxFormatId kOrder[] = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                  11, 12, 16, 13, 14, 17, 18, 19, 20};
    const TPxFormatList& list = FormatRegistry();
    ASSERT_EQ(list.size(), std::size(kOrder));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->FormatId, kOrder[i]);
        EXPECT_TRUE(list[i]->BuiltIn);
    }
    EXPECT_EQ(FindFormatByType(fidAvi), nullptr);
    EXPECT_FALSE(FindFormatByType(fidCur)->WriteProc);
    EXPECT_FALSE(FindFormatByType(fidPdf)->ReadProc);
    EXPECT_TRUE(FindFormatByType(fidPdf)->WriteProc);
    EXPECT_EQ(FindFormatByType(fidTga)->DialogPages, 256);
    EXPECT_EQ(FindFormatByType(fidPnm)->FullName, "Portable Pixmap, GrayMap, BitMap");
}

TEST(FormatRegistry, ExtensionLookups) {
    RegisterBuiltInFormats();
    // Case is ignored and one leading dot is dropped, so .JpE finds JPEG. A second dot stays part
    // of the name, which is why ..jpe finds nothing.
    const struct {
        const char* ext;
        TPxFormatId id;
    } kCases[] = {
        {"JPE", fidJpeg}, {".jpe", fidJpeg}, {".JpE", fidJpeg}, {"..jpe", fidNone},
        {"pix", fidTga},  {".G3N", fidTiff}, {"dcr", fidRaw},   {"wbmp", fidWbmp},
        {"xyz", fidNone}, {"", fidNone},     {".", fidNone},    {"avi", fidNone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ext);
        const TPxFormatEntry* e = FindFormatByExtension(c.ext);
        EXPECT_EQ(e == nullptr ? fidNone : e->FormatId, c.id);
    }
    EXPECT_EQ(CountFormatExtensions(fidRaw), 12);
    EXPECT_EQ(GetFormatExtension(fidTiff, 4), "G3F");
    EXPECT_EQ(GetFormatExtension(fidTiff, 5), "");
    EXPECT_EQ(GetFormatExtension(fidAvi, 0), "");
}

TEST(FormatRegistry, GifRowFollowsLzwHooks) {
    RegisterBuiltInFormats();
    const auto saved_decode = GifLzwDecodeHook;
    const auto saved_encode = GifLzwEncodeHook;
    GifLzwDecodeHook = nullptr;
    GifLzwEncodeHook = nullptr;
    UpdateGIFFormatEntry();
    EXPECT_FALSE(FindFormatByType(fidGif)->ReadProc);
    EXPECT_FALSE(FindFormatByType(fidGif)->WriteProc);
    // An empty decoder is enough, since its mere presence gives the row a ReadProc. WriteProc
    // stays empty because it depends on the encoder hook alone.
    GifLzwDecodeHook = [](platform::TStream&, std::int32_t, std::int32_t, bool, std::uint8_t*) {};
    UpdateGIFFormatEntry();
    EXPECT_TRUE(FindFormatByType(fidGif)->ReadProc);
    EXPECT_FALSE(FindFormatByType(fidGif)->WriteProc);
    GifLzwDecodeHook = saved_decode;
    GifLzwEncodeHook = saved_encode;
    RegisterBuiltInFormats();
}

TEST(FormatRegistry, OutsideFormatIsRegisteredTestedAndRemoved) {
    RegisterBuiltInFormats();
    TPxFormatEntry e;
    e.FormatId = 100;
    e.FullName = std::string(100, 'n');
    e.Extensions = "ZZZ;ZZ2";
    e.TestProc = [](platform::TStream& s, TPxFormatId id) {
        char m[4] = {};
        return id == 100 && s.Read(m, 4) == 4 && std::memcmp(m, "ZZZZ", 4) == 0;
    };
    RegisterFormatEntry(e);
    EXPECT_EQ(FindFormatByType(100)->FullName.size(), kFormatTextMax);
    EXPECT_EQ(FindFormatByExtension(".zz2")->FormatId, 100);
    EXPECT_EQ(detect(text("ZZZZ and more")), 100);
    UnregisterFormat(100);
    EXPECT_EQ(FindFormatByType(100), nullptr);
    EXPECT_EQ(detect(text("ZZZZ and more")), fidNone);
}

// The rows are built on first use. Loads that start together on several threads in a fresh
// process each look up their format while the first of them may still be building the table;
// a child process starts from an unbuilt table each round.
TEST(FormatRegistry, FirstUseOnEightThreadsAtOnce) {
    const struct {
        const char* ext;
        TPxFormatId id;
    } kLoads[] = {{"tif", fidTiff}, {"gif", fidGif}, {"jpg", fidJpeg}, {"png", fidPng},
                  {"bmp", fidBmp},  {"tga", fidTga}, {"jp2", fidJp2},  {"nef", fidRaw}};
    constexpr int kRounds = 100;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The child inherits a copy of the parent's memory, including a table that earlier tests
        // have built, so it has to free that table before the threads start.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FreeFormatRegistry();
            // Holds the threads back until all eight exist, so that their lookups start together
            // and not one after the other.
            std::atomic<bool> go{false};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (const auto& load : kLoads)
                threads.emplace_back([&go, &wrong, load] {
                    while (!go.load()) std::this_thread::yield();
                    const TPxFormatEntry* e = FindFormatByExtension(load.ext);
                    if (e == nullptr || e->FormatId != load.id) ++wrong;
                });
            go = true;
            for (std::thread& t : threads) t.join();
            // _exit leaves at once, without running the rest of the test program in the child.
            // Status 0 needs right answers on all threads and also exactly 19 rows, because a
            // table built twice over could still answer each lookup correctly.
            _exit(wrong == 0 && FormatRegistry().size() == 19 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status and counts as failed too. Failures are
        // added up, so that the message shows how many rounds went wrong.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "of " << kRounds << " fresh tables";
}

class DetectFile : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterBuiltInFormats();
        m_dir = m_folder.path();
    }
    std::string write(const std::string& name, const Bytes& b) {
        const std::string path = (m_dir / name).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the detection opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    }
    testkit::TempFolder m_folder{"detect"};
    std::filesystem::path m_dir;
};

TEST_F(DetectFile, ExtensionRules) {
    const Bytes bmp = text("BM", 40);
    // With check set, the extension has to agree with the content: a BMP named .jpg gives fidNone,
    // and fidBmp without the check. Icons and cursors may stand in for each other, and the
    // extension then picks the id. Camera files look like TIFF inside and get fidRaw from their
    // extension either way.
    const struct {
        const char* name;
        Bytes data;
        bool check;
        TPxFormatId id;
    } kCases[] = {
        {"icon.cur", icon(1), true, fidCur},
        {"cursor.ico", icon(2), true, fidIco},
        {"icon.ico", icon(1), true, fidIco},
        // An icon named as another format is no longer read as that format.
        {"icon.jpg", icon(1), true, fidNone},
        {"icon.jpg", icon(1), false, fidIco},
        {"bitmap.jpg", bmp, true, fidNone},
        {"bitmap.jpg", bmp, false, fidBmp},
        {"bitmap.xyz", bmp, true, fidNone},
        {"camera.nef", tiff_ii(), true, fidRaw},
        {"camera.NEF", tiff_ii(), false, fidRaw},
        {"page.tif", tiff_ii(), true, fidTiff},
        {"noise.bmp", text("nothing to see"), true, fidNone},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + (c.check ? " checked" : ""));
        EXPECT_EQ(DetectFileFormat(write(c.name, c.data), c.check), c.id);
    }
    EXPECT_EQ(DetectFileFormat("", true), fidNone);
    EXPECT_EQ(DetectFileFormat((m_dir / "missing.bmp").string(), false), fidNone);
}

}  // namespace
}  // namespace trovane
