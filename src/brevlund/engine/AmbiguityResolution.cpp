/*
 * Orders a list of matches best first and decides whether the leader is clear. Each match is
 * paired with the URL text of its reference, the pairs are sorted, and the rest are compared with
 * the leader's confidence. If any comes close enough, the leader and those rivals become
 * ambiguous; otherwise only the order changes.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberOrder.hpp"
#include "brevlund/engine/SyncRunReport.hpp"

namespace brevlund {

namespace {

// Best first: higher confidence, then the smaller reference URL text. A NaN
// confidence sorts after every number so that the order stays strict.
bool precedes(double confidenceA, const std::string& referenceA, double confidenceB,
              const std::string& referenceB) {
    // Testing both directions separates a real lead from a tie. Equal confidences, or two NaNs,
    // fall through to the reference text, which makes the order repeatable.
    if (descendingNaNLast(confidenceA, confidenceB))
        return true;
    if (descendingNaNLast(confidenceB, confidenceA))
        return false;
    return referenceA < referenceB;
}

} // namespace

std::vector<SourceSyncMatch> SourceSyncMatch::resolvingAmbiguity(std::vector<SourceSyncMatch> matches,
                                                                 double gap) {
    if (matches.empty())
        return matches;

    // The URL text is built once per match here, not again in every comparison of the sort.
    std::vector<std::pair<std::string, SourceSyncMatch>> keyed;
    keyed.reserve(matches.size());
    for (SourceSyncMatch& match : matches) {
        std::string key = FileURL::absoluteString(match.reference);
        keyed.emplace_back(std::move(key), std::move(match));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return precedes(a.second.decision.confidence, a.first, b.second.decision.confidence, b.first);
    });
    std::vector<SourceSyncMatch> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed)
        sorted.push_back(std::move(entry.second));

    // NaN sorts last, so this is NaN only when every confidence is; the gap test below then fails
    // for all.
    const double best = sorted.front().decision.confidence;
    std::vector<std::size_t> competitors;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double confidence = sorted[i].decision.confidence;
        // With a best of 0.90 and a gap of 0.1, a match at 0.84 competes and one at 0.78 does not.
        // With a best of 0.65, one at 0.58 is close but below the floor of 0.6.
        if (confidence >= 0.6 && best - confidence < gap)
            competitors.push_back(i);
    }
    if (competitors.empty())
        return sorted;

    auto mark = [](SourceSyncMatch& match) {
        match.decision.status = SyncStatus::ambiguous;
        auto& reasons = match.decision.reasons;
        // A match that already carries the reason, as after an earlier pass, does not get it
        // twice.
        if (std::find(reasons.begin(), reasons.end(), ambiguityReason) == reasons.end())
            reasons.emplace_back(ambiguityReason);
    };
    mark(sorted.front());
    for (std::size_t i : competitors)
        mark(sorted[i]);
    return sorted;
}

} // namespace brevlund
