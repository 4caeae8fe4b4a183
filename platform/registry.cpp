/*
 * Keeps registry-style settings in one INI file, with each registry key as a section and each
 * value as a line in it. Every call asks RegistryFileName for the path first, so a changed
 * override takes effect from the next call on.
 */
#include "platform/registry.h"

#include <mutex>

#include "platform/ini.h"
#include "platform/rtl.h"

namespace trovane::platform {

namespace {
std::mutex g_override_mutex;
std::string g_override;

// The key names come with backslashes, as on the original platform; blanks around them
// do not count.
std::string section_of(const std::string& key) { return Trim(key); }
}  // namespace

std::string RegistryFileName() {
    {
        // The lock covers just the copy of the override and is released before the home folder is
        // looked up.
        std::lock_guard<std::mutex> lock(g_override_mutex);
        if (!g_override.empty()) return g_override;
    }
    const std::string home = PasswdHomeFolder();
    // Without a home folder the name is empty, which the functions below take as having no
    // registry.
    return home.empty() ? std::string() : home + ".config/Serdovan/Trovane.ini";
}

void SetRegistryFileOverride(const std::string& file_name) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_override = file_name;
}

bool RegistryOpenKey(const std::string& key, bool can_create) {
    const std::string file = RegistryFileName();
    if (file.empty() || Trim(key).empty()) return false;
    if (TIniFile(file).SectionExists(section_of(key))) return true;
    if (!can_create) return false;
    const std::string folder = ExtractFilePath(file);
    // The folder has to exist first, because the INI code creates the file but not its folders.
    if (!folder.empty() && !ForceDirectories(folder)) return false;
    return CreatePrivateProfileSection(section_of(key), file);
}

std::optional<std::string> RegistryReadString(const std::string& key, const std::string& name) {
    const std::string file = RegistryFileName();
    if (file.empty()) return std::nullopt;
    TIniFile ini(file);
    // Asked separately so that a value stored as empty text differs from one that is absent.
    if (!ini.ValueExists(section_of(key), name)) return std::nullopt;
    return ini.ReadString(section_of(key), name, "");
}

bool RegistryWriteString(const std::string& key, const std::string& name,
                         const std::string& value) {
    const std::string file = RegistryFileName();
    if (file.empty() || Trim(key).empty()) return false;
    const std::string folder = ExtractFilePath(file);
    if (!folder.empty() && !ForceDirectories(folder)) return false;
    return WritePrivateProfileString(section_of(key), name, value, file);
}

}  // namespace trovane::platform
