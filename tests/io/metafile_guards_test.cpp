// Each refusal of the metafile readers, reached by a file that every earlier check lets
// through: the EMF header and records, the WMF header, the DIBs of bitmap records, the file's
// size, and the caps that bound what a drawing keeps. The metafile readers keep no progress
// record, so each case tells the refusing check by the step that gives up: the header (no
// natural size), the records (the play fails), or the file (the load aborts).

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "io/lib/emf_render.h"
#include "io/lib/metafile_source.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "tests/common/test_kit.h"
#include "tests/io/metafile_files.h"

using namespace trovane;
using namespace trovane::metafile_files;
namespace fs = std::filesystem;

namespace {

using testkit::put_le16;
using testkit::put_le32;

enum Step { kHeader, kRecords };

// The load of the bytes as a file: true when it aborted.
bool load_aborts(const Bytes& b, const char* name = "case.emf") {
    const testkit::TempFolder dir("metafile");
    const fs::path file = dir / name;
    testkit::write_file(file, b);
    TImagingIO io;
    io.RenderMetafileFile(file.string(), -1, -1, false);
    return io.AbortFlag();
}

Bytes first_bytes(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }
// B with one field changed.
Bytes with_le32(Bytes b, std::size_t at, std::uint32_t v) {
    put_le32(b, at, v);
    return b;
}
Bytes with_le16(Bytes b, std::size_t at, std::uint16_t v) {
    put_le16(b, at, v);
    return b;
}

// The EOF record goes last; these put theirs in front of it.
Bytes emf_with(const std::function<void(Bytes&)>& records) {
    Bytes b = emf_fill_start();
    records(b);
    add_record(b, 14, {0, 0, 20});  // EOF
    return b;
}

// EXTTEXTOUTW of Chars characters at (0, 0), the string and its advances held by the record.
void add_text(Bytes& b, std::uint32_t chars) {
    const std::uint32_t fixed = 76, string_bytes = (chars * 2 + 3) / 4 * 4;
    const std::size_t at = b.size();
    add_record(b, 84,
               {0, 0, 100, 50, 1, 0, 0,  // bounds, graphics mode, scales
                0, 0, chars, fixed, 0,   // reference, characters, string offset, options
                0, 0, 100, 50, fixed + string_bytes});  // rectangle, advances offset
    b.resize(b.size() + string_bytes + 4 * static_cast<std::size_t>(chars), 0);
    for (std::uint32_t i = 0; i < chars; ++i) put_le16(b, at + fixed + 2 * i, 'x');
    put_le32(b, at + 4, static_cast<std::uint32_t>(b.size() - at));
}

const struct {
    const char* name;
    std::function<Bytes()> make;
    Step refused_at;
} kEmfRefusals[] = {
    {"shorter than a record's type and size", [] { return first_bytes(small_emf(), 6); }, kHeader},
    {"first record not the header", [] { return with_le32(small_emf(), 0, 2); }, kHeader},
    {"header record shorter than its fields", [] { return with_le32(small_emf(), 4, 84); },
     kHeader},
    {"header record past the file",
     [] { return with_le32(emf_header(), 4, static_cast<std::uint32_t>(emf_header().size() + 4)); },
     kHeader},
    {"header size not a multiple of 4", [] { return with_le32(small_emf(), 4, 90); }, kHeader},
    {"no EMF signature", [] { return with_le32(small_emf(), 40, 0); }, kHeader},
    {"empty frame and upside-down bounds",
     [] {
         Bytes b = small_emf();
         for (std::size_t at : {24, 28, 32, 36}) put_le32(b, at, 0);
         put_le32(b, 16, 0);
         put_le32(b, 8, 5);  // right 0 left of left 5
         return b;
     },
     kHeader},
    // Record types that neither libUEMF nor the player knows: only the framing checks see them.
    {"record shorter than its type and size (size 0: the walk would stand still)",
     [] {
         return emf_with([](Bytes& b) { add_record(b, 200, {}), put_le32(b, b.size() - 4, 0); });
     },
     kRecords},
    {"record size not a multiple of 4",
     [] {
         return emf_with([](Bytes& b) {
             add_record(b, 200, {0});
             put_le32(b, b.size() - 8, 10);
             b.resize(b.size() - 2);  // the end record follows at once
         });
     },
     kRecords},
    {"record past the end",
     [] {
         Bytes b = small_emf();
         put_le32(b, b.size() - 40, 0xF0);  // the rectangle's size
         return b;
     },
     kRecords},
    // A font record without its fields: the player would take the missing ones as zeros.
    {"record libUEMF finds short of its fields",
     [] { return emf_with([](Bytes& b) { add_record(b, 82, {2}); }); }, kRecords},
    {"polygons counting more points than the record holds",
     [] {
         return emf_with([](Bytes& b) {
             add_record(b, 91, {0, 0, 50, 50, 2, 2, 2, 1, 0, 0x00320032});  // POLYPOLYGON16
         });
     },
     kRecords},
    {"text past the character cap",
     [] { return emf_with([](Bytes& b) { add_text(b, limits::kMaxEmfTextChars + 1); }); },
     kRecords},
};

TEST(MetafileRefusal, EmfHeaderAndRecords) {
    for (const auto& c : kEmfRefusals) {
        SCOPED_TRACE(c.name);
        const Bytes b = c.make();
        int w = 0, h = 0;
        const bool sized = EmfNaturalSize(b.data(), b.size(), w, h);
        EXPECT_EQ(sized, c.refused_at != kHeader);
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        EXPECT_FALSE(PlayEmf(b.data(), b.size(), image));
        EXPECT_TRUE(load_aborts(b));
    }
    // The file they all start from is sound.
    const Bytes sound = small_emf();
    int w = 0, h = 0;
    EXPECT_TRUE(EmfNaturalSize(sound.data(), sound.size(), w, h));
    EXPECT_FALSE(load_aborts(sound));
}

// The headers libwmf would be handed: the file's own type and header size, and a largest
// record the file can hold (libwmf makes its record buffer that size before it reads one).
TEST(MetafileRefusal, WmfHeader) {
    const Bytes sound = framed_wmf(false, 0);
    const struct {
        const char* name;
        std::function<Bytes()> make;
    } kCases[] = {
        {"neither in memory nor on disk", [&] { return with_le16(sound, 0, 3); }},
        {"header of 10 words", [&] { return with_le16(sound, 2, 10); }},
        {"largest record past the file",
         [&] { return with_le32(sound, 12, static_cast<std::uint32_t>(sound.size() / 2 + 1)); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes b = c.make();
        ASSERT_FALSE(b.empty());
        int w = 0, h = 0;
        EXPECT_FALSE(PlayWmf(b.data(), b.size(), nullptr, w, h));
        EXPECT_TRUE(load_aborts(b, "case.wmf"));
    }
    int w = 0, h = 0;
    EXPECT_TRUE(PlayWmf(sound.data(), sound.size(), nullptr, w, h));
    EXPECT_FALSE(load_aborts(sound, "case.wmf"));
}

// What libwmf would play but the content test does not take for a WMF: the load refuses it
// before the player sees it.
TEST(MetafileRefusal, WmfContentTest) {
    const Bytes sound = framed_wmf(false, 0);
    const struct {
        const char* name;
        std::size_t at;
        std::uint16_t value;
    } kCases[] = {
        {"a disk metafile", 0, 2},
        {"a header with parameters", 16, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes b = sound;
        put_le16(b, c.at, c.value);
        int w = 0, h = 0;
        EXPECT_TRUE(PlayWmf(b.data(), b.size(), nullptr, w, h));
        EXPECT_TRUE(load_aborts(b, "case.wmf"));
    }
}

// A WMF without a window or a placeable box whose records draw nothing covers no area: there
// is no frame to draw it in.
TEST(MetafileRefusal, WmfWithoutFrame) {
    Bytes b = framed_wmf(false, 0);
    b.resize(18);
    add_wmf_record(b, 0x0000, {});  // EOF only
    put_le32(b, 6, static_cast<std::uint32_t>(b.size() / 2));
    put_le32(b, 12, 3);
    QImage image(10, 10, QImage::Format_ARGB32);
    int w = 0, h = 0;
    EXPECT_FALSE(PlayWmf(b.data(), b.size(), &image, w, h));
    EXPECT_TRUE(load_aborts(b, "case.wmf"));
}

// A file over the size cap is refused before it is read; one at the cap is drawn (the bytes
// past the end record are never looked at).
TEST(MetafileRefusal, FileSizeCap) {
    const testkit::TempFolder dir("metafile");
    for (const std::int64_t size : {limits::kMaxMetafileBytes, limits::kMaxMetafileBytes + 1}) {
        SCOPED_TRACE(size);
        const fs::path file = dir / "big.emf";
        testkit::write_file(file, small_emf());
        fs::resize_file(file, static_cast<std::uintmax_t>(size));
        TImagingIO io;
        io.RenderMetafileFile(file.string(), -1, -1, false);
        EXPECT_EQ(io.AbortFlag(), size > limits::kMaxMetafileBytes);
    }
}

// A frame that comes to 0 x 0 pixels at 96 per inch (one device pixel of a 100000-per-mm
// device) has nothing to draw.
TEST(MetafileRefusal, NothingToDraw) {
    Bytes b = small_emf();
    for (std::size_t at : {8, 12, 16, 20, 24, 28, 32, 36}) put_le32(b, at, 0);
    for (std::size_t at : {72, 76}) put_le32(b, at, 100000);
    for (std::size_t at : {80, 84}) put_le32(b, at, 1);
    int w = -1, h = -1;
    ASSERT_TRUE(EmfNaturalSize(b.data(), b.size(), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_TRUE(load_aborts(b));
}

// Saved drawing states are kept up to the cap; a save past it is passed over, so a restore
// that reaches back past the cap finds no such state and changes nothing.
TEST(MetafileCaps, SavedStates) {
    const struct {
        std::int32_t back;
        QRgb want;
    } kCases[] = {
        {-static_cast<std::int32_t>(limits::kMaxEmfSavedStates), qRgb(255, 0, 0)},
        {-static_cast<std::int32_t>(limits::kMaxEmfSavedStates) - 1, qRgb(0, 0, 255)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.back);
        const Bytes b = emf_with([&](Bytes& r) {
            add_record(r, 33, {});                   // SAVEDC: the red brush
            add_record(r, 39, {2, 0, 0xFF0000, 0});  // a blue brush
            add_record(r, 37, {2});
            for (std::size_t i = 0; i < limits::kMaxEmfSavedStates; ++i) add_record(r, 33, {});
            add_record(r, 34, {static_cast<std::uint32_t>(c.back)});  // RESTOREDC
            add_record(r, 43, {0, 0, 50, 50});
        });
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        ASSERT_TRUE(PlayEmf(b.data(), b.size(), image));
        EXPECT_EQ(image.pixel(10, 10), c.want);
    }
}

// A clipping path taller than Qt makes a region of from one polygon (100000 rows) still clips
// to its part in the picture. Qt alone leaves no region and loses memory, or for a path over
// the whole 32-bit range (clip-path-across-the-int-range.emf) runs out of memory.
TEST(MetafileClip, PathTallerThanQtTakes) {
    const struct {
        const char* name;
        std::int32_t top, bottom;
    } kCases[] = {
        {"400000 units tall", -200000, 200000},
        {"the whole 32-bit range", INT32_MIN, INT32_MAX},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes b = emf_with([&](Bytes& r) {
            add_record(r, 59, {});  // BEGINPATH
            add_record(r, 3,
                       {0, 0, 60, 50, 3,  // POLYGON: a triangle with its tip at (60, 0)
                        0, static_cast<std::uint32_t>(c.top), 60, 0, 0,
                        static_cast<std::uint32_t>(c.bottom)});
            add_record(r, 60, {});               // ENDPATH
            add_record(r, 67, {5});              // SELECTCLIPPATH, copy
            add_record(r, 43, {0, 0, 100, 50});  // RECTANGLE over everything
        });
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        ASSERT_TRUE(PlayEmf(b.data(), b.size(), image));
        EXPECT_EQ(image.pixel(10, 25), qRgb(255, 0, 0));
        EXPECT_EQ(qAlpha(image.pixel(80, 25)), 0);
    }
}

// The DIB of a bitmap record, its header and colour table apart from its rows: a 2 x 2 one,
// each case spoiling one field.
TEST(MetafileRefusal, Dibs) {
    const auto header = [](int bits, std::uint32_t at = 0, std::uint32_t v = 0, bool word = false) {
        Bytes b = dib(2, 2, bits, {}, {});
        if (word)
            put_le16(b, at, static_cast<std::uint16_t>(v));
        else if (at != 0 || v != 0)
            put_le32(b, at, v);
        return b;
    };
    const Bytes rows(16, 0x80);  // 2 rows of 8 bytes: 24 bits a pixel padded, or 32
    // A 1-bit DIB just past the area cap, its rows all there.
    const std::uint32_t wide = 16384, tall = limits::kMaxMetafilePixels / wide + 1;
    const struct {
        const char* name;
        Bytes info;
        Bytes bits;
    } kCases[] = {
        {"information shorter than a header's fields", first_bytes(header(24), 20), rows},
        {"header size below 40", header(24, 0, 36), rows},
        {"header size past the information", header(24, 0, 44), rows},
        {"width 0", header(24, 4, 0), rows},
        {"height 0", header(24, 8, 0), rows},
        {"area past the cap",
         dib(static_cast<int>(wide), static_cast<int>(tall), 1, {0, 0xFFFFFF}, {}),
         Bytes(static_cast<std::size_t>(wide / 8) * tall, 0)},
        {"run-length coded", header(24, 16, 1), rows},
        {"2 bits a pixel", header(24, 14, 2, true), rows},
        {"rows past the bits", header(24, 8, 3), rows},
        {"bit fields without their masks", header(32, 16, 3), rows},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(
            MetafileDib(c.info.data(), c.info.size(), c.bits.data(), c.bits.size()).isNull());
    }
    for (int bits : {24, 32}) {
        const Bytes info = header(bits);
        EXPECT_FALSE(MetafileDib(info.data(), info.size(), rows.data(), rows.size()).isNull());
    }

    // Packed, the colour table between header and rows.
    const Bytes packed = dib(2, 2, 8, {0, 0xFFFFFF}, {1, 1, 1, 1, 1, 1, 1, 1});
    const struct {
        const char* name;
        Bytes dib;
    } kPacked[] = {
        {"shorter than a header's fields", first_bytes(packed, 20)},
        {"header size past the data",
         [&] {
             Bytes b = packed;
             put_le32(b, 0, static_cast<std::uint32_t>(b.size() + 4));
             return b;
         }()},
        {"colour table past the data", first_bytes(packed, 44)},
    };
    for (const auto& c : kPacked) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MetafilePackedDib(c.dib.data(), c.dib.size()).isNull());
    }
    EXPECT_FALSE(MetafilePackedDib(packed.data(), packed.size()).isNull());
}

}  // namespace
