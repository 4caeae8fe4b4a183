#pragma once
// EXIF data inside TIFF structures: the APP1 "Exif" block of JPEG files, and the TIFF
// structure inside camera RAW files; the orientation that sets a picture upright.

#include <cstdint>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// Decodes the JPEG datastream of an EXIF thumbnail at the stream's position into Bitmap, no
// metadata read; false (or the abort flag) when it cannot, or when the picture is larger than
// MaxSide in either direction. Installed by the JPEG codec; null: JPEG thumbnails stay unread.
using TPxExifJpegReader = bool (*)(platform::TStream& Stream, TPxBitmap& Bitmap, TPxIOProgress& Progress,
                                   std::int32_t MaxSide);
extern TPxExifJpegReader ExifJpegThumbnailReader;

// Every EXIF field of Source into Dest, except ExifPresent and ExifThumbnail. The description
// comes from TiffImageDescription (where TIFF tag 270 is read), the orientation and the
// resolutions through the setters (the resolutions truncated, Dest's DPI following), the maker
// note as a copy of its directory.
void CopyExifFields(const TIOParamsVals& Source, TIOParamsVals& Dest);

// A new APP1 block: "Exif", 0, 0, then a little-endian TIFF stream (offsets from its header)
// with one directory of the EXIF fields and the EXIF sub-directory. Answers false only when
// nothing could be built.
bool BuildExifBlock(TIOParamsVals& Params, std::vector<std::uint8_t>& Block);

// Reads an "Exif" block (Data holds Size bytes from "Exif\0\0" on): the fields of its first
// directory and EXIF sub-directory into Params, ExifPresent set, and the thumbnail of its
// second directory (at most 400 pixels a side) into ExifThumbnail, set upright. False, with
// Params unchanged, when the block is not an EXIF block; damage inside it is not reported:
// what was read before stays.
bool ReadExifBlock(const std::uint8_t* Data, std::int64_t Size, TIOParamsVals& Params);

// Position of the first TIFF header ("II"/"MM", magic 42, 0x4F52 or 0x5352, first offset
// inside the stream) within the 131072 bytes after the current position, counted from it,
// or -1. The stream position is unchanged.
std::int64_t FindTIFFHeaderInStream(platform::TStream& Stream);

// The EXIF fields and a thumbnail (directory 0, else 1) of the TIFF structure at the current
// position; always true. The stream position is unchanged. No orientation is applied.
bool LoadExifFromTIFFStream(platform::TStream& Stream, TIOParamsVals& Params);

// Turns and mirrors Bitmap in place so that a picture stored with this TIFF/EXIF orientation
// (1..8) comes out upright; values outside 2..8 do nothing.
void ApplyOrientation(TPxBitmap& Bitmap, std::int32_t Orientation);

}  // namespace trovane
