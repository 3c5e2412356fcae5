#include "brevlund/audio/AudioAnalysisStore.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

namespace {

// The preparation's temporary signal file, made exclusively by the store and
// removed however the preparation ends, unless it was moved into the cache or
// handed to an uncached signal.
class TemporaryFile {
  public:
    TemporaryFile(fs::path path, bool inCache) : path_(std::move(path)), inCache_(inCache) {}
    ~TemporaryFile() {
        if (!released_)
            remove();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    // In the cache directory, where a rename puts it into place.
    bool inCache() const { return inCache_; }
    void remove() const {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // Drops what a failed decoder left, keeping the name ours.
    void empty() const { ::truncate(path_.c_str(), 0); }
    // The file now lives under another name, or in an uncached signal.
    void release() { released_ = true; }

  private:
    fs::path path_;
    bool inCache_;
    bool released_ = false;
};

// 0 when the file was made; else the errno value.
int createExclusively(const fs::path& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::string fileName(const fs::path& url) {
    return url.filename().string();
}

constexpr std::string_view uncachedPrefix = "quenlar-";

// "<UUID>.f32" as newUUIDText writes it: 8-4-4-4-12 upper-case hexadecimal digits.
bool isUUIDSignalName(std::string_view name) {
    if (name.size() != 40 || !name.ends_with(".f32"))
        return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The temporary files that a killed run leaves: "<UUID>.f32" signals and the
// ".<entry>.XXXXXX" files of atomic writes in the cache directory; in the
// temporary directory, the signals of a cache that could not take them.
bool isCacheTemporaryName(std::string_view name) {
    if (isUUIDSignalName(name))
        return true;
    if (name.size() < 9 || name.front() != '.' || name[name.size() - 7] != '.')
        return false;
    const std::string_view entry = name.substr(1, name.size() - 8);
    return entry.ends_with(".json") || entry.ends_with(".bin");
}

bool isUncachedTemporaryName(std::string_view name) {
    return name.starts_with(uncachedPrefix) && isUUIDSignalName(name.substr(uncachedPrefix.size()));
}

// Removes the regular files of `directory` that `matches` names and that were
// last written more than an hour ago; a run working at the same time writes
// its own continuously. Every error is ignored.
template <class Predicate> void removeStale(const fs::path& directory, Predicate matches) {
    constexpr auto staleAfter = std::chrono::hours(1);
    const auto now = fs::file_time_type::clock::now();
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (!matches(name) || !it->is_regular_file(ignored) || it->is_symlink(ignored))
            continue;
        const auto written = fs::last_write_time(it->path(), ignored);
        if (!ignored && now - written > staleAfter)
            fs::remove(it->path(), ignored);
    }
}

// A new temporary signal file: in the cache directory, so that putting it in
// place is a rename; in the temporary directory when the cache cannot take it.
TemporaryFile newTemporaryFile(const fs::path& cacheDirectory, const fs::path& sampleFile,
                               const std::error_code& directoryError, CacheNotes& notes) {
    if (directoryError) {
        notes.directoryUnusable(cacheDirectory, std::make_exception_ptr(fs::filesystem_error(
                                                    "", cacheDirectory, directoryError)));
    } else if (std::error_code ignored; fs::is_directory(fs::symlink_status(sampleFile, ignored))) {
        notes.entryNotWritten(sampleFile, nullptr);
    } else {
        fs::path path = cacheDirectory / (newUUIDText() + ".f32");
        const int error = createExclusively(path, 0644);
        if (error == 0)
            return TemporaryFile(std::move(path), true);
        notes.directoryUnusable(cacheDirectory,
                                std::make_exception_ptr(std::system_error(error, std::generic_category())));
    }
    const fs::path directory = temporaryDirectory();
    fs::path path = directory / (std::string(uncachedPrefix) + newUUIDText() + ".f32");
    if (const int error = createExclusively(path, 0600))
        throw std::system_error(error, std::generic_category(),
                                "Cannot create a temporary file in " + directory.string());
    return TemporaryFile(std::move(path), false);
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

AudioAnalysisStore::AudioAnalysisStore(fs::path cacheDirectory, Hooks hooks,
                                       std::shared_ptr<CacheNotes> notes)
    : cacheDirectory_(std::move(cacheDirectory)), hooks_(completed(std::move(hooks))),
      notes_(notes ? std::move(notes) : std::make_shared<CacheNotes>()) {}

void AudioAnalysisStore::removeStaleTemporaryFiles() const {
    removeStale(cacheDirectory_, isCacheTemporaryName);
    removeStale(temporaryDirectory(), isUncachedTemporaryName);
}

PreparedAudio AudioAnalysisStore::prepare(const fs::path& url) {
    std::unique_lock lock(mutex_);
    const MediaFileSignature signature = MediaFileSignature::of(url);
    // A directory that cannot be created is no reason to fail: the file is
    // analysed uncached.
    std::error_code directoryError;
    fs::create_directories(cacheDirectory_, directoryError);
    if (!swept_) {
        swept_ = true;
        removeStaleTemporaryFiles();
    }
    const std::string key = signature.cacheKey();
    const fs::path sampleFile = AnalysisSignalCache::sampleFile(cacheDirectory_, key);
    const fs::path manifestFile = AnalysisSignalCache::manifestFile(cacheDirectory_, key);
    // A hit returns even when the task is cancelled: the work is already done.
    if (auto cached = AnalysisSignalCache::reuse(signature, manifestFile, sampleFile))
        return std::move(*cached);

    TemporaryFile temporary = newTemporaryFile(cacheDirectory_, sampleFile, directoryError, *notes_);
    const fs::path source(signature.canonicalPath);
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
        const std::optional<fs::path> ffmpeg = hooks_.executable("ffmpeg");
        if (!ffmpeg) {
            throw XMLExportError("Audio could not be decoded by AVFoundation: " + fileName(url) +
                                 ". Install FFmpeg for this container/codec. " + describe(nativeError));
        }
        temporary.empty();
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
    const std::uintmax_t size = fs::file_size(temporary.path());
    const auto frames = static_cast<std::int64_t>(size / 4);
    if (frames < 1)
        throw XMLExportError("No decodable audio: " + fileName(url));
    // The fallback decoder stops one sample past the bound.
    AudioBounds::checkFrames(frames, url);

    std::vector<double> envelope = normalizeAndEnvelope(temporary.path(), frames);

    AnalysisSignalCache::Manifest manifest;
    manifest.signature = signature;
    manifest.frameCount = frames;
    manifest.envelope = envelope;
    manifest.stream = choice.stream;
    manifest.channel = choice.channel;
    manifest.backend = backend;
    const std::string manifestText = AnalysisSignalCache::encodeManifest(manifest);

    PreparedAudio prepared;
    prepared.signature = signature;
    prepared.envelope = std::move(envelope);
    prepared.selectedStream = choice.stream;
    prepared.selectedChannel = choice.channel;
    prepared.backend = std::move(backend);

    // rename alone replaces an older sample file atomically: a concurrent
    // reader of the old pair never finds the name missing.
    std::error_code moveError;
    if (temporary.inCache()) {
        fs::rename(temporary.path(), sampleFile, moveError);
        if (moveError) {
            notes_->entryNotWritten(sampleFile, std::make_exception_ptr(fs::filesystem_error(
                                                    "Cannot write", sampleFile, moveError)));
        }
    }
    if (!temporary.inCache() || moveError) {
        prepared.pcm = AnalysisPCM(temporary.path(), AnalysisSignalCache::sampleRate, frames,
                                   UncachedSignalFile::adopt(temporary.path()));
        temporary.release();
        return prepared;
    }
    temporary.release();
    prepared.pcm = AnalysisPCM(sampleFile, AnalysisSignalCache::sampleRate, frames);
    try {
        writeFileAtomically(manifestFile, manifestText);
    } catch (const std::exception&) {
        // The next preparation finds no manifest and decodes again.
        notes_->entryNotWritten(manifestFile, std::current_exception());
    }
    return prepared;
}

} // namespace brevlund
