/*
 * Builds the window-modal sheets on one common frame. The constructor installs a column layout and
 * fixes the width, a builder fills the column from top to bottom and ends it with the closing
 * button, and the show event then measures the finished column and sets the height. Builders
 * return the sheet unshown, so the caller can still change it before showing it.
 */
#include "quenlar/ui/Sheets.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

// The builders are free functions without a class's own tr(), so this looks their texts up in the
// "ContentView" context. A translation has to be filed under that context; where there is none,
// the English text comes back as it is.
QString tr(const char* text) {
    return QCoreApplication::translate("ContentView", text);
}

QLabel* sheetTitle(const QString& text) {
    return plainLabel(text, Atelvo::font(30, QFont::Bold, Atelvo::Design::sans, -1), Atelvo::ink(), true);
}

} // namespace

// The column is installed on the sheet as its layout, so whatever is added to it becomes a child
// of the sheet and is deleted with it.
Sheet::Sheet(int width, int padding, int spacing, QWidget* parent)
    : QDialog(parent), column_(new QVBoxLayout(this)) {
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Atelvo::background());
    colours.setColor(QPalette::WindowText, Atelvo::ink());
    setPalette(colours);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    // Fixing the width also resizes the sheet at once, so width() already holds this value when
    // fitHeight() measures before the first showing.
    setFixedWidth(width);
}

// Call this after all other content, since the column grows downwards and anything added later
// would stand below the button. The stretch takes the spare width and so pushes the button to the
// trailing edge.
AtelvoButton* Sheet::addClosingButton(const QString& title) {
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* button = new AtelvoButton(title, true);
    button->setObjectName("closeButton");
    button->setDefault(true);
    row->addWidget(button, 0, Qt::AlignVCenter);
    column_->addLayout(row);
    // Accepting closes the sheet by hiding it. Nothing here sets delete-on-close, so the object
    // lives on until its parent or the caller deletes it.
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    return button;
}

// Activating first brings the layout up to date with content added since the last pass. The height
// includes the padding: a sheet 580 wide with a padding of 32 measures its texts at 580 - 64 =
// 516. The column needs at least one item whose height depends on its width, because a box layout
// without one answers -1.
void Sheet::fitHeight() {
    column_->activate();
    setFixedHeight(column_->totalHeightForWidth(width()));
}

// The height is set before the window appears and again at each showing, so content changed in
// between is measured too.
void Sheet::showEvent(QShowEvent* event) {
    fitHeight();
    QDialog::showEvent(event);
}

// The row has no parent yet; adding it to a sheet's column gives it an owner.
QWidget* guideRow(const QString& number, const QString& title, const QString& text) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* numberLabel = new QLabel(number);
    numberLabel->setTextFormat(Qt::PlainText);
    numberLabel->setFont(Atelvo::font(14, QFont::Normal, Atelvo::Design::mono));
    setTextColour(numberLabel, Atelvo::accent());
    // Aligned to the top so that the number stays beside the title however many lines the text
    // takes.
    layout->addWidget(numberLabel, 0, Qt::AlignTop);

    auto* words = new QVBoxLayout();
    words->setSpacing(6);
    words->addWidget(plainLabel(title, Atelvo::font(14, QFont::DemiBold), Atelvo::ink(), true));
    words->addWidget(plainLabel(text, Atelvo::font(12), Atelvo::muted(), true));
    layout->addLayout(words, 1);
    return row;
}

Sheet* makeGuide(QWidget* parent) {
    auto* sheet = new Sheet(580, 32, 21, parent);
    sheet->setObjectName("guide");
    sheet->setWindowTitle(tr("Quick Guide"));
    QVBoxLayout* column = sheet->column();
    column->addWidget(new AtelvoEyebrow("Quenlar / Quick Guide"));
    column->addWidget(sheetTitle(tr("Quick Guide")));
    column->addWidget(guideRow("01", "Import Your Sources",
                               "Import an FCP 7 XML V5 timeline or select your camera and recorder folders. "
                               "Locate any missing media before syncing."));
    column->addWidget(
        guideRow("02", "Sync Your Sources",
                 "Click Sync. Deep recovery runs automatically, and detected reference tracks stay fixed."));
    column->addWidget(
        guideRow("03", "Review and Export",
                 "Listen to matches, adjust offsets, and confirm them. Export to a new XML file, "
                 "then check it in a duplicate of your project using your preferred editor."));
    QLabel* note =
        plainLabel(tr("Clips without confirmed matches are placed at the end. Remove transitions, "
                      "multicam clips, nested timelines, and retiming from the sync timeline. Position "
                      "adjustments do not replace speed correction for significant drift."),
                   Atelvo::font(11), Atelvo::muted(), true);
    note->setObjectName("guideNote");
    column->addWidget(note);
    sheet->addClosingButton(tr("Got It"));
    return sheet;
}

Sheet* makeAbout(QWidget* parent) {
    auto* sheet = new Sheet(460, 32, 18, parent);
    sheet->setObjectName("about");
    sheet->setWindowTitle(tr("About Quenlar"));
    QVBoxLayout* column = sheet->column();
    column->addWidget(new AtelvoMark(48));
    column->addWidget(sheetTitle(tr("Quenlar Atelvo")));
    // The version shown is this text, whatever the build says.
    auto* version = new AtelvoEyebrow("Version 1.3.0");
    version->setObjectName("aboutVersion");
    column->addWidget(version);
    column->addWidget(
        plainLabel(tr("Audio sync for multicamera workflows. Local processing, FCP 7 XML V5 import "
                      "and export, and manual match review."),
                   Atelvo::font(13), Atelvo::muted(), true));
    column->addWidget(
        plainLabel(tr("Import timelines and media for local syncing. Review the results and exported "
                      "project before using it in production."),
                   Atelvo::font(11), Atelvo::muted(), true));
    sheet->addClosingButton(tr("Close"));
    return sheet;
}

} // namespace quenlar
