#include "app/data_folder.h"

#include <stdexcept>

#include "app/main_settings.h"
#include "platform/failures.h"
#include "platform/registry.h"
#include "platform/rtl.h"
#include "platform/stream.h"

namespace trovane {

namespace {

constexpr const char* kInstallKey = "Software\\Serdovan\\Trovane";

// The key is created when missing, even when it then yields nothing.
std::string read_install_path() {
    if (!platform::RegistryOpenKey(kInstallKey, true))
        throw std::runtime_error("The install-path key cannot be opened");
    return platform::RegistryReadString(kInstallKey, "InstallPath").value_or(std::string());
}

}  // namespace

void AddBackslash(const std::string& Path, std::string& Dest) {
    if (Path.empty()) return;
    Dest = Path;
    if (Dest.back() != '/') Dest += '/';
}

std::string AddBackslash(const std::string& Path) {
    std::string dest;
    AddBackslash(Path, dest);
    return dest;
}

std::string ResolveDataFolder(const std::function<std::string()>& read_appdata,
                              const std::function<std::string()>& read_install_path,
                              const std::string& program_folder) {
    std::string folder = program_folder;
    bool appdata_read = true;
    try {
        folder = platform::Trim(read_appdata());
        if (!folder.empty()) folder = AddBackslash(folder) + "Trovane/";
    } catch (...) {
        appdata_read = false;
    }
    if (!appdata_read || folder.empty()) {
        try {
            // No product folder is added to the install path, and an empty one leaves the
            // folder as it stands: empty after a blank environment value, the program folder
            // after a failed read.
            AddBackslash(read_install_path(), folder);
        } catch (...) {
            folder = program_folder;
            if (folder.empty() || folder.back() != '/') folder += '/';
        }
    }
    if (!folder.empty()) {
        // A folder that cannot be made leaves the files in it to fail on their own.
        platform::IgnoreFailure([&] {
            if (!platform::DirectoryExists(folder)) platform::ForceDirectories(folder);
        });
    }
    return folder;
}

std::string GetDataFolder() {
    return ResolveDataFolder([] { return platform::GetEnvironmentVariable("appdata"); },
                             read_install_path, platform::ProgramFolder());
}

std::string SettingsFileName(const std::string& data_folder) {
    return data_folder + kSettingsFileName;
}

std::string BuiltInLanguageFileName(const std::string& data_folder) {
    return data_folder + kBuiltInLanguageName + ".lng";
}

void ReadSettingsAtStart(TMainSettings& settings, const std::string& settings_file) {
    settings.SetDefaults();
    // A missing or unreadable settings file leaves the defaults.
    platform::IgnoreFailure([&] { settings.LoadFromFile(settings_file, kModeSettingsFile); });
}

void WriteSettingsAtClose(TMainSettings& settings, const std::string& settings_file) {
    settings.SaveToFile(settings_file, kModeSettingsFile);
}

void WriteBuiltInLanguageFile(const std::string& data_folder, std::string_view bytes) {
    const std::string file_name = BuiltInLanguageFileName(data_folder);
    platform::DeleteFile(file_name);
    platform::TFileStream file(file_name, platform::fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void DeleteBuiltInLanguageFile(const std::string& data_folder) {
    platform::DeleteFile(BuiltInLanguageFileName(data_folder));
}

}  // namespace trovane
