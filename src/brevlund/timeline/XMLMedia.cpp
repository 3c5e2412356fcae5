#include "brevlund/timeline/XMLMedia.hpp"

#include <cmath>
#include <limits>
#include <system_error>

#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/MediaAssetInfo.hpp"

namespace brevlund {

namespace fs = std::filesystem;

namespace {

// The nominal rate of a video track: frames over its duration, else the
// container's base rate, else 0 (which no supported rate matches). Carried as a
// 32-bit float, as the platform's media framework gives it.
double nominalFrameRate(const MediaStreamInfo& video) {
    std::optional<double> rate = video.averageFrameRate.positiveValue();
    if (!rate)
        rate = video.baseFrameRate.positiveValue();
    return static_cast<double>(static_cast<float>(rate.value_or(0.0)));
}

// A displayed picture dimension as a whole number of pixels, halves away from zero.
std::int64_t pixels(double value, const std::string& name) {
    // Stored sizes are 32-bit integers and display matrices are 16.16 fixed
    // point, so this cannot overflow; it guards against a library that says otherwise.
    if (!std::isfinite(value) ||
        value > static_cast<double>(std::numeric_limits<std::int32_t>::max()) * 65536.0)
        throw XMLExportError("Invalid media metadata: " + name);
    return static_cast<std::int64_t>(std::round(value));
}

} // namespace

std::string lastPathComponent(const fs::path& url) {
    std::string text = url.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == "/")
        return text;
    std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

XMLMedia XMLMedia::inspect(const fs::path& url) {
    std::string name = lastPathComponent(url);
    std::error_code error;
    if (!fs::exists(url, error) || error)
        throw XMLExportError("File is no longer available: " + name);

    MediaAssetInfo asset = readMediaAssetInfo(url);

    XMLMedia media;
    media.url = url;
    media.duration = asset.duration;
    if (!std::isfinite(media.duration) || !(media.duration > 0))
        throw XMLExportError("Invalid duration: " + name);

    // Attached pictures (cover art) are not video tracks.
    std::vector<const MediaStreamInfo*> video = asset.videoTracks();
    if (!video.empty()) {
        const MediaStreamInfo& first = *video.front();
        media.videoRate = XMLFrameRate::detect(nominalFrameRate(first));
        auto [width, height] = first.displaySize();
        media.width = pixels(width, name);
        media.height = pixels(height, name);
    }

    for (const MediaStreamInfo* audio : asset.audioTracks()) {
        // A track whose format the container does not describe changes nothing.
        if (audio->sampleRate <= 0)
            continue;
        media.audioChannels += audio->channels;
        media.sampleRate = audio->sampleRate;
    }
    return media;
}

} // namespace brevlund
