/*
 * Builds the project summary once in the constructor, then refills the same widgets in refresh(),
 * which reads everything afresh from the model. Four model signals lead to refresh(), and so does
 * the return of the window to the front, seen through an event filter that showEvent() puts on the
 * top-level window. The card never changes the project itself; its one button hands a command to
 * the view.
 */
#include "quenlar/ui/ProjectCard.hpp"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "quenlar/model/Model.hpp"
#include "quenlar/model/ReferenceNames.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/ContentView.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

constexpr int cardSpacing = 20;
constexpr int headerSpacing = 18;
constexpr int titleSpacing = 7;
constexpr int metricsSpacing = 28;
constexpr int referenceSpacing = 12;

QString decimal(qsizetype count) {
    return QString::number(count);
}

} // namespace

// --- metric --------------------------------------------------------------------

ProjectMetric::ProjectMetric(const QString& caption, QWidget* parent)
    : QWidget(parent),
      count_(plainLabel({}, Atelvo::font(19, QFont::Medium, Atelvo::Design::mono), Atelvo::ink())),
      caption_(plainLabel(caption, Atelvo::font(12), Atelvo::muted())) {
    setObjectName("projectMetric");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(count_, 0, Qt::AlignBottom);
    // The number is set at size 19 and the caption at 12, so bottom alignment alone would line up
    // the label boxes and not the text in them.
    alignBaselineWith(caption_, count_->font());
    row->addWidget(caption_, 0, Qt::AlignBottom);
}

void ProjectMetric::setCount(qsizetype count) {
    // The label must be set before the accessible name, because text() reads the labels back. A
    // count of 3 over the caption "clips" gives "3 clips".
    count_->setText(decimal(count));
    // One element for assistive technology, as it reads.
    setAccessibleName(text());
}

QString ProjectMetric::text() const {
    return count_->text() + QLatin1Char(' ') + caption_->text();
}

// --- card ------------------------------------------------------------------------

ProjectMetric* ProjectCard::projectMetric(const QString& caption) {
    // Made without a parent, like the card's other child widgets; the layout it is put into gives
    // it one.
    return new ProjectMetric(caption);
}

ProjectCard::ProjectCard(ContentView& view, QWidget* parent)
    : AtelvoCard(parent), view_(view), modeIcon_(new SymbolView(25)), mode_(new AtelvoEyebrow()),
      name_(new ElidedLabel(2)),
      frameRate_(plainLabel({}, Atelvo::font(12, QFont::Normal, Atelvo::Design::mono), Atelvo::muted())),
      clips_(projectMetric(tr("clips"))), videoTracks_(projectMetric(tr("video tracks"))),
      audioGroups_(projectMetric(tr("audio groups"))), folders_(new SymbolLabel(Atelvo::font(12))),
      reference_(new SymbolLabel(Atelvo::font(11, QFont::Medium, Atelvo::Design::mono))),
      referenceNames_(new ElidedLabel(2)), missingRow_(new QWidget()),
      missing_(new SymbolLabel(Atelvo::font(12))), locate_(new AtelvoButton(tr("Locate Media…"))) {
    setObjectName("projectCard");
    QVBoxLayout* column = contentLayout();
    column->setSpacing(cardSpacing);

    auto* header = new QHBoxLayout();
    header->setSpacing(headerSpacing);
    modeIcon_->setObjectName("modeIcon");
    modeIcon_->setWell(Atelvo::elevated(), 12, 14);
    header->addWidget(modeIcon_, 0, Qt::AlignTop);
    auto* title = new QVBoxLayout();
    title->setSpacing(titleSpacing);
    mode_->setObjectName("mode");
    title->addWidget(mode_);
    name_->setObjectName("projectName");
    name_->setFont(Atelvo::font(22, QFont::DemiBold, Atelvo::Design::sans, -0.4));
    title->addWidget(name_);
    header->addLayout(title);
    header->addStretch(1);
    frameRate_->setObjectName("frameRate");
    frameRate_->setContentsMargins(0, 5, 0, 0);
    header->addWidget(frameRate_, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(metricsSpacing);
    for (ProjectMetric* metric : {clips_, videoTracks_, audioGroups_})
        metrics->addWidget(metric, 0, Qt::AlignVCenter);
    metrics->addStretch(1);
    folders_->setObjectName("folders");
    metrics->addWidget(folders_, 0, Qt::AlignVCenter);
    column->addLayout(metrics);

    column->addWidget(new AtelvoRule());

    auto* reference = new QHBoxLayout();
    reference->setSpacing(referenceSpacing);
    reference_->setObjectName("referenceLabel");
    reference->addWidget(reference_, 0, Qt::AlignTop);
    referenceNames_->setObjectName("referenceNames");
    referenceNames_->setFont(Atelvo::font(12));
    setTextColour(referenceNames_, Atelvo::muted());
    reference->addWidget(referenceNames_, 1, Qt::AlignTop);
    column->addLayout(reference);

    missingRow_->setObjectName("missingRow");
    auto* missing = new QHBoxLayout(missingRow_);
    missing->setContentsMargins(0, 0, 0, 0);
    missing_->setObjectName("missingFiles");
    missing->addWidget(missing_, 0, Qt::AlignVCenter);
    missing->addStretch(1);
    locate_->setObjectName("locateMedia");
    // Runs through the view, as the menu commands do, and not straight on the model.
    connect(locate_, &QPushButton::clicked, this, [this] { view_.runCommand(&Model::relink); });
    missing->addWidget(locate_, 0, Qt::AlignVCenter);
    column->addWidget(missingRow_);

    Model& model = view_.model();
    connect(&model, &Model::projectChanged, this, &ProjectCard::refresh);
    connect(&model, &Model::foldersChanged, this, &ProjectCard::refresh);
    connect(&model, &Model::folderModeChanged, this, &ProjectCard::refresh);
    connect(&model, &Model::busyChanged, this, &ProjectCard::refresh);
    // Fills the card at once when a project is already loaded. Without one this call does nothing
    // and the first signal that finds a project fills it.
    refresh();
}

// The window is looked up on each show and not in the constructor, because the card may be built
// before it stands in its final window. Shown again in the same window, it leaves the filter as it
// is.
void ProjectCard::showEvent(QShowEvent* event) {
    AtelvoCard::showEvent(event);
    if (watchedWindow_ == window())
        return;
    // The pointer is a QPointer, so it is null both before the first show and after the old window
    // has been destroyed; in either case there is no filter to take off.
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
}

// ActivationChange comes when the window gains activation and also when it loses it, so
// isActiveWindow() picks out the gain. The event always goes on to the base class: the card only
// listens and holds nothing back from the window.
bool ProjectCard::eventFilter(QObject* watched, QEvent* event) {
    // Back in the window, the user may have moved files meanwhile.
    if (watched == watchedWindow_ && event->type() == QEvent::ActivationChange &&
        watchedWindow_->isActiveWindow())
        refresh();
    return AtelvoCard::eventFilter(watched, event);
}

// Safe to call at any time and as often as needed, since it sets every value again instead of
// adjusting the last one. It also asks the disk for missing files, so it costs more than a
// repaint.
void ProjectCard::refresh() {
    const Model& model = view_.model();
    // Without a project the function stops here, and the widgets keep what they showed last.
    const std::shared_ptr<const brevlund::XMLSyncProject>& project = model.project();
    if (!project)
        return;
    const bool busy = model.busy();

    modeIcon_->setSymbol(model.folderMode() ? "folder" : "rectangle.stack", Atelvo::accent());
    mode_->setText(model.folderMode() ? tr("MEDIA FOLDERS") : tr("TIMELINE XML"));
    const QString name = QString::fromStdString(project->name());
    name_->setFullText(name);
    name_->setToolTip(plainToolTip(name));
    frameRate_->setText(QString::fromStdString(project->frameRate().label()) + QStringLiteral(" fps"));

    clips_->setCount(static_cast<qsizetype>(project->cameraClips().size()));
    videoTracks_->setCount(static_cast<qsizetype>(project->videoTrackCount()));
    audioGroups_->setCount(static_cast<qsizetype>(project->audioTrackGroups().size()));

    const std::vector<std::filesystem::path>& folders = model.folders();
    folders_->setVisible(!folders.empty());
    // Paths are bytes in the file system's encoding, so they are decoded with decodeName() and not
    // with fromStdString(), which takes UTF-8 as the project name does.
    QStringList paths;
    for (const std::filesystem::path& folder : folders)
        paths.append(QFile::decodeName(folder.c_str()));
    // The label gives the number and the tooltip the places: two chosen folders read "2 folders",
    // with both paths below each other in the tooltip. With none chosen the text is still set, but
    // the label is hidden.
    folders_->set("folder", decimal(static_cast<qsizetype>(folders.size())) + tr(" folders"),
                  Atelvo::muted());
    folders_->setToolTip(plainToolTip(paths.join(QLatin1Char('\n'))));

    reference_->set("lock.fill", model.referenceLabelText(), Atelvo::accent());
    referenceNames_->setFullText(QString::fromStdString(referenceFileNames(*project)));

    // One look at the disk per refresh.
    const std::vector<std::filesystem::path> missing = project->missingFiles();
    // The button sits inside this row, so hiding the row takes away the text and the way to locate
    // media together.
    missingRow_->setVisible(!missing.empty());
    missing_->set("exclamationmark.triangle",
                  decimal(static_cast<qsizetype>(missing.size())) + tr(" unavailable files"),
                  Atelvo::warning());
    // Locating media waits while the model is busy. busyChanged leads back here, which turns the
    // button on again after the run.
    locate_->setEnabled(!busy);
}

} // namespace quenlar
