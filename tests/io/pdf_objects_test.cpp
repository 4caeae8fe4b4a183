/*
 * Checks the text that PDF objects write and the layout of a file assembled from them. The small
 * tests write one object to a memory stream and compare the bytes exactly, blanks and line ends
 * included. The layout test numbers objects through a list, writes header, objects and
 * cross-reference table in that order to one stream, then follows the written offsets back into
 * the bytes. The order matters there because object numbers and offsets come from it.
 */
#include "io/lib/pdf_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/stream.h"

using namespace trovane;

namespace {

// Starts from an empty stream on each call, so writing the same object twice gives two separate
// texts to compare.
std::string text_of(TPxPDFObject& o) {
    platform::TMemoryStream m;
    o.Write(m);
    return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.Size()));
}

TEST(PdfObjects, WriteTheirText) {
    const struct {
        const char* name;
        std::function<TPxPDFObjectPtr()> make;
        std::string text;
    } kCases[] = {
        {"empty array", [] { return std::make_unique<TPxPDFArrayObject>(); }, "[]"},
        {"media box",
         [] {
             auto a = std::make_unique<TPxPDFArrayObject>();
             // A blank follows each element, the last one too, which is why the text ends in "842
             // ]" while an empty array is just "[]".
             for (const double v : {0.0, 0.0, 595.0, 842.0}) a->Add(PDFNumber(v));
             return a;
         },
         "[0 0 595 842 ]"},
        {"string escapes", [] { return PDFString("a(b)c\\d\n"); }, "(a\\(b\\)c\\\\d\\n)"},
        {"control bytes", [] { return PDFString("\r\t\b\f\x80"); }, "(\\r\\t\\b\\f\x80)"},
        {"name with blank", [] { return PDFName("A B"); }, "/A#20B"},
        {"name kept bytes", [] { return PDFName("a#/[\x7F"); }, "/a#/[#7F"},
        {"empty name", [] { return PDFName(""); }, "/"},
        {"negative", [] { return PDFNumber(-1); }, "-1"},
        {"fraction", [] { return PDFNumber(0.25); }, "0.25"},
        {"large", [] { return PDFNumber(1e20); }, "100000000000000000000"},
        {"booleans",
         [] {
             auto a = std::make_unique<TPxPDFArrayObject>();
             a->Add(PDFBool(true));
             a->Add(PDFBool(false));
             return a;
         },
         "[true false ]"},
        {"reference", [] { return PDFRef(6); }, "6 0 R"},
        {"dictionary",
         [] {
             auto d = std::make_unique<TPxPDFDictionaryObject>();
             d->Add("Type", PDFName("Catalog"));
             d->Add("Pages", PDFRef(6));
             // Insert at index 0 puts First ahead of the two entries added earlier.
             d->Insert(0, "First", PDFNumber(1));
             return d;
         },
         "<< /First 1\n/Type /Catalog\n/Pages 6 0 R\n>>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto o = c.make();
        EXPECT_EQ(text_of(*o), c.text);
    }
}

TEST(PdfObjects, StreamStatesItsLengthEveryTime) {
    auto s = TPxPDFStreamObject::CreateCopy("abcde", 5);
    const std::string expected = "<< /Length 5\n>>\nstream\nabcde\nendstream";
    EXPECT_EQ(text_of(*s), expected);
    EXPECT_EQ(text_of(*s), expected);
    // Writing twice must not leave a second Length entry behind in the dictionary.
    EXPECT_EQ(s->Dictionary().Count(), 1);
}

TEST(PdfObjects, NotOwnedValuesOutliveTheirHolder) {
    // Lives on the stack, so a holder that deleted it at the end of the inner block would free
    // memory that was never allocated.
    TPxPDFNameObject shared("Shared");
    {
        TPxPDFArrayObject a;
        a.AddNotOwned(shared);
        TPxPDFDictionaryObject d;
        d.AddNotOwned("S", shared);
        EXPECT_EQ(text_of(a), "[/Shared ]");
    }
    EXPECT_TRUE(shared.NotOwned);
    EXPECT_EQ(text_of(shared), "/Shared");
}

TEST(PdfObjects, FileLayout) {
    TPxPDFObjectList list;
    auto catalog = PDFAddCatalog(list);
    // Numbers follow the order of adding: catalog 1, content 2, page 3, tree 4, info 5. The
    // catalog and the page come before the tree, yet both must name it as 4 0 R when written.
    TPxPDFObjectList pages;
    auto box = std::make_unique<TPxPDFArrayObject>();
    auto content = TPxPDFStreamObject::CreateCopy("q Q", 3);
    // Has to come before PDFAddPage, which is handed the content's number.
    PDFAddObject(list, *content);
    auto page = PDFAddPage(list, pages, nullptr, content->Number, std::move(box));
    auto tree = PDFAddPages(list, pages);
    TPxPDFDictionaryObject info;
    PDFAddObject(list, info);
    ASSERT_EQ(tree->Number, 4);

    platform::TMemoryStream m;
    PDFWriteHeader(m);
    PDFWriteObjects(m, list);
    PDFWriteXrefAndTrailer(m, list, info);
    const std::string file(static_cast<const char*>(m.Memory()),
                           static_cast<std::size_t>(m.Size()));

    // The header is 9 + 6 = 15 bytes, so object 1 starts at offset 15.
    EXPECT_EQ(file.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
    const std::string catalog_text = "1 0 obj\n<< /Type /Catalog\n/Pages 4 0 R\n>>\nendobj\n";
    EXPECT_EQ(file.substr(15, catalog_text.size()), catalog_text);
    EXPECT_NE(
        file.find("3 0 obj\n<< /Type /Page\n/MediaBox []\n/Contents 2 0 R\n/Parent 4 0 R\n>>"),
        std::string::npos);
    EXPECT_NE(file.find("<< /Type /Pages\n/Kids [3 0 R ]\n/Count 1\n>>"), std::string::npos);

    const std::size_t xref = file.find("xref\n");
    ASSERT_NE(xref, std::string::npos);
    // 29 bytes are the 5 of "xref", the 4 of "0 6" and the 20 of entry 0, line ends included.
    EXPECT_EQ(file.substr(xref, 29), "xref\n0 6\n0000000000 65535 f \n");
    // Each entry is 20 bytes and names where its "n 0 obj" line starts.
    for (int n = 1; n <= 5; ++n) {
        const std::string entry = file.substr(xref + 9 + 20 * static_cast<std::size_t>(n), 20);
        EXPECT_EQ(entry.substr(10), " 00000 n \n");
        const std::size_t at = std::stoul(entry.substr(0, 10));
        // The 6 added to the digits of n is the length of " 0 obj".
        EXPECT_EQ(file.substr(at, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj");
    }
    EXPECT_EQ(file.substr(xref + 9 + 20, 10), "0000000015");
    const std::string tail = "trailer\n<< /Size 6\n/Root 1 0 R\n/Info 5 0 R\n>>\nstartxref\n" +
                             std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
}

TEST(PdfObjects, PadLeft) {
    EXPECT_EQ(PadLeft("15", 10, '0'), "0000000015");
    // Text longer than the width comes back whole; cutting it would change the number.
    EXPECT_EQ(PadLeft("12345678901", 10, '0'), "12345678901");
}

}  // namespace
