/*
 * Binds the model's replaceable service functions to the real media scan, engine, folder import
 * and relink search. A caller may set just some of the functions and call completed to have the
 * empty ones filled from the standard set. The small adapters give the real subsystems the
 * signatures that the service types ask for.
 */
#include "quenlar/model/ModelServices.hpp"

#include "brevlund/core/FileIO.hpp"
#include "brevlund/engine/SyncEngine.hpp"
#include "brevlund/media/MediaIndex.hpp"
#include "quenlar/model/FolderImport.hpp"

namespace quenlar {

using namespace brevlund;

namespace {

MediaIndexSnapshot standardScan(const std::vector<std::filesystem::path>& directories,
                                const std::vector<std::filesystem::path>& explicitFiles,
                                const std::filesystem::path& cacheDirectory) {
    return MediaIndex::scan(directories, explicitFiles, cacheDirectory);
}

SyncRunReport standardEngine(const std::filesystem::path& cacheDirectory, const SyncSettings& settings,
                             const EngineRequest& request, const ProgressCallback& progress) {
    // One engine per run, gone (with its preparation threads) before the run's closing step.
    SyncEngine engine(cacheDirectory, settings);
    return engine.run(request.cameras, request.references, request.additional, request.metadataHints, progress);
}

// RelinkSearch::search has a third, defaulted parameter. Default arguments are not part of a
// function's type, so the function itself cannot be stored in a two-argument RelinkSearcher.
RelinkTable searchMissingMedia(const std::filesystem::path& folder,
                               const std::vector<std::filesystem::path>& missing) {
    return RelinkSearch::search(folder, missing);
}

} // namespace

ModelServices ModelServices::standard() {
    ModelServices services;
    services.scan = standardScan;
    services.runEngine = standardEngine;
    services.inspect = XMLMedia::inspect;
    services.openAnalysis = openFolderAnalysis;
    // The qualifier is needed: inside this struct the plain name finds the data member, not the
    // free function.
    services.queryFingerprints = quenlar::queryFingerprints;
    services.searchRelink = searchMissingMedia;
    return services;
}

ModelServices ModelServices::completed() const {
    // Works on a copy, so the original keeps its empty members. Calling an empty std::function
    // would throw, so each one is tested. A set with only searchRelink given keeps that function
    // and takes the other five from standard.
    ModelServices services = *this;
    ModelServices fallback = standard();
    if (!services.scan)
        services.scan = fallback.scan;
    if (!services.runEngine)
        services.runEngine = fallback.runEngine;
    if (!services.inspect)
        services.inspect = fallback.inspect;
    if (!services.openAnalysis)
        services.openAnalysis = fallback.openAnalysis;
    if (!services.queryFingerprints)
        services.queryFingerprints = fallback.queryFingerprints;
    if (!services.searchRelink)
        services.searchRelink = fallback.searchRelink;
    return services;
}

std::filesystem::path defaultCacheDirectory() {
    return applicationSupportDirectory() / "Quenlar" / "Analysis-v06";
}

} // namespace quenlar
