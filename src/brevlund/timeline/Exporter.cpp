#include "brevlund/timeline/Exporter.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/platform/MovieRemuxer.hpp"

namespace brevlund::Exporter {

namespace fs = std::filesystem;

namespace {

// Seconds as a media time of the movie scale, or no value when it cannot be one.
std::optional<std::int64_t> mediaTime(double seconds) {
    double ticks = std::round(seconds * static_cast<double>(movieTimeScale));
    if (!std::isfinite(ticks) || std::fabs(ticks) >= 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(ticks);
}

// Removes the temporary movie on every way out, ignoring a failure to remove it.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

} // namespace

void movie(const fs::path& cameraURL, const fs::path& recorderURL, double offset,
           const fs::path& destination) {
    MovieRemuxer remuxer(FileURL::standardized(cameraURL), FileURL::standardized(recorderURL));

    std::optional<MovieTrackRange> camera = remuxer.cameraVideoRange();
    if (!camera)
        throw DomainError(errorDomain, missingTracksCode, missingTracksText);
    std::optional<MovieTrackRange> recorder = remuxer.recorderAudioRange();
    if (!recorder)
        throw DomainError(errorDomain, missingTracksCode, missingTracksText);

    // The overlap in camera time. Written so that an offset that is not a
    // number gives no overlap.
    double start = std::max(camera->start, recorder->start - offset);
    double end = std::min(recorder->end - offset, camera->end);
    if (!(start < end) || !std::isfinite(offset))
        throw DomainError(errorDomain, noOverlapCode, noOverlapText);

    std::optional<std::int64_t> videoStart = mediaTime(start);
    std::optional<std::int64_t> duration = mediaTime(end - start);
    std::optional<std::int64_t> audioStart = mediaTime(offset + start);
    if (!videoStart || !duration || !audioStart || *duration <= 0)
        throw DomainError(errorDomain, noOverlapCode, noOverlapText);

    fs::path target = FileURL::standardized(destination);
    TemporaryFile temporary(target.parent_path() / (".Quenlar-" + newUUIDText() + ".mov"));
    remuxer.write(temporary.path(), *videoStart, *audioStart, *duration);
    checkCancellation();
    // rename replaces an existing destination in one step, or creates it.
    fs::rename(temporary.path(), target);
}

} // namespace brevlund::Exporter
