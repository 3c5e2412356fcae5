/*
 * Answers lookups on a layout and on the project's key maps; an unknown key yields an empty set or
 * no value instead of an exception.
 */
#include "brevlund/timeline/XMLSyncProject.hpp"

#include <limits>

namespace brevlund {

std::int64_t XMLSyncLayout::referenceIndex() const {
    switch (kind_) {
    case Kind::audioTracksToFixedReference:
        // Turns the 1-based track into a 0-based index, so n = 3 gives 2. The lowest int64 is kept
        // out because subtracting 1 would overflow.
        return n_ > std::numeric_limits<std::int64_t>::min() ? n_ - 1 : -1;
    case Kind::a1a2ToFixedA3:
        return 2;
    case Kind::automatic:
    case Kind::videoWithExternalAudio:
        break;
    }
    return -1;
}

const std::set<std::string>& XMLSyncProject::companions(const std::string& key) const {
    // Static, because the returned reference must outlive the call.
    static const std::set<std::string> none;
    auto found = companions_.find(key);
    return found == companions_.end() || !found->second ? none : *found->second;
}

std::optional<std::size_t> XMLSyncProject::itemIndex(const std::string& key) const {
    auto found = itemIndex_.find(key);
    return found == itemIndex_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
}

std::vector<std::string> XMLSyncProject::companionKeys() const {
    std::vector<std::string> keys;
    keys.reserve(companions_.size());
    for (const auto& entry : companions_)
        keys.push_back(entry.first);
    return keys;
}

} // namespace brevlund
