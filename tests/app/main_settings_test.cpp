/*
 * Checks that the conversion settings survive being written to an ini file and read back, and what
 * happens to values that are absent, malformed or out of range. Most tests start from the
 * defaults, save or load through a file in a temporary folder, and compare whole objects by their
 * text dump. The mode passed to both calls matters: a settings file also carries the window
 * position, language and dialog folder, which a configuration file leaves out and ignores. Saving
 * turns the option flags into numbers and loading turns them back. The action tests cover how
 * Count and the numbered keys together decide the list.
 */
#include "app/main_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/picture_files.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Keeps the test files in a temporary folder and reads them back either as raw text or as trimmed
// lines.
class SettingsFiles : public testing_files::TempFolder {
protected:
    // Returns the full path, so that a call can stand directly as the argument of LoadFromFile.
    std::string Write(const char* name, const std::string& text) const {
        testing_files::WriteBytes(Path(name), text);
        return Path(name);
    }
    static std::string Read(const std::string& path) { return testing_files::ReadBytes(path); }
    // The file's non-blank lines without surrounding blanks.
    static std::vector<std::string> Lines(const std::string& path) {
        // Trimming makes the comparison independent of line endings and of blank lines between
        // sections. For "  Left=100" followed by \r, the first kept character is at 2 and the last
        // at 9, so 9 - 2 + 1 = 8 characters remain: "Left=100".
        std::vector<std::string> lines;
        std::istringstream in(Read(path));
        for (std::string line; std::getline(in, line);) {
            const auto b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos) continue;
            lines.push_back(line.substr(b, line.find_last_not_of(" \t\r") - b + 1));
        }
        return lines;
    }
};

// The starting point for nearly all tests: an object on which SetDefaults has run.
TMainSettings defaults() {
    TMainSettings s;
    s.SetDefaults();
    return s;
}

// Every field, so that two objects compare as a whole and a failure names the field.
std::string dump(const TMainSettings& s) {
    std::ostringstream o;
    // The unary plus turns the colour bytes into int; streamed as they are, they would print as
    // characters. Flags print as 0 or 1, so a group such as the multipage flags reads as three
    // digits, 100 for the first one set. A new setting has to be added here, or the comparisons
    // will not notice it.
    o << "WindowLeft=" << s.WindowLeft << "\nWindowTop=" << s.WindowTop
      << "\nLanguage=" << s.Language << "\nDialogFolder=" << s.DialogFolder
      << "\nSourceFolder=" << s.SourceFolder << "\nDestPath=" << s.DestPath
      << "\nSameAsSource=" << s.SameAsSource << "\nDestExt=" << s.DestExt
      << "\nDestInd=" << s.DestInd << "\nGIFAutoTransp=" << s.GIFAutoTransp
      << "\nGIFTransparent=" << s.GIFTransparent << "\nGIFInterlaced=" << s.GIFInterlaced
      << "\nGIFColor=" << +s.GIFColorRed << "," << +s.GIFColorGreen << "," << +s.GIFColorBlue
      << "\nJPGQuality=" << s.JPGQuality << "\nJPGProgressive=" << s.JPGProgressive
      << "\nJPGColorSpace=" << s.JPGColorSpace << "\nTIFCompression=" << s.TIFCompression
      << "\nPNGAutoTransp=" << s.PNGAutoTransp << "\nPNGTransparent=" << s.PNGTransparent
      << "\nPNGInterlaced=" << s.PNGInterlaced << "\nPNGColor=" << +s.PNGColorRed << ","
      << +s.PNGColorGreen << "," << +s.PNGColorBlue << "\nPNGCompression=" << s.PNGCompression
      << "\nBMPCompression=" << s.BMPCompression << "\nPCXCompression=" << s.PCXCompression
      << "\nTGACompression=" << s.TGACompression << "\nJP2Quality=" << s.JP2Quality
      << "\nPDFCompression=" << s.PDFCompression << "\nOverwriteMode=" << s.OverwriteMode
      << "\nModifyFilename=" << s.ModifyFilename << "\nMask=" << s.Mask
      << "\nStartNumber=" << s.StartNumber << "\nMultipageOption=" << s.MultipageOption
      << "\nMultipage flags=" << s.MultipageOneToOne << s.MultipageAllToOne << s.MultipageSeparately
      << "\nColors flags=" << s.ColorsOriginal << s.ColorsOptimum << s.ColorsDefined
      << "\nBitsPerSample=" << s.BitsPerSample << "\nSamplesPerPixel=" << s.SamplesPerPixel
      << "\nColorsOption=" << s.ColorsOption << "\nDPI flags=" << s.DPIOriginal << s.DPIDefined
      << "\nXDpi=" << s.XDpi << "\nYDpi=" << s.YDpi << "\nDPIOption=" << s.DPIOption
      << "\nCopy=" << s.CopyAlpha << s.CopyIPTC << s.CopyEXIF << "\nActions=";
    // The brackets keep the borders between entries visible: "a" and "b" give [a][b], which
    // differs from [ab].
    for (const auto& a : s.Actions) o << "[" << a << "]";
    return o.str();
}

// Moves the stored settings away from their defaults, so that a value lost on the way through a
// file shows up as a difference. OverwriteMode stays as it is, and the written layout has no key
// for it. The three option numbers are not set here either, because SaveToFile works them out from
// the flags.
TMainSettings all_changed() {
    TMainSettings s = defaults();
    // A negative position has to survive as well as a positive one.
    s.WindowLeft = -20;
    s.WindowTop = 33;
    s.Language = "english";
    s.DialogFolder = "/dialogs/";
    s.SourceFolder = "/source dir/";
    s.DestPath = "/out";
    s.SameAsSource = false;
    s.DestExt = "PNG";
    s.DestInd = 2;
    s.GIFAutoTransp = false;
    s.GIFTransparent = true;
    s.GIFInterlaced = true;
    s.GIFColorRed = 1;
    s.GIFColorGreen = 2;
    s.GIFColorBlue = 3;
    s.JPGQuality = 90;
    s.JPGProgressive = true;
    s.JPGColorSpace = 4;
    s.TIFCompression = 7;
    s.PNGAutoTransp = false;
    s.PNGTransparent = true;
    s.PNGInterlaced = true;
    s.PNGColorRed = 4;
    s.PNGColorGreen = 5;
    s.PNGColorBlue = 6;
    s.PNGCompression = 3;
    s.BMPCompression = s.PCXCompression = s.TGACompression = true;
    s.JP2Quality = 40;
    s.PDFCompression = 4;
    s.ModifyFilename = true;
    // The mask holds brackets, a colon and number signs, and the actions below hold semicolons and
    // parentheses, so the round trip also shows that such characters come back unchanged.
    s.Mask = "img_<DATE:DD-MM-YY>_###";
    // Too large for 16 bits, whose highest unsigned value is 65535.
    s.StartNumber = 70000;
    // The flags of a group exclude one another, so the default one is cleared when another is set.
    // The colour and resolution flags below are handled the same way.
    s.MultipageOneToOne = false;
    s.MultipageSeparately = true;
    s.ColorsOriginal = false;
    s.ColorsDefined = true;
    s.DPIOriginal = false;
    s.DPIDefined = true;
    s.BitsPerSample = 4;
    s.SamplesPerPixel = 1;
    s.XDpi = 300;
    s.YDpi = 150;
    s.CopyAlpha = s.CopyIPTC = s.CopyEXIF = false;
    s.Actions = {"rotate(90)", "text(Hello;10;20)", "resize(640;480)"};
    return s;
}

TEST_F(SettingsFiles, SettingsFileRoundTrip) {
    TMainSettings saved = all_changed();
    saved.SaveToFile(Path("trovane.ini"), kModeSettingsFile);
    // SaveToFile also updates the object it saves: the option numbers are derived from the flags,
    // and the dump of saved further down contains them.
    EXPECT_EQ(saved.MultipageOption, 3);
    EXPECT_EQ(saved.ColorsOption, 3);
    EXPECT_EQ(saved.DPIOption, 2);

    // Loading into defaults means that a key that was not written, or is read under another name,
    // leaves the default in place and fails the comparison.
    TMainSettings loaded = defaults();
    loaded.LoadFromFile(Path("trovane.ini"), kModeSettingsFile);
    EXPECT_EQ(dump(loaded), dump(saved));
}

TEST_F(SettingsFiles, ConfigFileLeavesOutWindowLanguageAndDialogFolder) {
    TMainSettings saved = all_changed();
    saved.SaveToFile(Path("job.cfg"), kModeConfigFile);
    const std::string text = Read(Path("job.cfg"));
    EXPECT_EQ(text.find("[Window]"), std::string::npos);
    EXPECT_EQ(text.find("Language"), std::string::npos);
    EXPECT_EQ(text.find("Dialog_folder"), std::string::npos);
    EXPECT_NE(text.find("Source_folder"), std::string::npos);

    TMainSettings loaded = defaults();
    loaded.LoadFromFile(Path("job.cfg"), kModeConfigFile);
    // Copied after saving, so the option numbers derived there are included. The four fields that
    // a configuration file does not carry then go back to their defaults.
    TMainSettings expected = saved;
    const TMainSettings d = defaults();
    expected.WindowLeft = d.WindowLeft;
    expected.WindowTop = d.WindowTop;
    expected.Language = d.Language;
    expected.DialogFolder = d.DialogFolder;
    EXPECT_EQ(dump(loaded), dump(expected));

    // A settings file read as a configuration keeps the window, language and dialog folder.
    saved.SaveToFile(Path("trovane.ini"), kModeSettingsFile);
    TMainSettings as_config = defaults();
    as_config.LoadFromFile(Path("trovane.ini"), kModeConfigFile);
    EXPECT_EQ(dump(as_config), dump(expected));
}

// Pins the exact order, section names and key names, since files already saved are read by these
// names. [TIF] and [PDF] use the key Compresion while [PNG], [BMP], [PCX] and [TGA] use
// Compression; changing either spelling would make stored values go unread. Flags are written as 0
// or 1.
TEST_F(SettingsFiles, WrittenLayoutAndKeyNames) {
    TMainSettings s = defaults();
    s.DialogFolder = "/dialogs/";
    s.DestPath = "/out";
    s.Mask = "<filename>";
    s.Actions = {"blur(2)"};
    s.SaveToFile(Path("trovane.ini"), kModeSettingsFile);
    const std::vector<std::string> expected = {
        "[Window]",
        "Left=100",
        "Top=100",
        "[Main]",
        "Language=Original",
        "Dialog_folder=/dialogs/",
        "Source_folder=",
        "Dest_path=/out",
        "Same_as_source=1",
        "Dest_ext=JPG",
        "Dest_ind=0",
        "[GIF]",
        "Transparent=0",
        "Auto_transp=1",
        "Color_red=255",
        "Color_green=255",
        "Color_blue=255",
        "Interlaced=0",
        "[JPG]",
        "Quality=75",
        "Progressive=0",
        "Color_space=0",
        "[TIF]",
        "Compresion=0",
        "[PDF]",
        "Compresion=0",
        "[PNG]",
        "Transparent=0",
        "Auto_transp=1",
        "Color_red=255",
        "Color_green=255",
        "Color_blue=255",
        "Interlaced=0",
        "Compression=7",
        "[BMP]",
        "Compression=0",
        "[PCX]",
        "Compression=0",
        "[TGA]",
        "Compression=0",
        "[JP2]",
        "Quality=75",
        "[File_name]",
        "Modify_filename=0",
        "Mask=<filename>",
        "Start_number=1",
        "[Multipage]",
        "Option=1",
        "[Colors]",
        "Option=1",
        "Bits_per_sample=8",
        "Samples_per_pixel=3",
        "[DPI]",
        "Option=1",
        "X_dpi=72",
        "Y_dpi=72",
        "[Save]",
        "Copy_alpha=1",
        "Copy_iptc=1",
        "Copy_exif=1",
        "[Actions]",
        "Count=1",
        "Action1=blur(2)",
    };
    EXPECT_EQ(Lines(Path("trovane.ini")), expected);

    // Saving a shorter list leaves no stale ActionN behind.
    s.Actions.clear();
    s.SaveToFile(Path("trovane.ini"), kModeSettingsFile);
    const std::vector<std::string> lines = Lines(Path("trovane.ini"));
    // Has to come before the index below: with fewer than two lines the unsigned subtraction would
    // wrap round to a huge number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[Actions]");
    EXPECT_EQ(lines.back(), "Count=0");
}

// Text that is not entirely a number counts as absent. "1x" is not read as 1, and "yes" does not
// turn the default of Same_as_source into 0, so JPGQuality is the one field that changes.
TEST_F(SettingsFiles, MissingKeysKeepTheDefaults) {
    TMainSettings s = defaults();
    s.LoadFromFile(Write("part.cfg",
                         "[JPG]\nQuality=90\n[Main]\nSame_as_source=yes\n"
                         "Dest_ind=1x\n"),
                   kModeConfigFile);
    TMainSettings expected = defaults();
    expected.JPGQuality = 90;
    EXPECT_EQ(dump(s), dump(expected));
}

TEST_F(SettingsFiles, MissingFileChangesNothing) {
    // Starts from changed values, because a load that reset the object to its defaults would go
    // unnoticed if it began with them.
    TMainSettings s = all_changed();
    const std::string before = dump(s);
    s.LoadFromFile(Path("absent.ini"), kModeSettingsFile);
    EXPECT_EQ(dump(s), before);
}

// Option numbers are brought into their range and then set the flags: 7 becomes 3 for multipage, 0
// becomes 1, and 9 becomes 2 for the resolution. Colours are cut to eight bits instead, so 300
// gives 300 - 256 = 44 and -1 gives 255. A negative start number becomes 0.
TEST_F(SettingsFiles, ValuesAsRead) {
    const struct {
        const char* name;
        const char* text;
        // Each row brings its own check, as the rows look at different fields.
        std::function<void(const TMainSettings&)> check;
    } kCases[] = {
        {"multipage option above the range", "[Multipage]\nOption=7\n",
         [](const TMainSettings& s) {
             EXPECT_EQ(s.MultipageOption, 3);
             EXPECT_TRUE(s.MultipageSeparately);
             EXPECT_FALSE(s.MultipageOneToOne || s.MultipageAllToOne);
         }},
        {"multipage option below the range", "[Multipage]\nOption=0\n",
         [](const TMainSettings& s) { EXPECT_TRUE(s.MultipageOneToOne); }},
        {"colors option 2 is optimum", "[Colors]\nOption=2\n",
         [](const TMainSettings& s) {
             EXPECT_TRUE(s.ColorsOptimum);
             EXPECT_FALSE(s.ColorsOriginal || s.ColorsDefined);
         }},
        {"dpi option clamps to 2", "[DPI]\nOption=9\n",
         [](const TMainSettings& s) { EXPECT_TRUE(s.DPIDefined && !s.DPIOriginal); }},
        {"colour keeps the low byte", "[GIF]\nColor_red=300\n[PNG]\nColor_blue=-1\n",
         [](const TMainSettings& s) {
             EXPECT_EQ(s.GIFColorRed, 44);
             EXPECT_EQ(s.PNGColorBlue, 255);
         }},
        {"any non-zero number is true", "[BMP]\nCompression=5\n[Main]\nSame_as_source=0\n",
         [](const TMainSettings& s) {
             EXPECT_TRUE(s.BMPCompression);
             EXPECT_FALSE(s.SameAsSource);
         }},
        {"keys in any case, quotes removed", "[file_NAME]\nMODIFY_FILENAME=1\nmask=\"a b\"\n",
         [](const TMainSettings& s) {
             EXPECT_TRUE(s.ModifyFilename);
             EXPECT_EQ(s.Mask, "a b");
         }},
        {"start number past 16 bits", "[File_name]\nStart_number=70000\n",
         [](const TMainSettings& s) { EXPECT_EQ(s.StartNumber, 70000); }},
        {"negative start number", "[File_name]\nStart_number=-3\n",
         [](const TMainSettings& s) { EXPECT_EQ(s.StartNumber, 0); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row keeps values read by an earlier row out of the check.
        TMainSettings s = defaults();
        s.LoadFromFile(Write("case.ini", c.text), kModeSettingsFile);
        c.check(s);
    }
}

// Count is an upper limit, not the length. With Count=3 and keys 1 and 3, the gap in between
// becomes "error". With a Count of two thousand million and two keys, the list ends after the
// second, with no "error" entries behind the last key. A negative or absent Count gives an empty
// list.
TEST_F(SettingsFiles, ActionCountIsBounded) {
    using List = std::vector<std::string>;
    const struct {
        const char* name;
        const char* text;
        List expected;
    } kCases[] = {
        {"a missing entry reads error", "[Actions]\nCount=3\nAction1=a\nAction3=c\n",
         List{"a", "error", "c"}},
        {"entries past Count are ignored", "[Actions]\nCount=1\nAction1=a\nAction2=b\n", List{"a"}},
        {"negative count means none", "[Actions]\nCount=-2\nAction1=a\n", List{}},
        {"huge count stops at the keys present",
         "[Actions]\nCount=2000000000\nAction1=a\nAction2=b\n", List{"a", "b"}},
        {"no count means none", "[Actions]\nAction1=a\n", List{}},
        {"odd key names are not actions",
         "[Actions]\nCount=99\nAction1=a\nActionX=x\nAction99999999999=y\n", List{"a"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TMainSettings s = defaults();
        // The old entry must be gone in all rows, even where the file yields no actions: a load
        // from an existing file replaces the list and does not add to it.
        s.Actions = {"old"};
        s.LoadFromFile(Write("actions.cfg", c.text), kModeConfigFile);
        EXPECT_EQ(s.Actions, c.expected);
    }
}

// Hostile configuration files: the list is sized by the keys present, whatever Count and
// the key numbers say.
TEST_F(SettingsFiles, HostileActionListsCostOnlyTheirKeys) {
    using List = std::vector<std::string>;
    const struct {
        const char* file;
        List expected;
    } kCases[] = {
        {"count_max_one_high_key.cfg", List{"error", "blur(2)"}},
        // Numbers far apart and out of order; a repeated key and a second section are not read;
        // ten-digit numbers are not actions.
        {"sparse_high_keys.cfg", List{"error", "resize(4,1,0,0)", "error", "resize(6,1,0,0)",
                                      "error", "resize(8,1,0,0)", "error", "resize(1,1,0,0)"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        TMainSettings s = defaults();
        // These files come from the test data folder named by the macro. The first part is made a
        // std::string because two plain literals cannot be joined with +.
        s.LoadFromFile(std::string(TROVANE_TEST_DATA) + "/settings/" + c.file, kModeConfigFile);
        EXPECT_EQ(s.Actions, c.expected);
    }
}

// 200,000 actions: each key is found through the file's index, not by a walk of the section
// (which made this take minutes).
TEST_F(SettingsFiles, ManyActionsReadInOnePass) {
    // A walk of the section for each key would pass about 100,000 entries on average, some 20,000
    // million steps in total.
    constexpr int kActions = 200000;
    std::string text = "[Actions]\nCount=" + std::to_string(kActions) + "\n";
    // Written from the highest number down, so the order of the result can come from the key
    // numbers alone and not from the order in the file.
    for (int i = kActions; i >= 1; --i)
        text += "Action" + std::to_string(i) + "=blur(" + std::to_string(i) + ")\n";
    TMainSettings s = defaults();
    s.LoadFromFile(Write("many.cfg", text), kModeConfigFile);
    // Stops the test on a wrong size, since front and back must not be called on an empty vector.
    ASSERT_EQ(s.Actions.size(), static_cast<std::size_t>(kActions));
    EXPECT_EQ(s.Actions.front(), "blur(1)");
    EXPECT_EQ(s.Actions.back(), "blur(200000)");
}

// The flags are looked at in order and a later one overrides an earlier one: original gives 1, and
// defined, if also set, replaces it with 3. With no flag set, the colours fall back to 2, but
// multipage and resolution fall back to 1.
TEST_F(SettingsFiles, OptionNumbersFromFlagsWhenSaving) {
    const struct {
        const char* name;
        bool original, optimum, defined;
        int expected;
    } kCases[] = {
        {"none set is optimum", false, false, false, 2},
        {"original", true, false, false, 1},
        {"the later flag wins", true, false, true, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TMainSettings s = defaults();
        s.ColorsOriginal = c.original;
        s.ColorsOptimum = c.optimum;
        s.ColorsDefined = c.defined;
        // The other multipage flags and DPIDefined are off by default, so clearing these two
        // leaves both groups with no flag set.
        s.MultipageOneToOne = false;
        s.DPIOriginal = false;
        s.SaveToFile(Path("flags.cfg"), kModeConfigFile);
        EXPECT_EQ(s.ColorsOption, c.expected);
        EXPECT_EQ(s.MultipageOption, 1);
        EXPECT_EQ(s.DPIOption, 1);
    }
}

// Saving does not create the folder that is absent from the path, and it reports the failure by an
// exception, so a caller has to be ready to catch it.
TEST_F(SettingsFiles, UnwritableFileThrows) {
    TMainSettings s = defaults();
    EXPECT_THROW(s.SaveToFile(Path("no-such-folder/trovane.ini"), kModeSettingsFile),
                 EIniFileException);
}

}  // namespace
}  // namespace trovane
