// The EXIF readers on arbitrary bytes: the input, less its last byte, is a TIFF structure.
// Bit 0 of the last byte: read it as the camera RAW EXIF reader does (after a header search),
// else as the body of a JPEG "Exif" block.
#include <cstdint>
#include <vector>

#include "io/exif_block.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trovane;
    if (size < 1) return 0;
    const std::uint8_t options = data[size - 1];
    TIOParamsVals params(nullptr);
    if (options & 1) {
        TPxMemStream stream(data, static_cast<std::int64_t>(size - 1));
        stream.SetPosition(0);
        const std::int64_t at = FindTIFFHeaderInStream(stream);
        if (at >= 0) {
            stream.SetPosition(at);
            LoadExifFromTIFFStream(stream, params);
        }
    } else {
        // A block of exactly its size: a read past it is seen.
        std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), data, data + size - 1);
        ReadExifBlock(block.data(), static_cast<std::int64_t>(block.size()), params);
    }
    unsigned sum = static_cast<unsigned>(params.ExifMake.size() + params.ExifUserComment.size());
    if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty())
        for (int y = 0; y < params.ExifThumbnail->Height(); ++y) {
            const std::uint8_t* row = params.ExifThumbnail->ScanLine(y);
            for (int i = 0; i < params.ExifThumbnail->RowLen(); ++i) sum += row[i];
        }
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
