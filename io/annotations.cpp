/*
 * Reads and writes the block of annotation marks that belongs to a TIFF page. Loading walks the
 * block record by record with bounds checks: a mark record supplies the attribute bytes, the named
 * blocks after it gather in a MarkBlocks, and complete_mark turns both into one object when the
 * next mark or the end of the walk is reached. Saving goes the other way and builds the bytes in
 * one growing vector, in the wide form. Both directions use ScreenDpiY for text heights, so it has
 * to be set before either runs.
 */
#include "io/annotations.h"

#include <algorithm>
#include <cstring>

#include "picture/bitmap.h"
#include "picture/clipboard.h"
#include "picture/dib.h"
#include "platform/byte_order.h"
#include "platform/rtl.h"

namespace trovane {

TPxImagingObject::TPxImagingObject() = default;
TPxImagingObject::~TPxImagingObject() = default;

TPxImagingAnnot::TPxImagingAnnot() = default;
TPxImagingAnnot::~TPxImagingAnnot() = default;

void TPxImagingAnnot::Clear() { Objects.clear(); }

void TPxImagingAnnot::CopyFrom(const TPxImagingAnnot& Source) {
    // Clear would empty Source as well if it were this object, so a self-copy leaves before it.
    if (&Source == this) return;
    Clear();
    for (const auto& src : Source.Objects) {
        auto o = std::make_unique<TPxImagingObject>();
        o->Attributes = src->Attributes;
        o->Points = src->Points;
        o->PointCount = src->PointCount;
        o->Text = src->Text;
        o->HasText = src->HasText;
        if (src->Picture) {
            o->Picture = std::make_unique<TPxBitmap>();
            o->Picture->Assign(*src->Picture);
        }
        Objects.push_back(std::move(o));
    }
}

// ---- The annotation block ----

namespace {

constexpr std::size_t kAttributeBytes = 164;
constexpr int kRecordDefault = 2;
constexpr int kRecordMark = 5;
constexpr int kRecordMarkBlock = 6;

int dpi_or_96(std::int32_t dpi) { return dpi >= 1 ? dpi : 96; }

std::int32_t mark_type(const std::array<std::uint8_t, kAttributeBytes>& a) {
    return static_cast<std::int32_t>(le32(a.data()));
}

bool is_line(std::int32_t type) { return type == 3 || type == 4; }
bool is_text(std::int32_t type) { return type >= 7 && type <= 10; }

// The named blocks of one mark that reach its object.
struct MarkBlocks {
    std::vector<std::uint8_t> dib, text;
    std::vector<TPxImagingObject::Point> points;
    // The flags tell an absent block from an empty one: a line block with a count of 0 still sets
    // has_points.
    bool has_dib = false, has_text = false, has_points = false;
};

// A cursor over a borrowed buffer, which must outlive it. Only Has looks at the size; Skip, Int
// and At are unchecked, so their bytes must be covered by an earlier test.
class BlockReader {
public:
    BlockReader(const std::uint8_t* data, std::int64_t size) : m_p(data), m_size(size) {}
    // Compares with the bytes left instead of adding n to the position, so a huge length cannot
    // overflow a sum.
    bool Has(std::int64_t n) const { return n >= 0 && n <= m_size - m_pos; }
    std::int64_t Pos() const { return m_pos; }
    void Skip(std::int64_t n) { m_pos += n; }
    std::int32_t Int() {
        const auto v = static_cast<std::int32_t>(le32(m_p + m_pos));
        m_pos += 4;
        return v;
    }
    const std::uint8_t* At() const { return m_p + m_pos; }

private:
    const std::uint8_t* m_p;
    std::int64_t m_size;
    std::int64_t m_pos = 0;
};

// Appends the object for one mark. A type of 0 or less adds nothing, which covers the call made
// before the first mark, when the attributes are still zero. A mark whose expected block is
// missing still gives an object, with its attributes only.
void complete_mark(const std::array<std::uint8_t, kAttributeBytes>& attributes, MarkBlocks& blocks,
                   std::vector<std::unique_ptr<TPxImagingObject>>& out) {
    const std::int32_t type = mark_type(attributes);
    if (type <= 0) return;
    auto o = std::make_unique<TPxImagingObject>();
    o->Attributes = attributes;
    if (type == 1 && blocks.has_dib) {
        auto picture = std::make_unique<TPxBitmap>();
        // A block too short for the DIB its header describes gives the mark no picture.
        if (ConvertDIBToPxBitmap(blocks.dib, *picture) != 0 && !picture->IsEmpty())
            o->Picture = std::move(picture);
    } else if (is_line(type) && blocks.has_points) {
        o->Points = blocks.points;
        o->PointCount = static_cast<std::int32_t>(blocks.points.size());
    } else if (is_text(type) && blocks.has_text && blocks.text.size() >= 16) {
        // The characters start after 16 bytes and end at the first zero or at the end of the
        // block, so a text without a terminator stays within bounds.
        const std::uint32_t scale = le32(blocks.text.data() + 8);
        const auto* text = reinterpret_cast<const char*>(blocks.text.data() + 16);
        const std::size_t room = blocks.text.size() - 16;
        o->Text.assign(text, strnlen(text, room));
        o->HasText = true;
        if (scale != 0) {
            const auto h = static_cast<std::int32_t>(le32(o->Attributes.data() + 48));
            // 72000 / scale is the resolution the height was stored for, and the height is carried
            // over to the screen's. A scale of 600 means 120 dpi, so a height of -20 becomes -25
            // at 96 dpi.
            const double height = 72000.0 / scale * h / dpi_or_96(ScreenDpiY);
            put_le32(o->Attributes.data() + 48,
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(
                         platform::DoubleToInt64Clamped(platform::Round(height)))));
        }
    }
    out.push_back(std::move(o));
}

}  // namespace

std::int32_t ScreenDpiX = 96;
std::int32_t ScreenDpiY = 96;

void TPxImagingAnnot::LoadFromBuffer(const std::uint8_t* Data, std::int64_t Size) {
    if (Data == nullptr || Size < 8) return;
    BlockReader in(Data, Size);
    in.Skip(4);
    const bool wide = in.Int() != 0;  // the 16-bit form has a further word after each length
    std::array<std::uint8_t, kAttributeBytes> attributes{};
    MarkBlocks blocks;
    // Named blocks: the name, the data length and (16-bit form) a word, then the data. Only the
    // mark's picture, points and text are kept; defaults and the other names are passed over.
    const auto read_named = [&](bool of_mark) {
        // The name and the length take 12 bytes, and the narrow form's extra word makes 16. A
        // false return stops the whole walk, since past a bad length the start of the next record
        // is unknown.
        if (!in.Has(wide ? 12 : 16)) return false;
        // The ninth byte stays zero, so a name that fills all 8 bytes, such as OiAnoDat, still
        // ends as a C string.
        char name[9] = {};
        std::memcpy(name, in.At(), 8);
        in.Skip(8);
        // Made unsigned before it is widened, so a length with its top bit set reaches Has as a
        // large positive number.
        const std::int64_t length = static_cast<std::uint32_t>(in.Int());
        if (!wide) in.Skip(4);
        if (!in.Has(length)) return false;
        const std::uint8_t* data = in.At();
        const std::string n(name);
        const std::int32_t type = mark_type(attributes);
        if (of_mark && n == "OiDIB") {
            blocks.dib.assign(data, data + length);
            blocks.has_dib = true;
        } else if (of_mark && n == "OiAnText") {
            blocks.text.assign(data, data + length);
            blocks.has_text = true;
        } else if (of_mark && n == "OiAnoDat" && is_line(type) && length >= 8) {
            const std::int64_t count = static_cast<std::int32_t>(le32(data + 4));
            // The count comes from the data, so it is held to what the block can contain before
            // the resize: a length of 24 leaves 16 bytes, room for 2 points.
            if (count < 0 || count > (length - 8) / 8) return false;
            blocks.points.resize(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i) {
                blocks.points[static_cast<std::size_t>(i)].X =
                    static_cast<std::int32_t>(le32(data + 8 + 8 * i));
                blocks.points[static_cast<std::size_t>(i)].Y =
                    static_cast<std::int32_t>(le32(data + 12 + 8 * i));
            }
            blocks.has_points = true;
        }
        in.Skip(length);
        return true;
    };
    while (in.Has(8)) {
        const std::int32_t record = in.Int();
        in.Skip(4);
        if (record == kRecordDefault) {
            if (!read_named(false)) break;
        } else if (record == kRecordMark) {
            // A new mark record closes the one before it. The fresh MarkBlocks then keeps the old
            // mark's blocks from reaching the new one.
            complete_mark(attributes, blocks, Objects);
            blocks = MarkBlocks{};
            if (!in.Has(kAttributeBytes)) {
                // The previous mark has just been added; zeroed attributes give type 0, so the
                // call after the loop does not add it a second time.
                attributes.fill(0);
                break;
            }
            std::memcpy(attributes.data(), in.At(), kAttributeBytes);
            in.Skip(kAttributeBytes);
        } else if (record == kRecordMarkBlock) {
            if (!read_named(true)) break;
        }
    }
    // The last mark has no later record to close it. It is also added when a cut named block ended
    // the walk, with the blocks read up to there.
    complete_mark(attributes, blocks, Objects);
}

std::vector<std::uint8_t> TPxImagingAnnot::SaveToBuffer() const {
    std::vector<std::uint8_t> out;
    if (Objects.empty()) return out;
    const auto put = [&out](std::uint32_t v) {
        std::uint8_t b[4];
        put_le32(b, v);
        out.insert(out.end(), b, b + 4);
    };
    const auto bytes = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    // A length word written as 0 and filled in once its data is written.
    const auto open_length = [&] {
        // An index is kept, not a pointer, because later inserts may move the vector's storage.
        const std::size_t at = out.size();
        put(0);
        return at;
    };
    const auto close_length = [&out](std::size_t at) {
        // The length word does not count itself: opened at 20 with the data ending at 188, it gets
        // 164.
        put_le32(out.data() + at, static_cast<std::uint32_t>(out.size() - at - 4));
    };
    const auto named = [&](std::uint32_t record, const char* name, const void* data,
                           std::size_t n) {
        put(record);
        put(12);
        char padded[8] = {};
        std::memcpy(padded, name, std::min<std::size_t>(8, std::strlen(name)));
        bytes(padded, 8);
        const std::size_t at = open_length();
        bytes(data, n);
        close_length(at);
    };
    const auto named_string = [&](std::uint32_t record, const char* name, const std::string& s) {
        named(record, name, s.c_str(), s.size() + 1);
    };

    put(0);
    // A non-zero second word announces the wide form, where no extra word follows a length; named
    // relies on it.
    put(1);
    named_string(kRecordDefault, "OiGroup", "0");
    named_string(kRecordDefault, "OiIndex", "1");
    const int dpi_x = dpi_or_96(ScreenDpiX), dpi_y = dpi_or_96(ScreenDpiY);
    for (std::size_t i = 0; i < Objects.size(); ++i) {
        const TPxImagingObject& o = *Objects[i];
        put(kRecordMark);
        const std::size_t at = open_length();
        bytes(o.Attributes.data(), kAttributeBytes);
        close_length(at);
        const std::int32_t type = mark_type(o.Attributes);
        if (type == 1 && o.Picture && !o.Picture->IsEmpty()) {
            std::uint8_t info[56] = {};
            const std::uint32_t words[6] = {1,
                                            1000,
                                            static_cast<std::uint32_t>(dpi_x),
                                            static_cast<std::uint32_t>(dpi_y),
                                            static_cast<std::uint32_t>(dpi_x),
                                            static_cast<std::uint32_t>(dpi_y)};
            for (int k = 0; k < 6; ++k) put_le32(info + 4 * k, words[k]);
            named(kRecordMarkBlock, "OiAnoDat", info, sizeof info);
            const std::vector<std::uint8_t> dib = PxBitmapToDIB(*o.Picture, 0, 0, 0, 0);
            named(kRecordMarkBlock, "OiDIB", dib.data(), dib.size());
        } else if (is_line(type)) {
            std::vector<std::uint8_t> data(8 + 8 * o.Points.size());
            put_le32(data.data(), static_cast<std::uint32_t>(o.Points.size()));
            put_le32(data.data() + 4, static_cast<std::uint32_t>(o.Points.size()));
            for (std::size_t k = 0; k < o.Points.size(); ++k) {
                put_le32(data.data() + 8 + 8 * k, static_cast<std::uint32_t>(o.Points[k].X));
                put_le32(data.data() + 12 + 8 * k, static_cast<std::uint32_t>(o.Points[k].Y));
            }
            named(kRecordMarkBlock, "OiAnoDat", data.data(), data.size());
        } else if (is_text(type) && o.HasText) {
            // The byte after the text stays zero as its terminator, while the length stored at 12
            // leaves it out.
            std::vector<std::uint8_t> data(16 + o.Text.size() + 1, 0);
            put_le32(data.data() + 4, 1000);
            // The counterpart of the scaling in complete_mark: 96 dpi is stored as 750, and 72000
            // / 750 gives 96 again, so a height loaded at the same resolution is unchanged.
            put_le32(data.data() + 8, static_cast<std::uint32_t>(72000 / dpi_y));
            put_le32(data.data() + 12, static_cast<std::uint32_t>(o.Text.size()));
            std::memcpy(data.data() + 16, o.Text.data(), o.Text.size());
            named(kRecordMarkBlock, "OiAnText", data.data(), data.size());
        }
        named_string(kRecordMarkBlock, "OiGroup", "0");
        named_string(kRecordMarkBlock, "OiIndex", std::to_string(i));
    }
    return out;
}

}  // namespace trovane
