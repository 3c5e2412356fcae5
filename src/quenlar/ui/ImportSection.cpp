/*
 * Builds the start page once, in the constructor: a heading row, a row of two tiles and a closing
 * note, stacked in one column. Both tiles come from the same helper, which ties a click to a Model
 * member function and hands that function to the ContentView. The section keeps only a reference
 * to the view, so the view has to outlive it. Whether the tiles take clicks follows Model::busy(),
 * read once at the end of construction and again after each busyChanged.
 */
#include "quenlar/ui/ImportSection.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QVBoxLayout>

#include "quenlar/model/Model.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/ContentView.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

constexpr int sectionTopPadding = 14;
constexpr int sectionSpacing = 24;
constexpr int tileSpacing = 18;
constexpr int tilePadding = 28;
constexpr int tileMinimumHeight = 245;
constexpr int titleGap = 35;
constexpr int subtitleGap = 9;
constexpr int ruleGap = 23;

} // namespace

// Reads the left margin only, while the constructor sets the right one from its own value. One
// number describes both sides as long as the shadow's left and right margins are equal.
int ImportSection::sideOverhang() {
    return AtelvoTile::shadowMargins().left();
}

ImportSection::ImportSection(ContentView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("importSection");
    auto* column = new QVBoxLayout(this);
    // The tiles' shadows reach into the side margins; everything else lines
    // up with the column.
    column->setContentsMargins(sideOverhang(), sectionTopPadding, AtelvoTile::shadowMargins().right(), 0);
    column->setSpacing(sectionSpacing);

    auto* heading = new QHBoxLayout();
    // Kept in a variable because the eyebrow is aligned to the baseline of this same font; a
    // change to one use alone would put the two texts on different lines.
    const QFont headingFont = Atelvo::font(29, QFont::Medium, Atelvo::Design::serif, -0.5);
    QLabel* title = plainLabel(tr("Import Your Sources"), headingFont, Atelvo::ink());
    title->setObjectName("heading");
    heading->addWidget(title, 0, Qt::AlignBottom);
    heading->addStretch(1);
    auto* eyebrow = new AtelvoEyebrow(QStringLiteral("01 / MEDIA"));
    alignBaselineWith(eyebrow, headingFont);
    heading->addWidget(eyebrow, 0, Qt::AlignBottom);
    column->addLayout(heading);

    // The tile comes back without a parent; the loop below adopts it.
    xmlTile_ = importTile(tr("XML Timeline"), tr("Continue a project from DaVinci Resolve."),
                          QStringLiteral("FCP 7 XML V5"), "rectangle.stack",
                          QKeySequence(Qt::CTRL | Qt::Key_O), &Model::importXML);
    xmlTile_->setObjectName("importXMLTile");
    foldersTile_ = importTile(tr("Media Folders"), tr("Add your camera footage and audio recordings."),
                              QStringLiteral("CAMERAS + RECORDER"), "folder",
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &Model::importFolders);
    foldersTile_->setObjectName("importFoldersTile");
    // The row places the tiles' panels 18 apart; their shadows overlap.
    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(tileSpacing);
    for (AtelvoTile* tile : {xmlTile_, foldersTile_}) {
        // addItem() takes a bare layout item and, unlike addWidget(), gives the widget no parent,
        // so it is set by hand.
        tile->setParent(this);
        tiles->addItem(new OverhangItem(tile, AtelvoTile::shadowMargins()));
        // The item just added has index count() - 1, so 0 and then 1. Equal stretches, together
        // with the ignored width hints set in importTile(), give both tiles the same width.
        tiles->setStretch(tiles->count() - 1, 1);
    }
    column->addLayout(tiles);

    auto* note = new QHBoxLayout();
    note->setSpacing(7);
    auto* lock = new SymbolView(12);
    lock->setSymbol("lock.shield", Atelvo::accent());
    note->addWidget(lock, 0, Qt::AlignVCenter);
    note->addWidget(plainLabel(tr("Processed locally. Your files stay on this computer."), Atelvo::font(12),
                               Atelvo::muted()),
                    0, Qt::AlignVCenter);
    note->addStretch(1);
    column->addLayout(note);

    Model& model = view_.model();
    // `model` is itself a reference, so the capture refers to the Model and stays valid after the
    // constructor returns. With `this` as context, the connection ends with the section.
    auto refresh = [this, &model] {
        xmlTile_->setEnabled(!model.busy());
        foldersTile_->setEnabled(!model.busy());
    };
    connect(&model, &Model::busyChanged, this, refresh);
    // The signal reports later changes only; a section built while a job runs gets its disabled
    // tiles from this call.
    refresh();
}

// Fills the tile through nested layouts, whose widgets become the tile's children when each row is
// added to its column. The loop that makes the children ignore the mouse therefore has to stay
// after the last addLayout(): a widget added later would take clicks away from the tile.
AtelvoTile* ImportSection::importTile(const QString& title, const QString& subtitle, const QString& detail,
                                      const QString& symbol, const QKeySequence& shortcut,
                                      void (Model::*command)()) {
    auto* tile = new AtelvoTile();
    tile->setAccessibleName(tr("Import ") + title);
    tile->setAccessibleDescription(subtitle);
    // Equal shares of the row, whatever the texts.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tile->setSizePolicy(policy);
    // The minimum is meant for the visible panel, and the widget also holds its shadow. With
    // margins of 10 above and 30 below, the widget would be at least 285 high.
    tile->setMinimumHeight(tileMinimumHeight + AtelvoTile::shadowMargins().top() +
                           AtelvoTile::shadowMargins().bottom());
    connect(tile, &QAbstractButton::clicked, this, [this, command] { view_.runCommand(command); });

    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(tilePadding, tilePadding, tilePadding, tilePadding);
    column->setSpacing(0);

    auto* top = new QHBoxLayout();
    auto* icon = new SymbolView(31);
    icon->setSymbol(symbol, Atelvo::accent());
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addStretch(1);
    // Only shown: the shortcut belongs to the menu command.
    QLabel* keys = plainLabel(shortcut.toString(QKeySequence::NativeText),
                              Atelvo::font(12, QFont::Normal, Atelvo::Design::mono), Atelvo::muted());
    keys->setObjectName("shortcut");
    top->addWidget(keys, 0, Qt::AlignTop);
    column->addLayout(top);
    // This spacer takes up the spare height of a tall tile, which keeps the icon row at the top
    // and pushes the texts down. Its 35 is a preferred height, not a floor: an expanding spacer
    // may also shrink.
    column->addSpacerItem(new QSpacerItem(0, titleGap, QSizePolicy::Minimum, QSizePolicy::Expanding));

    QLabel* titleLabel =
        plainLabel(title, Atelvo::font(23, QFont::Medium, Atelvo::Design::sans, -0.5), Atelvo::ink(), true);
    titleLabel->setObjectName("title");
    column->addWidget(titleLabel);
    QLabel* subtitleLabel = plainLabel(subtitle, Atelvo::font(13), Atelvo::muted(), true);
    subtitleLabel->setObjectName("subtitle");
    // The column has no spacing of its own, so the gap to the title is the label's top margin.
    subtitleLabel->setContentsMargins(0, subtitleGap, 0, 0);
    column->addWidget(subtitleLabel);
    column->addSpacing(ruleGap);
    column->addWidget(new AtelvoRule());
    column->addSpacing(ruleGap);

    auto* bottom = new QHBoxLayout();
    auto* detailLabel = new AtelvoEyebrow(detail);
    detailLabel->setObjectName("detail");
    bottom->addWidget(detailLabel, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    auto* arrow = new SymbolView(16);
    arrow->setSymbol("arrow.up.right", Atelvo::ink());
    bottom->addWidget(arrow, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    // The whole tile is the button: its content takes no clicks or hovers.
    for (QWidget* child : tile->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return tile;
}

} // namespace quenlar
