// The JPEG codec's EXIF links: the APP1 block reader and the orientation.
#include "io/exif_block.h"
#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"

namespace trovane {
namespace {

bool read_block(const std::uint8_t* Data, std::int32_t Size, TIOParamsVals& Params) {
    return ReadExifBlock(Data, Size, Params);
}

const bool g_installed = [] {
    JpegExifBlockReader = &read_block;
    JpegOrientationHook = &ApplyOrientation;
    return true;
}();

}  // namespace
}  // namespace trovane
