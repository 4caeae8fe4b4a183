#pragma once
// Output names: the rename mask and its tags.

#include <string>

// The keywords of the rename mask. They follow the applied language (the language code sets
// them from the advanced settings window's hidden labels); until then they hold the English
// texts. An empty keyword matches nothing.
namespace trovane {

extern std::string FilenameTag;  // "<filename>"
extern std::string ExtTag;       // "<EXT>"
extern std::string PageTag;      // "<PAGE:" + text with a run of "#" + ">"
extern std::string DateTag;      // "<DATE:" + date format + ">"
extern std::string TimeTag;      // "<TIME:" + time format + ">"
extern std::string PageWord;     // "page", the text the tag menu puts inside a page tag

}  // namespace trovane
