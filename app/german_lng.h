#pragma once
// The built-in German language file.

#include <string_view>

namespace trovane {

// The built-in German language file, byte for byte as it is written into the data folder:
// Windows-1252 INI text with CR LF line ends, sections fMain, fAbout, fDialog1, fAdditional,
// fView, fLog, fAdd_folder.
std::string_view GermanLanguageFile();

}  // namespace trovane
