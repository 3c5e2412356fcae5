// The whole timeline road without a window, through the real subsystems:
// media made here (a synthesised reference recording and three cameras in
// movie files made with the ffmpeg program), a timeline that references
// them, import, a sync run with the real scan and engine, the result rows,
// the export with its side files, the exported timeline read back, and the
// red-marker script run under LuaJIT against a stand-in editor.

#include <QSignalSpy>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"
#include "RoadMedia.hpp"
#include "brevlund/core/NumberText.hpp"
#include "brevlund/media/MediaProcess.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

using testfiles::tool;

namespace {

// A stand-in for the editor's scripting interface that plays the given video
// items (a Lua table constructor) on a timeline named `name`, runs the script
// and prints every marker it adds.
std::string mockEditor(const std::string& name, const std::string& items) {
    return "local items = " + items + "\nlocal expectedName = [==[" + name + "]==]\n" + R"LUA(
local origin = 86400
local markers = {}
local function makeItem(item)
  local media = {}
  function media:GetClipProperty(key) if key == "File Path" then return item.path end return "" end
  local timelineItem = {}
  function timelineItem:GetStart() return origin + item.first end
  function timelineItem:GetEnd() return origin + item.last end
  function timelineItem:GetMediaPoolItem() return media end
  return timelineItem
end
local timeline = {}
function timeline:GetName() return expectedName end
function timeline:GetUniqueId() return "timeline-1" end
function timeline:GetStartFrame() return origin end
function timeline:GetTrackCount(kind) if kind == "video" then return 3 end return 0 end
function timeline:GetItemListInTrack(kind, index)
  local list = {}
  for _, item in ipairs(items) do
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
  markers[frame] = { customData = customData }
  print("ADDED " .. frame .. " " .. color .. " " .. duration)
  return true
end
local project = {}
function project:GetCurrentTimeline() return timeline end
function project:GetUniqueId() return "project-1" end
local manager = {}
function manager:GetCurrentProject() return project end
resolve = {}
function resolve:GetProjectManager() return manager end
dofile(arg[1])
)LUA";
}

} // namespace

TEST(HeadlessRoad, ImportSyncExportAndReimport) {
    const std::optional<fs::path> ffmpeg = tool("ffmpeg");
    const std::optional<fs::path> luajit = tool("luajit");
    if (!ffmpeg || !tool("ffprobe") || !luajit)
        GTEST_SKIP() << "needs ffmpeg, ffprobe and luajit";

    TempDir dir;
    const fs::path media = dir.path() / "media files";
    fs::create_directories(media);

    const xmeml::Timeline timeline = writeRoadMedia(*ffmpeg, dir.path(), media);

    auto panels = std::make_shared<FakePanels>();
    Model model(Model::Options{ModelServices{}, panels, dir.path() / "cache"});
    importTimeline(model, *panels, dir.path() / "Edit.xml", timeline.xml());
    ASSERT_EQ(model.status(), "3 clips detected · 1 locked references · 25 fps");

    QSignalSpy ended(&model, &Model::jobEnded);
    model.run();
    ASSERT_TRUE(waitForJobEnd(ended, 300000));
    ASSERT_FALSE(model.error()) << *model.error();
    ASSERT_EQ(model.results().size(), 3u);
    std::map<std::string, ClipResult> rows;
    for (const ClipResult& row : model.results())
        rows[row.source.stem().string()] = row;
    EXPECT_EQ(model.status(), "3 clips · 2 ready to align · the rest will be placed at the end.");
    EXPECT_TRUE(rows["camA"].isReady()) << rows["camA"].note;
    EXPECT_NEAR(rows["camA"].offset, 12.0, 1e-3);
    EXPECT_TRUE(rows["camB"].isReady()) << rows["camB"].note;
    EXPECT_NEAR(rows["camB"].offset, 47.52, 1e-3);
    EXPECT_FALSE(rows["camC"].isReady());
    EXPECT_FALSE(rows["camC"].trusted) << rows["camC"].note;
    EXPECT_EQ(model.results().back().id, rows["camC"].id) << "ready rows first";
    ASSERT_TRUE(model.lastReport());
    ASSERT_TRUE(model.lastReport()->stageSeconds);
    EXPECT_TRUE(model.lastReport()->stageSeconds->contains("mediaMetadataScan"));

    const fs::path exported = dir.path() / "Edit-QNL.xml";
    panels->saveAnswers.push_back(exported);
    model.exportXML();
    ASSERT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(model.status(),
              "XML EXPORT · 2 aligned · 1 UNMATCHED at the end. The Resolve red-marker script was "
              "saved next to the XML.");

    // The exported timeline puts the cameras at their frames and parks C
    // two seconds after the reference's end.
    XMLSyncProject reread(readWholeFile(exported), exported, XMLSyncLayout::automatic());
    std::map<std::string, std::int64_t> starts;
    for (const XMLSyncItem& item : reread.items())
        if (item.kind == "video")
            starts[item.clip.source.stem().string()] = item.start;
    EXPECT_EQ(starts["camA"], 300);
    EXPECT_EQ(starts["camB"], 1188);
    EXPECT_EQ(starts["camC"], roadFrames(90) + 50);
    EXPECT_NE(readWholeFile(exported).find("UNSYNCED"), std::string::npos);

    const std::string diagnostics = readWholeFile(dir.path() / "Edit-QNL.diagnostic.json");
    EXPECT_EQ(SyncRunReport::fromDiagnosticsText(diagnostics), *model.lastReport());

    // The script finds C's parked picture on the timeline the editor reads
    // from the export, and marks it once.
    const fs::path script = dir.path() / "Edit-QNL.red-markers.lua";
    ASSERT_TRUE(fs::exists(script));
    std::string items = "{";
    for (const XMLSyncItem& item : reread.items())
        if (item.kind == "video")
            items += "{track = " + integerText(item.track + 1) + ", first = " + integerText(item.start) +
                     ", last = " + integerText(item.end) + ", path = [==[" + item.clip.source.string() +
                     "]==]},";
    items += "}";
    const fs::path driver = dir.path() / "editor.lua";
    writeFileAtomically(driver, mockEditor(reread.name(), items));
    const std::string output = MediaProcess::run(*luajit, {driver.string(), script.string()});
    EXPECT_NE(output.find("ADDED " + integerText(roadFrames(90) + 50) + " Red 500"), std::string::npos)
        << output;
    EXPECT_NE(
        output.find("Quenlar: Red markers added: 1; already present: 0; occupied positions: 0; errors: 0."),
        std::string::npos)
        << output;
}
