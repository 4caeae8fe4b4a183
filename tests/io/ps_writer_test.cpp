/*
 * Checks the PostScript writer at three levels: its text helpers, the exact lines of the documents
 * it produces, and how Ghostscript renders them. Tests either write a whole document through
 * WritePS or drive the same steps by hand, with PSWriteHeader first, then PSAddPage for each page,
 * then PSWriteTrailer, which takes over the document object. Output goes to a memory stream and is
 * compared as text. The writer reports back through the parameters it is given and through the
 * abort flag, so both are checked along with the bytes. Rendering tests are skipped when
 * Ghostscript is not installed.
 */
#include "io/lib/ps_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"
#include "tests/common/test_kit.h"
#include "tests/io/document_peers.h"

using namespace trovane;
using namespace trovane::document_peers;

namespace {

using testkit::Bytes;

std::string text_of(platform::TMemoryStream& m) {
    return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
}

// Splits at CR LF only, so a lone LF stays inside its line and shows up as a mismatch. A final CR
// LF adds no empty entry: "a\r\nb\r\n" gives {"a", "b"}, which lets the tests count back from the
// end to reach "%%EOF". Text after the last break is kept as a line of its own.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Bundles what one write needs. progress points at this object's own abort member, so the Writer
// has to outlive each use of progress. params persist from one call of One to the next, including
// the values the writer stores in them.
struct Writer {
    TIOParamsVals params;
    bool abort = false;
    TPxIOProgress progress;
    Writer() { progress.AbortFlag = &abort; }
    std::string One(TPxBitmap& b) {
        platform::TMemoryStream m;
        WritePS(m, b, params, progress);
        return text_of(m);
    }
};

std::string a85(const Bytes& in, std::int64_t* total = nullptr) {
    Bytes out;
    std::int64_t t = 0;
    const std::size_t n = ASCII85Encode(in.data(), in.size(), out, t);
    EXPECT_EQ(n, out.size());
    if (total != nullptr) *total = t;
    return std::string(out.begin(), out.end());
}

TEST(PsWriter, Ascii85) {
    // A whole group of four zero bytes shortens to "z", but a partial group never does: one zero
    // byte becomes two characters, "!!".
    EXPECT_EQ(a85({0, 0, 0, 0}), "z~>\r\n");
    EXPECT_EQ(a85({0}), "!!~>\r\n");
    EXPECT_EQ(a85({0, 0, 0, 0, 0}), "z!!~>\r\n");
    EXPECT_EQ(a85({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
    // 64 bytes are 16 groups of 5 characters, so 80. The text has 86: the 80, a line break after
    // the 75th, and the four bytes of "~>" with its own break. The total counts the 80 alone.
    Bytes sixteen(64, 0xFF);
    std::int64_t total = 0;
    const std::string t = a85(sixteen, &total);
    EXPECT_EQ(t.size(), 86u);
    EXPECT_EQ(total, 80);
    EXPECT_EQ(t.substr(75, 2), "\r\n");
    // A line break just before the end leaves "~>" on its own line.
    const std::string fifteen = a85(Bytes(60, 0xFF));
    EXPECT_EQ(fifteen.substr(fifteen.size() - 6), "\r\n~>\r\n");
}

TEST(PsWriter, SmallHelpers) {
    EXPECT_EQ(PadNumberRight(1, 6), "1     ");
    // The width is a minimum: a number longer than it is written whole, not cut.
    EXPECT_EQ(PadNumberRight(1234567, 6), "1234567");
    EXPECT_EQ(PSCommentText("No Title"), "No Title");
    // Line ends turn into octal escapes inside a parenthesised string, so a title cannot start a
    // new line and pass for a "%%EOF" comment. Plain titles stay unquoted.
    EXPECT_EQ(PSCommentText("a\r\n%%EOF"), "(a\\015\\012%%EOF)");
    EXPECT_EQ(PSCommentText("(x) \xC3\xA9"), "(\\(x\\) \\303\\251)");
    platform::TMemoryStream m;
    PSWriteTrailer(nullptr, m);
    EXPECT_EQ(m.Size(), 0);
}

TEST(PsWriter, OnePageDocument) {
    TPxBitmap b;
    fill_bilevel(b, 1000, 500);
    Writer w;
    // Set against the bilevel picture on purpose: the writer must replace it with 1, as checked at
    // the end.
    w.params.BitsPerSample = 8;
    const std::vector<std::string> lines = lines_of(w.One(b));
    ASSERT_GT(lines.size(), 25u);
    const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Trovane",
                                           "%%Title: No Title"};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), head);
    EXPECT_EQ(lines[3].substr(0, 16), "%%CreationDate: ");
    EXPECT_EQ(lines[3].size(), 16u + 24u) << lines[3];
    // The origin moves to the top of the 842-point page and the negative height makes rows run
    // downwards. 594 by 297 keeps the 1000 by 500 picture's 2:1 shape at nearly the full page
    // width.
    const std::vector<std::string> rest = {
        "%%DocumentData: Clean7Bit",
        "%%LanguageLevel: 2",
        "%%Pages: 1     ",
        "%%BoundingBox: 0 0 595 842",
        "%%EndComments",
        "%%BeginProlog",
        "10 dict begin",
        "%%EndProlog",
        "%%Page: 1 1",
        "0 842 translate",
        "594 -297 scale",
        "1000 500 1",
        "[ 1000 0 0 500 0 0 ]",
        "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 false /Columns 1000 /Rows 500 "
        "/EndOfLine false "
        "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter"};
    EXPECT_EQ(std::vector<std::string>(
                  lines.begin() + 4, lines.begin() + 4 + static_cast<std::ptrdiff_t>(rest.size())),
              rest);
    EXPECT_EQ(lines[18].substr(0, 18), "%%BeginData:      ");
    EXPECT_EQ(lines[19], "image");
    const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), tail);
    EXPECT_EQ(w.params.BitsPerSample, 1);
    EXPECT_EQ(w.params.SamplesPerPixel, 1);
}

TEST(PsWriter, BeginDataCountsEveryByteUpToEndData) {
    TPxBitmap bw, rgb;
    fill_bilevel(bw, 200, 100);
    fill_colour(rgb, 60, 40);
    for (const auto c : {pxpsRunLength, pxpsG4Fax, pxpsG3Fax2D, pxpsJpeg}) {
        for (TPxBitmap* b : {&bw, &rgb}) {
            SCOPED_TRACE(std::to_string(int(c)) + (b == &bw ? " bilevel" : " colour"));
            Writer w;
            w.params.PsCompression = c;
            const std::string ps = w.One(*b);
            const std::string key = "%%BeginData:      ";
            const std::size_t at = ps.find(key);
            ASSERT_NE(at, std::string::npos);
            // The counted bytes start after the CR LF that ends the %%BeginData line and stop
            // where %%EndData begins, so the "image" or "colorimage" line is included.
            const std::size_t first = ps.find("\r\n", at) + 2;
            const std::size_t end = ps.find("%%EndData\r\n");
            EXPECT_EQ(ps.substr(at + key.size(), ps.find(' ', at + key.size()) - at - key.size()),
                      std::to_string(end - first));
            // Seven-bit text throughout.
            EXPECT_EQ(ps.find_first_of(std::string("\0", 1) + "\x80\xFF"), std::string::npos);
        }
    }
}

TEST(PsWriter, CodingFollowsThePicture) {
    TPxBitmap bw, rgb;
    fill_bilevel(bw, 1000, 500);
    fill_colour(rgb, 1000, 500);
    Writer w;
    w.params.PsCompression = pxpsG4Fax;
    const std::string colour = w.One(rgb);
    // Group 4 was asked for, but a colour picture is written as 8-bit samples in three separate
    // planes, with one 1000-byte row string for each.
    for (const char* line :
         {"\r\n1000 500 8\r\n",
          "\r\n/rstr 1000 string def\r\n/gstr 1000 string def\r\n/bstr 1000 string def\r\n",
          "\r\ntrue 3\r\n%%BeginData:", "\r\ncolorimage\r\n"})
        EXPECT_NE(colour.find(line), std::string::npos) << line;
    EXPECT_EQ(w.params.BitsPerSample, 8);
    EXPECT_EQ(w.params.SamplesPerPixel, 3);

    w.params.PsCompression = pxpsJpeg;
    const std::string jpeg_bilevel = w.One(bw);
    w.params.PsCompression = pxpsG3Fax2D;
    const std::string g3 = w.One(bw);
    // Compares from the first page on, since the creation dates in the two headers may differ. A
    // JPEG request for a bilevel picture gives the same page as Group 3.
    const auto body = [](const std::string& s) { return s.substr(s.find("%%Page:")); };
    EXPECT_EQ(body(jpeg_bilevel), body(g3));
    EXPECT_NE(g3.find("<< /K 1 /BlackIs1 false /Columns 1000 /Rows 500"), std::string::npos);

    TPxBitmap grey;
    grey.Allocate(4, 4, pxGray8);
    // Cleared so that the flag seen below can only come from the grey page, which must be refused
    // without adding a byte after the header.
    w.abort = false;
    platform::TMemoryStream m;
    auto doc = PSWriteHeader(m, w.params);
    const std::int64_t header = m.Size();
    PSAddPage(*doc, m, grey, w.params, w.progress);
    EXPECT_TRUE(w.abort);
    EXPECT_EQ(m.Size(), header);
}

// The page count is padded to six characters, so "1     " can become "2     " without moving
// anything behind it. The second page must still start where the first ended, not at the rewritten
// count.
TEST(PsWriter, PagesAddedRewriteTheCountInPlace) {
    TPxBitmap b;
    fill_bilevel(b, 64, 64);
    Writer w;
    platform::TMemoryStream m;
    auto doc = PSWriteHeader(m, w.params);
    PSAddPage(*doc, m, b, w.params, w.progress);
    const std::int64_t first_end = doc->EndPosition;
    PSAddPage(*doc, m, b, w.params, w.progress);
    PSWriteTrailer(std::move(doc), m);
    const std::string ps = text_of(m);
    EXPECT_NE(ps.find("\r\n%%Pages: 2     \r\n%%BoundingBox:"), std::string::npos);
    EXPECT_EQ(ps.substr(static_cast<std::size_t>(first_end), 15), "%%Page: 2 2\r\n0 ");
    const std::string tail = "showpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n";
    EXPECT_EQ(ps.substr(ps.size() - tail.size()), tail);
}

// ---- Ghostscript ----

class PsPeers : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        if (!have_tool("gs")) GTEST_SKIP() << "Ghostscript missing";
    }
    // Renders page by page at one pixel a point on a page of the picture's size.
    ToolRun Render(const std::string& ps, int width, int height, const char* device,
                   const char* ext) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Ghostscript opens it. Binary mode keeps the bytes as written.
        std::ofstream(Path("doc.ps"), std::ios::binary) << ps;
        return run_tool(Path(""), "gs -dSAFER -dBATCH -dNOPAUSE -q -r72 -dFIXEDMEDIA -g" +
                                      std::to_string(width) + "x" + std::to_string(height) +
                                      " -sDEVICE=" + device + " -sOutputFile=page%d." + ext +
                                      " doc.ps");
    }
};

TEST_F(PsPeers, EveryCodingRendersAsTheSource) {
    TPxBitmap bw, rgb;
    // 301 is not a multiple of 8, so each row ends in a partly used byte (37 whole bytes and 5
    // bits).
    fill_bilevel(bw, 301, 203, 2);
    fill_colour(rgb, 1201, 41, 30);  // rows longer than a filter buffer
    const struct {
        const char* name;
        TPxPsCompression c;
        TPxBitmap* picture;
        double min_psnr;  // 0: bilevel, exactly
        TPxJpegColorSpace space = pxjcYCbCr;
    } kCases[] = {
        {"bilevel run length", pxpsRunLength, &bw, 0}, {"bilevel group 4", pxpsG4Fax, &bw, 0},
        {"bilevel group 3", pxpsG3Fax2D, &bw, 0},      {"colour planes", pxpsRunLength, &rgb, 45},
        {"colour jpeg", pxpsJpeg, &rgb, 30},           {"grey jpeg", pxpsJpeg, &rgb, 30, pxjcGray},
        {"cmyk asked", pxpsJpeg, &rgb, 30, pxjcCmyk},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Writer w;
        w.params.PsCompression = c.c;
        w.params.JpegQuality = 90;
        w.params.JpegColorSpace = c.space;
        // With paper as large as the picture and 72 dots an inch, one source pixel lands on one
        // rendered pixel, which the exact bilevel comparison needs.
        w.params.PsPaperWidth = c.picture->Width();
        w.params.PsPaperHeight = c.picture->Height();
        const bool bilevel = c.min_psnr == 0;
        const ToolRun r = Render(w.One(*c.picture), c.picture->Width(), c.picture->Height(),
                                 bilevel ? "pbmraw" : "ppmraw", bilevel ? "pbm" : "ppm");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        Pnm p = read_pnm(Path(bilevel ? "page1.pbm" : "page1.ppm"));
        // The colour device writes three samples a pixel even for a grey page. Keeping the first
        // of each three (10 10 10 20 20 20 becomes 10 20) and marking the result as kind '5' makes
        // it a one-channel picture.
        if (c.space == pxjcGray && p.ok()) {
            Pnm grey = p;
            grey.kind = '5';
            grey.data.clear();
            for (std::size_t i = 0; i < p.data.size(); i += 3) grey.data.push_back(p.data[i]);
            p = grey;
        }
        if (bilevel)
            EXPECT_TRUE(same_bilevel(p, *c.picture));
        else
            EXPECT_GT(psnr_rgb(p, *c.picture), c.min_psnr);
    }
}

TEST_F(PsPeers, DocumentOfSeveralPagesAndTheFrontEnd) {
    TPxBitmap b;
    fill_bilevel(b, 80, 60);
    Writer w;
    platform::TMemoryStream m;
    auto doc = PSWriteHeader(m, w.params);
    for (int i = 0; i < 3; ++i) PSAddPage(*doc, m, b, w.params, w.progress);
    PSWriteTrailer(std::move(doc), m);
    const ToolRun r = Render(text_of(m), 595, 842, "pbmraw", "pbm");
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(read_pnm(Path("page3.pbm")).ok());
    // Output files are numbered from 1, so a missing fourth file shows that exactly three pages
    // came out.
    EXPECT_FALSE(read_pnm(Path("page4.pbm")).ok());

    // The front end's save by extension, a picture of another format made 24-bit.
    TPxBitmap grey;
    grey.SetLocation(pxMemory);
    grey.Allocate(30, 20, pxGray8);
    TImagingIO io;
    io.SetAttachedPxBitmap(&grey);
    io.SaveToFile(Path("one.ps"));
    EXPECT_FALSE(io.AbortFlag());
    // The nullpage device runs the whole program without producing an image, so any PostScript
    // error still shows in the status or the output.
    const ToolRun one =
        run_tool(Path(""), "gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=nullpage one.ps");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out + one.err, "");
    // Saving through the front end accepts the 8-bit grey picture that PSAddPage refuses when
    // given it directly.
    EXPECT_NE(read_text(Path("one.ps")).find("\r\n30 20 8\r\n"), std::string::npos);
}

}  // namespace
