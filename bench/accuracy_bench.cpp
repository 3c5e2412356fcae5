// The single-pair accuracy cases as a table: for each synthetic camera take,
// the decided status, the offset error against the true offset, the drift,
// the confidence and the time of the road (camera preparation, measurement
// and decision), so that the figures can be compared as the code changes.
// Besides the cases of the test suite it runs the long sweep: 5- to 20-minute
// cameras against 20- to 60-minute references, related and unrelated, the
// unrelated ones made hard on purpose (a remix of the reference's arrangement
// lined up with it, the same voice saying other words, effects and beds
// against an ambience bed). A summary counts the statuses of related and
// unrelated pairs and gives the worst offset error of the related ones. To see
// how a change of the rules moves those counts, build this same file (and
// tests/support) against the library before the change and run both.
//
//   build/bench/accuracy_bench [runs] [name filter]
//
// Short cases take the best time of `runs` runs (3 by default); long ones run
// once. With a filter only the cases whose name contains it run.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <string>

#include "../tests/support/AccuracyCases.hpp"
#include "../tests/support/TempDir.hpp"
#include "brevlund/core/NumberText.hpp"

using namespace brevlund;

namespace {

constexpr double longCameraSeconds = 300;

std::string pad(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string padLeft(std::string text, std::size_t width) {
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

std::string statusList(const std::vector<SyncStatus>& statuses) {
    std::string text;
    for (SyncStatus s : statuses)
        text += (text.empty() ? "" : "/") + std::string(syncStatusText(s));
    return text;
}

// Status counts and the worst offset error of one group of cases.
struct Tally {
    std::map<std::string, int> statuses;
    double worstError = -1;
    std::string worstCase;

    void add(const accuracy::Case& c, const accuracy::Result& result) {
        ++statuses[std::string(syncStatusText(result.outcome.decision.status))];
        if (c.camera == accuracy::Camera::take && std::abs(result.offsetError) > worstError) {
            worstError = std::abs(result.offsetError);
            worstCase = c.name;
        }
    }
    std::string text() const {
        std::string out;
        int total = 0;
        for (const auto& [status, count] : statuses) {
            out += (out.empty() ? "" : ", ") + integerText(count) + " " + status;
            total += count;
        }
        out = integerText(total) + (total == 1 ? " pair: " : " pairs: ") + (out.empty() ? "none" : out);
        if (worstError >= 0)
            out += "; worst offset error " + fixedText(worstError * 1000, 4) + " ms (" + worstCase + ")";
        return out;
    }
};

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    if (argc > 1) {
        if (auto n = parseInteger(argv[1]); n && *n > 0 && *n < 100)
            runs = static_cast<int>(*n);
    }
    const std::string filter = argc > 2 ? argv[2] : "";
    std::vector<accuracy::Case> cases;
    for (accuracy::Case& c : accuracy::cases()) {
        if (c.name.find(filter) != std::string::npos)
            cases.push_back(std::move(c));
    }
    // Each reference is dropped after the last case that uses it, so that
    // the long ones are not all held at once.
    std::map<accuracy::Source, std::size_t> lastUse;
    for (std::size_t i = 0; i < cases.size(); ++i)
        lastUse[cases[i].reference] = i;

    TempDir referenceDirectory;
    accuracy::References references(referenceDirectory.path());

    std::cout << pad("case", 66) << pad("status", 14) << pad("expected", 30) << padLeft("error ms", 12)
              << padLeft("ppm", 9) << padLeft("conf", 7) << padLeft("time ms", 10) << "  verdict\n";
    int failures = 0;
    // Related takes, unrelated cameras; short and long apart.
    std::map<std::string, Tally> tallies;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const accuracy::Case& c = cases[i];
        const bool isLong = c.take.duration >= longCameraSeconds;
        double best = 1e300;
        accuracy::Result result;
        for (int r = 0; r < (isLong ? 1 : runs); ++r) {
            TempDir directory;
            result = accuracy::run(c, references, directory.path());
            best = std::min(best, result.seconds);
        }
        if (lastUse[c.reference] == i)
            references.release(c.reference);

        const SyncDecision& d = result.outcome.decision;
        const auto& want = c.expect.statuses;
        bool ok = std::find(want.begin(), want.end(), d.status) != want.end();
        if (c.expect.offsetTolerance >= 0)
            ok = ok && std::abs(result.offsetError) <= c.expect.offsetTolerance;
        if (c.expect.rateExactlyOne)
            ok = ok && d.model.rate == 1;
        if (c.expect.ppm)
            ok = ok && std::abs(d.model.ppm() - *c.expect.ppm) <= c.expect.ppmTolerance;
        if (!ok)
            ++failures;
        const bool located = c.camera == accuracy::Camera::take && d.status != SyncStatus::unmatched;
        std::cout << pad(c.name, 66) << pad(std::string(syncStatusText(d.status)), 14)
                  << pad(statusList(want), 30)
                  << padLeft(located ? fixedText(result.offsetError * 1000, 4) : "-", 12)
                  << padLeft(fixedText(d.model.ppm(), 1), 9) << padLeft(fixedText(d.confidence, 3), 7)
                  << padLeft(fixedText(best * 1000, 1), 10) << "  " << (ok ? "ok" : "MISSED") << std::endl;

        const bool related =
            c.camera == accuracy::Camera::take && c.reference.content != accuracy::Content::repeated;
        const bool unrelated = c.camera == accuracy::Camera::unrelated;
        if (related || unrelated)
            tallies[std::string(isLong ? "long " : "short ") + (related ? "related" : "unrelated")].add(
                c, result);
    }
    std::cout << "\n";
    for (const char* group : {"short related", "long related", "short unrelated", "long unrelated"}) {
        if (auto it = tallies.find(group); it != tallies.end())
            std::cout << pad(group, 17) << it->second.text() << "\n";
    }
    std::cout << "missed: " << failures << "\n";
    return failures == 0 ? 0 : 1;
}
