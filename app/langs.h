#pragma once
// The language files and the list of languages (TLangs).

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Language files: INI texts in Windows-1252 with one section per window (named by the form
// name, "fMain", "fLog", ...). A key is "Caption" for the window's own caption, or
// "<component>.<Property>" with Caption, Hint or Items; an Items value lists a combo box's
// entries separated by ";". This side reads and parses; app/ui/lang_apply puts the texts on
// the widgets.
namespace trovane {

// The name that stands for the windows' own texts.
inline constexpr const char* kOriginalLanguage = "original";

struct TLang {
    std::string Name;      // file name without its ".lng"
    std::string FileName;  // full path
};

// A list holds at most this many parts; parts past it are dropped.
inline constexpr int kMaxListParts = 50;

struct TItems_string {
    std::int32_t Count = 0;
    // Parts 1..Count are Items[0]..Items[Count - 1].
    std::array<std::string, kMaxListParts> Items;
};

// Splits an entry list at ";". Blanks around the whole value are dropped, parts keep theirs;
// an empty part ends the splitting and the rest, from its ";" on, is the last part whole
// ("a;;b" gives "a" and ";b"; ";a;b" gives one part).
void SplitList(const std::string& S, TItems_string& List);

enum TLangProperty : std::uint8_t { lpCaption, lpHint, lpItems };

// One understood key of a section. An empty Component is the window itself (only with
// lpCaption). Component keeps the file's spelling: names compare without regard to case.
struct TLangText {
    std::string Component;
    TLangProperty Property = lpCaption;
    std::string Value;  // Windows-1252 bytes, quotes removed
};

// Parses one key; false for a key that reaches nothing (a bare key other than "Caption",
// an unknown property, an empty component name).
bool ParseLangKey(const std::string& Key, const std::string& Value, TLangText& Text);

// The understood keys of a section in file order; a missing file or section gives none, and
// a failure while reading keeps what was read before it.
std::vector<TLangText> ReadLangSection(const std::string& FileName, const std::string& Section);

class TLangs {
public:
    TLangs();

    std::vector<TLang> Items;
    std::string Language = kOriginalLanguage;

    // Replaces Items by the "*.lng" files of Folder ("" is the current folder), in the order
    // the folder lists them; the extension matches in any case.
    void ScanFolder(const std::string& Folder);

    // The first entry whose name matches LangName without regard to case; nullptr when none.
    const TLang* Find(const std::string& LangName) const;

    // Applies section Section of language LangName through apply_text, once per understood
    // key in file order. "original" (any case) does nothing at all; a name that is not among
    // Items sets Language to "original" and applies nothing; otherwise Language := LangName,
    // also when the file has vanished or lacks the section. An exception out of apply_text
    // skips that key only.
    void Apply(const std::string& LangName, const std::string& Section,
               const std::function<void(const TLangText&)>& apply_text);
};

// The program's one language list; the main window resets it at creation.
extern TLangs Langs;

}  // namespace trovane
