// The JPEG codec's EXIF links: the APP1 block reader, the orientation, and the decoder of
// JPEG thumbnails inside EXIF blocks.
#include "io/exif_block.h"
#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"

namespace trovane {
namespace {

bool read_block(const std::uint8_t* Data, std::int32_t Size, TIOParamsVals& Params) {
    return ReadExifBlock(Data, Size, Params);
}

bool read_thumbnail_jpeg(platform::TStream& Stream, TPxBitmap& Bitmap, TPxIOProgress& Progress, std::int32_t MaxSide) {
    TIOParamsVals params(nullptr);
    const std::int64_t start = Stream.Position();
    try {
        // The size first: a thumbnail too large for one is never decoded.
        ReadJPEGStream(Stream, nullptr, Bitmap, params, Progress, /*ParamsOnly=*/true, false, /*ReadMeta=*/false,
                       false, true);
        if (Progress.Aborted() || params.Width <= 0 || params.Height <= 0 || params.Width > MaxSide ||
            params.Height > MaxSide)
            return false;
        Stream.SetPosition(start);
        ReadJPEGStream(Stream, nullptr, Bitmap, params, Progress, false, false, false, false, true);
    } catch (const EPxJpegException&) {
        Progress.Abort();
    }
    return !Progress.Aborted() && Bitmap.Width() > 0;
}

const bool g_installed = [] {
    JpegExifBlockReader = &read_block;
    JpegOrientationHook = &ApplyOrientation;
    ExifJpegThumbnailReader = &read_thumbnail_jpeg;
    return true;
}();

}  // namespace
}  // namespace trovane
