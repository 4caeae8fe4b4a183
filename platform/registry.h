#pragma once

#include <optional>
#include <string>

// The per-user registry values the program reads, kept in an INI file: each key is a section
// of `<home>/.config/Serdovan/Trovane.ini` (home from the password database, not $HOME) and
// each value a line of it, read and written by the profile functions.
namespace trovane::platform {

// The file behind the values; the override when one is set.
std::string RegistryFileName();
// Points the values at another file for the whole process ("" goes back to the per-user file).
void SetRegistryFileOverride(const std::string& file_name);

// True when the key exists afterwards; with can_create a missing key (and file) is created.
bool RegistryOpenKey(const std::string& key, bool can_create);
// nullopt when the key or the value is missing or the file cannot be read.
std::optional<std::string> RegistryReadString(const std::string& key, const std::string& name);
bool RegistryWriteString(const std::string& key, const std::string& name, const std::string& value);

}  // namespace trovane::platform
