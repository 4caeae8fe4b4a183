/*
 * Small runtime library for the rest of the program: number and text conversion, path and file
 * helpers, date encoding and formatting, random numbers, clocks, and lookup of environment and
 * home folders. Conversions come in layers: a TryXxx function does the parsing or range check and
 * reports failure as false, and its wrappers turn that into an EConvertError or a default. Dates
 * are doubles counting days from 1899-12-30 with the time as fraction; decoding goes through
 * split_date_time, so date, time and weekday agree on rounding, and DateFormatter works from those
 * decoded fields. The one piece of mutable shared state is the random engine, which must be used
 * only while g_random_mutex is held.
 */
#include "platform/rtl.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

namespace trovane::platform {

// ---- Numbers ----

std::int64_t DoubleToInt64Clamped(double v) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it, so it is mapped to 0 first.
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    if (v >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 is itself INT64_MIN, so including the equal case loses nothing.
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Drops the fraction toward zero, so -1.9 gives -1; out-of-range input saturates and NaN gives 0.
std::int64_t Trunc(double v) { return DoubleToInt64Clamped(v); }

// Rounds to the nearest integer with ties going to the even neighbour: 2.5 gives 2, 3.5 gives 4
// and -2.5 gives -2. Infinities saturate and NaN gives 0 through DoubleToInt64Clamped.
std::int64_t Round(double v) {
    if (!std::isfinite(v)) return DoubleToInt64Clamped(v);
    // Independent of the FPU rounding mode; floor and the difference are exact for doubles.
    const double f = std::floor(v);
    const double diff = v - f;
    double r = f;
    if (diff > 0.5) {
        r = f + 1.0;
    } else if (diff == 0.5) {
        // On an exact tie f is the lower neighbour, so it is kept when even. For -2.5, f is -3 and
        // fmod gives -1, which is not 0, so the result is -2.
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    }
    return DoubleToInt64Clamped(r);
}

// Keeps the sign of v, so -1.25 gives -0.25; split_date_time negates the result for that reason.
double Frac(double v) { return v - std::trunc(v); }

// Logical shift: going through uint32_t brings in zeros instead of copies of the sign bit, so
// Shr(-1, 28) is 15. Masking k to 0..31 keeps the C++ shift defined, which makes a count of 32
// shift by 0.
std::int32_t Shr(std::int32_t v, int k) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) >> (k & 31));
}

// ---- Conversions ----

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

// Accepts leading spaces, an optional sign, then decimal digits or hex digits after "$", "x" or
// "0x". Trailing characters, spaces included, make it fail. value is written only on success,
// which lets callers keep their own default.
bool TryStrToInt(const std::string& s, int& value) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n && s[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Rejects input with no digits at all, such as "", "-", "$" or "0x".
    if (i >= n) return false;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        // Testing after each digit keeps magnitude within 32 bits between rounds, so the 64-bit
        // multiply cannot wrap however long the input is.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    std::uint32_t bits;
    if (hex) {
        // Eight hex digits fill the 32-bit pattern: "$FFFFFFFF" is -1.
        bits = static_cast<std::uint32_t>(magnitude);
    } else {
        // The negative range reaches one further than the positive: "-2147483648" passes while
        // "2147483648" fails.
        if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
        bits = static_cast<std::uint32_t>(magnitude);
    }
    // Negating as unsigned avoids signed overflow for 0x80000000, which maps to itself and becomes
    // INT_MIN. It applies to hex too, so "-$FFFFFFFF" is 1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

// Throws EConvertError where StrToIntDef would return its default.
int StrToInt(const std::string& s) {
    int v = 0;
    if (!TryStrToInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
    return v;
}

int StrToIntDef(const std::string& s, int def) {
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

// Formats with at most 15 significant digits, so 0.1 + 0.2 prints as "0.3". It takes the digits
// and exponent from scientific notation and lays them out again as plain or exponent form.
std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    // Also catches negative zero, which would otherwise print with a minus sign.
    if (v == 0) return "0";
    // 15 significant digits: d.dddddddddddddde[+-]x, independent of the C locale.
    char buf[64];
    // One digit before the point plus 14 after it makes 15. The longest result, with sign and
    // three-digit exponent, fits easily in buf.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const std::size_t e_pos = sci.find('e');
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' has to be stepped over.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0),
                    sci.data() + sci.size(), exponent);
    std::string digits;
    for (std::size_t i = 0; i < e_pos; ++i)
        if (sci[i] != '.') digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    // Exponent form is used from 1E15 upward and below 0.0001: 0.0001 stays "0.0001", while
    // 0.00001 becomes "1E-5".
    if (exponent >= 15 || exponent < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // An exponent of -1 means the first digit stands right after the point, so -exponent - 1
        // zeros go in between: 0.05 has exponent -2 and gets one zero.
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // 1234.5 has digits "12345" and exponent 3, so 4 digits go before the point. When there
        // are fewer digits than that, as in 1200 with "12", zeros fill the rest.
        const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0');
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return negative ? "-" + out : out;
}

// Checks the grammar by hand before from_chars sees the text, so "inf", "nan" and a decimal comma
// are refused whatever the locale. Spaces on both sides are ignored, and value is written only on
// success.
bool TryStrToFloat(const std::string& s, double& value) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    std::string t = s.substr(b, e - b);
    // Grammar: [sign] digits [. digits] [(e|E) [sign] digits], at least one mantissa digit.
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    // The sign is handled here because from_chars would refuse a leading '+'; conversion starts at
    // the first mantissa character.
    const std::size_t mantissa_start = i;
    int int_digits = 0, frac_digits = 0;
    int first_nonzero_exp = INT_MIN;  // decimal exponent of the leading nonzero digit
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Stores minus the number of digits before the first nonzero one; adding int_digits - 1
        // after the loop gives its decimal exponent. For "0012" that is -2 + 3 = 1.
        if (t[i] != '0' && first_nonzero_exp == INT_MIN) first_nonzero_exp = -int_digits;
        ++int_digits;
        ++i;
    }
    if (first_nonzero_exp != INT_MIN) first_nonzero_exp += int_digits - 1;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // In "0.001" two fraction digits precede the 1, so the exponent is -(2 + 1) = -3.
            if (t[i] != '0' && first_nonzero_exp == INT_MIN) first_nonzero_exp = -(frac_digits + 1);
            ++frac_digits;
            ++i;
        }
    }
    // Refuses "." and a bare sign, while "5." and ".5" both pass.
    if (int_digits + frac_digits == 0) return false;
    long long exp_value = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            exp_negative = t[i] == '-';
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // Stops accumulating once the exponent is far beyond the range of a double, so a very
            // long exponent cannot overflow; the remaining digits are still consumed.
            if (exp_value < 100000) exp_value = exp_value * 10 + (t[i] - '0');
            ++i;
        }
        if (i == exp_start) return false;
        if (exp_negative) exp_value = -exp_value;
    }
    if (i != t.size()) return false;

    double v = 0;
    const auto res = std::from_chars(t.data() + mantissa_start, t.data() + t.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same code and leaves v alone, so the
        // size of the leading digit decides. "1e-400" gives 0 - 400 < 0 and becomes 0; "1e400" is
        // rejected.
        if (first_nonzero_exp == INT_MIN || first_nonzero_exp + exp_value < 0) {
            v = 0;  // underflow
        } else {
            return false;  // overflow
        }
    } else if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

double StrToFloat(const std::string& s) {
    double v = 0;
    if (!TryStrToFloat(s, v))
        throw EConvertError("'" + s + "' is not a valid floating point value");
    return v;
}

double StrToFloatDef(const std::string& s, double def) {
    double v = 0;
    return TryStrToFloat(s, v) ? v : def;
}

// Uppercase hex, padded with zeros to at least digits characters and never cut: 255 with 4 gives
// "00FF", with 1 it gives "FF". Padding stops at 32 characters.
std::string IntToHex(std::uint64_t value, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The body runs at least once so that 0 yields "0" and not an empty string.
    do {
        out.insert(out.begin(), kHex[value & 15]);
        value >>= 4;
    } while (value != 0);
    if (digits > 32) digits = 32;
    if (static_cast<int>(out.size()) < digits)
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    return out;
}

// ---- Text ----

namespace {
// Counts control characters as blank along with the space. The unsigned cast keeps bytes from 0x80
// up, such as those of UTF-8 text, from comparing as negative and being trimmed.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// Changes ASCII letters only and ignores the locale, so multi-byte UTF-8 sequences pass through
// intact and string lengths stay the same.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(const std::string& s) {
    std::size_t b = 0;
    while (b < s.size() && is_blank(s[b])) ++b;
    return s.substr(b);
}

std::string TrimRight(const std::string& s) {
    std::size_t e = s.size();
    while (e > 0 && is_blank(s[e - 1])) --e;
    return s.substr(0, e);
}

std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = upper_ascii(c);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = lower_ascii(c);
    return r;
}

bool SameText(const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }

// Compares byte by byte with ASCII letters folded to upper case; when one string is a prefix of
// the other, the shorter sorts first. Only the sign of the result carries meaning.
int CompareText(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The unsigned casts order bytes from 0x80 up after ASCII, even where char is signed.
        const int ca = static_cast<unsigned char>(upper_ascii(a[i]));
        const int cb = static_cast<unsigned char>(upper_ascii(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Returns a 1-based byte position, with 0 for not found and for an empty sub.
int Pos(const std::string& sub, const std::string& s) {
    if (sub.empty()) return 0;
    const std::size_t p = s.find(sub);
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string StringReplace(const std::string& s, const std::string& from, const std::string& to,
                          bool all, bool ignore_case) {
    // An empty pattern would match at each position without advancing start, so the loop would not
    // end.
    if (from.empty()) return s;
    // Matching is done on folded copies and output is copied from s. This works because UpperCase
    // keeps the length, so offsets in hay are valid in s and untouched text keeps its case.
    const std::string hay = ignore_case ? UpperCase(s) : s;
    const std::string needle = ignore_case ? UpperCase(from) : from;
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t p = hay.find(needle, start);
        if (p == std::string::npos) break;
        out.append(s, start, p - start);
        out += to;
        // Continues behind the match in the source text, so inserted text is never searched again:
        // replacing "aa" with "b" in "aaa" gives "ba".
        start = p + from.size();
        if (!all) break;
    }
    out.append(s, start, std::string::npos);
    return out;
}

// ---- File names ----

std::string ExtractFileExt(const std::string& file_name) {
    // Looking for the last dot or slash together makes a dot in a folder name not count:
    // "dir.d/file" has no extension. The result includes the dot, and a name like ".profile" is
    // all extension.
    const std::size_t p = file_name.find_last_of("./");
    if (p == std::string::npos || file_name[p] != '.') return "";
    return file_name.substr(p);
}

// ext is appended as given, so it must bring its own dot; an empty ext removes the extension.
std::string ChangeFileExt(const std::string& file_name, const std::string& ext) {
    const std::size_t p = file_name.find_last_of("./");
    if (p == std::string::npos || file_name[p] != '.') return file_name + ext;
    return file_name.substr(0, p) + ext;
}

// Keeps the final slash, so the path and ExtractFileName together give back the input.
std::string ExtractFilePath(const std::string& file_name) {
    const std::size_t p = file_name.rfind('/');
    return p == std::string::npos ? std::string() : file_name.substr(0, p + 1);
}

std::string ExtractFileDir(const std::string& file_name) {
    const std::size_t p = file_name.rfind('/');
    if (p == std::string::npos) return "";
    // "/x" keeps its root; "a//x" keeps the doubled separator as the original does.
    if (p == 0 || file_name[p - 1] == '/') return file_name.substr(0, p + 1);
    return file_name.substr(0, p);
}

std::string ExtractFileName(const std::string& file_name) {
    const std::size_t p = file_name.rfind('/');
    return p == std::string::npos ? file_name : file_name.substr(p + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + '/';
}

// Removes one slash at most, and turns "/" into "", a case ForceDirectories has to handle.
std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

// Follows symbolic links and accepts regular files only; folders, devices and broken links give
// false.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a symbolic link itself, not its target.
bool DeleteFile(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    struct stat st {};
    // rename() would silently replace an existing file, so an occupied target name is refused.
    // lstat makes a broken symbolic link count as occupied too.
    if (::lstat(to.c_str(), &st) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Creates missing parents first by recursing on the parent folder, then the folder itself. True
// means that the folder exists afterwards, whether or not it was created here.
bool ForceDirectories(const std::string& path) {
    const std::string p = ExcludeTrailingPathDelimiter(path);
    // p is empty for "" and for "/"; only the root counts as existing.
    if (p.empty()) return path == "/";
    if (DirectoryExists(p)) return true;
    const std::string parent = ExtractFileDir(p);
    // A relative name such as "a" has an empty parent and needs no recursion; the comparison with
    // p guards against a parent that no longer gets shorter.
    if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    // The folder may have appeared since the check above, for example through another process,
    // which is fine as long as it is a folder and not a file.
    return errno == EEXIST && DirectoryExists(p);
}

// Returns -1 for anything that is not a reachable regular file, so that 0 can mean an empty file.
std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Builds an absolute path by text alone: "." and ".." are resolved without looking at the disk, so
// symbolic links are not followed and the path need not exist. "/a/b/../c" gives "/a/c".
std::string ExpandFileName(const std::string& path) {
    if (path.empty()) return "";
    std::string full = path;
    if (full[0] != '/') {
        std::vector<char> buf(4096);
        while (::getcwd(buf.data(), buf.size()) == nullptr) {
            // ERANGE means that the buffer is too small and is worth another try; any other error,
            // or a buffer already past 1 MiB, returns the input unchanged.
            if (errno != ERANGE || buf.size() > (1u << 20)) return path;
            buf.resize(buf.size() * 2);
        }
        full = IncludeTrailingPathDelimiter(buf.data()) + full;
    }
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < full.size()) {
        std::size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so the result cannot climb
            // above "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    if (out.empty()) return "/";
    // Splitting loses the trailing slash, so it is put back when the input named a folder:
    // "/a/b/.." gives "/a/".
    const bool dir_like =
        full.back() == '/' || ExtractFileName(full) == "." || ExtractFileName(full) == "..";
    return dir_like ? out + "/" : out;
}

// ---- Dates ----

namespace {
constexpr std::int64_t kMSecsPerDay = 86400000;
constexpr std::int64_t kUnixEpoch = 25569;  // 1970-01-01 as a TDateTime

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, since it indexes the table; TryEncodeDate checks the month before it calls
// this.
int days_in_month(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Counts years from March, so that January and February belong to the previous year and the
    // leap day falls at the year's end.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are shifted first to get a
    // rounded-down 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (153 * mp + 2) / 5 gives the days before month mp counted from March: 0 for March, 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves the zero point to 1970-01-01. For that date the
    // parts are 4 * 146097 + 135080 = 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, using the same March-based years and 400-year eras; negative day
// numbers work too.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
    // the last day of a leap year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous March-based year, so the calendar year
    // is one higher.
    y += m <= 2;
}

// Whole days and milliseconds of the day; the time of a negative value counts forward from
// its date's midnight, as on the original platform.
void split_date_time(TDateTime dt, std::int64_t& day, std::int64_t& msec) {
    // Must come before the clamp, which would let NaN through. With the clamp, the day count times
    // 86400000 stays below 9e16 and fits in 64 bits.
    if (!std::isfinite(dt)) dt = 0;
    dt = std::clamp(dt, -1e9, 1e9);
    if (dt >= 0) {
        // Rounding the total, and not the fraction alone, lets a time that rounds up to midnight
        // carry into the next day.
        const std::int64_t total = Round(dt * static_cast<double>(kMSecsPerDay));
        day = total / kMSecsPerDay;
        msec = total % kMSecsPerDay;
    } else {
        // For -1.25 the day is -1 and the time is 0.25 of a day, 06:00, so the fraction is made
        // positive before it is scaled.
        day = Trunc(dt);
        msec = Round(-Frac(dt) * static_cast<double>(kMSecsPerDay));
        // Rounding can reach a full 24 hours, as with -1.9999999999; this becomes midnight of the
        // following date, keeping msec below kMSecsPerDay.
        if (msec >= kMSecsPerDay) {
            msec -= kMSecsPerDay;
            ++day;
        }
    }
}

TDateTime from_tm(const std::tm& t, int msec) {
    TDateTime d = 0, tm_part = 0;
    TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, d);
    // A leap second can show up as tm_sec 60, which TryEncodeTime would reject, leaving the time
    // at midnight; it is held at 59 instead.
    TryEncodeTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59), msec, tm_part);
    return d + tm_part;
}
}  // namespace

// Accepts years 1 to 9999 and real calendar days only; value is untouched on failure. 1970-01-01
// encodes as 0 + 25569.
bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month))
        return false;
    value = static_cast<double>(days_from_civil(year, month, day) + kUnixEpoch);
    return true;
}

// Gives the time as a fraction of a day, so 12:00 is 0.5; hour 24 and second 60 are refused and
// leave value as it was.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
        msec >= 1000)
        return false;
    value = static_cast<double>(hour * 3600000 + min * 60000 + sec * 1000 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime v = 0;
    if (!TryEncodeTime(hour, min, sec, msec, v))
        throw EConvertError("Invalid argument to time encode");
    return v;
}

// Sets year, month and day all to 0 when the date lies outside years 1 to 9999; DateFormatter
// relies on this to skip the month name.
void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    std::int64_t d = 0, ms = 0;
    split_date_time(dt, d, ms);
    std::int64_t y = 0;
    civil_from_days(d - kUnixEpoch, y, month, day);
    if (y < 1 || y > 9999) {
        year = month = day = 0;
        return;
    }
    year = static_cast<int>(y);
}

// Rounds to the nearest millisecond through split_date_time, so 0.5 gives exactly 12:00:00.000.
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    std::int64_t d = 0, ms = 0;
    split_date_time(dt, d, ms);
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

// Returns 1 for Sunday up to 7 for Saturday, which DateFormatter uses minus one as a table index.
int DayOfWeek(TDateTime dt) {
    std::int64_t d = 0, ms = 0;
    split_date_time(dt, d, ms);
    // TDateTime 0 (1899-12-30) was a Saturday.
    return static_cast<int>(((d + 6) % 7 + 7) % 7) + 1;
}

// Local wall-clock time with milliseconds, so it can jump when the clock is set or daylight saving
// changes. Use GetTickCount64 to measure durations.
TDateTime Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    ::localtime_r(&ts.tv_sec, &t);
    return from_tm(t, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() { return Frac(Now()); }

// The result is in local time, not UTC; 0 is returned if the conversion fails.
TDateTime UnixToDateTime(std::int64_t unix_seconds) {
    const std::time_t tt = static_cast<std::time_t>(unix_seconds);
    std::tm t{};
    if (::localtime_r(&tt, &t) == nullptr) return 0;
    return from_tm(t, 0);
}

// Time of last modification in local time, or -1 when the path cannot be read. Folders are
// accepted as well.
TDateTime FileAge(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    std::tm t{};
    if (::localtime_r(&st.st_mtim.tv_sec, &t) == nullptr) return -1;
    return from_tm(t, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
}

namespace {
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
// The English (United States) locale of the original platform.
const char* const kShortDateFormat = "m/d/yyyy";
const char* const kLongDateFormat = "dddd, mmmm d, yyyy";
const char* const kShortTimeFormat = "h:nn AMPM";
const char* const kLongTimeFormat = "h:nn:ss AMPM";

// False when f ends before what does, so it can be called near the end of a format.
bool starts_with_nocase(const std::string& f, std::size_t i, const char* what) {
    for (std::size_t k = 0; what[k] != 0; ++k) {
        if (i + k >= f.size() || upper_ascii(f[i + k]) != upper_ascii(what[k])) return false;
    }
    return true;
}

// Expands a format string into out from date fields that must be filled in beforehand; dow has to
// be 1 to 7. The append method calls itself for tokens that stand for a whole built-in format, and
// all levels write to the same out.
struct DateFormatter {
    int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0, dow = 0;
    std::string out;
    int level = 0;

    // Pads with zeros up to digits but never cuts: 5 with 2 gives "05", while 123 with 1 stays
    // "123".
    void number(int v, int digits) {
        std::string s = std::to_string(v);
        if (static_cast<int>(s.size()) < digits)
            s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
        out += s;
    }

    void append(const std::string& f) {
        if (level >= 2) return;  // nested formats ("c", "ddddd") go one level deep only
        ++level;
        char last_token = ' ';
        bool use_12_hour = false;
        std::size_t i = 0;
        while (i < f.size()) {
            const char starter = f[i];
            char token = upper_ascii(starter);
            if (token >= 'A' && token <= 'Z') {
                // An M directly after an hour token means minutes, so in "h:mm" it becomes N.
                // Because last_token then holds N, a later M is the month again.
                if (token == 'M' && last_token == 'H') token = 'N';
                last_token = token;
            }
            std::size_t count = 1;
            // Measures the run of identical characters at i and moves i past it. The comparison is
            // case-sensitive, so "Dd" is two tokens of length 1.
            auto get_count = [&] {
                std::size_t j = i + 1;
                while (j < f.size() && f[j] == starter) ++j;
                count = j - i;
                i = j;
            };
            switch (token) {
            case 'Y':
                get_count();
                if (count <= 2)
                    number(year % 100, 2);
                else
                    number(year, 4);
                break;
            case 'M':
                get_count();
                // month is 0 when DecodeDate found no valid date; without this check the name
                // lookup would index before the table.
                if (month < 1) break;
                if (count <= 2)
                    number(month, static_cast<int>(count));
                else if (count == 3)
                    out += kShortMonthNames[month - 1];
                else
                    out += kLongMonthNames[month - 1];
                break;
            case 'D':
                get_count();
                if (count <= 2)
                    number(day, static_cast<int>(count));
                else if (count == 3)
                    out += kShortDayNames[dow - 1];
                else if (count == 4)
                    out += kLongDayNames[dow - 1];
                else if (count == 5)
                    append(kShortDateFormat);
                else
                    append(kLongDateFormat);
                break;
            case 'H': {
                get_count();
                // A following AM/PM marker (outside quotes, before the next hour) selects the
                // 12-hour clock.
                bool quoted = false;
                for (std::size_t p = i; p < f.size(); ++p) {
                    const char c = f[p];
                    // The first unquoted 'a' settles the question, whether or not it starts a
                    // marker.
                    if ((c == 'A' || c == 'a') && !quoted) {
                        if (starts_with_nocase(f, p, "AM/PM") || starts_with_nocase(f, p, "A/P") ||
                            starts_with_nocase(f, p, "AMPM"))
                            use_12_hour = true;
                        break;
                    }
                    if (c == 'H' || c == 'h') break;
                    if (c == '\'' || c == '"') quoted = !quoted;
                }
                int h = hour;
                // Midnight shows as 12 and 13 to 23 as 1 to 11. The flag stays set for later hours
                // in the same format string.
                if (use_12_hour) {
                    if (h == 0)
                        h = 12;
                    else if (h > 12)
                        h -= 12;
                }
                number(h, count > 2 ? 2 : static_cast<int>(count));
                break;
            }
            case 'N':
                get_count();
                number(min, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'S':
                get_count();
                number(sec, count > 2 ? 2 : static_cast<int>(count));
                break;
            case 'Z':
                get_count();
                number(msec, count > 3 ? 3 : static_cast<int>(count));
                break;
            case 'T':
                get_count();
                append(count == 1 ? kShortTimeFormat : kLongTimeFormat);
                break;
            case 'A':
                if (starts_with_nocase(f, i, "AM/PM")) {
                    // Copies the letters from the format itself, so "am/pm" gives lower case and
                    // "AM/PM" upper case; offset 3 is where the PM half starts.
                    out.append(f, i + (hour >= 12 ? 3 : 0), 2);
                    i += 5;
                    use_12_hour = true;
                } else if (starts_with_nocase(f, i, "A/P")) {
                    out.append(f, i + (hour >= 12 ? 2 : 0), 1);
                    i += 3;
                    use_12_hour = true;
                } else if (starts_with_nocase(f, i, "AMPM")) {
                    out += hour < 12 ? "AM" : "PM";
                    i += 4;
                    use_12_hour = true;
                } else if (starts_with_nocase(f, i, "AAAA")) {
                    out += kLongDayNames[dow - 1];
                    i += 4;
                } else if (starts_with_nocase(f, i, "AAA")) {
                    out += kShortDayNames[dow - 1];
                    i += 3;
                } else {
                    out += starter;
                    ++i;
                }
                break;
            case 'C':
                get_count();
                append(kShortDateFormat);
                // At exactly midnight the time is left out; milliseconds alone do not bring it
                // back.
                if (hour != 0 || min != 0 || sec != 0) {
                    out += ' ';
                    append(kLongTimeFormat);
                }
                break;
            case '/':
                out += '/';
                ++i;
                break;
            case ':':
                out += ':';
                ++i;
                break;
            case '\'':
            case '"': {
                // Text in quotes is copied literally without the quotes; if the closing quote is
                // missing, it runs to the end of the format.
                const std::size_t close = f.find(starter, i + 1);
                const std::size_t end = close == std::string::npos ? f.size() : close;
                out.append(f, i + 1, end - i - 1);
                i = close == std::string::npos ? f.size() : close + 1;
                break;
            }
            default:
                out += starter;
                ++i;
                break;
            }
        }
        --level;
    }
};
}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime dt) {
    DateFormatter fmt;
    DecodeDate(dt, fmt.year, fmt.month, fmt.day);
    DecodeTime(dt, fmt.hour, fmt.min, fmt.sec, fmt.msec);
    fmt.dow = DayOfWeek(dt);
    // An empty format means "c": 25569.5 then gives "1/1/1970 12:00:00 PM".
    fmt.append(format.empty() ? "c" : format);
    return fmt.out;
}

// ---- Random numbers and clocks ----

namespace {
std::mutex g_random_mutex;
// The engine is created and seeded on first use. Callers must hold g_random_mutex, since drawing a
// number or seeding changes its state.
std::mt19937& random_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}
}  // namespace

// Returns 0 to range - 1, each equally likely; a range of 0 or less gives 0 without touching the
// engine.
int Random(int range) {
    if (range <= 0) return 0;
    std::lock_guard<std::mutex> lock(g_random_mutex);
    return std::uniform_int_distribution<int>(0, range - 1)(random_engine());
}

void Randomize() {
    std::lock_guard<std::mutex> lock(g_random_mutex);
    random_engine().seed(std::random_device{}());
}

// Milliseconds from a clock that never goes backward. Its starting point is unspecified, so only
// differences between two calls have meaning.
std::uint64_t GetTickCount64() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
}

std::uint64_t GetCurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

// ---- Environment ----

namespace {
// Avoids building a string from the null pointer that getenv returns for an unset name; unset and
// empty look the same to callers.
std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}
}  // namespace

std::string GetEnvironmentVariable(const std::string& name) {
    // This one name is matched without regard to case and mapped to a per-user settings folder:
    // APPDATA, then XDG_CONFIG_HOME, then .config under HOME. Other names are looked up exactly as
    // written.
    if (SameText(name, "appdata")) {
        for (const char* var : {"APPDATA", "XDG_CONFIG_HOME"}) {
            // A blank value counts as unset, so the chain goes on to the next variable.
            const std::string v = env_or_empty(var);
            if (!Trim(v).empty()) return v;
        }
        std::string home = env_or_empty("HOME");
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (home.empty()) return "";
        // The root is treated separately to avoid "//.config".
        return home == "/" ? "/.config" : home + "/.config";
    }
    return env_or_empty(name.c_str());
}

// Folder of the running executable with a trailing slash, read from the /proc link; if that fails,
// the current folder.
std::string ProgramFolder() {
    std::vector<char> buf(4096);
    while (true) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) break;
        // readlink cuts long results without an error and adds no terminator, so a completely
        // filled buffer may be truncated and is retried at double size.
        if (static_cast<std::size_t>(n) < buf.size())
            return ExtractFilePath(std::string(buf.data(), n));
        if (buf.size() > (1u << 20)) break;
        buf.resize(buf.size() * 2);
    }
    return IncludeTrailingPathDelimiter(ExpandFileName("."));
}

// Home folder from the user database by user id, ignoring $HOME; empty when there is no usable
// entry. A result ends in a slash.
std::string PasswdHomeFolder() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit, and its value is only a hint, so the loop below
    // still grows the buffer on ERANGE.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == 0) return "";
    // pw_dir points into buf, so it has to be copied into a string before buf goes away.
    return IncludeTrailingPathDelimiter(result->pw_dir);
}

// Prefers $HOME, so the user can redirect it, and falls back to the user database when it is unset
// or empty.
std::string HomeFolder() {
    const std::string home = env_or_empty("HOME");
    if (!home.empty()) return IncludeTrailingPathDelimiter(home);
    return PasswdHomeFolder();
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Each byte from 0x80 up is its own code point and takes two UTF-8 bytes: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Returns false only when the text decodes but holds a character above 0xFF; Out is then left
// unchanged. Text that fails to decode is copied to Out byte for byte and counts as success.
bool Utf8ToLatin1(std::string_view utf8, std::string& Out) {
    std::string out;
    out.reserve(utf8.size());
    bool valid = true, wide = false;
    for (std::size_t i = 0; i < utf8.size() && valid;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (n == 0 || i + n > utf8.size()) {
            valid = false;
            break;
        }
        // Keeps the payload bits of the lead byte: 5, 4 or 3 bits for lengths 2, 3 and 4. For 0xC3
        // 0xA9 that is 3, and 3 << 6 | 0x29 gives 0xE9.
        std::uint32_t cp = c & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) valid = false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (!valid) break;
        // Only noted here, without stopping, because a decoding failure further on takes
        // precedence and returns the bytes as they are.
        if (cp > 0xFF) wide = true;
        out += static_cast<char>(cp & 0xFF);
        i += n;
    }
    if (!valid) {
        Out.assign(utf8);
        return true;
    }
    if (wide) return false;
    Out = std::move(out);
    return true;
}

}  // namespace trovane::platform
