/*
 * Cuts a UTF-8 text down to its last characters by converting it to UTF-16, walking ICU's
 * boundaries back from the end and converting the tail to UTF-8 again.
 */
#include "brevlund/platform/TextBoundaries.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace brevlund {

std::string lastCharacters(std::string_view utf8, std::size_t count) {
    constexpr std::size_t largest = INT32_MAX / 2; // ICU indexes UTF-16 with int32_t
    // Only the end matters, so an overlong text loses its front; a sequence split by the cut turns
    // into U+FFFD below.
    if (utf8.size() > largest)
        utf8.remove_prefix(utf8.size() - largest);
    // fromUTF8 replaces every ill-formed sequence with U+FFFD.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the boundaries independent of the user's language settings.
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t start = text.length();
    if (U_SUCCESS(status) && characters) {
        characters->setText(text);
        characters->last();
        // With "ae" + U+0301 and count 1, start goes from 3 to 1, keeping the accent with its
        // letter; count 0 leaves start at the end and gives an empty result.
        for (std::size_t i = 0; i < count && start > 0; ++i) {
            int32_t previous = characters->previous();
            if (previous == icu::BreakIterator::DONE)
                break;
            start = previous;
        }
    } else {
        // No break data: fall back to code points rather than lose the text.
        start =
            text.moveIndex32(text.length(), -static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX)));
    }
    std::string result;
    text.tempSubString(start).toUTF8String(result);
    return result;
}

} // namespace brevlund
