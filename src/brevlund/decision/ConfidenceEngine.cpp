#include "brevlund/decision/ConfidenceEngine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "brevlund/core/NumberText.hpp"

namespace brevlund::ConfidenceEngine {

namespace {

constexpr double usableConfidence = 0.15;
constexpr double strongConfidence = 0.45;
constexpr double peakedMargin = 0.05;
constexpr double peakedConfidence = 0.55;
constexpr std::size_t peakedWindows = 3;
constexpr double clearWindowMargin = 0.02;

const std::string noEvidenceReason = "No method found enough shared audio";
const std::string noAgreementReason = "Not enough agreement between independent methods";
const std::string ambiguousReason = "Several positions scored similarly; the content may be repeated";

std::string familyOf(const MethodEvidence& evidence) {
    return family(syncMethodText(evidence.method));
}

// The distinct half-second marks (camera time × 2, rounded) of the support
// points of the chosen values; a non-finite camera time marks nothing.
template <typename Choose>
std::set<double> halfSecondMarks(const std::vector<MethodEvidence>& values, Choose choose) {
    std::set<double> marks;
    for (const MethodEvidence& e : values) {
        if (!choose(e))
            continue;
        for (const SyncSupportPoint& p : e.support) {
            const double mark = std::round(p.cameraTime * 2);
            if (std::isfinite(mark))
                marks.insert(mark);
        }
    }
    return marks;
}

// The families measured by probes of a few seconds of the signals themselves.
constexpr const char* probedFamilies[] = {"phase", "waveform"};

bool isEnvelope(const MethodEvidence& e) {
    return e.method == SyncMethod::legacyEnvelope || e.method == SyncMethod::windowEnvelope;
}

bool usableOnConfidence(const MethodEvidence& e) {
    return e.confidence > usableConfidence;
}

// An envelope peak that is the best alignment more than a second around it:
// its correlation tells how well the loudness lines up there. A peak below a
// rival (margin 0 or less) only ties with a chance alignment.
bool standsAboveItsRivals(const MethodEvidence& e) {
    return isEnvelope(e) && e.margin > 0 && std::isfinite(e.score);
}

bool usableOnCorrelation(const MethodEvidence& e) {
    return standsAboveItsRivals(e) && e.score > usableConfidence;
}

bool comparesEveryOffset(SyncMethod method) {
    return method == SyncMethod::fingerprint || method == SyncMethod::legacyEnvelope ||
           method == SyncMethod::windowEnvelope;
}

std::vector<double> offsetsOf(const std::vector<MethodEvidence>& values) {
    std::vector<double> offsets;
    offsets.reserve(values.size());
    for (const MethodEvidence& e : values)
        offsets.push_back(e.offset);
    return offsets;
}

} // namespace

std::string family(std::string_view methodName) {
    std::string name(methodName);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const auto contains = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    if (contains("gcc") || contains("phase"))
        return "phase";
    if (contains("finger"))
        return "fingerprint";
    if (contains("waveform"))
        return "waveform";
    if (contains("spect") || contains("band"))
        return "spectrum";
    return "envelope";
}

std::map<std::string, double> familyStrengths(const Cluster& cluster) {
    std::map<std::string, double> strength;
    for (const MethodEvidence& e : cluster.values) {
        const double confidence = std::clamp(e.confidence, 0.0, 1.0);
        auto [it, inserted] = strength.emplace(familyOf(e), confidence);
        if (!inserted)
            it->second = std::max(it->second, confidence);
    }
    for (const char* probed : probedFamilies) {
        const auto it = strength.find(probed);
        if (it == strength.end())
            continue;
        const auto marks =
            halfSecondMarks(cluster.values, [&](const MethodEvidence& e) { return familyOf(e) == probed; });
        if (marks.size() < 2)
            strength.erase(it);
    }
    return strength;
}

namespace {

// The families whose strength reaches the strong level; an envelope reaches
// it on its correlation where the probes confirm the cluster.
int strongFamilyCount(const Cluster& cluster) {
    const bool confirmed = fineGrainedConfirmation(cluster);
    int count = 0;
    for (auto [name, strength] : familyStrengths(cluster)) {
        if (confirmed && name == "envelope") {
            for (const MethodEvidence& e : cluster.values) {
                if (standsAboveItsRivals(e))
                    strength = std::max(strength, std::min(e.score, 1.0));
            }
        }
        if (strength >= strongConfidence)
            ++count;
    }
    return count;
}

// The windows of the camera's envelope whose peak here stands above every
// position more than a second away: their distinct half-second marks.
std::size_t agreeingWindows(const Cluster& cluster) {
    return halfSecondMarks(cluster.values, [](const MethodEvidence& e) {
               return e.method == SyncMethod::windowEnvelope && standsAboveItsRivals(e);
           })
        .size();
}

} // namespace

bool fineGrainedConfirmation(const Cluster& cluster) {
    return std::any_of(std::begin(probedFamilies), std::end(probedFamilies), [&](const char* probed) {
        const auto marks = halfSecondMarks(cluster.values, [&](const MethodEvidence& e) {
            return e.confidence >= strongConfidence && familyOf(e) == probed;
        });
        return marks.size() >= 2;
    });
}

double score(const Cluster& cluster) {
    double best = 0;
    for (const auto& [name, value] : familyStrengths(cluster))
        best = std::max(best, value);
    const int strongFamilies = strongFamilyCount(cluster);

    const std::size_t spread =
        halfSecondMarks(cluster.values, [](const MethodEvidence&) { return true; }).size();

    // Phase and waveform margins only compare lags within a fraction of a
    // second of an offset chosen beforehand, and band evidence has no margin;
    // only the methods that weigh an offset against every other offset can
    // show that it stands out. In music whose bars repeat, the position one
    // loop away correlates nearly as well, so no single envelope window
    // stands far above it; where the probes confirm the position, three
    // windows that each find their best alignment here, one of them clearly,
    // show it as well.
    const bool clearWindow =
        std::any_of(cluster.values.begin(), cluster.values.end(), [](const MethodEvidence& e) {
            return e.method == SyncMethod::windowEnvelope && e.margin >= clearWindowMargin;
        });
    const bool peaked =
        std::any_of(cluster.values.begin(), cluster.values.end(),
                    [](const MethodEvidence& e) {
                        return comparesEveryOffset(e.method) && e.margin >= peakedMargin &&
                               e.confidence >= peakedConfidence;
                    }) ||
        (clearWindow && agreeingWindows(cluster) >= peakedWindows && fineGrainedConfirmation(cluster));
    const double penalty = peaked ? 0 : 0.18;

    double result = 0.78 * best;
    if (strongFamilies >= 2)
        result += 0.12;
    if (spread >= 3) {
        result += 0.06;
    } else if (spread == 2) {
        result += 0.03;
    }
    result -= penalty;
    return std::clamp(result, 0.0, 0.99);
}

SyncDecision decide(const std::vector<MethodEvidence>& evidence, const SyncSettings& settings) {
    SyncDecision decision;
    decision.evidence = evidence;
    decision.recovered = false;

    std::vector<MethodEvidence> usable;
    for (const MethodEvidence& e : evidence) {
        if (std::isfinite(e.offset) && std::isfinite(e.confidence) && e.overlap > 0 &&
            (usableOnConfidence(e) || usableOnCorrelation(e))) {
            usable.push_back(e);
        }
    }

    // Usable confidences are finite, so this order is strict weak. Values
    // usable on their correlation alone come last and so never move a value
    // usable on its confidence into another cluster.
    std::stable_sort(usable.begin(), usable.end(), [](const MethodEvidence& a, const MethodEvidence& b) {
        return a.confidence > b.confidence;
    });

    std::vector<Cluster> clusters;
    for (const MethodEvidence& e : usable) {
        Cluster* nearest = nullptr;
        double nearestDistance = 0;
        for (Cluster& cluster : clusters) {
            const double distance = std::abs(cluster.center - e.offset);
            // Strictly closer only: of equally close clusters the older one wins.
            if (nearest == nullptr || distance < nearestDistance) {
                nearest = &cluster;
                nearestDistance = distance;
            }
        }
        if (nearest == nullptr || nearestDistance > settings.agreementSeconds) {
            clusters.push_back(Cluster{{e}, e.offset});
        } else {
            nearest->values.push_back(e);
            const std::vector<double> offsets = offsetsOf(nearest->values);
            nearest->center = ClockModel::median(offsets);
        }
    }

    // An envelope above chance in correlation only counts where the probes
    // confirm the position; elsewhere the cluster is what the confident
    // values make of it, and nothing where there are none.
    for (Cluster& cluster : clusters) {
        if (fineGrainedConfirmation(cluster))
            continue;
        std::erase_if(cluster.values, [](const MethodEvidence& e) { return !usableOnConfidence(e); });
    }
    std::erase_if(clusters, [](const Cluster& cluster) { return cluster.values.empty(); });
    if (clusters.empty()) {
        decision.status = SyncStatus::unmatched;
        decision.model = ClockModel(0, 1, 0, 0, 0);
        decision.confidence = 0;
        decision.ambiguity = 0;
        decision.reasons = {noEvidenceReason};
        return decision;
    }

    std::vector<std::pair<double, std::size_t>> ranked;
    ranked.reserve(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
        ranked.emplace_back(score(clusters[i]), i);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    const Cluster& winner = clusters[ranked.front().second];
    const double S = ranked.front().first;
    double R = 0;
    for (std::size_t i = 1; i < ranked.size(); ++i)
        R = std::max(R, ranked[i].first);

    // Clock model from the fine-grained phase points of the winning position.
    std::vector<MethodEvidence> phase;
    for (const MethodEvidence& e : winner.values) {
        if (familyOf(e) == "phase" && e.confidence >= strongConfidence)
            phase.push_back(e);
    }
    std::vector<SyncSupportPoint> points;
    for (const MethodEvidence& e : phase)
        points.insert(points.end(), e.support.begin(), e.support.end());
    if (auto fitted = ClockModel::fit(points, settings.maximumDriftPPM)) {
        decision.model = *fitted;
    } else {
        const std::vector<double> offsets = offsetsOf(phase.empty() ? winner.values : phase);
        decision.model =
            ClockModel(ClockModel::median(offsets), 1, 0, 0, static_cast<std::int64_t>(points.size()));
    }

    if (strongFamilyCount(winner) >= 2) {
        decision.confidence = S;
    } else {
        decision.confidence = std::min(settings.automaticThreshold - 0.01, S);
        decision.reasons.push_back(noAgreementReason);
    }

    if (R >= 0.5 && S - R < settings.ambiguityGap) {
        decision.status = SyncStatus::ambiguous;
        decision.reasons.push_back(ambiguousReason);
    } else if (decision.confidence >= settings.automaticThreshold && fineGrainedConfirmation(winner)) {
        decision.status = SyncStatus::synchronized;
    } else if (decision.confidence >= 0.45) {
        decision.status = SyncStatus::probable;
        // Envelopes and bands agreeing at a chance offset can score above the
        // threshold on their own; without the waveforms themselves lining up
        // this is no placement to trust. The confidence stays as measured.
        if (decision.confidence >= settings.automaticThreshold)
            decision.reasons.push_back(noAgreementReason);
    } else {
        decision.status = SyncStatus::unmatched;
    }

    if (decision.model.rate != 1) {
        decision.reasons.push_back("Estimated drift " + fixedText(decision.model.ppm(), 1) +
                                   " ppm; residual " + fixedText(decision.model.residual, 3) + " s");
    }

    if (decision.status == SyncStatus::synchronized) {
        // Distinct whole seconds of the phase points; a non-finite time counts for nothing.
        std::set<double> seconds;
        for (const SyncSupportPoint& p : points) {
            if (std::isfinite(p.cameraTime))
                seconds.insert(std::trunc(p.cameraTime));
        }
        decision.reasons.push_back("Audio methods agree; " +
                                   integerText(static_cast<std::int64_t>(seconds.size())) +
                                   " fine-grained points");
    }

    decision.ambiguity = std::max(0.0, S - R);

    std::set<std::string> names;
    for (const MethodEvidence& e : winner.values)
        names.insert(std::string(syncMethodText(e.method)));
    decision.methods.assign(names.begin(), names.end());
    return decision;
}

} // namespace brevlund::ConfidenceEngine
