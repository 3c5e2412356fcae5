// Timeline import and export at the size of a real edit. Generates xmeml
// timelines laid out the way the editor exports them (cameras as video clips
// linked with their audio, one clip file per recording, the recorder on the
// last audio track) and measures, for each:
//   - the import (the timeline read, validated and laid out, as the import command does it);
//   - the track labels of every camera row (as the result rows ask for them);
//   - the export with conflicts resolved: most cameras move into place, some
//     collide with a neighbour on their track, some have no placement, so both
//     the overlap check and the parking do their full work;
//   - the red-marker script of the parked clips;
//   - the peak memory of the process that did it.
//
//   timeline_bench [--runs N] [--only small|large|editor] [--keep DIR] [--node-limit] [--refusals]
//
// The compact timelines (2,000 and 20,000 clip items) hold little more than
// what the import reads; the editor export (about 4 MB) is indented and carries
// the editor's effects, time codes and media descriptions, like the real
// exports it is modelled on. Each timeline is measured in N runs (default 5),
// each in a fresh child process, and the median and the slowest are shown. With
// --keep the generated timelines are also written into DIR.
//
// --node-limit instead builds a document with more nodes than the XPath engine
// takes in one node set (about 10.5 million, past the 10 million the reading
// itself allows, so it is refused before a tree is built) and shows that its
// import is refused with one message and that nothing is printed on stderr.
//
// --refusals instead imports documents that no real edit is, each in a fresh
// process that builds its own document and hands it to the import as the
// import command does: one clip item with 100,000 attributes (about 1.5 MB),
// 25,000 namespace declarations in scope over 100,000 prefixed elements (about
// 1.2 MB), 200 MB of comments, and a 200 MB compact timeline of more than 10
// million nodes; beside them a valid 200 MB editor export (about 80,000 clip items)
// that must still import. For each it shows the time to the refusal (or to the
// imported project), the message and the peak memory while the import ran,
// the document's bytes included. A refusal should come well under a second and
// cost no more memory than the valid timeline of the same size.
//
// Targets, judged on the cold medians: 20,000-clip import <= 1 s and export
// <= 1 s; the 4 MB editor export imports in <= 100 ms.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/timeline/ResolveRedMarkers.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

using namespace brevlund;

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

std::string number(std::int64_t value) {
    return integerText(value);
}

// A seeded generator of our own, so that every machine builds the same timelines.
class Generator {
  public:
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    std::uint32_t below(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state_ >> 33) % bound);
    }

  private:
    std::uint64_t state_;
};

// --- the timelines --------------------------------------------------------------

constexpr std::int64_t fps = 25;

struct Shape {
    std::string title;
    int cameras = 4;
    std::int64_t clipItems = 2000; // camera clip items (video and audio); the recorder adds a few
    std::size_t targetBytes = 0;   // instead of clipItems: grow until the document is this large
    bool editorLike = false;       // indented, with effects, time codes and media descriptions
};

// Writes elements with or without the editor's indentation.
class Writer {
  public:
    explicit Writer(bool indented) : indented_(indented) {}

    void open(const std::string& tag, const std::string& attributes = {}) {
        line("<" + tag + (attributes.empty() ? "" : " " + attributes) + ">");
        ++depth_;
    }
    void close(const std::string& tag) {
        --depth_;
        line("</" + tag + ">");
    }
    void leaf(const std::string& tag, const std::string& text) {
        line("<" + tag + ">" + text + "</" + tag + ">");
    }
    void raw(const std::string& markup) { line(markup); }

    std::string& text() { return text_; }

  private:
    void line(const std::string& markup) {
        if (indented_)
            text_.append(static_cast<std::size_t>(depth_) * 4, ' ');
        text_ += markup;
        if (indented_)
            text_ += '\n';
    }

    bool indented_;
    int depth_ = 0;
    std::string text_;
};

struct CameraClip {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t file = 0; // the recording's number
};

struct Generated {
    std::string xml;
    std::int64_t clipItems = 0;
    std::map<std::string, XMLSyncPlacement> placements; // by camera clip id (its audio item's key)
    std::map<std::string, double> confidence;
};

void rate(Writer& w) {
    w.open("rate");
    w.leaf("timebase", number(fps));
    w.leaf("ntsc", "FALSE");
    w.close("rate");
}

void timecode(Writer& w) {
    w.open("timecode");
    w.leaf("string", "00:00:00:00");
    w.leaf("frame", "0");
    w.leaf("displayformat", "NDF");
    rate(w);
    w.close("timecode");
}

std::string clipID(int camera, std::int64_t index, bool audio) {
    return std::string("Cam") + static_cast<char>('A' + camera) + " " + number(index) + (audio ? " a" : " v");
}

std::string fileName(int camera, std::int64_t file) {
    return std::string("C") + static_cast<char>('A' + camera) + "_" + number(10000 + file) + ".MOV";
}

// A file element: the full definition on first use, a bare reference afterwards.
void fileElement(Writer& w, const Shape& shape, const std::string& id, const std::string& path,
                 const std::string& name, std::int64_t duration, bool video, bool firstUse) {
    if (!firstUse) {
        w.raw("<file id=\"" + id + "\"/>");
        return;
    }
    w.open("file", "id=\"" + id + "\"");
    w.leaf("duration", number(duration));
    rate(w);
    w.leaf("name", name);
    w.leaf("pathurl", "file:///Volumes/Shoot/" + path);
    if (shape.editorLike)
        timecode(w);
    w.open("media");
    if (video) {
        w.open("video");
        w.leaf("duration", number(duration));
        w.open("samplecharacteristics");
        w.leaf("width", "3840");
        w.leaf("height", "2160");
        w.close("samplecharacteristics");
        w.close("video");
    }
    w.open("audio");
    w.leaf("channelcount", "2");
    w.close("audio");
    w.close("media");
    w.close("file");
}

void opacityFilter(Writer& w, std::int64_t length) {
    w.leaf("compositemode", "normal");
    w.open("filter");
    w.leaf("enabled", "TRUE");
    w.leaf("start", "0");
    w.leaf("end", number(length));
    w.open("effect");
    w.leaf("name", "Opacity");
    w.leaf("effectid", "opacity");
    w.leaf("effecttype", "motion");
    w.leaf("mediatype", "video");
    w.leaf("effectcategory", "motion");
    w.open("parameter");
    w.leaf("name", "opacity");
    w.leaf("parameterid", "opacity");
    w.leaf("value", "100");
    w.leaf("valuemin", "0");
    w.leaf("valuemax", "100");
    w.close("parameter");
    w.close("effect");
    w.close("filter");
}

void clipItem(Writer& w, const Shape& shape, int camera, std::int64_t index, const CameraClip& clip,
              bool audio) {
    const std::string name = fileName(camera, clip.file);
    w.open("clipitem", "id=\"" + clipID(camera, index, audio) + "\"");
    w.leaf("name", name);
    w.leaf("duration", number(clip.length + 40));
    rate(w);
    w.leaf("start", number(clip.start));
    w.leaf("end", number(clip.start + clip.length));
    w.leaf("enabled", "TRUE");
    w.leaf("in", "20");
    w.leaf("out", number(20 + clip.length));
    // Video comes first in the document, so it holds the full file definition.
    fileElement(w, shape, "file " + name,
                "Cam" + std::string(1, static_cast<char>('A' + camera)) + "/" + name, name, clip.length + 40,
                true, !audio);
    if (audio) {
        w.open("sourcetrack");
        w.leaf("mediatype", "audio");
        w.leaf("trackindex", "1");
        w.close("sourcetrack");
    } else if (shape.editorLike) {
        opacityFilter(w, clip.length);
    }
    for (bool linkAudio : {false, true}) {
        w.open("link");
        w.leaf("linkclipref", clipID(camera, index, linkAudio));
        if (shape.editorLike) {
            w.leaf("mediatype", linkAudio ? "audio" : "video");
            w.leaf("trackindex", number(camera + 1));
            w.leaf("clipindex", number(index + 1));
        }
        w.close("link");
    }
    if (shape.editorLike)
        w.raw("<comments/>");
    w.close("clipitem");
}

// Each camera records clips of 4 to 40 seconds with pauses of 3 to 20
// seconds; the recorder runs through the whole shoot in takes of 30 minutes.
Generated generate(const Shape& shape) {
    Generator random(20240611);
    const auto cameras = static_cast<std::size_t>(shape.cameras);
    std::vector<std::vector<CameraClip>> clips(cameras);
    std::vector<std::int64_t> cursor(cameras, 0);
    const std::int64_t perClipEstimate = shape.editorLike ? 4900 : 1100; // bytes per video and audio pair
    const std::int64_t pairs = shape.targetBytes
                                   ? static_cast<std::int64_t>(shape.targetBytes) / perClipEstimate
                                   : shape.clipItems / 2;
    for (std::int64_t n = 0; n < pairs; ++n) {
        const std::size_t camera = static_cast<std::size_t>(n) % cameras;
        CameraClip clip;
        clip.start = cursor[camera] + fps * (3 + random.below(18));
        clip.length = fps * (4 + random.below(37)) + random.below(fps);
        clip.file = static_cast<std::int64_t>(clips[camera].size());
        cursor[camera] = clip.start + clip.length;
        clips[camera].push_back(clip);
    }
    const std::int64_t end = *std::max_element(cursor.begin(), cursor.end()) + fps * 10;
    const std::int64_t take = fps * 1800;

    Generated result;
    Writer w(shape.editorLike);
    w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    w.raw("<!DOCTYPE xmeml>");
    w.open("xmeml", "version=\"5\"");
    w.open("sequence");
    w.leaf("name", shape.title);
    w.leaf("duration", number(end));
    rate(w);
    w.leaf("in", "-1");
    w.leaf("out", "-1");
    if (shape.editorLike)
        timecode(w);
    // One track per camera of each kind.
    auto cameraTracks = [&](bool audio) {
        for (std::size_t camera = 0; camera < cameras; ++camera) {
            w.open("track");
            for (std::size_t i = 0; i < clips[camera].size(); ++i)
                clipItem(w, shape, static_cast<int>(camera), static_cast<std::int64_t>(i), clips[camera][i],
                         audio);
            w.leaf("enabled", "TRUE");
            w.leaf("locked", "FALSE");
            w.close("track");
            result.clipItems += static_cast<std::int64_t>(clips[camera].size());
        }
    };
    w.open("media");
    w.open("video");
    cameraTracks(false);
    w.close("video");
    w.open("audio");
    cameraTracks(true);
    // The recorder: one long take after the other, from the start of the shoot.
    w.open("track");
    std::vector<std::string> recorderIDs;
    for (std::int64_t start = 0, t = 0; start < end; start += take, ++t) {
        const std::int64_t length = std::min(take, end - start);
        const std::string name = "REC_" + number(t + 1) + ".WAV";
        const std::string id = "Recorder " + number(t);
        w.open("clipitem", "id=\"" + id + "\"");
        w.leaf("name", name);
        w.leaf("duration", number(take));
        rate(w);
        w.leaf("start", number(start));
        w.leaf("end", number(start + length));
        w.leaf("enabled", "TRUE");
        w.leaf("in", "0");
        w.leaf("out", number(length));
        w.open("file", "id=\"file " + name + "\"");
        w.leaf("duration", number(take));
        rate(w);
        w.leaf("name", name);
        w.leaf("pathurl", "file:///Volumes/Shoot/Sound/" + name);
        w.open("media");
        w.open("audio");
        w.leaf("channelcount", "2");
        w.close("audio");
        w.close("media");
        w.close("file");
        w.open("sourcetrack");
        w.leaf("mediatype", "audio");
        w.leaf("trackindex", "1");
        w.close("sourcetrack");
        w.close("clipitem");
        recorderIDs.push_back("audio-" + number(shape.cameras + 1) + "-" + number(t + 1));
        ++result.clipItems;
    }
    w.leaf("enabled", "TRUE");
    w.leaf("locked", "FALSE");
    w.close("track");
    w.close("audio");
    w.close("media");
    w.close("sequence");
    w.close("xmeml");
    result.xml = std::move(w.text());

    // Placements: most cameras move by up to a second either way; one in 20
    // lands on its next clip (a collision, with a lower score, so that the
    // neighbour is placed first) and one in 20 has no placement at all.
    for (std::size_t camera = 0; camera < cameras; ++camera) {
        for (std::size_t i = 0; i < clips[camera].size(); ++i) {
            const CameraClip& clip = clips[camera][i];
            const std::string id = "audio-" + number(static_cast<std::int64_t>(camera) + 1) + "-" +
                                   number(static_cast<std::int64_t>(i) + 1);
            const std::uint32_t kind = random.below(20);
            if (kind == 0)
                continue;
            std::int64_t move = static_cast<std::int64_t>(random.below(2 * fps + 1)) - fps;
            double score = 0.9;
            if (kind == 1 && i + 1 < clips[camera].size()) {
                move = clips[camera][i + 1].start - clip.start;
                score = 0.5;
            }
            const std::int64_t target = clip.start + move;
            const std::int64_t recording = target / take;
            // Reference source time = camera source time + offset; each take
            // of the recorder starts at source 0 where it starts on the timeline.
            const double offset = static_cast<double>(target - recording * take) / fps - 20.0 / fps;
            result.placements[id] =
                XMLSyncPlacement{recorderIDs.at(static_cast<std::size_t>(recording)), offset};
            result.confidence[id] = score;
        }
    }
    return result;
}

// --- the measurements -------------------------------------------------------------

// The figures of one run, each in a fresh process: the import happens once per
// application process, so the first call with its fresh memory (cold) is the
// one the user waits for. The same steps once more in the same process (warm)
// show what is left when the memory is already there: on a virtual machine
// every first touch of a memory page can cost more than the work done in it.
struct Step {
    double cold = 0; // seconds
    double cpu = 0;  // processor seconds of the cold call
    double warm = 0; // seconds
};

struct Figures {
    Step import, labels, exporting, script;
    double peakMiB = 0;
    double cameras = 0, aligned = 0, parked = 0, writtenMiB = 0;
};

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work> void timed(Step& step, bool warm, Work work) {
    const double processor = processorSeconds();
    const Clock::time_point start = Clock::now();
    work();
    const double seconds = secondsSince(start);
    if (warm) {
        step.warm = seconds;
    } else {
        step.cold = seconds;
        step.cpu = processorSeconds() - processor;
    }
}

Figures run(const Generated& generated) {
    Figures figures;
    for (bool warm : {false, true}) {
        std::optional<XMLSyncProject> project;
        timed(figures.import, warm,
              [&] { project.emplace(generated.xml, "/Volumes/Shoot/Edit.xml", XMLSyncLayout::automatic()); });
        timed(figures.labels, warm, [&] {
            std::size_t characters = 0;
            for (const XMLSyncClip& clip : project->cameraClips())
                characters += project->trackLabel(clip.id).size();
            if (characters == 0)
                throw std::logic_error("no labels");
        });
        XMLSyncExportResult result;
        timed(figures.exporting, warm, [&] {
            result = project->exportResolvingConflicts(generated.placements, generated.confidence);
        });
        timed(figures.script, warm,
              [&] { (void)ResolveRedMarkers::script(result.timelineName, result.redMarkers); });
        if (!warm) {
            figures.cameras = static_cast<double>(project->cameraClips().size());
            figures.aligned = static_cast<double>(result.alignedClipIDs.size());
            figures.parked = static_cast<double>(result.deferred.size());
            figures.writtenMiB = static_cast<double>(result.data.size()) / (1024.0 * 1024.0);
        }
    }
    figures.peakMiB = peakMemoryMiB();
    return figures;
}

// The work done in a child process, so that its memory is fresh and its peak
// its own; what it returns is copied back whole.
template <typename Result, typename Work> Result inChildProcess(Work work) {
    std::fflush(stdout);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(pipeEnds[0]);
        int status = 0;
        try {
            const Result result = work();
            if (write(pipeEnds[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result))
                status = 1;
        } catch (const std::exception& error) {
            say(std::string("  failed: ") + error.what());
            status = 1;
        }
        _exit(status);
    }
    close(pipeEnds[1]);
    Result result;
    const ssize_t got = read(pipeEnds[0], &result, sizeof result);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measuring run failed");
    return result;
}

// One run in a child process.
Figures inChild(const Generated& generated) {
    return inChildProcess<Figures>([&] { return run(generated); });
}

std::string milliseconds(double seconds) {
    return fixedText(seconds * 1000, 1) + " ms";
}

void measure(const Shape& shape, int runs, double importTarget, double exportTarget,
             const std::optional<std::string>& keep) {
    Generated generated = generate(shape);
    if (keep)
        writeFileAtomically(std::filesystem::path(*keep) / (shape.title + ".xml"), generated.xml);
    say(shape.title + ": " + number(generated.clipItems) + " clip items, " +
        fixedText(static_cast<double>(generated.xml.size()) / (1024.0 * 1024.0), 1) + " MiB");

    std::vector<Figures> all;
    for (int r = 0; r < runs; ++r)
        all.push_back(inChild(generated));
    // The median of the runs, and the slowest.
    auto median = [&](double Step::*value, Step Figures::*step) {
        std::vector<double> values;
        for (const Figures& figures : all)
            values.push_back(figures.*step.*value);
        std::sort(values.begin(), values.end());
        return std::make_pair(values[values.size() / 2], values.back());
    };
    auto line = [&](const std::string& title, Step Figures::*step, double target) {
        const auto [cold, slowest] = median(&Step::cold, step);
        std::string text = "  " + title + "cold " + milliseconds(cold) + " (slowest " +
                           milliseconds(slowest) + ", processor " +
                           milliseconds(median(&Step::cpu, step).first) + "), warm " +
                           milliseconds(median(&Step::warm, step).first);
        if (target > 0)
            text += std::string("  target <= ") + milliseconds(target) + ": " +
                    (cold <= target ? "met" : "NOT MET");
        say(text);
    };
    const Figures& first = all.front();
    say("  cameras " + number(static_cast<std::int64_t>(first.cameras)) + ", aligned " +
        number(static_cast<std::int64_t>(first.aligned)) + ", parked " +
        number(static_cast<std::int64_t>(first.parked)) + ", written " + fixedText(first.writtenMiB, 1) +
        " MiB; medians of " + number(runs) + " runs, each in a fresh process");
    line("import         ", &Figures::import, importTarget);
    line("row labels     ", &Figures::labels, 0);
    line("export         ", &Figures::exporting, exportTarget);
    line("marker script  ", &Figures::script, 0);
    double peak = 0;
    for (const Figures& figures : all)
        peak = std::max(peak, figures.peakMiB);
    say("  peak memory     " + fixedText(peak, 1) + " MiB (the generated document included)");
}

// A document whose every node lands in one node set of the import's queries,
// with more nodes than the XPath engine takes (2^20 * 10 + 1).
int nodeLimit() {
    constexpr std::int64_t nodes = 10485761;
    std::string xml = "<xmeml version=\"5\"><sequence><name>Too large</name><duration>0</duration>";
    xml += "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><video><track>";
    xml.reserve(xml.size() + static_cast<std::size_t>(nodes) * 4 + 100);
    for (std::int64_t i = 0; i < nodes; ++i)
        xml += "<a/>";
    xml += "</track></video></media></sequence></xmeml>";
    say("document with more than " + number(nodes) + " elements, " +
        fixedText(static_cast<double>(xml.size()) / (1024.0 * 1024.0), 1) + " MiB");

    // Whatever the import writes on stderr goes to a pipe that is read afterwards.
    std::fflush(stderr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const int savedStderr = dup(2);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[1]);
    std::string message;
    Clock::time_point start = Clock::now();
    try {
        XMLSyncProject project(xml, "/Volumes/Shoot/Too large.xml", XMLSyncLayout::automatic());
        message = "(imported)";
    } catch (...) {
        message = describe(std::current_exception());
    }
    const double seconds = secondsSince(start);
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    std::string printed;
    char buffer[4096];
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);

    say("  refused after  " + milliseconds(seconds) + " with: " + message);
    say("  on stderr      " + (printed.empty() ? std::string("nothing") : "\"" + printed + "\""));
    say("  peak memory    " + fixedText(peakMemoryMiB(), 1) + " MiB");
    return printed.empty() ? 0 : 1;
}

// The peak resident memory from here on: the kernel's high-water mark is set
// back to what the process holds now. Where that is not allowed the peak
// stays the process's whole peak.
void resetPeakMemory() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

double peakMemorySinceResetMiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return peakMemoryMiB();
    char line[256];
    double kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        const std::string_view text(line);
        if (text.substr(0, 6) == "VmHWM:") {
            std::string digits;
            for (char c : text.substr(6))
                if (c >= '0' && c <= '9')
                    digits += c;
            kilobytes = static_cast<double>(parseInteger(digits).value_or(-1));
        }
    }
    std::fclose(status);
    return kilobytes < 0 ? peakMemoryMiB() : kilobytes / 1024.0;
}

// One document built and imported in a fresh process: how long the import
// took, what it said, and the peak memory while it ran (the document's bytes
// included).
struct Outcome {
    double seconds = 0;
    double peakMiB = 0;
    double documentMiB = 0;
    char message[512] = {};
};

template <typename Make> Outcome importInChild(Make make) {
    return inChildProcess<Outcome>([&] {
        Outcome outcome;
        std::string message;
        try {
            std::string xml = make();
            xml.shrink_to_fit();
            outcome.documentMiB = static_cast<double>(xml.size()) / (1024.0 * 1024.0);
            resetPeakMemory();
            const Clock::time_point start = Clock::now();
            try {
                XMLSyncProject project(std::move(xml), "/Volumes/Shoot/Edit.xml", XMLSyncLayout::automatic());
                outcome.seconds = secondsSince(start);
                message = "(imported: " + number(static_cast<std::int64_t>(project.cameraClips().size())) +
                          " cameras)";
            } catch (...) {
                outcome.seconds = secondsSince(start);
                message = describe(std::current_exception());
            }
        } catch (const std::exception& error) {
            message = std::string("(could not build the document: ") + error.what() + ")";
        }
        outcome.peakMiB = peakMemorySinceResetMiB();
        message.copy(outcome.message, sizeof outcome.message - 1);
        return outcome;
    });
}

// A small valid timeline with markup put in just after the first place that
// holds `anchor`: `append` adds it to the text until it returns false.
template <typename Append> std::string withInserted(const std::string& anchor, Append append) {
    const std::string small = generate(Shape{"Inserted", 2, 4, 0, false}).xml;
    const std::size_t at = small.find(anchor);
    if (at == std::string::npos)
        throw std::logic_error("anchor not found: " + anchor);
    std::string xml = small.substr(0, at + anchor.size());
    while (append(xml)) {
    }
    xml.append(small, at + anchor.size());
    return xml;
}

int refusals() {
    constexpr std::size_t large = 200 * 1000 * 1000;
    auto show = [](const std::string& title, const Outcome& outcome) {
        say(title + " (" + fixedText(outcome.documentMiB, 1) + " MiB)");
        say("  import          " + milliseconds(outcome.seconds) + ": " + outcome.message);
        say("  peak memory     " + fixedText(outcome.peakMiB, 1) +
            " MiB while it ran (the document included)");
    };
    show("one clip item with 100,000 attributes", importInChild([] {
             int n = 0;
             return withInserted("<clipitem id=\"CamA 0 v\"", [&](std::string& xml) {
                 xml += " a" + number(n) + "=\"" + number(n) + "\"";
                 return ++n < 100000;
             });
         }));
    show("250 nested elements each declaring 100 namespaces, then 100,000 prefixed elements",
         importInChild([] {
             return withInserted("<sequence>", [](std::string& xml) {
                 constexpr int depth = 250, declared = 100;
                 for (int level = 0; level < depth; ++level) {
                     xml += "<n";
                     // Every prefix its own, so that a lookup of the outermost
                     // passes all the others.
                     for (int i = 0; i < declared; ++i) {
                         const std::string id = number(level * declared + i);
                         xml += " xmlns:p" + id + "=\"urn:" + id + "\"";
                     }
                     xml += ">";
                 }
                 for (int i = 0; i < 100000; ++i)
                     xml += "<p0:e/>";
                 for (int level = 0; level < depth; ++level)
                     xml += "</n>";
                 return false;
             });
         }));
    show("200 MB of comments", importInChild([] {
             return withInserted("<sequence>", [](std::string& xml) {
                 if (xml.capacity() < large + 4096)
                     xml.reserve(large + 4096);
                 xml += "<!---->";
                 return xml.size() < large;
             });
         }));
    show("compact timeline of 200 MB", importInChild([] {
             return generate(Shape{"Compact", 2, 0, large, false}).xml;
         }));
    show("editor export of 200 MB (valid)", importInChild([] {
             return generate(Shape{"Editor", 2, 0, large, true}).xml;
         }));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        int runs = 5;
        bool limit = false;
        bool refused = false;
        std::string only;
        std::optional<std::string> keep;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--runs" && i + 1 < argc)
                runs = static_cast<int>(parseInteger(argv[++i]).value_or(0));
            else if (argument == "--only" && i + 1 < argc)
                only = argv[++i];
            else if (argument == "--keep" && i + 1 < argc)
                keep = argv[++i];
            else if (argument == "--node-limit")
                limit = true;
            else if (argument == "--refusals")
                refused = true;
            else
                runs = 0;
            if (runs < 1)
                throw std::invalid_argument("usage: timeline_bench [--runs N] [--only small|large|editor] "
                                            "[--keep DIR] [--node-limit] [--refusals]");
        }
        if (limit)
            return nodeLimit();
        if (refused)
            return refusals();

        Shape small{"2,000 clip items", 2, 2000, 0, false};
        Shape large{"20,000 clip items", 2, 20000, 0, false};
        Shape editor{"editor export of 4 MB", 2, 0, 4 * 1000 * 1000, true};
        if (only.empty() || only == "small")
            measure(small, runs, 0, 0, keep);
        if (only.empty() || only == "large")
            measure(large, runs, 1.0, 1.0, keep);
        if (only.empty() || only == "editor")
            measure(editor, runs, 0.1, 0, keep);
        return 0;
    } catch (const std::exception& error) {
        std::fputs(error.what(), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
}
