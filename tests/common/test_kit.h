#pragma once
// The test kit the test folders share: byte buffers and their little- and big-endian writers,
// whole files, and the temporary folders: one removed when it goes out of scope, one a prefix
// for the whole test process. Every test that makes files makes them in one of these.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace trovane::testkit {

using Bytes = std::vector<std::uint8_t>;

// Appended at the end.
inline void append_le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void append_le32(Bytes& b, std::uint32_t v) {
    append_le16(b, v & 0xFFFF);
    append_le16(b, v >> 16);
}
// Written at `at`; the buffer grows with zeros to hold them.
inline void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Big-endian, appended at the end or written at `at` (the buffer grows with zeros).
inline void append_be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void append_be32(Bytes& b, std::uint32_t v) {
    append_be16(b, v >> 16);
    append_be16(b, v & 0xFFFF);
}
inline void put_be16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Empty when the file cannot be read.
inline Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void write_file(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// A new folder of its own under the system's temporary folder, or under Base when given
// ("trovane-<prefix>-XXXXXX"), removed with everything in it when the object goes. Empty path
// when it could not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "test",
                        const std::filesystem::path& base = {}) {
        std::error_code ec;
        const std::filesystem::path root =
            base.empty() ? std::filesystem::temp_directory_path(ec) : base;
        std::string pattern = (root / ("trovane-" + prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The folder of this test process for a prefix: made at the first call, the same folder at
// every later one, removed with everything in it when the process ends.
inline const std::filesystem::path& process_dir(const std::string& prefix) {
    static std::map<std::string, std::unique_ptr<TempFolder>> made;
    std::unique_ptr<TempFolder>& folder = made[prefix];
    if (!folder) folder = std::make_unique<TempFolder>(prefix);
    return folder->path();
}

}  // namespace trovane::testkit
