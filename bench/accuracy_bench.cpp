// The single-pair accuracy cases as a table: for each synthetic camera take,
// the decided status, the offset error against the true offset, the drift,
// the confidence and the time of the road (camera preparation, measurement
// and decision; the best of a few runs), so that the figures can be compared
// as the code changes.
//
//   build/bench/accuracy_bench [runs]

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "../tests/support/AccuracyCases.hpp"
#include "../tests/support/TempDir.hpp"
#include "brevlund/core/NumberText.hpp"

using namespace brevlund;

namespace {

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

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    if (argc > 1) {
        if (auto n = parseInteger(argv[1]); n && *n > 0 && *n < 100)
            runs = static_cast<int>(*n);
    }
    TempDir referenceDirectory;
    accuracy::References references(referenceDirectory.path());

    std::cout << pad("case", 40) << pad("status", 14) << pad("expected", 24) << padLeft("error ms", 12)
              << padLeft("ppm", 10) << padLeft("conf", 7) << padLeft("time ms", 10) << "  verdict\n";
    int failures = 0;
    for (const accuracy::Case& c : accuracy::cases()) {
        double best = 1e300;
        accuracy::Result result;
        for (int i = 0; i < runs; ++i) {
            TempDir directory;
            result = accuracy::run(c, references, directory.path());
            best = std::min(best, result.seconds);
        }
        const SyncDecision& d = result.outcome.decision;
        const auto& want = c.expect.statuses;
        bool ok = std::find(want.begin(), want.end(), d.status) != want.end();
        if (c.expect.offsetTolerance >= 0)
            ok = ok && std::abs(result.offsetError) <= c.expect.offsetTolerance;
        if (c.expect.rateExactlyOne)
            ok = ok && d.model.rate == 1;
        if (c.expect.ppm)
            ok = ok && std::abs(d.model.ppm() - *c.expect.ppm) <= c.expect.ppmTolerance;
        const std::string verdict = ok ? "ok" : "MISSED";
        if (!ok)
            ++failures;
        const bool located = d.status != SyncStatus::unmatched;
        std::cout << pad(c.name, 40) << pad(std::string(syncStatusText(d.status)), 14)
                  << pad(statusList(want), 24)
                  << padLeft(located ? fixedText(result.offsetError * 1000, 4) : "-", 12)
                  << padLeft(fixedText(d.model.ppm(), 1), 10) << padLeft(fixedText(d.confidence, 3), 7)
                  << padLeft(fixedText(best * 1000, 1), 10) << "  " << verdict << "\n";
    }
    return failures == 0 ? 0 : 1;
}
