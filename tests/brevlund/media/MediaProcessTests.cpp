/*
 * Drives MediaProcess with small shell scripts in temporary directories and checks how a tool is
 * found, run, reported on failure and cancelled. The fixture points TMPDIR at a directory of its
 * own and checks after each test that no log stays there. runWith turns a run into an Outcome, and
 * BackgroundRun does so on a second thread, so that a test can stop a tool while it works. Scripts
 * report their process ids through files renamed into place; helpers reading /proc then tell
 * whether those processes still run, so the tests need a system with /proc.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "support/TempDir.hpp"

using namespace brevlund;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
    // The temporary stream closes the file before the mode is set, so a script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

// Gives an empty string when the file cannot be opened. procStat relies on this for a process that
// has already gone.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, ...
std::optional<std::vector<std::string>> procStat(const std::string& pid) {
    std::string text = readFile("/proc/" + pid + "/stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // search is for the last one: "12 (a) b) S 1 12" leaves "S 1 12".
    auto close = text.rfind(')');
    // Without a parenthesis there was nothing to read, so the process no longer exists.
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    // Callers index up to field 2, the process group, so fewer than three fields count as no
    // answer.
    if (fields.size() < 3)
        return std::nullopt;
    return fields;
}

// A zombie has ended; only its parent's reaping is missing.
bool isRunning(pid_t pid) {
    auto fields = procStat(std::to_string(pid));
    return fields && (*fields)[0] != "Z";
}

// Signals are delivered asynchronously: a killed process may take a moment to end.
bool endsSoon(pid_t pid) {
    // At most 400 waits of 5 ms, about 2 s. The state is read once more after the loop, so a
    // process that ends during the last wait still counts as ended.
    for (int i = 0; i < 400 && isRunning(pid); ++i)
        std::this_thread::sleep_for(5ms);
    return !isRunning(pid);
}

bool groupHasRunningMember(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only the entries of /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto fields = procStat(name);
        // A process may end between the listing and this read; procStat then returns nothing and
        // the entry is passed over. Field 2 is the process group, compared as text.
        if (fields && (*fields)[0] != "Z" && (*fields)[2] == std::to_string(group))
            return true;
    }
    return false;
}

// The group's members other than the leader get their signal asynchronously.
bool groupEndsSoon(pid_t group) {
    for (int i = 0; i < 400 && groupHasRunningMember(group); ++i)
        std::this_thread::sleep_for(5ms);
    return !groupHasRunningMember(group);
}

// Waits for a file that a tool writes (atomically, by rename) once it runs.
std::string awaitFile(const fs::path& path) {
    // Waits at most about 10 s. After that the file is still missing and the result is empty,
    // which callers meet as a missing process id.
    for (int i = 0; i < 2000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(5ms);
    return readFile(path);
}

// A run ends in one of three ways: with output, cancelled, or with another error. The error
// pointer stays null in the first two.
struct Outcome {
    std::string output;
    bool cancelled = false;
    std::exception_ptr error;
};

// Turns every exception into a value, so that a run on another thread cannot end the test program
// by letting one escape.
Outcome runWith(std::stop_token token, const fs::path& tool, const std::vector<std::string>& arguments) {
    Outcome outcome;
    // Opened on the thread that calls run, and before the call, so that a token already stopped is
    // seen before the tool is launched.
    CancellationScope scope(std::move(token));
    try {
        outcome.output = MediaProcess::run(tool, arguments);
    } catch (const CancellationError&) {
        outcome.cancelled = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// A run on another thread under a stop source of its own; stopped and joined
// at the latest when it goes out of scope.
class BackgroundRun {
  public:
    // The thread's function captures this, so the object must keep its address. A test that needs
    // several runs holds them through unique_ptr.
    BackgroundRun(fs::path tool, std::vector<std::string> arguments)
        : thread_([this, tool = std::move(tool), arguments = std::move(arguments)] {
              outcome_ = runWith(source_.get_token(), tool, arguments);
          }) {}
    ~BackgroundRun() { finish(); }
    // May be called more than once: a second stop request has no effect, and the join is guarded
    // by joinable. The outcome is read only after the join and so needs no lock.
    const Outcome& finish() {
        source_.request_stop();
        if (thread_.joinable())
            thread_.join();
        return outcome_;
    }

  private:
    std::stop_source source_;
    Outcome outcome_;
    // Has to stay the last member. Members are initialized in declaration order, and the thread
    // uses the stop source and the outcome as soon as it starts.
    std::thread thread_;
};

class MediaProcessTest : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so the old value is kept for TearDown. An
    // unset TMPDIR leaves the optional empty.
    void SetUp() override {
        if (const char* value = std::getenv("TMPDIR"))
            savedTemporary_ = value;
        ::setenv("TMPDIR", temporary_.path().c_str(), 1);
    }

    void TearDown() override {
        // Also covers a test that stopped halfway with an override in place, which would otherwise
        // change the lookups of later tests.
        MediaProcess::overrideToolDirectories(std::nullopt);
        for (const auto& entry : fs::directory_iterator(temporary_.path())) {
            std::string name = entry.path().filename().string();
            // Applies after successful, failed and cancelled runs alike: whichever way a run ends,
            // its log has to be gone by the time the test is over.
            EXPECT_FALSE(name.starts_with("quenlar-") && name.ends_with(".log"))
                << "log left behind: " << name;
        }
        if (savedTemporary_)
            ::setenv("TMPDIR", savedTemporary_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Writes the body as a shell script and returns its path. A second call with the same name
    // overwrites the first script, so table tests can reuse one name.
    fs::path tool(const std::string& name, const std::string& body) {
        fs::path path = tools_.path() / name;
        writeFile(path, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all | fs::perms::group_read);
        return path;
    }

    TempDir temporary_; // $TMPDIR of the runs, where their logs go
    TempDir tools_;
    TempDir data_;
    std::optional<std::string> savedTemporary_;
};

// ---------------------------------------------------------------------------
// Finding a tool

TEST(MediaProcessFind, DefaultDirectoriesInOrder) {
    auto directories = MediaProcess::defaultToolDirectories();
    // The order counts, because the first directory with a usable file wins.
    std::vector<fs::path> expected{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
    EXPECT_EQ(std::vector<fs::path>(directories.begin(), directories.end()), expected);
}

TEST(MediaProcessFind, FirstExecutableRegularFileWins) {
    enum Kind { Executable, Plain, DirectoryWithExecuteBit, LinkToExecutable };
    struct Entry {
        int directory;
        Kind kind;
    };
    // The numbers index the three directories a, b and c made for each case. No value in found
    // means that the lookup has to come back empty.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::optional<int> found;
    } cases[] = {
        {"earlier directory wins", {{0, Executable}, {2, Executable}}, 0},
        {"only in the last directory", {{2, Executable}}, 2},
        {"directory with execute bit is skipped", {{0, DirectoryWithExecuteBit}, {1, Executable}}, 1},
        {"non-executable file is skipped", {{0, Plain}, {2, Executable}}, 2},
        {"link to an executable counts", {{1, LinkToExecutable}, {2, Executable}}, 1},
        {"nothing installed", {}, std::nullopt},
        {"nothing usable", {{0, DirectoryWithExecuteBit}, {1, Plain}}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir root;
        std::vector<fs::path> directories{root.path() / "a", root.path() / "b", root.path() / "c"};
        for (const auto& d : directories)
            fs::create_directory(d);
        // The target of the links lies outside the searched directories, so it can be found only
        // through a link.
        writeFile(root.path() / "elsewhere", "#!/bin/sh\n", fs::perms::owner_all);
        for (const Entry& e : c.entries) {
            fs::path path = directories[e.directory] / "fftool";
            switch (e.kind) {
            case Executable:
                writeFile(path, "#!/bin/sh\n", fs::perms::owner_all);
                break;
            case Plain:
                writeFile(path, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
                break;
            case DirectoryWithExecuteBit:
                // On a directory the execute bit means permission to enter it, so a check of
                // permissions alone would take this for a program.
                fs::create_directory(path);
                fs::permissions(path, fs::perms::all);
                break;
            case LinkToExecutable:
                fs::create_symlink(root.path() / "elsewhere", path);
                break;
            }
        }
        std::optional<fs::path> expected;
        if (c.found)
            expected = directories[*c.found] / "fftool";
        // The same expectation is tested twice, with the directories passed in and with them set
        // as the override.
        EXPECT_EQ(MediaProcess::executable("fftool", directories), expected) << c.name;
        MediaProcess::overrideToolDirectories(directories);
        EXPECT_EQ(MediaProcess::executable("fftool"), expected) << c.name << " (overridden directories)";
        // This test has no fixture to clean up after it, so the override is cleared in each round.
        MediaProcess::overrideToolDirectories(std::nullopt);
    }
}

TEST(MediaProcessFind, SearchPathIsNotConsultedAndNamesStayInsideTheDirectories) {
    TempDir empty;
    fs::path directories[] = {empty.path()};
    // "sh" is on every search path, but not in the searched directory.
    EXPECT_EQ(MediaProcess::executable("sh", directories), std::nullopt);
    // With "/" as the searched directory, "bin/sh" and "../usr/bin/sh" would lead to real programs
    // on a usual system. Only a check of the name itself can turn them down.
    fs::path root[] = {"/"};
    for (const char* name : {"", ".", "..", "bin/sh", "../usr/bin/sh"})
        EXPECT_EQ(MediaProcess::executable(name, root), std::nullopt) << name;
}

// ---------------------------------------------------------------------------
// Running a tool

TEST_F(MediaProcessTest, ReturnsStandardOutputWhole) {
    // 300000 bytes are more than a Linux pipe holds by default (65536), so the output has to be
    // read while the tool is still writing; waiting for its exit first would block both sides.
    std::string large(300000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 31 + 7) % 256);
    writeFile(data_.path() / "large", large, fs::perms::owner_read | fs::perms::owner_write);

    // The argument case holds blanks, a variable, a wildcard, an empty string and shell operators.
    // Any shell between the caller and the tool would expand, drop or split some of them.
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"300 kB of output", "cat \"$1\"", {(data_.path() / "large").string()}, large},
        {"no output", "exit 0", {}, ""},
        {"arguments unchanged, no shell",
         "for a in \"$@\"; do printf '[%s]' \"$a\"; done",
         {"a b", "$HOME", "*", "", "-x", "é;|&`"},
         "[a b][$HOME][*][][-x][é;|&`]"},
        {"standard input is at its end", "if read -r line; then echo got; else echo eof; fi", {}, "eof\n"},
        {"standard error stays out of the output", "echo out; echo err >&2", {}, "out\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaProcess::run(tool("tool", c.body), c.arguments), c.output) << c.name;
}

TEST_F(MediaProcessTest, FailureMessageIsToolNameAndErrorTail) {
    // More than 2000 user-perceived characters of several byte lengths; "e" +
    // combining acute and a skin-toned emoji are one character each.
    const std::vector<std::string> pool = {
        "a", "\xC3\xA9", "e\xCC\x81", "\xE6\xBC\xA2", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\r\n", " "};
    std::vector<std::string> characters;
    for (int i = 0; i < 2600; ++i)
        characters.push_back(pool[(i * 5 + i / 7) % pool.size()]);
    std::string longError, lastTwoThousand;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        longError += characters[i];
        // With 2600 characters the tail begins at index 600. It is built from whole characters, so
        // a cut by bytes or code points would give a different text.
        if (i >= characters.size() - 2000)
            lastTwoThousand += characters[i];
    }
    fs::path longFile = data_.path() / "long";
    writeFile(longFile, longError, fs::perms::owner_read | fs::perms::owner_write);

    // In the last case the bad byte stands before 2600 good characters. The final 2000 alone would
    // decode, yet the message has to end after the tool's name.
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"exit 1 and nothing on standard error", "exit 1", "fail: "},
        {"short error text", "echo ignored; printf 'Invalid data found' >&2; exit 2",
         "fail: Invalid data found"},
        {"ended by a signal", "printf 'killed' >&2; kill -KILL $$", "fail: killed"},
        {"last 2000 characters", "cat \"$1\" >&2; exit 1", "fail: " + lastTwoThousand},
        {"a log that is not UTF-8 counts as empty", "printf 'bad \\377\\376 byte' >&2; exit 1", "fail: "},
        {"the whole log is judged, not its tail", "printf '\\377' >&2; cat \"$1\" >&2; exit 1", "fail: "},
    };
    for (const Case& c : cases) {
        try {
            // The long file is passed in every case; scripts that do not use $1 ignore it.
            MediaProcess::run(tool("fail", c.body), {longFile.string()});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const XMLExportError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
}

TEST_F(MediaProcessTest, ChildThatCannotStartIsPlatformError) {
    fs::path notAProgram = tools_.path() / "text";
    // Executable, but with neither a program format nor a "#!" line. The system refuses to start
    // such a file, whereas a shell would try it as a script.
    writeFile(notAProgram, "just some text\n", fs::perms::owner_all);
    // A tool that never started gives a system_error, while one that ran and failed gives the
    // XMLExportError tested above.
    for (const fs::path& path : {notAProgram, tools_.path() / "missing"})
        EXPECT_THROW(MediaProcess::run(path, {}), std::system_error) << path;
}

TEST_F(MediaProcessTest, CancelledBeforeStartNeverLaunches) {
    fs::path marker = data_.path() / "launched";
    std::stop_source source;
    source.request_stop();
    // The script's only effect is to create the marker, so a missing marker shows that it did not
    // run.
    Outcome outcome = runWith(source.get_token(), tool("touch", "touch \"$1\""), {marker.string()});
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(MediaProcessTest, CancellationEndsTheWholeProcessGroup) {
    // Each tool writes "<its pid> <its background sleep's pid>" once running.
    struct Case {
        const char* name;
        std::string body;
        // The last case gets more time, because the run first waits out the grace time. An ignored
        // SIGTERM stays ignored in the started sleep as well, so only SIGKILL ends the two.
        std::chrono::seconds bound;
    } cases[] = {
        {"working tool", "sleep 30 & echo $$ $! > \"$1.new\"; mv \"$1.new\" \"$1\"; wait", 5s},
        {"grandchild holds the output open after the tool exits",
         "sleep 30 & echo $$ $! > \"$1.new\"; mv \"$1.new\" \"$1\"; exit 0", 5s},
        {"tool ignores SIGTERM (killed after the grace time)",
         "trap '' TERM; sleep 30 & echo $$ $! > \"$1.new\"; mv \"$1.new\" \"$1\"; wait", 15s},
    };
    for (const Case& c : cases) {
        fs::path pids = data_.path() / "pids";
        // A file left by the previous case would make awaitFile return at once with old process
        // ids.
        fs::remove(pids);
        BackgroundRun run(tool("work", c.body), {pids.string()});
        std::istringstream written(awaitFile(pids));
        // Both stay 0 when the file never appears, which the fatal checks catch. Leaving the test
        // there still destroys the run, which stops and joins it.
        pid_t leader = 0, sleeper = 0;
        written >> leader >> sleeper;
        ASSERT_GT(leader, 0) << c.name;
        ASSERT_GT(sleeper, 0) << c.name;
        // The time is taken only once the tool is known to run, so a slow start does not count
        // against the bound.
        auto start = std::chrono::steady_clock::now();
        const Outcome& outcome = run.finish();
        // Far below the 30 s the tool would run.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.bound) << c.name;
        EXPECT_TRUE(outcome.cancelled) << c.name << ": " << describe(outcome.error);
        EXPECT_FALSE(isRunning(leader)) << c.name; // reaped before the run returned
        // The sleep is not a child of the test process, so the run cannot reap it; its end is
        // awaited with a time limit.
        EXPECT_TRUE(endsSoon(sleeper)) << c.name;
        // The tool leads its own process group, so its process id is also the number of the group.
        EXPECT_TRUE(groupEndsSoon(leader)) << c.name;
    }
}

TEST_F(MediaProcessTest, ShortRunsBesideLongRunsReturnAtOnce) {
    fs::path slow = tool("slow", "echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; sleep 30");
    fs::path quick = tool("quick", "echo \"$1\"");
    // Quick runs in parallel threads while slow tools start: a slow tool that
    // inherited a quick run's pipe would hold that run until it ends.
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<std::string>> outputs(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                outputs[t].push_back(MediaProcess::run(quick, {std::to_string(t) + "-" + std::to_string(i)}));
        });
    std::vector<std::unique_ptr<BackgroundRun>> slowRuns;
    std::vector<fs::path> pidFiles;
    for (int s = 0; s < 3; ++s) {
        pidFiles.push_back(data_.path() / ("pid" + std::to_string(s)));
        // BackgroundRun cannot be moved, so the vector holds pointers to it.
        slowRuns.push_back(
            std::make_unique<BackgroundRun>(slow, std::vector<std::string>{pidFiles.back().string()}));
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(outputs[t][i], std::to_string(t) + "-" + std::to_string(i) + "\n");

    for (int s = 0; s < 3; ++s) {
        // The process id ends with a newline, which stoi ignores. If the file never appeared, the
        // text is empty and stoi throws.
        pid_t leader = std::stoi(awaitFile(pidFiles[s]));
        // The quick runs did not wait for the slow ones.
        EXPECT_TRUE(isRunning(leader));
        // The slow tool is still in its sleep of 30 s, so finish has to report a cancellation and
        // not a normal end.
        EXPECT_TRUE(slowRuns[s]->finish().cancelled);
        EXPECT_TRUE(groupEndsSoon(leader));
    }
}

// ---------------------------------------------------------------------------
// Media paths in argument vectors

TEST(MediaProcessArguments, OnlyAbsoluteMediaPaths) {
    EXPECT_EQ(MediaProcess::mediaArgument("/Media/Day 1/A001.mov"), "/Media/Day 1/A001.mov");
    // The leading slash keeps a file named "-i" from being read as an option.
    EXPECT_EQ(MediaProcess::mediaArgument("/-i"), "/-i");
    // Refused are names that a tool could take for an option ("-i") or a protocol ("file:",
    // "pipe:"), but also plain relative paths and the empty one.
    for (const char* relative : {"-i", "file:clip.mov", "pipe:0", "clip.mov", "./clip.mov", ""}) {
        try {
            MediaProcess::mediaArgument(relative);
            ADD_FAILURE() << relative << " accepted";
        } catch (const XMLExportError& e) {
            EXPECT_EQ(e.message(), std::string("Media path must be absolute: ") + relative);
        }
    }
}

} // namespace
