#pragma once
// Strict readers for the records the system writes itself: a missing required
// key fails, a wrong type fails, unknown keys are ignored. They throw
// JsonFormatError, which every cache reader treats as a miss.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevlund {

using Json = nlohmann::json;

class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

const Json& requireObject(const Json& value);
const Json& require(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
std::int64_t requireInt64(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key); // integer literals accepted
bool requireBool(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);

// Optional fields: an absent key or null reads as no value; a present value of
// the wrong type fails.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// Value conversions used by the field readers and for array elements.
std::string asString(const Json& value);
std::int64_t asInt64(const Json& value);
double asDouble(const Json& value);
bool asBool(const Json& value);

// A number for writing: non-finite values are refused instead of becoming null.
Json finite(double value, std::string_view what = "number");

// Arrays of records that have toJson() and a static fromJson(const Json&).
template <typename Record> std::vector<Record> recordsOf(const Json& array) {
    if (!array.is_array())
        throw JsonFormatError("expected an array");
    std::vector<Record> records;
    records.reserve(array.size());
    for (const Json& v : array)
        records.push_back(Record::fromJson(v));
    return records;
}

template <typename Record> Json recordsJson(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const Record& r : records)
        array.push_back(r.toJson());
    return array;
}

// Serialisation; text that is not valid UTF-8 is written with replacement characters.
std::string dump(const Json& value, int indent = -1);

// Parses text; malformed JSON throws JsonFormatError.
Json parse(std::string_view text);

} // namespace json
} // namespace brevlund
