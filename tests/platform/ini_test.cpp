/*
 * Checks the INI reader and writer by putting exact bytes in a file, calling the API and comparing
 * either the returned value or the whole file text. The free functions take the file name on each
 * call, while TIniFile holds it and adds typed values, deletion and listing. Both work on the same
 * file on disk, so tests mix them with direct edits made through the fixture.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_kit.h"

using namespace trovane::platform;

namespace {
namespace fs = std::filesystem;

// Gives each test its own folder and a file name in it. The file itself does not exist until put()
// or a write call makes it.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        m_file = (m_dir / "settings.ini").string();
    }

    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next call reads it. Binary mode keeps CR LF as given.
    void put(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
    std::string get() const {
        std::ifstream f(m_file, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    const trovane::testkit::TempFolder m_folder{"ini"};
    // Members are initialised in declaration order, so this must stay below m_folder, which it
    // reads.
    const fs::path m_dir = m_folder.path();
    std::string m_file;
};
}  // namespace

TEST_F(IniTest, ReadRules) {
    put("; comment=x\r\n"
        "[Main]\r\n"
        "  Width  =  640  \r\n"
        "Quoted=\"  padded  \"\r\n"
        "Single=' x '\r\n"
        "Mixed=\"x'\r\n"
        "OneQuote=\"\r\n"
        "Inner=a \"b\" c\r\n"
        "Empty=\r\n"
        "Bare\r\n"
        "Eq=a=b\r\n"
        "[ other ]\r\n"
        "width=1\r\n"
        "[main]\r\n"
        "Late=1\r\n");
    // Names match without regard to case or outer blanks, in the file and in the query alike, so "
    // Other " finds "[ other ]". One matching pair of quotes is removed and the blanks inside it
    // stay; a lone or mixed quote is kept as text. A line splits at its first '=', so "Eq=a=b"
    // gives "a=b". A key with an empty value, or with no '=', returns an empty string and not the
    // default.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } kCases[] = {
        {"MAIN", "width", "640"},       {"Main", "Quoted", "  padded  "},
        {"Main", "Single", " x "},      {"Main", "Mixed", "\"x'"},
        {"Main", "OneQuote", "\""},     {"Main", "Inner", "a \"b\" c"},
        {"Main", "Empty", ""},          {"Main", "Bare", ""},
        {"Main", "Eq", "a=b"},          {" Other ", " WIDTH ", "1"},
        {"Main", "Missing", "<def>"},   {"Nowhere", "Width", "<def>"},
        {"Main", "; comment", "<def>"},  // a comment is no key
        {"Main", "Late", "<def>"},       // a repeated section is not searched
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<def>", m_file), c.value);
    }
    EXPECT_EQ(GetPrivateProfileString("Main", "Width", "<def>", m_file + ".missing"), "<def>");
}

TEST_F(IniTest, ValuesAreCutAt2047Characters) {
    const std::string big(3000, 'v');
    put("[S]\nPlain=" + big + "\nQuoted=\"" + std::string(2047, 'q') + "\"\n");
    EXPECT_EQ(GetPrivateProfileString("S", "Plain", "", m_file), big.substr(0, 2047));
    // With its quotes this value is 2049 characters long, yet all 2047 inner ones come back: the
    // quotes go first and the cut comes after.
    EXPECT_EQ(GetPrivateProfileString("S", "Quoted", "", m_file), std::string(2047, 'q'));
}

TEST_F(IniTest, WriteKeepsEveryOtherLine) {
    put("; settings\n"
        "[A]\n"
        "x = 1 ; note\n"
        "y=2\n"
        "\n"
        "; about B\n"
        "[B]\n"
        "z=3\n");
    ASSERT_TRUE(
        WritePrivateProfileString("a", "Y", "20", m_file));  // replaced in place, spelling kept
    ASSERT_TRUE(WritePrivateProfileString("A", "new", "n", m_file));  // after the last key of A
    ASSERT_TRUE(WritePrivateProfileString("C", "k", "", m_file));     // new section at the end
    // The spaces and the note on the x line survive, since only the line being set is rewritten.
    // The new key lands before the blank line and the comment that lead into B, and the new
    // section gets a blank line of its own in front.
    EXPECT_EQ(get(),
              "; settings\n"
              "[A]\n"
              "x = 1 ; note\n"
              "y=20\n"
              "new=n\n"
              "\n"
              "; about B\n"
              "[B]\n"
              "z=3\n"
              "\n"
              "[C]\n"
              "k=\n");
}

TEST_F(IniTest, NewKeyGoesBeforeBlankSeparator) {
    put("[A]\r\nx=1\r\n\r\n[B]\r\nz=3");  // CR LF and no final line end
    ASSERT_TRUE(WritePrivateProfileString("A", "y", "2", m_file));
    // A write stores the whole file with LF line ends and ends the last line, even where the input
    // had CR LF or no final line end.
    EXPECT_EQ(get(), "[A]\nx=1\ny=2\n\n[B]\nz=3\n");
    EXPECT_EQ(GetPrivateProfileString("B", "z", "", m_file), "3");
}

TEST_F(IniTest, CreatesFileButNotFolder) {
    fs::remove(m_file);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", m_file));
    // The first section of a new file gets no blank line before it, unlike one added after
    // existing text.
    EXPECT_EQ(get(), "[S]\nk=v\n");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", (m_dir / "no" / "x.ini").string()));
}

TEST_F(IniTest, LineBreaksInValuesDoNotAddLines) {
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "first\n[Evil]\nx=1", m_file));
    // The value is cut at the first line break, so the text after it can neither open a section
    // nor add a key.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", m_file), "first");
    EXPECT_EQ(GetPrivateProfileString("Evil", "x", "none", m_file), "none");
    EXPECT_FALSE(WritePrivateProfileString("S", "", "v", m_file));
    // Written out, this would be "a=b=v", which reads back as key "a" with value "b=v", so a key
    // holding '=' is refused, as is an empty one.
    EXPECT_FALSE(WritePrivateProfileString("S", "a=b", "v", m_file));
}

TEST_F(IniTest, WriteKeepsPermissionsAndFollowsLinks) {
    put("[S]\nk=1\n");
    ::chmod(m_file.c_str(), 0640);
    const std::string link = (m_dir / "link.ini").string();
    fs::create_symlink(m_file, link);
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(get(), "[S]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    // The mask keeps just the permission bits, because st_mode holds the file type as well.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    int files = 0;
    // symlink_status does not follow links, so link.ini is not counted and settings.ini is the one
    // regular file expected.
    for (const auto& e : fs::directory_iterator(m_dir))
        files += fs::is_regular_file(e.symlink_status()) ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(IniTest, ReadsSeeOutsideChanges) {
    put("[S]\nk=1\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", m_file), "1");
    // This goes around the API, so the next read passes only if it goes by the file as it is now
    // and not by an earlier parse.
    put("[S]\nk=22\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", m_file), "22");
    fs::remove(m_file);
    EXPECT_EQ(GetPrivateProfileString("S", "k", "gone", m_file), "gone");
}

TEST_F(IniTest, DeleteKeyAndSection) {
    put("[A]\nx=1\ny=2\n\n[B]\nz=3\n\n[C]\nw=4\n");
    TIniFile ini(m_file);
    ini.DeleteKey("A", "X");
    EXPECT_FALSE(ini.ValueExists("A", "x"));
    EXPECT_TRUE(ini.ValueExists("A", "y"));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    // Erasing B takes the blank line after it too, which leaves a single blank line between A and
    // C.
    EXPECT_EQ(get(), "[A]\ny=2\n\n[C]\nw=4\n");
    // Deleting from a section that is not there leaves the file text as it was.
    ini.DeleteKey("Nope", "x");
    ini.EraseSection("Nope");
    EXPECT_EQ(get(), "[A]\ny=2\n\n[C]\nw=4\n");
}

TEST_F(IniTest, IniFileTypedValues) {
    put("[N]\nHex=$1F\nHex2=0x20\nBad=12a\nBoolTwo=2\nFloat=2.5\nBadFloat=2,5\n");
    TIniFile ini(m_file);
    EXPECT_EQ(ini.FileName(), m_file);
    EXPECT_EQ(ini.ReadInteger("N", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("N", "Hex2", 0), 32);
    // "12a" starts with digits, but the whole text must be a number, so the default 7 comes back.
    // "2,5" below fails the same way, as the decimal separator is a point.
    EXPECT_EQ(ini.ReadInteger("N", "Bad", 7), 7);
    EXPECT_TRUE(ini.ReadBool("N", "BoolTwo", false));
    EXPECT_TRUE(ini.ReadBool("N", "Missing", true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Float", 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "BadFloat", 9), 9);
    ini.WriteBool("W", "b", true);
    ini.WriteInteger("W", "i", -5);
    ini.WriteFloat("W", "f", 0.1);
    ini.WriteString("W", "s", "\"q\"");
    EXPECT_EQ(ini.ReadString("W", "b", ""), "1");
    EXPECT_EQ(ini.ReadInteger("W", "i", 0), -5);
    EXPECT_EQ(ini.ReadString("W", "f", ""), "0.1");
    // The quotes are written as they stand, and the read then strips them as a matching pair.
    EXPECT_EQ(ini.ReadString("W", "s", ""), "q");
}

TEST_F(IniTest, Enumeration) {
    // The first three bytes are a UTF-8 byte order mark, which must be skipped for "[First]" to be
    // seen as a header. "A=3" repeats "a" in another case, "[first]" repeats a section, and ";c=4"
    // and "=5" hold no key, so none of these shows up in the lists.
    put("\xEF\xBB\xBF[First]\na=1\nB=2\nA=3\n;c=4\n=5\n\n[Second]\n[first]\nz=1\n");
    TIniFile ini(m_file);
    std::vector<std::string> v;
    ini.ReadSections(v);
    EXPECT_EQ(v, (std::vector<std::string>{"First", "Second"}));
    ini.ReadSection("FIRST", v);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "B"}));
    ini.ReadSectionValues("first", v);
    EXPECT_EQ(v, (std::vector<std::string>{"a=1", "B=2"}));
    // The vector still holds two entries here, so an empty section must clear it and not just add
    // nothing.
    ini.ReadSection("Second", v);
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(ini.SectionExists("second"));
    ini.ReadSection("Missing", v);
    EXPECT_TRUE(v.empty());
}

TEST_F(IniTest, ManyWritesKeepEveryKey) {
    TIniFile ini(m_file);
    // Writes rotate through three sections, 100 keys each, so most keys are inserted in the middle
    // of the file. The reads use lower-case names and the default -1, which no key holds, so a
    // lost key shows at once.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(ini.WriteInteger("Sec" + std::to_string(i % 3), "Key" + std::to_string(i), i));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(ini.ReadInteger("sec" + std::to_string(i % 3), "key" + std::to_string(i), -1), i);
}
