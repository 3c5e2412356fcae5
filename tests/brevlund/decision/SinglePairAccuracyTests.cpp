/*
 * Runs each suite-tier accuracy case as its own parameterised test and compares the resulting
 * decision with what the case expects. The fixture owns the references, which must exist before
 * any case runs and are passed to every run, while each test gets a temporary directory of its
 * own. Apart from the status, an expectation is checked only when the case sets it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "brevlund/core/NumberText.hpp"
#include "support/AccuracyCases.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;

namespace accuracy {
// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}
} // namespace accuracy

namespace {

std::string statusList(const std::vector<SyncStatus>& statuses) {
    std::string text;
    // The separator depends on text being non-empty, so two statuses read "probable or ambiguous"
    // and an empty list gives an empty string.
    for (SyncStatus s : statuses)
        text += (text.empty() ? "" : " or ") + std::string(syncStatusText(s));
    return text;
}

// The references are synthesised and prepared once for the whole suite.
class SinglePairAccuracy : public ::testing::TestWithParam<accuracy::Case> {
  protected:
    static void SetUpTestSuite() {
        directory_ = std::make_unique<TempDir>();
        references_ = std::make_unique<accuracy::References>(directory_->path());
    }
    static void TearDownTestSuite() {
        // The references were built on directory_'s path, so they are released before the
        // directory.
        references_.reset();
        directory_.reset();
    }
    static accuracy::References& references() { return *references_; }

  private:
    static inline std::unique_ptr<TempDir> directory_;
    static inline std::unique_ptr<accuracy::References> references_;
};

} // namespace

TEST_P(SinglePairAccuracy, DecisionMatchesTheTake) {
    const accuracy::Case& c = GetParam();
    TempDir directory;
    const accuracy::Result result = accuracy::run(c, references(), directory.path());
    const SyncDecision& d = result.outcome.decision;

    std::string summary = std::string(syncStatusText(d.status)) + ", offset error " +
                          fixedText(result.offsetError * 1000, 4) + " ms, " + fixedText(d.model.ppm(), 2) +
                          " ppm, confidence " + fixedText(d.confidence, 3);
    for (const std::string& r : d.reasons)
        summary += "; " + r;
    // Attached to every failure below; the EXPECT checks do not stop the test, so one run reports
    // all mismatches.
    SCOPED_TRACE(summary);

    EXPECT_NE(std::find(c.expect.statuses.begin(), c.expect.statuses.end(), d.status),
              c.expect.statuses.end())
        << "expected " << statusList(c.expect.statuses);
    // A negative tolerance switches the check off, while 0 still demands an exact offset.
    if (c.expect.offsetTolerance >= 0) {
        EXPECT_LE(std::abs(result.offsetError), c.expect.offsetTolerance);
    }
    if (c.expect.rateExactlyOne) {
        EXPECT_EQ(d.model.rate, 1);
    }
    // Tests presence, not value, so an expected 0 ppm is still checked.
    if (c.expect.ppm) {
        EXPECT_NEAR(d.model.ppm(), *c.expect.ppm, c.expect.ppmTolerance);
    }
    // One entry must equal the expected reason in full; a substring does not count.
    if (!c.expect.reason.empty()) {
        EXPECT_NE(std::find(d.reasons.begin(), d.reasons.end(), c.expect.reason), d.reasons.end());
    }
    RecordProperty("seconds", fixedText(result.seconds, 3));
}

namespace {

// The sweep's long cases run in the accuracy benchmark only.
std::vector<accuracy::Case> suiteCases() {
    std::vector<accuracy::Case> list;
    for (accuracy::Case& c : accuracy::cases()) {
        if (c.tier == accuracy::Tier::suite)
            list.push_back(std::move(c));
    }
    return list;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, SinglePairAccuracy, ::testing::ValuesIn(suiteCases()),
                         [](const ::testing::TestParamInfo<accuracy::Case>& info) {
                             // GoogleTest needs unique names without spaces or punctuation.
                             // "drift, 48k" becomes "drift48k", so names differing only in dropped
                             // characters would collide.
                             std::string name;
                             for (char ch : info.param.name) {
                                 // The cast matters because a negative char passed to isalnum is
                                 // undefined behaviour.
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     name += ch;
                             }
                             return name;
                         });
