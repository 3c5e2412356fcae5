#include "quenlar/ui/ContentView.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "quenlar/model/Model.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/PlainText.hpp"
#include "quenlar/ui/Preview.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/Sheets.hpp"

namespace quenlar {

namespace {

constexpr int columnMaxWidth = 1180;
constexpr int columnPadding = 32;
constexpr int columnSpacing = 28;

// The scrolling page: a column at most 1180 wide, centred, padded by 32 and
// aligned to the top.
class CentredColumn : public QWidget {
  public:
    CentredColumn() : layout_(new QVBoxLayout(this)) {
        layout_->setSpacing(columnSpacing);
        layout_->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    }
    void addPart(QWidget* part) { layout_->insertWidget(layout_->count() - stretchCount_, part); }
    void endWithStretch() {
        layout_->addStretch(1);
        stretchCount_ = 1;
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        const int side = std::max(columnPadding, (width() - columnMaxWidth) / 2);
        layout_->setContentsMargins(side, columnPadding, side, columnPadding);
        QWidget::resizeEvent(event);
    }

  private:
    QVBoxLayout* layout_;
    int stretchCount_ = 0;
};

// A part of the window that a later piece of the interface fills: named, and
// empty until then.
QWidget* emptyPart(const char* name) {
    auto* part = new QWidget();
    part->setObjectName(name);
    return part;
}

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
    auto* column = new CentredColumn();
    importSection_ = makeImportSection();
    projectCard_ = makeProjectCard();
    resultsSection_ = makeResultsSection();
    column->addPart(importSection_);
    column->addPart(projectCard_);
    column->addPart(resultsSection_);
    column->endWithStretch();
    scroll->setWidget(column);
    stack->addWidget(scroll, 1);

    statusBar_ = makeStatusBar();
    stack->addWidget(statusBar_);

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

QWidget* ContentView::makeToolbar() {
    return emptyPart("toolbar");
}

QWidget* ContentView::makeImportSection() {
    return emptyPart("importSection");
}

QWidget* ContentView::makeProjectCard() {
    return emptyPart("projectCard");
}

ResultsSection* ContentView::makeResultsSection() {
    auto* section = new ResultsSection(model_);
    connect(section, &ResultsSection::reviewRequested, this, &ContentView::showReview);
    return section;
}

// For now the bar shows the status line only.
QWidget* ContentView::makeStatusBar() {
    auto* bar = new QWidget();
    bar->setObjectName("statusBar");
    bar->setAutoFillBackground(true);
    QPalette colours = bar->palette();
    colours.setColor(QPalette::Window, Atelvo::panel());
    bar->setPalette(colours);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AtelvoRule());
    auto* row = new QHBoxLayout();
    row->setContentsMargins(32, 14, 32, 14);
    row->setSpacing(12);
    auto* status = new ElidedLabel(2);
    status->setObjectName("statusText");
    status->setFont(Atelvo::font(11));
    row->addWidget(status, 1);
    layout->addLayout(row);

    auto refresh = [this, status] {
        status->setFullText(model_.statusText());
        status->setToolTip(plainToolTip(model_.statusText()));
    };
    connect(&model_, &Model::statusChanged, status, refresh);
    refresh();
    return bar;
}

void ContentView::refreshColumn() {
    const bool project = model_.hasProject();
    importSection_->setVisible(!project);
    projectCard_->setVisible(project);
    resultsSection_->setVisible(!model_.results().empty());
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
