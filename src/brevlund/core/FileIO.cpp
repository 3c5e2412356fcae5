/*
 * Reads and writes whole files through POSIX descriptors, lists folders and finds the per-user
 * directories from the environment. An atomic write fills a temporary file through writeAll, syncs
 * and closes it and only then renames it over the target, so a reader of the target meets the old
 * content or the new, not a part. Failed system calls become std::system_error through throwErrno,
 * while a folder listing hands its error code back in the result.
 */
#include "brevlund/core/FileIO.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace brevlund {

namespace {
[[noreturn]] void throwErrno(const std::string& what) {
    // Reads errno, so no other system call may come between the failure and this one.
    throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path xdgDirectory(const char* variable, const char* fallback) {
    // A relative value such as "data" is ignored, as the XDG convention asks, and the fallback
    // below the home directory is used.
    if (const char* value = std::getenv(variable); value && *value && value[0] == '/') return value;
    return homeDirectory() / fallback;
}
} // namespace

void writeAll(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("write");
        }
        // A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the
        // remaining 6 from offset 4.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeFileAtomically(const std::filesystem::path& target, std::span<const std::byte> bytes) {
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    // The temporary lies beside the target because rename cannot cross file systems. For "a/b.txt"
    // the pattern is "a/.b.txt.XXXXXX".
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throwErrno("Cannot create a temporary file in " + directory.string());
    std::string temporary(name.data());
    try {
        writeAll(fd, bytes.data(), bytes.size());
        // EINVAL means that the descriptor does not support syncing, which is no reason to give up
        // the write.
        if (::fsync(fd) != 0 && errno != EINVAL) throwErrno("fsync " + temporary);
        // mkstemp creates the file readable by its owner alone; without this the renamed target
        // would be so too.
        if (::fchmod(fd, 0644) != 0) throwErrno("fchmod " + temporary);
        if (::close(fd) != 0) {
            // Keeps the handler below from closing the number again, as it may already belong to
            // another open file.
            fd = -1;
            throwErrno("close " + temporary);
        }
        fd = -1;
        if (::rename(temporary.c_str(), target.c_str()) != 0) throwErrno("Cannot write " + target.string());
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view text) {
    writeFileAtomically(target, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

std::string readWholeFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("Cannot open " + path.string());
    std::string data;
    // Room for the whole file at once: grown step by step, a long file would be
    // copied into ever larger fresh memory. A file that grows meanwhile still
    // reads whole.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        data.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            // close can change errno, so the reason for the failed read is kept across it.
            int saved = errno;
            ::close(fd);
            errno = saved;
            throwErrno("Cannot read " + path.string());
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return data;
}

std::filesystem::path temporaryDirectory() {
    if (const char* value = std::getenv("TMPDIR"); value && *value) return value;
    return "/tmp";
}

std::filesystem::path applicationSupportDirectory() { return xdgDirectory("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path userCachesDirectory() { return xdgDirectory("XDG_CACHE_HOME", ".cache"); }

FolderListing listFolderSorted(const std::filesystem::path& folder) {
    FolderListing listing;
    // A reference into the result, so a failure to open the folder or to advance in it is reported
    // there directly.
    std::error_code& error = listing.error;
    std::filesystem::directory_iterator it(folder, error);
    if (!error) {
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            std::error_code typeError;
            // Does not follow links, so a link to a folder is listed with directory false, as is
            // an item whose type cannot be read.
            const std::filesystem::file_status status = it->symlink_status(typeError);
            listing.items.push_back(FolderItem{it->path().filename().string(),
                                               !typeError && std::filesystem::is_directory(status)});
        }
    }
    std::sort(listing.items.begin(), listing.items.end(),
              [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    return listing;
}

} // namespace brevlund
