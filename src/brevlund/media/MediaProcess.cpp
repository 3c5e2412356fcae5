#include "brevlund/media/MediaProcess.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/platform/ChildProcess.hpp"
#include "brevlund/platform/TextBoundaries.hpp"
#include "brevlund/platform/XmlUnicode.hpp"

namespace brevlund::MediaProcess {

namespace {

constexpr std::size_t errorTailCharacters = 2000;
// The error tail is taken from the end of the log only: 2000 characters never
// come near this many bytes, and a runaway log must not be decoded whole.
constexpr off_t errorTailBytes = 4 << 20;

std::mutex overrideMutex;
std::optional<std::vector<std::filesystem::path>> overriddenDirectories;

bool isToolName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A regular file (after following links) that the current user may execute; a
// directory is never a tool, whatever its mode.
bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The standard error of one run: created exclusively (never through a link an
// attacker placed in the shared temporary directory), readable only by us,
// closed and removed however the run ends.
class ToolLog {
  public:
    explicit ToolLog(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create the tool log " + path_.string());
    }
    ~ToolLog() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    ToolLog(const ToolLog&) = delete;
    ToolLog& operator=(const ToolLog&) = delete;
    int fd() const { return fd_; }

    // The end of the log, starting on a UTF-8 lead byte; empty when it cannot be
    // read. Of a log beyond errorTailBytes only that end is read and judged.
    std::string tail() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return {};
        off_t offset = info.st_size > errorTailBytes ? info.st_size - errorTailBytes : 0;
        std::string text;
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return {};
            }
            if (got == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        if (info.st_size > errorTailBytes) {
            std::size_t skip = 0;
            while (skip < 3 && skip < text.size() && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80)
                ++skip;
            text.erase(0, skip);
        }
        return text;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace

std::span<const std::filesystem::path> defaultToolDirectories() {
    static const std::array<std::filesystem::path, 3> directories = {"/opt/homebrew/bin", "/usr/local/bin",
                                                                     "/usr/bin"};
    return directories;
}

std::optional<std::filesystem::path> executable(std::string_view name,
                                                std::span<const std::filesystem::path> directories) {
    if (!isToolName(name))
        return std::nullopt;
    for (const std::filesystem::path& directory : directories) {
        std::filesystem::path candidate = directory / std::string(name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable(std::string_view name) {
    std::optional<std::vector<std::filesystem::path>> directories;
    {
        std::lock_guard lock(overrideMutex);
        directories = overriddenDirectories;
    }
    if (directories)
        return executable(name, *directories);
    return executable(name, defaultToolDirectories());
}

void overrideToolDirectories(std::optional<std::vector<std::filesystem::path>> directories) {
    std::lock_guard lock(overrideMutex);
    overriddenDirectories = std::move(directories);
}

std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    ToolLog log(temporaryDirectory() / ("quenlar-" + newUUIDText() + ".log"));
    std::stop_token stop = currentStopToken();
    if (stop.stop_requested())
        throw CancellationError{};

    ChildProcess child(executable, arguments, log.fd(), stop);
    std::string output;
    // Drain the pipe before waiting, or a child with more output than the pipe
    // holds would never exit. Once cancelled we stop reading.
    if (!child.readOutput(output)) {
        child.terminate();
        throw CancellationError{};
    }
    std::optional<int> status = child.waitForExit();
    if (!status || stop.stop_requested()) {
        child.terminate();
        throw CancellationError{};
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return output;
    output = {};
    // A log that is not UTF-8 counts as empty: the message is the tool's name alone.
    std::string errorText = log.tail();
    if (!isValidUTF8(errorText))
        errorText.clear();
    throw XMLExportError(executable.filename().string() + ": " +
                         lastCharacters(errorText, errorTailCharacters));
}

std::string mediaArgument(const std::filesystem::path& path) {
    if (!path.is_absolute())
        throw XMLExportError("Media path must be absolute: " + path.string());
    return path.string();
}

} // namespace brevlund::MediaProcess
