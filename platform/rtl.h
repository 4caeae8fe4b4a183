#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Runtime-library semantics (numbers, text, file names, dates) as the Delphi RTL gives them,
// so that no caller re-derives them.
namespace trovane::platform {

// ---- Numbers ----

// A double taken to an integer without undefined behaviour: NaN gives 0, values past the
// int64 range clamp to its ends, everything else truncates toward zero.
std::int64_t DoubleToInt64Clamped(double v);
// Toward zero.
std::int64_t Trunc(double v);
// Half to even (banker's rounding), as Delphi's Round.
std::int64_t Round(double v);
// v - Trunc(v), keeping the sign of v.
double Frac(double v);
// Delphi "shr" on a 32-bit signed value: a logical shift of its bit pattern.
std::int32_t Shr(std::int32_t v, int k);

// ---- Conversions ----

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string IntToStr(std::int64_t v);
// Leading blanks, a sign, decimal or "$"/"0x" hexadecimal; anything else (or a value past
// 32 bits) throws EConvertError "'abc' is not a valid integer value".
int StrToInt(const std::string& s);
int StrToIntDef(const std::string& s, int def);
bool TryStrToInt(const std::string& s, int& value);
// 15 significant digits, general format, '.' as the decimal separator:
// 1.5 -> "1.5", 100 -> "100", 1E20 -> "1E20", 0.0001 -> "0.0001", 1E-5 -> "1E-5".
std::string FloatToStr(double v);
// '.' as the decimal separator, optional exponent, surrounding blanks allowed;
// throws EConvertError "'x' is not a valid floating point value".
double StrToFloat(const std::string& s);
bool TryStrToFloat(const std::string& s, double& value);
double StrToFloatDef(const std::string& s, double def);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(std::uint64_t value, int digits);

// ---- Text (bytes; case rules are ASCII only) ----

// Drop characters <= ' ' at both ends / the start / the end.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
// < 0, 0, > 0 after folding ASCII letters to upper case, as Delphi's CompareText.
int CompareText(const std::string& a, const std::string& b);
// 1-based position of sub in s; 0 when absent or sub is empty.
int Pos(const std::string& sub, const std::string& s);
std::string StringReplace(const std::string& s, const std::string& from, const std::string& to,
                          bool all, bool ignore_case);

// ---- File names ('/' is the separator) ----

// With the dot; "" when the name has no extension (a dot in a folder name does not count).
std::string ExtractFileExt(const std::string& file_name);
std::string ChangeFileExt(const std::string& file_name, const std::string& ext);
// Folder part with the trailing '/'; "" when there is none.
std::string ExtractFilePath(const std::string& file_name);
// Folder part without the trailing '/' (except the root "/").
std::string ExtractFileDir(const std::string& file_name);
std::string ExtractFileName(const std::string& file_name);
// Appends '/' unless the path ends with one; "" gives "/" as on the original platform.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Removes one trailing '/'.
std::string ExcludeTrailingPathDelimiter(const std::string& path);
// True for an existing regular file (following links).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);
// Fails when `to` exists already (the original platform never renames over a file).
bool RenameFile(const std::string& from, const std::string& to);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Bytes; -1 when the file is missing or not a regular file.
std::int64_t FileSize(const std::string& path);
// Absolute, with "." and ".." resolved textually (the file need not exist).
std::string ExpandFileName(const std::string& path);

// ---- Dates ----

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

TDateTime Now();
// Throws EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);
// Specifiers: yyyy yy mmmm mmm mm m dddd ddd dd d hh h nn n ss s zzz z am/pm a/p ampm c ddddd t tt
// '/' and ':' (English separators), literal text in '...' or "...". English month and day names.
std::string FormatDateTime(const std::string& format, TDateTime dt);
// Last modification time in local time; -1 when the file is missing.
TDateTime FileAge(const std::string& path);
// Local-time TDateTime from/to a Unix time in seconds.
TDateTime UnixToDateTime(std::int64_t unix_seconds);

TDateTime Date();  // today at midnight
TDateTime Time();  // the time of day only

// ---- Random numbers and clocks ----

// 0 .. range - 1 (0 when range <= 0); one process-wide generator, seeded at start-up.
int Random(int range);
void Randomize();
// Milliseconds since an arbitrary start; never goes backwards.
std::uint64_t GetTickCount64();
std::uint64_t GetCurrentThreadId();

// ---- Environment ----

// The variable's value, "" when unset. "appdata" (any case) maps to $APPDATA, else
// $XDG_CONFIG_HOME, else $HOME/.config (blank values count as unset; "" when all are).
std::string GetEnvironmentVariable(const std::string& name);
// Folder of /proc/self/exe with the trailing '/'.
std::string ProgramFolder();
// $HOME, else the password database's home folder, with the trailing '/'.
std::string HomeFolder();
// The password database's home folder for the current user (ignores $HOME), trailing '/'.
std::string PasswdHomeFolder();

// Latin-1 bytes as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
// UTF-8 as Latin-1 into Out; false when it holds a character Latin-1 lacks. Bytes that are no
// UTF-8 are taken for Latin-1 already and copied.
bool Utf8ToLatin1(std::string_view utf8, std::string& Out);

}  // namespace trovane::platform
