#pragma once
// Windows-1252 text to Unicode and back, for the language files.

#include <string>
#include <string_view>

// Windows-1252 ("ANSI" on western Windows), the encoding of language files.
namespace trovane {

// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// controls of the same number, as Windows' own conversion does.
std::string Cp1252ToUtf8(std::string_view bytes);

// A character the code page lacks, and a malformed UTF-8 sequence, become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace trovane
