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
        m_encode(nullptr, 0, m_out, m_state);
        m_state = nullptr;
    }

private:
    TTiffLzwEncodeProc m_encode;
    platform::TStream& m_out;
    TiffLzwEncoderState* m_state = nullptr;
};

TTiffLzwEncodeProc lzw_encoder(const TIOParamsVals& Params) {
    return Params.TiffLzwEncoder != nullptr ? Params.TiffLzwEncoder : TiffLzwEncodeHook;
}

std::int32_t checked_int(long double v) {
    if (!(v > static_cast<long double>(INT32_MIN) && v < static_cast<long double>(INT32_MAX)))
        return v > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<std::int32_t>(v);  // truncates toward zero
}

std::string num(std::int64_t v) { return std::to_string(v); }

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
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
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
        cps.clear();
        for (const char c : Text) cps.push_back(static_cast<std::uint8_t>(c));
    }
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
    const double scale = std::min(qx, qy);
    const std::int32_t w =
        checked_int(static_cast<long double>(Width) * static_cast<long double>(scale));
    const std::int32_t h =
        checked_int(static_cast<long double>(Height) * static_cast<long double>(scale));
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
    resources->Add("XObject", std::make_unique<TPxPDFDictionaryObject>());
    PDFAddObject(doc->Objects, *resources);
    doc->Resources = resources.get();
    doc->Owned.push_back(std::move(resources));

    if (Output != nullptr) {
        doc->Base = Output->Position();
        PDFWriteHeader(*Output);
        doc->HeaderWritten = true;
    }
    return doc;
}

bool AddPDFImagePage(TPDFDocument& Document, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress) {
    const TPxPixelFormat pf = Bitmap.PixelFormat();
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    if ((pf != pxBW1 && pf != pxRGB24) || width <= 0 || height <= 0) {
        Progress.Abort();
        return false;
    }
    const bool bilevel = pf == pxBW1;
    Params.BitsPerSample = bilevel ? 1 : 8;
    Params.SamplesPerPixel = bilevel ? 1 : 3;

    auto image = std::make_unique<TPxPDFStreamObject>();
    std::vector<std::uint8_t>& data = image->Data();
    TPxPDFDictionaryObject& dict = image->Dictionary();
    bool gray = bilevel;
    {
        // Only read while the page is coded: a temporary-file picture writes no row back.
        const AccessScope<TPxBaseBitmap> guard(Bitmap, kAccessRead);
        const auto w = static_cast<std::size_t>(width);
        const auto h = static_cast<std::size_t>(height);
        if (bilevel) {
            const std::size_t r = (w + 7) / 8;
            if (Params.PdfCompression == pxpcJpeg) Params.PdfCompression = pxpcG3Fax2D;
            switch (Params.PdfCompression) {
            case pxpcNone:
            case pxpcPackBits: {
                std::vector<std::uint8_t> block;
                block.reserve(h * r);
                for (int y = 0; y < height; ++y) {
                    const std::uint8_t* row = Bitmap.ScanLine(y);
                    block.insert(block.end(), row, row + r);
                }
                if (Params.PdfCompression == pxpcNone) {
                    data = std::move(block);
                } else {
                    PackBitsEncode(block.data(), block.size(), data);
                    auto filter = std::make_unique<TPxPDFArrayObject>();
                    filter->Add(PDFName("RunLengthDecode"));
                    dict.Add("Filter", std::move(filter));
                }
                break;
            }
            case pxpcG4Fax:
            case pxpcG3Fax2D: {
                const bool g4 = Params.PdfCompression == pxpcG4Fax;
                if (!EncodeFaxImage(Bitmap, g4, data, Progress)) {
                    Progress.Abort();
                    return false;
                }
                dict.Add("Filter", PDFName("CCITTFaxDecode"));
                auto parms = std::make_unique<TPxPDFDictionaryObject>();
                parms->Add("K", PDFNumber(g4 ? -1 : 1));
                parms->Add("BlackIs1", PDFBool(false));
                parms->Add("Columns", PDFNumber(width));
                parms->Add("Rows", PDFNumber(height));
                parms->Add("EndOfLine", PDFBool(false));
                parms->Add("Uncompressed", PDFBool(true));
                parms->Add("EncodedByteAlign", PDFBool(false));
                parms->Add("EndOfBlock", PDFBool(false));
                dict.Add("DecodeParms", std::move(parms));
                break;
            }
            case pxpcLzw: {
                const TTiffLzwEncodeProc encode = lzw_encoder(Params);
                if (encode == nullptr) {
                    Progress.Abort();
                    return false;
                }
                platform::TMemoryStream m;
                LzwRun lzw(encode, m);
                const std::int64_t row_bytes = CalcRowLength(width, 1, 8);
                for (int y = 0; y < height; ++y) lzw.Row(Bitmap.ScanLine(y), row_bytes);
                lzw.Finish();
                data = memory_bytes(m);
                dict.Add("Filter", PDFName("LZWDecode"));
                break;
            }
            default: Progress.Abort(); return false;
            }
        } else if (Params.PdfCompression == pxpcJpeg) {
            if (!EncodeDocumentJpeg(Bitmap, Params, Progress, data, gray)) return false;
            dict.Add("Filter", PDFName("DCTDecode"));
        } else {
            std::vector<std::uint8_t> rgb(w * 3);
            if (Params.PdfCompression == pxpcLzw) {
                const TTiffLzwEncodeProc encode = lzw_encoder(Params);
                if (encode == nullptr) {
                    Progress.Abort();
                    return false;
                }
                platform::TMemoryStream m;
                LzwRun lzw(encode, m);
                for (int y = 0; y < height; ++y) {
                    CopySwapRB(rgb.data(), Bitmap.ScanLine(y), width);
                    lzw.Row(rgb.data(), static_cast<std::int64_t>(rgb.size()));
                }
                lzw.Finish();
                data = memory_bytes(m);
                dict.Add("Filter", PDFName("LZWDecode"));
            } else {
                // Run length and the fax codings are for bilevel pictures: colour goes
                // uncompressed.
                data.resize(h * w * 3);
                for (int y = 0; y < height; ++y)
                    CopySwapRB(data.data() + static_cast<std::size_t>(y) * w * 3,
                               Bitmap.ScanLine(y), width);
            }
        }
    }
    dict.Add("ColorSpace", PDFName(gray ? "DeviceGray" : "DeviceRGB"));
    dict.Add("BitsPerComponent", PDFNumber(bilevel ? 1 : 8));
    dict.Insert(0, "Type", PDFName("XObject"));
    dict.Insert(1, "Subtype", PDFName("Image"));
    dict.Add("Width", PDFNumber(width));
    dict.Add("Height", PDFNumber(height));

    TPxPDFStreamObject& image_ref = *image;
    PDFAddObject(Document.Objects, image_ref);
    Document.Images.push_back(&image_ref);
    Document.Owned.push_back(std::move(image));
    const std::size_t k = Document.Images.size();

    int w = 0;
    int h = 0;
    FitSizeToBox(width, height, Params.PdfPaperWidth, Params.PdfPaperHeight, w, h);
    const std::string text = "q\n" + num(w) + " 0 0 " + num(h) + " 0 " +
                             num(static_cast<std::int64_t>(Params.PdfPaperHeight) - h) +
                             " cm\n/lm" + num(static_cast<std::int64_t>(k)) + " Do\nQ";
    auto content =
        TPxPDFStreamObject::CreateCopy(text.data(), static_cast<std::int64_t>(text.size()));
    TPxPDFStreamObject& content_ref = *content;
    PDFAddObject(Document.Objects, content_ref);
    Document.Contents.push_back(&content_ref);
    Document.Owned.push_back(std::move(content));

    static_cast<TPxPDFDictionaryObject*>(Document.Resources->Find("XObject"))
        ->Add("lm" + num(static_cast<std::int64_t>(k)), PDFRef(image_ref.Number));

    auto box = std::make_unique<TPxPDFArrayObject>();
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(0));
    box->Add(PDFNumber(Params.PdfPaperWidth));
    box->Add(PDFNumber(Params.PdfPaperHeight));
    Document.Owned.push_back(PDFAddPage(Document.Objects, Document.Pages, Document.Resources,
                                        content_ref.Number, std::move(box)));

    if (Document.Output != nullptr) {
        PDFWriteObject(*Document.Output, image_ref);
        image_ref.ReleaseData();
        PDFWriteObject(*Document.Output, content_ref);
        content_ref.ReleaseData();
    }
    return true;
}

void ClosePDFDocument(std::unique_ptr<TPDFDocument> Document, platform::TStream& Stream,
                      const TIOParamsVals& Params) {
    if (!Document) return;
    TPDFDocument& d = *Document;
    if (d.Output != nullptr && d.Output != &Stream)
        throw std::logic_error("PDF document closed on another stream than it was written to");
    d.Owned.push_back(PDFAddPages(d.Objects, d.Pages));

    auto info = std::make_unique<TPxPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &Params.PdfTitle},     {"Author", &Params.PdfAuthor},
        {"Subject", &Params.PdfSubject}, {"Keywords", &Params.PdfKeywords},
        {"Creator", &Params.PdfCreator}, {"Producer", &Params.PdfProducer},
    };
    for (const auto& [key, text] : fields)
        if (!text->empty()) info->Add(key, PDFString(PDFTextString(*text)));
    info->Add("CreationDate",
              PDFString("D:" + platform::FormatDateTime("yyyymmddhhnnss", platform::Now())));
    TPxPDFDictionaryObject& info_ref = *info;
    PDFAddObject(d.Objects, info_ref);
    d.Owned.push_back(std::move(info));

    if (!d.HeaderWritten) {
        d.Base = Stream.Position();
        PDFWriteHeader(Stream);
        d.HeaderWritten = true;
    }
    PDFWriteObjects(Stream, d.Objects);
    PDFWriteXrefAndTrailer(Stream, d.Objects, info_ref, d.Base);
}

void WritePDF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress) {
    auto doc = CreatePDFDocument(&Stream);
    if (!AddPDFImagePage(*doc, Bitmap, Params, Progress)) return;
    ClosePDFDocument(std::move(doc), Stream, Params);
}

namespace {

void write_pdf_codec(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                     TPxIOProgress& Progress, const TPxWriteArgs&) {
    WritePDF(Stream, Bitmap, Params, Progress);
}

const TPxCodecRegistrar kPdfCodec(fidPdf, nullptr, write_pdf_codec);

std::unique_ptr<platform::TObject> begin_document(platform::TStream& Stream, TIOParamsVals&,
                                                  TPxIOProgress&) {
    return CreatePDFDocument(&Stream);
}

void add_document_page(platform::TObject& Document, platform::TStream&, TPxBitmap& Bitmap,
                       TIOParamsVals& Params, TPxIOProgress& Progress) {
    AddPDFImagePage(static_cast<TPDFDocument&>(Document), Bitmap, Params, Progress);
}

void close_document(platform::TObject& Document, platform::TStream& Stream, TIOParamsVals& Params,
                    TPxIOProgress&) {
    // The front end hands over the document it keeps; closing consumes a copy of its state,
    // which the front end frees with its own object afterwards.
    auto& doc = static_cast<TPDFDocument&>(Document);
    auto moved = std::make_unique<TPDFDocument>(std::move(doc));
    ClosePDFDocument(std::move(moved), Stream, Params);
}

const TPxDocumentWriterRegistrar kPdfDocuments(fidPdf,
                                               TPxDocumentWriter{begin_document, add_document_page,
                                                                 close_document});

}  // namespace

}  // namespace trovane
