#include "brevlund/platform/XmlMarkupScan.hpp"

#include <array>
#include <cstring>

namespace brevlund {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Just past the first `end` at or after `p`, or the end of the bytes.
const char* past(const char* p, const char* last, std::string_view end) {
    while (p < last) {
        const auto* found =
            static_cast<const char*>(std::memchr(p, end.front(), static_cast<std::size_t>(last - p)));
        if (!found)
            return last;
        if (static_cast<std::size_t>(last - found) >= end.size() &&
            std::memcmp(found, end.data(), end.size()) == 0)
            return found + end.size();
        p = found + 1;
    }
    return last;
}

// Just past the quoted literal whose opening quote `p` points at.
const char* pastQuoted(const char* p, const char* last) {
    const auto* close =
        static_cast<const char*>(std::memchr(p + 1, *p, static_cast<std::size_t>(last - p - 1)));
    return close ? close + 1 : last;
}

// Just past a declaration such as <!DOCTYPE …> whose name `p` points at:
// quoted literals, and comments and processing instructions in an internal
// subset, may hold '>'.
const char* pastDeclaration(const char* p, const char* last) {
    int subsets = 0;
    while (p < last) {
        const char c = *p;
        if (c == '"' || c == '\'') {
            p = pastQuoted(p, last);
        } else if (subsets > 0 && last - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            p = past(p + 4, last, "-->");
        } else if (subsets > 0 && last - p >= 2 && std::memcmp(p, "<?", 2) == 0) {
            p = past(p + 2, last, "?>");
        } else {
            ++p;
            if (c == '[')
                ++subsets;
            else if (c == ']' && subsets > 0)
                --subsets;
            else if (c == '>' && subsets == 0)
                return p;
        }
    }
    return last;
}

// The characters that end a run of a start tag: its end and the quotes of a value.
constexpr auto inTag = [] {
    std::array<bool, 256> marks{};
    marks['>'] = marks['"'] = marks['\''] = true;
    return marks;
}();

// Whether the attribute whose value opens at `quote`, in the start tag that
// opens at `open`, declares a namespace: its name, the run between a blank
// and the '=' before the value, is xmlns or xmlns:prefix. The walk back stops
// at a quote, so that no value is passed twice.
bool declaresNamespace(const char* open, const char* quote) {
    const char* end = quote;
    while (end > open && isBlank(end[-1]))
        --end;
    if (end == open || end[-1] != '=')
        return false;
    --end;
    while (end > open && isBlank(end[-1]))
        --end;
    const char* start = end;
    while (start > open && !isBlank(start[-1]) && start[-1] != '"' && start[-1] != '\'')
        --start;
    const auto length = static_cast<std::size_t>(end - start);
    return start > open && isBlank(start[-1]) && length >= 5 && std::memcmp(start, "xmlns", 5) == 0 &&
           (length == 5 || start[5] == ':');
}

} // namespace

void NamespaceScope::enter(std::size_t declared) {
    ++depth_;
    if (declared > 0) {
        declaring_.push_back({depth_, declared});
        inScope_ += declared;
    }
}

void NamespaceScope::leave() {
    if (declaring_.back().depth == depth_) {
        inScope_ -= declaring_.back().declared;
        declaring_.pop_back();
    }
    --depth_;
}

std::optional<XmlLimit> scanPastLimits(std::string_view bytes, const XmlLimits& limits) {
    const char* p = bytes.data();
    const char* const last = p + bytes.size();
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        p += 3;
    const char* const first = p;
    std::size_t nodes = 0;
    // A CDATA section that follows another with nothing but white space
    // between them joins it in the tree.
    bool afterCData = false;
    NamespaceScope scope;
    const std::size_t namespaceLimit = limits.namespacesInScope;
    while (p < last && nodes <= limits.nodes) {
        if (*p != '<') {
            // Only the first character of a text is looked at: the text
            // between markup is short and most often white space alone, and
            // a text that begins with white space may go uncounted.
            if (!isBlank(*p)) {
                ++nodes;
                afterCData = false;
            }
            p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(last - p)));
            if (!p)
                break;
        }
        if (last - p < 2)
            break;
        const char* const open = p++;
        if (*p == '/') {
            afterCData = false;
            scope.close();
            p = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(last - p)));
            if (!p)
                break;
            ++p;
            continue;
        }
        if (*p == '?') {
            // The declaration can only stand first.
            if (open != first)
                ++nodes;
            afterCData = false;
            p = past(p, last, "?>");
        } else if (*p == '!') {
            if (last - p >= 3 && std::memcmp(p, "!--", 3) == 0) {
                ++nodes;
                afterCData = false;
                p = past(p + 3, last, "-->");
            } else if (last - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
                const char* const end = past(p + 8, last, "]]>");
                // An empty section may leave nothing in the tree.
                if (!afterCData && end != p + 11)
                    ++nodes;
                afterCData = true;
                p = end;
            } else {
                afterCData = false;
                p = pastDeclaration(p + 1, last);
            }
        } else {
            // A start tag: each attribute has exactly one quoted value, and
            // nothing else in the tag is quoted.
            afterCData = false;
            std::size_t attributes = 0;
            std::size_t declared = 0;
            while (p < last) {
                while (p < last && !inTag[static_cast<unsigned char>(*p)])
                    ++p;
                if (p == last || *p == '>')
                    break;
                if (++attributes > limits.attributesPerElement)
                    return XmlLimit::attributesPerElement;
                if (declaresNamespace(open, p))
                    ++declared;
                p = pastQuoted(p, last);
            }
            if (declared > 0 && scope.inScope() + declared > namespaceLimit)
                return XmlLimit::namespacesInScope;
            nodes += 1 + 2 * attributes;
            if (p == last)
                break;
            // An empty element's declarations leave scope with it.
            if (p[-1] != '/')
                scope.open(declared);
            ++p;
        }
    }
    if (nodes > limits.nodes)
        return XmlLimit::nodes;
    return std::nullopt;
}

} // namespace brevlund
