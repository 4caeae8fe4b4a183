/*
 * Checks how the program reads its language files, from single bytes up to the German file that is
 * built in. Tables of input and expected output cover the conversion between code page 1252 and
 * UTF-8, the splitting of semicolon lists and the parsing of keys such as btnStart.Caption. The
 * folder tests write small .lng files into a temporary folder, scan it and then apply a language
 * by name, collecting the texts that reach the callback. The last group writes the built-in German
 * file to such a folder and reads it back through the profile functions, checking its sections,
 * encoding, list lengths and captions.
 */
#include "app/langs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cp1252.h"
#include "app/german_lng.h"
#include "platform/ini.h"
#include "platform/rtl.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Gives the tests a temporary folder whose path is a string ending in a slash, so that a file name
// can be appended directly.
class LangFolder : public testing_files::TempFolder {
protected:
    // The TempFolder:: prefix is needed: a bare Dir() would call this method again without end.
    std::string Dir() const { return TempFolder::Dir().string() + "/"; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Dir() + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it. Binary mode keeps the \r\n and the code page bytes as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Turns the list with its separate Count into a vector that can be compared as a whole. Entries of
// Items from Count on are not part of the result, so they are left out.
std::vector<std::string> SplitToVector(const std::string& s) {
    TItems_string list;
    SplitList(s, list);
    return {list.Items.begin(), list.Items.begin() + list.Count};
}

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    // Byte 0 is left out. The counter is an int because an unsigned char could never reach 256 and
    // the loop would not end.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

// Between 0x80 and 0x9F the code page has printable characters where Latin-1 has control codes, so
// a plain copy of the byte value would be wrong there: 0x80 is the euro sign, U+20AC. Each row is
// checked in both directions.
TEST(Cp1252, DecodesAndEncodesTheSpecialRange) {
    const struct {
        const char* cp1252;
        const char* utf8;
    } kCases[] = {
        {"\xE4\xF6\xFC\xDF", "äöüß"},
        {"\x80", "€"},
        {"\x84Zitat\x93", "„Zitat“"},
        {"\x96", "–"},
        {"\x9F", "Ÿ"},
        {"\x81", "\xC2\x81"},  // undefined in the code page: the C1 control
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

// A well-formed character without a place in the code page gives one question mark, however many
// bytes it has: the four-byte emoji in the second row becomes a single one. A broken sequence must
// not swallow the valid byte after it, so the "(" behind \xC3 survives. \xFF and \xFE cannot start
// a sequence and count separately.
TEST(Cp1252, UnmappableAndMalformedUtf8BecomeQuestionMarks) {
    const struct {
        std::string utf8;
        std::string cp1252;
    } kCases[] = {
        {"Ω", "?"},
        {"a😀b", "a?b"},
        {"\xC3", "?"},          // truncated sequence at the end
        {"\xC3(x", "?(x"},      // lead byte without continuation
        {"\xC0\xAF", "?"},      // overlong "/"
        {"\xED\xA0\x80", "?"},  // UTF-16 surrogate
        {"\xFF\xFE", "??"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.cp1252);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

// Blanks are trimmed from the whole value, not from the parts: "  x ; y  " becomes "x ; y" and
// then "x " and " y". A separator at the start of what remains ends the splitting, and the rest is
// kept as one part: after "a" is taken from "a;;b", the remainder ";b" stays whole.
TEST(SplitList, SplitsAtSemicolonsUntilAnEmptyPart) {
    const struct {
        const char* value;
        std::vector<std::string> parts;
    } kCases[] = {
        {"a;b;c", {"a", "b", "c"}},  {"a;;b", {"a", ";b"}}, {";a;b", {";a;b"}},
        {"a;b;", {"a", "b"}},        {"   ", {}},           {"", {}},
        {"  x ; y  ", {"x ", " y"}}, {"one", {"one"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SplitToVector(c.value), c.parts);
    }
}

TEST(SplitList, KeepsTheFirstFiftyParts) {
    std::string value;
    // Sixty parts, "1;" to "60;", are ten more than the list takes. The surplus is dropped from
    // the end, so the last part kept is "50".
    for (int i = 1; i <= 60; ++i) value += std::to_string(i) + ";";
    const auto parts = SplitToVector(value);
    ASSERT_EQ(parts.size(), 50u);
    EXPECT_EQ(parts.front(), "1");
    EXPECT_EQ(parts.back(), "50");
}

// A key is either a bare property, which leaves Component empty, or one component and one property
// joined by a dot. An empty component or a second dot makes it invalid. The component keeps its
// spelling; the property is matched in any case.
TEST(ParseLangKey, UnderstandsCaptionHintAndItemsInAnyCase) {
    const struct {
        const char* key;
        bool ok;
        const char* component;
        TLangProperty property;
    } kCases[] = {
        {"Caption", true, "", lpCaption},
        {"CAPTION", true, "", lpCaption},
        {"Title", false, "", lpCaption},
        {"btnStart.Caption", true, "btnStart", lpCaption},
        {"Label18.HINT", true, "Label18", lpHint},
        {"cmbTIF.items", true, "cmbTIF", lpItems},
        {"btnStart.Width", false, "", lpCaption},
        {"a.Caption.x", false, "", lpCaption},
        {".Caption", false, "", lpCaption},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        TLangText text;
        ASSERT_EQ(ParseLangKey(c.key, "v", text), c.ok);
        // For a refused key the component and property in the table are mere fillers and are not
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(text.Component, c.component);
        EXPECT_EQ(text.Property, c.property);
        EXPECT_EQ(text.Value, "v");
    }
}

// The name is the file name without its extension, in the case found on disk. The file called
// "lng" has no extension and is passed over, and subfolders are not entered. Ignoring case puts
// "english" before "German"; a comparison by bytes would reverse them, since "G" is 0x47 and "e"
// is 0x65.
TEST_F(LangFolder, ScanFindsLngFilesInAnyCaseSortedByName) {
    Write("German.LNG", "[fMain]\r\n");
    Write("english.lng", "");
    Write("notes.txt", "");
    Write("lng", "");
    fs::create_directory(Dir() + "sub");
    Write("sub/inner.lng", "");

    TLangs langs;
    EXPECT_EQ(langs.Language, "original");
    langs.ScanFolder(Dir().substr(0, Dir().size() - 1));  // without its trailing "/"
    ASSERT_EQ(langs.Items.size(), 2u);
    EXPECT_EQ(langs.Items[0].Name, "english");
    EXPECT_EQ(langs.Items[1].Name, "German");
    EXPECT_EQ(langs.Items[1].FileName, Dir() + "German.LNG");
    const TLang* found = langs.Find("german");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name, "German");

    // A scan replaces the earlier result, so a folder that does not exist leaves an empty list,
    // not the two old entries.
    langs.ScanFolder(Dir() + "missing");
    EXPECT_TRUE(langs.Items.empty());
}

// Width and btnStart.Left are not understood and never reach the callback, and the [fLog] section
// is not touched when fMain is asked for. Quotes around values are gone by the time the callback
// sees them.
TEST_F(LangFolder, ApplyPassesTheUnderstoodKeysInFileOrder) {
    Write("demo.lng",
          "[fMain]\r\nCaption=\"Fenster\"\r\nbtnStart.Caption=\"Los\"\r\nWidth=5\r\n"
          "Label18.Hint=\"nie\"\r\ncmbTIF.Items=\"a;b\"\r\nbtnStart.Left=3\r\n"
          "[fLog]\r\nCaption=Protokoll\r\n");
    TLangs langs;
    langs.ScanFolder(Dir());
    std::vector<std::string> seen;
    langs.Apply("DEMO", "fmain", [&](const TLangText& t) {
        // The property is recorded as its number: 0 for a caption, 1 for a hint, 2 for items.
        seen.push_back(t.Component + "|" + std::to_string(t.Property) + "|" + t.Value);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"|0|Fenster", "btnStart|0|Los", "Label18|1|nie",
                                              "cmbTIF|2|a;b"}));
    // Language takes the name as the caller spelled it, not as the file is called.
    EXPECT_EQ(langs.Language, "DEMO");
}

TEST_F(LangFolder, ApplyOriginalOrUnknownNamesChangeNothing) {
    Write("demo.lng", "[fMain]\r\nCaption=\"Fenster\"\r\n");
    TLangs langs;
    langs.ScanFolder(Dir());
    // Set to a value other than "original", so that the two calls below can be told apart: asking
    // for the original leaves Language alone, while an unknown name resets it.
    langs.Language = "demo";
    int calls = 0;
    const auto count = [&](const TLangText&) { ++calls; };

    langs.Apply("ORIGINAL", "fMain", count);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(langs.Language, "demo");

    langs.Apply("french", "fMain", count);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(langs.Language, "original");
}

// Language is set even if no text was applied, be it for want of the section or of the file.
TEST_F(LangFolder, ApplyOfAVanishedFileOrMissingSectionStillSetsTheLanguage) {
    const std::string path = Write("demo.lng", "[fMain]\r\nCaption=\"Fenster\"\r\n");
    TLangs langs;
    langs.ScanFolder(Dir());
    int calls = 0;
    langs.Apply("demo", "fView", [&](const TLangText&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(langs.Language, "demo");

    fs::remove(path);
    // Put back first, as the earlier call already left "demo" here and the last check would
    // otherwise prove nothing.
    langs.Language = "original";
    langs.Apply("demo", "fMain", [&](const TLangText&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(langs.Language, "demo");
}

// An exception from the callback ends the handling of that key and does not leave Apply. Key b
// throws, c is still delivered, and the values add up to "13".
TEST_F(LangFolder, AFailingTextSkipsOnlyThatKey) {
    Write("demo.lng", "[fMain]\r\na.Caption=1\r\nb.Caption=2\r\nc.Caption=3\r\n");
    TLangs langs;
    langs.ScanFolder(Dir());
    std::string applied;
    langs.Apply("demo", "fMain", [&](const TLangText& t) {
        if (t.Component == "b") throw std::runtime_error("refused");
        applied += t.Value;
    });
    EXPECT_EQ(applied, "13");
    EXPECT_EQ(langs.Language, "demo");
}

// ---- the built-in German file ----

class GermanFile : public LangFolder {
protected:
    // The bytes go to disk because the profile functions and ReadLangSection work on a path.
    void SetUp() override {
        LangFolder::SetUp();
        m_path = Write("german.lng", std::string(GermanLanguageFile()));
    }
    std::string Value(const std::string& section, const std::string& key) const {
        // The fallback text makes an absent key differ from one with an empty value. Split as a
        // list it counts as one entry, which matches none of the lengths expected below.
        return platform::GetPrivateProfileString(section, key, "<missing>", m_path);
    }
    std::string m_path;
};

TEST_F(GermanFile, HoldsTheSevenSectionsInOrderAndOnlyUnderstoodKeys) {
    EXPECT_EQ(platform::GetPrivateProfileSectionNames(m_path),
              (std::vector<std::string>{"fMain", "fAbout", "fDialog1", "fAdditional", "fView",
                                        "fLog", "fAdd_folder"}));
    for (const auto& section : platform::GetPrivateProfileSectionNames(m_path)) {
        SCOPED_TRACE(section);
        const auto keys = platform::GetPrivateProfileKeys(section, m_path);
        // ReadLangSection returns the understood keys, so equal sizes mean that none was dropped.
        EXPECT_EQ(ReadLangSection(m_path, section).size(), keys.size());
        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            EXPECT_FALSE(platform::Trim(Value(section, key)).empty());
        }
    }
}

TEST_F(GermanFile, IsWindows1252Text) {
    const std::string_view bytes = GermanLanguageFile();
    // The literal is split because a hex escape takes in as many hex digits as follow: the "e" of
    // "en" would become part of \xDF.
    EXPECT_NE(bytes.find("Schlie\xDF"
                         "en"),
              std::string_view::npos);
    EXPECT_EQ(bytes.find("\xC3"), std::string_view::npos);  // no UTF-8 lead byte of ä ö ü ß
    EXPECT_EQ(Cp1252ToUtf8(Value("fMain", "Resize1.Caption")), "Größe ändern");
    EXPECT_EQ(Cp1252ToUtf8(Value("fLog", "Label9.Caption")),
              "ist bereits vorhanden. Überschreiben?");
}

// The lengths are counted with SplitList itself, so an empty entry in the middle also shows up:
// "a;;b;c" would give two parts instead of four.
TEST_F(GermanFile, EntryListsKeepTheWindowsCounts) {
    const struct {
        const char* section;
        const char* key;
        int count;
    } kLists[] = {
        {"fMain", "cmbResize.Items", 4},
        {"fMain", "cmbResizeHeight.Items", 2},
        {"fMain", "cmbResizeWidth.Items", 2},
        {"fMain", "cmbColors.Items", 11},
        {"fMain", "cmbJP2.Items", 3},
        {"fMain", "cmbJPG.Items", 3},
        {"fMain", "cmbPDF.Items", 5},
        {"fMain", "cmbTIF.Items", 8},
        {"fAdditional", "cmbJPGColor.Items", 5},
        {"fAdditional", "cmbColorRes.Items", 9},
        {"fAdditional", "cmbPDFCompressioin.Items", 5},
        {"fAdditional", "cmbTIFCompressioin.Items", 8},
    };
    for (const auto& c : kLists) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SplitToVector(Value(c.section, c.key)).size(), static_cast<std::size_t>(c.count));
    }
}

// The values are compared exactly. The tags that end in a colon have no closing bracket, while
// <Erw> and <Dateiname> are complete.
TEST_F(GermanFile, RenameTagsAndPageWord) {
    const struct {
        const char* key;
        const char* value;
    } kTags[] = {
        {"Label11.Caption", "<Zeit:"},      {"Label12.Caption", "<Datum:"},
        {"Label13.Caption", "<Seite:"},     {"Label14.Caption", "<Erw>"},
        {"Label15.Caption", "<Dateiname>"}, {"Label16.Caption", "seite"},
    };
    for (const auto& c : kTags) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Value("fAdditional", c.key), c.value);
    }
}

// The advanced window finds a page by its trimmed group caption; the action list tells its
// items apart by the English command keywords after a run of three blanks.
TEST_F(GermanFile, CaptionsTheWindowsLogicRestsOn) {
    std::set<std::string> pages;
    for (const char* gb : {"gbJPG", "gbGIF", "gbPNG", "gbBMP", "gbTIF", "gbPCX", "gbTGA", "gbJP2",
                           "gbPDF", "gbMultipageSettings", "gbOutputColor", "gbOutputDpi",
                           "gbAlphaChannel", "gbIPTC", "gbEXIF", "gbModifyFileName"}) {
        pages.insert(platform::Trim(Value("fAdditional", std::string(gb) + ".Caption")));
    }
    // The set drops duplicates, so two groups with the same trimmed caption would leave 15 entries
    // and one page could not be told from the other.
    EXPECT_EQ(pages.size(), 16u);

    for (const char* item : {"Rotate1", "Mirror1", "Resize1", "Brightness1", "Contrast1", "Blur1",
                             "Sharpen1", "Textwatermark1"}) {
        SCOPED_TRACE(item);
        const std::string caption =
            platform::LowerCase(Value("fMain", std::string(item) + ".Caption"));
        // Three blanks inside a caption could be taken for the run that precedes the command.
        EXPECT_EQ(caption.find("   "), std::string::npos);
        for (const char* keyword : {"rotate", "mirror", "resize", "blur", "brightness", "contrast",
                                    "sharpen", "text_watermark", "border"}) {
            EXPECT_EQ(caption.find(keyword), std::string::npos) << keyword;
        }
    }
}

}  // namespace
}  // namespace trovane
