#pragma once
// The audio review sheet: plays one row's camera picture, the source clip's
// own audio and the reference recording moved by the row's offset, in step,
// over the stretch where all three have media. The user hears the reference
// or, with "Listen to Source", the source's own audio, and can switch while
// the picture runs. The sheet works on its own copy of the row and changes
// nothing else.
//
// Three players: `camera` plays into the picture with no audio output, so it
// is always silent; `scratch` (the source) and `recorder` (the reference) each
// have an audio output, one of them muted. The players start on one timer
// tick, each from its own position; they are kept paused between plays,
// since a paused player shows the frame it was sought to and a stopped one
// does not.

#include <QMediaPlayer>

#include <cstdint>
#include <optional>

#include "quenlar/model/ClipResult.hpp"
#include "quenlar/ui/Sheets.hpp"

class QAudioOutput;
class QLabel;
class QTimer;
class QVideoWidget;

namespace quenlar {

class AtelvoButton;
class AtelvoSwitch;
class SymbolLabel;

class Preview : public Sheet {
    Q_OBJECT
  public:
    static constexpr const char* noOverlapText = "The selected XML segments do not overlap at this offset.";
    static constexpr const char* notPlayableText =
        "This position could not be played. Check the offset and file formats.";
    // The delay between the end of the seeks and the common start.
    static constexpr int startDelayMs = 300;

    explicit Preview(ClipResult row, QWidget* parent = nullptr);
    ~Preview() override;

    const ClipResult& row() const { return row_; }
    QMediaPlayer* camera() const { return camera_; }
    QMediaPlayer* scratch() const { return scratch_; }
    QMediaPlayer* recorder() const { return recorder_; }
    QAudioOutput* scratchOutput() const { return scratchOutput_; }
    QAudioOutput* recorderOutput() const { return recorderOutput_; }
    QVideoWidget* picture() const { return picture_; }

    // The players are loaded and no start is in progress: Play Comparison works.
    bool ready() const { return ready_; }
    bool cameraSound() const { return cameraSound_; }
    // Counts starts, pauses and the closing; a start that finds a newer count
    // abandons itself.
    std::int64_t playbackGeneration() const { return playbackGeneration_; }
    const std::optional<QString>& playError() const { return playError_; }

  public slots:
    // Seeks the three players to the start of the common window and, unless a
    // pause or the closing comes first, starts them together 0.3 s later.
    void play();
    void pause();
    // True: the source's own audio is heard; false: the reference.
    void setCameraSound(bool on);

  signals:
    void readyChanged(bool ready);
    // The three players were told to play, each from its own position.
    void started();
    // Playback reached the end of the window and the players were paused.
    void ended();

  protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

  private:
    // One start: the generation it belongs to and the window in milliseconds.
    struct Start {
        std::int64_t generation = 0;
        qint64 picture = 0, source = 0, reference = 0;
        qint64 pictureEnd = 0, sourceEnd = 0, referenceEnd = 0;
        qint64 duration = 0;
    };

    void setUp();
    void pauseAll();
    // Stops every armed start and end.
    void disarm();
    void seeksReturned(const Start& start, bool finished);
    void startPlayers();
    void endPlayback();
    void checkEnd(QMediaPlayer* player);
    void setReady(bool ready);
    void setPlayError(std::optional<QString> text);
    void roundPicture();

    ClipResult row_;
    QMediaPlayer* camera_;
    QMediaPlayer* scratch_;
    QMediaPlayer* recorder_;
    QAudioOutput* scratchOutput_;
    QAudioOutput* recorderOutput_;
    QVideoWidget* picture_;
    AtelvoButton* playButton_;
    AtelvoSwitch* listenSwitch_;
    QLabel* listening_;
    SymbolLabel* error_;
    QTimer* startTimer_;
    QTimer* endTimer_;

    bool cameraSound_ = false;
    bool ready_ = false;
    std::int64_t playbackGeneration_ = 0;
    std::optional<QString> playError_;
    bool closed_ = false;
    // The start waiting for the start timer, and the one playing now.
    std::optional<Start> pending_;
    std::optional<Start> running_;
};

} // namespace quenlar
