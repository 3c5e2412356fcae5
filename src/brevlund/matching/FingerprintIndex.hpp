#pragma once
// An inverted index of landmark hashes over one or more files. A query lets
// every matching landmark pair vote for a time offset, per indexed file, and
// returns the best offset hypotheses.
//
// An offset is a time in the indexed file minus a time in the queried file:
// with a reference indexed and a camera queried, reference time minus camera
// time. Votes are counted once per independence bin, round(time / 0.064) of
// the query landmark, so that a dense cluster of landmarks in one 64-ms
// stretch counts as one observation; offsets are binned by round(offset / 0.096).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brevlund/core/Json.hpp"
#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund {

// One offset hypothesis for one indexed file.
struct FingerprintCandidate {
    std::string id;         // the id under which the file was added
    double offset = 0;      // median of the supporting vote offsets, seconds
    double score = 0;       // 0 ... 0.96, from the span and the votes above the rival's
    std::int64_t votes = 0; // distinct independence bins supporting the offset (at least 3)
    double span = 0;        // query time between the earliest and latest supporting landmark
    double margin = 0;      // (votes - rival votes) / votes; negative when the rival is stronger
    std::vector<SyncSupportPoint> support;

    Json toJson() const;
    // Strict: every key required with its type. Throws JsonFormatError.
    static FingerprintCandidate fromJson(const Json& json);
    friend bool operator==(const FingerprintCandidate&, const FingerprintCandidate&) = default;
};

// A value: copying an index copies its contents. Any number of queries may run
// at once on one index; add() must not run while that index is queried.
class FingerprintIndex {
  public:
    struct File {
        std::string id;
        double minimum; // earliest landmark time (+infinity while it has none)
        double maximum; // latest landmark time (-infinity while it has none)
    };
    struct Entry {
        std::int64_t file; // index into files()
        double time;       // the landmark time
    };

    // Shared by the dense offset histograms of one query; a file whose offset
    // range no longer fits counts in a hash map instead, with the same result.
    static constexpr std::int64_t defaultDenseBudget = 500'000;
    // Hash lists longer than this carry no information and are skipped.
    static constexpr std::size_t maximumListLength = 2048;

    FingerprintIndex() = default;

    // Registers the file under `id` (even without landmarks) and appends its
    // landmarks; adding an id again extends its range and appends again.
    // Landmarks whose time is not finite have no bin and are left out.
    void add(const std::string& id, const AudioFeatureSet& features);
    // Adds the files in order, with the same result as adding them one after
    // the other, but sorting their entries together once, on up to `workers`
    // threads.
    void addAll(const std::vector<std::pair<std::string, const AudioFeatureSet*>>& additions,
                int workers = 1);

    // The best offset candidates for the landmarks of `features`, best first,
    // at most `limit`, at most six per indexed file. `cancellation`, when set,
    // is called at the start, before query points 0, 128, 256, ... of each of
    // the two passes and before each of the top 64 ranked keys of each file;
    // whatever it throws passes up unchanged. Query landmarks whose time is not
    // finite are left out. `denseBudget` is a seam for the tests. A query of
    // 2^32 or more landmarks (far more than memory holds) throws
    // std::length_error.
    std::vector<FingerprintCandidate> query(const AudioFeatureSet& features, std::int64_t limit,
                                            const std::function<void()>& cancellation = {},
                                            std::int64_t denseBudget = defaultDenseBudget) const;

    // The candidates query() finds in the listed files only (numbers are
    // positions in files()), best first, at most `limit`. A hash list still
    // counts the entries of every file towards its limit of 2048, so queries
    // over parts that list every file once give, merged by best(), exactly
    // the candidates of query(). The cancellation callback is called at the
    // same points as by query().
    std::vector<FingerprintCandidate> queryFiles(const AudioFeatureSet& features, std::int64_t limit,
                                                 const std::vector<std::size_t>& files,
                                                 const std::function<void()>& cancellation = {},
                                                 std::int64_t denseBudget = defaultDenseBudget) const;
    // The first `limit` of the candidates in the order query() returns them:
    // by score, then votes (both descending), then id and offset.
    static std::vector<FingerprintCandidate> best(std::vector<FingerprintCandidate> candidates,
                                                  std::int64_t limit);

    const std::vector<File>& files() const { return files_; }
    // The entries under one hash, in the order of addition.
    std::vector<Entry> entries(std::uint32_t hash) const;

  private:
    // A column whose resize leaves new elements uninitialized, so that a large
    // one is first written, and its memory first touched, by the threads that
    // fill it side by side.
    template <class T> struct Uninitialized : std::allocator<T> {
        template <class U> struct rebind { using other = Uninitialized<U>; };
        Uninitialized() = default;
        template <class U> Uninitialized(const Uninitialized<U>&) noexcept {}
        template <class U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
        template <class U, class... Arguments> void construct(U* place, Arguments&&... arguments) {
            ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
        }
    };
    template <class T> using Column = std::vector<T, Uninitialized<T>>;

    // The entries of one or more consecutive additions, grouped by hash in
    // ascending order, in the order of addition within a hash. Hashes below
    // 2^24 (all that extraction makes) are found through a directory of their
    // upper 16 bits, so that a lookup searches only the few hashes that differ
    // in their low byte; others follow them and are found by binary search.
    struct Segment {
        Column<std::uint32_t> hashes; // distinct, ascending
        Column<std::size_t> starts;   // the entries of hashes[i]: starts[i] up to starts[i + 1]
        Column<double> times;         // per entry
        Column<std::uint32_t> files;  // per entry
        std::vector<std::uint32_t>
            directory;             // 65 537 positions in hashes, by hash >> 8, for hashes below 2^24
        std::size_t wideStart = 0; // the first hash of 2^24 or more

        // The range of entries of one hash (empty when it has none).
        std::pair<std::size_t, std::size_t> find(std::uint32_t hash) const;
        // Closes starts and builds the directory once hashes and entries are in place.
        void finish();
    };
    struct Stored {
        std::uint32_t hash;
        std::uint32_t file;
        double time;
    };
    // Takes the entries of the additions in order of addition; leaves them in
    // an unspecified state.
    static Segment makeSegment(Column<Stored>& entries, int workers);
    static Segment merge(const Segment& older, const Segment& newer);

    // The query over the files marked in `counted` (every file when it is empty).
    std::vector<FingerprintCandidate> search(const AudioFeatureSet& features, std::int64_t limit,
                                             const std::function<void()>& cancellation,
                                             std::int64_t denseBudget,
                                             const std::vector<bool>& counted) const;

    std::vector<File> files_;
    // Oldest first; each at most about half the size of the one before, so
    // there are few of them however many files are added.
    std::vector<Segment> segments_;
};

} // namespace brevlund
