/*
 * Generates a self-contained Lua script from a timeline name and a list of marker targets.
 * script() joins a comment header, the expected name, a table of targets and a fixed program; the
 * generated values come first because the program refers to them as locals. The program matches
 * each target to exactly one clip by track, frames and path, then plans every marker as new,
 * already present or blocked by another marker. It adds markers only after confirming that the
 * same timeline is still open. targetKey() supplies the custom data by which a later run finds its
 * markers again.
 */
#include "brevlund/timeline/ResolveRedMarkers.hpp"

#include "brevlund/core/NumberText.hpp"

namespace brevlund::ResolveRedMarkers {

namespace {

// Ends in an unfinished assignment: script() has to append the quoted timeline name directly after
// it.
const char* const header =
    "-- Quenlar: optional red markers for unsynchronized clips.\n"
    "-- First import the XML into Resolve and open the exported timeline.\n"
    "-- Then use Workspace > Console > Lua: dofile([[full/path/to/this/file.lua]])\n"
    "-- Alternatively, run the file from Workspace > Scripts if you installed it there.\n"
    "-- The script only adds timeline markers; it does not change positions, A3, or "
    "clip colors.\n"
    "-- Existing markers are preserved. Red is a marker color documented by Resolve.\n"
    "-- All clips are checked before any markers are added.\n"
    "\n"
    "local expectedName = ";

// Everything after the targets table. Written for Lua 5.1 (Resolve's LuaJIT).
const char* const program = R"LUA(

local function report(message)
  print("Quenlar: " .. message)
end

local function sameFrame(a, b)
  return type(a) == "number" and math.abs(a - b) < 0.000001
end

local function integerInRange(value, minimum)
  return type(value) == "number" and value >= minimum and value <= 9007199254740991
    and value == math.floor(value)
end

local function run()
  local app = resolve
  if app == nil and bmd ~= nil then
    app = bmd.scriptapp("Resolve")
  end
  if app == nil then
    report("Resolve is unavailable. Run the script from the Resolve console.")
    return
  end

  local projectManager = app:GetProjectManager()
  local project = projectManager and projectManager:GetCurrentProject()
  local timeline = project and project:GetCurrentTimeline()
  if not timeline then
    report("Open the project and exported XML timeline. Nothing was changed.")
    return
  end
  if timeline:GetName() ~= expectedName then
    report("Wrong timeline. Open “" .. expectedName .. "”. Nothing was changed.")
    return
  end
  if #targets == 0 then
    report("There are no clips to mark.")
    return
  end

  local projectId = project:GetUniqueId()
  local timelineId = timeline:GetUniqueId()
  local origin = timeline:GetStartFrame()
  local trackCount = timeline:GetTrackCount("video")

  local function position(frame)
    if type(frame) == "number" and type(origin) == "number" then
      return frame - origin
    end
    return nil
  end

  local itemsByTrack = {}
  for _, target in ipairs(targets) do
    if not integerInRange(target.track, 1) or type(trackCount) ~= "number" or target.track > trackCount
      or not integerInRange(target.first, 0) or not integerInRange(target.last, 0)
      or target.last <= target.first or target.localFile ~= true then
      report("Invalid date for “" .. target.name .. "”. Nothing was changed.")
      return
    end
    local items = itemsByTrack[target.track]
    if items == nil then
      items = timeline:GetItemListInTrack("video", target.track) or {}
      itemsByTrack[target.track] = items
    end
    local matches = 0
    for _, item in ipairs(items) do
      if sameFrame(position(item:GetStart()), target.first) and sameFrame(position(item:GetEnd()), target.last) then
        local mediaPoolItem = item:GetMediaPoolItem()
        if mediaPoolItem and mediaPoolItem:GetClipProperty("File Path") == target.path then
          matches = matches + 1
        end
      end
    end
    if matches ~= 1 then
      report("Validation failed for “" .. target.name .. "” on V" .. target.track
        .. ": the position, duration, or source path does not exactly match the XML. Nothing was changed.")
      return
    end
  end

  -- Plan without making changes, including cases where two clips start on the same frame.
  local occupied = {}
  for frame, _ in pairs(timeline:GetMarkers() or {}) do
    local number = tonumber(frame)
    if number ~= nil then
      occupied[number] = true
    end
  end
  local planned = {}
  local plans = {}
  for index, target in ipairs(targets) do
    local action
    if planned[target.key] then
      action = "exists"
    else
      local existing = timeline:GetMarkerByCustomData(target.key)
      if type(existing) == "table" and next(existing) ~= nil then
        action = "exists"
      elseif occupied[target.first] then
        action = "collision"
      else
        action = "add"
        occupied[target.first] = true
      end
    end
    planned[target.key] = true
    plans[index] = action
  end

  local currentProject = projectManager:GetCurrentProject()
  local currentTimeline = currentProject and currentProject:GetCurrentTimeline()
  if not currentProject or not currentTimeline or currentProject:GetUniqueId() ~= projectId
    or currentTimeline:GetUniqueId() ~= timelineId or currentTimeline:GetName() ~= expectedName
    or currentTimeline:GetStartFrame() ~= origin then
    report("The active timeline changed. Nothing was changed; run again on the exported timeline.")
    return
  end

  local added, existingCount, conflicts, failed = 0, 0, 0, 0
  for index, target in ipairs(targets) do
    local action = plans[index]
    if action == "exists" then
      existingCount = existingCount + 1
    elseif action == "collision" then
      conflicts = conflicts + 1
      report("Marker kept at frame " .. target.first .. "; not overwritten for “" .. target.name .. "”.")
    else
      startedAdding = true
      local duration = math.max(1, target.last - target.first)
      if currentTimeline:AddMarker(target.first, "Red", "UNSYNCED / " .. target.name, target.reason, duration,
        target.key) == true then
        added = added + 1
      else
        failed = failed + 1
        report("Could not add marker for “" .. target.name .. "” at frame " .. target.first .. ".")
      end
    end
  end
  report("Red markers added: " .. added .. "; already present: " .. existingCount .. "; occupied positions: "
    .. conflicts .. "; errors: " .. failed .. ".")
end

local ok, problem = pcall(run)
if not ok then
  report("Error: " .. tostring(problem))
  if startedAdding then
    report("Some markers may already have been added. You can run the script again; existing markers are preserved.")
  else
    report("Validation stopped before making changes.")
  end
end
)LUA";

// The length prefix keeps joined pieces unambiguous whatever characters they hold: "ab" and "c"
// give 2:ab1:c, while "a" and "bc" give 1:a2:bc. The length counts bytes, not characters.
std::string piece(const std::string& text) {
    return integerText(static_cast<std::int64_t>(text.size())) + ":" + text;
}

// The file system path of the target's media; a location that is not a local
// file is written as given.
std::string pathOf(const XMLRedMarkerTarget& target) {
    return target.sourceURL.string();
}

// The answer goes into the table as localFile. The Lua program stops at the first target where it
// is not true, so a single relative location prevents all markers of that run, not just its own.
bool isLocalFile(const XMLRedMarkerTarget& target) {
    return target.sourceURL.is_absolute();
}

} // namespace

std::string luaString(std::string_view text) {
    std::string literal = "\"";
    for (char c : text) {
        // Where char is signed, bytes above 0x7F would be negative, and both the range test and
        // the digit arithmetic below would go wrong.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            literal += "\\\"";
        } else if (c == '\\') {
            literal += "\\\\";
        } else if (byte < 0x20 || byte > 0x7E) {
            // Lua reads at most three decimal digits after a backslash, so writing all three keeps
            // a digit that follows in the text from joining the escape: a line break before "5"
            // becomes \0105. The byte 195 gives 195 / 100 = 1, 195 / 10 % 10 = 9 and 195 % 10 = 5,
            // hence \195.
            literal += '\\';
            literal += static_cast<char>('0' + byte / 100);
            literal += static_cast<char>('0' + byte / 10 % 10);
            literal += static_cast<char>('0' + byte % 10);
        } else {
            literal += c;
        }
    }
    literal += '"';
    return literal;
}

// Name and reason are not part of the key, so a target whose wording alone changed still counts as
// marked. Two targets with equal keys get one marker, and the second is reported as already
// present.
std::string targetKey(const std::string& timelineName, const XMLRedMarkerTarget& target) {
    // Markers placed earlier are found only by this exact text. After a change to the prefix, the
    // order or the pieces, a new run would no longer recognise them and would report their frames
    // as occupied. Track 1 with frames 0 to 250 contributes 1:1, 1:0 and 3:250.
    return "Quenlar:red:v1:" + piece(timelineName) + piece(integerText(target.track)) +
           piece(integerText(target.startFrame)) + piece(integerText(target.endFrame)) +
           piece(pathOf(target));
}

std::string script(const std::string& timelineName, const std::vector<XMLRedMarkerTarget>& targets) {
    std::string text = header;
    text += luaString(timelineName);
    text += "\nlocal targets = {\n";
    // Without targets the table stays empty, and the script reports that there are no clips to
    // mark.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const XMLRedMarkerTarget& target = targets[i];
        if (i > 0)
            text += ",\n";
        // Track and frames are written as bare numbers because the program accepts only values of
        // Lua's number type. It also refuses a target whose last frame is not greater than its
        // first.
        text += "    { track = " + integerText(target.track) + ", first = " + integerText(target.startFrame) +
                ", last = " + integerText(target.endFrame) + ",\n";
        // The path must equal the clip's "File Path" property exactly, or the target does not
        // match. Name and reason become the marker's title and note.
        text += "      path = " + luaString(pathOf(target)) + ", name = " + luaString(target.name) +
                ", reason = " + luaString(target.reason) + ",\n";
        // The std::string wrapper is required: without it the first + would have two character
        // pointers as operands, which does not compile.
        text += "      localFile = " + std::string(isLocalFile(target) ? "true" : "false") +
                ", key = " + luaString(targetKey(timelineName, target)) + " }";
    }
    // Declared ahead of the program because a Lua local is visible only to code after it. run()
    // sets it just before the first marker is added, and the error handler reads it to tell
    // whether some markers may already exist.
    text += "\n}\nlocal startedAdding = false";
    // The program text begins with a line break, which separates it from the declaration above.
    text += program;
    return text;
}

} // namespace brevlund::ResolveRedMarkers
