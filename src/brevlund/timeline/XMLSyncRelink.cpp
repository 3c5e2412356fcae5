// Relink: a new project read from the stored timeline with some media
// locations replaced.

#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/timeline/ResolveXML.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

namespace brevlund {

XMLSyncProject
XMLSyncProject::relink(const std::map<std::filesystem::path, std::filesystem::path>& mediaURLs) const {
    XmlDocument document = ResolveXML::parse(data_);
    for (XmlElement pathurl : document.select("//file/pathurl")) {
        // Only references that the import could read name a file the user may
        // relink; anything else (a file element no clip uses, say) stays as written.
        std::filesystem::path location;
        try {
            location = ResolveXML::localURL(pathurl.text());
        } catch (const XMLExportError&) {
            continue;
        }
        auto replacement = mediaURLs.find(location);
        if (replacement == mediaURLs.end())
            continue;
        if (replacement->second.empty() || !replacement->second.is_absolute())
            throw XMLExportError("Media must be on a local drive.");
        pathurl.setText(FileURL::absoluteString(replacement->second));
    }
    return XMLSyncProject(document.serialize(false), sourceURL_, layout_);
}

} // namespace brevlund
