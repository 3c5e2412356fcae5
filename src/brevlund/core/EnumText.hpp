#pragma once
// The persisted texts of an enumeration: a table of texts in the order of the
// enumeration's cases, read back by exact, case-sensitive match.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brevlund {

template <typename Enum, std::size_t N>
std::string_view enumText(const std::array<std::string_view, N>& texts, Enum value) {
    return texts.at(static_cast<std::size_t>(value));
}

// std::nullopt for any text not in the table.
template <typename Enum, std::size_t N>
std::optional<Enum> enumFromText(const std::array<std::string_view, N>& texts, const std::array<Enum, N>& values,
                                 std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text)
            return values[i];
    }
    return std::nullopt;
}

} // namespace brevlund
