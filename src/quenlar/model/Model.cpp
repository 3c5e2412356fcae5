/*
 * Keeps the application's state on the main thread and lets worker jobs change it through queued
 * closures. A worker calls postToModel, and the posted write uses the setters, which assign first
 * and emit afterwards, so a directly connected slot reads the new value. Review edits take another
 * path, through editResult, which finds the row by id and refuses while a job has the model busy.
 * startJob keeps the job's handle, through which stop and prepareToQuit cancel it.
 */
#include "quenlar/model/Model.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "brevlund/core/FileURL.hpp"

namespace quenlar {

using namespace brevlund;

void postToModel(const QPointer<Model>& model, std::function<void(Model&)> write) {
    // The application object lives on the main thread for the program's whole
    // life, so it can carry a hop even when the model is gone; the model is
    // only dereferenced there.
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is nothing to carry the hop, so the write is dropped.
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [model, write = std::move(write)]() {
            if (Model* target = model.data())
                write(*target);
        },
        Qt::QueuedConnection);
}

Model::Model(Options options, QObject* parent)
    : QObject(parent), services_(options.services.completed()), panels_(std::move(options.panels)),
      cacheDirectory_(options.cacheDirectory.empty() ? defaultCacheDirectory() : options.cacheDirectory) {
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &Model::prepareToQuit);
}

// Releasing the model does not cancel its job: the job's hops find no model
// and skip their writes.
Model::~Model() = default;

std::string Model::referenceLabel() const {
    std::string label = "LOCKED REFERENCE · ";
    if (project_)
        label += project_->referenceTrackLabel();
    return label;
}

void Model::updateResult(std::size_t index, ClipResult row) {
    if (index >= results_.size())
        return;
    results_[index] = std::move(row);
    emit resultChanged(static_cast<qsizetype>(index));
}

template <class Edit> void Model::editResult(const std::string& id, Edit edit) {
    if (busy_)
        return;
    for (std::size_t index = 0; index < results_.size(); ++index) {
        if (results_[index].id != id)
            continue;
        // The edit's return value decides whether views hear of it, so an edit that changes
        // nothing stays silent.
        if (edit(results_[index]))
            emit resultChanged(static_cast<qsizetype>(index));
        return;
    }
}

void Model::setIncluded(const std::string& id, bool included) {
    editResult(id, [included](ClipResult& row) { return row.setIncluded(included); });
}

void Model::setOffset(const std::string& id, double offset) {
    editResult(id, [offset](ClipResult& row) { return row.setOffset(offset); });
}

void Model::confirm(const std::string& id) {
    editResult(id, [](ClipResult& row) {
        // ClipResult::confirm returns nothing, so the row is announced even if it was confirmed
        // before.
        row.confirm();
        return true;
    });
}

void Model::clearError() {
    setError(std::nullopt);
}

// Only requests the stop. The busy state stays set until the job's own closing hop clears it, so
// edits remain refused until then.
void Model::stop() {
    if (job_)
        job_->cancel();
    setStatus(stoppingStatus);
}

void Model::organizeResults() {
    setResults(organized(results_));
}

void Model::prepareToQuit() {
    // The handle outlives its job, so a non-null job_ alone does not mean that work is still
    // running.
    if (!job_ || job_->isFinished())
        return;
    // Cancelling first gives the worker a reason to end within the wait.
    job_->cancel();
    job_->waitFor(quitWaitBound);
}

void Model::startJob(std::function<void()> work) {
    QPointer<Model> self(this);
    // The closing callback may find the model gone, so it holds the weak pointer and not this.
    job_ = ModelJob::start(std::move(work),
                           [self] { postToModel(self, [](Model& model) { emit model.jobEnded(); }); });
}

// --- setters: each assignment is announced -----------------------------------

void Model::setProject(std::shared_ptr<const XMLSyncProject> project) {
    project_ = std::move(project);
    emit projectChanged();
}

void Model::setResults(std::vector<ClipResult> rows) {
    results_ = std::move(rows);
    emit resultsReset();
}

void Model::appendResult(ClipResult row) {
    results_.push_back(std::move(row));
    // Taken after the push, so the first row of an empty list is announced as index 0.
    emit resultAppended(static_cast<qsizetype>(results_.size() - 1));
}

void Model::setBusy(bool busy) {
    busy_ = busy;
    emit busyChanged();
}

void Model::setProgress(double progress) {
    progress_ = progress;
    emit progressChanged();
}

void Model::setStatus(std::string status) {
    status_ = std::move(status);
    emit statusChanged();
}

void Model::setError(std::optional<std::string> error) {
    error_ = std::move(error);
    emit errorChanged();
}

void Model::setFolders(std::vector<std::filesystem::path> folders) {
    folders_ = std::move(folders);
    emit foldersChanged();
}

void Model::setFolderMode(bool folderMode) {
    folderMode_ = folderMode;
    emit folderModeChanged();
}

void Model::setLastReport(std::optional<SyncRunReport> report) {
    lastReport_ = std::move(report);
    emit lastReportChanged();
}

} // namespace quenlar
