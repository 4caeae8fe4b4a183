#pragma once
// PDF 1.4 documents of pictures: one page per picture, scaled to fit the paper and placed at
// its top-left corner, as an image XObject uncompressed, run-length, CCITT Group 4 or Group 3
// two-dimensional, JPEG or LZW coded. A document is created, receives pages and is closed,
// which writes its closing parts; WritePDF writes a one-page document in one call.

#include <cstdint>
#include <memory>
#include <vector>

#include "io/lib/pdf_objects.h"
#include "platform/object.h"

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// A document being written. Object numbers: 1 the catalog, 2 the shared resources, then for
// page i the image 3i, its content 3i + 1 and the page 3i + 2; at closing the page tree
// 3n + 3 and the information dictionary 3n + 4.
struct TPDFDocument : public platform::TObject {
    TPxPDFObjectList Objects;
    TPxPDFObjectList Pages;
    TPxPDFObjectList Images;
    TPxPDFObjectList Contents;
    TPxPDFDictionaryObject* Resources = nullptr;
    TPxPDFDictionaryObject* Catalog = nullptr;
    // With an output stream the header is written at creation and each page's image and
    // content as the page is added (their data then freed), so a long document does not
    // hold every page's pixels until it is closed. Without one everything is written at
    // closing.
    platform::TStream* Output = nullptr;
    bool HeaderWritten = false;
    // Where the header starts: the table's offsets count from here.
    std::int64_t Base = 0;
    // Every object of the document; freed with it.
    std::vector<TPxPDFObjectPtr> Owned;
};

std::unique_ptr<TPDFDocument> CreatePDFDocument(platform::TStream* Output = nullptr);
// Adds one page holding Bitmap (pxBW1 or pxRGB24) with the PDF options of Params; writes back
// BitsPerSample and SamplesPerPixel (and PdfCompression 4 becomes 3 for a 1-bit picture).
// False, with the abort flag set, when the page could not be added (a picture of another
// format, a compression without its coder); a JPEG error throws EPxJpegException and adds
// no page. A coder that fails through the abort flag leaves its page added.
bool AddPDFImagePage(TPDFDocument& Document, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress);
// Page tree, information dictionary, every object not yet written, cross-reference table and
// trailer into Stream (the document's output stream when it has one); frees the document.
// A null document does nothing. Stream errors reach the caller; the document is freed anyway.
void ClosePDFDocument(std::unique_ptr<TPDFDocument> Document, platform::TStream& Stream,
                      const TIOParamsVals& Params);
// A one-page document at the stream's position.
void WritePDF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);

// Width x Height scaled, aspect kept, to fit BoxWidth x BoxHeight (enlarged when smaller),
// each side truncated and at least 1. Nothing is written when Width or Height is 0.
void FitSizeToBox(int Width, int Height, int BoxWidth, int BoxHeight, int& OutWidth,
                  int& OutHeight);

// Appends the run-length (PackBits, RunLengthDecode) coding of Count bytes to Dest, closed by
// the end-of-data byte 128; answers the bytes appended. A literal keeps the first byte of an
// equal pair, so the coding can grow to 1.5 times its input.
std::size_t PackBitsEncode(const std::uint8_t* Source, std::size_t Count,
                           std::vector<std::uint8_t>& Dest);

// The information dictionary's text: plain ASCII as it is; other text (UTF-8, or single
// bytes taken as Latin-1 where it is not valid UTF-8) as UTF-16BE with a byte-order mark.
std::string PDFTextString(const std::string& Text);

}  // namespace trovane
