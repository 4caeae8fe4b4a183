#pragma once

#include <string>
#include <vector>

// INI profile functions with the Windows semantics: sections and keys compare without regard
// to (ASCII) case; blanks around keys and values are trimmed; one pair of matching quotes
// (' or ") around a value is removed on reading; a value is read up to 2,047 characters;
// every write rewrites the file at once and keeps all its other lines.
namespace trovane::platform {

// The longest value a read returns; longer values are cut.
constexpr std::size_t kMaxProfileValue = 2047;

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file_name);
// Sets key=value in section, creating the file and the section when missing.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file_name);
// Removes one key; true also when it was absent and the file could be read.
bool DeletePrivateProfileKey(const std::string& section, const std::string& key,
                             const std::string& file_name);
// Removes the section header and all its lines.
bool DeletePrivateProfileSection(const std::string& section, const std::string& file_name);
// Adds an empty section when it is missing (creating the file).
bool CreatePrivateProfileSection(const std::string& section, const std::string& file_name);
// Names of the keys of a section, in file order.
std::vector<std::string> GetPrivateProfileKeys(const std::string& section,
                                               const std::string& file_name);
std::vector<std::string> GetPrivateProfileSectionNames(const std::string& file_name);

class TIniFile {
public:
    explicit TIniFile(std::string file_name);

    const std::string& FileName() const { return m_file_name; }

    std::string ReadString(const std::string& section, const std::string& ident,
                           const std::string& default_value) const;
    int ReadInteger(const std::string& section, const std::string& ident, int default_value) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool default_value) const;
    double ReadFloat(const std::string& section, const std::string& ident,
                     double default_value) const;

    // Each write goes to the file at once.
    bool WriteString(const std::string& section, const std::string& ident,
                     const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& ident, int value);
    bool WriteBool(const std::string& section, const std::string& ident, bool value);
    bool WriteFloat(const std::string& section, const std::string& ident, double value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    void ReadSection(const std::string& section, std::vector<std::string>& keys) const;
    void ReadSections(std::vector<std::string>& sections) const;
    // "name=value" lines, values as a read returns them.
    void ReadSectionValues(const std::string& section, std::vector<std::string>& values) const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& ident);

private:
    std::string m_file_name;
};

}  // namespace trovane::platform
