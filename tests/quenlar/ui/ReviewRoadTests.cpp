// The review road through the real subsystems and the real media players: a
// movie and a reference recording made here, a timeline that uses them,
// import and a sync run with the real engine, then the review sheet opened
// from the ready row, playing picture, source and reference in step.

#include <QAudioOutput>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "quenlar/model/ReviewWindow.hpp"
#include "quenlar/ui/AtelvoButton.hpp"
#include "quenlar/ui/AtelvoSwitch.hpp"
#include "quenlar/ui/Preview.hpp"
#include "quenlar/ui/ResultsSection.hpp"
#include "quenlar/ui/WindowFixture.hpp"
#include "support/TestMovies.hpp"

namespace quenlar::testing {
namespace {

namespace fs = std::filesystem;

constexpr double frameSeconds = 1.0 / 25;

bool playing(QMediaPlayer* player) {
    return player->playbackState() == QMediaPlayer::PlayingState;
}

std::array<QMediaPlayer*, 3> players(Preview* review) {
    return {review->camera(), review->scratch(), review->recorder()};
}

bool nonePlaying(Preview* review) {
    const auto all = players(review);
    return std::none_of(all.begin(), all.end(), playing);
}

using ReviewRoad = RealEngineFixture;

TEST_F(ReviewRoad, PlaysPictureSourceAndReferenceInStep) {
    const std::optional<fs::path> ffmpeg = testfiles::tool("ffmpeg");
    if (!ffmpeg || !testfiles::tool("ffprobe"))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";

    // A reference of 40 s; the camera hears it from 8 s on, for 24 s.
    const fs::path media = dir.path() / "media";
    fs::create_directories(media);
    const std::vector<float> reference = testsignals::speechLike(40, 11);
    testfiles::writeAnalysisWav(media / "rec.wav", reference);
    testsignals::CameraTake take;
    take.offset = 8;
    take.duration = 24;
    take.gainDB = -4;
    take.snrDB = 25;
    testfiles::writeAnalysisWav(dir.path() / "cam.wav", testsignals::cameraRecording(reference, take));
    testfiles::writeMovie(*ffmpeg, media / "cam.mov", dir.path() / "cam.wav", 24, "testsrc2=s=320x180:r=25");

    // On the timeline from 8 s: the camera's audio from its file's start,
    // its picture slipped by 2 s, and the reference clip using 12-40 s of its
    // file. The common window starts 4 s into the camera's audio.
    xmeml::Timeline timeline;
    const std::string movie = (media / "cam.mov").string();
    xmeml::Clip picture = xmeml::clip("cam-v", movie, 200, 700, {"cam-v", "cam-a"});
    picture.in = 50;
    picture.out = 550;
    xmeml::Clip recorder = xmeml::clip("rec", (media / "rec.wav").string(), 300, 1000);
    recorder.in = 300;
    recorder.out = 1000;
    timeline.video = {track({picture})};
    timeline.audio = {track({xmeml::clip("cam-a", movie, 200, 700, {"cam-v", "cam-a"})}), track({recorder})};
    timeline.duration = "1000";

    makeApp();
    Model& model = app->model();
    importTimeline(model, *panels, dir.path() / "Edit.xml", timeline.xml());
    QSignalSpy ended(&model, &Model::jobEnded);
    model.run();
    ASSERT_TRUE(waitForJobEnd(ended, 120000));
    ASSERT_FALSE(model.error()) << *model.error();
    ASSERT_EQ(model.results().size(), 1u);
    const ClipResult row = model.results()[0];
    ASSERT_TRUE(row.isReady()) << row.note;
    ASSERT_NEAR(row.offset, 8, 1e-3);
    const std::optional<ReviewWindow> window = reviewWindow(row);
    ASSERT_TRUE(window);
    ASSERT_NEAR(window->start, 4, 1e-3);
    ASSERT_NEAR(window->pictureStart, 6, 1e-3);
    ASSERT_NEAR(window->referenceStart, 12, 1e-6);

    // The row's play button opens the sheet on a copy of the row.
    app->window().show();
    ResultRow* rowWidget = app->contentView().resultsSection()->rows().at(0);
    rowWidget->findChild<AtelvoButton*>("play")->click();
    Preview* review = app->contentView().review();
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(app->contentView().preview());
    EXPECT_EQ(app->contentView().preview()->id, row.id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(review));
    EXPECT_TRUE(review->ready());
    EXPECT_TRUE(review->scratchOutput()->isMuted());
    EXPECT_FALSE(review->recorderOutput()->isMuted());
    EXPECT_EQ(review->camera()->audioOutput(), nullptr) << "the picture is silent";

    // Play: the picture shows the window's first frame when all three start,
    // and the reference runs on from the reference time.
    QSignalSpy started(review, &Preview::started);
    qint64 frameAtStart = -1;
    QObject context;
    QObject::connect(review, &Preview::started, &context,
                     [&] { frameAtStart = review->picture()->videoSink()->videoFrame().startTime(); });
    review->play();
    EXPECT_FALSE(review->ready()) << "Play Comparison waits for the seeks";
    ASSERT_TRUE(started.wait(15000));
    EXPECT_FALSE(review->playError());
    EXPECT_NEAR(frameAtStart / 1e6, window->pictureStart, frameSeconds);
    for (QMediaPlayer* player : players(review))
        EXPECT_TRUE(playing(player));
    QTest::qWait(500);
    EXPECT_GT(review->recorder()->position(), 12'100);
    EXPECT_LT(review->recorder()->position(), 14'000);
    EXPECT_GT(review->scratch()->position(), 4'100);
    EXPECT_LT(review->scratch()->position(), 6'000);

    // The switch swaps what is heard and nothing else.
    const qint64 before = review->recorder()->position();
    review->findChild<AtelvoSwitch*>("listenToSource")->click();
    EXPECT_TRUE(review->cameraSound());
    EXPECT_FALSE(review->scratchOutput()->isMuted());
    EXPECT_TRUE(review->recorderOutput()->isMuted());
    QTest::qWait(300);
    EXPECT_GE(review->recorder()->position(), before) << "not sought back";
    for (QMediaPlayer* player : players(review))
        EXPECT_TRUE(playing(player));
    EXPECT_EQ(started.count(), 1);

    // Play then Pause at once: nothing starts.
    review->pause();
    started.clear();
    review->play();
    review->pause();
    ASSERT_TRUE(processEventsUntil([&] { return review->ready(); }));
    QTest::qWait(Preview::startDelayMs + 200);
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(nonePlaying(review));

    // Close: all paused, the sources let go, the view state cleared.
    review->play();
    ASSERT_TRUE(started.wait(15000));
    QTest::keyClick(review, Qt::Key_Escape);
    EXPECT_TRUE(nonePlaying(review));
    for (QMediaPlayer* player : players(review))
        EXPECT_TRUE(player->source().isEmpty());
    EXPECT_FALSE(app->contentView().preview());
    EXPECT_EQ(app->contentView().review(), nullptr);

    // A short window: all three end paused by themselves.
    ClipResult shortWindow = row;
    shortWindow.sourceOut = 4.6;
    app->contentView().showReview(shortWindow);
    review = app->contentView().review();
    QSignalSpy shortStart(review, &Preview::started);
    QSignalSpy shortEnd(review, &Preview::ended);
    review->play();
    ASSERT_TRUE(shortStart.wait(15000));
    ASSERT_TRUE(shortEnd.wait(5000));
    for (QMediaPlayer* player : players(review))
        EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    EXPECT_NEAR(review->camera()->position(), 6600, 250);
    review->reject();
}

} // namespace
} // namespace quenlar::testing
