#pragma once

#include <cstdint>
#include <vector>

#include "platform/object.h"
#include "platform/stream.h"

namespace trovane {

// The maker-note directory (EXIF tag 37500): a self-contained little-endian TIFF directory in
// a memory stream, its offsets counted from position 0 of Data, no next-directory field:
//   0..1 entry count N, then N 12-byte entries, then the data of entries longer than 4 bytes.
class TPxTagsHandler : public platform::TObject {
public:
    struct Entry {
        std::uint16_t Tag = 0;
        std::uint16_t Type = 0;
        std::uint32_t Count = 0;
        std::uint32_t Value = 0;  // the value itself when it fits in 4 bytes, else the offset
    };

    TPxTagsHandler() = default;
    TPxTagsHandler(const TPxTagsHandler&) = delete;
    TPxTagsHandler& operator=(const TPxTagsHandler&) = delete;

    // Loads the entries of Data; nothing when Data is empty. A count larger than Data holds
    // loads the entries that are there.
    void ReadIFD();
    // Data emptied and the directory re-read (no entries).
    void Clear();
    // Data becomes a copy of Source's; the directory is re-read.
    void Assign(const TPxTagsHandler& Source);

    platform::TMemoryStream Data;
    std::vector<Entry> Entries;
};

}  // namespace trovane
