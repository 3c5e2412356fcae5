/*
 * Lays out the strip once and afterwards only shows, hides and refills its parts. Everything that
 * changes is set in refresh(), which reads the whole state from the model, so the order in which
 * the model's signals arrive does not matter. The buttons send their commands through the content
 * view, whose reference must outlive the strip.
 */
#include "quenlar/ui/StatusBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "quenlar/model/Model.hpp"
#include "quenlar/model/ProgressText.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/ContentView.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

// The bar counts in whole numbers while the progress is a fraction, so one step is a tenth of a
// percent.
constexpr int progressSteps = 1000;
constexpr int progressHeight = 4;
constexpr int iconSize = 14;

// A thin accent bar on a faint track along the bar's top edge.
class EdgeProgress : public QProgressBar {
  public:
    EdgeProgress() {
        setRange(0, progressSteps);
        setTextVisible(false);
        setFixedHeight(progressHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    // The conversion to double comes before the division, which would otherwise drop the fraction:
    // value 250 in the range 0 to 1000 gives 0.25 and fills 200 of 800 pixels. The lower bound of
    // 1 keeps an empty range from dividing by zero.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Atelvo::line());
        const double done = static_cast<double>(value() - minimum()) / std::max(1, maximum() - minimum());
        painter.fillRect(QRectF(0, 0, width() * done, height()), Atelvo::accent());
    }
};

} // namespace

StatusBar::StatusBar(ContentView& view, QWidget* parent)
    : QWidget(parent), view_(view), progress_(new EdgeProgress()), rule_(new AtelvoRule()),
      icon_(new SymbolView(iconSize)), text_(new ElidedLabel(2)),
      percent_(plainLabel({}, Atelvo::font(10, QFont::Normal, Atelvo::Design::mono), Atelvo::ink())),
      stop_(new AtelvoButton(tr("Stop"))), diagnostics_(new AtelvoButton(tr("Diagnostics…"))) {
    setObjectName("statusBar");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Atelvo::panel());
    setPalette(colours);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The edge keeps the progress bar's height when it shows the rule, so
    // that nothing below it moves when a job starts or ends.
    auto* edge = new QWidget();
    edge->setFixedHeight(progressHeight);
    auto* edgeLayout = new QVBoxLayout(edge);
    edgeLayout->setContentsMargins(0, 0, 0, 0);
    edgeLayout->setSpacing(0);
    progress_->setObjectName("progress");
    progress_->setAccessibleName(tr("Analysis Progress"));
    edgeLayout->addWidget(progress_);
    rule_->setObjectName("statusRule");
    edgeLayout->addWidget(rule_);
    // Holds the rule at the very top of the edge; without it the layout could centre the rule in
    // the spare height.
    edgeLayout->addStretch(1);
    stack->addWidget(edge);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(32, 14, 32, 14);
    row->setSpacing(12);
    icon_->setObjectName("statusIcon");
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    text_->setObjectName("statusText");
    text_->setFont(Atelvo::font(11));
    // The text alone stretches, so it takes the room that hidden buttons and the percentage give
    // up.
    row->addWidget(text_, 1, Qt::AlignVCenter);
    percent_->setObjectName("percent");
    row->addWidget(percent_, 0, Qt::AlignVCenter);
    stop_->setObjectName("stopButton");
    connect(stop_, &QPushButton::clicked, this, [this] { view_.runCommand(&Model::stop); });
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    diagnostics_->setObjectName("diagnosticsButton");
    connect(diagnostics_, &QPushButton::clicked, this,
            [this] { view_.runCommand(&Model::exportDiagnostics); });
    row->addWidget(diagnostics_, 0, Qt::AlignVCenter);
    // As tall with or without a button, for the same reason.
    row->addStrut(stop_->sizeHint().height());
    stack->addLayout(row);

    Model& model = view_.model();
    // Each signal leads to the same full refresh, so a new kind of state needs only its signal
    // here and its line there.
    connect(&model, &Model::busyChanged, this, &StatusBar::refresh);
    connect(&model, &Model::progressChanged, this, &StatusBar::refresh);
    connect(&model, &Model::statusChanged, this, &StatusBar::refresh);
    connect(&model, &Model::lastReportChanged, this, &StatusBar::refresh);
    // The signals tell only of changes, so the state the model already has is read once here.
    refresh();
}

void StatusBar::refresh() {
    const Model& model = view_.model();
    const bool busy = model.busy();
    const double progress = clampedProgress(model.progress());
    progress_->setVisible(busy);
    // Rounded to the nearest step: 0.3746 becomes 374.6 and then 375, where a plain cast would
    // give 374.
    progress_->setValue(static_cast<int>(std::lround(progress * progressSteps)));
    // The exact opposite of the progress bar's visibility, so that the edge shows one of the two
    // at any time.
    rule_->setVisible(!busy);
    icon_->setSymbol(busy ? "waveform" : "circle.inset.filled", Atelvo::accent());
    text_->setFullText(model.statusText());
    text_->setToolTip(plainToolTip(model.statusText()));
    percent_->setVisible(busy);
    percent_->setText(QString::fromStdString(percentText(model.progress())));
    stop_->setVisible(busy);
    // Needs an idle model, so this button and Stop are never shown together; idle without a
    // report, neither is.
    diagnostics_->setVisible(!busy && model.hasReport());
}

} // namespace quenlar
