// One whole analysis run over media files named on the command line, without
// the application: progress goes to standard error, the run report (the
// diagnostics JSON) to standard output, and the stage timings to standard
// error after the run.
//
//   sync_run --camera FILE... --reference FILE... [--additional FILE...]
//            [--cache DIR] [--hint CAMERA REFERENCE SECONDS] [--no-recovery]
//
// Each of --camera, --reference and --additional takes one file and may be
// repeated. Without --cache the run uses a fresh temporary cache directory and
// removes it afterwards (a cold run); give the same --cache twice to see a warm
// run. A hint is an offset in seconds, reference time minus camera time.
// Ctrl-C cancels the run (exit status 130).

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "brevlund/core/Cancellation.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/core/Uuid.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/platform/AllocatorArenas.hpp"

namespace fs = std::filesystem;
using namespace brevlund;

namespace {

void err(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

const char* usage =
    "usage: sync_run --camera FILE... --reference FILE... [--additional FILE...] [--cache DIR]\n"
    "                [--hint CAMERA REFERENCE SECONDS] [--no-recovery]";

struct Options {
    std::vector<fs::path> cameras, references, additional;
    std::optional<fs::path> cache;
    std::map<std::string, double> hints;
    bool deepRecovery = true;
};

Options parse(int argc, char** argv) {
    Options options;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc)
            throw std::invalid_argument(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--camera") {
            options.cameras.emplace_back(value(i));
        } else if (argument == "--reference") {
            options.references.emplace_back(value(i));
        } else if (argument == "--additional") {
            options.additional.emplace_back(value(i));
        } else if (argument == "--cache") {
            options.cache = fs::path(value(i));
        } else if (argument == "--hint") {
            const fs::path camera = value(i), reference = value(i);
            const auto seconds = parseDouble(value(i));
            if (!seconds)
                throw std::invalid_argument("--hint needs a number of seconds");
            options.hints[pairKey(camera, reference)] = *seconds;
        } else if (argument == "--no-recovery") {
            options.deepRecovery = false;
        } else if (argument == "--help" || argument == "-h") {
            err(usage);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown argument " + argument);
        }
    }
    if (options.cameras.empty() || options.references.empty())
        throw std::invalid_argument("at least one --camera and one --reference are needed");
    return options;
}

// Turns SIGINT and SIGTERM into a cancellation of the run. The signals are
// blocked in every thread and taken by one thread with sigwait.
class InterruptWatch {
  public:
    InterruptWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] {
            int signal = 0;
            sigwait(&set_, &signal);
            if (!finished_.load())
                source_.request_stop();
        });
    }
    ~InterruptWatch() {
        finished_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    std::stop_token token() const { return source_.get_token(); }

  private:
    sigset_t set_;
    std::stop_source source_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    // As the application does.
    brevlund::platform::limitAllocatorArenas(static_cast<int>(std::thread::hardware_concurrency()));
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        err(std::string("sync_run: ") + error.what());
        err(usage);
        return 2;
    }

    fs::path cache;
    bool temporaryCache = false;
    if (options.cache) {
        cache = fs::absolute(*options.cache);
    } else {
        cache = temporaryDirectory() / ("sync-run-" + newUUIDText());
        temporaryCache = true;
    }

    int status = 0;
    {
        InterruptWatch interrupt;
        CancellationScope scope(interrupt.token());
        SyncSettings settings;
        settings.deepRecovery = options.deepRecovery;
        try {
            SyncEngine engine(cache, settings);
            const SyncRunReport report =
                engine.run(options.cameras, options.references, options.additional, options.hints,
                           [&](const std::string& text, double fraction) {
                               err("[" + fixedText(fraction * 100, 1) + "%] " + text);
                           });
            const std::string json = report.diagnosticsText();
            std::fwrite(json.data(), 1, json.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);

            err("run " + fixedText(report.seconds, 3) + " s, " + integerText(report.indexedFiles) +
                " files, " + integerText(static_cast<std::int64_t>(report.diagnostics.size())) +
                " comparisons, feature cache hits " + integerText(report.cacheHits) + ", pair cache hits " +
                integerText(report.pairCacheHits.value_or(0)) + ", pairs at once " +
                integerText(report.maxPairConcurrency.value_or(0)));
            for (const auto& [stage, seconds] : report.stageSeconds.value_or(std::map<std::string, double>{}))
                err("  " + stage + " " + fixedText(seconds, 3) + " s");
            err("cache " + cache.string());
        } catch (const CancellationError&) {
            err("sync_run: cancelled");
            status = 130;
        } catch (...) {
            err("sync_run: " + describe(std::current_exception()));
            status = 1;
        }
    }
    if (temporaryCache) {
        std::error_code ignored;
        fs::remove_all(cache, ignored);
    }
    return status;
}
