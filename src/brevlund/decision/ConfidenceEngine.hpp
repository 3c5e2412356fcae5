#pragma once
// Turns all the evidence measured for one camera-reference pair into one
// decision: offsets that agree are clustered, each cluster is scored by its
// strongest method family, the number of independent strong families, the
// spread of its support in time and whether its position clearly stands out,
// and the best cluster becomes the answer with its clock model.
//
// Envelope evidence carries two readings: its confidence (how far its peak
// stands above the best chance alignment) and its correlation. Elsewhere the
// confidence alone admits a value and makes a family strong; where the
// probes of the signals themselves confirm a cluster, an envelope peak that
// is the best alignment more than a second around (margin above 0) also
// joins it with a correlation above 0.15 and makes the envelope family strong
// with one of 0.45 or more. In music whose bars repeat, the position one loop
// away correlates nearly as well and leaves the true one little confidence.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/decision/SyncDecision.hpp"
#include "brevlund/features/FeatureRecords.hpp"

namespace brevlund::ConfidenceEngine {

// A working group of decide(); never returned.
struct Cluster {
    std::vector<MethodEvidence> values; // in the order they joined
    double center = 0;                  // median of the offsets of values
};

// The kind of signal a method measures, from its raw name: "phase",
// "fingerprint", "waveform", "spectrum" or "envelope". Independent agreement is
// counted in families, so the two envelope methods never confirm each other.
std::string family(std::string_view methodName);

// The strength of each family that counts toward the cluster's agreement:
// the highest confidence of its values, each limited to 0 ... 1. A "phase" or
// "waveform" family whose support lies at fewer than two half-second marks is
// left out: one probe of a few seconds can fit by a coincidence of local
// content (a repeated bar, a sustained tone, a shared hum). The cluster score
// and the agreement test both count families through this.
std::map<std::string, double> familyStrengths(const Cluster& cluster);

// Whether the audio itself lines up at the cluster's offset, not only its
// envelope, bands or landmarks: the strong values (confidence 0.45 or more) of
// the "phase" family, or of the "waveform" family, have support at two or more
// half-second marks, so at least two probes of the signals agree. A decision
// is synchronized only with it; coarse families alone agree at chance offsets
// of recordings that merely sound alike (the same soundtrack, the same voices,
// effects against ambience), and a weak probe beside one lucky probe is no
// second agreement.
bool fineGrainedConfirmation(const Cluster& cluster);

// A cluster's score, from 0 to 0.99. It stands out (no penalty) with a
// fingerprint or envelope value of margin 0.05 and confidence 0.55 or more,
// or, where the probes confirm it, when it holds the peaks of windows of the
// camera's envelope at three or more half-second marks that are each their
// window's best alignment (margin above 0), one of them by 0.02 or more.
double score(const Cluster& cluster);

// The decision for the evidence (any order, may be empty) under the settings.
// A pure function of its arguments; never throws, never tests for cancellation.
SyncDecision decide(const std::vector<MethodEvidence>& evidence, const SyncSettings& settings);

} // namespace brevlund::ConfidenceEngine
