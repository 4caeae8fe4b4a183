/*
 * Reads and edits INI files held as lists of lines, so that an edit touches its own lines and the
 * others are written back from their kept text. A read takes the mutex, has load fetch the parsed
 * text from a small cache or from disk, then finds the section and the key in it. A write copies
 * that shared text, changes the copy, and passes it to store, which replaces the file and caches
 * the new text. TIniFile adds a fixed file name and conversions to numbers and booleans. The
 * helpers that touch the cache expect the mutex to be held already.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/rtl.h"

namespace trovane::platform {

namespace {

// A settings file is a few kilobytes; anything past this is not an INI file we should rewrite.
constexpr std::int64_t kMaxIniFileBytes = 256ll << 20;

// lkOther covers blank lines, comments and headers without a closing bracket. Lookups pass over
// them, but they stay in the list and so in the file.
enum LineKind : std::uint8_t { lkOther, lkSection, lkKey };

// Only raw is written back to disk; the other fields serve lookups. A changed line must therefore
// be rebuilt from its text, as make_line does, so that the two agree.
struct Line {
    std::string raw;  // as in the file, without the line end
    LineKind kind = lkOther;
    std::string name;   // section name or key, trimmed
    std::string value;  // trimmed, quotes kept
};

// Where each section and key first stands, by their lower-case names: a file of many keys is
// looked up in constant time per read rather than walked line by line.
struct IniIndex {
    std::unordered_map<std::string, std::size_t> sections;
    // The zero character keeps the two parts apart: without it, section "ab" with key "c" and
    // section "a" with key "bc" would both give "abc".
    std::unordered_map<std::string, std::size_t> keys;  // section + '\0' + key
};

struct IniText {
    std::vector<Line> lines;
    // Built once per file read; a copy (which a write then changes) goes without it.
    std::shared_ptr<const IniIndex> index;

    IniText() = default;
    // The index holds line positions, which an insert or erase in the copy would shift. Without an
    // index, find_section and find_key walk the lines, so they stay right while the copy is being
    // edited.
    IniText(const IniText& other) : lines(other.lines) {}
    IniText& operator=(const IniText& other) {
        lines = other.lines;
        index.reset();
        return *this;
    }
    // A move keeps the index, since the lines keep their positions. load and store rely on this
    // when they move a freshly indexed text into its shared pointer.
    IniText(IniText&&) = default;
    IniText& operator=(IniText&&) = default;
};

// Changes the letters A to Z alone, so the bytes of UTF-8 characters pass through as they are and
// the locale has no say.
std::string ascii_lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void build_index(IniText& ini) {
    auto index = std::make_shared<IniIndex>();
    std::string section;  // lower case; empty before the first header
    // False until a header is met, so keys that stand before the first header are not indexed.
    bool first_of_name = false;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        const Line& line = ini.lines[i];
        if (line.kind == lkSection) {
            section = ascii_lower(line.name);
            // Only the first section of a name is read, as a walk from the top would find it.
            first_of_name = index->sections.try_emplace(section, i).second;
        } else if (line.kind == lkKey && first_of_name) {
            index->keys.try_emplace(section + '\0' + ascii_lower(line.name), i);
        }
    }
    ini.index = std::move(index);
}

// Sets kind, name and value from raw and leaves raw as it is, so a byte-order mark skipped here
// remains in the stored text. The flag first must be true just for the top line of the file.
void parse_line(Line& line, bool first) {
    std::string t = line.raw;
    // A UTF-8 byte-order mark written by an editor must not hide the first section.
    if (first && t.size() >= 3 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
    t = Trim(t);
    line.kind = lkOther;
    line.name.clear();
    line.value.clear();
    if (t.empty() || t[0] == ';') return;
    if (t[0] == '[') {
        const std::size_t close = t.find(']');
        // Text after the bracket is ignored: "[ Main ] x" is the section "Main". Without a bracket
        // the line stays lkOther and does not end the section above it.
        if (close != std::string::npos) {
            line.kind = lkSection;
            line.name = Trim(t.substr(1, close - 1));
        }
        return;
    }
    line.kind = lkKey;
    // The first equals sign divides the line, so "a = b = c" gives the key "a" and the value "b =
    // c". A line with no equals sign is a key with an empty value.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
        line.name = t;
    } else {
        line.name = TrimRight(t.substr(0, eq));
        line.value = TrimLeft(t.substr(eq + 1));
    }
}

// Splits at line feeds and drops one carriage return before each. "a\r\nb\n" gives the two lines
// "a" and "b": a final line feed adds no empty third line, and an empty file gives no lines.
IniText parse(const std::string& content) {
    IniText ini;
    std::size_t i = 0;
    while (i < content.size()) {
        std::size_t j = content.find('\n', i);
        if (j == std::string::npos) j = content.size();
        Line line;
        line.raw = content.substr(i, j - i);
        if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
        // The list is still empty just for the top line, which is where a byte-order mark may
        // stand.
        parse_line(line, ini.lines.empty());
        ini.lines.push_back(std::move(line));
        i = j + 1;
    }
    return ini;
}

std::string unquote(const std::string& v) {
    // The length test keeps a lone quote character from counting as its own partner. A pair with
    // nothing between them gives an empty string, and one pair at most is removed.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

std::string profile_value(const std::string& stored) {
    std::string v = unquote(stored);
    // The cut comes after the quotes are gone, so they do not count towards the limit: a stored
    // value of 2,049 characters with its quotes is returned whole.
    if (v.size() > kMaxProfileValue) v.resize(kMaxProfileValue);
    return v;
}

// Writing a line break inside a value or name would add lines to the file; a reader sees
// only the first line anyway, so that is what is written.
std::string one_line(const std::string& s) {
    const std::size_t p = s.find_first_of("\r\n");
    return p == std::string::npos ? s : s.substr(0, p);
}

// ---- Reading with a small cache: the language and settings code reads key after key ----

struct FileIdentity {
    // Tells whether a cached text still matches the file. A replaced file shows up by its inode,
    // one changed in place by its size or times. The default size of -1 matches no real file.
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one number, so two changes within the same second
    // can still be told apart.
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

struct CacheEntry {
    // The path is kept as the caller spelled it, so two spellings of one file have separate
    // entries. Each is checked against the file's identity, so a write through one makes the other
    // stale.
    std::string path;
    FileIdentity id;
    // Shared and constant: a reader keeps its text alive through its own pointer even when the
    // entry is dropped, and a writer has to work on a copy.
    std::shared_ptr<const IniText> ini;
};

// Guards g_cache and is held over a whole read-change-write, so two writers in this process cannot
// lose each other's change. It is not recursive: code that holds it must call load and store, not
// the public functions, which lock it themselves.
std::mutex g_cache_mutex;
std::list<CacheEntry> g_cache;  // most recent first
constexpr std::size_t kCacheEntries = 8;

// An older entry for the path is removed first, so a path has at most one entry. Storing a ninth
// path drops the one that was used longest ago.
void cache_store(const std::string& path, const FileIdentity& id,
                 std::shared_ptr<const IniText> ini) {
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path) {
            g_cache.erase(it);
            break;
        }
    }
    g_cache.push_front(CacheEntry{path, id, std::move(ini)});
    if (g_cache.size() > kCacheEntries) g_cache.pop_back();
}

void cache_forget(const std::string& path) {
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path) {
            g_cache.erase(it);
            return;
        }
    }
}

// Writers need the difference between missing and failed: a missing file is treated as empty and
// may be created, while a file that could not be read must not be overwritten with nearly empty
// text.
enum LoadResult : std::uint8_t { lrMissing, lrLoaded, lrFailed };

// Caller holds g_cache_mutex. A missing file loads as empty.
LoadResult load(const std::string& path, std::shared_ptr<const IniText>& out) {
    // Set before any return, so a caller may dereference the pointer whatever the result is.
    out = std::make_shared<const IniText>();
    if (path.empty()) return lrFailed;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        cache_forget(path);
        return errno == ENOENT || errno == ENOTDIR ? lrMissing : lrFailed;
    }
    // Folders, pipes and devices are refused before the open; opening a pipe for reading could
    // block while the mutex is held.
    if (!S_ISREG(st.st_mode)) return lrFailed;
    const FileIdentity id = identity_of(st);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path && it->id == id) {
            out = it->ini;
            // Moves the entry to the front without copying it, which keeps the list in order of
            // use for the eviction in cache_store.
            g_cache.splice(g_cache.begin(), g_cache, it);
            return lrLoaded;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The file may vanish between the stat and the open, which still counts as missing.
    if (fd < 0) return errno == ENOENT ? lrMissing : lrFailed;
    struct stat fst {};
    // Checked again on the open descriptor, as the path may by now lead to another file than the
    // one the stat saw.
    if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || fst.st_size > kMaxIniFileBytes) {
        ::close(fd);
        return lrFailed;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(fst.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return lrFailed;
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
        // The size was taken before reading, so a file that grows meanwhile is stopped here as
        // well.
        if (static_cast<std::int64_t>(content.size()) > kMaxIniFileBytes) {
            ::close(fd);
            return lrFailed;
        }
    }
    ::close(fd);
    IniText parsed = parse(content);
    build_index(parsed);
    out = std::make_shared<const IniText>(std::move(parsed));
    // The identity comes from the descriptor and from before the read. If the file is changed
    // during the read, its new size or times differ from these and the next load parses it again.
    cache_store(path, identity_of(fst), out);
    return lrLoaded;
}

// A write may take only part of the data, so the loop goes on from where the last one stopped; an
// interrupted call is simply repeated.
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes through a temporary file in the same folder renamed over the old one, so a crash
// mid-write leaves either the old or the new file. Caller holds g_cache_mutex.
bool store_file(const std::string& path, const IniText& ini) {
    std::string content;
    for (const auto& line : ini.lines) {
        content += line.raw;
        content += '\n';
    }
    // Dropped before the file is touched, so a write that fails halfway cannot leave the old text
    // in the cache.
    cache_forget(path);

    std::string target = path;
    struct stat lst {};
    // A rename onto a symbolic link would replace the link itself by a plain file, so the target
    // is resolved first.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Keep the link: write where it points.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // O_EXCL makes the open fail if someone else has created the file since the stat, rather
        // than writing over it.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        const bool ok = write_all(fd, content);
        // Some file systems report a write error only at close, so its result counts too. A partly
        // written new file is removed.
        if (::close(fd) != 0 || !ok) {
            ::unlink(target.c_str());
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) return false;

    std::string folder = ExtractFilePath(target);
    // A rename cannot cross file systems, hence the same folder. mkostemp replaces the six X
    // characters in place with a unique ending, so temp afterwards holds the real name.
    std::string temp = folder + "." + ExtractFileName(target) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, st.st_mode & 07777);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the file becomes ours, with the same permission bits.
        }
        const bool ok = write_all(fd, content);
        // The order matters: the old file is replaced only after all data is written and the close
        // has succeeded.
        if (::close(fd) == 0 && ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    // The folder is not writable but the file may be: rewrite it in place.
    const int in_place = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (in_place < 0) return false;
    const bool ok = write_all(in_place, content);
    return ::close(in_place) == 0 && ok;
}

// Caches what was just written, so that the next read need not parse the file. The text from a
// writer has no index, so one is built here. If the stat fails the write still counts, and a later
// load reads from disk.
bool store(const std::string& path, const IniText& ini) {
    if (!store_file(path, ini)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        IniText copy = ini;
        build_index(copy);
        cache_store(path, identity_of(st), std::make_shared<const IniText>(std::move(copy)));
    }
    return true;
}

// Index of the first section header named `section`, or -1.
std::ptrdiff_t find_section(const IniText& ini, const std::string& section) {
    if (ini.index) {
        const auto it = ini.index->sections.find(ascii_lower(section));
        return it == ini.index->sections.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        if (ini.lines[i].kind == lkSection && SameText(ini.lines[i].name, section))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::size_t section_end(const IniText& ini, std::size_t header) {
    std::size_t i = header + 1;
    while (i < ini.lines.size() && ini.lines[i].kind != lkSection) ++i;
    return i;
}

std::ptrdiff_t find_key(const IniText& ini, std::size_t header, const std::string& key) {
    // The index knows the keys of the first section of each name, which is what find_section
    // answers.
    if (ini.index && ini.lines[header].kind == lkSection) {
        const std::string section = ascii_lower(ini.lines[header].name);
        const auto s = ini.index->sections.find(section);
        // A later section of the same name has no keys in the index, so it is left to the walk
        // below.
        if (s != ini.index->sections.end() && s->second == header) {
            const auto it = ini.index->keys.find(section + '\0' + ascii_lower(key));
            return it == ini.index->keys.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
        }
    }
    const std::size_t end = section_end(ini, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (ini.lines[i].kind == lkKey && SameText(ini.lines[i].name, key))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

Line make_line(const std::string& raw, bool first) {
    Line line;
    line.raw = raw;
    parse_line(line, first);
    return line;
}

}  // namespace

// The default is returned when the file, section or key cannot be found. A key that stands there
// with no value gives an empty string instead.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value,
                                    const std::string& file_name) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    if (load(file_name, p) != lrLoaded) return default_value;
    const IniText& ini = *p;
    const std::ptrdiff_t s = find_section(ini, Trim(section));
    if (s < 0) return default_value;
    const std::ptrdiff_t k = find_key(ini, static_cast<std::size_t>(s), Trim(key));
    if (k < 0) return default_value;
    return profile_value(ini.lines[static_cast<std::size_t>(k)].value);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file_name) {
    const std::string sec = Trim(one_line(section));
    const std::string name = Trim(one_line(key));
    // Such names would not read back as the same key: a leading bracket or semicolon makes the
    // line a header or a comment, and "a=b" set to "c" would be read as key "a" with value "b=c".
    if (name.empty() || name[0] == '[' || name[0] == ';' || name.find('=') != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    if (load(file_name, p) == lrFailed) return false;
    IniText ini = *p;
    const std::string text_value = one_line(value);
    const std::ptrdiff_t s = find_section(ini, sec);
    if (s < 0) {
        // Sets a new section off with one blank line, unless the file is empty or already ends
        // with one.
        if (!ini.lines.empty() && !Trim(ini.lines.back().raw).empty())
            ini.lines.push_back(make_line("", false));
        ini.lines.push_back(make_line("[" + sec + "]", ini.lines.empty()));
        ini.lines.push_back(make_line(name + "=" + text_value, false));
        return store(file_name, ini);
    }
    const std::size_t header = static_cast<std::size_t>(s);
    const std::ptrdiff_t k = find_key(ini, header, name);
    if (k >= 0) {
        Line& line = ini.lines[static_cast<std::size_t>(k)];
        // Rebuilt from the name in the file, so the key keeps its spelling and case there,
        // whatever the caller passed.
        line = make_line(line.name + "=" + text_value, k == 0);
        return store(file_name, ini);
    }
    // A new key goes after the section's last key, before the blank lines and comments that
    // usually lead into the next section.
    std::size_t at = header + 1;
    const std::size_t end = section_end(ini, header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (ini.lines[i].kind == lkKey) at = i + 1;
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(at),
                     make_line(name + "=" + text_value, false));
    return store(file_name, ini);
}

bool DeletePrivateProfileKey(const std::string& section, const std::string& key,
                             const std::string& file_name) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    const LoadResult r = load(file_name, p);
    IniText ini = *p;
    // A key in a file that does not exist is already gone, so that is a success; an unreadable
    // file is not.
    if (r != lrLoaded) return r == lrMissing;
    const std::ptrdiff_t s = find_section(ini, Trim(section));
    if (s < 0) return true;
    bool changed = false;
    std::ptrdiff_t k;
    // Repeats until no match is left. Erasing just the first of several equal keys would bring the
    // next one's value into effect.
    while ((k = find_key(ini, static_cast<std::size_t>(s), Trim(key))) >= 0) {
        ini.lines.erase(ini.lines.begin() + k);
        changed = true;
    }
    // The file is left untouched when nothing matched.
    return !changed || store(file_name, ini);
}

bool DeletePrivateProfileSection(const std::string& section, const std::string& file_name) {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    const LoadResult r = load(file_name, p);
    IniText ini = *p;
    if (r != lrLoaded) return r == lrMissing;
    bool changed = false;
    std::ptrdiff_t s;
    // Sections may repeat, so each pass removes the first one left, header and lines together;
    // otherwise a later one of the same name would take its place.
    while ((s = find_section(ini, Trim(section))) >= 0) {
        const std::size_t end = section_end(ini, static_cast<std::size_t>(s));
        ini.lines.erase(ini.lines.begin() + s,
                        ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
        changed = true;
    }
    return !changed || store(file_name, ini);
}

bool CreatePrivateProfileSection(const std::string& section, const std::string& file_name) {
    const std::string sec = Trim(one_line(section));
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    const LoadResult r = load(file_name, p);
    IniText ini = *p;
    if (r == lrFailed) return false;
    // An existing section needs no write, so calling this again leaves the file as it is.
    if (find_section(ini, sec) >= 0) return true;
    if (!ini.lines.empty() && !Trim(ini.lines.back().raw).empty())
        ini.lines.push_back(make_line("", false));
    ini.lines.push_back(make_line("[" + sec + "]", ini.lines.empty()));
    return store(file_name, ini);
}

std::vector<std::string> GetPrivateProfileKeys(const std::string& section,
                                               const std::string& file_name) {
    std::vector<std::string> keys;
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    if (load(file_name, p) != lrLoaded) return keys;
    const IniText& ini = *p;
    const std::ptrdiff_t s = find_section(ini, Trim(section));
    if (s < 0) return keys;
    const std::size_t end = section_end(ini, static_cast<std::size_t>(s));
    std::unordered_set<std::string> seen;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < end; ++i) {
        // A line such as "=x" has an empty key name and is left out of the list.
        if (ini.lines[i].kind != lkKey || ini.lines[i].name.empty()) continue;
        // Repeated keys are listed once, in the spelling of the first, which is also the one a
        // read answers with.
        if (seen.insert(ascii_lower(ini.lines[i].name)).second) keys.push_back(ini.lines[i].name);
    }
    return keys;
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& file_name) {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    if (load(file_name, p) != lrLoaded) return names;
    const IniText& ini = *p;
    std::unordered_set<std::string> seen;
    for (const auto& line : ini.lines) {
        if (line.kind == lkSection && seen.insert(ascii_lower(line.name)).second)
            names.push_back(line.name);
    }
    return names;
}

// ---- TIniFile ----

TIniFile::TIniFile(std::string file_name) : m_file_name(std::move(file_name)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& default_value) const {
    return GetPrivateProfileString(section, ident, default_value, m_file_name);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                          int default_value) const {
    // An absent key arrives as an empty string, so the choice of the default is left to
    // StrToIntDef.
    return StrToIntDef(ReadString(section, ident, ""), default_value);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident,
                        bool default_value) const {
    // The default travels as 1 or 0 through the integer read; a stored number other than 0 counts
    // as true.
    return ReadInteger(section, ident, default_value ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& ident,
                           double default_value) const {
    const std::string s = ReadString(section, ident, "");
    return s.empty() ? default_value : StrToFloatDef(s, default_value);
}

bool TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
    return WritePrivateProfileString(section, ident, value, m_file_name);
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
    return WriteString(section, ident, IntToStr(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    return WriteString(section, ident, value ? "1" : "0");
}

bool TIniFile::WriteFloat(const std::string& section, const std::string& ident, double value) {
    return WriteString(section, ident, FloatToStr(value));
}

bool TIniFile::SectionExists(const std::string& section) const {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    return load(m_file_name, p) == lrLoaded && find_section(*p, Trim(section)) >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    std::shared_ptr<const IniText> p;
    if (load(m_file_name, p) != lrLoaded) return false;
    const std::ptrdiff_t s = find_section(*p, Trim(section));
    return s >= 0 && find_key(*p, static_cast<std::size_t>(s), Trim(ident)) >= 0;
}

void TIniFile::ReadSection(const std::string& section, std::vector<std::string>& keys) const {
    keys = GetPrivateProfileKeys(section, m_file_name);
}

void TIniFile::ReadSections(std::vector<std::string>& sections) const {
    sections = GetPrivateProfileSectionNames(m_file_name);
}

void TIniFile::ReadSectionValues(const std::string& section,
                                 std::vector<std::string>& values) const {
    values.clear();
    // Values go through ReadString, so they come unquoted and cut to the limit.
    // GetPrivateProfileKeys has released the mutex by then, which ReadString needs to take again.
    for (const auto& key : GetPrivateProfileKeys(section, m_file_name))
        values.push_back(key + "=" + ReadString(section, key, ""));
}

void TIniFile::EraseSection(const std::string& section) {
    DeletePrivateProfileSection(section, m_file_name);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    DeletePrivateProfileKey(section, ident, m_file_name);
}

}  // namespace trovane::platform
