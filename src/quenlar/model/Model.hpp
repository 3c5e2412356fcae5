#pragma once
// The application's single view-model: the imported project, the result rows,
// the run state shown in the status bar, the chosen media folders and the
// report of the last analysis, and every user command. Qt Core only; lives on
// the main thread, and every field is read and written there. Every published
// field announces each assignment with its own change signal; the rows also
// announce appends and single-row changes so that a view need not rebuild
// every row.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevlund/decision/SyncDecision.hpp"
#include "brevlund/engine/SyncRunReport.hpp"
#include "brevlund/timeline/XMLSyncProject.hpp"
#include "quenlar/model/ClipResult.hpp"
#include "quenlar/model/ModelJob.hpp"
#include "quenlar/model/ModelServices.hpp"
#include "quenlar/model/Panels.hpp"

namespace quenlar {

class Model : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY projectChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool folderMode READ folderMode NOTIFY folderModeChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY lastReportChanged)
    Q_PROPERTY(QString referenceLabel READ referenceLabelText NOTIFY projectChanged)

  public:
    static constexpr const char* initialStatus = "Import an XML timeline or media folders.";
    static constexpr const char* stoppingStatus = "Stopping…";
    // How long quitting waits for a running job to stop.
    static constexpr std::chrono::milliseconds quitWaitBound{10'000};

    struct Options {
        ModelServices services;               // empty members: the real subsystems
        std::shared_ptr<Panels> panels;       // none: every panel answers Cancel
        std::filesystem::path cacheDirectory; // empty: defaultCacheDirectory()
    };

    explicit Model(Options options = {}, QObject* parent = nullptr);
    ~Model() override;

    // --- published state -----------------------------------------------------
    const std::shared_ptr<const brevlund::XMLSyncProject>& project() const { return project_; }
    bool hasProject() const { return project_ != nullptr; }
    const std::vector<ClipResult>& results() const { return results_; }
    bool busy() const { return busy_; }
    double progress() const { return progress_; }
    const std::string& status() const { return status_; }
    QString statusText() const { return QString::fromStdString(status_); }
    const std::optional<std::string>& error() const { return error_; }
    QString errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }
    const std::vector<std::filesystem::path>& folders() const { return folders_; }
    bool folderMode() const { return folderMode_; }
    const std::optional<brevlund::SyncRunReport>& lastReport() const { return lastReport_; }
    bool hasReport() const { return lastReport_.has_value(); }
    // The most recently started job; kept after it has ended.
    const std::shared_ptr<ModelJob>& job() const { return job_; }
    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    // "LOCKED REFERENCE · " and the project's reference track label.
    std::string referenceLabel() const;
    QString referenceLabelText() const { return QString::fromStdString(referenceLabel()); }

    // --- edits by the user interface ----------------------------------------
    // Replaces one row in place; out-of-range indexes are ignored.
    void updateResult(std::size_t index, ClipResult row);
    // The review edits of ClipResult on the row with this id, wherever it
    // stands now (runs append rows and exports reorder them). Each refuses
    // while busy or for an unknown id, and announces a change of the row.
    void setIncluded(const std::string& id, bool included);
    void setOffset(const std::string& id, double offset);
    void confirm(const std::string& id);
    // Dismissing the alert.
    void clearError();

    // --- commands (main thread; a refused command changes nothing) ----------
    void importXML();
    void chooseFolders();
    void exportXML();
    void exportDiagnostics();
    void run();
    void importFolders();
    void relink();
    // Cancels the last started job, if any, and says "Stopping…".
    void stop();
    // Ready rows first, each group in its previous order; one reset announcement.
    void organizeResults();

  public slots:
    // On the application's about-to-quit: cancels a running job and waits for
    // it, at most `quitWaitBound`, so that no worker outlives the application.
    void prepareToQuit();

  signals:
    void projectChanged();
    void resultsReset();
    void resultAppended(qsizetype index);
    void resultChanged(qsizetype index);
    void busyChanged();
    void progressChanged();
    void statusChanged();
    void errorChanged();
    void foldersChanged();
    void folderModeChanged();
    void lastReportChanged();
    // After the whole closing step of a job, on the main thread.
    void jobEnded();

  private:
    friend class SyncRunJob;
    friend class FolderImportJob;
    friend class RelinkJob;

    void setProject(std::shared_ptr<const brevlund::XMLSyncProject> project);
    void setResults(std::vector<ClipResult> rows);
    void appendResult(ClipResult row);
    void setBusy(bool busy);
    void setProgress(double progress);
    void setStatus(std::string status);
    void setError(std::optional<std::string> error);
    void setFolders(std::vector<std::filesystem::path> folders);
    void setFolderMode(bool folderMode);
    void setLastReport(std::optional<brevlund::SyncRunReport> report);

    // Applies `edit` to the row with `id` unless busy; announces the row when
    // `edit` says it changed it.
    template <class Edit> void editResult(const std::string& id, Edit edit);

    // Starts `work` on a worker thread as the new job; the previous handle is
    // replaced without being cancelled. jobEnded is announced on the main
    // thread after the work's own hops.
    void startJob(std::function<void()> work);

    // The endings of a sync run.
    void finish(std::optional<std::string> errorText);
    void stopped();
    void addUnanalysedRows(const std::string& reason);

    // The endings of a folder import.
    void setFolderProject(std::shared_ptr<const brevlund::XMLSyncProject> project,
                          const std::vector<std::string>& warnings);
    void finishFolderImport(const std::string& message);

    ModelServices services_;
    std::shared_ptr<Panels> panels_;
    std::filesystem::path cacheDirectory_;

    std::shared_ptr<const brevlund::XMLSyncProject> project_;
    std::vector<ClipResult> results_;
    bool busy_ = false;
    double progress_ = 0;
    std::string status_ = initialStatus;
    std::optional<std::string> error_;
    std::shared_ptr<ModelJob> job_;
    std::vector<std::filesystem::path> folders_;
    bool folderMode_ = false;
    std::optional<brevlund::SyncRunReport> lastReport_;
};

// Runs `write` with the model on the main thread, later, when the model still
// exists there; from any thread. Each call is one hop; hops run in the order
// they were posted from one thread.
void postToModel(const QPointer<Model>& model, std::function<void(Model&)> write);

} // namespace quenlar
