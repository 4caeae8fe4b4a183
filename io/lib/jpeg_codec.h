#pragma once
// The JPEG reader and writer on libjpeg.

#include <cstdint>
#include <stdexcept>

#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxICC;
class TPxMarkerList;
struct TIOParamsVals;
struct TPxIOProgress;

// A libjpeg error; the message is the library's text for its message code.
class EPxJpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a JPEG read delivers besides the picture. ParamsOnly fills the parameters and decodes no
// rows; RawRGB delivers the samples as stored (red, green, blue: the caller exchanges red and
// blue); ReadMeta loads the IPTC records (and the EXIF block, through JpegExifBlockReader);
// InvertCMYK complements CMYK samples before they become 24-bit; DropICC removes the APP2
// markers after rows went through the embedded profile.
struct JpegReadFlags {
    bool ParamsOnly = false;
    bool RawRGB = false;
    bool ReadMeta = false;
    bool InvertCMYK = false;
    bool DropICC = false;
};

// Decodes the JPEG datastream that starts within the first 100 bytes after the stream's position.
// TablesStream (may be nullptr) holds an abbreviated datastream of tables only, read first.
// Failures set the progress abort flag; an error while the tables are read throws EPxJpegException.
void ReadJPEGStream(platform::TStream& Stream, platform::TStream* TablesStream, TPxBitmap& Bitmap,
                    TIOParamsVals& Params, TPxIOProgress& Progress, const JpegReadFlags& Flags);

// Encodes a 24-bit picture (other formats are converted on a copy) with the JPEG options of Params
// and writes the stored markers back, APP14 excepted. A library error throws EPxJpegException
// with the abort flag set; a short stream write sets the abort flag only.
void WriteJPEGStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress);

// SearchJPEGStart, the start-of-image search the reader begins with, is in io/format_detect.h.
// Bytes from the current position through the EOI marker (or the end of the data); the stream
// position is restored.
std::int32_t JPEGStreamLength(platform::TStream& Stream);
// Joins the APP2 "ICC_PROFILE" chunks of the datastream at the current position into the
// parameters' source profile; the stream position is restored.
void ReadJPEGICCProfile(platform::TStream& Stream, TIOParamsVals& Params);

// The EXIF block reader the JPEG reader hands the first "Exif" APP1 marker to (the bytes from
// "Exif\0\0" on); true when it read the block. Null: the marker is only kept, to be written back.
using TPxJpegExifReader = bool (*)(const std::uint8_t* Data, std::int32_t Size,
                                   TIOParamsVals& Params);
extern TPxJpegExifReader JpegExifBlockReader;
// Turns a picture by an EXIF orientation (1 to 8); null: no turning.
using TPxOrientationHook = void (*)(TPxBitmap& Bitmap, std::int32_t Orientation);
extern TPxOrientationHook JpegOrientationHook;

// The metadata steps before a JPEG save (StoreJpegIptcMarker, StoreJpegExifMarker,
// StoreJpegICCMarkers) are in io/jpeg_markers.h.

}  // namespace trovane
