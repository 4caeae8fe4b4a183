#include "io/exif_fields.h"

#include <algorithm>

namespace trovane {

void TPxTagsHandler::ReadIFD() {
    const std::int64_t size = Data.Size();
    if (size == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(Data.Memory());
    Entries.clear();
    if (size < 2) return;
    const std::int64_t count = std::min<std::int64_t>(p[0] | p[1] << 8, (size - 2) / 12);
    Entries.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 2 + 12 * i;
        Entry& out = Entries[static_cast<std::size_t>(i)];
        out.Tag = static_cast<std::uint16_t>(e[0] | e[1] << 8);
        out.Type = static_cast<std::uint16_t>(e[2] | e[3] << 8);
        out.Count = static_cast<std::uint32_t>(e[4]) | static_cast<std::uint32_t>(e[5]) << 8 |
                    static_cast<std::uint32_t>(e[6]) << 16 | static_cast<std::uint32_t>(e[7]) << 24;
        out.Value = static_cast<std::uint32_t>(e[8]) | static_cast<std::uint32_t>(e[9]) << 8 |
                    static_cast<std::uint32_t>(e[10]) << 16 | static_cast<std::uint32_t>(e[11]) << 24;
    }
    Data.SetPosition(0);
}

void TPxTagsHandler::Clear() {
    Data.Clear();
    Entries.clear();
    ReadIFD();
}

void TPxTagsHandler::Assign(const TPxTagsHandler& Source) {
    if (&Source == this) return;
    Data.Clear();
    auto& src = const_cast<platform::TMemoryStream&>(Source.Data);
    if (src.Size() > 0) Data.WriteBuffer(src.Memory(), src.Size());
    Data.SetPosition(0);
    Entries.clear();
    ReadIFD();
}

}  // namespace trovane
