#pragma once
// Canonical composition and UTF-8 repair for texts taken from file names, over
// ICU. Names and keys that differ only in their Unicode normalisation must
// compare equal, and a name that is not valid UTF-8 must still be writable into
// an XML document.

#include <string>
#include <string_view>

namespace brevlund {

// The canonically composed form (NFC) of a UTF-8 text, as UTF-8. Bytes that
// are not valid UTF-8 read as U+FFFD. Comparing the results byte by byte
// compares the composed texts code point by code point.
std::string canonicallyComposed(std::string_view utf8);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; valid text
// comes back unchanged.
std::string replacingInvalidUTF8(std::string_view bytes);

} // namespace brevlund
