#pragma once
// Cache entries that hold one JSON array of records (the pair evidence, the
// recovery stage's fingerprint candidates); private to the engine's source
// files. An entry is read with the records' strict readers, and anything it
// cannot give (a missing, unreadable or damaged file) is a miss; it is written
// atomically, and a failure to write leaves the cache as it was.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/core/CacheNotes.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/Json.hpp"

namespace brevlund {

template <class Record>
std::optional<std::vector<Record>> readRecordCacheEntry(const std::filesystem::path& file) {
    try {
        const Json content = json::parse(readWholeFile(file));
        if (!content.is_array())
            return std::nullopt;
        return json::recordsOf<Record>(content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A list with a non-finite number is not written; a failed write is noted.
template <class Record>
void writeRecordCacheEntry(const std::filesystem::path& file, const std::vector<Record>& records,
                           CacheNotes& notes) {
    std::string text;
    try {
        text = json::dump(json::recordsJson(records));
    } catch (const std::exception&) {
        return;
    }
    try {
        writeFileAtomically(file, text);
    } catch (const std::exception&) {
        notes.entryNotWritten(file, std::current_exception());
    }
}

} // namespace brevlund
