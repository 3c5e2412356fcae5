#include "brevlund/timeline/ResolveXML.hpp"

#include <algorithm>
#include <vector>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/platform/XmlUnicode.hpp"

namespace brevlund::ResolveXML {

namespace {

const char* const notUTF8Text = "The XML must be UTF-8 and exported from Resolve as Final Cut Pro 7 XML.";
const char* const entitiesText = "XML containing entities or external resources is not supported.";
const char* const notXmemlText =
    "Select Final Cut Pro 7 XML (.xml) when exporting from Resolve. FCPXML and .drp files are not supported.";
// The texts name the limits the document model reads with; the first says
// what its refusal of a query past the XPath node-set limit says.
static_assert(XmlLimits{}.nodes == 10'000'000 && XmlLimits{}.attributesPerElement == 100 &&
              XmlLimits{}.namespacesInScope == 100);
const char* const tooManyNodesText =
    "The timeline is too large to read: its XML holds more than 10 million nodes.";
const char* const tooManyAttributesText =
    "The timeline is too large to read: an element of its XML holds more than 100 attributes.";
const char* const tooManyNamespacesText =
    "The timeline is too large to read: its XML declares more than 100 namespaces at once.";
const char* const unsupportedPathText =
    "The XML contains an unsupported media path. Local files must use file:// references.";

// A whole word being matched in a stretch of upper-cased text: how many of its
// letters have been read so far.
struct PartialWord {
    std::u32string_view word;
    std::size_t matched;
};

// Reads one stretch of a document type declaration, from just after the white
// space that follows the keyword up to its first '>' (or the end of the text):
// true when a '[' or the whole word SYSTEM or PUBLIC stands in it. A word
// stands whole when no word character comes right after it and the character
// before it, skipping combining marks (they belong to the character before
// them), is no word character. `before` is the white space before the stretch.
bool namesExternalSubsetOrIdentifier(UppercasedScalarReader& reader, char32_t before) {
    static constexpr std::u32string_view words[] = {U"SYSTEM", U"PUBLIC"};
    // The matches begun in the last six characters (a word begins at most once
    // per character).
    std::vector<PartialWord> partial;
    char32_t lastBase = before;
    char32_t c;
    while (reader.next(c)) {
        std::size_t kept = 0;
        for (PartialWord match : partial) {
            if (match.matched == match.word.size()) {
                if (!isPatternWordCharacter(c))
                    return true;
            } else if (match.word[match.matched] == c) {
                ++match.matched;
                partial[kept++] = match;
            }
        }
        partial.resize(kept);
        if (c == U'>')
            return false;
        if (c == U'[')
            return true;
        for (std::u32string_view word : words) {
            if (word.front() == c && !isPatternWordCharacter(lastBase))
                partial.push_back({word, 1});
        }
        if (!isCombiningMark(c))
            lastBase = c;
    }
    // The end of the text ends a word too.
    return std::any_of(partial.begin(), partial.end(),
                       [](const PartialWord& match) { return match.matched == match.word.size(); });
}

// True where the upper-cased text holds "<!ENTITY", or matches
// <!DOCTYPE\s+[^>]*(?:\bSYSTEM\b|\bPUBLIC\b|\[) anywhere. '<', '!', '[' and '>'
// upper-case to themselves and no other character upper-cases to any of them,
// so every match begins at a "<!" of the bytes: only what follows one is
// upper-cased, scalar by scalar, and the text is never copied. The letters of a
// match may still come from other characters ("ı" becomes I, "ß" SS, "ﬅ" ST).
bool declaresEntitiesOrExternalResources(std::string_view bytes) {
    static constexpr std::u32string_view entity = U"ENTITY";
    static constexpr std::u32string_view doctype = U"DOCTYPE";
    // Declarations that begin inside a stretch already read up to its '>'
    // end at the same '>' and can match nothing new.
    std::size_t readUntil = 0;
    for (std::size_t at = bytes.find("<!"); at != std::string_view::npos; at = bytes.find("<!", at + 1)) {
        // An ASCII character upper-cases to E or D only from e or d: the
        // comments and CDATA sections of a long document are passed over
        // without upper-casing what follows them.
        if (at + 2 < bytes.size()) {
            const char next = bytes[at + 2];
            if (static_cast<unsigned char>(next) < 0x80 && next != 'E' && next != 'e' && next != 'D' &&
                next != 'd')
                continue;
        }
        UppercasedScalarReader reader(bytes, at + 2);
        char32_t keyword[8];
        std::size_t length = 0;
        while (length < 8 && reader.next(keyword[length]))
            ++length;
        const std::u32string_view read(keyword, length);
        if (read.substr(0, entity.size()) == entity)
            return true;
        if (at < readUntil || length < 8 || read.substr(0, doctype.size()) != doctype ||
            !isPatternWhitespace(keyword[7]))
            continue;
        if (namesExternalSubsetOrIdentifier(reader, keyword[7]))
            return true;
        const std::size_t close = bytes.find('>', at);
        readUntil = close == std::string_view::npos ? bytes.size() : close;
    }
    return false;
}

// Far beyond any real timeline: the document model refuses it before it
// costs seconds or gigabytes, and the user reads why in our words.
XmlDocument readWithinLimits(std::string_view bytes, XmlDocument::Use use) {
    try {
        return XmlDocument::parse(bytes, use);
    } catch (const XmlLimitError& error) {
        switch (error.limit()) {
        case XmlLimit::nodes:
            throw XMLExportError(tooManyNodesText);
        case XmlLimit::attributesPerElement:
            throw XMLExportError(tooManyAttributesText);
        case XmlLimit::namespacesInScope:
            throw XMLExportError(tooManyNamespacesText);
        }
        throw;
    }
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

XmlDocument parse(std::string_view bytes, XmlDocument::Use use) {
    if (!isValidUTF8(bytes))
        throw XMLExportError(notUTF8Text);
    if (declaresEntitiesOrExternalResources(bytes))
        throw XMLExportError(entitiesText);
    XmlDocument document = readWithinLimits(bytes, use);
    XmlElement root = document.root();
    std::optional<std::string> version = root ? root.attribute("version") : std::nullopt;
    if (!root || root.name() != "xmeml" || !version || (*version != "4" && *version != "5"))
        throw XMLExportError(notXmemlText);
    return document;
}

std::optional<std::string> text(const XmlElement& element, std::string_view name) {
    return element.childText(name);
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // parseInteger takes an optional sign and digits only, within 64 bits.
    return parseInteger(text);
}

std::int64_t integer(const XmlElement& element, std::string_view name) {
    std::optional<std::string> value = text(element, name);
    std::optional<std::int64_t> number = value ? wholeNumber(*value) : std::nullopt;
    if (!number || *number > maximumFrame || *number < -maximumFrame)
        throw XMLExportError("Missing or invalid " + std::string(name) + " value in the XML.");
    return *number;
}

XMLFrameRate rate(const XmlElement& element, std::optional<XMLFrameRate> fallback) {
    XmlElement rateElement = element.firstChild("rate");
    if (!rateElement) {
        if (fallback)
            return *fallback;
        throw XMLExportError("The timeline frame rate is missing from the XML.");
    }
    std::optional<std::string> timebaseText = text(rateElement, "timebase");
    std::optional<std::int64_t> timebase = timebaseText ? wholeNumber(*timebaseText) : std::nullopt;
    if (!timebase)
        throw XMLExportError("Invalid video frame rate in the XML.");
    std::optional<std::string> ntscText = text(rateElement, "ntsc");
    bool ntsc = ntscText && uppercased(*ntscText) == "TRUE";
    for (const XMLFrameRate& supported : XMLFrameRate::supported()) {
        if (supported.timebase == *timebase && supported.ntsc == ntsc)
            return supported;
    }
    throw XMLExportError("Unsupported frame rate: " + integerText(*timebase) + ".");
}

FileDefinitions fileDefinitions(const XmlDocument& document) {
    FileDefinitions definitions;
    for (const XmlElement& file : document.select("//file[pathurl]")) {
        std::optional<std::string> id = file.attribute("id");
        if (!id)
            continue;
        auto entered = definitions.find(*id);
        if (entered == definitions.end()) {
            definitions.emplace(*id, file);
            continue;
        }
        if (text(entered->second, "pathurl") != text(file, "pathurl"))
            throw XMLExportError("A file/id identifier points to two different files.");
        entered->second = file;
    }
    return definitions;
}

std::filesystem::path localURL(std::string_view pathurl) {
    std::string url = trimmingWhitespaceAndNewlines(pathurl);
    if (!startsWithIgnoringASCIICase(url, "file:"))
        throw XMLExportError(unsupportedPathText);
    std::string_view rest = std::string_view(url).substr(5);
    // A query or a fragment, or a character no URL may hold, is not a plain file reference.
    for (char c : rest) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || byte < 0x20 || byte == 0x7F)
            throw XMLExportError(unsupportedPathText);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            throw XMLExportError(unsupportedPathText);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Only a non-empty absolute path: a relative one must never resolve
    // against the working directory.
    if (rest.empty() || rest.front() != '/')
        throw XMLExportError(unsupportedPathText);
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || !isHexDigit(rest[i + 1]) || !isHexDigit(rest[i + 2]))
            throw XMLExportError(unsupportedPathText);
        char decoded = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
        if (decoded == '\0')
            throw XMLExportError(unsupportedPathText);
        path += decoded;
        i += 2;
    }
    // Paths become names, keys and report texts, all of which are UTF-8.
    if (!isValidUTF8(path))
        throw XMLExportError(unsupportedPathText);
    return FileURL::standardized(std::filesystem::path(path));
}

std::optional<std::string> linkReference(const XmlElement& link) {
    if (std::optional<std::string> clipref = text(link, "linkclipref"); clipref && !clipref->empty())
        return clipref;
    std::optional<std::string> mediatype = text(link, "mediatype");
    if (!mediatype || (*mediatype != "audio" && *mediatype != "video"))
        return std::nullopt;
    std::optional<std::string> trackText = text(link, "trackindex");
    std::optional<std::string> clipText = text(link, "clipindex");
    std::optional<std::int64_t> track = trackText ? wholeNumber(*trackText) : std::nullopt;
    std::optional<std::int64_t> clip = clipText ? wholeNumber(*clipText) : std::nullopt;
    if (!track || !clip || *track <= 0 || *clip <= 0)
        return std::nullopt;
    return *mediatype + "-" + integerText(*track) + "-" + integerText(*clip);
}

} // namespace brevlund::ResolveXML
