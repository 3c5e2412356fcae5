#include "quenlar/ui/ContentView.hpp"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "quenlar/model/Model.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/FocusKeeper.hpp"
#include "quenlar/ui/ImportSection.hpp"
#include "quenlar/ui/Preview.hpp"
#include "quenlar/ui/ProjectCard.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/Sheets.hpp"
#include "quenlar/ui/StatusBar.hpp"
#include "quenlar/ui/Toolbar.hpp"

namespace quenlar {

namespace {

constexpr int columnMaxWidth = 1180;
constexpr int columnPadding = 32;
constexpr int columnSpacing = 28;

// The scrolling page: a column at most 1180 wide, centred, padded by 32 and
// aligned to the top. `view` is the scroll view that shows it.
class CentredColumn : public QWidget {
  public:
    explicit CentredColumn(const QWidget* view) : view_(view), layout_(new QVBoxLayout(this)) {
        layout_->setSpacing(columnSpacing);
        layout_->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    }
    void addPart(QWidget* part) { layout_->insertWidget(layout_->count() - stretchCount_, part); }
    // A part that paints `overhang` beyond its share of the column on either
    // side, into the column's padding.
    void addPart(QWidget* part, int overhang) {
        part->setParent(this);
        layout_->insertItem(layout_->count() - stretchCount_,
                            new OverhangItem(part, QMargins(overhang, 0, overhang, 0)));
    }
    void endWithStretch() {
        layout_->addStretch(1);
        stretchCount_ = 1;
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // Centred in the whole view. A shown scroll bar takes its width from
        // the right padding, so that the column keeps its place under the
        // toolbar, and its width, whether the bar shows or not.
        const int side = std::max(columnPadding, (view_->width() - columnMaxWidth) / 2);
        const int bar = std::max(0, view_->width() - width());
        layout_->setContentsMargins(side, columnPadding, std::max(0, side - bar), columnPadding);
        QWidget::resizeEvent(event);
    }

  private:
    const QWidget* view_;
    QVBoxLayout* layout_;
    int stretchCount_ = 0;
};

// Keeps the control that has the focus on the page wholly in view, its ring
// and a little of what is around it included, whether the focus came from
// outside the page or moved within it. Focus from a press is left alone: the
// control is under the pointer, and scrolling would move it away before the
// release.
class FocusInView : public QObject {
  public:
    explicit FocusInView(QScrollArea* page) : QObject(page), page_(page) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType() ||
            static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
            return false;
        auto* control = static_cast<QWidget*>(watched);
        if (!page_->widget() || !page_->widget()->isAncestorOf(control))
            return false;
        show(control);
        // Again once the page has laid itself out: the control may be new.
        QMetaObject::invokeMethod(
            this, [this, control = QPointer<QWidget>(control)] { show(control); }, Qt::QueuedConnection);
        return false;
    }

  private:
    static constexpr int margin = 16;

    void show(QWidget* control) {
        if (!control || !control->hasFocus())
            return;
        const QRect shown(control->mapTo(page_->widget(), QPoint(0, 0)), control->size());
        page_->ensureVisible(shown.center().x(), shown.center().y(), shown.width() / 2 + margin,
                             shown.height() / 2 + margin);
    }

    QScrollArea* page_;
};

} // namespace

ContentView::ContentView(Model& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("contentView");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    toolbar_ = makeToolbar();
    stack->addWidget(toolbar_);
    stack->addWidget(new AtelvoRule());

    auto* scroll = new QScrollArea();
    scroll->setObjectName("column");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    // No stop of Tab that shows nothing; a click on the page still lets the
    // keys scroll it.
    scroll->setFocusPolicy(Qt::ClickFocus);
    new FocusInView(scroll);
    auto* column = new CentredColumn(scroll);
    importSection_ = makeImportSection();
    projectCard_ = makeProjectCard();
    resultsSection_ = makeResultsSection();
    column->addPart(importSection_, ImportSection::sideOverhang());
    column->addPart(projectCard_);
    column->addPart(resultsSection_);
    column->endWithStretch();
    scroll->setWidget(column);
    stack->addWidget(scroll, 1);

    statusBar_ = makeStatusBar();
    stack->addWidget(statusBar_);
    focusKeeper_ = new FocusKeeper(*this, model_, *resultsSection_, *toolbar_->syncButton(), this);

    guide_ = makeGuide(this);
    connect(guide_, &QDialog::finished, this, [this] { showGuide_ = false; });
    about_ = makeAbout(this);
    connect(about_, &QDialog::finished, this, [this] { showAbout_ = false; });

    connect(&model_, &Model::projectChanged, this, &ContentView::refreshColumn);
    connect(&model_, &Model::resultsReset, this, &ContentView::refreshColumn);
    connect(&model_, &Model::resultAppended, this, &ContentView::refreshColumn);
    connect(&model_, &Model::errorChanged, this, &ContentView::refreshAlert);
    refreshColumn();
    refreshAlert();
}

Toolbar* ContentView::makeToolbar() {
    return new Toolbar(*this);
}

ImportSection* ContentView::makeImportSection() {
    return new ImportSection(*this);
}

ProjectCard* ContentView::makeProjectCard() {
    return new ProjectCard(*this);
}

ResultsSection* ContentView::makeResultsSection() {
    auto* section = new ResultsSection(model_);
    connect(section, &ResultsSection::reviewRequested, this, &ContentView::showReview);
    return section;
}

StatusBar* ContentView::makeStatusBar() {
    return new StatusBar(*this);
}

void ContentView::refreshColumn() {
    const bool project = model_.hasProject();
    importSection_->setVisible(!project);
    projectCard_->setVisible(project);
    resultsSection_->setVisible(!model_.results().empty());
    keepStatusBarLast();
}

void ContentView::keepStatusBarLast() {
    // Tab follows the window's reading order. Rows made after the window
    // join the end of its focus chain, behind the status bar, so the bar's
    // controls go back to the end.
    QWidget* last = window()->previousInFocusChain();
    for (QWidget* control : statusBar_->findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus) || control == last)
            continue;
        QWidget::setTabOrder(last, control);
        last = control;
    }
}

void ContentView::showGuide() {
    showGuide_ = true;
    guide_->open();
}

void ContentView::showAbout() {
    showAbout_ = true;
    about_->open();
}

void ContentView::showReview(const ClipResult& row) {
    if (review_)
        review_->reject();
    preview_ = row;
    review_ = new Preview(row, this);
    connect(review_, &QDialog::finished, this, [this, sheet = review_] {
        sheet->deleteLater();
        if (review_ != sheet)
            return;
        review_ = nullptr;
        preview_.reset();
    });
    review_->open();
}

void ContentView::commitPendingEdit() {
    resultsSection_->commitPendingEdits();
}

void ContentView::runCommand(void (Model::*command)()) {
    commitPendingEdit();
    const FocusKeeper::Place place = focusKeeper_->remember();
    (model_.*command)();
    focusKeeper_->restore(place);
}

void ContentView::refreshAlert() {
    if (!model_.error()) {
        if (alert_ && alert_->isVisible()) {
            closingAlert_ = true;
            alert_->done(QMessageBox::Ok);
            closingAlert_ = false;
        }
        return;
    }
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setObjectName("alert");
        alert_->setWindowModality(Qt::WindowModal);
        alert_->setWindowTitle(tr("Quenlar"));
        alert_->setIcon(QMessageBox::NoIcon);
        alert_->setTextFormat(Qt::PlainText);
        alert_->setStandardButtons(QMessageBox::Ok);
        QAbstractButton* ok = alert_->button(QMessageBox::Ok);
        ok->setText(tr("OK"));
        ok->setIcon(QIcon()); // the style's check mark would be the alert's only picture
        connect(alert_, &QDialog::finished, this, &ContentView::alertFinished);
    }
    alert_->setText(model_.errorText());
    if (!alert_->isVisible())
        alert_->open();
}

void ContentView::alertFinished() {
    if (closingAlert_)
        return;
    closingAlert_ = true;
    model_.clearError();
    closingAlert_ = false;
}

} // namespace quenlar
