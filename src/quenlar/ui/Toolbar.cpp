/*
 * Lays out the brand, the import menu, the guide button, the further actions and the two main
 * commands, then keeps them in step with the model. Model commands, from menus and buttons alike,
 * go through the content view's runCommand, while the guide and the about sheet are opened on the
 * view itself. The model's signals all end in refresh(), which derives visibility, enabling and
 * emphasis anew from the current state. The view is held by reference and must outlive the
 * toolbar.
 */
#include "quenlar/ui/Toolbar.hpp"

#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>

#include "quenlar/model/Model.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoIcons.hpp"
#include "quenlar/ui/ContentView.hpp"
#include "quenlar/ui/FocusRing.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

constexpr int emblemSize = 29;
constexpr int wordmarkSize = 17;
constexpr double wordmarkTracking = -0.8;

// The product's first letter on a thin ring; decoration beside the name.
class BrandEmblem : public QWidget {
  public:
    BrandEmblem() {
        setFixedSize(emblemSize, emblemSize);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(Atelvo::withOpacity(Atelvo::ink(), 0.72), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // A pen one pixel wide is centred on its path, so the ring is inset by half a pixel: in
        // the 29 pixel square it runs from 0.5 to 28.5 and its outer edge is not cut off.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        QFont letter = Atelvo::font(20, QFont::Medium, Atelvo::Design::serif);
        letter.setItalic(true);
        painter.setFont(letter);
        // Text is drawn in the pen's colour, so the pen must change between the ring and the
        // letter.
        painter.setPen(Atelvo::accent());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Q"));
    }
};

// "QUENLAR" as a bold and a regular run set directly after each other.
class Wordmark : public QWidget {
  public:
    // The size is fixed from the same fonts and advances that paintEvent uses, and the two must
    // change together. With advances of 52 and 33 the widget is 52 + 33 + 1 = 86 wide.
    Wordmark()
        : bold_(Atelvo::font(wordmarkSize, QFont::Bold, Atelvo::Design::sans, wordmarkTracking)),
          regular_(Atelvo::font(wordmarkSize, QFont::Normal, Atelvo::Design::sans, wordmarkTracking)) {
        // The letters are only painted, so assistive tools have no text to read but this name.
        setAccessibleName(QStringLiteral("QUENLAR"));
        const QFontMetrics boldMetrics(bold_), regularMetrics(regular_);
        setFixedSize(boldMetrics.horizontalAdvance(first) + regularMetrics.horizontalAdvance(rest) + 1,
                     std::max(boldMetrics.height(), regularMetrics.height()));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Both runs stand on the bold font's ascent; taking each font's own could set them at
        // different heights.
        const int baseline = QFontMetrics(bold_).ascent();
        painter.setFont(bold_);
        painter.drawText(QPoint(0, baseline), first);
        painter.setFont(regular_);
        painter.drawText(QPoint(QFontMetrics(bold_).horizontalAdvance(first), baseline), rest);
    }

  private:
    static inline const QString first = QStringLiteral("QUEN");
    static inline const QString rest = QStringLiteral("LAR");
    QFont bold_;
    QFont regular_;
};

// The emblem, wordmark and badge have no parent until the caller adds the returned row to an
// installed layout, which then owns them.
QHBoxLayout* brand() {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(new BrandEmblem(), 0, Qt::AlignVCenter);
    row->addWidget(new Wordmark(), 0, Qt::AlignVCenter);
    QLabel* badge = plainLabel(QStringLiteral("ATELVO"),
                               Atelvo::font(11, QFont::Medium, Atelvo::Design::mono, 2), Atelvo::muted());
    badge->setContentsMargins(2, 0, 0, 0);
    row->addWidget(badge, 0, Qt::AlignVCenter);
    return row;
}

constexpr double buttonRingRadius = 6;

// A frameless button of the toolbar, an icon or a menu that opens on press,
// with the theme's focus ring in place of the style's. The style would draw
// a menu's arrow in its corner like a stray mark; the label says enough.
class ToolbarButton : public QToolButton {
  public:
    // Without a menu this stays an ordinary button that reports clicks. With one, a press opens
    // the menu instead, so its commands belong on the menu's actions.
    explicit ToolbarButton(const char* name, QMenu* menu = nullptr) : focusRing_(new FocusRing(this)) {
        setObjectName(name);
        setAutoRaise(true);
        if (!menu)
            return;
        setPopupMode(QToolButton::InstantPopup);
        // setMenu does not take ownership, so the caller has to give the menu a parent.
        setMenu(menu);
        // The pointer may have left while the menu held it, and no leave
        // reaches the button then: it would stay raised.
        connect(menu, &QMenu::aboutToHide, this, &ToolbarButton::restAfterMenu, Qt::QueuedConnection);
    }

    // The style sets the label flush left and leaves the room that Qt adds
    // around the text (a space on each side) at the right; without it the
    // label has even margins.
    QSize sizeHint() const override {
        // Works on a copy, so repeated calls do not shrink the button further. With a space 4
        // pixels wide, a hint of 90 becomes 82; a button with only an icon keeps the style's size.
        QSize size = QToolButton::sizeHint();
        if (!text().isEmpty())
            size.rwidth() -= 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    // A key that pressedByKey takes ends here; the rest keep the tool button's usual handling.
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressedByKey(*this, *event))
            QToolButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Only the copy of the options handed to the style loses these flags: the arrow and the
        // style's focus frame are not drawn, but the menu still opens and the focus is still held.
        option.features &= ~QStyleOptionToolButton::HasMenu;
        option.state &= ~QStyle::State_HasFocus;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        // Painted last so that the button's own panel does not cover the ring.
        focusRing_->paint(painter, QRectF(rect()), buttonRingRadius);
    }

  private:
    void restAfterMenu() {
        // The real pointer position decides, since the under-mouse flag may be out of date. If the
        // pointer is still over the button, the flag stays and the button remains raised.
        if (!rect().contains(mapFromGlobal(QCursor::pos())))
            setAttribute(Qt::WA_UnderMouse, false);
        // Changing the attribute does not repaint by itself.
        update();
    }

    FocusRing* focusRing_;
};

} // namespace

// The menus are children of the toolbar, not of their buttons, and are deleted with it.
Toolbar::Toolbar(ContentView& view, QWidget* parent)
    : QWidget(parent), view_(view), import_(new ToolbarButton("importMenu", new QMenu(this))),
      guide_(new ToolbarButton("quickGuide")), more_(new ToolbarButton("moreActions", new QMenu(this))),
      sync_(new AtelvoButton(tr("Sync"), true)), export_(new AtelvoButton(tr("Export XML"), true)) {
    setObjectName("toolbar");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(14);
    row->setContentsMargins(32, 20, 32, 22);
    row->addLayout(brand());
    // Takes up the spare width, which keeps the brand at the leading edge and the controls at the
    // trailing one.
    row->addSpacerItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Makes a handler from a Model method that takes and returns nothing. The inner lambda copies
    // the method pointer, because it is called long after this helper has returned.
    auto command = [this](void (Model::*run)()) { return [this, run] { view_.runCommand(run); }; };

    import_->setText(tr("Import"));
    import_->setIcon(AtelvoIcons::icon("plus", Atelvo::ink(), 14));
    import_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QMenu* imports = import_->menu();
    imports->addAction(tr("Import XML Timeline…"), this, command(&Model::importXML))
        ->setObjectName("importXMLItem");
    imports->addAction(tr("Import Media Folders…"), this, command(&Model::importFolders))
        ->setObjectName("importFoldersItem");
    imports->addSeparator();
    imports->addAction(tr("Add Additional Media…"), this, command(&Model::chooseFolders))
        ->setObjectName("addMediaItem");
    row->addWidget(import_, 0, Qt::AlignVCenter);

    guide_->setIcon(AtelvoIcons::icon("questionmark.circle", Atelvo::muted(), 17));
    guide_->setIconSize(QSize(17, 17));
    guide_->setToolTip(tr("Quick Guide"));
    guide_->setAccessibleName(tr("Quick Guide"));
    connect(guide_, &QToolButton::clicked, &view_, &ContentView::showGuide);
    row->addWidget(guide_, 0, Qt::AlignVCenter);

    more_->setIcon(AtelvoIcons::icon("ellipsis", Atelvo::ink(), 18));
    more_->setIconSize(QSize(18, 18));
    more_->setMinimumHeight(24);
    more_->setAccessibleName(tr("More Actions"));
    QMenu* actions = more_->menu();
    actions->addAction(tr("About Quenlar"), &view_, &ContentView::showAbout)->setObjectName("aboutItem");
    // Saving the report works while a job runs, so this item is never disabled.
    exportDiagnostics_ =
        actions->addAction(tr("Export Diagnostics…"), this, command(&Model::exportDiagnostics));
    exportDiagnostics_->setObjectName("exportDiagnosticsItem");
    row->addWidget(more_, 0, Qt::AlignVCenter);

    sync_->setObjectName("syncButton");
    sync_->setSymbol("waveform.path");
    // This only writes the key in the platform's style, such as Ctrl+R; it binds nothing, so a
    // change of the shortcut has to be made here as well.
    sync_->setToolTip(tr("Sync with automatic deep recovery. ") +
                      QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText));
    connect(sync_, &QPushButton::clicked, this, command(&Model::run));
    row->addWidget(sync_, 0, Qt::AlignVCenter);

    export_->setObjectName("exportButton");
    export_->setSymbol("arrow.up.right");
    connect(export_, &QPushButton::clicked, this, command(&Model::exportXML));
    row->addWidget(export_, 0, Qt::AlignVCenter);
    // As tall before the first import as with the buttons, so that the page
    // below does not move when a project loads.
    row->addStrut(sync_->sizeHint().height());

    Model& model = view_.model();
    connect(&model, &Model::projectChanged, this, &Toolbar::refresh);
    connect(&model, &Model::busyChanged, this, &Toolbar::refresh);
    // Both result signals are needed because Export and the emphasis of Sync depend on whether
    // there are results: a reset can empty the list and the first appended row ends that.
    connect(&model, &Model::resultsReset, this, &Toolbar::refresh);
    connect(&model, &Model::resultAppended, this, &Toolbar::refresh);
    connect(&model, &Model::lastReportChanged, this, &Toolbar::refresh);
    refresh();
}

// Without a project, Import and Sync are hidden, while the guide and the further actions stay.
// Commands that start or change work are disabled during a job but not hidden, so the row keeps
// its order.
void Toolbar::refresh() {
    const Model& model = view_.model();
    const bool busy = model.busy();
    const bool rows = !model.results().empty();
    import_->setVisible(model.hasProject());
    // A disabled button does not open its menu, so the import actions need no state of their own.
    import_->setEnabled(!busy);
    // Hidden, not disabled, while there is no report to save.
    exportDiagnostics_->setVisible(model.hasReport());
    sync_->setVisible(model.hasProject());
    sync_->setEnabled(!busy);
    sync_->setText(busy ? tr("Syncing…") : tr("Sync"));
    // Emphasis follows the next step: Sync is primary until there are results, then yields to
    // Export, which appears at that moment.
    sync_->setPrimary(!rows);
    export_->setVisible(rows);
    export_->setEnabled(!busy);
}

} // namespace quenlar
