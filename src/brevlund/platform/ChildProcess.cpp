#include "brevlund/platform/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace brevlund {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns one descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// A descriptor that stands on 0, 1 or 2 (our process may run with the standard
// descriptors closed) would be overwritten by the wiring of another one; move
// it above them.
Fd aboveStandardDescriptors(int fd, bool owned) {
    if (fd > STDERR_FILENO)
        return Fd(owned ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    if (owned)
        ::close(fd);
    if (moved < 0)
        throwErrno(saved, "fcntl");
    return Fd(moved);
}

std::chrono::steady_clock::time_point deadlineAfter(std::optional<std::chrono::milliseconds> limit) {
    return limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
}

int pollTimeout(std::chrono::steady_clock::time_point deadline, int cap) {
    if (deadline == std::chrono::steady_clock::time_point::max())
        return cap;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0)
        left = 0;
    if (cap >= 0 && left > cap)
        left = cap;
    return static_cast<int>(left);
}

} // namespace

// An eventfd that becomes readable when a stop is requested, so that a poll()
// on the child's pipe or exit also wakes for cancellation.
struct ChildProcess::Waker {
    struct Notify {
        int fd;
        void operator()() const noexcept {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
        }
    };

    explicit Waker(const std::stop_token& token) : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0)
            throwErrno(errno, "eventfd");
        if (token.stop_possible())
            callback.emplace(token, Notify{fd});
    }
    ~Waker() {
        callback.reset(); // waits for a callback running on another thread
        ::close(fd);
    }

    int fd;
    std::optional<std::stop_callback<Notify>> callback;
};

ChildProcess::ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                           int errorFd, std::stop_token stop)
    : stop_(std::move(stop)), waker_(std::make_unique<Waker>(stop_)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throwErrno(errno, "pipe");
    Fd rawRead(ends[0]), rawWrite(ends[1]);
    Fd readEnd = aboveStandardDescriptors(rawRead.release(), true);
    Fd writeEnd = aboveStandardDescriptors(rawWrite.release(), true);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0)
        throwErrno(errno, "/dev/null");
    Fd input = aboveStandardDescriptors(null, true);
    Fd error = aboveStandardDescriptors(errorFd, false);

    std::string path = executable.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(path.data());
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = ::posix_spawn_file_actions_init(&actions))
        throwErrno(e, "posix_spawn_file_actions_init");
    if (int e = ::posix_spawnattr_init(&attributes)) {
        ::posix_spawn_file_actions_destroy(&actions);
        throwErrno(e, "posix_spawnattr_init");
    }
    // dup2 into 0, 1 and 2 clears close-on-exec on the copies only; every other
    // descriptor of ours stays closed in the child.
    int e = ::posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    if (!e)
        e = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (!e)
        e = ::posix_spawn_file_actions_adddup2(&actions, error.get(), STDERR_FILENO);
    // A group of its own, so that cancellation reaches grandchildren too; a clean
    // signal mask and default dispositions whatever this process has set.
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&defaults, signal);
    if (!e)
        e = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF);
    if (!e)
        e = ::posix_spawnattr_setpgroup(&attributes, 0);
    if (!e)
        e = ::posix_spawnattr_setsigmask(&attributes, &mask);
    if (!e)
        e = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (!e) {
        e = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ);
        if (e)
            pid_ = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (e)
        throwErrno(e, "Cannot start " + path);

    // From here on the destructor terminates and reaps the child.
    outputFd_ = readEnd.release();
    ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
    // Through syscall(): the glibc 2.36 header declares pidfd_open without C
    // linkage. A pidfd is close-on-exec by definition; -1 falls back to polling.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
    try {
        terminate();
    } catch (...) {
    }
    closeOutput();
    if (pidFd_ >= 0)
        ::close(pidFd_);
}

void ChildProcess::closeOutput() {
    if (outputFd_ >= 0)
        ::close(outputFd_);
    outputFd_ = -1;
}

bool ChildProcess::readOutput(std::string& output) {
    char buffer[1 << 16];
    while (outputFd_ >= 0) {
        if (stop_.stop_requested())
            return false;
        pollfd fds[2] = {{outputFd_, POLLIN, 0}, {waker_->fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "poll");
        }
        if (fds[1].revents != 0)
            continue; // the stop test above decides
        if (fds[0].revents == 0)
            continue;
        ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throwErrno(errno, "Cannot read the output of a tool");
        }
        if (got == 0) {
            closeOutput();
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool ChildProcess::exitedNow() const {
    if (pidFd_ >= 0) {
        pollfd fd{pidFd_, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }
    siginfo_t info{};
    int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    // ECHILD: reaped behind our back (SIGCHLD ignored); waitpid reports it.
    return (result == 0 && info.si_pid == pid_) || (result < 0 && errno == ECHILD);
}

bool ChildProcess::awaitExit(std::optional<std::chrono::milliseconds> limit, bool wakeOnStop) {
    auto deadline = deadlineAfter(limit);
    for (;;) {
        if (wakeOnStop && stop_.stop_requested())
            return false;
        if (exitedNow())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Without a pidfd nothing wakes us at the exit: look again every 10 ms.
        pollfd fds[2] = {{pidFd_, POLLIN, 0}, {wakeOnStop ? waker_->fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeout(deadline, pidFd_ < 0 ? 10 : -1)) < 0 && errno != EINTR)
            throwErrno(errno, "poll");
    }
}

std::optional<int> ChildProcess::waitForExit() {
    if (reaped_)
        throw std::logic_error("ChildProcess::waitForExit: already reaped");
    if (!awaitExit(std::nullopt, true))
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno == EINTR)
            continue;
        reaped_ = true;
        throwErrno(errno, "waitpid");
    }
    reaped_ = true;
    return status;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (reaped_ || pid_ <= 0)
        return;
    closeOutput(); // a child still writing gets SIGPIPE
    ::kill(-pid_, SIGTERM);
    awaitExit(grace, false);
    // The unreaped leader keeps the group id ours; this also ends members that
    // outlived it or ignored SIGTERM.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

} // namespace brevlund
