/*
 * Plays a row's picture, its source sound and the reference recording side by side, so that their
 * alignment can be judged by ear. Three players act as one: play() works out the window, seeks
 * them in turn, waits for a short timer and starts them together, and the first to reach its end
 * stops all three. A generation number guards this asynchronous path: play() and pause() raise it,
 * and a result carrying an older number starts nothing. pending_ holds a start waiting for its
 * timer, running_ the one being played, and disarm() clears both.
 */
#include "quenlar/ui/Preview.hpp"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>

#include <functional>

#include "quenlar/model/ReviewWindow.hpp"
#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoSwitch.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/PlainText.hpp"

namespace quenlar {

namespace {

constexpr int pictureWidth = 744;
constexpr int pictureHeight = 350;
constexpr double pictureRadius = 12;
constexpr int sheetPadding = 28;
constexpr int sheetSpacing = 20;
// The picture's frame is drawn outside it: the picture is a native window
// that nothing can be drawn over.
constexpr int frameWidth = 1;
// 744 for the picture, 2 for its frame and 56 for the padding make 802.
constexpr int sheetWidth = pictureWidth + 2 * frameWidth + 2 * sheetPadding;

// How long a player may take to load before its seek counts as failed, and
// how long the picture may take to show the frame it was sought to.
constexpr int loadLimitMs = 10'000;
constexpr int frameLimitMs = 2'000;

QString tr(const char* text) {
    return QCoreApplication::translate("Preview", text);
}

// decodeName() turns the path's native bytes into text, and fromLocalFile() keeps characters such
// as # or % part of the name instead of URL syntax.
QUrl fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(path.c_str()));
}

// Puts one player at a position and reports once whether it got there: when
// its media has loaded, is seekable and has no error, it is sought, and a
// player with a picture must then show a frame within the time limit.
// Positions set before the media has loaded are dropped, hence the wait.
class SeekStep : public QObject {
  public:
    // `frames` is null for a player whose picture does not matter. The object belongs to `parent`
    // and deletes itself after reporting, so callers keep no pointer to it.
    SeekStep(QMediaPlayer* player, qint64 position, QVideoSink* frames, std::function<void(bool)> done,
             QObject* parent)
        : QObject(parent), player_(player), position_(position), frames_(frames), done_(std::move(done)) {
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, &SeekStep::check);
        connect(player_, &QMediaPlayer::seekableChanged, this, &SeekStep::check);
        connect(player_, &QMediaPlayer::errorOccurred, this, [this] { finish(false); });
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] { finish(false); });
        deadline_.start(loadLimitMs);
        // Media that is already loaded sends no further signal, so one check is queued. Queued
        // rather than direct, it cannot call `done` from inside the constructor.
        QMetaObject::invokeMethod(this, &SeekStep::check, Qt::QueuedConnection);
    }

  private:
    // Runs again on each status or seekable change until the seek has been sent; sought_ keeps it
    // from being sent twice.
    void check() {
        if (finished_ || sought_)
            return;
        // An error raised before this step was connected is not signalled again, so it is looked
        // up here.
        if (player_->error() != QMediaPlayer::NoError)
            return finish(false);
        switch (player_->mediaStatus()) {
        case QMediaPlayer::NoMedia:
        case QMediaPlayer::InvalidMedia:
            return finish(false);
        case QMediaPlayer::LoadingMedia:
        case QMediaPlayer::StalledMedia:
        // Pausing a player at its end rewinds it; the seek waits for that.
        case QMediaPlayer::EndOfMedia:
            // Waiting is no failure: the next signal brings the check back, and the deadline ends
            // a wait that lasts too long.
            return;
        default:
            break;
        }
        if (!player_->isSeekable())
            return;
        sought_ = true;
        // A player already there ignores the seek and shows no new frame.
        // Before its first frame it may also never show one on its own, so
        // it is sent a millisecond on, which shows the same picture.
        const bool there = player_->position() == position_;
        const bool shown = frames_ && frames_->videoFrame().isValid();
        // For a target of 5000 with a video sink: a player at 5000 that shows a frame is done at
        // once, one at 5000 without a frame is sent to 5001, and one at 0 is sent to 5000. The
        // last two wait for a frame if the media has video.
        const bool awaitFrame = frames_ && player_->hasVideo() && !(there && shown);
        if (awaitFrame) {
            // Connected before the position is set, so that a frame arriving during that call is
            // not missed. Invalid frames carry no picture and do not count.
            connect(frames_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
                if (frame.isValid())
                    finish(true);
            });
            // Restarts the same timer, so the frame gets its own shorter limit in place of what
            // was left for loading.
            deadline_.start(frameLimitMs);
        }
        if (!there)
            player_->setPosition(position_);
        else if (awaitFrame)
            player_->setPosition(position_ + 1);
        if (!awaitFrame)
            finish(true);
    }

    // An error, the deadline and a frame can each lead here; the flag lets only the first one
    // report.
    void finish(bool finished) {
        if (finished_)
            return;
        finished_ = true;
        deadline_.stop();
        disconnect(player_, nullptr, this, nullptr);
        if (frames_)
            disconnect(frames_, nullptr, this, nullptr);
        // Deletion is deferred because this may be running inside a signal of the step's own
        // timer. The callback comes last, when the step is already disconnected, as it may start
        // the next step.
        deleteLater();
        done_(finished);
    }

    QMediaPlayer* player_;
    qint64 position_;
    QVideoSink* frames_;
    std::function<void(bool)> done_;
    QTimer deadline_;
    bool sought_ = false;
    bool finished_ = false;
};

// A rounded outline around the picture, dark inside so that the picture's
// rounded corners meet it cleanly.
class PictureFrame : public QWidget {
  public:
    explicit PictureFrame(QWidget* picture) {
        setFixedSize(pictureWidth + 2 * frameWidth, pictureHeight + 2 * frameWidth);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(frameWidth, frameWidth, frameWidth, frameWidth);
        layout->addWidget(picture);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The outer radius is 12 + 1, so that the frame's curve and the picture's share one
        // centre.
        paintPanel(painter, QRectF(rect()), pictureRadius + frameWidth, Qt::black, Atelvo::line());
    }
};

QString listeningText(bool cameraSound) {
    return cameraSound ? tr("Listening to the source's original audio.")
                       : tr("Listening to the reference, aligned with the source video.");
}

} // namespace

// Connects the signals before setUp() loads the media, so that status changes during loading find
// their handlers. `row` has been moved from by then; the body reads row_.
Preview::Preview(ClipResult row, QWidget* parent)
    : Sheet(sheetWidth, sheetPadding, sheetSpacing, parent), row_(std::move(row)),
      camera_(new QMediaPlayer(this)), scratch_(new QMediaPlayer(this)), recorder_(new QMediaPlayer(this)),
      scratchOutput_(new QAudioOutput(this)), recorderOutput_(new QAudioOutput(this)),
      picture_(new QVideoWidget()), playButton_(new AtelvoButton(tr("Play Comparison"), true)),
      listenSwitch_(new AtelvoSwitch(tr("Listen to Source"))),
      listening_(plainLabel(listeningText(false), Atelvo::font(12, QFont::Medium), Atelvo::accent(), true)),
      error_(new SymbolLabel(Atelvo::font(12))), startTimer_(new QTimer(this)), endTimer_(new QTimer(this)) {
    setObjectName("review");
    setWindowTitle(tr("Audio Review"));
    QVBoxLayout* column = this->column();

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(7);
    titles->addWidget(new AtelvoEyebrow(QString::fromStdString(row_.trackLabel)));
    titles->addWidget(plainLabel(
        tr("Audio Review"), Atelvo::font(26, QFont::Bold, Atelvo::Design::sans, -0.8), Atelvo::ink(), true));
    header->addLayout(titles);
    header->addStretch(1);
    auto* close = new AtelvoButton(tr("Close"));
    close->setObjectName("closeButton");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* fileName = new ElidedLabel(1);
    fileName->setObjectName("fileName");
    fileName->setFont(Atelvo::font(12));
    setTextColour(fileName, Atelvo::muted());
    fileName->setFullText(QFile::decodeName(row_.source.filename().c_str()));
    column->addWidget(fileName);

    picture_->setObjectName("picture");
    picture_->setFixedSize(pictureWidth, pictureHeight);
    // Playback follows the sheet's own controls only.
    picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(new PictureFrame(picture_));

    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    playButton_->setObjectName("playComparison");
    playButton_->setSymbol("play.fill");
    playButton_->setEnabled(false);
    connect(playButton_, &QPushButton::clicked, this, &Preview::play);
    controls->addWidget(playButton_, 0, Qt::AlignVCenter);
    auto* pauseButton = new AtelvoButton(tr("Pause"));
    pauseButton->setObjectName("pause");
    pauseButton->setSymbol("pause.fill");
    connect(pauseButton, &QPushButton::clicked, this, &Preview::pause);
    controls->addWidget(pauseButton, 0, Qt::AlignVCenter);
    listenSwitch_->setObjectName("listenToSource");
    connect(listenSwitch_, &QAbstractButton::toggled, this, &Preview::setCameraSound);
    controls->addWidget(listenSwitch_, 0, Qt::AlignVCenter);
    controls->addStretch(1);
    column->addLayout(controls);

    listening_->setObjectName("listening");
    column->addWidget(listening_);
    column->addWidget(plainLabel(
        tr("Switch audio sources to compare them. Adjust and confirm the offset in the results list."),
        Atelvo::font(11), Atelvo::muted(), true));
    error_->setObjectName("playError");
    error_->hide();
    column->addWidget(error_);

    startTimer_->setSingleShot(true);
    // Qt's default coarse timer may be off by 5%, which would be a second on a window of 20
    // seconds.
    startTimer_->setTimerType(Qt::PreciseTimer);
    startTimer_->setInterval(startDelayMs);
    connect(startTimer_, &QTimer::timeout, this, &Preview::startPlayers);
    endTimer_->setSingleShot(true);
    endTimer_->setTimerType(Qt::PreciseTimer);
    connect(endTimer_, &QTimer::timeout, this, &Preview::endPlayback);
    for (QMediaPlayer* player : {camera_, scratch_, recorder_}) {
        connect(player, &QMediaPlayer::positionChanged, this, [this, player] { checkEnd(player); });
        // Media can also reach its end outside a run, for example through a seek, hence the test
        // of running_.
        connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia && running_)
                endPlayback();
        });
    }

    setUp();
}

Preview::~Preview() = default;

void Preview::setUp() {
    // This player gets no audio output and stays silent; the source's sound comes from scratch_,
    // even when both open the same file.
    camera_->setVideoOutput(picture_);
    scratch_->setAudioOutput(scratchOutput_);
    recorder_->setAudioOutput(recorderOutput_);
    camera_->setSource(fileUrl(row_.videoSource.value_or(row_.source)));
    scratch_->setSource(fileUrl(row_.source));
    // Without a recorder this player has no media, and a seek on it fails at once, so play() ends
    // in an error instead of a start.
    if (row_.recorder)
        recorder_->setSource(fileUrl(*row_.recorder));
    // The reference is heard first.
    scratchOutput_->setMuted(true);
    recorderOutput_->setMuted(false);
    pauseAll();
    setReady(true);
}

// Cancels whatever was waiting or running, then gathers all positions before the first seek. The
// button stays disabled until the seeks have returned or the window turns out to be unusable.
// `start` is copied into each callback because this function returns long before they run.
void Preview::play() {
    Start start;
    start.generation = ++playbackGeneration_;
    disarm();
    pauseAll();
    setReady(false);

    const std::optional<ReviewWindow> window = reviewWindow(row_);
    if (!window) {
        setPlayError(tr(noOverlapText));
        setReady(true);
        return;
    }
    const auto picture = wholeMilliseconds(window->pictureStart);
    const auto source = wholeMilliseconds(window->start);
    const auto reference = wholeMilliseconds(window->referenceStart);
    const auto pictureEnd = wholeMilliseconds(window->pictureEnd);
    const auto sourceEnd = wholeMilliseconds(window->end);
    const auto referenceEnd = wholeMilliseconds(window->referenceEnd);
    // Converted from the unrounded difference, so that the rounding of the two ends does not add
    // up.
    const auto duration = wholeMilliseconds(window->end - window->start);
    if (!picture || !source || !reference || !pictureEnd || !sourceEnd || !referenceEnd || !duration) {
        setPlayError(tr(notPlayableText));
        setReady(true);
        return;
    }
    start.picture = *picture;
    start.source = *source;
    start.reference = *reference;
    start.pictureEnd = *pictureEnd;
    start.sourceEnd = *sourceEnd;
    start.referenceEnd = *referenceEnd;
    start.duration = *duration;

    // One seek after the other: the picture, the reference, the source.
    new SeekStep(
        camera_, start.picture, picture_->videoSink(),
        [this, start](bool pictureSought) {
            // The next seek runs even if this one failed. The results are carried along and joined
            // at the end, so that seeksReturned() is the one place that reports them and enables
            // the button again.
            new SeekStep(
                recorder_, start.reference, nullptr,
                [this, start, pictureSought](bool referenceSought) {
                    new SeekStep(
                        scratch_, start.source, nullptr,
                        [this, start, pictureSought, referenceSought](bool sourceSought) {
                            seeksReturned(start, pictureSought && referenceSought && sourceSought);
                        },
                        this);
                },
                this);
        },
        this);
}

void Preview::seeksReturned(const Start& start, bool finished) {
    // If play() took generation 5 and a pause made it 6 during the seeks, the result carrying 5
    // only enables the button. No error is shown, since the user gave up that start.
    if (start.generation != playbackGeneration_ || closed_) {
        setReady(true);
        return;
    }
    if (finished) {
        setPlayError(std::nullopt);
        // The start itself checks the generation again: a pause or the
        // closing in the meantime cancels it.
        pending_ = start;
        startTimer_->start();
    } else {
        setPlayError(tr(notPlayableText));
    }
    setReady(true);
}

void Preview::startPlayers() {
    if (!pending_ || pending_->generation != playbackGeneration_ || closed_)
        return;
    // Set before the players start, so that positions reported during play() are already held
    // against their ends.
    running_ = pending_;
    pending_.reset();
    camera_->play();
    scratch_->play();
    recorder_->play();
    // No player can be told where to stop, so the window's length is timed,
    // and positions passing their ends or a media end stop all three too.
    endTimer_->start(static_cast<int>(std::min<qint64>(running_->duration, std::numeric_limits<int>::max())));
    emit started();
}

void Preview::checkEnd(QMediaPlayer* player) {
    if (!running_)
        return;
    // The same moment lies at a different position in each file, so each player has its own end.
    // With ends of 12000, 12000 and 15500, the reference may run past 12000 without stopping
    // anything.
    const qint64 end = player == camera_    ? running_->pictureEnd
                       : player == scratch_ ? running_->sourceEnd
                                            : running_->referenceEnd;
    if (player->position() >= end)
        endPlayback();
}

// running_ is cleared before the players are paused, so that signals caused by pausing cannot end
// the same run twice and emit ended() again.
void Preview::endPlayback() {
    disarm();
    pauseAll();
    emit ended();
}

void Preview::pause() {
    // disarm() cannot reach seeks still under way, as pending_ is set only after them. The new
    // number is what makes their result void.
    ++playbackGeneration_;
    disarm();
    pauseAll();
}

// Works in whatever state the sheet is in: stopping an idle timer or resetting an empty start does
// nothing.
void Preview::disarm() {
    startTimer_->stop();
    endTimer_->stop();
    pending_.reset();
    running_.reset();
}

// Paused players keep their position and picture, whereas stop() would send them back to the
// beginning.
void Preview::pauseAll() {
    camera_->pause();
    scratch_->pause();
    recorder_->pause();
}

void Preview::setCameraSound(bool on) {
    // A call from code reaches setChecked() below, whose toggled signal leads back here;
    // cameraSound_ is already up to date by then, and this test ends the round.
    if (on == cameraSound_)
        return;
    cameraSound_ = on;
    // Both sounds run all the time and exactly one is muted, so switching needs no seek and the
    // players keep their positions.
    scratchOutput_->setMuted(!on);
    recorderOutput_->setMuted(on);
    listenSwitch_->setChecked(on);
    listening_->setText(listeningText(on));
}

void Preview::setReady(bool ready) {
    if (ready == ready_)
        return;
    ready_ = ready;
    playButton_->setEnabled(ready);
    emit readyChanged(ready);
}

// No text hides the message. Showing or hiding it changes the height the sheet needs, which is
// fitted again only while the sheet is visible.
void Preview::setPlayError(std::optional<QString> text) {
    playError_ = std::move(text);
    if (playError_)
        error_->set("exclamationmark.triangle", *playError_, Atelvo::warning());
    error_->setVisible(playError_.has_value());
    if (isVisible())
        fitHeight();
}

// QDialog's accept() and reject() both end here, so this is where playback is shut down, once.
// pause() voids a pending start, and closed_ is set before the sources are cleared, because
// clearing them can make a running seek fail and report back.
void Preview::done(int result) {
    if (!closed_) {
        pause();
        closed_ = true;
        for (QMediaPlayer* player : {camera_, scratch_, recorder_})
            player->setSource(QUrl());
    }
    Sheet::done(result);
}

void Preview::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // The native window exists only once the sheet is being shown; in the constructor there would
    // be no handle to work with.
    roundPicture();
}

// The picture is a native child window: only a mask can round its corners,
// and X11 is where masks are known to work.
void Preview::roundPicture() {
    QWindow* sheet = windowHandle();
    if (!sheet || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QPainterPath shape;
    // A mask is given in the window's own coordinates, so the shape starts at 0, 0 wherever the
    // picture lies in the sheet. The loop below masks each window under the sheet's, which relies
    // on the picture being the only native child.
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(picture_->size())), pictureRadius, pictureRadius);
    const QRegion rounded(shape.toFillPolygon().toPolygon());
    for (QWindow* child : sheet->findChildren<QWindow*>())
        child->setMask(rounded);
}

} // namespace quenlar
