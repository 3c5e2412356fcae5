/*
 * Stores landmark times under their hashes and finds the time offsets at which a query lines up
 * with stored files. Index::add fills the table; query leaves it unchanged, rounds query times to
 * 0.064 s steps and sorts offsets into 0.096 s cells, kept per file. The first pass counts votes
 * per cell, the best cells are then flagged, and the second pass gathers times and offsets for the
 * flagged cells alone. Neighbouring cells are merged, scored against the strongest distant cell
 * and sorted into one list.
 */
#pragma once
// A plain fingerprint index, written straight from the algorithm's steps with
// ordered maps and no shortcuts: one hash table of entry lists, one histogram
// of count cells per file, two passes over every hit. Slow, and the oracle
// for FingerprintIndex, whose query must return the same candidates and call
// its cancellation callback at the same points.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"

namespace plainfingerprint {

using brevlund::AudioFeatureSet;
using brevlund::FingerprintCandidate;

class Index {
  public:
    // Adding under an id that is already present extends that file instead of replacing it, so
    // adding the same features twice stores each usable landmark twice.
    void add(const std::string& id, const AudioFeatureSet& features) {
        std::size_t file = 0;
        while (file < files_.size() && files_[file].id != id)
            ++file;
        if (file == files_.size())
            files_.push_back({id, inf, -inf});
        for (const auto& landmark : features.landmarks) {
            if (!usable(landmark.time))
                continue;
            files_[file].minimum = std::min(files_[file].minimum, landmark.time);
            if (landmark.time >= files_[file].maximum)
                files_[file].maximum = landmark.time;
            table_[landmark.hash].push_back({file, landmark.time});
        }
    }

    // `calls` counts the cancellation points the query passes.
    std::vector<FingerprintCandidate> query(const AudioFeatureSet& features, std::int64_t limit,
                                            int& calls) const {
        // The counter is raised, not reset, so the caller sets its start value. With 300 usable
        // points and one file that has 10 ranked cells it grows by 1 + 2 * 3 + 10 = 17.
        ++calls;
        if (limit < 1 || features.landmarks.empty())
            return {};
        struct Point {
            std::int64_t order;
            std::uint32_t hash;
            double time;
            std::int64_t independent;
        };
        std::vector<Point> points;
        double qmin = inf, qmax = -inf;
        for (std::size_t i = 0; i < features.landmarks.size(); ++i) {
            const auto& l = features.landmarks[i];
            if (!usable(l.time))
                continue;
            points.push_back({std::int64_t(i), l.hash, l.time, std::llround(l.time / 0.064)});
            qmin = std::min(qmin, l.time);
            qmax = std::max(qmax, l.time);
        }
        if (points.empty())
            return {};
        // Sorting by step puts equal steps next to each other. The duplicate checks below remember
        // only the last step, so an unsorted list would count a step again when it came back.
        std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
            return a.independent != b.independent ? a.independent < b.independent : a.order < b.order;
        });

        // votes is the number of distinct steps that hit this cell or either neighbour, while
        // rawLast changes only on a direct hit. A cell whose rawLast is still fresh was touched
        // from next door only.
        struct Count {
            std::int64_t rawLast = fresh, combinedLast = fresh, votes = 0;
            bool details = false;
        };
        struct Vote {
            std::vector<double> offsets;
            std::vector<std::int64_t> times;
            double earliest = inf, latest = 0;
        };
        struct Histogram {
            std::map<std::int64_t, Count> cells;
            std::vector<std::pair<std::int64_t, std::int64_t>> ranked;
            std::map<std::int64_t, Vote> details;
        };
        std::map<std::size_t, Histogram> histograms;

        auto visit = [&](bool first) {
            for (std::size_t p = 0; p < points.size(); ++p) {
                if (p % 128 == 0)
                    ++calls;
                const Point& q = points[p];
                const int low = int(q.hash & 0xFF);
                for (int d = -1; d <= 1; ++d) {
                    // Only the low byte of the hash varies. At 0 or 255 the outer neighbour is
                    // dropped, as it would otherwise disturb the upper bits.
                    if (low + d < 0 || low + d > 255)
                        continue;
                    const auto list = table_.find((q.hash & ~0xFFu) | std::uint32_t(low + d));
                    if (list == table_.end() || list->second.size() > 2048)
                        continue;
                    for (const auto& [file, time] : list->second) {
                        Histogram& h = histograms[file];
                        const double offset = time - q.time;
                        // An offset of 1.0 s gives 10.42, so key 10, and the first pass raises
                        // cells 9, 10 and 11. Offsets split by a cell border thus still support
                        // each other.
                        const std::int64_t key = std::llround(offset / 0.096);
                        if (first) {
                            Count& cell = h.cells[key];
                            if (cell.rawLast == q.independent)
                                continue;
                            cell.rawLast = q.independent;
                            for (std::int64_t k = key - 1; k <= key + 1; ++k) {
                                Count& c = h.cells[k];
                                // Two hits of one step in cells 10 and 11 both reach cells 10 and
                                // 11; this check keeps either from gaining two votes.
                                if (c.combinedLast != q.independent) {
                                    c.combinedLast = q.independent;
                                    ++c.votes;
                                }
                            }
                        } else if (h.cells.contains(key) && h.cells[key].details) {
                            Vote& v = h.details[key];
                            // Only the first offset of a step is kept per cell, which also leaves
                            // times strictly rising, as std::set_union needs.
                            if (!v.times.empty() && v.times.back() == q.independent)
                                continue;
                            v.times.push_back(q.independent);
                            v.offsets.push_back(offset);
                            v.earliest = std::min(v.earliest, q.time);
                            if (q.time >= v.latest)
                                v.latest = q.time;
                        }
                    }
                }
            }
        };
        visit(true);
        for (auto& [file, h] : histograms) {
            for (const auto& [key, c] : h.cells)
                if (c.rawLast != fresh && c.votes > 2)
                    h.ranked.push_back({key, c.votes});
            std::stable_sort(h.ranked.begin(), h.ranked.end(), [](const auto& a, const auto& b) {
                return a.second != b.second ? a.second > b.second : a.first < b.first;
            });
            // The neighbours are flagged too, since the merge below reads them; a ranked cell's
            // direct hit has already created both.
            for (std::size_t i = 0; i < std::min<std::size_t>(64, h.ranked.size()); ++i)
                for (std::int64_t k = h.ranked[i].first - 1; k <= h.ranked[i].first + 1; ++k)
                    h.cells[k].details = true;
        }
        visit(false);

        std::vector<FingerprintCandidate> candidates;
        for (const auto& [file, h] : histograms) {
            std::vector<Vote> merged;
            for (std::size_t i = 0; i < std::min<std::size_t>(64, h.ranked.size()); ++i) {
                ++calls;
                const std::int64_t key = h.ranked[i].first;
                if (!h.details.contains(key))
                    continue;
                Vote vote = h.details.at(key);
                for (std::int64_t neighbour : {key - 1, key + 1}) {
                    if (!h.details.contains(neighbour))
                        continue;
                    const Vote& other = h.details.at(neighbour);
                    std::vector<std::int64_t> united;
                    // Steps {1, 2, 3} and {3, 4} unite to 4 votes, not 5. The offsets are all
                    // kept, so the median may be taken over more values than there are votes.
                    std::set_union(vote.times.begin(), vote.times.end(), other.times.begin(),
                                   other.times.end(), std::back_inserter(united));
                    vote.times = united;
                    vote.offsets.insert(vote.offsets.end(), other.offsets.begin(), other.offsets.end());
                    vote.earliest = std::min(vote.earliest, other.earliest);
                    vote.latest = std::max(vote.latest, other.latest);
                }
                merged.push_back(vote);
            }
            std::vector<double> accepted;
            for (const Vote& vote : merged) {
                const auto votes = std::int64_t(vote.times.size());
                if (votes < 3)
                    continue;
                const double offset = brevlund::AnalysisDSP::median(vote.offsets);
                // Cells are tried from most votes down, so of several offsets within 0.25 s the
                // best supported one stays.
                if (std::any_of(accepted.begin(), accepted.end(),
                                [&](double a) { return std::fabs(a - offset) < 0.25; }))
                    continue;
                std::int64_t rival = 0;
                // ranked is in falling order, so the first cell centred more than 0.5 s away is
                // the strongest rival. The search goes beyond the first 64 cells, and rival stays
                // 0 if there is none.
                for (const auto& [key, count] : h.ranked) {
                    if (std::fabs(double(key) * 0.096 - offset) > 0.5) {
                        rival = count;
                        break;
                    }
                }
                const double span = std::max(vote.latest - vote.earliest, 0.0);
                // With 20 votes, a rival of 8 and a span of 1 s the score is 0.5 * (144 / 20 / 18)
                // = 0.5 * 0.4 = 0.2. A span of 2 s or more gives full weight, and the score never
                // exceeds 0.96.
                const double excess = double(std::max<std::int64_t>(votes - rival, 0));
                const double score =
                    std::min(span * 0.5, 1.0) * std::min(excess * excess / double(votes) / 18.0, 0.96);
                // The last ratio uses the unclamped difference, so it can be negative: 5 votes
                // against a rival of 20 give -3, with a score of 0.
                FingerprintCandidate c{
                    files_[file].id, offset, score, votes, span, double(votes - rival) / double(votes), {}};
                // The stride thins long lists: 20 votes give a stride of 2 and 10 points, and no
                // candidate gets more than 15.
                for (std::int64_t i = 0; i < votes; i += std::max<std::int64_t>(votes, 8) / 8) {
                    const double t = double(vote.times[std::size_t(i)]) * 0.064;
                    c.support.push_back({t, offset + t, score});
                }
                candidates.push_back(c);
                accepted.push_back(offset);
                if (accepted.size() == 6)
                    break;
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            if (a.score != b.score)
                return a.score > b.score;
            if (a.votes != b.votes)
                return a.votes > b.votes;
            if (a.id != b.id)
                return a.id < b.id;
            return a.offset < b.offset;
        });
        if (std::int64_t(candidates.size()) > limit)
            candidates.resize(std::size_t(limit));
        return candidates;
    }

  private:
    static constexpr double inf = std::numeric_limits<double>::infinity();
    // Steps of usable times stay below about 1.6e13 in size, so this value cannot equal a real one
    // and marks a cell not yet hit.
    static constexpr std::int64_t fresh = std::numeric_limits<std::int64_t>::min();
    // The times the index keeps: finite and below 10^12 s in size.
    static bool usable(double time) { return std::isfinite(time) && std::fabs(time) < 1e12; }

    struct File {
        std::string id;
        double minimum, maximum;
    };
    struct Entry {
        // Position in files_; it stays valid because add only appends there and nothing removes or
        // reorders files.
        std::size_t file;
        double time;
    };
    std::vector<File> files_;
    std::map<std::uint32_t, std::vector<Entry>> table_;
};

} // namespace plainfingerprint
