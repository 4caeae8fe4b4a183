#pragma once
// A small write-only model of PDF 1.4 objects (references, numbers, booleans, strings, names,
// arrays, dictionaries and streams) that serialise themselves as PDF text, and the routines
// that number a list of them and write a whole file: header, objects, cross-reference table
// and trailer. Lines end with LF; numbers are decimal.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"

namespace trovane {

namespace platform {
class TStream;
}

class TPxPDFObject : public platform::TObject {
public:
    // 1-based number once listed in a document's object list; 0 for direct objects.
    std::int32_t Number = 0;
    // Where the object's text starts in the output; for a listed object its "n 0 obj" line.
    // 64 bits: a document past 2 GB keeps correct offsets (the table has ten digits).
    std::int64_t Offset = 0;
    // An array or dictionary holding an object with this flag set does not free it.
    bool NotOwned = false;
    // Set once a listed object has been written, so that a document writing its objects as
    // they come does not write one twice.
    bool Written = false;

    // Stores the stream position in Offset, then writes the object's text.
    virtual void Write(platform::TStream& Stream) = 0;
};

using TPxPDFObjectPtr = std::unique_ptr<TPxPDFObject>;

class TPxPDFRefObject : public TPxPDFObject {
public:
    TPxPDFRefObject(std::int32_t ObjectNumber, std::int32_t Generation)
        : m_number(ObjectNumber), m_generation(Generation) {}
    void Write(platform::TStream& Stream) override;

private:
    std::int32_t m_number;
    std::int32_t m_generation;
};

class TPxPDFNumericObject : public TPxPDFObject {
public:
    explicit TPxPDFNumericObject(double Value) : m_value(Value) {}
    double Value() const { return m_value; }
    void Write(platform::TStream& Stream) override;

private:
    double m_value;
};

class TPxPDFBooleanObject : public TPxPDFObject {
public:
    explicit TPxPDFBooleanObject(bool Value) : m_value(Value) {}
    void Write(platform::TStream& Stream) override;

private:
    bool m_value;
};

// A literal string of bytes, written between parentheses with the PDF escapes.
class TPxPDFStringObject : public TPxPDFObject {
public:
    explicit TPxPDFStringObject(std::string Text) : m_text(std::move(Text)) {}
    const std::string& Text() const { return m_text; }
    void Write(platform::TStream& Stream) override;

private:
    std::string m_text;
};

class TPxPDFNameObject : public TPxPDFObject {
public:
    explicit TPxPDFNameObject(std::string Name) : m_name(std::move(Name)) {}
    const std::string& Name() const { return m_name; }
    void Write(platform::TStream& Stream) override;

private:
    std::string m_name;
};

// What arrays and dictionaries hold: an owned object, or one that is only referred to (its
// NotOwned flag set; its owner keeps it alive).
class TPxPDFSlot {
public:
    explicit TPxPDFSlot(TPxPDFObjectPtr Object);
    explicit TPxPDFSlot(TPxPDFObject& Object);
    TPxPDFObject* Get() const { return m_object; }

private:
    TPxPDFObject* m_object = nullptr;
    TPxPDFObjectPtr m_owned;
};

class TPxPDFArrayObject : public TPxPDFObject {
public:
    TPxPDFArrayObject() = default;
    void Add(TPxPDFObjectPtr Item);
    // Held without being owned: Item's NotOwned flag is set.
    void AddNotOwned(TPxPDFObject& Item);
    int Count() const { return static_cast<int>(m_items.size()); }
    TPxPDFObject* Item(int Index) const { return m_items[static_cast<std::size_t>(Index)].Get(); }
    void Write(platform::TStream& Stream) override;

private:
    std::vector<TPxPDFSlot> m_items;
};

class TPxPDFDictionaryObject : public TPxPDFObject {
public:
    TPxPDFDictionaryObject() = default;
    // Entries keep their insertion order; keys are written without escaping.
    void Add(const std::string& Key, TPxPDFObjectPtr Value);
    void AddNotOwned(const std::string& Key, TPxPDFObject& Value);
    void Insert(int Index, const std::string& Key, TPxPDFObjectPtr Value);
    // Replaces the value of Key (the old one freed unless not owned), or adds the entry.
    void Set(const std::string& Key, TPxPDFObjectPtr Value);
    TPxPDFObject* Find(const std::string& Key) const;
    int Count() const { return static_cast<int>(m_entries.size()); }
    const std::string& Key(int Index) const {
        return m_entries[static_cast<std::size_t>(Index)].first;
    }
    TPxPDFObject* Value(int Index) const {
        return m_entries[static_cast<std::size_t>(Index)].second.Get();
    }
    void Write(platform::TStream& Stream) override;

private:
    std::vector<std::pair<std::string, TPxPDFSlot>> m_entries;
};

class TPxPDFStreamObject : public TPxPDFObject {
public:
    // An empty stream whose dictionary holds "Length" 0.
    TPxPDFStreamObject();
    static std::unique_ptr<TPxPDFStreamObject> CreateCopy(const void* Data, std::int64_t Length);

    TPxPDFDictionaryObject& Dictionary() { return *m_dictionary; }
    std::vector<std::uint8_t>& Data() { return m_data; }
    std::int64_t Length() const { return static_cast<std::int64_t>(m_data.size()); }
    // Frees the data once written (a document writing its pages as they come).
    void ReleaseData();
    // "Length" becomes the data length, then dictionary, "stream", data, "endstream".
    void Write(platform::TStream& Stream) override;

private:
    std::vector<std::uint8_t> m_data;
    std::unique_ptr<TPxPDFDictionaryObject> m_dictionary;
};

// Shorthands for the direct objects a document is built of.
TPxPDFObjectPtr PDFName(const std::string& Name);
TPxPDFObjectPtr PDFNumber(double Value);
TPxPDFObjectPtr PDFBool(bool Value);
TPxPDFObjectPtr PDFRef(std::int32_t ObjectNumber);
TPxPDFObjectPtr PDFString(const std::string& Text);

// The indirect objects of a document in number order (not owned: the document owns them).
using TPxPDFObjectList = std::vector<TPxPDFObject*>;

// Text and one LF / text alone, the bytes as they are.
void PDFWriteLine(platform::TStream& Stream, const std::string& Text);
void PDFWriteString(platform::TStream& Stream, const std::string& Text);
// Text with Character put before it until it is Length long.
std::string PadLeft(const std::string& Text, std::size_t Length, char Character);
// The decimal text of a PDF number: integral values without a decimal point, others in
// fixed notation (PDF has no exponents).
std::string PDFNumberText(double Value);
// The escaped forms of a literal string (without its parentheses) and of a name (without "/").
std::string PDFEscapeString(const std::string& Text);
std::string PDFEscapeName(const std::string& Name);

// Appends Object; its Number becomes the list's new count.
void PDFAddObject(TPxPDFObjectList& List, TPxPDFObject& Object);
// A new dictionary /Type /Catalog, listed. The caller owns it.
std::unique_ptr<TPxPDFDictionaryObject> PDFAddCatalog(TPxPDFObjectList& List);
// A new page dictionary (Type, Resources when given, MediaBox, Contents), listed and appended
// to Pages. The caller owns it.
std::unique_ptr<TPxPDFDictionaryObject> PDFAddPage(TPxPDFObjectList& List, TPxPDFObjectList& Pages,
                                                   const TPxPDFDictionaryObject* Resources,
                                                   std::int32_t ContentsNumber,
                                                   std::unique_ptr<TPxPDFArrayObject> MediaBox);
// The page tree: listed, Kids and Count of Pages, each page's Parent, the catalog (the first
// listed object) linked to it. The caller owns it.
std::unique_ptr<TPxPDFDictionaryObject> PDFAddPages(TPxPDFObjectList& List,
                                                    TPxPDFObjectList& Pages);

void PDFWriteHeader(platform::TStream& Stream);
// Writes every listed object not yet written, in list order.
void PDFWriteObjects(platform::TStream& Stream, TPxPDFObjectList& List);
// Writes one listed object ("n 0 obj" ... "endobj"); its Offset becomes the line's position.
void PDFWriteObject(platform::TStream& Stream, TPxPDFObject& Object);
// Offsets in the table count from Base, the stream position of the header (a document
// written into a stream after other data).
void PDFWriteXrefAndTrailer(platform::TStream& Stream, const TPxPDFObjectList& List,
                            const TPxPDFObject& Info, std::int64_t Base = 0);

}  // namespace trovane
