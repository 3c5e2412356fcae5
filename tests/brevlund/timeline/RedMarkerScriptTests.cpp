/*
 * Checks the Lua script that ResolveRedMarkers generates, both as text and by running it under
 * luajit. For a run, runScript writes the mock editor, a configuration describing its timeline and
 * the generated script into a scratch directory, starts one process and sorts the printed lines
 * into a ScriptRun. Texts cross between C++ and Lua as hex in both directions, so spaces and line
 * breaks cannot upset the line formats. The text tests run without luajit; the RedMarkersUnderLua
 * fixture skips the others when it is absent.
 */
#include "ExportSupport.hpp"

#include "brevlund/timeline/ResolveRedMarkers.hpp"

using namespace brevlund;
using namespace exporttest;
using Lines = std::vector<std::string>;

namespace {

// A stand-in for the editor's scripting interface. It reads the timeline it
// plays from a configuration file (texts hex-encoded, so that the test data
// never passes through the code under test), runs the script the given number
// of times, and prints every marker added with its texts hex-encoded.
const char* const mockResolve = R"LUA(
local configPath, scriptPath, runs = arg[1], arg[2], tonumber(arg[3])
local function unhex(text)
  return (text:gsub("..", function(pair) return string.char(tonumber(pair, 16)) end))
end
local function hex(text)
  return (tostring(text):gsub(".", function(c) return string.format("%02x", string.byte(c)) end))
end

local config = { items = {}, markers = {}, start = 0, tracks = 0, name = "" }
for line in io.lines(configPath) do
  local fields = {}
  for field in line:gmatch("%S+") do fields[#fields + 1] = field end
  local kind = fields[1]
  if kind == "name" then config.name = unhex(fields[2] or "")
  elseif kind == "start" then config.start = tonumber(fields[2])
  elseif kind == "tracks" then config.tracks = tonumber(fields[2])
  elseif kind == "item" then
    config.items[#config.items + 1] = { track = tonumber(fields[2]), first = tonumber(fields[3]),
      last = tonumber(fields[4]), path = unhex(fields[5] or "") }
  elseif kind == "marker" then config.markers[#config.markers + 1] = tonumber(fields[2])
  else config[kind] = true end
end

local markers = {}
for _, frame in ipairs(config.markers) do
  markers[frame] = { color = "Blue", name = "user", note = "", duration = 1, customData = "" }
end

local function makeItem(item)
  local mediaPoolItem = {}
  function mediaPoolItem:GetClipProperty(key)
    if key == "File Path" then return item.path end
    return ""
  end
  local timelineItem = {}
  function timelineItem:GetStart() return config.start + item.first end
  function timelineItem:GetEnd() return config.start + item.last end
  function timelineItem:GetMediaPoolItem() return mediaPoolItem end
  return timelineItem
end

local idRequests = 0
local timeline = {}
function timeline:GetName() return config.name end
function timeline:GetUniqueId()
  idRequests = idRequests + 1
  if config.switch and idRequests > 1 then return "another-timeline" end
  return "timeline-1"
end
function timeline:GetStartFrame() return config.start end
function timeline:GetTrackCount(kind)
  if kind == "video" then return config.tracks end
  return 0
end
function timeline:GetItemListInTrack(kind, index)
  if config.fail then error("the timeline cannot be read") end
  local list = {}
  for _, item in ipairs(config.items) do
    if kind == "video" and item.track == index then list[#list + 1] = makeItem(item) end
  end
  return list
end
function timeline:GetMarkers() return markers end
function timeline:GetMarkerByCustomData(data)
  for frame, marker in pairs(markers) do
    if marker.customData == data then return { [frame] = marker } end
  end
  return {}
end
function timeline:AddMarker(frame, color, name, note, duration, customData)
  if config.refuse or markers[frame] then return false end
  markers[frame] = { color = color, name = name, note = note, duration = duration, customData = customData }
  print("ADDED " .. frame .. " " .. color .. " " .. hex(name) .. " " .. hex(note) .. " " .. duration .. " " ..
    hex(customData))
  return true
end

local project = {}
function project:GetCurrentTimeline() return timeline end
function project:GetUniqueId() return "project-1" end
local projectManager = {}
function projectManager:GetCurrentProject() return project end
if not config.noresolve then
  resolve = {}
  function resolve:GetProjectManager() return projectManager end
end

for run = 1, runs do
  print("RUN " .. run)
  dofile(scriptPath)
end
)LUA";

std::string hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        result += digits[byte >> 4];
        result += digits[byte & 15];
    }
    return result;
}

// Inverse of hex for the texts in the ADDED lines. An odd last digit is ignored, and std::stoi
// throws when a pair does not start with a hex digit.
std::string unhex(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        result += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return result;
}

// A clip on the mock timeline. Both frames count from the timeline start; the mock adds
// Mock::start before handing them to the script, so first = 100 is seen as 86500 with the default
// start.
struct MockItem {
    std::int64_t track;
    std::int64_t first;
    std::int64_t last;
    std::string path;
};

// The nonzero default start makes a script that mixes up absolute and relative frames fail. Marker
// frames are relative to the start, like those of the items. With 3 tracks, a target on track 4
// lies outside the timeline.
struct Mock {
    std::string name = "Cut \u2014 QNL";
    std::int64_t start = 86400;
    std::int64_t tracks = 3;
    std::vector<MockItem> items;
    std::vector<std::int64_t> markers;
    // Each flag becomes a configuration line of its own. "refuse" makes AddMarker return false,
    // "fail" raises an error when a track's items are read, "switch" returns another timeline id
    // from the second request on, and "noresolve" leaves the global resolve undefined.
    std::vector<std::string> flags; // refuse, fail, switch, noresolve
};

struct Added {
    std::int64_t frame;
    std::string color, name, note;
    std::int64_t duration;
    std::string customData;
    friend bool operator==(const Added&, const Added&) = default;
};

// What one process printed, sorted by line prefix and kept in order. reports starts with "RUN 1",
// so the script's first own line has index 1.
struct ScriptRun {
    Lines reports; // the script's own lines, "RUN n" between runs
    std::vector<Added> added;
    Lines other; // anything else the process printed
};

// Runs the script under luajit against the mock, `runs` times in one process.
ScriptRun runScript(const std::string& script, const Mock& mock, int runs = 1) {
    // Dereferenced below without a check, so callers must be tests of the RedMarkersUnderLua
    // fixture, which skips when luajit is not found.
    std::optional<fs::path> luajit = tool("luajit");
    TempDir directory;
    const fs::path driver = directory.path() / "mock.lua";
    const fs::path config = directory.path() / "timeline.cfg";
    const fs::path scriptFile = directory.path() / "Cut.red-markers.lua";
    writeFileAtomically(driver, mockResolve);
    writeFileAtomically(scriptFile, script);
    // One record per line, a keyword and then fields separated by spaces, as the mock's reader
    // splits them. An empty text leaves its field out, which the reader turns back into an empty
    // string.
    std::string lines = "name " + hex(mock.name) + "\nstart " + std::to_string(mock.start) + "\ntracks " +
                        std::to_string(mock.tracks) + "\n";
    for (const MockItem& item : mock.items)
        lines += "item " + std::to_string(item.track) + " " + std::to_string(item.first) + " " +
                 std::to_string(item.last) + " " + hex(item.path) + "\n";
    for (std::int64_t frame : mock.markers)
        lines += "marker " + std::to_string(frame) + "\n";
    for (const std::string& flag : mock.flags)
        lines += flag + "\n";
    writeFileAtomically(config, lines);

    // The mock keeps its marker table while the process lives, so a later run of the script meets
    // the markers an earlier one added.
    const std::string output = MediaProcess::run(
        *luajit, {driver.string(), config.string(), scriptFile.string(), std::to_string(runs)});
    ScriptRun run;
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(begin, end - begin);
        begin = end + 1;
        if (line.rfind("ADDED ", 0) == 0) {
            std::vector<std::string> fields;
            // Skips the 6 characters of "ADDED ".
            std::size_t at = 6;
            // The bound is inclusive so that an empty last field is counted too: when the line
            // ends in a space, at equals line.size() and one more empty string is stored. An empty
            // text in the middle shows up as two adjacent spaces and is kept in the same way, so
            // the field positions hold.
            while (at <= line.size()) {
                std::size_t space = line.find(' ', at);
                if (space == std::string::npos)
                    space = line.size();
                fields.push_back(line.substr(at, space - at));
                at = space + 1;
            }
            // ASSERT_EQ is not possible in a function that returns a value, so a wrong count is
            // recorded and the loop goes on. The resize then keeps the indexes up to 5 within the
            // vector.
            EXPECT_EQ(fields.size(), 6u) << line;
            fields.resize(6);
            run.added.push_back({*parseInteger(fields[0]), fields[1], unhex(fields[2]), unhex(fields[3]),
                                 *parseInteger(fields[4]), unhex(fields[5])});
        } else if (line.rfind("Quenlar: ", 0) == 0 || line.rfind("RUN ", 0) == 0) {
            run.reports.push_back(line);
        } else {
            // Output of injected code would end up here, as it carries none of the known prefixes.
            run.other.push_back(line);
        }
    }
    return run;
}

XMLRedMarkerTarget target(std::int64_t track, std::int64_t first, std::int64_t last, std::string path,
                          std::string name, std::string reason = "No confirmed match") {
    return {track, first, last, std::move(path), std::move(name), std::move(reason)};
}

// The mock timeline holding exactly the targets' clips.
Mock timelineWith(const std::string& name, const std::vector<XMLRedMarkerTarget>& targets) {
    // start and tracks keep their defaults, so targets meant to pass validation have to stay on
    // tracks 1 to 3.
    Mock mock;
    mock.name = name;
    for (const XMLRedMarkerTarget& t : targets)
        mock.items.push_back({t.track, t.startFrame, t.endFrame, t.sourceURL.string()});
    return mock;
}

class RedMarkersUnderLua : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tool("luajit"))
            GTEST_SKIP() << "luajit is not installed";
    }
};

} // namespace

TEST(RedMarkerScript, LuaStringLiterals) {
    struct Case {
        std::string text;
        std::string literal;
    } cases[] = {
        {"plain text", "\"plain text\""},
        {"a \"quote\", a \\ and a\nbreak, \u00E9", "\"a \\\"quote\\\", a \\\\ and a\\010break, \\195\\169\""},
        {" \u2014 QNL", "\" \\226\\128\\148 QNL\""},
        {std::string("\x01\x1F\x7E\x7F", 4) + "]]--", "\"\\001\\031~\\127]]--\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveRedMarkers::luaString(c.text), c.literal) << c.text;
}

TEST(RedMarkerScript, TargetKeysCountUTF8Bytes) {
    EXPECT_EQ(ResolveRedMarkers::targetKey("Cut", target(2, 100, 250, "/m/a.mov", "A")),
              "Quenlar:red:v1:3:Cut1:23:1003:2508:/m/a.mov");
    EXPECT_EQ(ResolveRedMarkers::targetKey("Cut \u2014 QNL", target(12, 0, 1, "/m/\u00E9.mov", "A")),
              "Quenlar:red:v1:11:Cut \u2014 QNL2:121:01:19:/m/\u00E9.mov");
}

TEST(RedMarkerScript, TextOfASmallCase) {
    // The whole script is an output format: compared with a reviewed copy.
    const std::string script = ResolveRedMarkers::script(
        "Cut \u2014 QNL", {target(2, 100, 250, "/m/a.mov", "Cam \"A\""),
                           target(1, 300, 301, "/m/Sc\u00E8ne 2.mov", "B", "Suprapunere pe A1 cu Rec")});
    // A deliberate change to the generated text has to be made in this fixture as well, since
    // every byte is compared.
    EXPECT_EQ(script, readWholeFile(repositoryRoot / "tests" / "brevlund" / "timeline" / "fixtures" /
                                    "two-targets.red-markers.lua"));

    // A target whose media is no local file is written as such.
    const std::string web =
        ResolveRedMarkers::script("Cut", {target(1, 300, 301, "https://example.com/b.mov", "B")});
    // In the expected key, "3:30125:" is the end frame 301 as "3:301" followed by the path's
    // length of 25 bytes. The last target has no comma after it.
    EXPECT_NE(
        web.find(
            "      path = \"https://example.com/b.mov\", name = \"B\", reason = \"No confirmed match\",\n"
            "      localFile = false, key = \"Quenlar:red:v1:3:Cut1:13:3003:30125:https://example.com/"
            "b.mov\" }\n}\n"),
        std::string::npos);

    // Without targets the table is still written, empty, so the script can load and report that
    // there is nothing to mark.
    const std::string empty = ResolveRedMarkers::script("Cut", {});
    EXPECT_NE(
        empty.find("local expectedName = \"Cut\"\nlocal targets = {\n\n}\nlocal startedAdding = false\n"),
        std::string::npos);
}

// The mock keeps its markers between the two runs, so the second must recognise both as its own
// and add none. Marker frames are relative to the timeline start (100, not 86500), and the
// duration is end minus start: 250 - 100 = 150 and 401 - 400 = 1.
TEST_F(RedMarkersUnderLua, AddsEachMarkerOnceAcrossRuns) {
    const std::string name = "Cut \u2014 QNL";
    const std::vector<XMLRedMarkerTarget> targets = {
        target(2, 100, 250, "/m/a.mov", "Cam A"), target(1, 400, 401, "/m/b.mov", "Cam B", "Other reason")};
    ScriptRun run = runScript(ResolveRedMarkers::script(name, targets), timelineWith(name, targets), 2);
    EXPECT_EQ(
        run.reports,
        (Lines{"RUN 1",
               "Quenlar: Red markers added: 2; already present: 0; occupied positions: 0; errors: 0.",
               "RUN 2",
               "Quenlar: Red markers added: 0; already present: 2; occupied positions: 0; errors: 0."}));
    // Holds the additions of both runs together, so two entries in all show that the second run
    // added nothing.
    EXPECT_EQ(run.added, (std::vector<Added>{{100, "Red", "UNSYNCED / Cam A", "No confirmed match", 150,
                                              ResolveRedMarkers::targetKey(name, targets[0])},
                                             {400, "Red", "UNSYNCED / Cam B", "Other reason", 1,
                                              ResolveRedMarkers::targetKey(name, targets[1])}}));
    EXPECT_TRUE(run.other.empty());
}

TEST_F(RedMarkersUnderLua, HostileTextsExecuteNothing) {
    // The texts try to close a string literal, a comment and a long bracket. An executed os.exit
    // would end the process before the summary is printed, and an executed print would leave the
    // line INJECTED. The mock clip carries the same path as the target, so validation passes and
    // the texts get as far as the marker.
    const std::string name = "Cut\"); print(\"INJECTED\") --\n]] os.exit(3) --[[ \u2014 QNL";
    const std::vector<XMLRedMarkerTarget> targets = {
        target(1, 10, 20, "/m/\"); os.exit(4) --\\\n]]print(\"INJECTED\")--.mov",
               "x\" .. os.exit(5) .. \"\\\"); print(\"INJECTED\") --\r\n\x1b[2J\u00E9",
               "reason\\\"); os.exit(6) --\x7f"),
    };
    ScriptRun run = runScript(ResolveRedMarkers::script(name, targets), timelineWith(name, targets), 1);
    EXPECT_EQ(
        run.reports,
        (Lines{"RUN 1",
               "Quenlar: Red markers added: 1; already present: 0; occupied positions: 0; errors: 0."}));
    ASSERT_EQ(run.added.size(), 1u);
    // Compared byte for byte, including the line breaks, the escape character and 7F: the texts
    // must arrive unaltered, not merely do no harm.
    EXPECT_EQ(run.added[0].name, "UNSYNCED / " + targets[0].name);
    EXPECT_EQ(run.added[0].note, targets[0].reason);
    EXPECT_EQ(run.added[0].customData, ResolveRedMarkers::targetKey(name, targets[0]));
    for (const std::string& line : run.other)
        EXPECT_NE(line, "INJECTED");
}

// A frame holds one marker, whatever the track. A takes frame 100 first, so B finds it occupied by
// a marker of the same run, and C finds the user's marker. The summary accounts for all three
// targets: 1 added and 2 occupied.
TEST_F(RedMarkersUnderLua, OccupiedFramesAreReportedNotOverwritten) {
    const std::string name = "Cut";
    // Two parked clips start on frame 100 on different tracks; a user marker sits on 700.
    const std::vector<XMLRedMarkerTarget> targets = {target(1, 100, 200, "/m/a.mov", "A"),
                                                     target(2, 100, 180, "/m/b.mov", "B"),
                                                     target(3, 700, 800, "/m/c.mov", "C")};
    Mock mock = timelineWith(name, targets);
    mock.markers = {700};
    ScriptRun run = runScript(ResolveRedMarkers::script(name, targets), mock);
    EXPECT_EQ(
        run.reports,
        (Lines{"RUN 1", "Quenlar: Marker kept at frame 100; not overwritten for \u201CB\u201D.",
               "Quenlar: Marker kept at frame 700; not overwritten for \u201CC\u201D.",
               "Quenlar: Red markers added: 1; already present: 0; occupied positions: 2; errors: 0."}));
    ASSERT_EQ(run.added.size(), 1u);
    EXPECT_EQ(run.added[0].name, "UNSYNCED / A");
}

// In the cases where only the second target B is wrong, A would be valid by itself. That no marker
// is added even then shows that all targets are validated before the first change to the timeline.
TEST_F(RedMarkersUnderLua, EveryStopLeavesTheTimelineUnchanged) {
    const std::string name = "Cut";
    const std::vector<XMLRedMarkerTarget> targets = {target(1, 100, 200, "/m/a.mov", "A"),
                                                     target(2, 300, 400, "/m/b.mov", "B")};
    // Builds the mock from the unaltered targets even for cases that pass other targets to the
    // script, so there the difference lies in the script: in the empty range case the mock's clip
    // still spans 300 to 400.
    auto with = [&](auto change) {
        Mock mock = timelineWith(name, targets);
        change(mock);
        return mock;
    };
    // reports leaves out the "RUN 1" line that the mock prints ahead of the script's own lines.
    struct Case {
        const char* what;
        std::vector<XMLRedMarkerTarget> targets;
        Mock mock;
        Lines reports;
    } cases[] = {
        {"a source path that differs",
         targets,
         with([](Mock& m) { m.items[1].path = "/m/b2.mov"; }),
         {"Quenlar: Validation failed for \u201CB\u201D on V2: the position, duration, or source path does "
          "not "
          "exactly match the XML. Nothing was changed."}},
        {"a clip one frame off",
         targets,
         with([](Mock& m) { m.items[1].last = 401; }),
         {"Quenlar: Validation failed for \u201CB\u201D on V2: the position, duration, or source path does "
          "not "
          "exactly match the XML. Nothing was changed."}},
        {"two matching clips",
         targets,
         with([](Mock& m) { m.items.push_back(m.items[0]); }),
         {"Quenlar: Validation failed for \u201CA\u201D on V1: the position, duration, or source path does "
          "not "
          "exactly match the XML. Nothing was changed."}},
        {"media that is no local file",
         {targets[0], target(2, 300, 400, "https://example.com/b.mov", "B")},
         with([](Mock& m) { m.items[1].path = "https://example.com/b.mov"; }),
         {"Quenlar: Invalid date for \u201CB\u201D. Nothing was changed."}},
        {"an empty range",
         {targets[0], target(2, 300, 300, "/m/b.mov", "B")},
         with([](Mock&) {}),
         {"Quenlar: Invalid date for \u201CB\u201D. Nothing was changed."}},
        {"a track beyond the timeline's",
         {targets[0], target(4, 300, 400, "/m/b.mov", "B")},
         with([](Mock&) {}),
         {"Quenlar: Invalid date for \u201CB\u201D. Nothing was changed."}},
        {"another timeline",
         targets,
         with([](Mock& m) { m.name = "Cut 2"; }),
         {"Quenlar: Wrong timeline. Open \u201CCut\u201D. Nothing was changed."}},
        {"the timeline changed while checking",
         targets,
         with([](Mock& m) { m.flags = {"switch"}; }),
         {"Quenlar: The active timeline changed. Nothing was changed; run again on the exported timeline."}},
        {"an error of the editor",
         targets,
         with([](Mock& m) { m.flags = {"fail"}; }),
         {"Quenlar: Error: ", "Quenlar: Validation stopped before making changes."}},
        {"no editor",
         targets,
         with([](Mock& m) { m.flags = {"noresolve"}; }),
         {"Quenlar: Resolve is unavailable. Run the script from the Resolve console."}},
        {"nothing to mark", {}, with([](Mock&) {}), {"Quenlar: There are no clips to mark."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRun run = runScript(ResolveRedMarkers::script(name, c.targets), c.mock);
        EXPECT_TRUE(run.added.empty());
        // The extra line is "RUN 1", which also shifts the index below by one. A wrong count must
        // stop here, before the loop reads past the end.
        ASSERT_EQ(run.reports.size(), c.reports.size() + 1);
        for (std::size_t i = 0; i < c.reports.size(); ++i) {
            // The editor's own error text follows "Error: ".
            if (c.reports[i] == "Quenlar: Error: ")
                EXPECT_EQ(run.reports[i + 1].rfind(c.reports[i], 0), 0u) << run.reports[i + 1];
            else
                EXPECT_EQ(run.reports[i + 1], c.reports[i]);
        }
    }
}

// The frame is free and the editor still says no, so this counts as an error and not as an
// occupied position. The script carries on to its summary after the refusal.
TEST_F(RedMarkersUnderLua, RefusedMarkersAreCountedAndReported) {
    const std::vector<XMLRedMarkerTarget> targets = {target(1, 100, 200, "/m/a.mov", "A")};
    Mock mock = timelineWith("Cut", targets);
    mock.flags = {"refuse"};
    ScriptRun run = runScript(ResolveRedMarkers::script("Cut", targets), mock);
    EXPECT_EQ(
        run.reports,
        (Lines{"RUN 1", "Quenlar: Could not add marker for \u201CA\u201D at frame 100.",
               "Quenlar: Red markers added: 0; already present: 0; occupied positions: 0; errors: 1."}));
}
