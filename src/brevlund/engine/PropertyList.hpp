#pragma once
// A reader for property lists in their binary ("bplist00") and XML forms,
// enough to read the older feature cache files. The result is a JSON value
// so that the keyed record readers apply unchanged:
//
//   dict -> object (string keys; a repeated key is an error)
//   array -> array, string -> string, true/false -> boolean
//   integer -> integer (signed 64-bit, or unsigned above its range)
//   real -> floating-point number (not-a-number and infinities kept)
//   date -> floating-point seconds since 2001-01-01 00:00:00 UTC
//   data -> binary
//
// Every count and reference is checked against the bytes before it is used;
// cycles, excessive nesting and references that multiply the content are
// refused. Keyed archives (UIDs), sets and nulls are not property lists of
// the kind read here and are refused too.

#include <stdexcept>
#include <string_view>

#include "brevlund/core/Json.hpp"

namespace brevlund::PropertyList {

class PropertyListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a binary or XML property list. Throws PropertyListError.
Json parse(std::string_view bytes);

Json parseBinary(std::string_view bytes);
Json parseXML(std::string_view bytes);

} // namespace brevlund::PropertyList
