#pragma once
// TIFF pages: the reader (one directory of the chain into a picture and the parameters) and
// the writer (one page as a new little-endian file, or inserted into an existing one).

#include <cstdint>
#include <memory>
#include <string>

#include "io/append_point.h"
#include "io/tiff_tags.h"

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
class TPxMask;
struct TIOParamsVals;
struct TPxIOProgress;

// Reads page TiffImageIndex of Params (no page when Params is null: the chain is only
// counted) from the stream's position; PageCount := the directories of the chain. Offsets
// count from the position at the call when OffsetsFromPosition, else from position 0.
// ParamsOnly fills Params and decodes nothing. Mask receives the alpha samples (made when
// null) unless NoAlpha. ThumbnailMode refuses pages above 400 pixels a side. Failures set the
// abort flag of Progress; a page index past the last page ends quietly.
void ReadTIFF(TPxBitmap* Bitmap, platform::TStream& Stream, std::int32_t& PageCount,
              TIOParamsVals* Params, TPxIOProgress& Progress, bool ParamsOnly,
              std::unique_ptr<TPxMask>& Mask, bool OffsetsFromPosition, bool NoAlpha,
              bool ThumbnailMode);

// Writes Bitmap (null: a page of the descriptive and EXIF fields only) as one page: a new
// little-endian file at the stream's position, or with InsertMode a page linked into the
// little-endian file in Stream at position TiffImageIndex (appended at its end). Answers the
// pages of the result, 0 when an insert was refused. Params' BitsPerSample, SamplesPerPixel,
// TiffCompression and TiffPhotometric are changed to what was written. Failures set the abort
// flag; an insert that fails leaves the stream's old bytes as they were and its old size.
int WriteTIFF(platform::TStream& Stream, bool InsertMode, TPxBitmap* Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

// Where a page appended to the little-endian TIFF in Stream goes: the last directory's
// next-directory field and the pages. False (Point emptied) for no such file.
bool FindTIFFAppendPointInStream(platform::TStream& Stream, TPxAppendPoint& Point);
// Appends Bitmap after the last page of the file whose end Point holds: the same bytes as
// WriteTIFF's insert mode with TiffImageIndex at or past the page count, without the walk of the
// directory chain. Point moves on to the new page. Answers the pages; 0 with the abort flag for
// an unknown Point or a failure (which leaves the stream as it was).
int AppendTIFF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, TPxAppendPoint& Point);

// Directories in the TIFF stream from its position; 0 for no TIFF.
int CountTIFFPagesInStream(platform::TStream& Stream);

// ---- Directory access (also for the EXIF and camera RAW readers) ----

// Walks the chain from FirstOffset (relative to Dir.Base) and loads directory PageIndex (from
// 0) into Dir, counting the directories into PageCount. True when that directory was loaded.
bool SeekTIFFIFD(std::int32_t PageIndex, std::uint32_t FirstOffset, TTIFFDirectory& Dir,
                 std::int32_t& PageCount);
// Index of the first entry with Tag, or -1.
int FindTIFFTag(std::uint16_t Tag, const TTIFFDirectory& Dir);

// Tag readers: an absent tag gives the default (0, empty, no block); data outside the stream
// reads as zero (or empty).
std::int32_t ReadTIFFTagInteger(const TTIFFDirectory& Dir, std::uint16_t Tag, std::int32_t Default);
std::int32_t ReadTIFFTagIntegerAt(const TTIFFDirectory& Dir, std::uint16_t Tag,
                                  std::uint32_t Index);
double ReadTIFFTagRational(const TTIFFDirectory& Dir, std::uint16_t Tag);
double ReadTIFFTagRationalAt(const TTIFFDirectory& Dir, std::uint16_t Tag, std::uint32_t Index);
// ASCII text without its NUL; a text of four bytes or fewer is read from the value field
// where TIFF puts it, else from the offset.
void ReadTIFFTagString(const TTIFFDirectory& Dir, std::uint16_t Tag, std::string& S);
void ReadTIFFTagUnicode(const TTIFFDirectory& Dir, std::uint16_t Tag, std::u16string& S);
// The raw bytes in file order.
void ReadTIFFTagBytes(const TTIFFDirectory& Dir, std::uint16_t Tag, std::string& S);

// Numerator of Value over Denominator (a power of ten up to 1 000 000, never 0); values
// beyond what a signed 32-bit numerator holds are clamped.
std::int32_t RationalFromDouble(std::int32_t& Denominator, double Value);

}  // namespace trovane
