/*
 * Checks the PDF writer at three levels, from the size and PackBits helpers up to whole files
 * saved through TImagingIO. The first tests build documents in memory with Writer, which runs
 * create, add pages and close in that order, and then search the bytes for exact object text. The
 * PdfPeers tests write the same kind of output to a scratch folder and let qpdf, poppler and, if
 * present, Ghostscript judge it, comparing extracted images with the source bitmaps. PdfFrontEnd
 * adds a TImagingIO with an attached bitmap and drives the page-by-page calls. Bitmaps refused by
 * the low-level page call are expected to be converted when they come through the front end.
 */
#include "io/lib/pdf_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lzw_hooks.h"
#include "io/multi_page.h"
#include "io/packbits.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"
#include "tests/common/test_kit.h"
#include "tests/io/document_peers.h"

using namespace trovane;
using namespace trovane::document_peers;

namespace {

using testkit::Bytes;
using namespace std::string_literals;

// The size is passed explicitly because PDF data holds zero bytes, at which a plain C string
// conversion would stop.
std::string text_of(platform::TMemoryStream& m) {
    return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
}

// Bundles what each page call needs. progress keeps a pointer to this object's own abort member,
// so a Writer should stay where it was built: a copy would still report to the first one's flag.
// Tests read params afterwards as well, since adding a page writes back the sample layout and
// sometimes the compression.
struct Writer {
    TIOParamsVals params;
    bool abort = false;
    TPxIOProgress progress;
    Writer() { progress.AbortFlag = &abort; }

    // A document of the given pages, written to memory.
    std::string Document(std::vector<TPxBitmap*> pages, bool stream_as_added = true) {
        // Declared before doc so that it outlives it. stream_as_added decides whether the document
        // knows its stream from the start or meets it only at ClosePDFDocument, which also takes
        // ownership of the document. Both ways are expected to give the same objects.
        platform::TMemoryStream m;
        auto doc = CreatePDFDocument(stream_as_added ? &m : nullptr);
        for (TPxBitmap* b : pages) AddPDFImagePage(*doc, *b, params, progress);
        ClosePDFDocument(std::move(doc), m, params);
        return text_of(m);
    }
};

// The hook is a global that may be unset, so LZW cases ask here first and are passed over without
// a coder.
bool has_lzw() { return TiffLzwEncodeHook != nullptr; }

// The smaller of the two side ratios scales both sides, and results are truncated. For 4000 x 3000
// in 842 x 595 the ratios are 0.2105 and 0.1983, so the height fills the box and the width becomes
// 793.3, cut to 793.
TEST(PdfWriter, FitSizeToBox) {
    const struct {
        int w, h, bw, bh, ow, oh;
    } kCases[] = {
        {1000, 500, 595, 842, 594, 297},  // the truncation of 1000 x (595 / 1000)
        {100, 100, 595, 842, 595, 595},   // enlarged
        {2480, 3508, 595, 842, 595, 841},
        {1, 100000, 595, 842, 1, 842},  // a side below one point stays 1
        {4000, 3000, 842, 595, 793, 595},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The -7 is a value the function would not produce, so an output left unwritten shows up
        // here, and below it proves that a zero side leaves both outputs untouched.
        int ow = -7, oh = -7;
        FitSizeToBox(c.w, c.h, c.bw, c.bh, ow, oh);
        EXPECT_EQ(ow, c.ow);
        EXPECT_EQ(oh, c.oh);
    }
    int ow = -7, oh = -7;
    FitSizeToBox(0, 10, 595, 842, ow, oh);
    EXPECT_EQ(ow, -7);
    EXPECT_EQ(oh, -7);
}

// Decodes RunLengthDecode data; false past the end or without end-of-data.
bool unpack_bits(const Bytes& in, Bytes& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        const int n = in[i++];
        // End-of-data must also be the last byte, so anything trailing after the marker counts as
        // a failure.
        if (n == 128) return i == in.size();
        if (n < 128) {
            if (i + n + 1 > in.size()) return false;
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                       in.begin() + static_cast<std::ptrdiff_t>(i + n + 1));
            i += n + 1;
        } else {
            if (i >= in.size()) return false;
            out.insert(out.end(), static_cast<std::size_t>(257 - n), in[i++]);
        }
    }
    return false;
}

TEST(PdfWriter, PackBits) {
    const struct {
        const char* name;
        Bytes in;
        Bytes out;
    } kCases[] = {
        {"literal keeps the first of a pair", {1, 2, 2, 2}, {1, 1, 2, 255, 2, 128}},
        {"runs of at most 128", Bytes(200, 7), {129, 7, 185, 7, 128}},
        {"nothing", {}, {128}},
        {"single", {9}, {0, 9, 128}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A byte already in the output shows that the encoder appends rather than replaces, and
        // that its result counts only the bytes it added.
        Bytes out = {0xAA};
        EXPECT_EQ(PackBitsEncode(c.in.data(), c.in.size(), out), c.out.size());
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.out);
    }
    // Pairs after single bytes grow the coding by half: the output grows with it, and it
    // decodes back.
    Bytes in;
    // The casts wrap at 256, but i, i + 100 and the next i + 1 still differ from their neighbours,
    // so no pair ever grows into a longer run.
    for (int i = 0; i < 3000; ++i) {
        in.push_back(static_cast<std::uint8_t>(i));
        in.push_back(static_cast<std::uint8_t>(i + 100));
        in.push_back(static_cast<std::uint8_t>(i + 100));
    }
    Bytes coded, decoded;
    PackBitsEncode(in.data(), in.size(), coded);
    // A coding made only of full literals would need one length byte per 128 bytes plus the end
    // marker: 9000 + 70 + 2 = 9072. Exceeding that proves the input really goes past the size such
    // an estimate would reserve.
    EXPECT_GT(coded.size(), in.size() + in.size() / 128 + 2);
    ASSERT_TRUE(unpack_bits(coded, decoded));
    EXPECT_EQ(decoded, in);
}

// Both codings at the packet bounds: runs of 1 to 4 and 127 to 129 equal bytes, literals across
// 128, single bytes. Each decodes back; repeats start at the coding's shortest run, and only the
// stream coding closes with 128.
TEST(PackBits, BothCodingsDecodeBackAtThePacketBounds) {
    std::vector<Bytes> rows = {{}, {5}, {1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5}};
    for (const int n : {2, 3, 4, 127, 128, 129, 257}) rows.push_back(Bytes(n, 9));
    for (const int n : {127, 128, 129, 300}) {
        Bytes literal(static_cast<std::size_t>(n));
        // Steps of 7 modulo 256 keep neighbouring bytes different, so these rows contain no run.
        // None of them ends in 0xEE either, so the run appended below is exactly four bytes long.
        for (int i = 0; i < n; ++i) literal[i] = static_cast<std::uint8_t>(i * 7 + 1);
        rows.push_back(literal);
        literal.insert(literal.end(), 4, 0xEE);  // a run right after a full literal
        rows.push_back(literal);
    }
    const struct {
        const char* name;
        TPackBitsRules rules;
        // Three equal bytes separate the two rule sets: TIFF rows keep them as a literal (2 means
        // three bytes follow), while streams code them as a run (0xFE is 257 - 254 = 3 copies).
        // With 129 equal bytes both emit a full run of 128 and a literal of one.
        Bytes three, many;  // codings of 3 and of 129 equal bytes
    } kCodings[] = {
        {"TIFF rows", kPackBitsTiffRow, {2, 9, 9, 9}, {0x81, 9, 0, 9}},
        {"PDF and PostScript streams", kPackBitsStream, {0xFE, 9, 128}, {0x81, 9, 0, 9, 128}},
    };
    for (const auto& c : kCodings) {
        SCOPED_TRACE(c.name);
        for (const Bytes& row : rows) {
            SCOPED_TRACE(row.size());
            Bytes coded;
            const std::size_t added = EncodePackBits(row.data(), row.size(), c.rules, coded);
            EXPECT_EQ(added, coded.size());
            // The last coded byte is otherwise the last data byte, and no row here ends in 128, so
            // a closing 128 can only be the marker.
            EXPECT_EQ(!coded.empty() && coded.back() == 128, c.rules.EndOfData);
            // unpack_bits insists on an end marker, so the TIFF coding gets one here, after the
            // check that it wrote none itself.
            if (!c.rules.EndOfData) coded.push_back(128);
            Bytes decoded;
            ASSERT_TRUE(unpack_bits(coded, decoded));
            EXPECT_EQ(decoded, row);
            // Walks from packet to packet, stopping before the final marker. A literal takes its
            // length byte plus n + 1 data bytes, hence n + 2; a run takes two. Stepping wrongly
            // would read data bytes as lengths.
            for (std::size_t i = 0; i + 1 < coded.size();) {
                const int n = coded[i];
                if (n > 128) {
                    EXPECT_GE(257u - n, c.rules.MinRun);
                }
                i += n < 128 ? n + 2 : 2;
            }
        }
        const Bytes three(3, 9), many(129, 9);
        Bytes coded;
        EncodePackBits(three.data(), three.size(), c.rules, coded);
        EXPECT_EQ(coded, c.three);
        coded.clear();
        EncodePackBits(many.data(), many.size(), c.rules, coded);
        EXPECT_EQ(coded, c.many);
    }
}

TEST(PdfWriter, DocumentObjectsAndPlacement) {
    TPxBitmap a, b;
    fill_bilevel(a, 1000, 500);
    fill_bilevel(b, 100, 100);
    for (const bool as_added : {true, false}) {
        SCOPED_TRACE(as_added);
        Writer w;
        w.params.PdfCompression = pxpcNone;
        const std::string pdf = w.Document({&a, &b}, as_added);
        // The image sits at the top left of the page: PDF measures y from the bottom, so the
        // offset is 842 - 297 = 545, and 842 - 595 = 247 for the second page. Length 32 counts the
        // text from q to Q, without the line break before endstream.
        EXPECT_NE(pdf.find("4 0 obj\n<< /Length 32\n>>\nstream\nq\n594 0 0 297 0 545 cm\n/lm1 "
                           "Do\nQ\nendstream"),
                  std::string::npos);
        EXPECT_NE(pdf.find("q\n595 0 0 595 0 247 cm\n/lm2 Do\nQ"), std::string::npos);
        // Objects are numbered in a fixed order: 1 is the root, 2 the shared resources, then
        // image, contents and page for each page (3 to 5, 6 to 8), then the page tree and the
        // information. A change in the order of creation breaks the references searched for here.
        EXPECT_NE(
            pdf.find(
                "2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>\n>>"),
            std::string::npos);
        // A row of 1000 one-bit pixels takes 125 bytes, and 500 rows make 62500.
        EXPECT_NE(pdf.find("3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length "
                           "62500\n/ColorSpace /DeviceGray\n"
                           "/BitsPerComponent 1\n/Width 1000\n/Height 500\n>>"),
                  std::string::npos);
        EXPECT_NE(pdf.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 "
                           "]\n/Contents 4 0 R\n"
                           "/Parent 9 0 R\n>>"),
                  std::string::npos);
        EXPECT_NE(pdf.find("9 0 obj\n<< /Type /Pages\n/Kids [5 0 R 8 0 R ]\n/Count 2\n>>"),
                  std::string::npos);
        // Empty information texts leave the date alone.
        const std::string info = "10 0 obj\n<< /CreationDate (D:";
        const std::size_t at = pdf.find(info);
        ASSERT_NE(at, std::string::npos);
        // Takes 18 characters: 14 digits of date and time, then the four that close the string and
        // the dictionary. The first non-digit must therefore be at index 14.
        const std::string date = pdf.substr(at + info.size(), 18);
        EXPECT_EQ(date.find_first_not_of("0123456789"), 14u) << date;
        EXPECT_EQ(date.substr(14), ")\n>>");
        // Size is one more than the highest object number, so ten objects give 11.
        EXPECT_NE(pdf.find("/Size 11\n/Root 1 0 R\n/Info 10 0 R\n"), std::string::npos);
        EXPECT_EQ(w.params.BitsPerSample, 1);
        EXPECT_EQ(w.params.SamplesPerPixel, 1);
    }
}

// These settings are either uncompressed or meant for one-bit data, so 40 x 30 colour pixels come
// out raw as 40 x 30 x 3 = 3600 bytes. The caller's compression setting must stay as it was,
// unlike the bilevel JPEG case, where it is replaced.
TEST(PdfWriter, ColourWithBilevelCodingsIsUncompressed) {
    TPxBitmap b;
    fill_colour(b, 40, 30);
    for (const auto c : {pxpcNone, pxpcPackBits, pxpcG4Fax, pxpcG3Fax2D}) {
        SCOPED_TRACE(int(c));
        Writer w;
        w.params.PdfCompression = c;
        const std::string pdf = w.Document({&b});
        EXPECT_NE(
            pdf.find(
                "/Subtype /Image\n/Length 3600\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"),
            std::string::npos);
        EXPECT_EQ(w.params.BitsPerSample, 8);
        EXPECT_EQ(w.params.SamplesPerPixel, 3);
        EXPECT_EQ(w.params.PdfCompression, c);
        // Rows turned into red, green, blue.
        const std::size_t data = pdf.find("stream\n", pdf.find("/Width 40")) + 7;
        EXPECT_EQ(static_cast<std::uint8_t>(pdf[data]), b.ScanLine(0)[2]);
        EXPECT_EQ(static_cast<std::uint8_t>(pdf[data + 2]), b.ScanLine(0)[0]);
    }
}

TEST(PdfWriter, BilevelJpegIsGroup3) {
    TPxBitmap b;
    fill_bilevel(b, 40, 30);
    Writer w;
    w.params.PdfCompression = pxpcJpeg;
    const std::string pdf = w.Document({&b});
    EXPECT_NE(
        pdf.find(
            "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n/BlackIs1 false\n/Columns 40\n/Rows "
            "30\n"
            "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n"
            "/ColorSpace /DeviceGray\n"),
        std::string::npos);
    EXPECT_EQ(w.params.PdfCompression, pxpcG3Fax2D);
}

// Plain ASCII texts stay as they are, with brackets and backslashes escaped. Other texts become
// big-endian UTF-16 behind the mark FE FF.
TEST(PdfWriter, InformationTexts) {
    TPxBitmap b;
    fill_bilevel(b, 16, 16);
    Writer w;
    w.params.PdfCompression = pxpcPackBits;
    w.params.PdfTitle = "a(b)c\\d";
    w.params.PdfAuthor = "Jörg";       // UTF-8
    w.params.PdfKeywords = "caf\xE9";  // not UTF-8: taken byte for byte
    w.params.PdfProducer = "Trovane";
    const std::string pdf = w.Document({&b});
    EXPECT_NE(
        pdf.find("<< /Title (a\\(b\\)c\\\\d)\n/Author (\xFE\xFF\0J\0\xF6\0r\0g)\n"
                 "/Keywords (\xFE\xFF\0c\0a\0f\0\xE9)\n/Producer (Trovane)\n/CreationDate (D:"s),
        std::string::npos);
    // A character above U+FFFF needs a surrogate pair. For U+1F600 the remainder 0xF600 splits
    // into 0x3D and 0x200, giving D83D and DE00.
    EXPECT_EQ(PDFTextString("\xF0\x9F\x98\x80"), "\xFE\xFF\xD8\x3D\xDE\x00"s);
}

// A refusal has to show in both the result and the abort flag, which is cleared between calls so
// that each call must set it itself. The two objects left are those a document has before its
// first page.
TEST(PdfWriter, RefusedPagesAddNothing) {
    TPxBitmap grey, empty;
    grey.Allocate(4, 4, pxGray8);
    Writer w;
    auto doc = CreatePDFDocument();
    EXPECT_FALSE(AddPDFImagePage(*doc, grey, w.params, w.progress));
    EXPECT_TRUE(w.abort);
    w.abort = false;
    EXPECT_FALSE(AddPDFImagePage(*doc, empty, w.params, w.progress));
    EXPECT_TRUE(w.abort);
    EXPECT_TRUE(doc->Pages.empty());
    EXPECT_EQ(doc->Objects.size(), 2u);

    // LZW without a coder.
    TPxBitmap b;
    fill_bilevel(b, 8, 8);
    w.abort = false;
    w.params.PdfCompression = pxpcLzw;
    // Both sources of a coder, the parameter and the global hook, have to be empty for the
    // refusal. The hook is put back straight after the call, because other tests in the same
    // process depend on it.
    w.params.TiffLzwEncoder = nullptr;
    const TTiffLzwEncodeProc hook = TiffLzwEncodeHook;
    TiffLzwEncodeHook = nullptr;
    EXPECT_FALSE(AddPDFImagePage(*doc, b, w.params, w.progress));
    TiffLzwEncodeHook = hook;
    EXPECT_TRUE(w.abort);
    EXPECT_TRUE(doc->Pages.empty());
}

// A stream that fails once it holds Limit bytes.
class FullDisk : public platform::TMemoryStream {
public:
    explicit FullDisk(std::int64_t limit) : m_limit(limit) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (Position() + count > m_limit) return 0;
        return TMemoryStream::Write(buffer, count);
    }

private:
    std::int64_t m_limit;
};

TEST(PdfWriter, WriteErrorsReachTheCaller) {
    TPxBitmap b;
    fill_colour(b, 64, 64);
    // The pixels alone take 64 x 64 x 3 = 12288 bytes. The limits thus fail the output at its very
    // start, before all pixels are out, and with only 112 bytes left for everything else.
    for (const std::int64_t limit : {10, 2000, 12400}) {
        SCOPED_TRACE(limit);
        Writer w;
        w.params.PdfCompression = pxpcNone;
        FullDisk disk(limit);
        // All three calls are inside the block because the error may surface in any of them,
        // depending on when the bytes are written.
        EXPECT_THROW(
            {
                auto doc = CreatePDFDocument(&disk);
                AddPDFImagePage(*doc, b, w.params, w.progress);
                ClosePDFDocument(std::move(doc), disk, w.params);
            },
            platform::EWriteError);
    }
}

// ---- Peers ----

class PdfPeers : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        if (!have_tool("qpdf") || !have_tool("pdfinfo") || !have_tool("pdfimages") ||
            !have_tool("pdftoppm"))
            GTEST_SKIP() << "qpdf or poppler-utils missing";
    }
    void Write(const std::string& name, const std::string& pdf) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a tool opens it.
        std::ofstream(Path(name), std::ios::binary) << pdf;
    }
    // qpdf, pdfinfo, pdftoppm and Ghostscript take the file without a word.
    void ExpectSound(const std::string& name, int pages,
                     const std::string& size = "595 x 842 pts") {
        const ToolRun check = run_tool(Path(""), "qpdf --check " + name);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos)
            << check.out;
        const ToolRun info = run_tool(Path(""), "pdfinfo " + name);
        EXPECT_EQ(Field(info.out, "Pages"), std::to_string(pages)) << info.out;
        // Only the beginning is compared, since pdfinfo may add a paper name after the size.
        EXPECT_EQ(Field(info.out, "Page size").substr(0, size.size()), size) << info.out;
        EXPECT_EQ(info.err, "");
        const ToolRun render = run_tool(Path(""), "pdftoppm -r 10 " + name + " render");
        EXPECT_EQ(render.status, 0);
        EXPECT_EQ(render.err, "");
        if (have_tool("gs")) {
            const ToolRun gs = run_tool(
                Path(""),
                "gs -dSAFER -dBATCH -dNOPAUSE -q -r10 -sDEVICE=pgmraw -sOutputFile=gs%d.pgm " +
                    name);
            EXPECT_EQ(gs.status, 0);
            EXPECT_EQ(gs.err + gs.out, "");
        }
    }
    // The value of a "Key:   value" line.
    static std::string Field(const std::string& text, const std::string& key) {
        // The added line break lets a key on the first line match too, and it shifts positions by
        // one, so at is also where the key starts in text itself. For "Pages:   2" at is 0, the
        // search for the value begins at 6, and the value is found at 9.
        const std::size_t at = ("\n" + text).find("\n" + key + ":");
        if (at == std::string::npos) return {};
        const std::size_t start = text.find_first_not_of(' ', at + key.size() + 1);
        return text.substr(start, text.find('\n', start) - start);
    }
    // The "enc" column of pdfimages -list, one per image.
    std::vector<std::string> Encodings(const std::string& name) {
        const ToolRun list = run_tool(Path(""), "pdfimages -list " + name);
        std::vector<std::string> out;
        std::istringstream lines(list.out);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) {
            // The first two lines are the column titles and a rule. Of each remaining row, colour,
            // component count and encoding are kept, joined as in gray/1/ccitt.
            if (++n <= 2) continue;
            std::istringstream f(line);
            std::string page, num, type, width, height, color, comp, bpc, enc;
            f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
            out.push_back(color + "/" + comp + "/" + enc);
        }
        return out;
    }
};

// Two pages of different size per file catch state carried over from one page to the next. The
// widths 173 and 77 also give rows that do not end on a byte or four-byte boundary.
TEST_F(PdfPeers, EveryCompressionDecodesToTheSource) {
    TPxBitmap bw1, bw2, rgb1, rgb2;
    fill_bilevel(bw1, 300, 200, 0);
    fill_bilevel(bw2, 173, 91, 3);
    fill_colour(rgb1, 120, 90, 0);
    fill_colour(rgb2, 77, 133, 50);
    const struct {
        const char* name;
        TPxPdfCompression compression;
        bool bilevel;
        const char* enc;
        bool needs_lzw;
    } kCases[] = {
        {"bilevel none", pxpcNone, true, "gray/1/image", false},
        {"bilevel run length", pxpcPackBits, true, "gray/1/image", false},
        {"bilevel lzw", pxpcLzw, true, "gray/1/image", true},
        {"bilevel group 4", pxpcG4Fax, true, "gray/1/ccitt", false},
        {"bilevel group 3", pxpcG3Fax2D, true, "gray/1/ccitt", false},
        {"colour none", pxpcNone, false, "rgb/3/image", false},
        {"colour jpeg", pxpcJpeg, false, "rgb/3/jpeg", false},
        {"colour lzw", pxpcLzw, false, "rgb/3/image", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.needs_lzw && !has_lzw()) continue;
        Writer w;
        w.params.PdfCompression = c.compression;
        w.params.JpegQuality = 90;
        TPxBitmap* a = c.bilevel ? &bw1 : &rgb1;
        TPxBitmap* b = c.bilevel ? &bw2 : &rgb2;
        Write("doc.pdf", w.Document({a, b}));
        EXPECT_FALSE(w.abort);
        ExpectSound("doc.pdf", 2);
        EXPECT_EQ(Encodings("doc.pdf"), (std::vector<std::string>{c.enc, c.enc}));
        ASSERT_EQ(run_tool(Path(""), "pdfimages doc.pdf img").status, 0);
        const char* ext = c.bilevel ? ".pbm" : ".ppm";
        const Pnm p0 = read_pnm(Path(std::string("img-000") + ext));
        const Pnm p1 = read_pnm(Path(std::string("img-001") + ext));
        if (c.bilevel) {
            EXPECT_TRUE(same_bilevel(p0, *a));
            EXPECT_TRUE(same_bilevel(p1, *b));
        } else if (c.compression == pxpcJpeg) {
            // JPEG loses detail, so a close match is enough. The other colour codings are lossless
            // and must reach 99, the figure expected for identical pictures.
            EXPECT_GT(psnr_rgb(p0, *a), 30);
            EXPECT_GT(psnr_rgb(p1, *b), 30);
        } else {
            EXPECT_EQ(psnr_rgb(p0, *a), 99);
            EXPECT_EQ(psnr_rgb(p1, *b), 99);
        }
        // Removed so that the next case cannot pass by reading pictures left over from this one.
        std::filesystem::remove(Path(std::string("img-000") + ext));
        std::filesystem::remove(Path(std::string("img-001") + ext));
    }
}

// Grey is stored with one component, while both four-component requests are expected to end up as
// three-component RGB. The requested space in params must not change in either case.
TEST_F(PdfPeers, JpegDeclaresTheColourSpaceItHolds) {
    TPxBitmap b;
    fill_colour(b, 64, 48);
    const struct {
        TPxJpegColorSpace space;
        const char* enc;
    } kCases[] = {{pxjcGray, "gray/1/jpeg"},
                  {pxjcCmyk, "rgb/3/jpeg"},
                  {pxjcYCbCrK, "rgb/3/jpeg"},
                  {pxjcRgb, "rgb/3/jpeg"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(int(c.space));
        Writer w;
        w.params.PdfCompression = pxpcJpeg;
        w.params.JpegColorSpace = c.space;
        Write("j.pdf", w.Document({&b}));
        EXPECT_EQ(w.params.JpegColorSpace, c.space);
        ExpectSound("j.pdf", 1);
        EXPECT_EQ(Encodings("j.pdf"), std::vector<std::string>{c.enc});
        ASSERT_EQ(run_tool(Path(""), "pdfimages j.pdf img").status, 0);
        Pnm p = read_pnm(Path("img-000.ppm"));
        if (c.space == pxjcGray && p.ok()) {
            // Grey comes out as equal red, green and blue.
            Pnm grey = p;
            // Kind 5 is the binary greymap format with one sample per pixel, so every third byte
            // is enough.
            grey.kind = '5';
            grey.data.clear();
            for (std::size_t i = 0; i < p.data.size(); i += 3) grey.data.push_back(p.data[i]);
            p = grey;
        }
        std::filesystem::remove(Path("img-000.ppm"));
        EXPECT_GT(psnr_rgb(p, b), 30);
    }
}

TEST_F(PdfPeers, HundredPagesMakeOneFile) {
    Writer w;
    w.params.PdfCompression = pxpcPackBits;
    w.params.PdfPaperWidth = 612;
    w.params.PdfPaperHeight = 792;
    // The unique pointers own the bitmaps and keep their addresses fixed, which the raw pointers
    // in list rely on while the vector grows.
    std::vector<std::unique_ptr<TPxBitmap>> pages;
    std::vector<TPxBitmap*> list;
    for (int i = 0; i < 100; ++i) {
        pages.push_back(std::make_unique<TPxBitmap>());
        fill_bilevel(*pages.back(), 64 + i, 80, i);
        list.push_back(pages.back().get());
    }
    Write("hundred.pdf", w.Document(list));
    ExpectSound("hundred.pdf", 100, "612 x 792 pts");
}

// Offsets in the cross-reference table have to count from where the document starts, not from the
// start of the stream. After cutting off the five leading bytes, absolute offsets would each be 5
// too high and qpdf would complain.
TEST_F(PdfPeers, DocumentAfterOtherDataInAStream) {
    TPxBitmap b;
    fill_bilevel(b, 32, 32);
    Writer w;
    w.params.PdfCompression = pxpcNone;
    for (const bool as_added : {true, false}) {
        SCOPED_TRACE(as_added);
        platform::TMemoryStream m;
        m.WriteBuffer("junk!", 5);
        auto doc = CreatePDFDocument(as_added ? &m : nullptr);
        AddPDFImagePage(*doc, b, w.params, w.progress);
        ClosePDFDocument(std::move(doc), m, w.params);
        Write("tail.pdf", text_of(m).substr(5));
        ExpectSound("tail.pdf", 1);
    }
}

TEST_F(PdfPeers, InformationReadsBack) {
    TPxBitmap b;
    fill_bilevel(b, 16, 16);
    Writer w;
    w.params.PdfCompression = pxpcNone;
    // Umlauts, brackets and a backslash together make the text pass through both the UTF-16
    // conversion and the escaping.
    w.params.PdfTitle = "Größe (1) \\ x";
    w.params.PdfSubject = "Überblick";
    Write("info.pdf", w.Document({&b}));
    ExpectSound("info.pdf", 1);
    const ToolRun info = run_tool(Path(""), "pdfinfo info.pdf");
    EXPECT_EQ(Field(info.out, "Title"), "Größe (1) \\ x");
    EXPECT_EQ(Field(info.out, "Subject"), "Überblick");
}

// ---- Through the front end ----

class PdfFrontEnd : public PdfPeers {
protected:
    void SetUp() override {
        PdfPeers::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // setup here would carry on.
        if (IsSkipped()) return;
        bitmap.SetLocation(pxMemory);
        io = std::make_unique<TImagingIO>();
        io->SetAttachedPxBitmap(&bitmap);
        io->Params().PdfCompression = pxpcNone;
    }
    // Declared before io, so it is destroyed after it: io holds a pointer to this bitmap.
    TPxBitmap bitmap;
    std::unique_ptr<TImagingIO> io;
};

TEST_F(PdfFrontEnd, SavesOnePageByExtension) {
    // AddPDFImagePage refuses 8-bit grey when called directly, so success here depends on the
    // front end's conversion.
    bitmap.Allocate(30, 20, pxGray8);  // made 24-bit on the way
    io->SaveToFile(Path("one.pdf"));
    EXPECT_FALSE(io->AbortFlag());
    ExpectSound("one.pdf", 1);
    EXPECT_EQ(Encodings("one.pdf"), std::vector<std::string>{"rgb/3/image"});
}

TEST_F(PdfFrontEnd, DocumentsPageByPage) {
    // A page without a document is refused; ending without one does nothing.
    fill_bilevel(bitmap, 50, 50);
    AddPDFPage(*io);
    EXPECT_TRUE(io->AbortFlag());
    EndPDFDocument(*io);
    EXPECT_FALSE(PDFDocumentIsOpen(*io));

    BeginPDFDocument(*io, Path("first.pdf"));
    ASSERT_TRUE(PDFDocumentIsOpen(*io));
    AddPDFPage(*io);
    // The refused page above set the abort flag, and it must not stick once a document is open.
    EXPECT_FALSE(io->AbortFlag());
    fill_colour(bitmap, 40, 40);
    AddPDFPage(*io);
    // A second document finishes the first.
    BeginPDFDocument(*io, Path("second.pdf"));
    ExpectSound("first.pdf", 2);
    bitmap.Allocate(10, 10, pxPalette8);
    AddPDFPage(*io);
    EXPECT_FALSE(io->AbortFlag());
    // The component's end finishes a document left open.
    io.reset();
    ExpectSound("second.pdf", 1);

    io = std::make_unique<TImagingIO>();
    // A file that cannot be created must leave no half-open document behind, or later page calls
    // would take it for usable.
    EXPECT_THROW(BeginPDFDocument(*io, Path("no/such/folder/x.pdf")), platform::EFCreateError);
    EXPECT_FALSE(PDFDocumentIsOpen(*io));
}

}  // namespace
