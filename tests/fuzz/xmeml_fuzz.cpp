// libFuzzer target: importing any bytes as a timeline either succeeds or
// refuses with one of the import's own errors; it never crashes, leaks or
// throws anything else (an escaping exception aborts and is reported).

#include <cstddef>
#include <cstdint>
#include <string>

#include "brevlund/core/Errors.hpp"
#include "brevlund/platform/XmlDocument.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brevlund::XMLSyncLayout;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const XMLSyncLayout& layout :
         {XMLSyncLayout::automatic(), XMLSyncLayout::audioTracksToFixedReference(3),
          XMLSyncLayout::videoWithExternalAudio(), XMLSyncLayout::a1a2ToFixedA3()}) {
        try {
            brevlund::XMLSyncProject project(bytes, "/fuzz/timeline.xml", layout);
            // Touch what the rest of the system reads.
            for (const auto& item : project.items())
                (void)project.companions(item.key).size();
        } catch (const brevlund::XMLExportError&) {
        } catch (const brevlund::XmlDocumentError&) {
        }
    }
    return 0;
}
