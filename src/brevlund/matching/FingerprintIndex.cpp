#include "brevlund/matching/FingerprintIndex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "brevlund/features/AnalysisDSP.hpp"

namespace brevlund {

namespace {

constexpr double offsetBinSeconds = 0.096;
constexpr double independenceSeconds = 0.064;
constexpr std::size_t rankedDetailLimit = 64;
constexpr std::size_t candidatesPerFile = 6;
constexpr std::int64_t freshBin = std::numeric_limits<std::int64_t>::min();

// Times beyond this (about 31 700 years) are no media time; keeping them out
// keeps every bin within the integer range.
constexpr double largestTime = 1e12;

bool indexable(double time) {
    return std::isfinite(time) && std::fabs(time) < largestTime;
}

// round(x) with halves away from zero; |x| stays far below 2^63 for the
// indexable times above.
std::int64_t roundedBin(double x) {
    return static_cast<std::int64_t>(std::llround(x));
}

constexpr std::uint32_t narrowLimit = 1u << 24;
constexpr std::size_t directorySize = (narrowLimit >> 8) + 1;

// directory[k] = the first position whose hash >> 8 is at least k, over the
// sorted hashes below 2^24.
std::vector<std::uint32_t> directoryOf(const std::vector<std::uint32_t>& sorted, std::size_t narrowCount) {
    std::vector<std::uint32_t> directory(directorySize, 0);
    for (std::size_t i = 0; i < narrowCount; ++i)
        ++directory[(sorted[i] >> 8) + 1];
    for (std::size_t k = 1; k < directorySize; ++k)
        directory[k] += directory[k - 1];
    return directory;
}

struct Count {
    std::int64_t rawLast = freshBin;      // the independence bin that last hit this key directly
    std::int64_t combinedLast = freshBin; // the independence bin last counted into this key's votes
    std::int64_t votes = 0;
    bool details = false; // whether hits on this key are recorded in details
};

struct Vote {
    std::vector<double> offsets;
    std::vector<std::int64_t> times; // independence bins, ascending
    double earliest = std::numeric_limits<double>::infinity();
    double latest = 0;

    // One offset per independence bin: the first hit in processing order.
    void add(double offset, double time, std::int64_t independent) {
        if (!times.empty() && times.back() == independent)
            return;
        times.push_back(independent);
        offsets.push_back(offset);
        if (time < earliest)
            earliest = time;
        if (time >= latest)
            latest = time;
    }
};

// Merges two ascending lists; a value present in both is taken once.
std::vector<std::int64_t> unite(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            out.push_back(a[i++]);
        } else if (b[j] < a[i]) {
            out.push_back(b[j++]);
        } else {
            out.push_back(a[i]);
            ++i;
            ++j;
        }
    }
    out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    return out;
}

// The offset histogram of one indexed file within one query.
class Histogram {
  public:
    Histogram(double minimum, double maximum, std::int64_t& budget) {
        base_ = roundedBin(minimum / offsetBinSeconds) - 2;
        const std::int64_t size = roundedBin(maximum / offsetBinSeconds) - base_ + 3;
        if (size > 0 && budget >= size) {
            dense_.resize(static_cast<std::size_t>(size));
            budget -= size;
        }
    }

    bool denseMode() const { return !dense_.empty(); }

    // One raw hit of a query landmark at a key. A key's votes become the number
    // of distinct independence bins that hit the key or one of its neighbours;
    // this relies on the bins arriving in ascending order.
    void count(std::int64_t key, std::int64_t independent) {
        Count& cell = at(key);
        if (cell.rawLast == independent)
            return;
        cell.rawLast = independent;
        for (std::int64_t k = key - 1; k <= key + 1; ++k) {
            Count& c = at(k);
            if (c.combinedLast == independent)
                continue;
            if (c.votes == 0 && denseMode())
                keys_.push_back(k);
            c.combinedLast = independent;
            ++c.votes;
        }
    }

    bool marked(std::int64_t key) const {
        if (denseMode())
            return dense_[index(key)].details;
        const auto found = sparse_.find(key);
        return found != sparse_.end() && found->second.details;
    }

    void prepareDetails() {
        auto consider = [&](std::int64_t key, const Count& c) {
            if (c.rawLast != freshBin && c.votes > 2)
                ranked_.emplace_back(key, c.votes);
        };
        if (denseMode()) {
            for (std::int64_t key : keys_)
                consider(key, dense_[index(key)]);
        } else {
            for (const auto& [key, c] : sparse_)
                consider(key, c);
        }
        // A total order, so the result does not depend on the order of the keys.
        std::stable_sort(ranked_.begin(), ranked_.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second)
                return a.second > b.second;
            return a.first < b.first;
        });
        const std::size_t top = std::min(ranked_.size(), rankedDetailLimit);
        for (std::size_t i = 0; i < top; ++i) {
            for (std::int64_t k = ranked_[i].first - 1; k <= ranked_[i].first + 1; ++k)
                at(k).details = true;
        }
    }

    void addDetail(std::int64_t key, double offset, double time, std::int64_t independent) {
        details_[key].add(offset, time, independent);
    }

    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranked() const { return ranked_; }

    const Vote* detail(std::int64_t key) const {
        const auto found = details_.find(key);
        return found == details_.end() ? nullptr : &found->second;
    }

  private:
    std::size_t index(std::int64_t key) const { return static_cast<std::size_t>(key - base_); }
    Count& at(std::int64_t key) { return denseMode() ? dense_[index(key)] : sparse_[key]; }

    std::int64_t base_ = 0;
    std::vector<Count> dense_;
    std::unordered_map<std::int64_t, Count> sparse_;
    std::vector<std::int64_t> keys_;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranked_;
    std::unordered_map<std::int64_t, Vote> details_;
};

struct QueryPoint {
    std::int64_t order;
    AudioLandmark point;
    std::int64_t independent;
};

} // namespace

Json FingerprintCandidate::toJson() const {
    return Json{{"id", id},
                {"offset", json::finite(offset, "offset")},
                {"score", json::finite(score, "score")},
                {"votes", votes},
                {"span", json::finite(span, "span")},
                {"margin", json::finite(margin, "margin")},
                {"support", json::recordsJson(support)}};
}

FingerprintCandidate FingerprintCandidate::fromJson(const Json& json) {
    json::requireObject(json);
    FingerprintCandidate c;
    c.id = json::requireString(json, "id");
    c.offset = json::requireDouble(json, "offset");
    c.score = json::requireDouble(json, "score");
    c.votes = json::requireInt64(json, "votes");
    c.span = json::requireDouble(json, "span");
    c.margin = json::requireDouble(json, "margin");
    c.support = json::recordsOf<SyncSupportPoint>(json::requireArray(json, "support"));
    return c;
}

std::pair<std::size_t, std::size_t> FingerprintIndex::Segment::find(std::uint32_t hash) const {
    std::size_t lo, hi;
    if (hash < narrowLimit) {
        lo = directory[hash >> 8];
        hi = directory[(hash >> 8) + 1];
    } else {
        lo = wideStart;
        hi = hashes.size();
    }
    const auto begin = hashes.begin();
    const auto first = std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo),
                                        begin + static_cast<std::ptrdiff_t>(hi), hash);
    const auto last = std::upper_bound(first, begin + static_cast<std::ptrdiff_t>(hi), hash);
    return {static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - begin)};
}

FingerprintIndex::Segment FingerprintIndex::makeSegment(std::vector<std::uint32_t> hashes,
                                                        std::vector<Entry> entries) {
    // A stable sort by hash: two counting passes (low byte, then the upper 16
    // bits) for the hashes below 2^24, a stable comparison sort for the rest.
    const std::size_t n = hashes.size();
    std::vector<std::uint32_t> order, wide;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        (hashes[i] < narrowLimit ? order : wide).push_back(static_cast<std::uint32_t>(i));
    auto countingPass = [&](const std::vector<std::uint32_t>& in, std::size_t buckets, auto digit) {
        std::vector<std::uint32_t> starts(buckets + 1, 0);
        for (std::uint32_t i : in)
            ++starts[digit(hashes[i]) + 1];
        for (std::size_t k = 1; k <= buckets; ++k)
            starts[k] += starts[k - 1];
        std::vector<std::uint32_t> out(in.size());
        for (std::uint32_t i : in)
            out[starts[digit(hashes[i])]++] = i;
        return out;
    };
    order = countingPass(order, 256, [](std::uint32_t h) { return h & 0xFFu; });
    order = countingPass(order, narrowLimit >> 8, [](std::uint32_t h) { return h >> 8; });
    std::stable_sort(wide.begin(), wide.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return hashes[a] < hashes[b]; });

    Segment segment;
    segment.wideStart = order.size();
    order.insert(order.end(), wide.begin(), wide.end());
    segment.hashes.reserve(n);
    segment.entries.reserve(n);
    for (std::uint32_t i : order) {
        segment.hashes.push_back(hashes[i]);
        segment.entries.push_back(entries[i]);
    }
    segment.directory = directoryOf(segment.hashes, segment.wideStart);
    return segment;
}

FingerprintIndex::Segment FingerprintIndex::merge(const Segment& older, const Segment& newer) {
    Segment out;
    const std::size_t total = older.hashes.size() + newer.hashes.size();
    out.hashes.reserve(total);
    out.entries.reserve(total);
    std::size_t i = 0, j = 0;
    while (i < older.hashes.size() || j < newer.hashes.size()) {
        // Equal hashes keep the older entries first.
        const bool takeOlder =
            j == newer.hashes.size() || (i < older.hashes.size() && older.hashes[i] <= newer.hashes[j]);
        const Segment& from = takeOlder ? older : newer;
        std::size_t& k = takeOlder ? i : j;
        out.hashes.push_back(from.hashes[k]);
        out.entries.push_back(from.entries[k]);
        ++k;
    }
    out.wideStart = static_cast<std::size_t>(
        std::lower_bound(out.hashes.begin(), out.hashes.end(), narrowLimit) - out.hashes.begin());
    out.directory = directoryOf(out.hashes, out.wideStart);
    return out;
}

void FingerprintIndex::add(const std::string& id, const AudioFeatureSet& features) {
    auto file = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.id == id; });
    if (file == files_.end()) {
        files_.push_back(
            File{id, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
        file = files_.end() - 1;
    }
    const auto fileIndex = static_cast<std::int64_t>(file - files_.begin());
    std::vector<std::uint32_t> hashes;
    std::vector<Entry> entries;
    hashes.reserve(features.landmarks.size());
    entries.reserve(features.landmarks.size());
    for (const AudioLandmark& landmark : features.landmarks) {
        if (!indexable(landmark.time))
            continue;
        if (landmark.time < file->minimum)
            file->minimum = landmark.time;
        if (landmark.time >= file->maximum)
            file->maximum = landmark.time;
        hashes.push_back(landmark.hash);
        entries.push_back(Entry{fileIndex, landmark.time});
    }
    if (hashes.empty())
        return;
    segments_.push_back(makeSegment(std::move(hashes), std::move(entries)));
    while (segments_.size() >= 2) {
        const Segment& newer = segments_.back();
        const Segment& older = segments_[segments_.size() - 2];
        if (2 * newer.hashes.size() < older.hashes.size())
            break;
        Segment merged = merge(older, newer);
        segments_.pop_back();
        segments_.back() = std::move(merged);
    }
}

std::vector<FingerprintIndex::Entry> FingerprintIndex::entries(std::uint32_t hash) const {
    std::vector<Entry> out;
    for (const Segment& segment : segments_) {
        const auto [lo, hi] = segment.find(hash);
        out.insert(out.end(), segment.entries.begin() + static_cast<std::ptrdiff_t>(lo),
                   segment.entries.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    return out;
}

std::vector<FingerprintCandidate> FingerprintIndex::query(const AudioFeatureSet& features, std::int64_t limit,
                                                          const std::function<void()>& cancellation,
                                                          std::int64_t denseBudget) const {
    auto cancel = [&] {
        if (cancellation)
            cancellation();
    };
    cancel();
    if (limit < 1 || features.landmarks.empty())
        return {};

    std::vector<QueryPoint> points;
    points.reserve(features.landmarks.size());
    double qmin = std::numeric_limits<double>::infinity();
    double qmax = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < features.landmarks.size(); ++i) {
        const AudioLandmark& landmark = features.landmarks[i];
        if (!indexable(landmark.time))
            continue;
        points.push_back(QueryPoint{static_cast<std::int64_t>(i), landmark,
                                    roundedBin(landmark.time / independenceSeconds)});
        qmin = std::min(qmin, landmark.time);
        qmax = std::max(qmax, landmark.time);
    }
    if (points.empty())
        return {};
    std::stable_sort(points.begin(), points.end(), [](const QueryPoint& a, const QueryPoint& b) {
        if (a.independent != b.independent)
            return a.independent < b.independent;
        return a.order < b.order;
    });

    std::int64_t budget = denseBudget;
    std::vector<std::optional<Histogram>> histograms(files_.size());

    // Both passes visit the same hits in the same order: query points in sorted
    // order, then the low-byte variants -1, 0, +1, then table order.
    std::vector<std::pair<std::size_t, std::size_t>> ranges(segments_.size());
    auto pass = [&](bool first) {
        for (std::size_t p = 0; p < points.size(); ++p) {
            if (p % 128 == 0)
                cancel();
            const QueryPoint& q = points[p];
            const std::uint32_t low = q.point.hash & 0xFFu;
            const std::uint32_t high = q.point.hash & ~0xFFu;
            for (int d = -1; d <= 1; ++d) {
                const std::int64_t variant = static_cast<std::int64_t>(low) + d;
                if (variant < 0 || variant > 255)
                    continue; // no wrap-around
                const std::uint32_t hash = high | static_cast<std::uint32_t>(variant);
                std::size_t listLength = 0;
                for (std::size_t g = 0; g < segments_.size(); ++g) {
                    ranges[g] = segments_[g].find(hash);
                    listLength += ranges[g].second - ranges[g].first;
                }
                if (listLength == 0 || listLength > maximumListLength)
                    continue;
                for (std::size_t g = 0; g < segments_.size(); ++g) {
                    for (std::size_t e = ranges[g].first; e < ranges[g].second; ++e) {
                        const Entry& entry = segments_[g].entries[e];
                        auto& histogram = histograms[static_cast<std::size_t>(entry.file)];
                        if (!histogram) {
                            const File& file = files_[static_cast<std::size_t>(entry.file)];
                            histogram.emplace(file.minimum - qmax, file.maximum - qmin, budget);
                        }
                        const double offset = entry.time - q.point.time;
                        const std::int64_t key = roundedBin(offset / offsetBinSeconds);
                        if (first) {
                            histogram->count(key, q.independent);
                        } else if (histogram->marked(key)) {
                            histogram->addDetail(key, offset, q.point.time, q.independent);
                        }
                    }
                }
            }
        }
    };
    pass(true);
    for (auto& histogram : histograms) {
        if (histogram)
            histogram->prepareDetails();
    }
    pass(false);

    std::vector<FingerprintCandidate> candidates;
    for (std::size_t f = 0; f < files_.size(); ++f) {
        if (!histograms[f])
            continue;
        const Histogram& histogram = *histograms[f];
        const auto& ranked = histogram.ranked();

        std::vector<Vote> merged;
        const std::size_t top = std::min(ranked.size(), rankedDetailLimit);
        for (std::size_t i = 0; i < top; ++i) {
            cancel();
            const std::int64_t key = ranked[i].first;
            const Vote* own = histogram.detail(key);
            if (!own)
                continue;
            Vote vote = *own;
            for (const std::int64_t neighbour : {key - 1, key + 1}) {
                const Vote* other = histogram.detail(neighbour);
                if (!other)
                    continue;
                vote.times = unite(vote.times, other->times);
                vote.offsets.insert(vote.offsets.end(), other->offsets.begin(), other->offsets.end());
                vote.earliest = std::min(vote.earliest, other->earliest);
                vote.latest = std::max(vote.latest, other->latest);
            }
            merged.push_back(std::move(vote));
        }

        std::vector<double> accepted;
        for (const Vote& vote : merged) {
            const auto votes = static_cast<std::int64_t>(vote.times.size());
            if (votes < 3)
                continue;
            const double offset = AnalysisDSP::median(vote.offsets);
            const bool tooClose = std::any_of(accepted.begin(), accepted.end(),
                                              [&](double a) { return std::fabs(a - offset) < 0.25; });
            if (tooClose)
                continue;

            std::int64_t rival = 0;
            for (const auto& [key, count] : ranked) {
                if (std::fabs(static_cast<double>(key) * offsetBinSeconds - offset) > 0.5) {
                    rival = count;
                    break;
                }
            }
            const double span = std::max(vote.latest - vote.earliest, 0.0);
            // Chance votes grow with the product of the two files' landmark
            // counts, so on long recordings a chance offset gathers hundreds of
            // them. Only the votes above the strongest rival count: excess² /
            // votes is the number of chance-free votes with the same Poisson
            // significance as `votes` over a background of `rival`.
            const double excess = static_cast<double>(std::max<std::int64_t>(votes - rival, 0));
            const double effectiveVotes = excess * excess / static_cast<double>(votes);
            const double score = std::min(span * 0.5, 1.0) * std::min(effectiveVotes / 18.0, 0.96);
            const double margin = static_cast<double>(votes - rival) / static_cast<double>(votes);

            FingerprintCandidate candidate{files_[f].id, offset, score, votes, span, margin, {}};
            const std::int64_t step = std::max<std::int64_t>(votes, 8) / 8;
            for (std::int64_t i = 0; i < votes; i += step) {
                const double t =
                    static_cast<double>(vote.times[static_cast<std::size_t>(i)]) * independenceSeconds;
                candidate.support.push_back(SyncSupportPoint{t, offset + t, score});
            }
            candidates.push_back(std::move(candidate));
            accepted.push_back(offset);
            if (accepted.size() == candidatesPerFile)
                break;
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FingerprintCandidate& a, const FingerprintCandidate& b) {
                         if (a.score != b.score)
                             return a.score > b.score;
                         if (a.votes != b.votes)
                             return a.votes > b.votes;
                         // Byte order of UTF-8 text is the order of its Unicode scalar values.
                         if (a.id != b.id)
                             return a.id < b.id;
                         return a.offset < b.offset;
                     });
    if (static_cast<std::int64_t>(candidates.size()) > limit)
        candidates.resize(static_cast<std::size_t>(limit));
    return candidates;
}

} // namespace brevlund
