/*
 * Writes pictures into a PDF document, one image page each, and registers that writer with the
 * codec and document front ends. CreatePDFDocument sets up the catalog and the shared resources,
 * AddPDFImagePage runs a PdfPageWriter per picture, and ClosePDFDocument adds the page tree and
 * information dictionary and writes what is left. All three work on one TPDFDocument, whose
 * Objects list gives objects their numbers in the order they are added, so that order must not
 * change. Within a page the pixels are coded first, and the document is touched only once the
 * coding has succeeded.
 */
#include "io/lib/pdf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/document_images.h"
#include "io/multi_page.h"
#include "io/packbits.h"
#include "picture/bitmap.h"
#include "picture/dib.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/proc_helpers.h"
#include "platform/failures.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

namespace {

std::vector<std::uint8_t> memory_bytes(platform::TMemoryStream& m) {
    const auto* p = static_cast<const std::uint8_t*>(m.Memory());
    return std::vector<std::uint8_t>(p, p + m.Size());
}

// The LZW coder keeps a state between calls; it is released by the closing call, also when a
// row's coding throws.
class LzwRun {
public:
    LzwRun(TTiffLzwEncodeProc Encode, platform::TStream& Out) : m_encode(Encode), m_out(Out) {}
    ~LzwRun() {
        // Null after Finish, or when the coder never set a state, so a finished run is not closed
        // twice.
        if (m_state == nullptr) return;
        // Only the coder's state is released here: its closing bytes go to a scratch stream
        // nobody reads, so a failure there loses nothing.
        platform::IgnoreFailure([this] {
            platform::TMemoryStream scratch;
            m_encode(nullptr, 0, scratch, m_state);
        });
    }
    LzwRun(const LzwRun&) = delete;
    LzwRun& operator=(const LzwRun&) = delete;
    void Row(const std::uint8_t* Data, std::int64_t Count) {
        m_encode(Data, Count, m_out, m_state);
    }
    void Finish() {
        // Null data with a zero count is the closing call. Here its last bytes go to the real
        // output, unlike in the destructor.
        m_encode(nullptr, 0, m_out, m_state);
        m_state = nullptr;
    }

private:
    TTiffLzwEncodeProc m_encode;
    platform::TStream& m_out;
    TiffLzwEncoderState* m_state = nullptr;
};

// A coder given in the parameters wins over the global hook. The result is null when neither is
// set, and code_lzw then refuses the page.
TTiffLzwEncodeProc lzw_encoder(const TIOParamsVals& Params) {
    return Params.TiffLzwEncoder != nullptr ? Params.TiffLzwEncoder : TiffLzwEncodeHook;
}

// Saturates instead of overflowing. The test is negated so that a NaN, which fails both
// comparisons, also takes the early return and gives INT32_MIN; the cast below sees only values
// that fit.
std::int32_t checked_int(long double v) {
    if (!(v > static_cast<long double>(INT32_MIN) && v < static_cast<long double>(INT32_MAX)))
        return v > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<std::int32_t>(v);  // truncates toward zero
}

std::string num(std::int64_t v) { return std::to_string(v); }

// Appends one code point, high byte first. Above 0xFFFF it becomes a surrogate pair: 0x1F600 less
// 0x10000 is 0xF600, whose upper bits give 0xD83D and whose low ten bits give 0xDE00. The caller
// must not pass surrogates or values above 0x10FFFF.
void append_utf16(std::string& out, std::uint32_t cp) {
    const auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

// Code points of valid UTF-8; false on any malformed, overlong or surrogate sequence.
bool decode_utf8(const std::string& s, std::vector<std::uint32_t>& cps) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The last byte of the sequence must lie inside the text, so a sequence cut off at the end
        // is malformed and the loop below cannot read past it.
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = cp << 6 | (c & 0x3F);
        }
        // The least code point for each count of extra bytes. C0 AF decodes to 0x2F, which is
        // below 0x80 and so belongs in one byte; it is refused.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        cps.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

std::string PDFTextString(const std::string& Text) {
    if (std::all_of(Text.begin(), Text.end(),
                    [](char c) { return static_cast<std::uint8_t>(c) < 0x80; }))
        return Text;
    std::vector<std::uint32_t> cps;
    if (!decode_utf8(Text, cps)) {
        // A failed decoding may leave the code points before the bad byte in the list; without
        // clearing, they would appear twice.
        cps.clear();
        for (const char c : Text) cps.push_back(static_cast<std::uint8_t>(c));
    }
    // The byte-order mark marks the string as UTF-16BE. The UTF-8 bytes C3 A9 and the lone byte E9
    // both end as FE FF 00 E9, the second by way of the Latin-1 fallback.
    std::string out = "\xFE\xFF";
    for (const std::uint32_t cp : cps) append_utf16(out, cp);
    return out;
}

void FitSizeToBox(int Width, int Height, int BoxWidth, int BoxHeight, int& OutWidth,
                  int& OutHeight) {
    if (Width == 0 || Height == 0) return;
    // The quotients are doubles, the products extended: 1000 x (595 / 1000) must truncate to
    // 594 as the quotient's double value gives, where a double product rounds up to 595.
    const double qx = static_cast<double>(BoxWidth) / Width;
    const double qy = static_cast<double>(BoxHeight) / Height;
    // The smaller quotient keeps both sides inside the box: 200 x 100 in 600 x 800 gives 3 and 8,
    // so the result is 600 x 300.
    const double scale = std::min(qx, qy);
    const std::int32_t w =
        checked_int(static_cast<long double>(Width) * static_cast<long double>(scale));
    const std::int32_t h =
        checked_int(static_cast<long double>(Height) * static_cast<long double>(scale));
    // A very flat picture can truncate to nothing: 1000 x 1 in 500 x 500 has a height of 0.5,
    // which becomes 0 and is raised to 1.
    OutWidth = w < 1 ? 1 : w;
    OutHeight = h < 1 ? 1 : h;
}

std::size_t PackBitsEncode(const std::uint8_t* Source, std::size_t Count,
                           std::vector<std::uint8_t>& Dest) {
    return EncodePackBits(Source, Count, kPackBitsStream, Dest);
}

std::unique_ptr<TPDFDocument> CreatePDFDocument(platform::TStream* Output) {
    auto doc = std::make_unique<TPDFDocument>();
    doc->Output = Output;
    auto catalog = PDFAddCatalog(doc->Objects);
    doc->Catalog = catalog.get();
    doc->Owned.push_back(std::move(catalog));

    auto resources = std::make_unique<TPxPDFDictionaryObject>();
    resources->NotOwned = true;
    auto procset = std::make_unique<TPxPDFArrayObject>();
    procset->Add(PDFName("PDF"));
    procset->Add(PDFName("ImageB"));
    resources->Add("ProcSet", std::move(procset));
    // Starts empty; add_page looks it up by this key and uses the result without a null test, so
    // it must exist before the first page.
    resources->Add("XObject", std::make_unique<TPxPDFDictionaryObject>());
    PDFAddObject(doc->Objects, *resources);
    doc->Resources = resources.get();
    doc->Owned.push_back(std::move(resources));

    if (Output != nullptr) {
        // Taken before the header is written, because the table's offsets count from the header's
        // first byte and the stream need not start at 0.
        doc->Base = Output->Position();
        PDFWriteHeader(*Output);
        doc->HeaderWritten = true;
    }
    return doc;
}

namespace {

// One page of a document: the picture's image object coded as the compression asks, then the
// content stream that places it on the paper, the page that holds both, and, when the document
// streams, both objects written out.
class PdfPageWriter {
public:
    PdfPageWriter(TPDFDocument& document, TPxBitmap& bitmap, TIOParamsVals& params,
                  TPxIOProgress& progress)
        : document(document), bitmap(bitmap), params(params), progress(progress) {}

    bool Run();

private:
    bool check_picture();
    bool code_image();
    bool code_bilevel();
    bool code_colour();
    std::vector<std::uint8_t> rows(bool swap_rb) const;
    template <class RowProc>
    bool code_lzw(RowProc row);
    bool code_fax();
    void add_image_entries();
    void add_page();
    bool fail();

    TPDFDocument& document;
    TPxBitmap& bitmap;
    TIOParamsVals& params;
    TPxIOProgress& progress;
    // The size is read through the reference members, so those must stay declared above it. The
    // same holds for data and dict, which refer into the image object.
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    bool bilevel = false;
    bool gray = false;  // a JPEG coder may make a colour picture gray

    std::unique_ptr<TPxPDFStreamObject> image = std::make_unique<TPxPDFStreamObject>();
    std::vector<std::uint8_t>& data = image->Data();
    TPxPDFDictionaryObject& dict = image->Dictionary();
};

bool PdfPageWriter::fail() {
    progress.Abort();
    return false;
}

bool PdfPageWriter::Run() {
    // Nothing is added to the document until both steps succeed, so a refusal or an exception here
    // uses up no object number and no image name.
    if (!check_picture() || !code_image()) return fail();
    add_image_entries();
    add_page();
    return true;
}

// A page holds a bilevel or a 24-bit colour picture; any other is refused.
bool PdfPageWriter::check_picture() {
    const TPxPixelFormat pf = bitmap.PixelFormat();
    if ((pf != pxBW1 && pf != pxRGB24) || width <= 0 || height <= 0) return false;
    bilevel = pf == pxBW1;
    gray = bilevel;
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;
    return true;
}

bool PdfPageWriter::code_image() {
    // Only read while the page is coded: a temporary-file picture writes no row back.
    const AccessScope<TPxBaseBitmap> guard(bitmap, kAccessRead);
    return bilevel ? code_bilevel() : code_colour();
}

bool PdfPageWriter::code_bilevel() {
    // Stored in the parameters rather than in a local, because the switch and then code_fax read
    // the field again.
    if (params.PdfCompression == pxpcJpeg) params.PdfCompression = pxpcG3Fax2D;
    switch (params.PdfCompression) {
    case pxpcNone: data = rows(false); return true;
    case pxpcPackBits: {
        // The raw rows need their own block: the coder appends to data, which must hold nothing
        // but the coded bytes.
        const std::vector<std::uint8_t> block = rows(false);
        PackBitsEncode(block.data(), block.size(), data);
        auto filter = std::make_unique<TPxPDFArrayObject>();
        filter->Add(PDFName("RunLengthDecode"));
        dict.Add("Filter", std::move(filter));
        return true;
    }
    case pxpcG4Fax:
    case pxpcG3Fax2D: return code_fax();
    case pxpcLzw: {
        const std::int64_t row_bytes = CalcRowLength(width, 1, 8);
        return code_lzw([&](LzwRun& lzw, int y) { lzw.Row(bitmap.ScanLine(y), row_bytes); });
    }
    default: return false;
    }
}

bool PdfPageWriter::code_colour() {
    if (params.PdfCompression == pxpcJpeg) {
        // The coder may set gray, so the colour space can be chosen only after coding.
        if (!EncodeDocumentJpeg(bitmap, params, progress, data, gray)) return false;
        dict.Add("Filter", PDFName("DCTDecode"));
        return true;
    }
    if (params.PdfCompression == pxpcLzw) {
        // One row buffer serves every row. The swap is made in this copy because the picture is
        // open for reading only.
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
        return code_lzw([&](LzwRun& lzw, int y) {
            CopySwapRB(rgb.data(), bitmap.ScanLine(y), width);
            lzw.Row(rgb.data(), static_cast<std::int64_t>(rgb.size()));
        });
    }
    // Run length and the fax codings are for bilevel pictures: colour goes uncompressed.
    data = rows(true);
    // No Filter entry is added, so the stream is declared as raw samples; PdfCompression keeps the
    // value that was asked for.
    return true;
}

// The rows one after another, bilevel as stored, colour as red, green, blue.
std::vector<std::uint8_t> PdfPageWriter::rows(bool swap_rb) const {
    const auto w = static_cast<std::size_t>(width);
    // Bytes of pixels without any padding of the stored row: a width of 10 gives 30 bytes in
    // colour and 17 / 8 = 2 bytes for bilevel.
    const std::size_t r = swap_rb ? w * 3 : (w + 7) / 8;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(height) * r);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = block.data() + static_cast<std::size_t>(y) * r;
        if (swap_rb)
            CopySwapRB(out, bitmap.ScanLine(y), width);
        else
            std::memcpy(out, bitmap.ScanLine(y), r);
    }
    return block;
}

template <class RowProc>
bool PdfPageWriter::code_lzw(RowProc row) {
    const TTiffLzwEncodeProc encode = lzw_encoder(params);
    if (encode == nullptr) return false;
    platform::TMemoryStream m;
    LzwRun lzw(encode, m);
    for (int y = 0; y < height; ++y) row(lzw, y);
    lzw.Finish();
    // Copied only after Finish, since the closing call still adds bytes to the stream. If a row
    // throws, data stays empty and no Filter is set.
    data = memory_bytes(m);
    dict.Add("Filter", PDFName("LZWDecode"));
    return true;
}

bool PdfPageWriter::code_fax() {
    const bool g4 = params.PdfCompression == pxpcG4Fax;
    if (!EncodeFaxImage(bitmap, g4, data, progress)) return false;
    dict.Add("Filter", PDFName("CCITTFaxDecode"));
    auto parms = std::make_unique<TPxPDFDictionaryObject>();
    // A negative K means pure two-dimensional Group 4 coding, a positive one Group 3 with one- and
    // two-dimensional lines mixed. It must agree with the g4 flag given to the coder.
    parms->Add("K", PDFNumber(g4 ? -1 : 1));
    // With false, decoded 0 bits are black, which agrees with DeviceGray, where 0 is black.
    parms->Add("BlackIs1", PDFBool(false));
    parms->Add("Columns", PDFNumber(width));
    parms->Add("Rows", PDFNumber(height));
    parms->Add("EndOfLine", PDFBool(false));
    parms->Add("Uncompressed", PDFBool(true));
    parms->Add("EncodedByteAlign", PDFBool(false));
    // The decoder is told to expect no end-of-block pattern, so the Rows entry is what tells it
    // where the picture ends.
    parms->Add("EndOfBlock", PDFBool(false));
    dict.Add("DecodeParms", std::move(parms));
    return true;
}

// Type and Subtype lead the dictionary; a coding's Filter entries stand before the sizes.
void PdfPageWriter::add_image_entries() {
    // Tests gray, not bilevel: a picture the JPEG coder made gray has one component but still 8
    // bits.
    dict.Add("ColorSpace", PDFName(gray ? "DeviceGray" : "DeviceRGB"));
    dict.Add("BitsPerComponent", PDFNumber(bilevel ? 1 : 8));
    // The two inserts push back the entries already there and must run in this order. A fax image
    // ends with Type, Subtype, Filter, DecodeParms, ColorSpace, BitsPerComponent, Width, Height.
    dict.Insert(0, "Type", PDFName("XObject"));
    dict.Insert(1, "Subtype", PDFName("Image"));
    dict.Add("Width", PDFNumber(width));
    dict.Add("Height", PDFNumber(height));
}

// The image /lmK of the K-th page fills as much of the paper as it can at its aspect, from the
// top left corner (PDF's origin is the bottom left).
void PdfPageWriter::add_page() {
    // Taken before the pointer is moved into Owned, after which image is null while the object
    // itself stays where it was.
    TPxPDFStreamObject& image_ref = *image;
    // Image, content and page must be added in this order to get the numbers 3, 4, 5 for the first
    // page and 6, 7, 8 for the second.
    PDFAddObject(document.Objects, image_ref);
    document.Images.push_back(&image_ref);
    document.Owned.push_back(std::move(image));
    // Counts the image just pushed, so the first page uses lm1.
    const std::string name = "lm" + num(static_cast<std::int64_t>(document.Images.size()));

    int w = 0;
    int h = 0;
    FitSizeToBox(width, height, params.PdfPaperWidth, params.PdfPaperHeight, w, h);
    // An image is drawn in a unit square, which the matrix scales and moves. For 200 x 100 on 600
    // x 800 paper the line is "600 0 0 300 0 500 cm": the bottom edge lies at 800 - 300 = 500 and
    // the top edge at the top of the paper.
    const std::string text = "q\n" + num(w) + " 0 0 " + num(h) + " 0 " +
                             num(static_cast<std::int64_t>(params.PdfPaperHeight) - h) + " cm\n/" +
                             name + " Do\nQ";
    auto content =
        TPxPDFStreamObject::CreateCopy(text.data(), static_cast<std::int64_t>(text.size()));
    TPxPDFStreamObject& content_ref = *content;
    PDFAddObject(document.Objects, content_ref);
    document.Contents.push_back(&content_ref);
    document.Owned.push_back(std::move(content));

    // The pages share this dictionary and each adds a name to it, so it can be written only after
    // the last page, at closing.
    static_cast<TPxPDFDictionaryObject*>(document.Resources->Find("XObject"))
        ->Add(name, PDFRef(image_ref.Number));

    auto box = std::make_unique<TPxPDFArrayObject>();
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(params.PdfPaperWidth));
    box->Add(PDFNumber(params.PdfPaperHeight));
    document.Owned.push_back(PDFAddPage(document.Objects, document.Pages, document.Resources,
                                        content_ref.Number, std::move(box)));

    // The page object is not written here: it has to name its parent, the page tree, whose number
    // 3n + 3 is known only when no more pages come.
    if (document.Output != nullptr) {
        PDFWriteObject(*document.Output, image_ref);
        // Only the data goes, and only after writing; the object stays in the list, since the
        // cross-reference table still needs its entry.
        image_ref.ReleaseData();
        PDFWriteObject(*document.Output, content_ref);
        content_ref.ReleaseData();
    }
}

}  // namespace

bool AddPDFImagePage(TPDFDocument& Document, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress) {
    return PdfPageWriter(Document, Bitmap, Params, Progress).Run();
}

void ClosePDFDocument(std::unique_ptr<TPDFDocument> Document, platform::TStream& Stream,
                      const TIOParamsVals& Params) {
    if (!Document) return;
    TPDFDocument& d = *Document;
    // The header and earlier pages are in the first stream, so offsets into another would be
    // meaningless. The document is already owned here and is freed as the exception leaves.
    if (d.Output != nullptr && d.Output != &Stream)
        throw std::logic_error("PDF document closed on another stream than it was written to");
    // Must follow the last page and precede the information dictionary: after two pages they get
    // the numbers 9 and 10.
    d.Owned.push_back(PDFAddPages(d.Objects, d.Pages));

    auto info = std::make_unique<TPxPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &Params.PdfTitle},     {"Author", &Params.PdfAuthor},
        {"Subject", &Params.PdfSubject}, {"Keywords", &Params.PdfKeywords},
        {"Creator", &Params.PdfCreator}, {"Producer", &Params.PdfProducer},
    };
    // Empty texts get no entry at all; the others are converted first, as a PDF string holds
    // either single bytes or marked UTF-16.
    for (const auto& [key, text] : fields)
        if (!text->empty()) info->Add(key, PDFString(PDFTextString(*text)));
    // The PDF date form: D: and then year to second without separators. No time zone is given.
    info->Add("CreationDate",
              PDFString("D:" + platform::FormatDateTime("yyyymmddhhnnss", platform::Now())));
    TPxPDFDictionaryObject& info_ref = *info;
    PDFAddObject(d.Objects, info_ref);
    d.Owned.push_back(std::move(info));

    // Only a document created without an output stream gets here without a header; Base is again
    // taken just before it.
    if (!d.HeaderWritten) {
        d.Base = Stream.Position();
        PDFWriteHeader(Stream);
        d.HeaderWritten = true;
    }
    PDFWriteObjects(Stream, d.Objects);
    // Must come last, since the table lists where each object was written; the trailer also refers
    // to the information dictionary.
    PDFWriteXrefAndTrailer(Stream, d.Objects, info_ref, d.Base);
}

void WritePDF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    auto doc = CreatePDFDocument(&Stream);
    // The header is already in the stream when a page is refused; the caller learns of the refusal
    // from the abort flag, as nothing is returned.
    if (!AddPDFImagePage(*doc, Bitmap, Params, Progress)) return;
    ClosePDFDocument(std::move(doc), Stream, Params);
}

namespace {

void write_pdf_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WritePDF(Stream, Bitmap, Params, Progress);
}

// The null stands in the reader's place: PDF is registered for writing only.
const TPxCodecRegistrar kPdfCodec(fidPdf, nullptr, write_pdf_codec);

std::unique_ptr<platform::TObject> begin_document(platform::TStream& Stream, TIOParamsVals&,
                                                  TPxIOProgress&) {
    // Passing the stream makes the document write each page's image and content as it is added, so
    // closing must use this same stream.
    return CreatePDFDocument(&Stream);
}

void add_document_page(platform::TObject& Document, platform::TStream&, TPxBitmap& Bitmap,
                       TIOParamsVals& Params, TPxIOProgress& Progress) {
    // The result is dropped because a refusal has already set the abort flag in Progress. The cast
    // relies on the object coming from begin_document.
    AddPDFImagePage(static_cast<TPDFDocument&>(Document), Bitmap, Params, Progress);
}

void close_document(platform::TObject& Document, platform::TStream& Stream, TIOParamsVals& Params,
                    TPxIOProgress&) {
    // The front end hands over the document it keeps; closing consumes a copy of its state,
    // which the front end frees with its own object afterwards.
    auto& doc = static_cast<TPDFDocument&>(Document);
    // The raw pointers are copied along and stay valid, because the objects they point to move
    // with Owned without changing address. The front end's object is left emptied, so no page may
    // be added to it afterwards.
    auto moved = std::make_unique<TPDFDocument>(std::move(doc));
    ClosePDFDocument(std::move(moved), Stream, Params);
}

const TPxDocumentWriterRegistrar kPdfDocuments(fidPdf,
                                               TPxDocumentWriter{begin_document, add_document_page,
                                                                 close_document});

}  // namespace

}  // namespace trovane
