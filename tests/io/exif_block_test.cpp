/*
 * Tests the reading and writing of EXIF blocks in three ways: with structures put together byte by
 * byte, with blocks built and read back by the code under test, and with files that exiftool or
 * tiffcp made or judged. The hand-made blocks come from one builder: directories are appended, a
 * pointer between them is patched once its target exists, and the result is copied behind the Exif
 * identifier. The peer tests pass JPEG or TIFF files through a scratch folder and are skipped when
 * their tool is not installed.
 */
#include "io/exif_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "fax_test_util.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "peer_files.h"
#include "picture/bitmap.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "tests/common/test_kit.h"

namespace trovane {
namespace {

using testkit::Bytes;

// A TIFF structure built by hand, of either byte order: directories of entries whose data is
// appended after them.
struct TiffBuilder {
    // The byte order is fixed at construction, and shorts() and longs() encode with it too, so
    // entry data has to come from the same builder as the directory that holds it.
    bool le = true;
    // Positions in this buffer are the offsets written into the structure: both count from the
    // byte-order mark, which is byte 0.
    Bytes out;
    explicit TiffBuilder(bool little_endian) : le(little_endian) {
        out = {static_cast<std::uint8_t>(le ? 'I' : 'M'),
               static_cast<std::uint8_t>(le ? 'I' : 'M'),
               0,
               0,
               0,
               0,
               0,
               0};
        p16(2, 42);
        // The header names 8 as the offset of the first directory, so the first dir() call has to
        // come before anything else is appended to the eight header bytes.
        p32(4, 8);
    }
    // Overwrites bytes that are already there and does not grow the buffer, so the caller makes
    // room first.
    void p16(std::size_t at, std::uint32_t v) {
        le ? put_le16(&out[at], v) : put_be16(&out[at], v);
    }
    void p32(std::size_t at, std::uint32_t v) {
        le ? put_le32(&out[at], v) : put_be32(&out[at], v);
    }
    // One directory entry as the test wants it written. The count is taken as given and is not
    // compared with the data, which lets a test claim a length that the data does not have.
    struct E {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes data;  // file-order bytes of the value
    };
    // The closing NUL is part of the value and belongs in the entry's count: "Nick" gives five
    // bytes and goes with a count of 5.
    static Bytes ascii(const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }
    Bytes shorts(std::initializer_list<std::uint32_t> v) {
        Bytes b;
        for (std::uint32_t x : v) {
            b.resize(b.size() + 2);
            le ? put_le16(&b[b.size() - 2], x) : put_be16(&b[b.size() - 2], x);
        }
        return b;
    }
    Bytes longs(std::initializer_list<std::uint32_t> v) {
        Bytes b;
        for (std::uint32_t x : v) {
            b.resize(b.size() + 4);
            le ? put_le32(&b[b.size() - 4], x) : put_be32(&b[b.size() - 4], x);
        }
        return b;
    }
    // Writes a directory at the end; answers its offset. The value of entry ptr_index (when
    // given) is patched later by the caller through patch_at.
    std::uint32_t dir(const std::vector<E>& entries, std::uint32_t next,
                      std::size_t* value_at = nullptr, std::size_t value_entry = 0) {
        // TIFF directories start on an even offset, and text data before this one can leave the
        // buffer at an odd size.
        if (out.size() % 2) out.push_back(0);
        const std::uint32_t at = static_cast<std::uint32_t>(out.size());
        // The whole directory is laid out before any value data: a two-byte entry count, twelve
        // bytes an entry and the four-byte offset of the next directory. Data appended in the loop
        // therefore lands behind it. One entry at offset 8 takes 18 bytes, and its data starts at
        // 26.
        out.resize(at + 2 + 12 * entries.size() + 4, 0);
        p16(at, static_cast<std::uint32_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Positions are kept as indexes, not pointers, because the insert further down can
            // move the buffer's storage.
            const std::size_t e = at + 2 + 12 * i;
            p16(e, entries[i].tag);
            p16(e + 2, entries[i].type);
            p32(e + 4, entries[i].count);
            // A value of up to four bytes sits in the entry itself, at the left end of the field
            // in either byte order; the bytes after it stay zero from the resize. Longer data goes
            // to the end of the buffer and the field holds its offset.
            if (entries[i].data.size() <= 4) {
                std::copy(entries[i].data.begin(), entries[i].data.end(),
                          out.begin() + static_cast<std::ptrdiff_t>(e + 8));
            } else {
                // The offset has to be taken before the insert, while the buffer's end is still
                // the place where the data will start.
                const std::uint32_t data_at = static_cast<std::uint32_t>(out.size());
                out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
                p32(e + 8, data_at);
            }
            // Reports where the value field is, not what it holds, so that a pointer to a
            // directory not yet written can go in as 0 and be overwritten later.
            if (value_at && i == value_entry) *value_at = e + 8;
        }
        p32(at + 2 + 12 * entries.size(), next);
        return at;
    }
    // Answers a copy, so patches have to be made before this call. The six identifier bytes come
    // in front of the structure without shifting its offsets, which still count from the
    // byte-order mark.
    Bytes exif_block() const {
        Bytes b = {'E', 'x', 'i', 'f', 0, 0};
        b.insert(b.end(), out.begin(), out.end());
        return b;
    }
};

// The params are filled with a make and a 2 x 2 thumbnail first, so that a reader which clears its
// target before it has checked the identifier fails here.
TEST(ExifBlock, NotAnExifBlockLeavesParamsAlone) {
    const std::string xmp = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
    const struct {
        const char* name;
        Bytes data;
    } kCases[] = {
        {"XMP", Bytes(xmp.begin(), xmp.end())},
        // The identifier is compared within the block only.
        {"four bytes", Bytes{'E', 'x', 'i', 'f'}},
        {"five bytes", Bytes{'E', 'x', 'i', 'f', 0}},
        {"no NUL after Exif", Bytes{'E', 'x', 'i', 'f', 'X', 0, 'I', 'I'}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals p;
        p.ExifMake = "kept";
        p.ExifThumbnail = std::make_unique<TPxBitmap>();
        p.ExifThumbnail->Allocate(2, 2, pxRGB24);
        // A buffer of exactly the block's size: a look past it is seen.
        auto copy = std::make_unique<std::uint8_t[]>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), copy.get());
        EXPECT_FALSE(ReadExifBlock(copy.get(), static_cast<std::int64_t>(c.data.size()), p));
        EXPECT_EQ(p.ExifMake, "kept");
        EXPECT_FALSE(p.ExifPresent);
        EXPECT_EQ(p.ExifThumbnail->Width(), 2);
    }
}

// Takes one set of params through BuildExifBlock and ReadExifBlock. Most values come back as they
// went in; the fractional resolution is the exception, and the orientation shows up in the TIFF
// field as well as the EXIF one.
TEST(ExifBlock, BuiltBlockReadsBack) {
    TIOParamsVals src;
    src.ExifPresent = true;  // the JPEG writer builds a block only then
    src.ExifMake = "Trovane Camera";
    src.ExifModel = "TC-1";
    src.ExifDateTime = "2024:05:06 07:08:09";
    src.ExifArtist = "Anna";
    src.ExifSoftware = "Trovane";
    src.ExifCopyright = "(c) Anna";
    src.ExifImageDescription = "A view";
    src.ExifDateTimeOriginal = "2024:05:06 07:08:00";
    src.ExifSubsecTime = "45";
    src.SetOrientation(6);
    // The fraction is there on purpose: 72.9 is expected back as 72, so it is cut off and not
    // rounded to 73.
    src.SetXDpiFromDouble(72.9);
    src.SetYDpiFromDouble(96);
    src.ExifExposureTime = 1.0 / 250;
    src.ExifFNumber = 2.8;
    // A negative value shows that the sign survives; read as an unsigned rational it would come
    // back as a huge positive number.
    src.ExifExposureBiasValue = -0.7;  // written signed
    src.ExifISOSpeedRatings = {400, 0};
    src.ExifFlash = 16;
    // The length is given because the code is eight characters padded with NULs; without it the
    // string would end after "ASCII".
    src.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
    src.ExifUserComment = "hello";
    src.ExifXPTitle = u"T\u00e4tel";
    src.ExifVersion = "0230";
    src.ExifFileSource = 3;
    const std::uint8_t note[] = {2, 0, 1, 0, 2, 0, 8, 0, 0, 0,   26,  0,   0,   0,   2,   0,   3,
                                 0, 1, 0, 0, 0, 7, 0, 0, 0, 'm', 'a', 'k', 'e', 'r', '!', '!', 0};
    src.ExifMakerNote.Data.WriteBuffer(note, sizeof note);
    src.ExifMakerNote.ReadIFD();
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(BuildExifBlock(src, block));

    TIOParamsVals back;
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<std::int64_t>(block.size()), back));
    EXPECT_TRUE(back.ExifPresent);
    EXPECT_EQ(back.ExifMake, src.ExifMake);
    EXPECT_EQ(back.ExifModel, src.ExifModel);
    EXPECT_EQ(back.ExifDateTime, src.ExifDateTime);
    EXPECT_EQ(back.ExifArtist, src.ExifArtist);
    EXPECT_EQ(back.ExifSoftware, src.ExifSoftware);
    EXPECT_EQ(back.ExifCopyright, src.ExifCopyright);
    EXPECT_EQ(back.ExifImageDescription, src.ExifImageDescription);
    EXPECT_EQ(back.ExifDateTimeOriginal, src.ExifDateTimeOriginal);
    EXPECT_EQ(back.ExifSubsecTime, "45");
    EXPECT_EQ(back.ExifOrientation, 6);
    EXPECT_EQ(back.TiffOrientation, 6);
    EXPECT_EQ(back.XDpi, 72);
    EXPECT_EQ(back.ExifXResolution, 72.0);
    EXPECT_EQ(back.YDpi, 96);
    EXPECT_EQ(back.ExifResolutionUnit, 2);
    // The source value is 1.0 / 250, which is 0.004.
    EXPECT_DOUBLE_EQ(back.ExifExposureTime, 0.004);
    EXPECT_DOUBLE_EQ(back.ExifFNumber, 2.8);
    EXPECT_DOUBLE_EQ(back.ExifExposureBiasValue, -0.7);
    EXPECT_EQ(back.ExifISOSpeedRatings[0], 400);
    EXPECT_EQ(back.ExifFlash, 16);
    EXPECT_EQ(back.ExifUserCommentCode, src.ExifUserCommentCode);
    EXPECT_EQ(back.ExifUserComment, "hello");
    EXPECT_EQ(back.ExifXPTitle, src.ExifXPTitle);
    EXPECT_EQ(back.ExifVersion, "0230");
    EXPECT_EQ(back.ExifFileSource, 3);
    ASSERT_EQ(back.ExifMakerNote.Directory.Count, 2);
    // The size is asserted before the bytes are compared, since memcmp would run past the end of a
    // shorter buffer.
    ASSERT_EQ(back.ExifMakerNote.Data.Size(), static_cast<std::int64_t>(sizeof note));
    EXPECT_EQ(std::memcmp(back.ExifMakerNote.Data.Memory(), note, sizeof note), 0);
    // A block without a thumbnail gives an empty bitmap, not a null pointer, so callers tell the
    // two cases apart with IsEmpty().
    ASSERT_TRUE(back.ExifThumbnail);
    EXPECT_TRUE(back.ExifThumbnail->IsEmpty());  // no second directory
}

// Runs the same directories through both byte orders, so that a field read in a fixed order fails
// in one of the two rounds.
TEST(ExifBlock, BigEndianBlockAndDefaults) {
    for (bool le : {false, true}) {
        SCOPED_TRACE(le ? "II" : "MM");
        TiffBuilder t(le);
        std::size_t exif_ptr = 0;
        // The EXIF pointer is entry 3 and goes in as 0, because its target does not exist yet. The
        // directory starts at 8, so its value field is at 8 + 2 + 3 * 12 + 8 = 54, and that is
        // what exif_ptr receives.
        t.dir({{tagMake, tiffASCII, 5, TiffBuilder::ascii("Nick")},
               {tagOrientation, tiffSHORT, 1, t.shorts({8})},
               {tagImageDescription, tiffASCII, 3,
                TiffBuilder::ascii("ab")},  // inline text of three bytes
               {tagExifIFD, tiffLONG, 1, t.longs({0})}},
              0, &exif_ptr, 3);
        // The first directory ends at 62 and the five bytes of "Nick" at 67, so one padding byte
        // puts this directory at 68.
        const std::uint32_t exif =
            t.dir({{tagExifVersion, tiffUNDEFINED, 4, Bytes{'0', '2', '2', '0'}},
                   {tagISOSpeedRatings, tiffSHORT, 2, t.shorts({100, 200})},
                   {tagUserComment, tiffUNDEFINED, 6, Bytes{'A', 'S', 'C', 'I', 'I', 0}},
                   {tagFNumber, tiffRATIONAL, 1, t.longs({28, 10})}},
                  0);
        // Ties the two directories together; without it the pointer stays 0 and the fields of the
        // second directory are not reachable.
        t.p32(exif_ptr, exif);
        const Bytes block = t.exif_block();
        TIOParamsVals p;
        ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<std::int64_t>(block.size()), p));
        EXPECT_EQ(p.ExifMake, "Nick");
        EXPECT_EQ(p.ExifOrientation, 8);
        EXPECT_EQ(p.ExifImageDescription, "ab");
        EXPECT_EQ(p.ExifVersion, "0220");
        // Two shorts fill the four-byte value field exactly, so both ratings are read from inside
        // the entry.
        EXPECT_EQ(p.ExifISOSpeedRatings[0], 100);
        EXPECT_EQ(p.ExifISOSpeedRatings[1], 200);
        // The rational is stored as 28 over 10.
        EXPECT_DOUBLE_EQ(p.ExifFNumber, 2.8);
        // A comment of eight characters or fewer is all character code.
        EXPECT_EQ(p.ExifUserCommentCode, std::string("ASCII\0", 6));
        EXPECT_EQ(p.ExifUserComment, "");
        // No resolution tags: the default resolution.
        EXPECT_EQ(p.XDpi, DefaultDpiX);
        EXPECT_EQ(p.YDpi, DefaultDpiY);
    }
}

// Offsets and counts that point past the block, chains that loop back, directories nested
// in themselves: the reader refuses them and keeps what it read before.
TEST(ExifBlock, HostileStructures) {
    // Each kind puts one defect behind or around a sound Make entry. The bad entries carry four
    // bytes of data, which dir() writes straight into the value field, where a reader takes them
    // as an offset whenever the claimed count needs more than four bytes.
    const auto build = [](int kind) {
        TiffBuilder t(true);
        std::size_t ptr = 0;
        std::vector<TiffBuilder::E> entries = {{tagMake, tiffASCII, 5, TiffBuilder::ascii("Make")}};
        switch (kind) {
        case 0:
            entries.push_back({tagModel, tiffASCII, 0x7FFFFFFF, t.longs({16})});
            break;  // count past the block
        case 1:
            // Offset and count are chosen so that their sum wraps in 32 bits: 0xFFFFFFF0 + 20
            // gives 4, which would pass a plain comparison with the block's size.
            entries.push_back({tagModel, tiffASCII, 20, t.longs({0xFFFFFFF0u})});
            break;  // offset past the block
        case 2:
            // The main directory is at 8, so following this pointer leads back to the directory
            // that holds it.
            entries.push_back({tagExifIFD, tiffLONG, 1, t.longs({8})});
            break;  // EXIF = the main directory
        case 3:
            entries.push_back({tagExifIFD, tiffLONG, 1, t.longs({0xFFFFFF00u})});
            break;  // EXIF past the block
        case 4:
            // At eight bytes a rational, the byte length does not fit 32 bits: 0xFFFFFFFF * 8
            // would be cut down to 0xFFFFFFF8.
            entries.push_back({tagExposureTime, tiffRATIONAL, 0xFFFFFFFFu, t.longs({12})});
            break;  // rationals past the block
        case 5:
            entries.push_back({tagMakerNote, tiffUNDEFINED, 0x40000000u, t.longs({12})});
            break;  // maker note past the block
        default: break;
        }
        const std::uint32_t at = t.dir(entries, 0, &ptr, 0);
        // Kinds 6 and 7 add no entry and damage the finished directory instead. With one entry at
        // offset 8, the next-directory field is at 8 + 2 + 12 = 22.
        if (kind == 6) t.p32(at + 2 + 12 * entries.size(), at);  // next directory = itself
        // The count claims 65535 entries where there is one. The first is still whole, so the make
        // is expected to be read before the reader runs out of data.
        if (kind == 7) t.p16(at, 0xFFFF);                        // entry count past the block
        return t.exif_block();
    };
    for (int kind = 0; kind <= 7; ++kind) {
        SCOPED_TRACE(kind);
        const Bytes block = build(kind);
        // An allocation of exactly the block's size lets a memory checker notice a read beyond it.
        auto copy = std::make_unique<std::uint8_t[]>(block.size());
        std::copy(block.begin(), block.end(), copy.get());
        TIOParamsVals p;
        // A damaged structure is not a failure as a whole: the call still answers true, and the
        // make read before the defect is kept.
        ASSERT_TRUE(ReadExifBlock(copy.get(), static_cast<std::int64_t>(block.size()), p));
        EXPECT_EQ(p.ExifMake, "Make");
        EXPECT_EQ(p.ExifModel, "");
        // Kind 6 depends on this check: a second directory is where a thumbnail would be
        // described, and a main directory linked to itself must not produce one.
        EXPECT_TRUE(p.ExifThumbnail->IsEmpty());
    }
}

TEST(ExifBlock, FindTIFFHeaderInStream) {
    // The offset counts from the header's own first byte, not from the start of the stream, as the
    // case with the prefix shows.
    auto header = [](std::uint32_t offset) {
        Bytes h = {'I', 'I', 42, 0, 0, 0, 0, 0};
        put_le32(&h[4], offset);
        return h;
    };
    const struct {
        const char* name;
        Bytes data;
        std::int64_t want;
    } kCases[] = {
        {"after a 12-byte prefix",
         [&] {
             Bytes b(12, 'x');
             // The directory offset 8 means byte 20 of the stream here, inside the 64 bytes.
             Bytes h = header(8);
             b.insert(b.end(), h.begin(), h.end());
             b.resize(64);
             return b;
         }(),
         12},
        {"offset past the end",
         [&] {
             // A matching mark and magic are not enough: the directory offset 1000 lies outside
             // the 64 bytes, so this is not accepted as a header.
             Bytes b = header(1000);
             b.resize(64);
             return b;
         }(),
         -1},
        {"MM with the RAW magic", Bytes{'x', 'M', 'M', 0x4F, 0x52, 0, 0, 0, 8, 0, 0}, 1},
        {"fewer than eight bytes", Bytes{'I', 'I', 42, 0, 0, 0, 0}, -1},
        {"in the last seven bytes of the window",
         [&] {
             // The header starts at 131067, five bytes before 0x20000 (131072), so its eight bytes
             // straddle that mark. It is complete in the stream and is still expected not to be
             // found.
             Bytes b(0x20000 - 5, 0);
             Bytes h = header(8);
             b.insert(b.end(), h.begin(), h.end());
             return b;
         }(),
         -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxMemStream s(c.data.data(), static_cast<std::int64_t>(c.data.size()));
        s.SetPosition(0);
        EXPECT_EQ(FindTIFFHeaderInStream(s), c.want);
        // The search puts the stream back where it was, so a caller can go on from its own
        // position.
        EXPECT_EQ(s.Position(), 0);
    }
}

// ---- Peers ----

// An RGB picture with a diagonal, as a JPEG file through our writer.
void write_jpeg(const std::string& path, int w, int h) {
    TPxBitmap b;
    b.Allocate(w, h, pxRGB24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixelRGB(x, y,
                          TRGB{static_cast<std::uint8_t>(x * 255 / w), 90,
                               static_cast<std::uint8_t>(y * 255 / h)});
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.Params().JpegQuality = 90;
    io.SaveJPEGFile(path);
    // A fatal assertion leaves just this helper; the calling test is marked as failed but runs on.
    ASSERT_FALSE(io.AbortFlag());
}

// exiftool's values of the named tags (numbers as numbers), one per line.
std::map<std::string, std::string> exiftool_values(const std::string& file,
                                                   const std::vector<std::string>& tags) {
    // With -n values are numbers and not words, -s -s gives "Tag: value" without padding, and -f
    // prints a tag even when the file lacks it, so that at() in the tests finds an entry for each
    // tag asked for.
    std::string cmd = "exiftool -n -s -s -f";
    for (const auto& t : tags) cmd += " -" + t;
    cmd += " " + file;
    std::map<std::string, std::string> out;
    FILE* f = popen(cmd.c_str(), "r");
    // When the tool cannot be started the map is empty, and a later at() on it throws.
    if (!f) return out;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        // The first ": " ends the name, so colons within a value survive: "ModifyDate: 2023:01:02
        // 03:04:05" splits after ModifyDate.
        const std::size_t colon = s.find(": ");
        // Lines that are not a name and a value are passed over.
        if (colon == std::string::npos) continue;
        std::string v = s.substr(colon + 2);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        std::string k = s.substr(0, colon);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        out[k] = v;
    }
    pclose(f);
    return out;
}

class ExifPeers : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running.
    void SetUp() override {
        if (!fax_test::have_tool("exiftool")) GTEST_SKIP() << "exiftool missing";
    }
    // GoogleTest builds a new fixture object for each test, so the tests do not share this folder.
    fax_test::TempDir dir;
};

// Lets exiftool write the fields, then compares what our reader makes of the file with what
// exiftool itself reports. Expected values come from the tool, so its own rounding of a value does
// not count as a difference.
TEST_F(ExifPeers, CameraFieldsReadAsExiftoolReportsThem) {
    const std::string thumb = dir / "thumb.jpg";
    write_jpeg(thumb, 160, 120);
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        const std::string file = dir / "camera.jpg";
        // The picture is written anew in each round: exiftool applies ExifByteOrder when it
        // creates an EXIF block, so a file left from the II round would keep its order in the MM
        // round.
        write_jpeg(file, 64, 48);
        // "#=" hands exiftool the raw number instead of its wording for it, and "<=" takes the
        // value, here the thumbnail, from a file.
        const std::string set =
            std::string("exiftool -q -overwrite_original -ExifByteOrder=") + order +
            " -Make='Peer Camera' -Model='PC 9' -Orientation#=6 -XResolution=180 -YResolution=180"
            " -ResolutionUnit=inches -Software=fw1.2 -Artist=Bo -Copyright=Bo "
            "-ModifyDate='2023:01:02 03:04:05'"
            " -DateTimeOriginal='2023:01:02 03:04:00' -CreateDate='2023:01:02 03:04:01' "
            "-SubSecTime=7"
            " -SubSecTimeOriginal=123 -ExposureTime=0.004 -FNumber=4.5 -ExposureProgram#=2 -ISO=800"
            " -ShutterSpeedValue=0.004 -ApertureValue=4.5 -BrightnessValue=-1.25 "
            "-ExposureCompensation=-0.7"
            " -MaxApertureValue=2.8 -SubjectDistance=3.5 -MeteringMode#=5 -LightSource#=1 "
            "-ExifIFD:Flash#=16 -FocalLength=35"
            " -ColorSpace#=1 -ExifImageWidth=64 -ExifImageHeight=48 -FocalPlaneXResolution=3000"
            " -FocalPlaneResolutionUnit#=2 -SensingMethod#=2 -FileSource#=3 -SceneType#=1 "
            "-UserComment='a comment'"
            " -GPSLatitude=48.5 -GPSLatitudeRef=N -XPTitle='XP title' -ImageDescription='desc'"
            " '-ThumbnailImage<=" +
            thumb + "' " + file;
        ASSERT_EQ(std::system(set.c_str()), 0);
        TPxBitmap b;
        TImagingIO io;
        io.SetAttachedPxBitmap(&b);
        io.LoadFromFile(file);
        ASSERT_FALSE(io.AbortFlag());
        const TIOParamsVals& p = io.Params();
        ASSERT_TRUE(p.ExifPresent);
        const auto v = exiftool_values(file, {"Make",
                                              "Model",
                                              "Orientation",
                                              "Software",
                                              "Artist",
                                              "Copyright",
                                              "ModifyDate",
                                              "DateTimeOriginal",
                                              "CreateDate",
                                              "SubSecTime",
                                              "SubSecTimeOriginal",
                                              "ExposureTime",
                                              "FNumber",
                                              "ExposureProgram",
                                              "ISO",
                                              "BrightnessValue",
                                              "ExposureCompensation",
                                              "SubjectDistance",
                                              "MeteringMode",
                                              "LightSource",
                                              "Flash",
                                              "FocalLength",
                                              "ColorSpace",
                                              "ExifImageWidth",
                                              "FocalPlaneXResolution",
                                              "SensingMethod",
                                              "FileSource",
                                              "SceneType",
                                              "UserComment",
                                              "XPTitle",
                                              "ImageDescription",
                                              "ExifVersion"});
        EXPECT_EQ(p.ExifMake, v.at("Make"));
        EXPECT_EQ(p.ExifModel, v.at("Model"));
        EXPECT_EQ(std::to_string(p.ExifOrientation), v.at("Orientation"));
        EXPECT_EQ(p.ExifSoftware, v.at("Software"));
        EXPECT_EQ(p.ExifArtist, v.at("Artist"));
        EXPECT_EQ(p.ExifCopyright, v.at("Copyright"));
        // Some exiftool names differ from those of the EXIF fields: ModifyDate is DateTime,
        // CreateDate is DateTimeDigitized and ExposureCompensation is the exposure bias.
        EXPECT_EQ(p.ExifDateTime, v.at("ModifyDate"));
        EXPECT_EQ(p.ExifDateTimeOriginal, v.at("DateTimeOriginal"));
        EXPECT_EQ(p.ExifDateTimeDigitized, v.at("CreateDate"));
        EXPECT_EQ(p.ExifSubsecTime, v.at("SubSecTime"));
        EXPECT_EQ(p.ExifSubsecTimeOriginal, v.at("SubSecTimeOriginal"));
        // Rational values are compared within a tolerance because exiftool hands them over as
        // decimal text.
        EXPECT_NEAR(p.ExifExposureTime, std::stod(v.at("ExposureTime")), 1e-9);
        EXPECT_NEAR(p.ExifFNumber, std::stod(v.at("FNumber")), 1e-9);
        EXPECT_EQ(std::to_string(p.ExifExposureProgram), v.at("ExposureProgram"));
        EXPECT_EQ(std::to_string(p.ExifISOSpeedRatings[0]), v.at("ISO"));
        EXPECT_NEAR(p.ExifBrightnessValue, std::stod(v.at("BrightnessValue")), 1e-6);
        EXPECT_NEAR(p.ExifExposureBiasValue, std::stod(v.at("ExposureCompensation")), 1e-6);
        EXPECT_NEAR(p.ExifSubjectDistance, std::stod(v.at("SubjectDistance")), 1e-9);
        EXPECT_EQ(std::to_string(p.ExifMeteringMode), v.at("MeteringMode"));
        EXPECT_EQ(std::to_string(p.ExifLightSource), v.at("LightSource"));
        EXPECT_EQ(std::to_string(p.ExifFlash), v.at("Flash"));
        EXPECT_NEAR(p.ExifFocalLength, std::stod(v.at("FocalLength")), 1e-9);
        EXPECT_EQ(std::to_string(p.ExifColorSpace), v.at("ColorSpace"));
        EXPECT_EQ(std::to_string(p.ExifPixelXDimension), v.at("ExifImageWidth"));
        EXPECT_NEAR(p.ExifFocalPlaneXResolution, std::stod(v.at("FocalPlaneXResolution")), 1e-9);
        EXPECT_EQ(std::to_string(p.ExifSensingMethod), v.at("SensingMethod"));
        EXPECT_EQ(std::to_string(p.ExifFileSource), v.at("FileSource"));
        EXPECT_EQ(std::to_string(p.ExifSceneType), v.at("SceneType"));
        EXPECT_EQ(p.ExifUserComment, v.at("UserComment"));
        // This field is UTF-16 and the tool's output is bytes, so it is compared with the title
        // set above and not with the map.
        EXPECT_EQ(p.ExifXPTitle, u"XP title");
        EXPECT_EQ(p.ExifImageDescription, v.at("ImageDescription"));
        EXPECT_EQ(p.ExifVersion, v.at("ExifVersion"));
        EXPECT_EQ(p.XDpi, 180);
        // The 160 x 120 thumbnail comes out upright for orientation 6: 120 x 160.
        ASSERT_TRUE(p.ExifThumbnail);
        EXPECT_EQ(p.ExifThumbnail->Width(), 120);
        EXPECT_EQ(p.ExifThumbnail->Height(), 160);

        // The JPEG reader's own uses: the picture turned upright, or the thumbnail in its place.
        TPxBitmap upright;
        TImagingIO turn;
        turn.SetAttachedPxBitmap(&upright);
        turn.Params().JpegApplyOrientation = true;
        turn.LoadFromFile(file);
        // The stored picture is 64 x 48; orientation 6 is a quarter turn, so width and height
        // change places.
        EXPECT_EQ(upright.Width(), 48);
        EXPECT_EQ(upright.Height(), 64);
        TPxBitmap small;
        TImagingIO preview;
        preview.SetAttachedPxBitmap(&small);
        preview.Params().SetLoadEmbeddedThumbnail(true);
        preview.LoadFromFile(file);
        // The attached bitmap receives the thumbnail at its upright size and not the 64 x 48
        // picture, although JpegApplyOrientation is not set on this object.
        EXPECT_EQ(small.Width(), 120);
        EXPECT_EQ(small.Height(), 160);
    }
}

// The other direction: our writer builds the block and exiftool judges its structure, then reads
// back a few of the values.
TEST_F(ExifPeers, BlocksWeBuildValidate) {
    const std::string src = dir / "src.jpg", out = dir / "out.jpg";
    write_jpeg(src, 32, 24);
    TPxBitmap b;
    TImagingIO io;
    io.SetAttachedPxBitmap(&b);
    io.LoadFromFile(src);
    ASSERT_FALSE(io.AbortFlag());
    // A reference to the object's own params, so the values set below are the ones SaveJPEGFile
    // works from.
    TIOParamsVals& p = io.Params();
    p.ExifPresent = true;
    p.ExifMake = "Trovane";
    p.ExifModel = "Writer";
    p.ExifDateTime = p.ExifDateTimeOriginal = "2024:01:01 00:00:00";
    p.ExifExposureTime = 0.01;
    p.ExifFNumber = 8;
    // A third has no exact decimal form, so the value read back is compared within 1e-6.
    p.ExifExposureBiasValue = -1.0 / 3;
    // The second element is 0, and the tool is expected to report plain "200", so the zero must
    // not show up as a second rating.
    p.ExifISOSpeedRatings = {200, 0};
    p.ExifColorSpace = 1;
    p.ExifPixelXDimension = 32;
    p.ExifPixelYDimension = 24;
    p.ExifFlashpixVersion = "0100";
    p.ExifYCbCrPositioning = 1;
    p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
    p.ExifUserComment = "made here";
    p.ExifXPAuthor = u"Trovane";
    p.SetOrientation(3);
    io.SaveJPEGFile(out);
    ASSERT_FALSE(io.AbortFlag());
    std::string report;
    // Error output is joined to the report, so that a complaint printed there is searched too; -a
    // keeps repeated warnings from being folded into one.
    FILE* f = popen(("exiftool -validate -warning -a -s " + out + " 2>&1").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[1024];
    while (fgets(line, sizeof line, f)) report += line;
    pclose(f);
    // The check is a search for words in the tool's text: other warnings pass, and the full report
    // is printed on failure.
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    EXPECT_EQ(report.find("Bad"), std::string::npos) << report;
    const auto v = exiftool_values(
        out, {"Make", "Orientation", "ExposureCompensation", "UserComment", "XPAuthor", "ISO"});
    EXPECT_EQ(v.at("Make"), "Trovane");
    EXPECT_EQ(v.at("Orientation"), "3");
    EXPECT_NEAR(std::stod(v.at("ExposureCompensation")), -1.0 / 3, 1e-6);
    EXPECT_EQ(v.at("UserComment"), "made here");
    EXPECT_EQ(v.at("XPAuthor"), "Trovane");
    EXPECT_EQ(v.at("ISO"), "200");
}

// Builds a stream like a RAW file, with a large preview page and a small page behind a prefix, and
// expects the small one to become the thumbnail.
TEST(ExifRaw, LoadExifFromTIFFStreamTakesTheThumbnailPage) {
    if (!fax_test::have_tool("tiffcp")) GTEST_SKIP() << "libtiff-tools missing";
    fax_test::TempDir dir;
    // Each page is one strip of w * h * 3 bytes with the same value throughout, so a single pixel
    // tells which page was read.
    auto page = [&](const char* name, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
        fax_test::TiffPage t;
        t.width = w;
        t.height = h;
        t.bits = 8;
        t.samples = 3;
        t.photometric = 2;
        t.compression = 1;
        t.strips.push_back(Bytes(w * h * 3, v));
        peer_files::write_file(dir / name, fax_test::wrap_tiff(t));
    };
    page("preview.tif", 640, 480, 50);
    page("thumb.tif", 160, 120, 200);
    // tiffcp joins the pages in argument order, so the preview is the first directory and the
    // thumbnail the second.
    ASSERT_EQ(fax_test::run("tiffcp " + (dir / "preview.tif") + " " + (dir / "thumb.tif") + " " +
                            (dir / "raw.tif")),
              0);
    // With seven bytes in front, offsets in the structure match the data just when they are
    // counted from the header; counted from the stream's start they would be off by 7.
    Bytes raw(7, 'p');  // the structure sits after a prefix of its own
    const Bytes tiff = peer_files::read_file(dir / "raw.tif");
    raw.insert(raw.end(), tiff.begin(), tiff.end());
    TPxMemStream s(raw.data(), static_cast<std::int64_t>(raw.size()));
    s.SetPosition(0);
    ASSERT_EQ(FindTIFFHeaderInStream(s), 7);
    // The search left the stream at 0, and the loader takes its structure from the current
    // position, so the stream is moved to the header first.
    s.SetPosition(7);
    TIOParamsVals p;
    EXPECT_TRUE(LoadExifFromTIFFStream(s, p));
    // The loader, too, returns the stream to the position it was called at.
    EXPECT_EQ(s.Position(), 7);
    EXPECT_TRUE(p.ExifPresent);
    ASSERT_TRUE(p.ExifThumbnail);
    EXPECT_EQ(p.ExifThumbnail->Width(), 160);
    EXPECT_EQ(p.ExifThumbnail->Height(), 120);
    // The value 200 belongs to the small page; the preview is filled with 50.
    EXPECT_EQ(p.ExifThumbnail->GetPixelRGB(5, 5), (TRGB{200, 200, 200}));
}

}  // namespace
}  // namespace trovane
