// The TIFF codec reads and writes JPEG strips through the JPEG codec, which lives on this
// layer: its routines are handed down at start-up.
#include "io/lib/jpeg_codec.h"
#include "io/tiff_internal.h"

namespace trovane {

namespace {

struct TiffJpegGlue {
    TiffJpegGlue() {
        TiffJpegReadHook = ReadJPEGStream;
        TiffJpegWriteHook = WriteJPEGStream;
        TiffJpegLengthHook = JPEGStreamLength;
    }
};
const TiffJpegGlue kTiffJpegGlue;

}  // namespace

}  // namespace trovane
