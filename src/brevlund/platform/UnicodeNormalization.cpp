#include "brevlund/platform/UnicodeNormalization.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "brevlund/platform/XmlUnicode.hpp"

namespace brevlund {

namespace {

icu::UnicodeString fromUTF8(std::string_view bytes) {
    // ICU indexes UTF-16 with int32_t; file names and keys are far shorter.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2))
        throw std::length_error("Text too long for Unicode normalisation");
    // fromUTF8 replaces every ill-formed sequence with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

} // namespace

std::string canonicallyComposed(std::string_view utf8) {
    icu::UnicodeString text = fromUTF8(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string result;
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) {
            composed.toUTF8String(result);
            return result;
        }
    }
    // Without normalisation data the texts still compare by their code points.
    text.toUTF8String(result);
    return result;
}

std::string replacingInvalidUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string result;
    fromUTF8(bytes).toUTF8String(result);
    return result;
}

} // namespace brevlund
