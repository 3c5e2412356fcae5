#pragma once
// The single-pair road without media files: samples in memory become the
// cached analysis signal (written as the raw float file the cache keeps and
// DC-filtered in place with its loudness envelope), then features, then the
// measured evidence of a camera against a reference, then the decision.

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "brevlund/audio/AnalysisPCM.hpp"
#include "brevlund/audio/LoudnessEnvelope.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/decision/ConfidenceEngine.hpp"
#include "brevlund/decision/SyncDecision.hpp"
#include "brevlund/decision/SyncEngineEvidence.hpp"
#include "brevlund/features/AudioFeatures.hpp"
#include "brevlund/matching/FingerprintIndex.hpp"

namespace singlepair {

struct Recording {
    brevlund::PreparedAudio audio;
    brevlund::AudioFeatureSet features;
};

struct Outcome {
    std::vector<brevlund::MethodEvidence> evidence;
    brevlund::SyncDecision decision;
};

// Writes the samples as "<name>.f32" (little-endian 32-bit floats at 8000 Hz)
// in `directory`, prepares it as the analysis store would and extracts its features.
inline Recording prepare(const std::vector<float>& samples, const std::filesystem::path& directory,
                         const std::string& name) {
    std::vector<std::byte> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xFF);
    }
    const std::filesystem::path file = directory / (name + ".f32");
    brevlund::writeFileAtomically(file, bytes);
    const auto frames = static_cast<std::int64_t>(samples.size());

    Recording recording;
    recording.audio.envelope = brevlund::normalizeAndEnvelope(file, frames);
    recording.audio.pcm = brevlund::AnalysisPCM(file, 8000, frames);
    recording.audio.backend = "AVFoundation";
    recording.features = brevlund::AudioFeatures::extract(recording.audio);
    return recording;
}

// Measures the camera against the reference and decides with the given settings.
inline Outcome measure(const Recording& camera, const Recording& reference, bool expanded = false,
                       const std::vector<double>& hints = {},
                       const brevlund::SyncSettings& settings = brevlund::SyncSettings()) {
    brevlund::FingerprintIndex index;
    index.add("reference", reference.features);
    Outcome outcome;
    outcome.evidence = brevlund::SyncEngineEvidence::evidence(
        camera.features, reference.features, camera.audio.pcm, reference.audio.pcm, expanded, hints, &index);
    outcome.decision = brevlund::ConfidenceEngine::decide(outcome.evidence, settings);
    return outcome;
}

} // namespace singlepair
