#pragma once
// Unicode text services for reading XML timelines: strict UTF-8 checks, the
// platform's case mapping and white space, and the character classes of the
// platform's regular expressions. ICU stays behind this file.

#include <string>
#include <string_view>

namespace brevlund {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF). The empty text is valid.
bool isValidUTF8(std::string_view bytes);

// The code points of UTF-8 text; malformed sequences are dropped.
std::u32string decodeUTF8(std::string_view bytes);
std::string encodeUTF8(std::u32string_view scalars);

// The text without the characters that XML 1.0 cannot hold (and without
// malformed UTF-8): only U+0009, U+000A, U+000D, U+0020-U+D7FF, U+E000-U+FFFD
// and U+10000-U+10FFFF remain.
std::string keepingXmlCharacters(std::string_view text);

// Full Unicode case mapping without locale tailoring, as the platform's string
// upper- and lower-casing does ("ß" becomes "SS", "ı" becomes "I").
std::string uppercased(std::string_view utf8);
std::string lowercased(std::string_view utf8);

// The scalars of uppercased(text), read one at a time from any byte offset of
// the text without copying it. Without locale tailoring no character's
// upper-case form depends on its neighbours, so each maps on its own (to a few
// scalars at most). Malformed sequences are skipped.
class UppercasedScalarReader {
  public:
    UppercasedScalarReader(std::string_view utf8, std::size_t offset);
    // The next scalar, or false at the end of the text.
    bool next(char32_t& scalar);

  private:
    std::string_view text_;
    std::size_t offset_;
    char32_t pending_[8] = {}; // one character's upper-case form
    std::size_t pendingCount_ = 0;
    std::size_t pendingAt_ = 0;
};

// The text without white space and line breaks at both ends: the Unicode
// separators (category Z), U+0009-U+000D and U+0085.
std::string trimmingWhitespaceAndNewlines(std::string_view utf8);

// The character classes of the platform's regular expressions: \s is
// [\t\n\f\r\p{Z}], \w is [\p{Alphabetic}\p{Mark}\p{Decimal_Number}
// \p{Connector_Punctuation}\u200c\u200d]; word boundaries ignore combining marks.
bool isPatternWhitespace(char32_t c);
bool isPatternWordCharacter(char32_t c);
bool isCombiningMark(char32_t c);

} // namespace brevlund
