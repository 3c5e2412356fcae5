/*
 * Takes typed values out of parsed JSON and throws JsonFormatError when the shape is wrong.
 * Required fields are looked up by require and optional ones by present; both then use the same
 * conversions, so they differ only in how they treat an absent key or null. finite stands apart
 * with std::domain_error, as it guards values on their way out.
 */
#include "brevlund/core/Json.hpp"

#include <cmath>
#include <limits>

namespace brevlund::json {

namespace {
[[noreturn]] void fail(std::string_view what) { throw JsonFormatError(std::string(what)); }
} // namespace

const Json& requireObject(const Json& value) {
    if (!value.is_object()) fail("expected a JSON object");
    return value;
}

// The result refers into the object and must not outlive it. A null value counts as found here;
// the type check that follows in the typed readers rejects it.
const Json& require(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end()) fail("missing key: " + std::string(key));
    return *it;
}

std::string asString(const Json& value) {
    if (!value.is_string()) fail("expected a string");
    return value.get<std::string>();
}

std::int64_t asInt64(const Json& value) {
    // The library parses non-negative integers as unsigned, and is_number_integer is true for them
    // too, so this case must come first. 9223372036854775808, one above the largest int64, then
    // fails instead of turning negative.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail("integer out of range");
        return static_cast<std::int64_t>(v);
    }
    // A literal with a fraction part, even 3.0, is a floating-point value and fails.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    fail("expected an integer");
}

double asDouble(const Json& value) {
    if (!value.is_number()) fail("expected a number");
    return value.get<double>();
}

bool asBool(const Json& value) {
    if (!value.is_boolean()) fail("expected a boolean");
    return value.get<bool>();
}

std::string requireString(const Json& object, std::string_view key) { return asString(require(object, key)); }
std::int64_t requireInt64(const Json& object, std::string_view key) { return asInt64(require(object, key)); }
double requireDouble(const Json& object, std::string_view key) { return asDouble(require(object, key)); }
bool requireBool(const Json& object, std::string_view key) { return asBool(require(object, key)); }

const Json& requireArray(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_array()) fail("expected an array: " + std::string(key));
    return value;
}

namespace {
// Folds an absent key and null into nullptr, but a value that is not an object still throws. The
// pointer refers into the object.
const Json* present(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}
} // namespace

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asString(*v);
    return std::nullopt;
}
std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asInt64(*v);
    return std::nullopt;
}
std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asDouble(*v);
    return std::nullopt;
}
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asBool(*v);
    return std::nullopt;
}

Json finite(double value, std::string_view what) {
    // Written as null, the value would later fail in requireDouble and read as absent in
    // optionalDouble.
    if (!std::isfinite(value)) throw std::domain_error("Cannot write a non-finite " + std::string(what) + ".");
    return Json(value);
}

std::string dump(const Json& value, int indent) {
    // The library's default handler throws on invalid UTF-8. The false leaves non-ASCII characters
    // unescaped, and a negative indent puts everything on one line.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw JsonFormatError(e.what());
    }
}

} // namespace brevlund::json
