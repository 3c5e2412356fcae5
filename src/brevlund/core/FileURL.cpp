#include "brevlund/core/FileURL.hpp"

namespace brevlund::FileURL {

namespace fs = std::filesystem;

fs::path standardized(const fs::path& path) {
    fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    fs::path normal = absolute.lexically_normal();
    // lexically_normal keeps a trailing separator, so "/a/b/" still ends in one here; the size
    // check below spares the root "/".
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

namespace {
bool keeps(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

std::string encodePath(std::string_view path) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(path.size() + 16);
    for (char ch : path) {
        // Where char is signed, a byte above 0x7F would be negative and c >> 4 would index before
        // the digits. As unsigned, 0xC3 gives 12 and 3, written "%C3".
        auto c = static_cast<unsigned char>(ch);
        if (keeps(c)) {
            text += ch;
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 0x0F];
        }
    }
    return text;
}

std::string absoluteString(const fs::path& path) { return "file://" + encodePath(standardized(path).string()); }

std::optional<fs::path> pathFromString(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());
    if (text.empty() || text.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: "/%4" fails here, while "/%41" passes and
            // gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += text[i];
        }
    }
    return fs::path(path);
}

fs::path canonical(const fs::path& path) { return fs::canonical(standardized(path)); }

} // namespace brevlund::FileURL
