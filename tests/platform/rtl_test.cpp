/*
 * Pins down the exact results of the runtime helpers for numbers, text, file names, files, dates,
 * environment and random numbers. Most tests walk a table of inputs and expected outputs, with
 * SCOPED_TRACE naming the row that failed. The file test works in a temporary folder, and the
 * environment test changes variables of the whole process and must put them back.
 */
#include "platform/rtl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "common/test_kit.h"

using namespace trovane::platform;

TEST(RtlNumbers, RoundIsHalfToEvenAndTruncTowardZero) {
    // A half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while truncation just
    // drops the fraction. The last row catches rounding done by adding 0.5: doubles of that size
    // are 1 apart, so the sum would land on 2^52 + 2.
    const struct {
        double v;
        std::int64_t round, trunc;
    } kCases[] = {
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-0.5, 0, 0},
        {-1.5, -2, -1},
        {-2.5, -2, -2},
        {2.4999999, 2, 2},
        {2.5000001, 3, 2},
        {-2.7, -3, -2},
        {4503599627370497.0, 4503599627370497, 4503599627370497},  // 2^52 + 1: no fraction left
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Round(c.v), c.round);
        EXPECT_EQ(Trunc(c.v), c.trunc);
    }
    // The fraction keeps the sign: -2.75 less its truncated part -2 is -0.75.
    EXPECT_DOUBLE_EQ(Frac(-2.75), -0.75);
    EXPECT_DOUBLE_EQ(Frac(2.75), 0.75);
}

TEST(RtlNumbers, HugeAndNanDoublesClampInsteadOfOverflowing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DoubleToInt64Clamped(nan), 0);
    EXPECT_EQ(Round(nan), 0);
    EXPECT_EQ(Trunc(1e300), INT64_MAX);
    EXPECT_EQ(Round(-inf), INT64_MIN);
    // This is 2^63, one more than INT64_MAX, and a plain cast of it is undefined in C++. The
    // negative bound below fits exactly.
    EXPECT_EQ(Trunc(9223372036854775808.0), INT64_MAX);
    EXPECT_EQ(Trunc(-9223372036854775808.0), INT64_MIN);
}

TEST(RtlNumbers, ShrIsALogicalShiftOfThe32BitPattern) {
    // The pattern of -1 is 0xFFFFFFFF, and its top four bits moved down give 15. A shift that
    // copied the sign would give -1 again.
    EXPECT_EQ(Shr(-1, 28), 15);
    EXPECT_EQ(Shr(-256, 4), 0x0FFFFFF0);
    EXPECT_EQ(Shr(256, 4), 16);
    EXPECT_EQ(Shr(5, 32), 5);  // the count is taken modulo 32, as the CPU does
}

TEST(RtlConvert, StrToIntAcceptsWhatTheOriginalAccepts) {
    // Decimal text must fit a signed 32-bit integer, but hex may use all 32 bits as a pattern, so
    // "$ffffffff" is -1 while "2147483648" fails. Leading spaces are accepted; a leading tab or a
    // trailing space is not.
    const struct {
        const char* s;
        bool ok;
        int v;
    } kCases[] = {
        {"42", true, 42},
        {"  -7", true, -7},
        {"+8", true, 8},
        {"$1F", true, 31},
        {"$ffffffff", true, -1},
        {"0x10", true, 16},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"12 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"1.5", false, 0},
        {"\t3", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.s);
        int v = 0;
        EXPECT_EQ(TryStrToInt(c.s, v), c.ok);
        // The output is compared only on success, so these tests promise nothing about its value
        // after a failure.
        if (c.ok) {
            EXPECT_EQ(v, c.v);
        }
        EXPECT_EQ(StrToIntDef(c.s, -99), c.ok ? c.v : -99);
    }
    try {
        StrToInt("abc");
        // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

TEST(RtlConvert, FloatToStrGeneralFormat) {
    // Output has at most 15 significant digits, so 0.1 + 0.2 prints as "0.3" and text read back is
    // only close to the value. Plain notation covers 1e14, which has 15 digits, but 1e15 switches
    // to an exponent, written without a plus sign or padding zeros. On the small side 0.0001 is
    // still plain and 1e-5 is not.
    const struct {
        double v;
        const char* s;
    } kCases[] = {
        {1.5, "1.5"},
        {100, "100"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {1e-5, "1E-5"},
        {-0.25, "-0.25"},
        {0, "0"},
        {1e14, "100000000000000"},
        {1e15, "1E15"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345678.0, "1.23456789012346E17"},
        {2.5e-7, "2.5E-7"},
        {-1e100, "-1E100"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(FloatToStr(c.v), c.s);
    }
}

TEST(RtlConvert, StrToFloatGrammar) {
    // The grammar is narrower than that of strtod, which would take "inf", "nan" and "0x10". Too
    // small a number becomes 0, but too large a one is an error. Digits may be missing on one side
    // of the point, not on both.
    const struct {
        const char* s;
        bool ok;
        double v;
    } kCases[] = {
        {"1.5", true, 1.5},  {" -2.5e3 ", true, -2500}, {".5", true, 0.5}, {"5.", true, 5},
        {"1E-400", true, 0}, {"+3", true, 3},           {"1,5", false, 0}, {"", false, 0},
        {".", false, 0},     {"1e", false, 0},          {"inf", false, 0}, {"nan", false, 0},
        {"1e400", false, 0}, {"0x10", false, 0},        {"1 2", false, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.s);
        double v = -1;
        EXPECT_EQ(TryStrToFloat(c.s, v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.v);
        }
    }
    EXPECT_THROW(StrToFloat("x"), EConvertError);
    try {
        StrToFloat("x");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
    }
    // Round trip through the settings text form.
    for (double v : {0.1, 1.0 / 7, 12345.678, 1e-7})
        EXPECT_NEAR(StrToFloat(FloatToStr(v)), v, std::fabs(v) * 1e-14);
}

TEST(RtlConvert, IntToHex) {
    EXPECT_EQ(IntToHex(0xA1B2C3, 8), "00A1B2C3");
    // The second argument is a minimum width, so a longer number keeps all its digits.
    EXPECT_EQ(IntToHex(0x12345, 2), "12345");
    EXPECT_EQ(IntToHex(0, 0), "0");
    // The value lies outside the 32-bit range, so it checks that the argument is taken as 64-bit.
    EXPECT_EQ(IntToStr(-9000000000), "-9000000000");
}

TEST(RtlText, CaseRulesAreAsciiOnly) {
    // Bytes from 0x80 up stay as they are. 0xE4 and 0xC4 are a lower and upper case pair in
    // Latin-1, but changing such bytes could damage UTF-8 text.
    EXPECT_EQ(UpperCase("abc\xE4z"), "ABC\xE4Z");
    EXPECT_EQ(LowerCase("ABC\xC4Z"), "abc\xC4z");
    EXPECT_TRUE(SameText("Main.Caption", "MAIN.caption"));
    EXPECT_FALSE(SameText("\xE4", "\xC4"));
    EXPECT_FALSE(SameText("ab", "abc"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_GT(CompareText("b", "A"), 0);
    EXPECT_LT(CompareText("ab", "ABC"), 0);
    EXPECT_GT(CompareText("\xE4", "a"), 0);  // bytes compare unsigned
}

TEST(RtlText, TrimDropsControlCharactersButNotHighBytes) {
    EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
    EXPECT_EQ(TrimLeft("  x "), "x ");
    EXPECT_EQ(TrimRight("  x \n"), "  x");
    // Where char is signed, 0xA0 is negative, so a plain "not above space" test would wrongly trim
    // it.
    EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(Trim("   "), "");
}

TEST(RtlText, PosAndStringReplace) {
    // Positions count from 1, which leaves 0 to mean not found; an empty search text also gives 0.
    EXPECT_EQ(Pos("b", "abcb"), 2);
    EXPECT_EQ(Pos("z", "abc"), 0);
    EXPECT_EQ(Pos("", "abc"), 0);
    // The two flags are replace all and ignore case, in that order.
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", true, true), "a-b-c");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", true, false), "aXb-c");
    EXPECT_EQ(StringReplace("xxx", "x", "yx", false, false), "yxxx");
    // The replacement contains the search text, so the scan must go on after the inserted part;
    // starting over inside it would never end.
    EXPECT_EQ(StringReplace("xxx", "x", "yx", true, false), "yxyxyx");
    EXPECT_EQ(StringReplace("abc", "", "-", true, false), "abc");
}

TEST(RtlFileNames, SplitAndChange) {
    // The extension starts at the last dot after the last slash, so the dot in "/a.d/pic" does not
    // count. The folder is the path without its final slash, except for the root, which stays "/".
    const struct {
        const char* name;
        const char* ext;
        const char* path;
        const char* dir;
        const char* file;
    } kCases[] = {
        {"/a/b/pic.JPG", ".JPG", "/a/b/", "/a/b", "pic.JPG"},
        {"/a.d/pic", "", "/a.d/", "/a.d", "pic"},
        {"pic.tar.gz", ".gz", "", "", "pic.tar.gz"},
        {"/pic.", ".", "/", "/", "pic."},
        {"/a/b/", "", "/a/b/", "/a/b", ""},
        {".hidden", ".hidden", "", "", ".hidden"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExtractFileExt(c.name), c.ext);
        EXPECT_EQ(ExtractFilePath(c.name), c.path);
        EXPECT_EQ(ExtractFileDir(c.name), c.dir);
        EXPECT_EQ(ExtractFileName(c.name), c.file);
    }
    // With no extension to replace, the new one is appended, and the dot in the folder name is
    // left alone.
    EXPECT_EQ(ChangeFileExt("/a.d/pic", ".png"), "/a.d/pic.png");
    EXPECT_EQ(ChangeFileExt("/a/pic.bmp", ".png"), "/a/pic.png");
    EXPECT_EQ(ChangeFileExt("/a/pic.bmp", ""), "/a/pic");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
    // Going up from the root stays at the root, and a trailing slash is kept.
    EXPECT_EQ(ExpandFileName("/../x/"), "/x/");
    EXPECT_EQ(ExpandFileName("rel").front(), '/');
}

TEST(RtlFiles, ExistsSizeRenameDeleteAndForceDirectories) {
    namespace fs = std::filesystem;
    const trovane::testkit::TempFolder folder("rtl");
    const fs::path root = folder.path();
    ASSERT_FALSE(root.empty());
    const std::string deep = (root / "x" / "y" / "z").string();
    // A trailing slash is accepted, and a folder that already exists counts as success below.
    ASSERT_TRUE(ForceDirectories(deep + "/"));
    EXPECT_TRUE(DirectoryExists(deep));
    EXPECT_TRUE(ForceDirectories(deep));
    const std::string a = deep + "/a.bin", b = deep + "/b.bin";
    { std::ofstream(a, std::ios::binary) << "12345"; }
    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(FileExists(deep));  // a folder is not a file
    EXPECT_FALSE(DirectoryExists(a));
    EXPECT_EQ(FileSize(a), 5);
    // A folder gives -1 just like a missing file, so -1 cannot be confused with an empty file's 0.
    EXPECT_EQ(FileSize(deep), -1);
    EXPECT_EQ(FileSize(b), -1);
    EXPECT_GT(FileAge(a), 40000);
    EXPECT_TRUE(RenameFile(a, b));
    { std::ofstream(a, std::ios::binary) << "x"; }
    EXPECT_FALSE(RenameFile(a, b));  // never over an existing file
    // The second source file held one byte, so a size of 5 proves that the first file was not
    // overwritten. The POSIX rename call would have replaced it silently.
    EXPECT_EQ(FileSize(b), 5);
    EXPECT_TRUE(DeleteFile(a));
    EXPECT_FALSE(DeleteFile(a));
    EXPECT_FALSE(ForceDirectories(b + "/sub"));  // a file is in the way
}

TEST(RtlDates, EncodeDecodeAroundTheEpoch) {
    // Dates are day counts with 1899-12-30 as day 0, so 1900-01-01 is 2 and earlier dates are
    // negative.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 3, 1), 36586);
    EXPECT_DOUBLE_EQ(EncodeDate(1, 1, 1), -693593);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    int y, m, d, h, n, s, ms;
    DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
    // Packing year, month and day into one decimal number checks all three at once: 2024, 2 and 29
    // give 20240229.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    // Milliseconds survive the double: 23:59:59.999 must not round to the next day.
    const TDateTime t = EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 999);
    DecodeDate(t, y, m, d);
    DecodeTime(t, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20261231);
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
    // The week runs from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(DayOfWeek(0), 7);                         // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 21)), 2);  // Monday
    // Negative values: the date is the integer part, the time counts from its midnight.
    DecodeDate(-1.25, y, m, d);
    DecodeTime(-1.25, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    // The fraction counts forward without its sign: -1.25 is day -1 plus a quarter of a day, so
    // 06:00 on 1899-12-29.
    EXPECT_EQ(h, 6);
    DecodeDate(std::numeric_limits<double>::quiet_NaN(), y, m, d);  // no crash, some date
}

TEST(RtlDates, FormatDateTimePatternsOfTheProgram) {
    const TDateTime t = EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 42);
    // Half past midnight checks that hour 0 appears as 12 on a 12-hour clock.
    const TDateTime morning = EncodeDate(2026, 3, 7) + EncodeTime(0, 30, 0, 0);
    // "mm" is the month unless it follows an hour field: "mm-dd-yyyy" starts with 03, while
    // "hh-mm" ends with the minutes 05. "nn" is minutes wherever it stands. The am/pm marker turns
    // the hour before it into 12-hour form, so the pattern has to be looked at ahead of the hour
    // being written.
    const struct {
        const char* fmt;
        TDateTime t;
        // Quoted text is copied without its quotes, and an unclosed quote runs to the end. Letters
        // that are no field, as in "x_q", pass through. "c" adds the time only if there is one, so
        // a bare date prints as "3/7/2026".
        const char* out;
    } kCases[] = {
        {"yyyymmddhhmmss", t, "20260307140509"},
        {"ddd mmm dd hh:nn:ss yyyy", t, "Sat Mar 07 14:05:09 2026"},
        {"hhmmsszzz", t, "140509042"},
        {"dd-mm-yy", t, "07-03-26"},
        {"dd-mmm-yyyy", t, "07-Mar-2026"},
        {"mmm-dd-yy", t, "Mar-07-26"},
        {"mm-dd-yyyy", t, "03-07-2026"},
        {"hh-mm", t, "14-05"},
        {"hh-mm-ss-zzz", t, "14-05-09-042"},
        {"HH-MM-SS", t, "14-05-09"},
        {"d/m/yy h:n:s z", t, "7/3/26 14:5:9 42"},
        {"dddd mmmm", t, "Saturday March"},
        {"h:nn am/pm", t, "2:05 pm"},
        {"h:nn AMPM", morning, "12:30 AM"},
        {"h:nn a/p", t, "2:05 p"},
        {"'mm' \"dd\" mm", t, "mm dd 03"},
        {"'open quote", t, "open quote"},
        {"c", t, "3/7/2026 2:05:09 PM"},
        {"c", EncodeDate(2026, 3, 7), "3/7/2026"},
        {"ddddd", t, "3/7/2026"},
        {"x_q", t, "x_q"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(FormatDateTime(c.fmt, c.t), c.out);
    }
}

TEST(RtlEnvironment, AppdataMapping) {
    const char* saved[3];
    const char* names[3] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
    std::string keep[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = std::getenv(names[i]);
        // The text is copied because setenv and unsetenv may invalidate the pointer from getenv.
        // Afterwards saved[i] only tells whether the variable was set.
        if (saved[i]) keep[i] = saved[i];
    }
    ::setenv("HOME", "/home/u/", 1);
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    // APPDATA is looked up in any case and falls back to XDG_CONFIG_HOME, then to .config under
    // HOME. The steps below add the variables one by one to show that order.
    EXPECT_EQ(GetEnvironmentVariable("AppData"), "/home/u/.config");
    EXPECT_EQ(HomeFolder(), "/home/u/");
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(GetEnvironmentVariable("appdata"), "/xdg");
    ::setenv("APPDATA", "  ", 1);
    // A value of blanks counts as not set, so the next source is used.
    EXPECT_EQ(GetEnvironmentVariable("appdata"), "/xdg");
    ::setenv("APPDATA", "/win", 1);
    EXPECT_EQ(GetEnvironmentVariable("APPDATA"), "/win");
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // Without any of the three variables the mapping is empty, although HomeFolder still falls
    // back to the password database.
    EXPECT_EQ(GetEnvironmentVariable("appdata"), "");
    EXPECT_EQ(HomeFolder(), PasswdHomeFolder());
    for (int i = 0; i < 3; ++i) {
        // A variable that was absent is removed again and not set to an empty string, since code
        // can tell the two apart.
        if (saved[i])
            ::setenv(names[i], keep[i].c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    const std::string exe_folder = ProgramFolder();
    EXPECT_EQ(exe_folder.back(), '/');
    // The test program must keep this file name, or the check fails even when the folder is right.
    EXPECT_TRUE(FileExists(exe_folder + "test_platform"));
}

TEST(RtlRandom, StaysInRange) {
    for (int i = 0; i < 1000; ++i) {
        const int r = Random(99);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 99);
    }
    // A range of 0 has no valid result and a remainder by 0 is undefined, so this case has to be
    // handled apart and gives 0.
    EXPECT_EQ(Random(0), 0);
}
