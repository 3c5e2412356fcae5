#pragma once
// Finding and running the optional external tools ffprobe and ffmpeg. No other
// code starts processes.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevlund::MediaProcess {

// The directories searched for tools, in order; the search path is not consulted.
std::span<const std::filesystem::path> defaultToolDirectories();

// The first "<directory>/<name>" that is an executable regular file for the
// current user, or no value.
std::optional<std::filesystem::path> executable(std::string_view name);
std::optional<std::filesystem::path> executable(std::string_view name,
                                                std::span<const std::filesystem::path> directories);

// Replaces the directories that executable(name) searches, for tests; an empty
// value restores the default list.
void overrideToolDirectories(std::optional<std::vector<std::filesystem::path>> directories);

// Runs a tool with an argument vector (no shell) to completion and returns all
// of its standard output. Honours the current cancellation token: the child is
// terminated and CancellationError thrown. A non-zero exit throws
// XMLExportError("<tool>: " + the last 2000 characters of its error output).
std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Media paths go into argument vectors only in absolute form, so that they can
// never read as an option or a protocol. Throws XMLExportError for a relative path.
std::string mediaArgument(const std::filesystem::path& path);

} // namespace brevlund::MediaProcess
