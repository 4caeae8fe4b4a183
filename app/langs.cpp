#include "app/langs.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/ini.h"
#include "platform/rtl.h"

namespace trovane {

TLangs Langs;

namespace {

constexpr std::string_view kLngExt = ".lng";

// Language names may be non-ASCII file names: compare them by Unicode case rules.
bool same_name(const std::string& a, const std::string& b) {
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                        Qt::CaseInsensitive) == 0;
}

bool has_lng_ext(const std::string& name) {
    if (name.size() < kLngExt.size()) return false;
    return platform::SameText(name.substr(name.size() - kLngExt.size()), std::string(kLngExt));
}

// This unit keeps its own copy: an empty folder stays empty (the current folder).
std::string add_backslash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

}  // namespace

void SplitList(const std::string& S, TItems_string& List) {
    List.Count = 0;
    std::string rest = platform::Trim(S);
    if (rest.empty()) return;
    int n = 0;
    // A ";" at the first position (an empty part) ends the splitting.
    std::size_t semi = rest.find(';');
    while (semi != std::string::npos && semi >= 1) {
        if (n < kMaxListParts) List.Items[static_cast<std::size_t>(n++)] = rest.substr(0, semi);
        rest.erase(0, semi + 1);
        semi = rest.find(';');
    }
    if (!rest.empty() && n < kMaxListParts) List.Items[static_cast<std::size_t>(n++)] = rest;
    List.Count = n;
}

bool ParseLangKey(const std::string& Key, const std::string& Value, TLangText& Text) {
    const std::size_t dot = Key.find('.');
    if (dot == std::string::npos) {
        if (!platform::SameText(Key, "caption")) return false;
        Text = TLangText{std::string(), lpCaption, Value};
        return true;
    }
    const std::string component = Key.substr(0, dot);
    const std::string property = Key.substr(dot + 1);
    if (component.empty()) return false;
    TLangProperty prop;
    if (platform::SameText(property, "caption")) {
        prop = lpCaption;
    } else if (platform::SameText(property, "hint")) {
        prop = lpHint;
    } else if (platform::SameText(property, "items")) {
        prop = lpItems;
    } else {
        return false;
    }
    Text = TLangText{component, prop, Value};
    return true;
}

std::vector<TLangText> ReadLangSection(const std::string& FileName, const std::string& Section) {
    std::vector<TLangText> texts;
    try {
        for (const auto& key : platform::GetPrivateProfileKeys(Section, FileName)) {
            TLangText text;
            if (ParseLangKey(key, platform::GetPrivateProfileString(Section, key, "", FileName),
                             text))
                texts.push_back(std::move(text));
        }
    } catch (const std::exception&) {
        // A file that cannot be read further keeps the keys read so far.
    }
    return texts;
}

TLangs::TLangs() = default;

void TLangs::ScanFolder(const std::string& Folder) {
    Items.clear();
    const std::string path = add_backslash(Folder);
    std::error_code ec;
    std::filesystem::directory_iterator it(
        path.empty() ? std::filesystem::path(".") : std::filesystem::path(path), ec);
    std::vector<std::string> names;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (has_lng_ext(name)) names.push_back(std::move(name));
    }
    // Listed as Windows' file search lists a local folder: by name, without regard to case,
    // so the first entries do not depend on the order the file system keeps.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = platform::LowerCase(a), lb = platform::LowerCase(b);
        return la != lb ? la < lb : a < b;
    });
    for (auto& name : names) {
        Items.push_back(TLang{name.substr(0, name.size() - kLngExt.size()), path + name});
    }
}

const TLang* TLangs::Find(const std::string& LangName) const {
    for (const auto& item : Items) {
        if (same_name(item.Name, LangName)) return &item;
    }
    return nullptr;
}

void TLangs::Apply(const std::string& LangName, const std::string& Section,
                   const std::function<void(const TLangText&)>& apply_text) {
    if (same_name(LangName, kOriginalLanguage)) return;
    const TLang* lang = Find(LangName);
    if (lang == nullptr) {
        Language = kOriginalLanguage;
        return;
    }
    // The entry may go away if apply_text rescans; keep the path.
    const std::string file_name = lang->FileName;
    for (const auto& text : ReadLangSection(file_name, Section)) {
        try {
            if (apply_text) apply_text(text);
        } catch (const std::exception&) {
            // A text the window refuses is skipped; the others still apply.
        }
    }
    Language = LangName;
}

}  // namespace trovane
