#pragma once
// Helpers of the export tests: projects made from builder timelines, reading
// values back out of a written document, and the external checkers.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "XmemlBuilder.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileIO.hpp"
#include "brevlund/media/MediaProcess.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#include "support/TempDir.hpp"

namespace exporttest {

namespace fs = std::filesystem;
using namespace brevlund;

inline const fs::path repositoryRoot =
    fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
inline const fs::path samples = (repositoryRoot / ".." / "shared" / "xmeml-samples").lexically_normal();
inline const fs::path fixtures = repositoryRoot / "tests" / "brevlund" / "timeline" / "fixtures";

inline xmeml::Track track(std::vector<xmeml::Clip> clips) {
    xmeml::Track result;
    result.clips = std::move(clips);
    return result;
}

inline XMLSyncProject project(const xmeml::Timeline& timeline,
                              XMLSyncLayout layout = XMLSyncLayout::automatic()) {
    return XMLSyncProject(timeline.xml(), "/projects/Edit.xml", layout);
}

inline XMLSyncProject fixture(const std::string& name, XMLSyncLayout layout = XMLSyncLayout::automatic()) {
    fs::path path = fixtures / name;
    return XMLSyncProject(readWholeFile(path), path, layout);
}

// The text of the XmlDocumentError or XMLExportError that the call throws, or
// "no error".
template <typename Call> std::string errorText(Call&& call) {
    try {
        call();
    } catch (const XMLExportError& error) {
        return error.what();
    } catch (const XmlDocumentError& error) {
        return std::string("XmlDocumentError: ") + error.what();
    }
    return "no error";
}

// A clip item of a written document found by its kind, 1-based track and
// 1-based position, as it now stands.
struct Written {
    XmlDocument document;

    explicit Written(const std::string& bytes) : document(XmlDocument::parse(bytes)) {}

    XmlElement sequence() const { return document.select("//sequence").front(); }
    std::vector<XmlElement> clipItems(const std::string& kind, std::size_t track) const {
        return sequence().firstChild("media").firstChild(kind).children("track").at(track - 1).children(
            "clipitem");
    }
    XmlElement clipItem(const std::string& kind, std::size_t track, std::size_t position) const {
        return clipItems(kind, track).at(position - 1);
    }
    // The clip item whose id attribute is given.
    XmlElement byID(const std::string& id) const {
        std::vector<XmlElement> found = document.select("//clipitem[@id='" + id + "']");
        return found.empty() ? XmlElement() : found.front();
    }
    static std::int64_t number(const XmlElement& element, const std::string& child) {
        return *parseInteger(*element.childText(child));
    }
    std::vector<std::string> namesOn(const std::string& kind, std::size_t track) const {
        std::vector<std::string> names;
        for (const XmlElement& item : clipItems(kind, track))
            names.push_back(item.childText("name").value_or(""));
        return names;
    }
};

inline std::optional<fs::path> tool(const std::string& name) {
    static const std::vector<fs::path> directories = {"/usr/bin", "/usr/local/bin", "/bin"};
    return MediaProcess::executable(name, directories);
}

// xmllint's verdict on a document: empty when it is accepted, else its complaint.
inline std::string xmllint(const std::string& bytes, const std::vector<std::string>& options) {
    std::optional<fs::path> xmllint = tool("xmllint");
    if (!xmllint)
        return "no xmllint";
    TempDir directory;
    fs::path file = directory.path() / "timeline.xml";
    writeFileAtomically(file, bytes);
    std::vector<std::string> arguments = options;
    arguments.push_back(file.string());
    try {
        MediaProcess::run(*xmllint, arguments);
    } catch (const XMLExportError& error) {
        return error.what();
    }
    return "";
}

} // namespace exporttest
