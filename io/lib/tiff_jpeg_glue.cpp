// The TIFF codec reads and writes JPEG strips through the JPEG codec, which lives on this
// layer: its routines are handed down at start-up.
#include "io/lib/jpeg_codec.h"
#include "io/tiff_internal.h"

namespace trovane {

namespace {

void read_jpeg_strip(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
                     TIOParamsVals& Params, TPxIOProgress& Progress, bool ParamsOnly, bool RawRGB,
                     bool ReadMeta, bool InvertCMYK, bool DropICC) {
    ReadJPEGStream(Stream, TablesStream, Bitmap, Params, Progress,
                   JpegReadFlags{ParamsOnly, RawRGB, ReadMeta, InvertCMYK, DropICC});
}

struct TiffJpegGlue {
    TiffJpegGlue() {
        TiffJpegReadHook = read_jpeg_strip;
        TiffJpegWriteHook = WriteJPEGStream;
        TiffJpegLengthHook = JPEGStreamLength;
    }
};
const TiffJpegGlue kTiffJpegGlue;

}  // namespace

}  // namespace trovane
