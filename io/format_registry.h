#pragma once
// The format numbers and the registry of formats: names, extensions, and the routines that
// read, write and detect each.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// Stored in settings and passed between components by number: keep the values.
using TPxFormatId = std::int32_t;
inline constexpr TPxFormatId fidNone = 0;  // not recognised
inline constexpr TPxFormatId fidTiff = 1;
inline constexpr TPxFormatId fidGif = 2;
inline constexpr TPxFormatId fidJpeg = 3;
inline constexpr TPxFormatId fidPcx = 4;
inline constexpr TPxFormatId fidBmp = 5;
inline constexpr TPxFormatId fidIco = 6;
inline constexpr TPxFormatId fidCur = 7;
inline constexpr TPxFormatId fidPng = 8;
inline constexpr TPxFormatId fidWmf = 9;
inline constexpr TPxFormatId fidEmf = 10;
inline constexpr TPxFormatId fidTga = 11;
inline constexpr TPxFormatId fidPnm = 12;
inline constexpr TPxFormatId fidJp2 = 13;
inline constexpr TPxFormatId fidJ2k = 14;
inline constexpr TPxFormatId fidAvi = 15;  // detected and loaded, but has no registry row
inline constexpr TPxFormatId fidWbmp = 16;
inline constexpr TPxFormatId fidPs = 17;   // write only
inline constexpr TPxFormatId fidPdf = 18;  // write only
inline constexpr TPxFormatId fidDcx = 19;
inline constexpr TPxFormatId fidRaw = 20;  // read only
inline constexpr TPxFormatId kMaxBuiltInFormatId = 20;

// Routines of a registry row. Formats registered from outside are read and written only
// through them; for the built-in rows they are placeholders whose presence tells that the
// format can be read or written (the front end has its own per-format operations).
using TPxReadProc =
    std::function<void(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                       TPxIOProgress& Progress, bool ParamsOnly)>;
using TPxWriteProc = std::function<void(platform::TStream& Stream, TPxBitmap& Bitmap,
                                        TIOParamsVals& Params, TPxIOProgress& Progress)>;
using TPxTestProc = std::function<bool(platform::TStream& Stream, TPxFormatId FormatId)>;

inline constexpr std::size_t kFormatTextMax = 80;  // FullName and Extensions are cut to this

struct TPxFormatEntry {
    TPxFormatId FormatId = fidNone;
    std::string FullName;
    std::string Extensions;  // without points, separated by ";"
    bool BuiltIn = false;
    std::uint16_t DialogPages = 0;  // pages of the parameter dialog (platform use only)
    TPxReadProc ReadProc;           // empty: the format cannot be read
    TPxWriteProc WriteProc;         // empty: the format cannot be written
    TPxTestProc TestProc;           // content test for detection, or empty
};

// The process-wide registry in registration order; searches stop at the first match.
// It is created with the built-in rows on first use. Rows are registered at start-up, before
// any I/O thread runs; a pointer returned by a search stays valid until its row is removed.
using TPxFormatList = std::vector<std::unique_ptr<TPxFormatEntry>>;
TPxFormatList& FormatRegistry();

// Drops every row and adds the built-in rows again.
void RegisterBuiltInFormats();
// Copies the record (text fields cut to 80 characters) and appends it.
void RegisterFormatEntry(const TPxFormatEntry& Entry);
// Removes the first row with that id.
void UnregisterFormat(TPxFormatId FormatId);
TPxFormatEntry* FindFormatByType(TPxFormatId FormatId);
// Case-insensitive; one leading "." is removed.
TPxFormatEntry* FindFormatByExtension(const std::string& Ext);
// The N-th (from 0) extension of the row; empty past the end or without a row.
std::string GetFormatExtension(TPxFormatId FormatId, int N);
int CountFormatExtensions(TPxFormatId FormatId);
// The GIF row can read only while a GIF LZW decoder is installed, write only with an encoder.
void UpdateGIFFormatEntry();
// Drops every row; the next use of FormatRegistry() creates the built-in rows again.
void FreeFormatRegistry();

// Content detection from the stream's position (restored afterwards); fidNone when unknown.
TPxFormatId DetectStreamFormat(platform::TStream& Stream);
// With CheckExtension the content must agree with the name's extension (icon and cursor
// content keeps the id of an icon or cursor extension).
TPxFormatId DetectFileFormat(const std::string& FileName, bool CheckExtension);

}  // namespace trovane
