#pragma once
// The settings of a conversion (TMainSettings) and their settings and configuration files.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl.h"

namespace trovane {

// The two layouts of the same INI file: the per-user settings file keeps the window position,
// the language and the dialog folder; a configuration file leaves them out.
constexpr int kModeSettingsFile = 1;
constexpr int kModeConfigFile = 2;

// A write to a settings or configuration file that did not reach the disk.
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every option of a conversion and the ordered action commands.
class TMainSettings {
public:
    int WindowLeft = 0;
    int WindowTop = 0;
    std::string Language;
    std::string DialogFolder;
    std::string SourceFolder;
    std::string DestPath;
    bool SameAsSource = false;
    std::string DestExt;  // "JPG", "GIF", "PNG", "BMP", "TIF", "PCX", "TGA", "JP2" or "PDF"
    int DestInd = 0;
    bool GIFAutoTransp = false;
    bool GIFTransparent = false;
    bool GIFInterlaced = false;
    std::uint8_t GIFColorRed = 0;
    std::uint8_t GIFColorGreen = 0;
    std::uint8_t GIFColorBlue = 0;
    int JPGQuality = 0;
    bool JPGProgressive = false;
    int JPGColorSpace = 0;   // 0 YCbCr, 1 CMYK, 2 RGB, 3 YCbCrK, 4 GRAY
    int TIFCompression = 0;  // index 0..7 of the TIFF compression choices
    bool PNGAutoTransp = false;
    bool PNGTransparent = false;
    bool PNGInterlaced = false;
    std::uint8_t PNGColorRed = 0;
    std::uint8_t PNGColorGreen = 0;
    std::uint8_t PNGColorBlue = 0;
    int PNGCompression = 0;  // deflate level 0..9
    bool BMPCompression = false;
    bool PCXCompression = false;
    bool TGACompression = false;
    int JP2Quality = 0;      // the JPEG 2000 rate is quality / 100
    int PDFCompression = 0;  // index 0..4 of the PDF image compression choices
    int OverwriteMode = 0;   // 2 = ask the user; not stored
    bool ModifyFilename = false;
    std::string Mask;
    int StartNumber = 0;
    int MultipageOption = 0;  // 1 one to one, 2 all into one, 3 each page separately
    bool MultipageOneToOne = false;
    bool MultipageAllToOne = false;
    bool MultipageSeparately = false;
    bool ColorsOriginal = false;  // ColorsOption 1
    bool ColorsDefined = false;   // ColorsOption 3
    bool ColorsOptimum = false;   // ColorsOption 2
    int BitsPerSample = 0;
    int SamplesPerPixel = 0;   // 1 or 3
    int ColorsOption = 0;      // 1 the source's colours, 2 optimum, 3 defined
    bool DPIOriginal = false;  // DPIOption 1
    bool DPIDefined = false;   // DPIOption 2
    int XDpi = 0;
    int YDpi = 0;
    int DPIOption = 0;  // 1 keep the source's resolution, 2 write XDpi/YDpi
    bool CopyAlpha = false;
    bool CopyIPTC = false;
    bool CopyEXIF = false;
    std::vector<std::string> Actions;

    void SetDefaults();
    // Mode kModeSettingsFile or kModeConfigFile. A failed write throws EIniFileException.
    void SaveToFile(const std::string& FileName, int Mode);
    // A missing key keeps the field's current value; a missing file changes nothing.
    void LoadFromFile(const std::string& FileName, int Mode);

    // Output naming (output_naming.cpp). Counter is the number of files already processed in
    // the run, PageIndex the 0-based page; PageCount is not used.
    std::string BuildOutputName(const std::string& Source, int Counter, int PageCount,
                                int PageIndex) const;
    std::string BuildOutputName(const std::string& Source, int Counter, int PageCount,
                                int PageIndex, platform::TDateTime now) const;
    // The name of a page that goes to a file of its own: BuildOutputName, and when the source
    // has more than one page and that name does not change with the page, the page tag's menu
    // form after the name part (scan_page_01.png), so that no page replaces another.
    std::string BuildPageOutputName(const std::string& Source, int Counter, int PageCount,
                                    int PageIndex) const;
    std::string BuildPageOutputName(const std::string& Source, int Counter, int PageCount,
                                    int PageIndex, platform::TDateTime now) const;
    // Expands one part of a rename mask. Name is what the file-name tag stands for, Counter the
    // value of a run of "#", Ext the source extension with its dot.
    static std::string ExpandMask(const std::string& Name, const std::string& Mask, int Counter,
                                  int PageIndex, const std::string& Ext);
    static std::string ExpandMask(const std::string& Name, const std::string& Mask, int Counter,
                                  int PageIndex, const std::string& Ext, platform::TDateTime now);

private:
    struct TOutputNameParts {
        std::string Folder;  // with its trailing "/"
        std::string Base;
        std::string Ext;  // with its dot
    };
    TOutputNameParts output_name_parts(const std::string& Source, int Counter, int PageIndex,
                                       platform::TDateTime now) const;
};

// The one settings object of the program; the main window fills it at start-up.
extern TMainSettings Settings;

}  // namespace trovane
