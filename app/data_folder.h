#pragma once
// The per-user data folder and the files the program keeps in it.

#include <functional>
#include <string>
#include <string_view>

namespace trovane {

class TMainSettings;

// The settings file and the built-in language inside the data folder.
inline constexpr const char* kSettingsFileName = "trovane.ini";
inline constexpr const char* kBuiltInLanguageName = "german";

// Dest := Path with a trailing "/" added when missing; an empty Path leaves Dest unchanged
// (the data folder relies on that to stay empty).
void AddBackslash(const std::string& Path, std::string& Dest);
// The same with an empty start: "" stays "".
std::string AddBackslash(const std::string& Path);

// The per-user data folder with its trailing "/", created when missing; "" when neither the
// environment nor the install-path value names one (data files then live in the current
// folder). Never fails.
std::string GetDataFolder();

// GetDataFolder's steps over given sources: read_appdata gives the "appdata" environment
// value, read_install_path the stored install path ("" when it has none); either may throw.
std::string ResolveDataFolder(const std::function<std::string()>& read_appdata,
                              const std::function<std::string()>& read_install_path,
                              const std::string& program_folder);

std::string SettingsFileName(const std::string& data_folder);
std::string BuiltInLanguageFileName(const std::string& data_folder);

// Start-up: the defaults, then the settings file over them; a failure while reading leaves
// what was read so far.
void ReadSettingsAtStart(TMainSettings& settings, const std::string& settings_file);
// Shut-down: the settings file in full; a failed write throws.
void WriteSettingsAtClose(TMainSettings& settings, const std::string& settings_file);

// Replaces the built-in language file with these bytes; a failure throws the platform's file
// exception.
void WriteBuiltInLanguageFile(const std::string& data_folder, std::string_view bytes);
// The built-in language file exists only while the program runs; a failure to delete it is
// of no consequence.
void DeleteBuiltInLanguageFile(const std::string& data_folder);

}  // namespace trovane
