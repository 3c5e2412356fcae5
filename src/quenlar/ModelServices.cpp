/*
 * Supplies two replaceable operations, scanning media and running the synchronisation, as function
 * values. The standard pair forwards to MediaIndex and SyncEngine. completed() fills whichever
 * slots a caller left empty, so one operation can be replaced while the other keeps its standard
 * form.
 */
#include "quenlar/ModelServices.hpp"

#include "brevlund/MediaIndex.hpp"
#include "brevlund/SyncEngine.hpp"
#include "brevlund/core/FileIO.hpp"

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

} // namespace

ModelServices ModelServices::standard() {
    return ModelServices{standardScan, standardEngine};
}

// Works on a copy, so this object keeps its empty slots. A slot that is already set wins over the
// standard one.
ModelServices ModelServices::completed() const {
    ModelServices services = *this;
    ModelServices fallback = standard();
    if (!services.scan)
        services.scan = fallback.scan;
    if (!services.runEngine)
        services.runEngine = fallback.runEngine;
    return services;
}

std::filesystem::path defaultCacheDirectory() {
    return applicationSupportDirectory() / "Quenlar" / "Analysis-v06";
}

} // namespace quenlar
