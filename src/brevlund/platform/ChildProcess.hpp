#pragma once
// One child process started with posix_spawn: an argument vector, no shell.
// The child runs in a process group of its own, reads end of file on its
// standard input, writes its standard output to a pipe that we drain, and its
// standard error to a descriptor the caller supplies. Every descriptor opened
// here is close-on-exec from its creation, so that no other child started at
// the same time by another thread inherits our pipe.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brevlund {

class ChildProcess {
  public:
    // How long a terminated group may take to end after SIGTERM before it gets SIGKILL.
    static constexpr std::chrono::milliseconds terminationGrace{2000};

    // Starts the executable (argv[0] is its path, then the arguments unchanged)
    // with standard error on errorFd. Requests on `stop` wake the waits below.
    // Throws std::system_error when the child cannot be started.
    ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 int errorFd, std::stop_token stop);
    // Terminates and reaps a child that has not been reaped yet.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id, which is also its process group id.
    pid_t pid() const { return pid_; }

    // Appends the child's standard output to `output` until end of file and
    // returns true; returns false as soon as a stop is requested, leaving the
    // rest unread (a grandchild may hold the pipe open indefinitely).
    // Throws std::system_error on a read failure.
    bool readOutput(std::string& output);

    // Waits for the child to exit, reaps it and returns its wait status; no
    // value when a stop is requested first (the child is then left running).
    std::optional<int> waitForExit();

    // Sends SIGTERM to the child's process group, SIGKILL to the group when the
    // leader has not ended within the grace time (and in any case once it has,
    // for members that outlive it), then reaps the leader. The group is only
    // signalled while the leader is not yet reaped, so its id cannot have been
    // reused. No effect on a child already reaped.
    void terminate(std::chrono::milliseconds grace = terminationGrace);

  private:
    struct Waker;
    void closeOutput();
    // Waits until the leader has exited without reaping it, for at most the given time.
    bool exitedNow() const;
    bool awaitExit(std::optional<std::chrono::milliseconds> limit, bool wakeOnStop);

    std::stop_token stop_;
    std::unique_ptr<Waker> waker_;
    pid_t pid_ = -1;
    int outputFd_ = -1;
    int pidFd_ = -1;
    bool reaped_ = false;
};

} // namespace brevlund
