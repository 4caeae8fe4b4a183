/*
 * Checks the output names built from a source path, a set of naming settings and one fixed moment,
 * by comparing whole strings. BuildOutputName is tested for ordinary targets, BuildPageOutputName
 * for pages that go to files of their own, and ExpandMask for a bare mask without folder or
 * extension. The tag strings are globals that outlive a test, so the tests that change them put
 * them back, through a fixture or by hand.
 */
#include "app/output_naming.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/main_settings.h"
#include "platform/rtl.h"

namespace trovane {
namespace {

// 5 March 2024, 14:07:09.045
platform::TDateTime fixed_now() {
    // Day, month, hour, minute and second have one digit where padding matters: 5 must come out as
    // 05, 9 seconds as 09 and 45 milliseconds as 045. Month 3 and minute 7 differ, so mixing up
    // the two meanings of "mm" would show.
    return platform::EncodeDate(2024, 3, 5) + platform::EncodeTime(14, 7, 9, 45);
}

// `counter` and `page` count from zero: with the default start number, counter 4 is written as 5
// and page 2 as 3. `expected` is the full path, folder included.
struct NamingCase {
    const char* name;
    const char* source;
    bool modify;
    const char* mask;
    int counter;
    int page;
    const char* expected;
};

TEST(OutputNaming, RenameMasks) {
    // The length of a # run is a least width: counter 4 in ### gives 005, while 122 in a single #
    // gives 123 uncut. In <PAGE:p#x#y> everything from the second run on is lost, so y goes too
    // and p1x remains. A dot in the mask replaces the target extension, even with nothing after
    // it.
    const NamingCase kCases[] = {
        {"renaming off keeps the name, lowers the extension", "/pics/Holiday.JPG", false, "", 0, 0,
         "/pics/Holiday.gif"},
        {"counter padded to the run", "/pics/a.jpg", true, "img_###", 4, 0, "/pics/img_005.gif"},
        {"literal text is lowered", "/pics/a.jpg", true, "Photo_#", 6, 0, "/pics/photo_7.gif"},
        {"a longer counter is not cut", "/pics/a.jpg", true, "#", 122, 0, "/pics/123.gif"},
        {"file-name tag keeps the source's capitals", "/pics/Holiday.JPG", true, "<FILENAME>_x", 0,
         0, "/pics/Holiday_x.gif"},
        {"page tag of the menu", "/scan/scan.tif", true, "<filename>_<PAGE:page_##>", 0, 2,
         "/scan/scan_page_03.gif"},
        {"page tag drops a second run", "/s/a.tif", true, "<PAGE:p#x#y>", 0, 0, "/s/p1x.gif"},
        {"page tag without a run is its text", "/s/a.tif", true, "<PAGE:pg>", 0, 0, "/s/pg.gif"},
        {"extension tag", "/s/a.bmp", true, "<filename>.<EXT>", 0, 0, "/s/a.bmp"},
        {"extension tag lowers the source's", "/s/A.BMP", true, "<filename>.<EXT>", 0, 0,
         "/s/A.bmp"},
        {"mask extension is lowered", "/s/a.bmp", true, "<filename>.TXT", 0, 0, "/s/a.txt"},
        {"counter in the extension part", "/s/a.bmp", true, "x.#", 4, 0, "/s/x.5"},
        {"empty extension part leaves a dot", "/s/a.bmp", true, "<filename>.", 0, 0, "/s/a."},
        {"empty mask is the file-name tag", "/s/Pic.png", true, "", 0, 0, "/s/Pic.gif"},
        {"multi-dot source keeps all but the extension", "/s/a.b.jpg", true, "<filename>", 0, 0,
         "/s/a.b.gif"},
        {"unknown tag adds nothing", "/s/a.jpg", true, "<nope>x", 0, 0, "/s/x.gif"},
        {"unclosed tag is literal", "/s/a.jpg", true, "a<bc", 0, 0, "/s/a<bc.gif"},
        {"a > before the tag is plain text", "/s/a.jpg", true, "a>b<c>d", 0, 0, "/s/a>bd.gif"},
        {"date tag", "/s/scan.jpg", true, "<filename>_<DATE:DD-MM-YY>", 0, 0,
         "/s/scan_05-03-24.gif"},
        {"time tag", "/s/scan.jpg", true, "<TIME:hh-mm>", 0, 0, "/s/14-07.gif"},
    };
    // The expected paths lie beside their sources and count from 1, so these cases also rest on
    // the folder and start number that SetDefaults chooses.
    TMainSettings s;
    s.SetDefaults();
    s.DestExt = "GIF";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        s.ModifyFilename = c.modify;
        s.Mask = c.mask;
        EXPECT_EQ(s.BuildOutputName(c.source, c.counter, 1, c.page, fixed_now()), c.expected);
    }
}

// The .jpg passed in does not show up in the results, because ExpandMask leaves a mask without a
// dot as it is. Month names keep their capital, unlike literal mask text.
TEST(OutputNaming, DateAndTimeFormatsOfTheTagMenu) {
    const struct {
        const char* format;
        const char* expected;
    } kCases[] = {
        {"<DATE:DD-MM-YY>", "05-03-24"},       {"<DATE:DD-MM-YYYY>", "05-03-2024"},
        {"<DATE:DD-MMM-YYYY>", "05-Mar-2024"}, {"<DATE:DD-MMM-YY>", "05-Mar-24"},
        {"<DATE:MM-DD-YY>", "03-05-24"},       {"<DATE:MM-DD-YYYY>", "03-05-2024"},
        {"<DATE:MMM-DD-YY>", "Mar-05-24"},     {"<TIME:hh-mm>", "14-07"},
        {"<TIME:hh-mm-ss>", "14-07-09"},       {"<TIME:hh-mm-ss-zzz>", "14-07-09-045"},
        {"<TIME:hhmmsszzz>", "140709045"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TMainSettings::ExpandMask("n", c.format, 1, 0, ".jpg", fixed_now()), c.expected);
    }
}

// 65535 + 5 must give 65540; a sum kept in 16 bits would wrap round to 4.
TEST(OutputNaming, StartNumberAddsPastSixteenBits) {
    TMainSettings s;
    s.SetDefaults();
    s.ModifyFilename = true;
    s.Mask = "#";
    s.StartNumber = 65535;
    EXPECT_EQ(s.BuildOutputName("/s/a.jpg", 5, 1, 0, fixed_now()), "/s/65540.jpg");
}

TEST(OutputNaming, Destination) {
    const struct {
        const char* name;
        bool same;
        const char* dest;
        // A std::string, since the home folder is known only at run time. The file name is
        // appended directly, so HomeFolder has to end with a slash.
        std::string expected;
    } kCases[] = {
        {"next to the source", true, "/out", "/pics/Holiday.gif"},
        {"folder without a trailing slash", false, "/out", "/out/Holiday.gif"},
        {"folder with blanks around it", false, "  /out/ ", "/out/Holiday.gif"},
        {"empty folder is the home folder", false, "", platform::HomeFolder() + "Holiday.gif"},
    };
    TMainSettings s;
    s.SetDefaults();
    s.DestExt = "GIF";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        s.SameAsSource = c.same;
        s.DestPath = c.dest;
        EXPECT_EQ(s.BuildOutputName("/pics/Holiday.JPG", 0, 1, 0, fixed_now()), c.expected);
    }
}

// A page written to a file of its own: its name holds its number, the mask's or the menu form's.
TEST(OutputNaming, PagesOfTheirOwnHoldTheirNumber) {
    // The page number has at least two digits and goes before the extension: page 1 of 3 gives
    // Scan_page_02.tif, page 99 gives 100. A source with a single page gets no number.
    const struct {
        const char* name;
        const char* mask;  // empty: no renaming
        int pages;
        int page;
        const char* expected;
    } kCases[] = {
        {"no renaming", "", 3, 2, "/s/Scan_page_03.jpg"},
        {"one page only", "", 1, 0, "/s/Scan.jpg"},
        {"past two digits", "", 150, 99, "/s/Scan_page_100.jpg"},
        {"a mask without a page tag", "<filename>_#", 3, 0, "/s/Scan_1_page_01.jpg"},
        {"before the mask's extension", "<filename>.<EXT>", 3, 1, "/s/Scan_page_02.tif"},
        {"the mask's own page tag", "<filename>_<PAGE:p#>", 3, 1, "/s/Scan_p2.jpg"},
    };
    TMainSettings s;
    s.SetDefaults();
    s.SameAsSource = true;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // An empty mask switches renaming off here, whereas with renaming on it would stand for
        // the file-name tag.
        s.ModifyFilename = *c.mask != '\0';
        s.Mask = c.mask;
        EXPECT_EQ(s.BuildPageOutputName("/s/Scan.TIF", 0, c.pages, c.page, fixed_now()),
                  c.expected);
    }
}

// Runs a test with the global tag strings in German.
class GermanTags : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown reads these back by index, so both lists must keep the same order.
        m_saved = {FilenameTag, ExtTag, PageTag, DateTag, TimeTag, PageWord};
        FilenameTag = "<Dateiname>";
        ExtTag = "<Erw>";
        PageTag = "<Seite:";
        DateTag = "<Datum:";
        TimeTag = "<Zeit:";
        PageWord = "seite";
    }
    // Runs even after a failed assertion in the test, so later tests in the same process find the
    // former tags.
    void TearDown() override {
        FilenameTag = m_saved[0];
        ExtTag = m_saved[1];
        PageTag = m_saved[2];
        DateTag = m_saved[3];
        TimeTag = m_saved[4];
        PageWord = m_saved[5];
    }

private:
    std::array<std::string, 6> m_saved;
};

TEST_F(GermanTags, TagsFollowTheLanguage) {
    // Tags match whatever their case: <dateiname> and <ERW> work although the globals are spelled
    // differently.
    const struct {
        const char* mask;
        const char* expected;
    } kCases[] = {
        // An empty mask stands for the file-name tag, which has capitals in German.
        {"", "/s/Scan.jpg"},
        {"<Dateiname>_<Datum:DD-MM-YY>", "/s/Scan_05-03-24.jpg"},
        {"<dateiname>.<ERW>", "/s/Scan.tif"},
        {"<Seite:seite_##>", "/s/seite_01.jpg"},
        {"<Zeit:hhmm>", "/s/1407.jpg"},
    };
    TMainSettings s;
    s.SetDefaults();
    s.ModifyFilename = true;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mask);
        s.Mask = c.mask;
        EXPECT_EQ(s.BuildOutputName("/s/Scan.TIF", 0, 1, 0, fixed_now()), c.expected);
    }
}

// The word before the number comes from PageWord, so page 1 of 2 gives seite_02.
TEST_F(GermanTags, PageNumberWithoutATagInTheLanguage) {
    TMainSettings s;
    s.SetDefaults();
    EXPECT_EQ(s.BuildPageOutputName("/s/Scan.TIF", 0, 2, 1, fixed_now()), "/s/Scan_seite_02.jpg");
}

TEST(OutputNaming, EmptyTagsMatchNothing) {
    const std::string saved = FilenameTag;
    FilenameTag.clear();
    // An empty string is found at the start of every text, yet it must not count as a tag here.
    // <filename> is then unknown and adds nothing, leaving "_1". ExpandMask writes the number as
    // given, without adding a start number.
    EXPECT_EQ(TMainSettings::ExpandMask("scan", "<filename>_#", 1, 0, ".jpg", fixed_now()), "_1");
    // Reached even when the check fails, because EXPECT_EQ does not leave the test.
    FilenameTag = saved;
}

}  // namespace
}  // namespace trovane
