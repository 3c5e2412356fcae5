#pragma once
// The modal open and save panels that the model's commands show, behind an
// interface: the window supplies the real panels, tests supply fakes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenlar {

enum class ContentType { xml, json };

struct OpenPanelRequest {
    bool chooseFiles = true;
    bool chooseDirectories = false;
    bool multipleSelection = false;
    std::vector<ContentType> contentTypes; // empty: any file
    std::string message;
};

struct SavePanelRequest {
    std::vector<ContentType> contentTypes;
    std::string suggestedName;
    std::string message; // empty: none
};

class Panels {
  public:
    virtual ~Panels() = default;
    // Runs the panel modally. No value for any answer but OK; the chosen
    // locations otherwise (possibly none).
    virtual std::optional<std::vector<std::filesystem::path>> runOpen(const OpenPanelRequest& request) = 0;
    // Runs the panel modally. No value for any answer but OK or when it gives no location.
    virtual std::optional<std::filesystem::path> runSave(const SavePanelRequest& request) = 0;
};

} // namespace quenlar
