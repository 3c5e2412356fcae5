#include "brevlund/audio/AudioAnalysisStore.hpp"

#include <system_error>

#include "brevlund/audio/AnalysisSignalCache.hpp"
#include "brevlund/audio/AudioBounds.hpp"
#include "brevlund/audio/FFmpegAudioDecoder.hpp"
#include "brevlund/audio/LoudnessEnvelope.hpp"
#include "brevlund/audio/PlatformAudioDecoder.hpp"
#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/media/MediaFileSignature.hpp"
#include "brevlund/media/MediaProcess.hpp"

namespace brevlund {

namespace {

// Removes the preparation's temporary file however the preparation ends; after
// a successful move it no longer exists and the removal does nothing.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() { remove(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void remove() const {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

  private:
    std::filesystem::path path_;
};

std::string fileName(const std::filesystem::path& url) {
    return url.filename().string();
}

} // namespace

AudioAnalysisStore::Hooks AudioAnalysisStore::Hooks::standard() {
    Hooks hooks;
    hooks.extractNative = PlatformAudioDecoder::extractNative;
    hooks.executable = FFmpegAudioDecoder::defaultToolLookup();
    hooks.run = FFmpegAudioDecoder::defaultToolRunner();
    return hooks;
}

namespace {
// Members left empty fall back to the standard ones.
AudioAnalysisStore::Hooks completed(AudioAnalysisStore::Hooks hooks) {
    AudioAnalysisStore::Hooks standard = AudioAnalysisStore::Hooks::standard();
    if (!hooks.extractNative)
        hooks.extractNative = std::move(standard.extractNative);
    if (!hooks.executable)
        hooks.executable = std::move(standard.executable);
    if (!hooks.run)
        hooks.run = std::move(standard.run);
    return hooks;
}
} // namespace

AudioAnalysisStore::AudioAnalysisStore(std::filesystem::path cacheDirectory, Hooks hooks)
    : cacheDirectory_(std::move(cacheDirectory)), hooks_(completed(std::move(hooks))) {}

PreparedAudio AudioAnalysisStore::prepare(const std::filesystem::path& url) {
    std::unique_lock lock(mutex_);
    const MediaFileSignature signature = MediaFileSignature::of(url);
    std::filesystem::create_directories(cacheDirectory_);
    const std::string key = signature.cacheKey();
    const std::filesystem::path sampleFile = AnalysisSignalCache::sampleFile(cacheDirectory_, key);
    const std::filesystem::path manifestFile = AnalysisSignalCache::manifestFile(cacheDirectory_, key);
    // A hit returns even when the task is cancelled: the work is already done.
    if (auto cached = AnalysisSignalCache::reuse(signature, manifestFile, sampleFile))
        return std::move(*cached);

    const TemporaryFile temporary(cacheDirectory_ / (newUUIDText() + ".f32"));
    const std::filesystem::path source(signature.canonicalPath);
    ChannelChoice choice;
    std::string backend(nativeBackend);

    lock.unlock();
    std::exception_ptr nativeError;
    try {
        choice = hooks_.extractNative(source, temporary.path());
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const RefusedAudioError&) {
        throw; // no other decoder may try it either
    } catch (...) {
        nativeError = std::current_exception();
    }

    if (nativeError) {
        lock.lock();
        // A decoder stopped by a cancellation may report it as a read failure;
        // no fallback ever follows a cancellation.
        checkCancellation();
        const std::optional<std::filesystem::path> ffmpeg = hooks_.executable("ffmpeg");
        if (!ffmpeg) {
            throw XMLExportError("Audio could not be decoded by AVFoundation: " + fileName(url) +
                                 ". Install FFmpeg for this container/codec. " + describe(nativeError));
        }
        temporary.remove();
        lock.unlock();
        // The programs get the file's own path, not its canonical one.
        const std::optional<ChannelChoice> selected =
            FFmpegAudioDecoder::selectFFmpegChannel(url, *ffmpeg, hooks_.executable, hooks_.run);
        if (selected) {
            choice = *selected;
            backend = ffmpegBackend;
        } else {
            choice = ChannelChoice{0, 0};
            backend = ffmpegFirstChannelBackend;
        }
        FFmpegAudioDecoder::decode(url, *ffmpeg, choice.stream, choice.channel, temporary.path(), hooks_.run);
    }

    lock.lock();
    checkCancellation();
    if (MediaFileSignature::of(url) != signature) {
        throw XMLExportError("Source changed during analysis: " + fileName(url));
    }
    const std::uintmax_t size = std::filesystem::file_size(temporary.path());
    const auto frames = static_cast<std::int64_t>(size / 4);
    if (frames < 1)
        throw XMLExportError("No decodable audio: " + fileName(url));
    // The fallback decoder stops one sample past the bound.
    AudioBounds::checkFrames(frames, url);

    std::vector<double> envelope = normalizeAndEnvelope(temporary.path(), frames);
    // rename alone replaces an older sample file atomically: a concurrent
    // reader of the old pair never finds the name missing.
    std::filesystem::rename(temporary.path(), sampleFile);

    AnalysisSignalCache::Manifest manifest;
    manifest.signature = signature;
    manifest.frameCount = frames;
    manifest.envelope = envelope;
    manifest.stream = choice.stream;
    manifest.channel = choice.channel;
    manifest.backend = backend;
    writeFileAtomically(manifestFile, AnalysisSignalCache::encodeManifest(manifest));

    PreparedAudio prepared;
    prepared.signature = signature;
    prepared.envelope = std::move(envelope);
    prepared.pcm = AnalysisPCM(sampleFile, AnalysisSignalCache::sampleRate, frames);
    prepared.selectedStream = choice.stream;
    prepared.selectedChannel = choice.channel;
    prepared.backend = std::move(backend);
    return prepared;
}

} // namespace brevlund
