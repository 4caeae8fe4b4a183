#include "io/annotations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/io_params.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "platform/byte_order.h"
#include "platform/stream.h"
#include "tests/common/test_kit.h"

namespace trovane {
namespace {

using testkit::append_le32;
using testkit::Bytes;

std::unique_ptr<TPxImagingObject> mark(std::int32_t type, std::int32_t text_height = 0) {
    auto o = std::make_unique<TPxImagingObject>();
    put_le32(o->Attributes.data(), static_cast<std::uint32_t>(type));
    put_le32(o->Attributes.data() + 48, static_cast<std::uint32_t>(text_height));
    o->Attributes[100] = 0x5A;
    return o;
}

std::int32_t height_of(const TPxImagingObject& o) {
    return static_cast<std::int32_t>(le32(o.Attributes.data() + 48));
}

struct DpiScope {
    std::int32_t x = ScreenDpiX, y = ScreenDpiY;
    ~DpiScope() {
        ScreenDpiX = x;
        ScreenDpiY = y;
    }
};

// Line, text and picture marks come back from their block as they went in; the text height
// follows the display's resolution.
TEST(Annotations, BlockRoundTrip) {
    DpiScope dpi;
    ScreenDpiX = ScreenDpiY = 96;
    TPxImagingAnnot a;
    auto line = mark(3);
    line->Points = {{1, 2}, {30, 40}, {-5, 6}};
    line->PointCount = 3;
    a.Objects.push_back(std::move(line));
    auto text = mark(7, 20);
    text->Text = "Note";
    text->HasText = true;
    a.Objects.push_back(std::move(text));
    auto picture = mark(1);
    picture->Picture = std::make_unique<TPxBitmap>();
    picture->Picture->Allocate(3, 2, pxRGB24);
    picture->Picture->SetPixelRGB(2, 1, TRGB{10, 20, 30});
    a.Objects.push_back(std::move(picture));
    a.Objects.push_back(mark(5));  // another kind: its record only

    const Bytes block = a.SaveToBuffer();
    ASSERT_GE(block.size(), 8u);
    EXPECT_EQ(le32(block.data() + 4), 1u);  // the 32-bit form
    TPxImagingAnnot b;
    b.LoadFromBuffer(block.data(), static_cast<std::int64_t>(block.size()));
    ASSERT_EQ(b.Objects.size(), 4u);
    EXPECT_EQ(b.Objects[0]->Attributes, a.Objects[0]->Attributes);
    ASSERT_EQ(b.Objects[0]->PointCount, 3);
    EXPECT_EQ(b.Objects[0]->Points[2].X, -5);
    EXPECT_EQ(b.Objects[0]->Points[2].Y, 6);
    EXPECT_EQ(b.Objects[1]->Text, "Note");
    EXPECT_EQ(height_of(*b.Objects[1]), 20);
    ASSERT_NE(b.Objects[2]->Picture, nullptr);
    EXPECT_EQ(b.Objects[2]->Picture->Width(), 3);
    EXPECT_EQ(b.Objects[2]->Picture->GetPixelRGB(2, 1), (TRGB{10, 20, 30}));
    EXPECT_EQ(b.Objects[3]->Attributes[100], 0x5A);

    // Read on a 120 dpi display a height of 20 becomes 16; a display of 0 dpi counts as 96.
    ScreenDpiY = 120;
    TPxImagingAnnot c;
    c.LoadFromBuffer(block.data(), static_cast<std::int64_t>(block.size()));
    EXPECT_EQ(height_of(*c.Objects[1]), 16);
    ScreenDpiY = 0;
    const Bytes zero = a.SaveToBuffer();
    TPxImagingAnnot d;
    d.LoadFromBuffer(zero.data(), static_cast<std::int64_t>(zero.size()));
    EXPECT_EQ(height_of(*d.Objects[1]), 20);

    // Every cut of the block reads within it and keeps the marks read in full.
    for (std::size_t n = 0; n < block.size(); n += 7) {
        TPxImagingAnnot cut;
        const Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        cut.LoadFromBuffer(part.data(), static_cast<std::int64_t>(part.size()));
        EXPECT_LE(cut.Objects.size(), 4u);
    }
}

TEST(Annotations, EmptyHeaderOnlyAndSixteenBitForm) {
    EXPECT_TRUE(TPxImagingAnnot().SaveToBuffer().empty());
    const Bytes header(8, 0);
    TPxImagingAnnot a;
    a.LoadFromBuffer(header.data(), 8);
    EXPECT_TRUE(a.Objects.empty());

    // 16-bit form: flag 0 and a further word after each named block's length; two marks in a
    // row without blocks; a mark type of 0 adds nothing.
    Bytes b(8, 0);
    for (const std::uint32_t type : {3u, 0u, 4u}) {
        append_le32(b, 5);
        append_le32(b, 164);
        Bytes attributes(164, 0);
        put_le32(attributes.data(), type);
        b.insert(b.end(), attributes.begin(), attributes.end());
    }
    append_le32(b, 6);
    append_le32(b, 12);
    const char name[8] = {'O', 'i', 'A', 'n', 'o', 'D', 'a', 't'};
    b.insert(b.end(), name, name + 8);
    append_le32(b, 16);
    append_le32(b, 0);  // the 16-bit form's extra word
    append_le32(b, 1);
    append_le32(b, 1);
    append_le32(b, 7);
    append_le32(b, 8);
    TPxImagingAnnot c;
    c.LoadFromBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    ASSERT_EQ(c.Objects.size(), 2u);
    EXPECT_EQ(c.Objects[0]->PointCount, 0);
    ASSERT_EQ(c.Objects[1]->PointCount, 1);
    EXPECT_EQ(c.Objects[1]->Points[0].X, 7);
}

// A TIFF page keeps its marks through a write and a read.
TEST(Annotations, SurviveATiffRoundTrip) {
    TPxBitmap b;
    b.Allocate(4, 4, pxRGB24);
    TIOParamsVals p(nullptr);
    auto line = mark(4);
    line->Points = {{3, 3}};
    line->PointCount = 1;
    p.GetImagingAnnotations().Objects.push_back(std::move(line));
    platform::TMemoryStream s;
    bool abort = false;
    TPxIOProgress progress;
    progress.AbortFlag = &abort;
    ASSERT_EQ(WriteTIFF(s, false, &b, p, progress), 1);
    ASSERT_FALSE(abort);

    TPxBitmap back;
    TIOParamsVals q(nullptr);
    std::int32_t pages = 0;
    std::unique_ptr<TPxMask> mask;
    s.SetPosition(0);
    ReadTIFF(&back, s, pages, &q, progress, false, mask, true, false, false);
    ASSERT_FALSE(abort);
    ASSERT_TRUE(q.HasImagingAnnotations());
    ASSERT_EQ(q.GetImagingAnnotations().Objects.size(), 1u);
    EXPECT_EQ(q.GetImagingAnnotations().Objects[0]->Points[0].X, 3);

    // No marks: no tag.
    TIOParamsVals none(nullptr);
    platform::TMemoryStream t;
    ASSERT_EQ(WriteTIFF(t, false, &b, none, progress), 1);
    const auto* m = static_cast<const std::uint8_t*>(t.Memory());
    const std::uint8_t tag[2] = {0xA4, 0x80};  // 32932, little-endian
    EXPECT_EQ(std::search(m, m + t.Size(), tag, tag + 2), m + t.Size());
}

}  // namespace
}  // namespace trovane
