#include "brevlund/matching/FingerprintIndex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "brevlund/core/BoundedGroup.hpp"
#include "brevlund/features/AnalysisDSP.hpp"
#include "brevlund/platform/LargePages.hpp"

namespace brevlund {

namespace {

constexpr double offsetBinSeconds = 0.096;
constexpr double independenceSeconds = 0.064;
constexpr std::size_t rankedDetailLimit = 64;
constexpr std::size_t candidatesPerFile = 6;
// How many query points ahead a pass asks for the index entries it will read.
constexpr std::size_t prefetchDistance = 8;

// Times beyond this (about 31 700 years) are no media time; keeping them out
// keeps every bin within the integer range.
constexpr double largestTime = 1e12;

bool indexable(double time) {
    return std::isfinite(time) && std::fabs(time) < largestTime;
}

// round(x) with halves away from zero, as std::llround gives it, without a
// library call on every hit. For the indexable times |x| stays below 2^52,
// where x minus its truncation is exact.
std::int64_t roundedBin(double x) {
    auto whole = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(whole);
    if (rest >= 0.5)
        ++whole;
    else if (rest <= -0.5)
        --whole;
    return whole;
}

// The offset bin of an offset: round(offset / 0.096), halves away from zero.
std::int64_t exactKey(double offset) {
    return roundedBin(offset / offsetBinSeconds);
}

constexpr double keysPerSecond = 1 / offsetBinSeconds;

constexpr std::uint32_t narrowLimit = 1u << 24;
constexpr std::size_t directorySize = (narrowLimit >> 8) + 1;

// A query point's independence bin as its ordinal among the distinct bins of
// the query, from 1; 0 is "never". Ordinals compare equal exactly where the
// bins do, and keep the cells of the histograms small.
using Stamp = std::uint32_t;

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

struct Cell {
    Stamp last = 0; // the bin that last hit this key directly
    std::uint32_t votes = 0;
};

// What the loops over the hits read of one file's histogram, kept small and
// together. A lane of a file without a histogram, or with a sparse one, sends
// every hit to the histogram itself.
//
// For a dense histogram, offset * (1 / 0.096) - shift lies within a guard of
// offset / 0.096 - base + 1/2, whose integer part (it is positive) is the
// key's cell, exactly as the division and rounding would give it wherever
// the fraction is farther than the guard from an integer: where it lies
// within `reach` of 1/2. Near an integer (a key's half) the hit takes the
// exact way.
struct Lane {
    Cell* cells = nullptr;
    double shift = 0;                          // base - 1/2
    double reach = -1;                         // 1/2 - guard; below 0: never the quick way
    const std::uint64_t* nearMarked = nullptr; // pass two: marked cells and their neighbours
};

// The offset histogram of one indexed file within one query.
//
// A key's votes are the number of distinct independence bins that hit the key
// or one of its two neighbours directly. A cell keeps only the bin that last
// hit it directly: within the bin being counted, a neighbourhood has already
// been counted exactly when one of its keys was hit directly before, so the
// five cells around a hit tell which of its three keys gain a vote. This
// relies on the bins arriving in ascending order. Cells of eight bytes keep
// the histograms of a query within the processor's caches.
class Histogram {
  public:
    Histogram(double minimum, double maximum, std::int64_t& budget) {
        base_ = roundedBin(minimum / offsetBinSeconds) - 2;
        const std::int64_t size = roundedBin(maximum / offsetBinSeconds) - base_ + 3;
        if (size > 0 && budget >= size) {
            dense_.resize(static_cast<std::size_t>(size));
            budget -= size;
            // The product with the reciprocal lies within 2^-51 of the
            // quotient, relative, and the subtraction adds half a unit in the
            // last place of the cell index; this guard is a thousand times that.
            const double largest = std::max(std::fabs(minimum), std::fabs(maximum)) * keysPerSecond;
            const double guard = 0x1p-41 * (largest + static_cast<double>(size) + 4);
            lane_.cells = dense_.data();
            lane_.shift = static_cast<double>(base_) - 0.5;
            lane_.reach = 0.5 - guard;
        }
    }

    bool denseMode() const { return !dense_.empty(); }
    const Lane& lane() const { return lane_; }

    // One raw hit at a cell of a dense histogram; the dense range reaches two
    // keys beyond every key a hit can have. Without branches: whether the cell
    // was hit before in the same bin is as good as random, and a hit again
    // adds nothing.
    static void count(Cell* c, Stamp stamp) {
        const bool again = c[0].last == stamp;
        const bool m2 = c[-2].last == stamp, m1 = c[-1].last == stamp;
        const bool p1 = c[1].last == stamp, p2 = c[2].last == stamp;
        c[-1].votes += static_cast<std::uint32_t>(!(m2 | m1 | again));
        c[0].votes += static_cast<std::uint32_t>(!(m1 | p1 | again));
        c[1].votes += static_cast<std::uint32_t>(!(p1 | p2 | again));
        c[0].last = stamp;
    }

    // One raw hit at a key, in either mode.
    void count(std::int64_t key, Stamp stamp) {
        if (denseMode()) {
            count(&dense_[index(key)], stamp);
            return;
        }
        Cell& self = sparse_[key];
        if (self.last == stamp)
            return;
        const bool m2 = lastAt(key - 2) == stamp, m1 = lastAt(key - 1) == stamp;
        const bool p1 = lastAt(key + 1) == stamp, p2 = lastAt(key + 2) == stamp;
        tally(m2, m1, p1, p2, sparse_[key - 1].votes, self.votes, sparse_[key + 1].votes);
        self.last = stamp;
    }

    bool marked(std::int64_t key) const {
        if (denseMode())
            return bit(markedBits_, index(key));
        return markedSparse_.contains(key);
    }

    static bool bit(const std::uint64_t* bits, std::size_t i) { return (bits[i / 64] >> (i % 64)) & 1u; }
    static bool bit(const std::vector<std::uint64_t>& bits, std::size_t i) { return bit(bits.data(), i); }

    // Ranks the keys hit directly with more than two votes and marks the top
    // keys and their neighbours for the details of the second pass.
    void prepareDetails() {
        if (denseMode()) {
            for (std::size_t i = 0; i < dense_.size(); ++i) {
                if (dense_[i].last != 0 && dense_[i].votes > 2)
                    ranked_.emplace_back(base_ + static_cast<std::int64_t>(i), dense_[i].votes);
            }
            markedBits_.assign((dense_.size() + 63) / 64, 0);
            nearMarkedBits_.assign(markedBits_.size(), 0);
        } else {
            for (const auto& [key, c] : sparse_) {
                if (c.last != 0 && c.votes > 2)
                    ranked_.emplace_back(key, c.votes);
            }
        }
        // Keys are distinct, so this order is total.
        std::sort(ranked_.begin(), ranked_.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second)
                return a.second > b.second;
            return a.first < b.first;
        });
        const std::size_t top = std::min(ranked_.size(), rankedDetailLimit);
        for (std::size_t i = 0; i < top; ++i) {
            for (std::int64_t k = ranked_[i].first - 1; k <= ranked_[i].first + 1; ++k) {
                if (!denseMode()) {
                    markedSparse_.insert(k);
                    continue;
                }
                setBit(markedBits_, index(k));
                // The quick cell index of pass two is off by one at most.
                for (std::int64_t near = k - 1; near <= k + 1; ++near)
                    setBit(nearMarkedBits_, index(near));
            }
        }
        if (denseMode())
            lane_.nearMarked = nearMarkedBits_.data();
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
    // The three keys around a new direct hit gain a vote unless their
    // neighbourhood was hit earlier in the same bin (without branches: which
    // neighbours were hit is as good as random).
    static void tally(bool m2, bool m1, bool p1, bool p2, std::uint32_t& below, std::uint32_t& self,
                      std::uint32_t& above) {
        below += static_cast<std::uint32_t>(!(m2 | m1));
        self += static_cast<std::uint32_t>(!(m1 | p1));
        above += static_cast<std::uint32_t>(!(p1 | p2));
    }

    static void setBit(std::vector<std::uint64_t>& bits, std::size_t i) {
        bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }

    Stamp lastAt(std::int64_t key) const {
        const auto found = sparse_.find(key);
        return found == sparse_.end() ? 0 : found->second.last;
    }

    std::size_t index(std::int64_t key) const { return static_cast<std::size_t>(key - base_); }

    std::int64_t base_ = 0;
    std::vector<Cell> dense_;
    std::unordered_map<std::int64_t, Cell> sparse_;
    std::vector<std::uint64_t> markedBits_;
    std::vector<std::uint64_t> nearMarkedBits_;
    std::unordered_set<std::int64_t> markedSparse_;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranked_;
    std::unordered_map<std::int64_t, Vote> details_;
    Lane lane_;
};

// Sorts values whose lower 32 bits already ascend, as std::sort would: two
// stable counting passes over the upper 32 bits, 16 bits at a time, where
// there are enough values to repay the counters.
void sortByUpperHalf(std::vector<std::uint64_t>& values) {
    if (values.size() < 65536) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> other(values.size());
    std::vector<std::size_t> starts(65537);
    for (const int shift : {32, 48}) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const std::uint64_t v : values)
            ++starts[((v >> shift) & 0xFFFFu) + 1];
        for (std::size_t k = 1; k < starts.size(); ++k)
            starts[k] += starts[k - 1];
        for (const std::uint64_t v : values)
            other[starts[(v >> shift) & 0xFFFFu]++] = v;
        values.swap(other);
    }
}

struct QueryPoint {
    std::int64_t order;
    AudioLandmark point;
    std::int64_t independent;
    Stamp stamp = 0;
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
    const auto found = std::lower_bound(begin + static_cast<std::ptrdiff_t>(lo),
                                        begin + static_cast<std::ptrdiff_t>(hi), hash);
    if (found == begin + static_cast<std::ptrdiff_t>(hi) || *found != hash)
        return {0, 0};
    const auto i = static_cast<std::size_t>(found - begin);
    return {starts[i], starts[i + 1]};
}

FingerprintIndex::Segment FingerprintIndex::makeSegment(Column<Stored>& entries, int workers) {
    // A stable sort by hash. The entries below 2^24 (all that extraction
    // makes) move whole in two counting passes over 12 bits each, the low
    // bits first, so that every pass reads in order and writes to a few
    // thousand places at a time; the rest follow, in a stable comparison sort.
    // Large segments are cut into parts that count and move side by side,
    // each part's entries placed after those of the parts before it within
    // every digit, which keeps the sort stable.
    const std::size_t n = entries.size();
    constexpr std::size_t smallestPart = 1 << 16;
    const std::size_t parts = std::clamp<std::size_t>(n / smallestPart, 1, std::max<std::size_t>(workers, 1));
    auto inParts = [&](auto&& work) {
        if (parts == 1) {
            work(0);
            return;
        }
        runSideBySide<bool>(parts, parts, [&](std::size_t part) {
            work(part);
            return true;
        });
    };

    constexpr std::size_t digitBits = 12;
    constexpr std::size_t buckets = std::size_t{1} << digitBits;
    Column<Stored> moved;
    moved.reserve(n);
    platform::preferLargePages(moved.data(), n * sizeof(Stored));
    moved.resize(n);
    std::vector<Stored> wide;
    std::size_t narrow = 0;
    for (const std::size_t shift : {std::size_t{0}, digitBits}) {
        const Column<Stored>& from = shift == 0 ? entries : moved;
        Column<Stored>& to = shift == 0 ? moved : entries;
        const std::size_t size = shift == 0 ? n : narrow;
        auto digit = [shift](std::uint32_t hash) { return (hash >> shift) & (buckets - 1); };
        std::vector<std::vector<std::size_t>> places(parts, std::vector<std::size_t>(buckets, 0));
        inParts([&](std::size_t part) {
            for (std::size_t k = size * part / parts, end = size * (part + 1) / parts; k < end; ++k) {
                if (from[k].hash < narrowLimit)
                    ++places[part][digit(from[k].hash)];
            }
        });
        std::size_t next = 0;
        for (std::size_t d = 0; d < buckets; ++d) {
            for (std::size_t part = 0; part < parts; ++part) {
                const std::size_t count = places[part][d];
                places[part][d] = next;
                next += count;
            }
        }
        if (shift == 0) {
            narrow = next;
            for (const Stored& entry : entries) {
                if (entry.hash >= narrowLimit)
                    wide.push_back(entry);
            }
        }
        inParts([&](std::size_t part) {
            std::vector<std::size_t>& place = places[part];
            for (std::size_t k = size * part / parts, end = size * (part + 1) / parts; k < end; ++k) {
                if (from[k].hash < narrowLimit)
                    to[place[digit(from[k].hash)]++] = from[k];
            }
        });
    }
    Column<Stored>().swap(moved);
    std::stable_sort(wide.begin(), wide.end(),
                     [](const Stored& a, const Stored& b) { return a.hash < b.hash; });
    entries.resize(narrow);
    entries.insert(entries.end(), wide.begin(), wide.end());

    // The sorted entries apart into the segment's columns, and where each
    // hash begins: the parts count the hashes that begin in them first, so
    // that each writes its own stretch of the lists.
    auto begins = [&](std::size_t k) { return k == 0 || entries[k - 1].hash != entries[k].hash; };
    std::vector<std::size_t> firstBeginning(parts + 1, 0);
    inParts([&](std::size_t part) {
        std::size_t count = 0;
        for (std::size_t k = n * part / parts, end = n * (part + 1) / parts; k < end; ++k)
            count += begins(k) ? 1 : 0;
        firstBeginning[part + 1] = count;
    });
    for (std::size_t part = 0; part < parts; ++part)
        firstBeginning[part + 1] += firstBeginning[part];
    const std::size_t distinct = firstBeginning[parts];
    Segment segment;
    auto allocate = [](auto& column, std::size_t size) {
        column.reserve(size);
        platform::preferLargePages(column.data(), size * sizeof(column[0]));
        column.resize(size);
    };
    allocate(segment.times, n);
    allocate(segment.files, n);
    allocate(segment.hashes, distinct);
    // One more for the end, which finish() appends.
    segment.starts.reserve(distinct + 1);
    platform::preferLargePages(segment.starts.data(), (distinct + 1) * sizeof(std::size_t));
    segment.starts.resize(distinct);
    inParts([&](std::size_t part) {
        std::size_t beginning = firstBeginning[part];
        for (std::size_t k = n * part / parts, end = n * (part + 1) / parts; k < end; ++k) {
            if (begins(k)) {
                segment.hashes[beginning] = entries[k].hash;
                segment.starts[beginning] = k;
                ++beginning;
            }
            segment.times[k] = entries[k].time;
            segment.files[k] = entries[k].file;
        }
    });
    segment.finish();
    return segment;
}

FingerprintIndex::Segment FingerprintIndex::merge(const Segment& older, const Segment& newer) {
    Segment out;
    out.times.reserve(older.times.size() + newer.times.size());
    out.files.reserve(older.files.size() + newer.files.size());
    platform::preferLargePages(out.times.data(), out.times.capacity() * sizeof(double));
    platform::preferLargePages(out.files.data(), out.files.capacity() * sizeof(std::uint32_t));
    auto append = [&](const Segment& from, std::size_t k) {
        const auto first = static_cast<std::ptrdiff_t>(from.starts[k]);
        const auto last = static_cast<std::ptrdiff_t>(from.starts[k + 1]);
        out.times.insert(out.times.end(), from.times.begin() + first, from.times.begin() + last);
        out.files.insert(out.files.end(), from.files.begin() + first, from.files.begin() + last);
    };
    std::size_t i = 0, j = 0;
    while (i < older.hashes.size() || j < newer.hashes.size()) {
        const bool fromOlder =
            j == newer.hashes.size() || (i < older.hashes.size() && older.hashes[i] <= newer.hashes[j]);
        const std::uint32_t hash = fromOlder ? older.hashes[i] : newer.hashes[j];
        out.hashes.push_back(hash);
        out.starts.push_back(out.times.size());
        // Equal hashes keep the older entries first.
        if (i < older.hashes.size() && older.hashes[i] == hash)
            append(older, i++);
        if (j < newer.hashes.size() && newer.hashes[j] == hash)
            append(newer, j++);
    }
    out.finish();
    return out;
}

void FingerprintIndex::Segment::finish() {
    starts.push_back(times.size());
    wideStart = static_cast<std::size_t>(std::lower_bound(hashes.begin(), hashes.end(), narrowLimit) -
                                         hashes.begin());
    directory.assign(directorySize, 0);
    for (std::size_t i = 0; i < wideStart; ++i)
        ++directory[(hashes[i] >> 8) + 1];
    for (std::size_t k = 1; k < directorySize; ++k)
        directory[k] += directory[k - 1];
}

void FingerprintIndex::add(const std::string& id, const AudioFeatureSet& features) {
    addAll({{id, &features}});
}

void FingerprintIndex::addAll(const std::vector<std::pair<std::string, const AudioFeatureSet*>>& additions,
                              int workers) {
    // The files are registered in order; then each addition fills its own
    // stretch of the entries, side by side with the others.
    std::vector<std::uint32_t> numbers(additions.size());
    std::vector<std::size_t> stretches(additions.size() + 1, 0);
    for (std::size_t a = 0; a < additions.size(); ++a) {
        const std::string& id = additions[a].first;
        auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.id == id; });
        if (found == files_.end()) {
            files_.push_back(
                File{id, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
            found = files_.end() - 1;
        }
        numbers[a] = static_cast<std::uint32_t>(found - files_.begin());
        stretches[a + 1] = stretches[a] + additions[a].second->landmarks.size();
    }
    const std::size_t total = stretches.back();
    Column<Stored> entries;
    entries.reserve(total);
    platform::preferLargePages(entries.data(), total * sizeof(Stored));
    entries.resize(total);
    struct Filled {
        double minimum = std::numeric_limits<double>::infinity();
        double maximum = -std::numeric_limits<double>::infinity();
        std::size_t count = 0;
    };
    auto fill = [&](std::size_t a) {
        Filled filled;
        Stored* out = entries.data() + stretches[a];
        for (const AudioLandmark& landmark : additions[a].second->landmarks) {
            if (!indexable(landmark.time))
                continue;
            if (landmark.time < filled.minimum)
                filled.minimum = landmark.time;
            if (landmark.time >= filled.maximum)
                filled.maximum = landmark.time;
            out[filled.count++] = Stored{landmark.hash, numbers[a], landmark.time};
        }
        return filled;
    };
    const std::size_t width = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), 1,
                                                      std::max<std::size_t>(additions.size(), 1));
    std::vector<Filled> filled;
    if (width == 1) {
        for (std::size_t a = 0; a < additions.size(); ++a)
            filled.push_back(fill(a));
    } else {
        filled = runSideBySide<Filled>(additions.size(), width, fill);
    }
    // The ranges grow as they would landmark by landmark: the earliest time
    // first met, the latest last met. Landmarks left out close the gaps.
    std::size_t end = 0;
    for (std::size_t a = 0; a < additions.size(); ++a) {
        File& file = files_[numbers[a]];
        if (filled[a].minimum < file.minimum)
            file.minimum = filled[a].minimum;
        if (filled[a].maximum >= file.maximum)
            file.maximum = filled[a].maximum;
        if (end != stretches[a])
            std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(stretches[a]), filled[a].count,
                        entries.begin() + static_cast<std::ptrdiff_t>(end));
        end += filled[a].count;
    }
    entries.resize(end);
    if (entries.empty())
        return;
    segments_.push_back(makeSegment(entries, workers));
    while (segments_.size() >= 2) {
        const Segment& newer = segments_.back();
        const Segment& older = segments_[segments_.size() - 2];
        if (2 * newer.times.size() < older.times.size())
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
        for (std::size_t i = lo; i < hi; ++i)
            out.push_back(Entry{segment.files[i], segment.times[i]});
    }
    return out;
}

std::vector<FingerprintCandidate> FingerprintIndex::query(const AudioFeatureSet& features, std::int64_t limit,
                                                          const std::function<void()>& cancellation,
                                                          std::int64_t denseBudget) const {
    return search(features, limit, cancellation, denseBudget, {});
}

std::vector<FingerprintCandidate> FingerprintIndex::queryFiles(const AudioFeatureSet& features,
                                                               std::int64_t limit,
                                                               const std::vector<std::size_t>& files,
                                                               const std::function<void()>& cancellation,
                                                               std::int64_t denseBudget) const {
    std::vector<bool> counted(files_.size(), false);
    for (std::size_t f : files) {
        if (f < counted.size())
            counted[f] = true;
    }
    return search(features, limit, cancellation, denseBudget, counted);
}

std::vector<FingerprintCandidate> FingerprintIndex::best(std::vector<FingerprintCandidate> candidates,
                                                         std::int64_t limit) {
    if (limit < 1)
        return {};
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

std::vector<FingerprintCandidate> FingerprintIndex::search(const AudioFeatureSet& features,
                                                           std::int64_t limit,
                                                           const std::function<void()>& cancellation,
                                                           std::int64_t denseBudget,
                                                           const std::vector<bool>& counted) const {
    auto cancel = [&] {
        if (cancellation)
            cancellation();
    };
    cancel();
    if (limit < 1 || features.landmarks.empty())
        return {};

    std::vector<QueryPoint> points;
    points.reserve(features.landmarks.size());
    platform::preferLargePages(points.data(), points.capacity() * sizeof(QueryPoint));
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
    if (points.size() >= std::numeric_limits<Stamp>::max())
        throw std::length_error("too many landmarks for one fingerprint query");
    Stamp stamp = 0;
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (p == 0 || points[p].independent != points[p - 1].independent)
            ++stamp;
        points[p].stamp = stamp;
    }

    // Runs: the entries a query hash visits, in visiting order (its low-byte
    // variants -1, 0, +1, each in every segment in order, leaving out a
    // variant of more than 2048 entries in all), cut where the file changes.
    // They are found once per distinct hash, in ascending hash order, so that
    // the lookups walk the index forwards.
    struct Run {
        const double* times;
        std::uint32_t file;
        std::uint32_t length;
    };
    std::vector<Run> runs;
    std::vector<std::size_t> runStarts;                   // per distinct query hash, then the end
    std::vector<std::uint32_t> hashNumber(points.size()); // per point, its distinct hash
    {
        std::vector<std::uint64_t> byHash;
        byHash.reserve(points.size());
        platform::preferLargePages(byHash.data(), points.size() * sizeof(std::uint64_t));
        byHash.resize(points.size());
        for (std::size_t p = 0; p < points.size(); ++p)
            byHash[p] = std::uint64_t{points[p].point.hash} << 32 | p;
        sortByUpperHalf(byHash);
        std::vector<std::pair<std::size_t, std::size_t>> ranges(segments_.size());
        for (std::size_t i = 0; i < byHash.size(); ++i) {
            const auto hash = static_cast<std::uint32_t>(byHash[i] >> 32);
            if (i == 0 || hash != static_cast<std::uint32_t>(byHash[i - 1] >> 32)) {
                runStarts.push_back(runs.size());
                const std::uint32_t low = hash & 0xFFu;
                const std::uint32_t high = hash & ~0xFFu;
                for (std::uint32_t variant = low == 0 ? 0 : low - 1; variant <= std::min(low + 1, 255u);
                     ++variant) {
                    std::size_t length = 0;
                    for (std::size_t g = 0; g < segments_.size(); ++g) {
                        ranges[g] = segments_[g].find(high | variant);
                        length += ranges[g].second - ranges[g].first;
                    }
                    if (length > maximumListLength)
                        continue;
                    for (std::size_t g = 0; g < segments_.size(); ++g) {
                        const Segment& segment = segments_[g];
                        for (std::size_t e = ranges[g].first, end = e; e < ranges[g].second; e = end) {
                            while (end < ranges[g].second && segment.files[end] == segment.files[e])
                                ++end;
                            if (counted.empty() || counted[segment.files[e]])
                                runs.push_back(Run{segment.times.data() + e, segment.files[e],
                                                   static_cast<std::uint32_t>(end - e)});
                        }
                    }
                }
            }
            hashNumber[byHash[i] & 0xFFFF'FFFFu] = static_cast<std::uint32_t>(runStarts.size() - 1);
        }
        runStarts.push_back(runs.size());
    }
    auto runsOf = [&](std::size_t p) {
        return std::span<const Run>(runs.data() + runStarts[hashNumber[p]],
                                    runs.data() + runStarts[hashNumber[p] + 1]);
    };

    // One histogram per file with a hit, created in the order in which the
    // files receive their first hit, so that earlier files get the dense cells.
    std::int64_t budget = denseBudget;
    std::vector<std::optional<Histogram>> histograms(files_.size());
    std::vector<Lane> lanes(files_.size());
    // The walk stops once every file with a run has its histogram.
    std::size_t withoutHistogram = 0;
    {
        std::vector<bool> seen(files_.size(), false);
        for (const Run& run : runs) {
            if (!seen[run.file]) {
                seen[run.file] = true;
                ++withoutHistogram;
            }
        }
    }
    for (std::size_t p = 0; p < points.size() && withoutHistogram > 0; ++p) {
        for (const Run& run : runsOf(p)) {
            if (!histograms[run.file]) {
                histograms[run.file].emplace(files_[run.file].minimum - qmax, files_[run.file].maximum - qmin,
                                             budget);
                lanes[run.file] = histograms[run.file]->lane();
                --withoutHistogram;
            }
        }
    }

    // Visits the query points in order. The hits of one point lie anywhere in
    // the index, so while a pass counts the hits of one point, it asks for the
    // entries of a point some points ahead, for where that point's runs are
    // listed farther ahead still, and for where to find them farther still.
    // The requests sit in the loop itself: a function that only makes them
    // would count as free of effects and be left out.
    auto visitPoints = [&](auto&& visit) {
        for (std::size_t p = 0; p < points.size(); ++p) {
            if (p % 128 == 0)
                cancel();
            if (const std::size_t farthest = p + 3 * prefetchDistance; farthest < points.size())
                __builtin_prefetch(runStarts.data() + hashNumber[farthest]);
            if (const std::size_t far = p + 2 * prefetchDistance; far < points.size()) {
                const std::size_t first = runStarts[hashNumber[far]], end = runStarts[hashNumber[far] + 1];
                if (first < end) {
                    __builtin_prefetch(runs.data() + first);
                    __builtin_prefetch(runs.data() + end - 1);
                }
            }
            if (const std::size_t near = p + prefetchDistance; near < points.size()) {
                for (const Run& run : runsOf(near)) {
                    __builtin_prefetch(run.times);
                    __builtin_prefetch(run.times + run.length - 1);
                }
            }
            visit(p);
        }
    };

    // Both passes visit the same hits in the same order: query points in sorted
    // order, then the low-byte variants -1, 0, +1, then table order. A hit the
    // quick way leaves (a sparse histogram, a key near a half) takes the exact one.
    visitPoints([&](std::size_t p) {
        const double time = points[p].point.time;
        const Stamp stamp = points[p].stamp;
        for (const Run& run : runsOf(p)) {
            const Lane lane = lanes[run.file];
            Histogram& histogram = *histograms[run.file];
            // Copies, so that the counting, which writes cells of the same
            // types, does not make the loop read them again on every hit.
            const double* const times = run.times;
            const std::uint32_t length = run.length;
            for (std::uint32_t i = 0; i < length; ++i) {
                const double offset = times[i] - time;
                const double cell = offset * keysPerSecond - lane.shift;
                const auto whole = static_cast<std::int64_t>(cell);
                const double rest = cell - static_cast<double>(whole);
                if (std::fabs(rest - 0.5) < lane.reach)
                    Histogram::count(lane.cells + whole, stamp);
                else
                    histogram.count(exactKey(offset), stamp);
            }
        }
    });
    for (std::size_t f = 0; f < files_.size(); ++f) {
        if (histograms[f]) {
            histograms[f]->prepareDetails();
            lanes[f] = histograms[f]->lane();
        }
    }
    visitPoints([&](std::size_t p) {
        const QueryPoint& q = points[p];
        const double time = q.point.time;
        for (const Run& run : runsOf(p)) {
            const Lane lane = lanes[run.file];
            Histogram& histogram = *histograms[run.file];
            auto detail = [&](double offset) {
                const std::int64_t key = exactKey(offset);
                if (histogram.marked(key))
                    histogram.addDetail(key, offset, time, q.independent);
            };
            const double* const times = run.times;
            const std::uint32_t length = run.length;
            if (!lane.nearMarked) {
                for (std::uint32_t i = 0; i < length; ++i)
                    detail(times[i] - time);
                continue;
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                const double offset = times[i] - time;
                const auto whole = static_cast<std::int64_t>(offset * keysPerSecond - lane.shift);
                if (Histogram::bit(lane.nearMarked, static_cast<std::size_t>(whole)))
                    detail(offset);
            }
        }
    });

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

    return best(std::move(candidates), limit);
}

} // namespace brevlund
