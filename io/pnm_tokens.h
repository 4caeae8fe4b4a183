#pragma once
// The token scan of a PNM header, shared by the content test and the PNM reader.

#include <cstddef>
#include <string>

namespace trovane {

inline bool IsPnmTokenChar(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The next token from Get (a byte, or -1 at the end): "" at the end of the data, "#" + the
// trimmed text for a comment (kept up to MaxComment bytes). A run of letters and digits longer
// than MaxToken is neither a signature nor a 32-bit number: only its first letters are kept.
template <class Get>
std::string ReadPnmToken(Get&& get, std::size_t MaxComment, std::size_t MaxToken) {
    static constexpr const char* kBlanks =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
        "\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ";
    int c;
    do {
        c = get();
        if (c < 0) return {};
    } while (!IsPnmTokenChar(c) && c != '#');
    std::string token;
    if (c == '#') {
        std::string text;
        while ((c = get()) >= 0 && c != '\n' && c != '\r')
            if (text.size() < MaxComment) text.push_back(static_cast<char>(c));
        const auto first = text.find_first_not_of(kBlanks);
        const auto last = text.find_last_not_of(kBlanks);
        token = "#";
        if (first != std::string::npos) token += text.substr(first, last - first + 1);
        return token;
    }
    token.push_back(static_cast<char>(c));
    while ((c = get()) >= 0 && IsPnmTokenChar(c))
        if (token.size() <= MaxToken) token.push_back(static_cast<char>(c));
    return token;
}

}  // namespace trovane
