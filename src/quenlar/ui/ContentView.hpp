#pragma once
// The one view of the main window: the toolbar, a rule, a scrolling column
// with the import section or the project card followed by the result rows,
// and the status bar; the sheets it opens; and the alert that shows every
// error of the model. It reads the model; it writes to it the review edits of
// the rows and the dismissal of the alert.

#include <QWidget>

#include <optional>

#include "quenlar/model/ClipResult.hpp"

class QMessageBox;
class QVBoxLayout;

namespace quenlar {

class FocusKeeper;
class ImportSection;
class Model;
class Preview;
class ProjectCard;
class ResultsSection;
class Sheet;
class StatusBar;
class Toolbar;

class ContentView : public QWidget {
    Q_OBJECT
  public:
    explicit ContentView(Model& model, QWidget* parent = nullptr);

    Model& model() const { return model_; }

    // The view state: the row under review, and whether the guide or the
    // about sheet is open.
    const std::optional<ClipResult>& preview() const { return preview_; }
    bool guideShown() const { return showGuide_; }
    bool aboutShown() const { return showAbout_; }

    Sheet* guide() const { return guide_; }
    Sheet* about() const { return about_; }
    // The alert once an error has been shown; none before.
    QMessageBox* alert() const { return alert_; }
    Toolbar* toolbar() const { return toolbar_; }
    ImportSection* importSection() const { return importSection_; }
    ProjectCard* projectCard() const { return projectCard_; }
    ResultsSection* resultsSection() const { return resultsSection_; }
    StatusBar* statusBar() const { return statusBar_; }
    // The open review sheet; none while `preview` is absent.
    Preview* review() const { return review_; }

    // Hands on an offset that is typed but not yet committed. Every command
    // runs it first, so that it works on what the user sees.
    void commitPendingEdit();
    // What every command control does: the pending edit, then `command`,
    // with the keyboard focus kept where the user was.
    void runCommand(void (Model::*command)());

  public slots:
    void showGuide();
    void showAbout();
    // Opens the audio review sheet for this copy of a row.
    void showReview(const quenlar::ClipResult& row);

  private:
    // The parts of the window; each is built once.
    Toolbar* makeToolbar();
    ImportSection* makeImportSection();
    ProjectCard* makeProjectCard();
    ResultsSection* makeResultsSection();
    StatusBar* makeStatusBar();

    // Which of the column's parts are shown.
    void refreshColumn();
    void keepStatusBarLast();
    void refreshAlert();
    void alertFinished();

    Model& model_;

    Toolbar* toolbar_ = nullptr;
    ImportSection* importSection_ = nullptr;
    ProjectCard* projectCard_ = nullptr;
    ResultsSection* resultsSection_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    Sheet* guide_ = nullptr;
    Sheet* about_ = nullptr;
    QMessageBox* alert_ = nullptr;
    Preview* review_ = nullptr;
    FocusKeeper* focusKeeper_ = nullptr;

    std::optional<ClipResult> preview_;
    bool showGuide_ = false;
    bool showAbout_ = false;
    // Set while the view itself closes the alert, so that closing does not
    // write to the model again.
    bool closingAlert_ = false;
};

} // namespace quenlar
