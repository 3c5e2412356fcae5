#pragma once
// Text boundaries as a reader perceives them, over ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace brevlund {

// The last `count` user-perceived characters (extended grapheme clusters, so
// "e" + U+0301 is one) of a UTF-8 text, as UTF-8; the whole text when it has
// fewer. Bytes that are not valid UTF-8 become U+FFFD rather than being dropped.
std::string lastCharacters(std::string_view utf8, std::size_t count);

} // namespace brevlund
