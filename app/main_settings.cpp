/*
 * Keeps the program's settings in one global object and moves them to and from INI files.
 * SetDefaults gives every field a starting value, and LoadFromFile then overlays whatever the file
 * holds, so a missing key keeps what the field had before the call. SaveToFile works through
 * Writer, which turns a refused write into an exception, while LoadFromFile works through Reader.
 * Three choices (multipage, colours, DPI) exist both as an option number and as a group of flags:
 * saving derives the number from the flags, and loading derives the flags from the number, so the
 * flags are what callers must change.
 */
#include "app/main_settings.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "app/output_naming.h"
#include "platform/ini.h"
#include "platform/rtl.h"

namespace trovane {

TMainSettings Settings;

namespace {

using platform::TIniFile;

// Every value goes through Str, so the failure check there covers numbers and booleans too. The
// first refused write throws, and the keys after it are not attempted.
class Writer {
public:
    explicit Writer(const std::string& file_name) : m_ini(file_name) {}

    void Str(const char* section, const char* key, const std::string& value) {
        if (!m_ini.WriteString(section, key, value))
            throw EIniFileException("Unable to write to " + m_ini.FileName());
    }
    void Int(const char* section, const char* key, int value) {
        Str(section, key, platform::IntToStr(value));
    }
    // Stored as 1 or 0 because Reader::Bool reads booleans back as integers.
    void Bool(const char* section, const char* key, bool value) {
        Str(section, key, value ? "1" : "0");
    }
    void Erase(const char* section) { m_ini.EraseSection(section); }

private:
    TIniFile m_ini;
};

// Each typed method passes the field's present value as the default of the lookup. That is how a
// partly filled file changes only the settings it names.
class Reader {
public:
    explicit Reader(const std::string& file_name) : m_ini(file_name) {}

    // A value that is not a number keeps the field as it was.
    void Int(const char* section, const char* key, int& field) const {
        field = m_ini.ReadInteger(section, key, field);
    }
    // The stored integer's low byte: 300 reads as 44.
    void Byte(const char* section, const char* key, std::uint8_t& field) const {
        field = static_cast<std::uint8_t>(m_ini.ReadInteger(section, key, field) & 0xFF);
    }
    // Booleans are stored as numbers: 0 is false, any other number true.
    void Bool(const char* section, const char* key, bool& field) const {
        field = m_ini.ReadInteger(section, key, field ? 1 : 0) != 0;
    }
    void Str(const char* section, const char* key, std::string& field) const {
        field = m_ini.ReadString(section, key, field);
    }

    // read_actions needs the list of key names and defaults that are not field values, which the
    // typed methods do not offer.
    const TIniFile& Ini() const { return m_ini; }

private:
    TIniFile m_ini;
};

// N of a key "ActionN" (any case), 0 when the key has another form. Digit runs too long for
// an int are not actions either.
int action_key_number(const std::string& key) {
    constexpr std::size_t kPrefix = 6;  // "Action"
    // Nine digits at most, so the largest result is 999999999 and the multiplication below cannot
    // overflow a 32-bit int. "Action" without digits is refused here as well.
    if (key.size() <= kPrefix || key.size() > kPrefix + 9) return 0;
    if (!platform::SameText(key.substr(0, kPrefix), "Action")) return 0;
    int n = 0;
    for (std::size_t i = kPrefix; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

// Rebuilds the list in number order, whatever the order of the keys in the file. With Count=5 and
// the keys Action4, Action1 and Action9, Action9 is beyond Count and dropped, and the result is
// the text of Action1, one "error" for the gap 2 to 3, then the text of Action4. Nothing is added
// for the absent Action5, since gaps are noticed only in front of a key that exists.
void read_actions(const Reader& in, std::vector<std::string>& actions) {
    actions.clear();
    const int count = in.Ini().ReadInteger("Actions", "Count", 0);
    // Count comes from the file: a negative value means no actions. The list is sized by the
    // ActionN keys present (up to Count), never by Count or by the highest N: a gap in the
    // numbers reads as one "error" entry, as a missing key reads.
    if (count <= 0) return;
    std::vector<std::string> keys;
    in.Ini().ReadSection("Actions", keys);
    std::vector<int> numbers;
    numbers.reserve(keys.size());
    for (const std::string& key : keys) {
        const int n = action_key_number(key);
        // The 0 returned for keys of another form, "Count" among them, is filtered out by the
        // lower bound.
        if (n >= 1 && n <= count) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    // "Action2" and "Action02" both give 2. Without this step the same entry would be added twice.
    // It relies on the sort above, as unique removes only neighbouring equals.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Each number adds its own text and at most one "error" before it, so twice the count is the
    // upper limit.
    actions.reserve(numbers.size() * 2);
    // The number expected next if there is no gap; starting at 1 makes a missing Action1 count as
    // a gap too.
    int next = 1;
    for (const int n : numbers) {
        if (n > next) actions.emplace_back("error");
        actions.push_back(
            in.Ini().ReadString("Actions", "Action" + platform::IntToStr(n), "error"));
        next = n + 1;
    }
}

}  // namespace

void TMainSettings::SetDefaults() {
    // The Windows defaults name the drive root "C:\"; here the user's home folder stands in.
    const std::string home = platform::HomeFolder();
    // TLangs::Apply compares this name with kOriginalLanguage without regard to case, so the
    // default leaves the windows' own texts in place.
    Language = "Original";
    WindowLeft = 100;
    WindowTop = 100;
    DialogFolder = home;
    SourceFolder.clear();
    DestPath = home;
    SameAsSource = true;
    DestExt = "JPG";
    DestInd = 0;
    GIFTransparent = false;
    GIFAutoTransp = true;
    GIFInterlaced = false;
    GIFColorRed = GIFColorGreen = GIFColorBlue = 255;
    JPGQuality = 75;
    JPGProgressive = false;
    JPGColorSpace = 0;
    TIFCompression = 0;
    PDFCompression = 0;
    PNGTransparent = false;
    PNGAutoTransp = true;
    PNGInterlaced = false;
    PNGColorRed = PNGColorGreen = PNGColorBlue = 255;
    PNGCompression = 7;
    BMPCompression = PCXCompression = TGACompression = false;
    JP2Quality = 75;
    ModifyFilename = false;
    Mask = FilenameTag;
    StartNumber = 1;
    MultipageOption = 1;
    ColorsOption = 1;
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    DPIOption = 1;
    XDpi = 72;
    YDpi = 72;
    CopyAlpha = CopyIPTC = CopyEXIF = true;
    OverwriteMode = 2;
    Actions.clear();

    // These flags must agree with the option numbers set above (all 1), because SaveToFile looks
    // at the flags alone.
    MultipageOneToOne = true;
    MultipageAllToOne = MultipageSeparately = false;
    ColorsOriginal = true;
    ColorsOptimum = ColorsDefined = false;
    DPIOriginal = true;
    DPIDefined = false;
}

// Overwrites the three option fields from their flags before writing, so a number assigned
// directly to MultipageOption, ColorsOption or DPIOption is lost here. In any mode other than
// kModeSettingsFile the window position, language and dialog folder are left out. Throws
// EIniFileException when a value cannot be written.
void TMainSettings::SaveToFile(const std::string& FileName, int Mode) {
    // With several flags of a group set, the later one wins; with none, the group's fallback.
    MultipageOption = 1;
    if (MultipageOneToOne) MultipageOption = 1;
    if (MultipageAllToOne) MultipageOption = 2;
    if (MultipageSeparately) MultipageOption = 3;
    // The fallback of this group is 2, unlike the 1 of the other two: with no colour flag set, the
    // next load turns ColorsOptimum on.
    ColorsOption = 2;
    if (ColorsOriginal) ColorsOption = 1;
    if (ColorsOptimum) ColorsOption = 2;
    if (ColorsDefined) ColorsOption = 3;
    DPIOption = 1;
    if (DPIOriginal) DPIOption = 1;
    if (DPIDefined) DPIOption = 2;

    const bool settings_file = Mode == kModeSettingsFile;
    Writer out(FileName);
    if (settings_file) {
        out.Int("Window", "Left", WindowLeft);
        out.Int("Window", "Top", WindowTop);
        out.Str("Main", "Language", Language);
        out.Str("Main", "Dialog_folder", DialogFolder);
    }
    out.Str("Main", "Source_folder", SourceFolder);
    out.Str("Main", "Dest_path", DestPath);
    out.Bool("Main", "Same_as_source", SameAsSource);
    out.Str("Main", "Dest_ext", DestExt);
    out.Int("Main", "Dest_ind", DestInd);

    out.Bool("GIF", "Transparent", GIFTransparent);
    out.Bool("GIF", "Auto_transp", GIFAutoTransp);
    out.Int("GIF", "Color_red", GIFColorRed);
    out.Int("GIF", "Color_green", GIFColorGreen);
    out.Int("GIF", "Color_blue", GIFColorBlue);
    out.Bool("GIF", "Interlaced", GIFInterlaced);

    out.Int("JPG", "Quality", JPGQuality);
    out.Bool("JPG", "Progressive", JPGProgressive);
    out.Int("JPG", "Color_space", JPGColorSpace);

    // "Compresion" is the spelling that existing files carry in these two sections.
    out.Int("TIF", "Compresion", TIFCompression);
    out.Int("PDF", "Compresion", PDFCompression);

    out.Bool("PNG", "Transparent", PNGTransparent);
    out.Bool("PNG", "Auto_transp", PNGAutoTransp);
    out.Int("PNG", "Color_red", PNGColorRed);
    out.Int("PNG", "Color_green", PNGColorGreen);
    out.Int("PNG", "Color_blue", PNGColorBlue);
    out.Bool("PNG", "Interlaced", PNGInterlaced);
    out.Int("PNG", "Compression", PNGCompression);

    out.Bool("BMP", "Compression", BMPCompression);
    out.Bool("PCX", "Compression", PCXCompression);
    out.Bool("TGA", "Compression", TGACompression);
    out.Int("JP2", "Quality", JP2Quality);

    out.Bool("File_name", "Modify_filename", ModifyFilename);
    out.Str("File_name", "Mask", Mask);
    out.Int("File_name", "Start_number", StartNumber);

    out.Int("Multipage", "Option", MultipageOption);

    out.Int("Colors", "Option", ColorsOption);
    out.Int("Colors", "Bits_per_sample", BitsPerSample);
    out.Int("Colors", "Samples_per_pixel", SamplesPerPixel);

    out.Int("DPI", "Option", DPIOption);
    out.Int("DPI", "X_dpi", XDpi);
    out.Int("DPI", "Y_dpi", YDpi);

    out.Bool("Save", "Copy_alpha", CopyAlpha);
    out.Bool("Save", "Copy_iptc", CopyIPTC);
    out.Bool("Save", "Copy_exif", CopyEXIF);

    // Erased first so that no ActionN of a longer earlier list stays behind.
    out.Erase("Actions");
    // An empty list still writes Count=0, which read_actions takes as no actions.
    out.Int("Actions", "Count", static_cast<int>(Actions.size()));
    // Keys count from 1 while the vector counts from 0: Actions[0] is stored as Action1, the first
    // number read_actions expects.
    for (std::size_t i = 0; i < Actions.size(); ++i)
        out.Str("Actions",
                ("Action" + platform::IntToStr(static_cast<std::int64_t>(i) + 1)).c_str(),
                Actions[i]);
}

// Does not reset anything first, so call SetDefaults beforehand when leftovers of an earlier load
// are unwanted. Actions is the exception: once the file opens, the list is replaced, and a file
// without an Actions section empties it. Mode must match the one used for saving if the window,
// language and dialog folder values are to be read.
void TMainSettings::LoadFromFile(const std::string& FileName, int Mode) {
    // Opening the file as a trial also catches one that exists but cannot be read. Either way the
    // call returns silently with every field, flag and action unchanged.
    if (!platform::FileExists(FileName) || !std::ifstream(FileName)) return;

    const bool settings_file = Mode == kModeSettingsFile;
    const Reader in(FileName);
    if (settings_file) {
        in.Int("Window", "Left", WindowLeft);
        in.Int("Window", "Top", WindowTop);
        in.Str("Main", "Language", Language);
        in.Str("Main", "Dialog_folder", DialogFolder);
    }
    in.Str("Main", "Source_folder", SourceFolder);
    in.Str("Main", "Dest_path", DestPath);
    in.Bool("Main", "Same_as_source", SameAsSource);
    in.Str("Main", "Dest_ext", DestExt);
    in.Int("Main", "Dest_ind", DestInd);

    in.Bool("GIF", "Transparent", GIFTransparent);
    in.Bool("GIF", "Auto_transp", GIFAutoTransp);
    // The colour parts are 8-bit fields, so they go through Byte, which keeps the low byte instead
    // of clamping: -1 in the file becomes 255.
    in.Byte("GIF", "Color_red", GIFColorRed);
    in.Byte("GIF", "Color_green", GIFColorGreen);
    in.Byte("GIF", "Color_blue", GIFColorBlue);
    in.Bool("GIF", "Interlaced", GIFInterlaced);

    in.Int("JPG", "Quality", JPGQuality);
    in.Bool("JPG", "Progressive", JPGProgressive);
    in.Int("JPG", "Color_space", JPGColorSpace);

    in.Int("TIF", "Compresion", TIFCompression);
    in.Int("PDF", "Compresion", PDFCompression);

    in.Bool("PNG", "Transparent", PNGTransparent);
    in.Bool("PNG", "Auto_transp", PNGAutoTransp);
    in.Byte("PNG", "Color_red", PNGColorRed);
    in.Byte("PNG", "Color_green", PNGColorGreen);
    in.Byte("PNG", "Color_blue", PNGColorBlue);
    in.Bool("PNG", "Interlaced", PNGInterlaced);
    in.Int("PNG", "Compression", PNGCompression);

    in.Bool("BMP", "Compression", BMPCompression);
    in.Bool("PCX", "Compression", PCXCompression);
    in.Bool("TGA", "Compression", TGACompression);
    in.Int("JP2", "Quality", JP2Quality);

    in.Bool("File_name", "modify_filename", ModifyFilename);
    in.Str("File_name", "Mask", Mask);
    // A counter start below 0 would give names such as "0-1"; such a file was never written.
    in.Int("File_name", "Start_number", StartNumber);
    StartNumber = std::max(StartNumber, 0);

    in.Int("Multipage", "Option", MultipageOption);

    in.Int("Colors", "Option", ColorsOption);
    in.Int("Colors", "Bits_per_sample", BitsPerSample);
    in.Int("Colors", "Samples_per_pixel", SamplesPerPixel);

    in.Int("DPI", "Option", DPIOption);
    in.Int("DPI", "X_dpi", XDpi);
    in.Int("DPI", "Y_dpi", YDpi);

    in.Bool("Save", "Copy_alpha", CopyAlpha);
    in.Bool("Save", "Copy_iptc", CopyIPTC);
    in.Bool("Save", "Copy_exif", CopyEXIF);

    read_actions(in, Actions);

    // Clamping first guarantees that exactly one flag of the group ends up true. A stored 7
    // becomes 3 and sets MultipageSeparately; a stored 0 becomes 1 and sets MultipageOneToOne.
    // Without it no flag would be set, and the next save would write the group's fallback.
    MultipageOption = std::clamp(MultipageOption, 1, 3);
    MultipageOneToOne = MultipageOption == 1;
    MultipageAllToOne = MultipageOption == 2;
    MultipageSeparately = MultipageOption == 3;
    ColorsOption = std::clamp(ColorsOption, 1, 3);
    ColorsOriginal = ColorsOption == 1;
    ColorsOptimum = ColorsOption == 2;
    ColorsDefined = ColorsOption == 3;
    // This group has only two choices, so the upper bound is 2: a stored 3 selects DPIDefined.
    DPIOption = std::clamp(DPIOption, 1, 2);
    DPIOriginal = DPIOption == 1;
    DPIDefined = DPIOption == 2;
}

}  // namespace trovane
