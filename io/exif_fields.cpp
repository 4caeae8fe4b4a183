/*
 * Keeps the entry list of a maker note in step with the bytes it is parsed from. Clear and Assign
 * change Data first and then call ReadIFD; code that writes Data directly has to call it too.
 */
#include "io/exif_fields.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace trovane {

void TPxTagsHandler::ReadIFD() {
    const std::int64_t size = Data.Size();
    // Empty Data returns before the old entries are dropped, which is why Clear and Assign empty
    // the directory themselves.
    if (size == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(Data.Memory());
    auto& entries = Directory.Entries;
    entries.clear();
    Directory.Count = 0;
    if (size < 2) return;
    // With 30 bytes and a stored count of 5, (30 - 2) / 12 leaves 2 entries.
    const std::int64_t count = std::min<std::int64_t>(le16(p), (size - 2) / 12);
    entries.resize(static_cast<std::size_t>(count));
    Directory.Count = static_cast<std::uint16_t>(count);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 2 + 12 * i;
        TTIFFEntry& out = entries[static_cast<std::size_t>(i)];
        out.Tag = le16(e);
        out.Type = le16(e + 2);
        out.Count = le32(e + 4);
        out.Value = le32(e + 8);
    }
    Data.SetPosition(0);
}

void TPxTagsHandler::Clear() {
    Data.Clear();
    Directory.Entries.clear();
    Directory.Count = 0;
    ReadIFD();
}

void TPxTagsHandler::Assign(const TPxTagsHandler& Source) {
    // Without this test, clearing Data would destroy the source before it is copied.
    if (&Source == this) return;
    Data.Clear();
    auto& src = const_cast<platform::TMemoryStream&>(Source.Data);
    if (src.Size() > 0) Data.WriteBuffer(src.Memory(), src.Size());
    Data.SetPosition(0);
    Directory.Entries.clear();
    Directory.Count = 0;
    ReadIFD();
}

}  // namespace trovane
