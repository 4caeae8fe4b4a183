/*
 * Turns PDF objects into file text. An object's Write notes the stream position in Offset and then
 * emits its text, and arrays and dictionaries call Write on what they hold. The free functions
 * number objects by their place in a list and put header, cross-reference table and trailer around
 * them. The catalog has to be listed first: the trailer names object 1 as root, and PDFAddPages
 * links the page tree into the first entry. The table comes last, because it reads the offsets
 * that writing the objects leaves behind.
 */
#include "io/lib/pdf_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/stream.h"

namespace trovane {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// The cross-reference table gives an offset ten digits.
constexpr std::int64_t kMaxXrefOffset = 9'999'999'999;

}  // namespace

void PDFWriteLine(platform::TStream& Stream, const std::string& Text) {
    PDFWriteString(Stream, Text);
    PDFWriteString(Stream, "\n");
}

void PDFWriteString(platform::TStream& Stream, const std::string& Text) {
    if (!Text.empty()) Stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

std::string PadLeft(const std::string& Text, std::size_t Length, char Character) {
    if (Text.size() >= Length) return Text;
    return std::string(Length - Text.size(), Character) + Text;
}

std::string PDFNumberText(double Value) {
    if (!std::isfinite(Value)) return "0";
    char buffer[64];
    if (Value == std::trunc(Value) && std::fabs(Value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(Value));
        return buffer;
    }
    // Fractions are printed with six decimals and then trimmed: 0.5 becomes 0.500000 and ends as
    // 0.5. A tiny negative such as -0.0000001 rounds to -0.000000, is trimmed to -0 and comes out
    // as 0.
    std::snprintf(buffer, sizeof buffer, "%.6f", Value);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

std::string PDFEscapeString(const std::string& Text) {
    std::string out;
    out.reserve(Text.size() + 8);
    // UTF-16 text needs this too, as its halves can look like syntax: U+0128 is 01 28, and 28 is
    // an opening parenthesis. A raw CR would be read back as LF.
    for (const char c : Text) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string PDFEscapeName(const std::string& Name) {
    std::string out;
    out.reserve(Name.size());
    for (const char c : Name) {
        // Unsigned first: with a signed char, bytes above 127 would be negative and index outside
        // kHexDigits. A space, 32, gives b >> 4 = 2 and b & 15 = 0, so "A B" is written A#20B.
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 33 || b > 126) {
            out += '#';
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// ---- Objects ----

void TPxPDFRefObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    PDFWriteString(Stream, std::to_string(m_number) + " " + std::to_string(m_generation) + " R");
}

void TPxPDFNumericObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    PDFWriteString(Stream, PDFNumberText(m_value));
}

void TPxPDFBooleanObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    PDFWriteString(Stream, m_value ? "true" : "false");
}

void TPxPDFStringObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    std::string text(1, '(');
    text += PDFEscapeString(m_text);
    text += ')';
    PDFWriteString(Stream, text);
}

void TPxPDFNameObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    std::string text(1, '/');
    text += PDFEscapeName(m_name);
    PDFWriteString(Stream, text);
}

// m_object is declared before m_owned and so is initialised first, reading the pointer before the
// move empties Object. Refusing null here lets the containers' Write call through Get without a
// check.
TPxPDFSlot::TPxPDFSlot(TPxPDFObjectPtr Object)
    : m_object(Object.get()), m_owned(std::move(Object)) {
    if (m_object == nullptr) throw std::invalid_argument("PDF container given no object");
}

TPxPDFSlot::TPxPDFSlot(TPxPDFObject& Object) : m_object(&Object) { Object.NotOwned = true; }

void TPxPDFArrayObject::Add(TPxPDFObjectPtr Item) { m_items.emplace_back(std::move(Item)); }
void TPxPDFArrayObject::AddNotOwned(TPxPDFObject& Item) { m_items.emplace_back(Item); }

void TPxPDFArrayObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    PDFWriteString(Stream, "[");
    for (const TPxPDFSlot& item : m_items) {
        item.Get()->Write(Stream);
        // Keeps neighbouring items apart; it also follows the last one, so a box comes out as [0 0
        // 500 800 ].
        PDFWriteString(Stream, " ");
    }
    PDFWriteString(Stream, "]");
}

// Does not look for an existing Key: adding one twice writes it twice, and Find sees only the
// first. Set is the call for a key that may be there.
void TPxPDFDictionaryObject::Add(const std::string& Key, TPxPDFObjectPtr Value) {
    m_entries.emplace_back(Key, TPxPDFSlot(std::move(Value)));
}

void TPxPDFDictionaryObject::AddNotOwned(const std::string& Key, TPxPDFObject& Value) {
    m_entries.emplace_back(Key, TPxPDFSlot(Value));
}

void TPxPDFDictionaryObject::Insert(int Index, const std::string& Key, TPxPDFObjectPtr Value) {
    // An Index out of range is brought to the nearest end: -1 inserts in front, 9 in a dictionary
    // of three entries appends.
    const auto at = static_cast<std::size_t>(std::clamp(Index, 0, Count()));
    m_entries.emplace(m_entries.begin() + static_cast<std::ptrdiff_t>(at), Key,
                      TPxPDFSlot(std::move(Value)));
}

void TPxPDFDictionaryObject::Set(const std::string& Key, TPxPDFObjectPtr Value) {
    for (auto& entry : m_entries) {
        if (entry.first == Key) {
            // The entry keeps its place in the order. Value is moved from only on this path, which
            // returns, so the Add below still gets an intact pointer.
            entry.second = TPxPDFSlot(std::move(Value));
            return;
        }
    }
    Add(Key, std::move(Value));
}

TPxPDFObject* TPxPDFDictionaryObject::Find(const std::string& Key) const {
    for (const auto& entry : m_entries)
        if (entry.first == Key) return entry.second.Get();
    return nullptr;
}

void TPxPDFDictionaryObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    PDFWriteString(Stream, "<< ");
    for (const auto& [key, value] : m_entries) {
        PDFWriteString(Stream, "/" + key + " ");
        value.Get()->Write(Stream);
        PDFWriteString(Stream, "\n");
    }
    PDFWriteString(Stream, ">>");
}

TPxPDFStreamObject::TPxPDFStreamObject()
    : m_dictionary(std::make_unique<TPxPDFDictionaryObject>()) {
    m_dictionary->Add("Length", PDFNumber(0));
}

std::unique_ptr<TPxPDFStreamObject> TPxPDFStreamObject::CreateCopy(const void* Data,
                                                                   std::int64_t Length) {
    auto s = std::make_unique<TPxPDFStreamObject>();
    if (Length > 0) {
        const auto* p = static_cast<const std::uint8_t*>(Data);
        s->m_data.assign(p, p + Length);
    }
    return s;
}

// Swapping with an empty vector gives the memory back, which clear need not do. Call it after
// Write: a later Write would put Length 0 and no data.
void TPxPDFStreamObject::ReleaseData() { std::vector<std::uint8_t>().swap(m_data); }

void TPxPDFStreamObject::Write(platform::TStream& Stream) {
    Offset = Stream.Position();
    // The dictionary comes before the data, so Length has to be brought up to date first. The LF
    // before endstream is not counted in it.
    m_dictionary->Set("Length", PDFNumber(static_cast<double>(m_data.size())));
    m_dictionary->Write(Stream);
    PDFWriteString(Stream, "\nstream\n");
    if (!m_data.empty())
        Stream.WriteBuffer(m_data.data(), static_cast<std::int64_t>(m_data.size()));
    PDFWriteString(Stream, "\nendstream");
}

TPxPDFObjectPtr PDFName(const std::string& Name) {
    return std::make_unique<TPxPDFNameObject>(Name);
}
TPxPDFObjectPtr PDFNumber(double Value) { return std::make_unique<TPxPDFNumericObject>(Value); }
TPxPDFObjectPtr PDFBool(bool Value) { return std::make_unique<TPxPDFBooleanObject>(Value); }
TPxPDFObjectPtr PDFRef(std::int32_t ObjectNumber) {
    return std::make_unique<TPxPDFRefObject>(ObjectNumber, 0);
}
TPxPDFObjectPtr PDFString(const std::string& Text) {
    return std::make_unique<TPxPDFStringObject>(Text);
}

// ---- Object list and file ----

void PDFAddObject(TPxPDFObjectList& List, TPxPDFObject& Object) {
    // Appending before taking the size makes numbers 1-based: object n sits at index n - 1. The
    // list keeps a plain pointer, so Object must live until the file is written.
    List.push_back(&Object);
    Object.Number = static_cast<std::int32_t>(List.size());
}

std::unique_ptr<TPxPDFDictionaryObject> PDFAddCatalog(TPxPDFObjectList& List) {
    auto catalog = std::make_unique<TPxPDFDictionaryObject>();
    catalog->Add("Type", PDFName("Catalog"));
    PDFAddObject(List, *catalog);
    return catalog;
}

std::unique_ptr<TPxPDFDictionaryObject> PDFAddPage(TPxPDFObjectList& List, TPxPDFObjectList& Pages,
                                                   const TPxPDFDictionaryObject* Resources,
                                                   std::int32_t ContentsNumber,
                                                   std::unique_ptr<TPxPDFArrayObject> MediaBox) {
    auto page = std::make_unique<TPxPDFDictionaryObject>();
    page->Add("Type", PDFName("Page"));
    // References are built from numbers, so Resources and the content stream have to be listed
    // before this call; an unlisted object still has number 0.
    if (Resources != nullptr) page->Add("Resources", PDFRef(Resources->Number));
    page->Add("MediaBox", std::move(MediaBox));
    page->Add("Contents", PDFRef(ContentsNumber));
    PDFAddObject(List, *page);
    Pages.push_back(page.get());
    return page;
}

std::unique_ptr<TPxPDFDictionaryObject> PDFAddPages(TPxPDFObjectList& List,
                                                    TPxPDFObjectList& Pages) {
    auto tree = std::make_unique<TPxPDFDictionaryObject>();
    // Listed before the loop, because each page's Parent reference needs the tree's number.
    PDFAddObject(List, *tree);
    tree->Add("Type", PDFName("Pages"));
    auto kids = std::make_unique<TPxPDFArrayObject>();
    for (TPxPDFObject* page : Pages) {
        kids->Add(PDFRef(page->Number));
        // Add does not replace, so this function is to run once per document, after the last page.
        // Pages must hold dictionaries, as the cast is unchecked.
        static_cast<TPxPDFDictionaryObject*>(page)->Add("Parent", PDFRef(tree->Number));
    }
    tree->Add("Kids", std::move(kids));
    tree->Add("Count", PDFNumber(static_cast<double>(Pages.size())));
    if (!List.empty() && List.front() != tree.get())
        static_cast<TPxPDFDictionaryObject*>(List.front())->Add("Pages", PDFRef(tree->Number));
    return tree;
}

void PDFWriteHeader(platform::TStream& Stream) {
    PDFWriteLine(Stream, "%PDF-1.4");
    // Bytes above 127 in a comment mark the file as binary for transfer programs.
    PDFWriteLine(Stream, std::string("%\xC8\xD2\xF0\xFE"));
}

void PDFWriteObject(platform::TStream& Stream, TPxPDFObject& Object) {
    const std::int64_t start = Stream.Position();
    PDFWriteLine(Stream, std::to_string(Object.Number) + " 0 obj");
    Object.Write(Stream);
    PDFWriteString(Stream, "\n");
    PDFWriteLine(Stream, "endobj");
    // Object.Write has set Offset to the start of the body; the table needs the position of the "n
    // 0 obj" line, so it is put back afterwards.
    Object.Offset = start;
    Object.Written = true;
}

void PDFWriteObjects(platform::TStream& Stream, TPxPDFObjectList& List) {
    for (TPxPDFObject* object : List)
        if (!object->Written) PDFWriteObject(Stream, *object);
}

void PDFWriteXrefAndTrailer(platform::TStream& Stream, const TPxPDFObjectList& List,
                            const TPxPDFObject& Info, std::int64_t Base) {
    const std::int64_t xref = Stream.Position() - Base;
    const std::string size = std::to_string(List.size() + 1);
    std::string table = "xref\n0 " + size + "\n" + "0000000000 65535 f \n";
    table.reserve(table.size() + List.size() * 20);
    for (const TPxPDFObject* object : List) {
        const std::int64_t offset = object->Offset - Base;
        // More than ten digits would break the fixed width of an entry. Nothing of the table has
        // been written yet when this throws.
        if (offset < 0 || offset > kMaxXrefOffset)
            throw std::length_error("PDF document too large for its cross-reference table");
        // An entry is 20 bytes: ten digits, then ten more characters with the LF. The header takes
        // 15 bytes, so an object right behind it gets 0000000015 00000 n.
        table += PadLeft(std::to_string(offset), 10, '0') + " 00000 n \n";
    }
    table += "trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + std::to_string(Info.Number) +
             " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    PDFWriteString(Stream, table);
}

}  // namespace trovane
