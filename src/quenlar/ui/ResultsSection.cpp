/*
 * Shows the model's results as a list of editable rows. Data flows one way: the model's signals
 * reach ResultsSection, which hands the matching result to ResultRow::display(), and a row's edits
 * go to the model by the row's id, not into the row's own copy. A row's position in the list is
 * its index in the model's results, and the refresh and append paths depend on that. Much of the
 * remaining code keeps long lists cheap, with remembered row heights and rows grouped in blocks.
 */
#include "quenlar/ui/ResultsSection.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/DisplayNote.hpp"
#include "quenlar/model/Model.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/FocusRing.hpp"
#include "quenlar/ui/OffsetField.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

constexpr int rowPadding = 16;
constexpr int rowLineSpacing = 13;
constexpr int firstLineSpacing = 12;
constexpr int secondLineSpacing = 18;
constexpr int blockSpacing = 5;
constexpr double rowRadius = 10;
constexpr int chipPadding = 6;
constexpr double chipRadius = 5;
constexpr int sectionSpacing = 10;
// A list of 100 rows makes four blocks, of 32, 32, 32 and 4 rows.
constexpr std::size_t blockSize = 32;

// The captions over the offset and the score.
QLabel* caption(const QString& text) {
    return plainLabel(text, Atelvo::font(10, QFont::Normal, Atelvo::Design::mono), Atelvo::muted());
}

// The track labels on a faint accent chip.
class TrackChip : public QLabel {
  public:
    TrackChip() {
        setTextFormat(Qt::PlainText);
        setFont(Atelvo::font(10, QFont::Medium, Atelvo::Design::mono));
        setTextColour(this, Atelvo::accent());
        setContentsMargins(chipPadding, chipPadding, chipPadding, chipPadding);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paintPanel(painter, QRectF(rect()), chipRadius, Atelvo::withOpacity(Atelvo::accent(), 0.08),
                   std::nullopt);
        // Ended by hand because QLabel opens a painter of its own on the same widget, and two may
        // not be active on it at once. The panel comes first so that the text lies on top.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// The include box, with the theme's focus ring around its box in place of
// the style's. The ring's room lies outside the box's share of the row.
class IncludeBox : public QCheckBox {
  public:
    IncludeBox() : focusRing_(new FocusRing(this)) {}

    // Adds the ring's margins to the style's size; paintEvent() takes the same margins off again,
    // so the box keeps its normal size and the ring has space around it.
    QSize sizeHint() const override { return QCheckBox::sizeHint().grownBy(FocusRing::room()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    // The whole widget takes clicks, the ring's margin included, and not only the area the style
    // would accept.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect = rect().marginsRemoved(FocusRing::room());
        // Clearing the focus state keeps the style from drawing its own focus mark next to the
        // ring.
        option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(QStyle::CE_CheckBox, option);
        // The ring goes around the indicator only, at the place where the style puts it inside the
        // reduced rectangle.
        const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        focusRing_->paint(painter, QRectF(box.marginsAdded(FocusRing::room())), boxRingRadius);
    }

  private:
    static constexpr double boxRingRadius = 5;

    FocusRing* focusRing_;
};

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString pathText(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

} // namespace

// --- one row -------------------------------------------------------------------

ResultRow::ResultRow(Model& model, QWidget* parent)
    : QWidget(parent), model_(model), include_(new IncludeBox()), trackChip_(new TrackChip()),
      name_(new ElidedLabel(1)),
      sourceRange_(plainLabel({}, Atelvo::font(10, QFont::Normal, Atelvo::Design::mono), Atelvo::muted())),
      status_(new SymbolLabel(Atelvo::font(11, QFont::Medium))), note_(new ElidedLabel(3)),
      offset_(new OffsetField()),
      score_(plainLabel({}, Atelvo::font(13, QFont::Normal, Atelvo::Design::mono), Atelvo::ink())),
      play_(new AtelvoButton()), confirm_(new AtelvoButton(tr("Confirm"))) {
    setObjectName("resultRow");
    setTextColour(this, Atelvo::ink());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Empties the height cache before a layout can ask for a height.
    forgetHeights();

    // The row lays out its content itself (resizeEvent) and remembers the
    // heights the list asks for, so that laying out a long list does not lay
    // out every row again.
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    column->setSpacing(rowLineSpacing);

    // First line: include, tracks, identity, and whether the clip is ready.
    auto* first = new QHBoxLayout();
    first->setSpacing(firstLineSpacing);
    include_->setObjectName("include");
    include_->setAccessibleName(tr("Include in Alignment"));
    // The check mark in the accent, as a tinted control.
    QPalette tint = include_->palette();
    // The disabled colours are left alone, so a box that cannot be used does not show the accent.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        tint.setColor(group, QPalette::Text, Atelvo::accent());
    include_->setPalette(tint);
    // The signal is clicked and not toggled: setChecked() in display() also emits toggled, which
    // would send the model's own values back to it as edits.
    connect(include_, &QCheckBox::clicked, this, &ResultRow::includeClicked);
    // The box enters the layout through addItem(), which unlike addWidget() does not set a parent,
    // so it is given one here.
    include_->setParent(content_);
    first->addItem(new OverhangItem(include_, FocusRing::room(), Qt::AlignTop));
    trackChip_->setObjectName("trackChip");
    first->addWidget(trackChip_, 0, Qt::AlignTop);
    auto* identity = new QVBoxLayout();
    identity->setSpacing(blockSpacing);
    name_->setObjectName("name");
    name_->setFont(Atelvo::font(12, QFont::DemiBold));
    identity->addWidget(name_);
    sourceRange_->setObjectName("sourceRange");
    identity->addWidget(sourceRange_);
    first->addLayout(identity);
    first->addStretch(1);
    status_->setObjectName("status");
    first->addWidget(status_, 0, Qt::AlignTop);
    column->addLayout(first);

    // Second line: the note, the offset, the score and the two actions.
    auto* second = new QHBoxLayout();
    second->setSpacing(secondLineSpacing);
    note_->setObjectName("note");
    note_->setFont(Atelvo::font(12));
    second->addWidget(note_, 1, Qt::AlignVCenter);

    auto* offsetBlock = new QVBoxLayout();
    offsetBlock->setSpacing(blockSpacing);
    offsetBlock->addWidget(caption(tr("OFFSET / SEC")));
    offset_->setObjectName("offset");
    // The id is read from row_ when the edit happens, so the edit goes to whichever result the row
    // shows by then.
    connect(offset_, &OffsetField::offsetEdited, this,
            [this](double offset) { model_.setOffset(row_.id, offset); });
    offsetBlock->addWidget(offset_);
    second->addLayout(offsetBlock);

    auto* scoreBlock = new QWidget();
    // A widget of its own, not a bare layout, so that the tooltip covers both the caption and the
    // number.
    scoreBlock->setObjectName("scoreBlock");
    scoreBlock->setToolTip(tr("Audio evidence score, not a probability."));
    auto* scoreColumn = new QVBoxLayout(scoreBlock);
    scoreColumn->setContentsMargins(0, 0, 0, 0);
    scoreColumn->setSpacing(blockSpacing);
    scoreColumn->addWidget(caption(tr("SCOR")), 0, Qt::AlignHCenter);
    score_->setObjectName("score");
    // As tall as the offset field, so that the captions and the values of the
    // two blocks line up.
    score_->setMinimumHeight(offset_->sizeHint().height());
    score_->setAlignment(Qt::AlignCenter);
    scoreColumn->addWidget(score_, 0, Qt::AlignHCenter);
    second->addWidget(scoreBlock, 0, Qt::AlignVCenter);

    play_->setObjectName("play");
    play_->setSymbol("play.fill");
    play_->setToolTip(tr("Compare the source audio with the reference"));
    // Hands out the row's copy of the result as it was last displayed.
    connect(play_, &QPushButton::clicked, this, [this] { emit reviewRequested(row_); });
    second->addWidget(play_, 0, Qt::AlignVCenter);

    confirm_->setObjectName("confirm");
    connect(confirm_, &QPushButton::clicked, this, [this] { model_.confirm(row_.id); });
    second->addWidget(confirm_, 0, Qt::AlignVCenter);
    column->addLayout(second);
}

// Puts one result into the widgets and is the only place where row_ changes. It can be called
// again for the same row at any time; what the user may do depends on the result and on whether
// the model is busy.
void ResultRow::display(const ClipResult& row, bool busy) {
    // Kept because the row's signal handlers and paintEvent() read it long after this call.
    row_ = row;
    const bool ready = row.isReady();
    const bool finiteOffset = std::isfinite(row.offset);
    const bool hasReference = row.recorderID.has_value();

    include_->setChecked(row.includeInXML);
    // A clip can be included only with a reference and a finite offset; NaN or an infinity
    // disables the box.
    include_->setEnabled(!busy && hasReference && finiteOffset);
    trackChip_->setText(text(row.trackLabel));

    const QString name = text(row.name);
    name_->setFullText(name);
    name_->setToolTip(plainToolTip(pathText(row.source)));
    sourceRange_->setText(
        QStringLiteral("Source %1–%2 sec")
            .arg(text(brevlund::fixedText(row.sourceIn, 2)), text(brevlund::fixedText(row.sourceOut, 2))));
    if (ready)
        status_->set("checkmark.circle", tr("Ready"), Atelvo::accent());
    else
        status_->set("exclamationmark.circle", tr("Needs Review"), Atelvo::warning());

    note_->setFullText(text(displayNote(row)));
    // The tooltip carries the result's own note, while the label shows what displayNote() makes of
    // it.
    note_->setToolTip(plainToolTip(text(row.note)));
    setTextColour(note_, ready ? Atelvo::muted() : Atelvo::warning());

    offset_->setOffset(row.offset);
    // Finiteness is not asked for here, unlike for the include box and Confirm: the field stays
    // open on a non-finite offset, so that a usable one can be typed.
    offset_->setEnabled(!busy && hasReference);
    score_->setText(text(brevlund::fixedText(row.correlation, 2)));

    play_->setAccessibleName(tr("Review audio: ") + name);
    // Review depends on the recorder value, while the include box, the offset and Confirm look at
    // recorderID.
    play_->setEnabled(!busy && row.recorder.has_value());
    // Confirm is offered only while the result is neither trusted nor reviewed and has a
    // reference.
    confirm_->setVisible(!row.trusted && !row.reviewed && hasReference);
    confirm_->setEnabled(!busy && finiteOffset);
    // The outline colour comes from row_ in paintEvent(), and changes to the child widgets need
    // not repaint the row itself.
    update();
}

// Finds the first control in reading order that can take the focus. While the model is busy all
// four are disabled and the answer is null, as it is while the row is not visible.
QWidget* ResultRow::firstControl() const {
    for (QWidget* control : std::initializer_list<QWidget*>{include_, offset_, play_, confirm_})
        if (control->isVisible() && control->isEnabled())
            return control;
    return nullptr;
}

// Counts on the model reporting an accepted edit through resultChanged before setIncluded()
// returns, because that is what renews row_ for the last line.
void ResultRow::includeClicked(bool checked) {
    model_.setIncluded(row_.id, checked);
    // A refused edit leaves the box as the row has it.
    include_->setChecked(row_.includeInXML);
}

// Layouts ask for the same few widths again and again, so a known width is answered without
// measuring the content.
int ResultRow::heightForWidth(int width) const {
    for (const auto& [cachedWidth, cachedHeight] : heights_)
        if (cachedWidth == width)
            return cachedHeight;
    const int height = content_->layout()->totalHeightForWidth(width);
    // Moves every entry back by one and brings the last to the front, where the new one overwrites
    // it: A, B, C becomes C, A, B and then N, A, B. A hit moves nothing, so the entry dropped is
    // the one measured longest ago.
    std::rotate(heights_.rbegin(), heights_.rbegin() + 1, heights_.rend());
    heights_.front() = {width, height};
    return height;
}

// The row has no layout of its own, so its size hints have to be passed on from the content.
QSize ResultRow::sizeHint() const {
    return content_->sizeHint();
}

QSize ResultRow::minimumSizeHint() const {
    return content_->minimumSizeHint();
}

void ResultRow::forgetHeights() {
    // Width -1 marks an unused slot.
    heights_.fill({-1, 0});
}

bool ResultRow::event(QEvent* event) {
    // The content asks for a new layout: its heights may have changed.
    if (event->type() == QEvent::LayoutRequest) {
        // Must come before updateGeometry(), which makes the surrounding layout ask for heights
        // again; it would otherwise get the old ones.
        forgetHeights();
        updateGeometry();
        content_->setGeometry(rect());
    }
    return QWidget::event(event);
}

void ResultRow::resizeEvent(QResizeEvent* event) {
    content_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void ResultRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A result that is not ready gets a faint warning outline, in line with its status text.
    const QColor outline = row_.isReady() ? Atelvo::line() : Atelvo::withOpacity(Atelvo::warning(), 0.3);
    paintPanel(painter, QRectF(rect()), rowRadius, Atelvo::panel(), outline);
}

// --- the list ------------------------------------------------------------------

ResultsSection::ResultsSection(Model& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QVBoxLayout(this)) {
    setObjectName("resultsSection");
    setAccessibleName(tr("Analyzed Clips"));
    layout_->setContentsMargins(0, 0, 0, 0);

    connect(&model_, &Model::resultsReset, this, &ResultsSection::rebuild);
    connect(&model_, &Model::resultAppended, this, &ResultsSection::insertRow);
    connect(&model_, &Model::resultChanged, this, &ResultsSection::refreshRow);
    // Each row's controls depend on the busy state, so all rows are displayed again when it
    // changes.
    connect(&model_, &Model::busyChanged, this, &ResultsSection::refreshAll);
    // Also needed for an empty model, since appendRow() relies on the list layout made here.
    rebuild();
}

void ResultsSection::rebuild() {
    // The new rows are laid out in a list of their own before it replaces the
    // old one, which goes as a whole: row by row, every change would lay out
    // the whole list again.
    QWidget* old = list_;
    list_ = new QWidget();
    list_->setObjectName("rows");
    listLayout_ = column(list_);
    lastBlock_ = nullptr;
    // Emptied before the old widgets go, so that no later refresh or commit reaches a row about to
    // be deleted. A count of zero also makes the next appendRow() open a new block.
    rows_.clear();
    rows_.reserve(model_.results().size());
    for (const ClipResult& result : model_.results())
        appendRow(result);
    if (old) {
        layout_->removeWidget(old);
        // Later: a row's own control may be what led to this reset.
        old->hide();
        old->deleteLater();
    }
    layout_->addWidget(list_);
}

QVBoxLayout* ResultsSection::column(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(sectionSpacing);
    return layout;
}

void ResultsSection::appendRow(const ClipResult& result) {
    // The rows stand in blocks, so that a change in one row lays out its
    // block and the short column of blocks rather than every row.
    if (rows_.size() % blockSize == 0) {
        // Reached at 0, 32, 64 rows and so on: the 33rd row opens the second block. The new block
        // is the one the following rows go into.
        lastBlock_ = new QWidget();
        listLayout_->addWidget(lastBlock_);
        column(lastBlock_);
    }
    auto* row = new ResultRow(model_);
    connect(row, &ResultRow::reviewRequested, this, &ResultsSection::reviewRequested);
    // Filled before it joins the block, so that its first height is measured with the real texts.
    row->display(result, model_.busy());
    lastBlock_->layout()->addWidget(row);
    // The position here has to equal the result's index in the model, as refreshRow() uses one
    // index for both.
    rows_.push_back(row);
}

// With five rows shown, index 5 and six results add one row. If the model already holds seven, the
// counts no longer fit and the whole list is built again.
void ResultsSection::insertRow(qsizetype index) {
    if (index < 0 || index >= static_cast<qsizetype>(model_.results().size()))
        return;
    // The model only appends; anything else is shown as a new list.
    if (index != static_cast<qsizetype>(rows_.size()) || model_.results().size() != rows_.size() + 1)
        return rebuild();
    appendRow(model_.results()[static_cast<std::size_t>(index)]);
}

void ResultsSection::refreshRow(qsizetype index) {
    // Checked against both lists, because the model may already hold more or fewer results than
    // there are rows.
    if (index < 0 || index >= static_cast<qsizetype>(rows_.size()) ||
        index >= static_cast<qsizetype>(model_.results().size()))
        return;
    rows_[static_cast<std::size_t>(index)]->display(model_.results()[static_cast<std::size_t>(index)],
                                                    model_.busy());
}

// Updates existing rows only; it neither adds nor removes any.
void ResultsSection::refreshAll() {
    for (qsizetype index = 0; index < static_cast<qsizetype>(rows_.size()); ++index)
        refreshRow(index);
}

// Has each offset field commit what is being typed. The loop counts on an edit coming back as a
// changed row and not as a reset, since rebuild() empties the vector being walked.
void ResultsSection::commitPendingEdits() {
    for (ResultRow* row : rows_)
        row->offsetField()->commit();
}

} // namespace quenlar
