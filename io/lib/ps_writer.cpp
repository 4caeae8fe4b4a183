/*
 * Writes bilevel and 24-bit pictures as PostScript pages into a seekable stream. A TPSDocument
 * carries the state between calls: PSWriteHeader sets its positions, PSAddPage appends a page and
 * advances the end, and PSWriteTrailer consumes it, so the calls must come in that order. For each
 * page image_data codes the pixels as base-85 text, and PSWritePage puts the operators that decode
 * it in front. Both ask path_of for the coding, which keeps data and filters in agreement. WritePS
 * runs the sequence for one picture, and the registrars at the end offer the same functions by
 * format.
 */
#include "io/lib/ps_writer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/document_images.h"
#include "io/lib/pdf_writer.h"
#include "io/multi_page.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/proc_helpers.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// The count field of "%%Pages:" is six characters wide and rewritten in place.
constexpr int kCountWidth = 6;
// The largest number that fits in kCountWidth digits. PadNumberRight does not cut a longer one, so
// a seventh digit would run over the start of the line after "%%Pages:".
constexpr std::int32_t kMaxPages = 999'999;

std::string num(std::int64_t v) { return std::to_string(v); }

// The formats the coders below can read: path_of treats whatever is not pxBW1 as three bytes per
// pixel, so this has to be checked before image_data runs.
bool writable(const TPxBitmap& b) {
    return (b.PixelFormat() == pxBW1 || b.PixelFormat() == pxRGB24) && b.Width() > 0 &&
           b.Height() > 0;
}

void report_row(const TPxIOProgress& Progress, int Row) {
    if (!Progress.OnProgress) return;
    Progress.ReportRow(Row);
}

// The filter chain for CCITT data. A negative K means pure two-dimensional coding (Group 4), a
// positive one mixed one- and two-dimensional lines (Group 3). As no end-of-block code is
// expected, the decoder stops by /Rows, which therefore has to be the true height.
std::string fax_source(const TPxBitmap& b, int K) {
    return "currentfile /ASCII85Decode filter << /K " + num(K) + " /BlackIs1 false /Columns " +
           num(b.Width()) + " /Rows " + num(b.Height()) +
           " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
           "/CCITTFaxDecode filter";
}

enum class Path { RunLength, G4, G3, Jpeg, Planes };

// The requested compression is only a wish, as the pixel format limits the choice: pxBW1 with
// pxpsJpeg gives G3, and pxRGB24 with pxpsG4Fax gives Planes.
Path path_of(const TPxBitmap& b, TPxPsCompression c) {
    if (b.PixelFormat() == pxBW1) {
        switch (c) {
        case pxpsG4Fax: return Path::G4;
        case pxpsG3Fax2D:
        case pxpsJpeg: return Path::G3;  // JPEG is no coding for bilevel pages
        default: return Path::RunLength;
        }
    }
    return c == pxpsJpeg ? Path::Jpeg : Path::Planes;
}

// Appends the coded picture to Out and returns the number of bytes added, or -1 if the JPEG coder
// fails or yields nothing; Out is untouched then, since coding goes to a buffer of its own first.
// Gray can only become true on the JPEG path, and the caller needs it to state the number of
// components.
std::int64_t image_data(std::vector<std::uint8_t>& Out, TPxBitmap& Bitmap, TIOParamsVals& Params,
                        TPxIOProgress& Progress, bool& Gray) {
    Gray = false;
    std::int64_t groups = 0;
    const std::size_t start = Out.size();
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    Progress.StartRows(height);
    std::vector<std::uint8_t> coded;
    // Only read while the page is coded: a temporary-file picture writes no row back.
    const AccessScope<TPxBaseBitmap> guard(Bitmap, kAccessRead);
    switch (path_of(Bitmap, Params.PsCompression)) {
    case Path::RunLength: {
        // Whole bytes for one row of bits: a width of 10 gives (10 + 7) / 8 = 2. Just these bytes
        // are copied, so any padding at the end of a bitmap row stays out of the data.
        const std::size_t r = (static_cast<std::size_t>(width) + 7) / 8;
        std::vector<std::uint8_t> block;
        block.reserve(r * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = Bitmap.ScanLine(y);
            block.insert(block.end(), row, row + r);
            report_row(Progress, y);
        }
        // The rows are coded as one block because the page opens a single filter chain for the
        // whole bilevel image.
        PackBitsEncode(block.data(), block.size(), coded);
        ASCII85Encode(coded.data(), coded.size(), Out, groups);
        break;
    }
    case Path::G4:
    case Path::G3:
        EncodeFaxImage(Bitmap, path_of(Bitmap, Params.PsCompression) == Path::G4, coded, Progress);
        // ASCII85Encode needs at least one byte, so an empty result is replaced by a single zero,
        // which comes out as "!!".
        if (coded.empty()) coded.push_back(0);
        ASCII85Encode(coded.data(), coded.size(), Out, groups);
        break;
    case Path::Jpeg:
        if (!EncodeDocumentJpeg(Bitmap, Params, Progress, coded, Gray) || coded.empty()) return -1;
        ASCII85Encode(coded.data(), coded.size(), Out, groups);
        break;
    // Each row becomes three complete base-85 streams, each with its own "~>", so a picture of 2
    // rows gives 6. The page's three reading procedures open a new filter on every call and take
    // one stream each, in this same order.
    case Path::Planes: {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = Bitmap.ScanLine(y);
            // Red, green, blue: the rows hold blue, green, red.
            for (const int c : {2, 1, 0}) {
                for (int x = 0; x < width; ++x) plane[static_cast<std::size_t>(x)] = row[3 * x + c];
                coded.clear();
                PackBitsEncode(plane.data(), plane.size(), coded);
                ASCII85Encode(coded.data(), coded.size(), Out, groups);
            }
            report_row(Progress, y);
        }
        break;
    }
    }
    return static_cast<std::int64_t>(Out.size() - start);
}

std::string creation_date() {
    return platform::FormatDateTime("ddd mmm dd hh:nn:ss yyyy", platform::Now());
}

}  // namespace

// The fixed width is what allows rewriting in place: 12 becomes "12" and four blanks, and the
// "%%Pages:" line stays 9 + 6 + 2 = 17 bytes long for any count up to kMaxPages.
std::string PadNumberRight(std::int64_t Number, int Width) {
    std::string text = num(Number);
    if (static_cast<int>(text.size()) < Width)
        text.append(static_cast<std::size_t>(Width) - text.size(), ' ');
    return text;
}

void WriteLineCRLF(platform::TStream& Stream, const std::string& Text) {
    std::string line = Text;
    line += "\r\n";
    Stream.WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
}

// A short group is filled up with zero bytes and only its first N + 1 digits are kept: the single
// byte 255 gives "rr". A short group of zeros must not become "z", which a decoder expands to four
// bytes.
int ASCII85EncodeGroup(const std::uint8_t* Source, int N, std::vector<std::uint8_t>& Dest) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (i < N ? Source[i] : 0u);
    if (N == 4 && v == 0) {
        Dest.push_back('z');
        return 1;
    }
    std::uint8_t digits[5];
    // Remainders come out lowest digit first, so the array is filled from the back. Digits run
    // from 0 to 84, which adding 33 moves to the printable range "!" to "u".
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<std::uint8_t>(v % 85 + 33);
        v /= 85;
    }
    Dest.insert(Dest.end(), digits, digits + N + 1);
    return N + 1;
}

std::size_t ASCII85Encode(const std::uint8_t* Source, std::size_t Count,
                          std::vector<std::uint8_t>& Dest, std::int64_t& Total) {
    const std::size_t start = Dest.size();
    // Five characters for every four bytes, two for a line break after about 60 bytes, and a
    // margin for the short last group and the end marker.
    Dest.reserve(start + Count / 4 * 5 + Count / 30 + 16);
    int line = 0;
    for (std::size_t i = 0; i < Count;) {
        const int n = static_cast<int>(std::min<std::size_t>(4, Count - i));
        const int chars = ASCII85EncodeGroup(Source + i, n, Dest);
        i += static_cast<std::size_t>(n);
        Total += chars;
        line += chars;
        // Tested between groups, so no group is split over two lines. Full groups break at exactly
        // 75; after some "z" a line can hold 74, and one more group makes it 79.
        if (line >= 75) {
            Dest.push_back('\r');
            Dest.push_back('\n');
            line = 0;
        }
    }
    for (const char c : {'~', '>', '\r', '\n'}) Dest.push_back(static_cast<std::uint8_t>(c));
    return Dest.size() - start;
}

std::string PSCommentText(const std::string& Text) {
    const bool plain = std::all_of(Text.begin(), Text.end(), [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return b >= 32 && b <= 126;
    });
    // Text that begins with a parenthesis would be read as a string, so it takes the escaped form
    // as well: "(a" becomes "(\(a)", while "a(b" stays as it is.
    if (plain && (Text.empty() || Text[0] != '(')) return Text;
    std::string out = "(";
    for (const char c : Text) {
        // The cast keeps bytes above 127 positive, both for the comparison and for the octal
        // digits; a line feed becomes "\012".
        const auto b = static_cast<std::uint8_t>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 32 || b > 126) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", b);
            out += octal;
        } else {
            out += c;
        }
    }
    return out + ")";
}

// Also returns -1, with Out unchanged, when JPEG coding fails. Whether the JPEG data came out gray
// is not passed on here.
std::int64_t PSWriteImageData(std::vector<std::uint8_t>& Out, TPxBitmap& Bitmap,
                              TIOParamsVals& Params, TPxIOProgress& Progress) {
    bool gray = false;
    return image_data(Out, Bitmap, Params, Progress, gray);
}

std::unique_ptr<TPSDocument> PSWriteHeader(platform::TStream& Stream, const TIOParamsVals& Params) {
    auto doc = std::make_unique<TPSDocument>();
    WriteLineCRLF(Stream, "%!PS-Adobe-3.0");
    WriteLineCRLF(Stream, "%%Creator: Trovane");
    WriteLineCRLF(Stream, "%%Title: " + PSCommentText(Params.PsTitle));
    WriteLineCRLF(Stream, "%%CreationDate: " + creation_date());
    WriteLineCRLF(Stream, "%%DocumentData: Clean7Bit");
    WriteLineCRLF(Stream, "%%LanguageLevel: 2");
    // Remembered before the line is written, so that PSAddPage can seek back and replace the whole
    // line. The zero stands until the first page is added.
    doc->PagesPosition = Stream.Position();
    WriteLineCRLF(Stream, "%%Pages: " + PadNumberRight(0, kCountWidth));
    // The page spans 0 to the paper size: its upper right corner is (width, height).
    WriteLineCRLF(
        Stream, "%%BoundingBox: 0 0 " + num(Params.PsPaperWidth) + " " + num(Params.PsPaperHeight));
    WriteLineCRLF(Stream, "%%EndComments");
    WriteLineCRLF(Stream, "%%BeginProlog");
    // The dictionary takes the row strings that colour pages define; the "end" in the trailer
    // closes it.
    WriteLineCRLF(Stream, "10 dict begin");
    WriteLineCRLF(Stream, "%%EndProlog");
    doc->EndPosition = Stream.Position();
    return doc;
}

void PSWritePage(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                 TPxIOProgress& Progress, int PageNumber, int PaperWidth, int PaperHeight) {
    if (!writable(Bitmap)) {
        Progress.Abort();
        return;
    }
    // These two values also go into the page, as BitsPerSample is the bit depth given to the image
    // operator.
    const bool bilevel = Bitmap.PixelFormat() == pxBW1;
    Params.BitsPerSample = bilevel ? 1 : 8;
    Params.SamplesPerPixel = bilevel ? 1 : 3;
    // The data are coded before anything of the page is written: their count leads them, and
    // a coder that throws leaves no half page behind.
    std::vector<std::uint8_t> data;
    bool gray = false;
    const std::int64_t count = image_data(data, Bitmap, Params, Progress, gray);
    if (count < 0) return;

    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    int w = 0;
    int h = 0;
    FitSizeToBox(width, height, PaperWidth, PaperHeight, w, h);
    WriteLineCRLF(Stream, "%%Page: " + num(PageNumber) + " " + num(PageNumber));
    // The origin moves to the top-left corner of the paper and the negative height turns the y
    // axis downwards, so the first row ends up on top. With a paper height of 792 and h = 306 the
    // picture covers y from 792 down to 486.
    WriteLineCRLF(Stream, "0 " + num(PaperHeight) + " translate");
    WriteLineCRLF(Stream, num(w) + " -" + num(h) + " scale");
    WriteLineCRLF(Stream, num(width) + " " + num(height) + " " + num(Params.BitsPerSample));
    WriteLineCRLF(Stream, "[ " + num(width) + " 0 0 " + num(height) + " 0 0 ]");
    std::string op = "colorimage";
    switch (path_of(Bitmap, Params.PsCompression)) {
    case Path::RunLength:
        WriteLineCRLF(Stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
        op = "image";
        break;
    case Path::G4:
        WriteLineCRLF(Stream, fax_source(Bitmap, -1));
        op = "image";
        break;
    case Path::G3:
        WriteLineCRLF(Stream, fax_source(Bitmap, 1));
        op = "image";
        break;
    case Path::Jpeg:
        WriteLineCRLF(Stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
        // The operands of colorimage: "false" for one source with interleaved components, then
        // their number. The three-plane case below passes "true 3" for three separate sources.
        WriteLineCRLF(Stream, gray ? "false 1" : "false 3");
        break;
    case Path::Planes:
        // Each string holds exactly one plane of one row, so one readstring call uses up one of
        // the streams written by image_data.
        for (const char* s : {"/rstr ", "/gstr ", "/bstr "})
            WriteLineCRLF(Stream, s + num(width) + " string def");
        for (const char* s : {"rstr", "gstr", "bstr"})
            WriteLineCRLF(
                Stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") +
                            s + " readstring pop}");
        WriteLineCRLF(Stream, "true 3");
        break;
    }
    // The count covers every byte up to "%%EndData": the operator's line, the data and their
    // line breaks.
    const std::int64_t bytes = count + static_cast<std::int64_t>(op.size()) + 2;
    WriteLineCRLF(Stream, "%%BeginData:      " + num(bytes) + " ASCII Bytes");
    WriteLineCRLF(Stream, op);
    Stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    WriteLineCRLF(Stream, "%%EndData");
    WriteLineCRLF(Stream, "showpage");
}

void PSAddPage(TPSDocument& Document, platform::TStream& Stream, TPxBitmap& Bitmap,
               TIOParamsVals& Params, TPxIOProgress& Progress) {
    // Tested before the stream is touched, so a refused picture changes neither the header nor the
    // count.
    if (!writable(Bitmap) || Document.PageCount >= kMaxPages) {
        Progress.Abort();
        return;
    }
    const std::int32_t n = Document.PageCount + 1;
    // Coded first, so that a failing page leaves the document as it was.
    platform::TMemoryStream page;
    PSWritePage(page, Bitmap, Params, Progress, n, Params.PsPaperWidth, Params.PsPaperHeight);
    if (Progress.Aborted() && page.Size() == 0) return;
    // The new line is as long as the old one, so nothing behind it moves. The page then goes to
    // EndPosition, and position and count advance only after it is written.
    Stream.SetPosition(Document.PagesPosition);
    WriteLineCRLF(Stream, "%%Pages: " + PadNumberRight(n, kCountWidth));
    Stream.SetPosition(Document.EndPosition);
    Stream.WriteBuffer(page.Memory(), page.Size());
    Document.EndPosition = Stream.Position();
    Document.PageCount = n;
}

void PSWriteTrailer(std::unique_ptr<TPSDocument> Document, platform::TStream& Stream) {
    if (!Document) return;
    Stream.SetPosition(Document->EndPosition);
    WriteLineCRLF(Stream, "%%Trailer");
    WriteLineCRLF(Stream, "end");
    WriteLineCRLF(Stream, "%%EOF");
}

// A refused picture still leaves a complete document, with header, trailer and a page count of 0.
void WritePS(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
             TPxIOProgress& Progress) {
    auto doc = PSWriteHeader(Stream, Params);
    PSAddPage(*doc, Stream, Bitmap, Params, Progress);
    PSWriteTrailer(std::move(doc), Stream);
}

namespace {

void write_ps_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                    TPxIOProgress& Progress, const TPxWriteArgs&) {
    WritePS(Stream, Bitmap, Params, Progress);
}

// Constructed at program start; the null in the reader's place makes PostScript a write-only
// format.
const TPxCodecRegistrar kPsCodec(fidPs, nullptr, write_ps_codec);

std::unique_ptr<platform::TObject> begin_document(platform::TStream& Stream, TIOParamsVals& Params,
                                                  TPxIOProgress&) {
    return PSWriteHeader(Stream, Params);
}

// The cast relies on Document being the object begin_document returned.
void add_document_page(platform::TObject& Document, platform::TStream& Stream, TPxBitmap& Bitmap,
                       TIOParamsVals& Params, TPxIOProgress& Progress) {
    PSAddPage(static_cast<TPSDocument&>(Document), Stream, Bitmap, Params, Progress);
}

// PSWriteTrailer takes ownership of its document, but this one belongs to the caller, so it is
// handed a copy.
void close_document(platform::TObject& Document, platform::TStream& Stream, TIOParamsVals&,
                    TPxIOProgress&) {
    PSWriteTrailer(std::make_unique<TPSDocument>(static_cast<TPSDocument&>(Document)), Stream);
}

const TPxDocumentWriterRegistrar kPsDocuments(fidPs,
                                              TPxDocumentWriter{begin_document, add_document_page,
                                                                close_document});

}  // namespace

}  // namespace trovane
