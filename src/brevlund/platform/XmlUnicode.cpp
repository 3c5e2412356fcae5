/*
 * Checks, decodes, encodes, case-maps, trims and classifies text by Unicode code point. One
 * decoder judges each non-ASCII sequence, so validation rejects exactly what the conversions drop.
 * Whole-string case mapping goes from UTF-8 through code points to UTF-16, which ICU works on, and
 * back by the same steps. The reader instead maps one character per step and is the one part that
 * keeps state between calls. Character classes rest on ICU's general categories, with a few code
 * points added by hand.
 */
#include "brevlund/platform/XmlUnicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace brevlund {

namespace {

// Decodes one scalar at bytes[i]; returns its length, or 0 for a malformed sequence.
std::size_t decodeOne(std::string_view bytes, std::size_t i, char32_t& out) {
    // Reads without a bounds check: the caller must pass i below bytes.size(), and later bytes are
    // read only after the length test below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
    // neither is accepted as a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and this must be known before
    // its continuation bytes are read.
    if (i + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 gives 0, below its minimum of 0x800, ED
    // A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

// Does not check its argument, so callers must filter out surrogates and values above U+10FFFF
// first. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::u16string toUTF16(const std::u32string& scalars) {
    std::u16string units;
    units.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
        } else {
            // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            char32_t v = c - 0x10000;
            units += static_cast<char16_t>(0xD800 + (v >> 10));
            units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return units;
}

std::u32string fromUTF16(const std::u16string& units) {
    std::u32string scalars;
    scalars.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            scalars += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            // An unpaired surrogate is passed on as it stands; encodeUTF8 drops it later.
            scalars += u;
        }
    }
    return scalars;
}

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u32string mapCase(std::string_view utf8, CaseMapping mapping) {
    std::u16string source = toUTF16(decodeUTF8(utf8));
    // The quarter keeps the target size below, three times the source plus one, within the int32_t
    // that ICU takes.
    if (source.size() > static_cast<std::size_t>(INT32_MAX / 4))
        throw std::length_error("Text too long for case mapping.");
    auto sourceLength = static_cast<int32_t>(source.size());
    // Full case mapping can grow the text (at most three units per unit).
    std::u16string target(source.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = mapping(reinterpret_cast<UChar*>(target.data()), static_cast<int32_t>(target.size()),
                             reinterpret_cast<const UChar*>(source.data()), sourceLength, "", &status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Case mapping failed: ") + u_errorName(status));
    // Cuts the buffer to what the mapping wrote; otherwise the unused zero units would become
    // U+0000 characters in the result.
    target.resize(static_cast<std::size_t>(length));
    return fromUTF16(target);
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x9 && c <= 0xD) || c == 0x85)
        return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

bool isValidUTF8(std::string_view bytes) {
    char32_t c;
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, eight bytes at a time: most of a timeline is ASCII.
        std::uint64_t eight;
        // memcpy allows any alignment, and the mask tests the top bit of all eight bytes at once.
        // A block with a non-ASCII byte, or a tail shorter than eight, goes through the decoder
        // one character at a time.
        if (i + 8 <= bytes.size()) {
            std::memcpy(&eight, bytes.data() + i, 8);
            if ((eight & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t length = decodeOne(bytes, i, c);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::u32string decodeUTF8(std::string_view bytes) {
    std::u32string scalars;
    scalars.reserve(bytes.size());
    char32_t c;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = decodeOne(bytes, i, c);
        if (length == 0) {
            // Skipping a single byte keeps a valid character right after a broken sequence: in E2
            // 82 41 the first two bytes are dropped and 'A' remains.
            ++i;
            continue;
        }
        scalars += c;
        i += length;
    }
    return scalars;
}

std::string encodeUTF8(std::u32string_view scalars) {
    std::string text;
    text.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF))
            appendUTF8(text, c);
    }
    return text;
}

std::string keepingXmlCharacters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char32_t c : decodeUTF8(text)) {
        if (isXmlCharacter(c))
            appendUTF8(kept, c);
    }
    return kept;
}

// Keeps only a view, so the text must outlive the reader. An offset inside a character is allowed:
// its remaining continuation bytes are skipped as malformed.
UppercasedScalarReader::UppercasedScalarReader(std::string_view utf8, std::size_t offset)
    : text_(utf8), offset_(offset) {}

bool UppercasedScalarReader::next(char32_t& scalar) {
    // Hands out what is left of the last character before reading on: "ß" gives 'S' now and the
    // second 'S' on the next call.
    if (pendingAt_ < pendingCount_) {
        scalar = pending_[pendingAt_++];
        return true;
    }
    while (offset_ < text_.size()) {
        const auto byte = static_cast<unsigned char>(text_[offset_]);
        if (byte < 0x80) {
            ++offset_;
            scalar = byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
            return true;
        }
        char32_t c;
        const std::size_t length = decodeOne(text_, offset_, c);
        if (length == 0) {
            ++offset_;
            continue;
        }
        offset_ += length;
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
        // Eight units can hold at most eight scalars, so pending_ cannot overflow; a longer
        // mapping would make ICU report a failure, which throws.
        UChar target[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t targetLength = u_strToUpper(target, 8, source, sourceLength, "", &status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("Case mapping failed: ") + u_errorName(status));
        pendingCount_ = 0;
        pendingAt_ = 0;
        for (int32_t i = 0; i < targetLength;) {
            UChar32 mapped;
            U16_NEXT(target, i, targetLength, mapped);
            pending_[pendingCount_++] = static_cast<char32_t>(mapped);
        }
        if (pendingCount_ == 0)
            continue;
        scalar = pending_[pendingAt_++];
        return true;
    }
    return false;
}

std::string uppercased(std::string_view utf8) {
    return encodeUTF8(mapCase(utf8, u_strToUpper));
}

// The text is mapped as a whole because lower case can depend on neighbours: a capital sigma at
// the end of a word becomes "ς", elsewhere "σ".
std::string lowercased(std::string_view utf8) {
    return encodeUTF8(mapCase(utf8, u_strToLower));
}

// Malformed sequences inside the text vanish too, since it is decoded and encoded again. Text of
// white space alone gives an empty string.
std::string trimmingWhitespaceAndNewlines(std::string_view utf8) {
    std::u32string scalars = decodeUTF8(utf8);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin]))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1]))
        --end;
    return encodeUTF8(std::u32string_view(scalars).substr(begin, end - begin));
}

// Narrower than the trimming test: U+000B and U+0085 are control characters by category and do not
// match here.
bool isPatternWhitespace(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r')
        return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isCombiningMark(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool isPatternWordCharacter(char32_t c) {
    if (c == 0x200C || c == 0x200D)
        return true;
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
        return true;
    auto type = u_charType(cp);
    // The mark test is needed beside the alphabetic one: U+0301, a combining accent, is not
    // alphabetic. Connector punctuation brings in '_'.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION || isCombiningMark(c);
}

} // namespace brevlund
