#pragma once
// The EXIF maker-note directory kept with the per-picture parameters.

#include <cstdint>

#include "io/tiff_tags.h"
#include "platform/object.h"
#include "platform/stream.h"

namespace trovane {

// The maker-note directory (EXIF tag 37500): a self-contained little-endian TIFF directory in
// a memory stream, its offsets counted from position 0 of Data, no next-directory field:
//   0..1 entry count N, then N 12-byte entries, then the data of entries longer than 4 bytes.
// Directory is what the TIFF tag readers take: little-endian, Stream = Data, Base 0.
class TPxTagsHandler : public platform::TObject {
public:
    TPxTagsHandler() { Directory.Stream = &Data; }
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
    TTIFFDirectory Directory;
};

}  // namespace trovane
