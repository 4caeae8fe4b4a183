#pragma once
// PostScript Language Level 2 documents of pictures, laid out by the Document Structuring
// Conventions 3.0: header comments, a small prolog, one page per picture (scaled to fit the
// paper, placed at its top-left corner) and a trailer. Image data are 7-bit text: run-length,
// CCITT or JPEG coded, then ASCII base-85. Lines end with CR LF.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

struct TPSDocument : public platform::TObject {
    // Where the "%%Pages:" line starts, and where the next page (or the trailer) goes.
    std::int64_t PagesPosition = 0;
    std::int64_t EndPosition = 0;
    // Pages written so far: the count rewritten in the header follows this, so the stream
    // need not be read back.
    std::int32_t PageCount = 0;
};

// A one-page document at the stream's position.
void WritePS(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress);
// Header comments and prolog.
std::unique_ptr<TPSDocument> PSWriteHeader(platform::TStream& Stream, const TIOParamsVals& Params);
// The page count rewritten in place, then one page at EndPosition. Bitmap is pxBW1 or pxRGB24
// (anything else sets the abort flag and writes nothing).
void PSAddPage(TPSDocument& Document, platform::TStream& Stream, TPxBitmap& Bitmap,
               TIOParamsVals& Params, TPxIOProgress& Progress);
// The trailer at EndPosition; frees the document. A null document writes nothing.
void PSWriteTrailer(std::unique_ptr<TPSDocument> Document, platform::TStream& Stream);
void PSWritePage(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                 TPxIOProgress& Progress, int PageNumber, int PaperWidth, int PaperHeight);
// The page's encoded image data, appended to Out; answers their byte count (line breaks and
// end markers included, as the "%%BeginData:" count takes them).
std::int64_t PSWriteImageData(std::vector<std::uint8_t>& Out, TPxBitmap& Bitmap,
                              TIOParamsVals& Params, TPxIOProgress& Progress);

// The number followed by blanks up to Width characters (a longer number whole).
std::string PadNumberRight(std::int64_t Number, int Width);
void WriteLineCRLF(platform::TStream& Stream, const std::string& Text);
// ASCII base-85 of Count bytes (at least one) appended to Dest: groups of 4 bytes big-endian,
// "z" for a full zero group, a short last group giving n + 1 characters; CR LF once a line
// holds 75 characters or more; "~>" CR LF at the end. Adds the group characters to Total and
// answers all bytes appended.
std::size_t ASCII85Encode(const std::uint8_t* Source, std::size_t Count,
                          std::vector<std::uint8_t>& Dest, std::int64_t& Total);
// One group of N bytes (1 to 4); answers the characters appended.
int ASCII85EncodeGroup(const std::uint8_t* Source, int N, std::vector<std::uint8_t>& Dest);
// A DSC text field: printable ASCII as it is, anything else as a PostScript string with
// octal escapes, so that a line break cannot end the comment and the file stays 7-bit.
std::string PSCommentText(const std::string& Text);

}  // namespace trovane
