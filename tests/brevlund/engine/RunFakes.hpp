#pragma once
// A run over stand-in files: preparation from the engine fakes (nothing is
// read from disk), features whose landmarks are shared only by files of one
// "sound group" (so the recovery fingerprint query finds exactly those), and
// a pair measurement that follows a table: agreeing evidence at a given
// offset (a synchronized decision), no evidence (unmatched), an error, or a
// wait until cancelled.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brevlund/engine/EngineFakes.hpp"
#include "brevlund/engine/ProgressLog.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "support/TempDir.hpp"

namespace runfakes {

namespace fs = std::filesystem;
using namespace brevlund;

// Evidence of three independent methods agreeing on `offset` at camera time
// 0, with support points that follow `rate`.
inline std::vector<MethodEvidence> agreeingEvidence(double offset, double rate = 1) {
    std::vector<MethodEvidence> list;
    for (SyncMethod method : {SyncMethod::fingerprint, SyncMethod::waveform, SyncMethod::gccPHAT}) {
        MethodEvidence e;
        e.method = method;
        e.offset = offset;
        e.confidence = 0.95;
        e.score = 0.95;
        e.margin = 0.5;
        e.overlap = 30;
        for (int i = 0; i < 8; ++i)
            e.support.push_back(SyncSupportPoint{6.0 * i, offset + rate * 6.0 * i, 0.95});
        list.push_back(e);
    }
    return list;
}

struct PairBehaviour {
    enum Kind { nothing, synchronized, failing, blocking } kind = nothing;
    double offset = 0;
    double rate = 1;
};

class RunRig {
  public:
    explicit RunRig(int cores = 8) : cores_(cores) {}

    // A stand-in file in the rig's directory (it need not exist).
    fs::path file(const std::string& name) const { return dir_.path() / "media" / name; }
    const fs::path& cache() const { return dir_.path(); }

    // Files of one group share their landmarks; every other file's are its own.
    void group(const std::vector<std::string>& names, int id) {
        for (const auto& name : names)
            groups_[name] = id;
    }
    // The measurement of camera `camera` against `reference` (file names).
    void pair(const std::string& camera, const std::string& reference, PairBehaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviours_[{camera, reference}] = behaviour;
    }
    void sync(const std::string& camera, const std::string& reference, double offset) {
        pair(camera, reference, {PairBehaviour::synchronized, offset});
    }
    // The measurement with the expanded search only (the recovery stage's),
    // in place of the one given by pair().
    void expandedPair(const std::string& camera, const std::string& reference, PairBehaviour behaviour) {
        std::lock_guard lock(mutex_);
        expandedBehaviours_[{camera, reference}] = behaviour;
    }

    // A new engine over the rig's cache directory.
    std::unique_ptr<SyncEngine> engine(SyncSettings settings = SyncSettings()) {
        SyncEngine::Seams seams = files.seams(cores_);
        seams.extractFeatures = [this](const PreparedAudio& audio) { return features(audio); };
        seams.measure = [this](const SyncEngine::MeasurementInput& input) { return measure(input); };
        return std::make_unique<SyncEngine>(cache(), settings, std::move(seams));
    }

    struct Measured {
        std::string camera, reference;
        bool expanded;
        std::vector<double> hints;
    };
    std::vector<Measured> measured() {
        std::lock_guard lock(mutex_);
        return measured_;
    }

    enginefakes::FakeFiles files;
    enginefakes::Activity measuring;

  private:
    AudioFeatureSet features(const PreparedAudio& audio) {
        const std::string name = fs::path(audio.signature.canonicalPath).filename().string();
        int id;
        {
            std::lock_guard lock(mutex_);
            auto it = groups_.find(name);
            if (it != groups_.end()) {
                id = it->second;
            } else {
                auto [own, added] = ownGroups_.emplace(name, 1000 + static_cast<int>(ownGroups_.size()));
                id = own->second;
            }
        }
        AudioFeatureSet set = enginefakes::featureSet(5, 200, 0);
        for (std::uint32_t j = 0; j < 40; ++j)
            set.landmarks.push_back(AudioLandmark{static_cast<std::uint32_t>(id) * 256 + j, 0.1 * j});
        return set;
    }

    std::vector<MethodEvidence> measure(const SyncEngine::MeasurementInput& input) {
        enginefakes::Activity::Scope scope(measuring);
        const std::string camera = fs::path(input.cameraAudio->signature.canonicalPath).filename().string();
        const std::string reference =
            fs::path(input.referenceAudio->signature.canonicalPath).filename().string();
        PairBehaviour behaviour;
        {
            std::lock_guard lock(mutex_);
            measured_.push_back({camera, reference, input.expanded, input.hints});
            auto it = behaviours_.find({camera, reference});
            if (it != behaviours_.end())
                behaviour = it->second;
            if (input.expanded) {
                auto expanded = expandedBehaviours_.find({camera, reference});
                if (expanded != expandedBehaviours_.end())
                    behaviour = expanded->second;
            }
        }
        switch (behaviour.kind) {
        case PairBehaviour::synchronized:
            return agreeingEvidence(behaviour.offset, behaviour.rate);
        case PairBehaviour::failing:
            throw XMLExportError("Cannot compare " + camera + " with " + reference);
        case PairBehaviour::blocking:
            measuring.blockUntilCancelled();
            return {};
        case PairBehaviour::nothing:
            break;
        }
        return {};
    }

    TempDir dir_;
    int cores_;
    std::mutex mutex_;
    std::map<std::string, int> groups_;
    std::map<std::string, int> ownGroups_;
    std::map<std::pair<std::string, std::string>, PairBehaviour> behaviours_;
    std::map<std::pair<std::string, std::string>, PairBehaviour> expandedBehaviours_;
    std::vector<Measured> measured_;
};

} // namespace runfakes
