/*
 * Checks how the data folder is chosen and what happens to the settings and language files kept in
 * it. ResolveDataFolder takes its sources as callables, so a table can make each one give a value,
 * give a blank or throw. GetDataFolder is then run against real environment variables and a
 * registry file redirected into the temporary folder. The last tests follow one session from
 * reading settings at start, through writing the language file, to saving and cleaning up at
 * close.
 */
#include "app/data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/main_settings.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "tests/app/picture_files.h"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Hides the base Dir() with one returning a string, so that paths can be built with plain
// concatenation.
class DataFolder : public testing_files::TempFolder {
protected:
    std::string Dir() const { return TempFolder::Dir().string(); }
};

TEST(AddBackslash, AddsOnlyWhenMissingAndKeepsDestOnEmpty) {
    std::string dest = "unchanged";
    AddBackslash("", dest);
    EXPECT_EQ(dest, "unchanged");
    AddBackslash("/data", dest);
    EXPECT_EQ(dest, "/data/");
    AddBackslash("/data/", dest);
    EXPECT_EQ(dest, "/data/");
    EXPECT_EQ(AddBackslash(""), "");
}

std::function<std::string()> value(std::string v) {
    return [v] { return v; };
}
std::string fails() { throw std::runtime_error("unavailable"); }

// A usable environment value gets "Trovane/" appended, while an install path is used as it stands.
// When the install path is empty, the reason for getting that far matters: a blank environment
// value gives an empty result, a failed read gives the program folder.
TEST_F(DataFolder, SourcesInTurn) {
    const std::string d = Dir();
    const std::string program = d + "/prog/";
    const struct {
        const char* name;
        std::function<std::string()> appdata, install_path;
        std::string expected;
    } kCases[] = {
        {"environment value", value(d + "/env"), value(d + "/reg"), d + "/env/Trovane/"},
        {"environment value with a trailing slash", value(d + "/env2/"), value(""),
         d + "/env2/Trovane/"},
        {"blank environment value: the install path decides", value("  \t "), value(d + "/reg"),
         d + "/reg/"},
        {"environment read fails: the install path decides", fails, value(d + "/reg2/"),
         d + "/reg2/"},
        {"neither names a folder", value(""), value(""), ""},
        {"environment read fails, no install path: the program folder", fails, value(""), program},
        {"install path unreadable: the program folder", value(""), fails, program},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string got = ResolveDataFolder(c.appdata, c.install_path, program);
        EXPECT_EQ(got, c.expected);
        // The test creates none of these folders itself, so a directory found here was made by the
        // call.
        if (!got.empty()) {
            EXPECT_TRUE(fs::is_directory(got));
        }
    }
    EXPECT_EQ(ResolveDataFolder(value(""), fails, d + "/prog2"), d + "/prog2/");
}

// Sets an environment variable for one test and puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned. m_had tells a variable that was unset from one that was set to empty,
        // so the destructor can restore either state.
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST_F(DataFolder, FromTheEnvironment) {
    ScopedEnv env("APPDATA", Dir() + "/appdata");
    const std::string folder = GetDataFolder();
    EXPECT_EQ(folder, Dir() + "/appdata/Trovane/");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DataFolder, FromTheInstallPathWhenTheEnvironmentIsBlank) {
    const std::string registry = Dir() + "/Serdovan/Trovane.ini";
    platform::SetRegistryFileOverride(registry);
    // "appdata" falls back to $XDG_CONFIG_HOME and $HOME/.config: blank them all.
    ScopedEnv appdata("APPDATA", "   ");
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "");
    EXPECT_EQ(GetDataFolder(), "");
    // The key is created although it holds no value yet.
    EXPECT_TRUE(platform::RegistryOpenKey("Software\\Serdovan\\Trovane", false));

    // The path has no trailing slash and names a folder that does not exist yet: the call must add
    // the one and create the other.
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Serdovan\\Trovane", "InstallPath",
                                              Dir() + "/apps/converter"));
    EXPECT_EQ(GetDataFolder(), Dir() + "/apps/converter/");
    EXPECT_TRUE(fs::is_directory(Dir() + "/apps/converter"));
    platform::SetRegistryFileOverride("");
}

TEST_F(DataFolder, FileLifeOverOneSession) {
    const std::string folder = Dir() + "/";
    const std::string ini = SettingsFileName(folder);
    EXPECT_EQ(ini, folder + "trovane.ini");

    TMainSettings s;
    // No settings file exists yet, so the quality of 75 is the default.
    ReadSettingsAtStart(s, ini);
    EXPECT_EQ(s.JPGQuality, 75);
    // A stale language file of an earlier version is replaced whole.
    std::ofstream(BuiltInLanguageFileName(folder)) << std::string(1000, 'x');
    const std::string language = "[Main]\nCaption=x\n";
    WriteBuiltInLanguageFile(folder, language);
    // The new text is 17 bytes long. Overwriting the 1000 old bytes without truncating would leave
    // the size at 1000.
    EXPECT_EQ(fs::file_size(folder + "german.lng"), language.size());

    s.JPGQuality = 33;
    WriteSettingsAtClose(s, ini);
    DeleteBuiltInLanguageFile(folder);
    EXPECT_TRUE(fs::exists(ini));
    EXPECT_FALSE(fs::exists(folder + "german.lng"));
    // Deleting a second time, with the file already gone, must pass without an exception.
    DeleteBuiltInLanguageFile(folder);

    TMainSettings next;
    ReadSettingsAtStart(next, ini);
    EXPECT_EQ(next.JPGQuality, 33);
}

// The writer does not create a missing parent folder; it reports the failure as EFCreateError.
TEST_F(DataFolder, LanguageFileThatCannotBeWrittenThrows) {
    EXPECT_THROW(WriteBuiltInLanguageFile(Dir() + "/missing/", "x"), platform::EFCreateError);
}

}  // namespace
}  // namespace trovane
