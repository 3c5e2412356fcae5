/*
 * Builds the result row of one camera clip from the project and an analysis report. A clip that
 * reaches beyond its source, or that no match fits, gets a row with just a note as explanation.
 * Otherwise each usable match is projected onto the recorder clips cut from the same reference,
 * and the ranked candidates yield the best one, which supplies recorder, offset and drift. The
 * runner-up decides whether the row is ambiguous. Report entries are looked up by the absolute URL
 * string of the source.
 */
#include "quenlar/model/ResultRows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/DisplayNote.hpp"

namespace quenlar {

using namespace brevlund;

namespace {

// Decoded audio may end a little before the end that the editor states.
constexpr double endTolerance = 0.05;
constexpr double shortestOverlap = 0.25;

// The pointers refer into the project's clips and the report's matches, so a candidate must not
// outlive either.
struct Candidate {
    const XMLSyncClip* recorder;
    const SourceSyncMatch* match;
    double overlap;
};

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    return text;
}

// NaN ranks below every number so that the ranking stays a strict order.
double rankValue(double value) {
    return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}

// No value means the report has no entry for the file. The caller then skips the length check for
// the camera clip, but drops a reference altogether.
std::optional<double> mediaDuration(const SyncRunReport& report, const std::string& key) {
    auto found = report.media.find(key);
    if (found == report.media.end())
        return std::nullopt;
    return found->second.duration;
}

std::string wholePPM(double ppm) {
    return fixedText(ppm, 0);
}

} // namespace

ClipResult buildResultRow(const XMLSyncProject& project, const SyncRunReport& report, const XMLSyncClip& c,
                          const RowBuildSettings& settings) {
    ClipResult row = ClipResult::fresh(c, project.trackLabel(c.id));

    if (std::optional<XMLSyncClip> video = project.linkedVideo(c.id)) {
        row.videoSource = video->source;
        row.videoIn = video->sourceIn;
        row.videoOut = video->sourceOut;
        // What to add to an audio source time to get the video source time at the same timeline
        // moment. Audio in at 10 placed at 100 and video in at 12 placed at 101 give 12 - 10 + 100
        // - 101 = 1.
        row.videoTimeOffset = video->sourceIn - c.sourceIn + c.timelineStart - video->timelineStart;
    }

    const std::string key = FileURL::absoluteString(c.source);

    if (std::optional<double> d = mediaDuration(report, key)) {
        // A clip ending at 10.04 passes against a 10.00 second source, one ending at 10.06 does
        // not.
        if (*d <= c.sourceIn || *d + endTolerance < c.sourceOut) {
            row.note = editBeyondSourceNote;
            return row;
        }
    }

    static const std::vector<SourceSyncMatch> noMatches;
    auto matchesFound = report.matches.find(key);
    const std::vector<SourceSyncMatch>& matches =
        matchesFound == report.matches.end() ? noMatches : matchesFound->second;

    std::vector<Candidate> candidates;
    // Clips under half a second need only half their length: a 0.3 second clip needs 0.15.
    const double neededOverlap = std::min(shortestOverlap, c.duration / 2);
    for (const SourceSyncMatch& m : matches) {
        if (m.decision.status == SyncStatus::unmatched)
            continue;
        const std::string referenceKey = FileURL::absoluteString(m.reference);
        const std::optional<double> referenceDuration = mediaDuration(report, referenceKey);
        for (const XMLSyncClip& r : project.recorderClips()) {
            if (FileURL::absoluteString(r.source) != referenceKey)
                continue;
            if (!referenceDuration)
                continue;
            const double D = *referenceDuration;
            if (!(r.sourceIn < D && r.sourceOut <= D + endTolerance))
                continue;
            // The match maps clip time to reference time as offset + rate * time. The range from a
            // to b is where the clip falls in the reference, and a negative overlap means it
            // misses this recorder clip.
            const double a = m.decision.model.offset + m.decision.model.rate * c.sourceIn;
            const double b = m.decision.model.offset + m.decision.model.rate * c.sourceOut;
            const double overlap = std::min(r.sourceOut, b) - std::max(r.sourceIn, a);
            if (overlap >= neededOverlap)
                candidates.push_back(Candidate{&r, &m, overlap});
        }
    }

    if (candidates.empty()) {
        // A recorded failure of the file explains more than the reasons of its first match, so it
        // is preferred.
        if (auto failure = report.failures.find(key); failure != report.failures.end())
            row.note = failure->second;
        else if (!matches.empty())
            row.note = joined(matches.front().decision.reasons, "; ");
        else
            row.note = notEnoughSharedAudioNote;
        return row;
    }

    // The sort is stable, so full ties keep the order of the report's matches and then of the
    // recorder clips.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        const double cx = rankValue(x.match->decision.confidence);
        const double cy = rankValue(y.match->decision.confidence);
        if (cx != cy)
            return cx > cy;
        return rankValue(x.overlap) > rankValue(y.overlap);
    });

    const Candidate& best = candidates.front();
    const SyncDecision& d = best.match->decision;
    row.recorder = best.recorder->source;
    row.recorderID = best.recorder->id;
    row.recorderIn = best.recorder->sourceIn;
    row.recorderOut = best.recorder->sourceOut;
    // One constant offset has to stand for a drifting match, so it is taken at the middle of the
    // clip. With model offset 5, rate 1.0001 and a clip from 100 to 300 it is 5 + 400 * 0.0001 / 2
    // = 5.02.
    row.offset = d.model.offset + (c.sourceIn + c.sourceOut) * (d.model.rate - 1) / 2;
    row.driftPPM = (d.model.rate - 1) * 1'000'000;
    row.methods = d.methods;
    row.correlation = d.confidence;

    const bool ambiguous = candidates.size() >= 2 &&
                           candidates[1].match->decision.confidence >= d.confidence - settings.ambiguityGap &&
                           candidates[1].recorder->id != best.recorder->id;

    const XMLFrameRate& rate = project.frameRate();
    // The error left at either end of the clip once the offset is exact in its middle. At rate
    // 1.0001 and 200 seconds it is 0.01, within the half frame of 0.02 at 25 fps without the NTSC
    // factor.
    const double halfDrift = std::abs(d.model.rate - 1) * c.duration / 2;
    const double halfFrame =
        0.5 / (static_cast<double>(rate.timebase) * (rate.ntsc ? XMLFrameRate::ntscFactor : 1.0));

    row.trusted = d.status == SyncStatus::synchronized && !ambiguous &&
                  (settings.automatic || row.videoSource.has_value()) && halfDrift <= halfFrame;

    std::string note = methodsPrefix(d.methods) + joined(d.reasons, "; ");
    if (d.recovered)
        note = "Recovered · " + note;
    // The later cases win: too much drift replaces the note built so far, a smaller one is put in
    // front of it, and ambiguity replaces whatever was there.
    if (halfDrift > halfFrame)
        note = wholePPM(row.driftPPM) + " ppm drift · long clip: speed correction and review required";
    else if (d.model.rate != 1.0)
        note = "Position compensated by " + wholePPM(row.driftPPM) + " ppm · " + note;
    if (ambiguous)
        note = ambiguousNote;
    row.note = std::move(note);
    return row;
}

} // namespace quenlar
