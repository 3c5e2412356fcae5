#pragma once
// Locale-independent number text. Keys, file names and stored texts must not
// change with the user's locale, so nothing here goes through printf or streams.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevlund {

// The shortest plain-notation text that reads back as exactly the same double,
// with at least one digit after the point: 0.0, 52.25, 1700000000.0.
// Non-finite values give "nan", "inf" or "-inf".
std::string shortestText(double value);

// Plain decimal text of an integer.
std::string integerText(std::int64_t value);

// Fixed notation with the given number of digits after the point ("%.2f").
std::string fixedText(double value, int digits);

// Whole-text parses; std::nullopt for anything else (leading '+' accepted for integers).
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

} // namespace brevlund
