// The folder import: the automatic reference choice over fake analyses, the
// command's outcomes through the model with fake services, and one real
// import of movie files made with the ffmpeg program and a synthesised
// recorder, followed by a sync of the project it built.

#include <QSignalSpy>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "ModelTestSupport.hpp"
#include "brevlund/audio/TestMedia.hpp"
#include "brevlund/core/Errors.hpp"
#include "brevlund/core/FileURL.hpp"
#include "brevlund/core/NumberText.hpp"
#include "quenlar/model/FolderImport.hpp"
#include "support/TestSignals.hpp"

using namespace brevlund;
using namespace quenlar;
using namespace quenlar::testing;
namespace fs = std::filesystem;

namespace {

// Picks what the fake analysis gives for a file: the first four values select an envelope, while
// undecodable makes the analysis throw before an envelope is built.
enum class Sound { lively, livelier, flat, empty, undecodable };

// Shared by the exception the fake throws and the warnings the cases expect, so the two texts
// cannot drift apart.
constexpr const char* undecodableText = "The file has no decodable audio.";

// The tables below fill this struct by position, as in {"/f/A/mute.mp4", true, 30, Sound::lively,
// 0}. Reordering the fields would change or break those rows; a new field belongs at the end with
// a default.
struct FakeFile {
    std::string path;
    bool video = false;
    double duration = 30;
    Sound sound = Sound::lively;
    std::int64_t channels = 2;

    // Sets a video rate for camera files alone. That optional is how these tests tell a camera
    // from a recorder, whatever the file extension says. Picture size and sample rate keep their
    // defaults.
    XMLMedia media() const {
        XMLMedia m;
        m.url = path;
        m.duration = duration;
        if (video)
            m.videoRate = XMLFrameRate{25, false};
        m.audioChannels = channels;
        return m;
    }
};

// The variances follow from the values: 0 and 1 in equal number have mean 0.5, so every squared
// deviation is 0.25; 0 and 4 have mean 2 and squared deviation 4. The flat envelope has a level
// but variance 0, which sets it apart from the empty one.
std::vector<double> envelope(Sound sound) {
    switch (sound) {
    case Sound::lively: // variance 0.25
        return {0, 1, 0, 1, 0, 1, 0, 1};
    case Sound::livelier: // variance 4: the envelope term reaches its cap of 2
        return {0, 4, 0, 4, 0, 4, 0, 4};
    case Sound::flat:
        return std::vector<double>(8, -3.0);
    default:
        return {};
    }
}

// Analyses and fingerprint answers scripted per file. The features carry the
// file's position as their one landmark, so that a query knows whose they are.
struct FakeAnalysis {
    // An entry's index is its identity between analysis() and query(), so the list must not be
    // reordered while a choice is running.
    std::vector<FakeFile> files;
    // Query file name -> (other file name, score) candidates it returns.
    std::map<std::string, std::vector<std::pair<std::string, double>>> agreements;

    // Guards the three records below, which the callbacks write. The tests read them without the
    // lock, after the choice has returned or the job has ended.
    std::mutex mutex;
    std::vector<std::string> analysed;
    std::vector<std::int64_t> limits;
    // Rewritten by every query, so it shows the index as the latest query saw it.
    std::vector<std::string> indexedIDs;
    // Called without the mutex held and after the file's name is recorded. A hook may therefore
    // block or throw, and the file it stopped in still appears in analysed.
    std::function<void()> duringAnalysis; // runs inside every analysis

    std::string nameOf(const fs::path& url) const { return url.filename().string(); }

    // The returned function holds a plain pointer to this object, so the FakeAnalysis must outlive
    // it and stay at the same address. The same is true of query().
    FeatureAnalysis analysis() {
        return [this](const fs::path& url) {
            {
                // The inner block releases the lock before the hook runs; a hook that waits for
                // cancellation would otherwise keep the mutex for the whole wait.
                std::lock_guard lock(mutex);
                analysed.push_back(nameOf(url));
            }
            if (duringAnalysis)
                duringAnalysis();
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (fs::path(files[i].path) != url)
                    continue;
                // Tested after the hook, so an undecodable file is recorded as analysed and can be
                // cancelled like the others.
                if (files[i].sound == Sound::undecodable)
                    throw XMLExportError(undecodableText);
                AudioFeatureSet set;
                set.envelope = envelope(files[i].sound);
                // The landmark's hash carries the index i and its second value is unused here.
                // query() reads the hash back to find the file, so the feature set must reach it
                // with this landmark first.
                set.landmarks = {AudioLandmark{static_cast<std::uint32_t>(i), 0}};
                return set;
            }
            throw XMLExportError("unknown file " + url.string());
        };
    }

    // Answers from the agreements table instead of comparing sound. It records the limit and the
    // indexed files on the way, so tests can check what the caller passed in.
    FingerprintQuery query() {
        return [this](const FingerprintIndex& index, const AudioFeatureSet& features, std::int64_t limit,
                      const std::function<void()>& cancellation) {
            // Comes first, so a pending stop throws before anything is recorded. The callback is
            // called unchecked and must not be empty.
            cancellation();
            std::vector<FingerprintCandidate> answer;
            const FakeFile& file = files.at(features.landmarks.at(0).hash);
            {
                std::lock_guard lock(mutex);
                limits.push_back(limit);
                // Cleared under the same lock that refills it, so ids from an earlier query do not
                // pile up.
                indexedIDs.clear();
                for (const FingerprintIndex::File& indexed : index.files())
                    indexedIDs.push_back(indexed.id);
            }
            // A file without an entry agrees with nothing and gets an empty answer, which is how
            // the cases with an empty table run.
            auto found = agreements.find(nameOf(file.path));
            if (found == agreements.end())
                return answer;
            for (const auto& [other, score] : found->second) {
                // Turns the scripted file name into the full path of the matching fake file. A
                // name that matches no file adds no candidate, and one shared by two folders would
                // add two, so file names should be unique within a case.
                for (const FakeFile& candidate : files) {
                    if (nameOf(candidate.path) != other)
                        continue;
                    FingerprintCandidate c;
                    // Candidates are named by file URL, the same form the index ids take, so that
                    // the caller can match an answer to a file.
                    c.id = FileURL::absoluteString(candidate.path);
                    c.score = score;
                    answer.push_back(c);
                }
            }
            return answer;
        };
    }

    std::vector<XMLMedia> inspected() const {
        std::vector<XMLMedia> media;
        for (const FakeFile& file : files)
            media.push_back(file.media());
        return media;
    }
};

// One row of the scoring table. The warnings must match exactly and in order, also when no
// reference can be chosen.
struct ReferenceCase {
    const char* label;
    std::vector<FakeFile> files;
    std::map<std::string, std::vector<std::pair<std::string, double>>> agreements;
    std::string reference; // file name; empty when no reference can be chosen
    std::vector<std::string> warnings;
};

} // namespace

TEST(ReferenceChoice, ScoresAgreementDurationAndEnvelope) {
    const std::string undecodable = std::string("rec.wav: ") + undecodableText;
    // Each row sets the rule it names against a rival advantage. In the second, cam2 lasts 30 s
    // against 90 s for the others but agrees with two files where cam1 agrees with one, so
    // agreement outweighs length. In the third, a.wav is twice as long as b.wav, yet its own
    // entry, the score of exactly 0.1 and the 0.05 count for nothing, while b.wav has one real
    // agreement with cam.mp4.
    const std::vector<ReferenceCase> cases = {
        {"a recorder without video wins without any fingerprint agreement",
         {{"/f/A/cam1.mp4", true, 60}, {"/f/A/cam2.mp4", true, 60}, {"/f/R/rec.wav", false, 20}},
         {{"cam1.mp4", {{"cam2.mp4", 0.9}}}, {"cam2.mp4", {{"cam1.mp4", 0.9}}}},
         "rec.wav",
         {}},
        {"with video in every file, the camera agreeing with the most others wins",
         {{"/f/A/cam1.mp4", true, 90}, {"/f/B/cam2.mp4", true, 30}, {"/f/C/cam3.mp4", true, 90}},
         {{"cam1.mp4", {{"cam2.mp4", 0.5}}}, {"cam2.mp4", {{"cam1.mp4", 0.5}, {"cam3.mp4", 0.3}}}},
         "cam2.mp4",
         {}},
        {"the own file, scores of 0.1 and repeated files do not add agreement",
         {{"/f/a.wav", false, 60}, {"/f/b.wav", false, 30}, {"/f/C/cam.mp4", true, 60}},
         {{"a.wav", {{"a.wav", 0.96}, {"b.wav", 0.1}, {"cam.mp4", 0.05}}},
          {"b.wav", {{"cam.mp4", 0.2}, {"cam.mp4", 0.15}}}},
         "b.wav",
         {}},
        {"a flat envelope is never chosen, however long",
         {{"/f/a.wav", false, 3600, Sound::flat}, {"/f/b.wav", false, 10}, {"/f/C/cam.mp4", true}},
         {{"a.wav", {{"cam.mp4", 0.9}}}},
         "b.wav",
         {}},
        {"an empty envelope is skipped as well",
         {{"/f/a.wav", false, 3600, Sound::empty}, {"/f/b.wav", false, 10}},
         {},
         "b.wav",
         {}},
        {"equal scores keep path order", {{"/f/a.wav", false, 30}, {"/f/b.wav", false, 30}}, {}, "a.wav", {}},
        {"a livelier envelope wins a tie of agreement and duration",
         {{"/f/a.wav", false, 30}, {"/f/b.wav", false, 30, Sound::livelier}},
         {},
         "b.wav",
         {}},
        {"a longer recording wins a near tie",
         {{"/f/a.wav", false, 30}, {"/f/b.wav", false, 60}},
         {},
         "b.wav",
         {}},
        {"an undecodable recorder fails rather than fall back to camera sound",
         {{"/f/A/cam1.mp4", true, 60},
          {"/f/A/cam2.mp4", true, 60},
          {"/f/rec.wav", false, 90, Sound::undecodable}},
         {{"cam1.mp4", {{"cam2.mp4", 0.9}}}},
         "",
         {undecodable}},
        {"a silent recorder alone fails",
         {{"/f/A/cam.mp4", true, 60}, {"/f/rec.wav", false, 90, Sound::flat}},
         {},
         "",
         {}},
        {"an undecodable camera is left out and the import goes on",
         {{"/f/A/cam.mp4", true, 60, Sound::undecodable}, {"/f/rec.wav", false, 90}},
         {},
         "rec.wav",
         {std::string("cam.mp4: ") + undecodableText}},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new fake and warning list for every row keep records and messages from leaking into
        // the next one.
        FakeAnalysis fake;
        fake.files = c.files;
        fake.agreements = c.agreements;
        std::vector<std::string> warnings;
        if (c.reference.empty()) {
            // Caught by hand because the message is compared as well as the type. ADD_FAILURE is
            // reached when nothing was thrown.
            try {
                chooseReference(fake.inspected(), fake.analysis(), fake.query(), {}, warnings);
                ADD_FAILURE() << "a reference was chosen";
            } catch (const XMLExportError& error) {
                EXPECT_STREQ(error.what(), "No reference with enough audio information was found.");
            }
        } else {
            EXPECT_EQ(chooseReference(fake.inspected(), fake.analysis(), fake.query(), {}, warnings)
                          .url.filename()
                          .string(),
                      c.reference);
        }
        // Checked on both paths: in the undecodable recorder case the warning must already be in
        // the caller's list when the exception leaves.
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(ReferenceChoice, AnalysesEveryFileWithSoundInTurnAndIndexesThemByURL) {
    FakeAnalysis fake;
    // The four files cover a name with a space, a camera with zero audio channels, one whose
    // analysis throws and a plain recorder. The space shows up as %20 in the index ids checked at
    // the end.
    fake.files = {{"/f/A/cam 1.mp4", true},
                  {"/f/A/mute.mp4", true, 30, Sound::lively, 0},
                  {"/f/A/cam2.mp4", true, 30, Sound::undecodable},
                  {"/f/rec.wav", false}};
    std::vector<std::pair<std::string, double>> steps;
    std::vector<std::string> warnings;
    chooseReference(
        fake.inspected(), fake.analysis(), fake.query(),
        [&](const std::string& text, double fraction) { steps.emplace_back(text, fraction); }, warnings);

    EXPECT_EQ(fake.analysed, (std::vector<std::string>{"cam 1.mp4", "cam2.mp4", "rec.wav"}));
    // The fraction is the number of files already handled over the files with sound. The mute
    // camera is not counted and the undecodable one is, so the denominator is 3 and the steps are
    // 0/3, 1/3 and 2/3. The comparison is exact, without a tolerance.
    const std::vector<std::pair<std::string, double>> expected = {{"Selecting reference · cam 1.mp4", 0.0},
                                                                  {"Selecting reference · cam2.mp4", 1.0 / 3},
                                                                  {"Selecting reference · rec.wav", 2.0 / 3}};
    EXPECT_EQ(steps, expected);
    // The file that could not be analysed is not in the index.
    EXPECT_EQ(fake.indexedIDs, (std::vector<std::string>{"file:///f/A/cam%201.mp4", "file:///f/rec.wav"}));
}

TEST(ReferenceChoice, QueryLimitGrowsWithTheFilesWithSound) {
    // The pairs fit the larger of 24 and three times the number of files with sound: 2 and 8 files
    // give 24, and 9 files give 27, the first count above the floor.
    for (const auto& [files, limit] : std::vector<std::pair<int, std::int64_t>>{{2, 24}, {8, 24}, {9, 27}}) {
        FakeAnalysis fake;
        // Starts at 1 so that the cameras and rec.wav together make the wanted number: for 9 files
        // the loop adds 8 cameras.
        for (int i = 1; i < files; ++i)
            fake.files.push_back({"/f/A/cam" + integerText(i) + ".mp4", true});
        fake.files.push_back({"/f/A/mute.mp4", true, 30, Sound::lively, 0}); // no sound: not counted
        fake.files.push_back({"/f/rec.wav", false});
        std::vector<std::string> warnings;
        chooseReference(fake.inspected(), fake.analysis(), fake.query(), {}, warnings);
        // Comparing with a list of one element also requires that a single query runs, however
        // many cameras have sound.
        EXPECT_EQ(fake.limits, std::vector<std::int64_t>{limit}) << files << " files";
    }
}

TEST(ReferenceChoice, CancellationPassesUpFromAnalysisAndQuery) {
    std::stop_source stop;
    // The stop is requested before the choice begins, so the first cancellation check reached
    // throws and the test needs no second thread or timing.
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    FakeAnalysis fake;
    fake.files = {{"/f/a.wav", false}, {"/f/b.wav", false}};
    fake.duringAnalysis = [] { checkCancellation(); };
    std::vector<std::string> warnings;
    EXPECT_THROW(chooseReference(fake.inspected(), fake.analysis(), fake.query(), {}, warnings),
                 CancellationError);
    // A cancellation must not be treated like a file that fails to decode, which becomes a warning
    // and lets the choice go on.
    EXPECT_TRUE(warnings.empty());

    // With the hook gone the fake analyses no longer check for the stop themselves, so the fake
    // query, which calls its cancellation callback first, can supply the exception.
    fake.duringAnalysis = nullptr;
    EXPECT_THROW(chooseReference(fake.inspected(), fake.analysis(), fake.query(), {}, warnings),
                 CancellationError);
    EXPECT_TRUE(warnings.empty());
}

// A file with video is grouped by its parent folder, so a1 and a2 share one device. A file without
// video forms a group under its own full path, even when it lies in a camera folder, as
// scratch.wav does.
TEST(FolderImportInputs, DeviceGroupsAreCameraFoldersAndSingleAudioFiles) {
    FakeAnalysis fake;
    fake.files = {{"/f/Cam A/a1.mp4", true},
                  {"/f/Cam A/a2.mp4", true},
                  {"/f/Cam A/scratch.wav", false},
                  {"/f/Rec/zoom.wav", false}};
    std::vector<XMLMedia> inspected = fake.inspected();
    // The fake media leaves these three fields unset, so they are filled in here to show that they
    // are carried over to the input.
    inspected[0].width = 640;
    inspected[0].height = 360;
    inspected[0].sampleRate = 44100;
    const std::vector<FolderMediaInput> inputs = folderMediaInputs(inspected);
    // An assertion rather than an expectation, because the checks below index the list up to 3.
    ASSERT_EQ(inputs.size(), 4u);
    std::vector<std::string> groups;
    for (const FolderMediaInput& input : inputs)
        groups.push_back(input.deviceGroup);
    EXPECT_EQ(groups, (std::vector<std::string>{"camera:/f/Cam A", "camera:/f/Cam A",
                                                "audio:/f/Cam A/scratch.wav", "audio:/f/Rec/zoom.wav"}));
    EXPECT_EQ(inputs[0].url, fs::path("/f/Cam A/a1.mp4"));
    EXPECT_EQ(inputs[0].duration, 30);
    EXPECT_EQ(inputs[0].videoRate, (XMLFrameRate{25, false}));
    EXPECT_EQ(inputs[0].channels, 2);
    EXPECT_EQ(inputs[0].sampleRate, 44100);
    EXPECT_EQ(inputs[0].width, 640);
    EXPECT_EQ(inputs[0].height, 360);
    EXPECT_FALSE(inputs[3].videoRate);
}

// The sum of squares is divided by n, not n - 1: {1, 3} has mean 2 and squares 1 + 1, giving 2 / 2
// = 1 where the sample variance would be 2. An empty list must give 0 rather than divide by zero.
TEST(FolderImportInputs, EnvelopeVarianceIsThePopulationVariance) {
    EXPECT_EQ(populationVariance({}), 0);
    EXPECT_EQ(populationVariance({2, 2, 2}), 0);
    EXPECT_DOUBLE_EQ(populationVariance({1, 3}), 1);
    EXPECT_DOUBLE_EQ(populationVariance({-1, 0, 1, 0}), 0.5);
}

// --- the command through the model ---------------------------------------------

namespace {

// A model whose folder import finds the fake files: the scan lists them, the
// inspection reads them from the table (a file named "broken*" cannot be
// inspected) and the analysis and fingerprints are FakeAnalysis's.
class FolderImportCommand : public ModelFixture {
  protected:
    // Tests change the files and the hook inside this object and must not assign a new one: the
    // services set up below keep pointing to the object that existed in SetUp.
    std::shared_ptr<FakeAnalysis> fake = std::make_shared<FakeAnalysis>();
    std::vector<std::string> statuses;
    std::vector<double> progresses;
    // When set, the scan throws this text instead of listing files.
    std::optional<std::string> scanFailure;

    void SetUp() override {
        ModelFixture::SetUp();
        ModelServices services = FakeWork::services(work);
        // Reads the fake files when the scan runs, not when it is set up, so a test can fill the
        // table after SetUp.
        work->scan = [this] {
            if (scanFailure)
                throw XMLExportError(*scanFailure);
            MediaIndexSnapshot snapshot;
            for (const FakeFile& file : fake->files) {
                MediaFileSignature signature;
                signature.canonicalPath = file.path;
                snapshot.entries.emplace_back(signature);
            }
            // Every successful scan reports this issue, which lets a clean import show that scan
            // issues do not end up in the model's error.
            snapshot.issues = {MediaScanIssue{"/f/unprobed.mov", "The file could not be read."}};
            return snapshot;
        };
        auto analysis = fake;
        services.inspect = [analysis](const fs::path& url) {
            // Such a file is listed by the scan but fails inspection, so it costs the import one
            // file and yields one warning.
            if (url.filename().string().starts_with("broken"))
                throw XMLExportError("Invalid duration: " + url.filename().string());
            for (const FakeFile& file : analysis->files)
                if (fs::path(file.path) == url)
                    return file.media();
            throw XMLExportError("File is no longer available: " + url.filename().string());
        };
        services.openAnalysis = [analysis](const fs::path&) { return analysis->analysis(); };
        services.queryFingerprints = analysis->query();
        // Replaces the fixture's model. The signal connections must follow this line, or they
        // would belong to the model that is thrown away.
        model = std::make_unique<Model>(Model::Options{services, panels, dir.path() / "cache"});
        QObject::connect(model.get(), &Model::statusChanged, [this] { statuses.push_back(model->status()); });
        QObject::connect(model.get(), &Model::progressChanged,
                         [this] { progresses.push_back(model->progress()); });
    }

    std::vector<fs::path> chosen = {"/f/A", "/f/R"};

    // Queues the panel's answer, starts the import and waits for its end. The spy exists before
    // the start so that the end signal cannot be missed. A failed ASSERT leaves this helper but
    // not the calling test, which runs on with its own checks.
    void importToEnd() {
        QSignalSpy ended(model.get(), &Model::jobEnded);
        panels->openAnswers.push_back(chosen);
        model->importFolders();
        ASSERT_TRUE(model->busy());
        ASSERT_TRUE(waitForJobEnd(ended));
        ASSERT_FALSE(model->busy());
    }
};

} // namespace

TEST_F(FolderImportCommand, InstallsTheFolderProjectWithItsAutomaticReference) {
    // Builds a synced timeline first. Its results and report are asserted to exist, so that
    // finding them gone after the folder import proves they were cleared.
    importModelTimeline();
    runToEnd();
    ASSERT_FALSE(model->results().empty());
    ASSERT_TRUE(model->lastReport());
    // Drops what the timeline import and run recorded, leaving the sequence of the folder import
    // alone to compare.
    statuses.clear();
    progresses.clear();

    fake->files = {{"/f/A/cam1.mp4", true, 40}, {"/f/A/cam2.mp4", true, 30}, {"/f/R/rec.wav", false, 90}};
    importToEnd();

    // The timeline import asked first, so the folder request is the second one, at index 1.
    ASSERT_EQ(panels->openRequests.size(), 2u);
    const OpenPanelRequest& request = panels->openRequests[1];
    EXPECT_FALSE(request.chooseFiles);
    EXPECT_TRUE(request.chooseDirectories);
    EXPECT_TRUE(request.multipleSelection);
    EXPECT_TRUE(request.contentTypes.empty());
    EXPECT_EQ(request.message,
              "Choose camera and recorder folders. The reference is selected automatically based "
              "on audio and duration.");
    EXPECT_EQ(work->scanDirectories, chosen);
    EXPECT_TRUE(work->scanFiles.empty());
    EXPECT_EQ(work->scanCache, dir.path() / "cache");

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Finding media in folders…", "Selecting reference · cam1.mp4",
                                        "Selecting reference · cam2.mp4", "Selecting reference · rec.wav",
                                        "Automatic reference: rec.wav · 2 sources. Click QNL."}));
    // One value for each status above: 0 for the scan, then 0/3, 1/3 and 2/3 for the three files
    // with sound, and 1 at the end. The source count in the last status is 2 because it leaves out
    // the reference.
    EXPECT_EQ(progresses, (std::vector<double>{0.0, 0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    ASSERT_TRUE(model->project());
    EXPECT_EQ(model->project()->name(), "Quenlar · Folders");
    // The project's nominal path lies in the first of the chosen folders.
    EXPECT_EQ(model->project()->sourceURL(), fs::path("/f/A/Quenlar-folders.xml"));
    ASSERT_EQ(model->project()->recorderClips().size(), 1u);
    EXPECT_EQ(model->project()->recorderClips()[0].source, fs::path("/f/R/rec.wav"));
    EXPECT_EQ(model->project()->cameraClips().size(), 2u);
    EXPECT_TRUE(model->folderMode());
    EXPECT_EQ(model->folders(), chosen);
    EXPECT_TRUE(model->results().empty());
    EXPECT_FALSE(model->lastReport());
    EXPECT_FALSE(model->error()) << "the scan's issues are not warnings";
    EXPECT_EQ(model->progress(), 1);
}

TEST_F(FolderImportCommand, FailuresKeepTheFormerProjectAndSayWhy) {
    struct Case {
        const char* label;
        std::vector<FakeFile> files;
        std::optional<std::string> scanFailure;
        std::string message;
    };
    // The first message ends in a space because the warnings are appended after it and there are
    // none. The second case has four broken files and one readable one; the fourth warning is cut
    // off.
    const std::vector<Case> cases = {
        {"one file alone", {{"/f/A/cam.mp4", true}}, {}, "At least two readable media files are required. "},
        {"the first three warnings after the text",
         {{"/f/A/broken1.mov", true},
          {"/f/A/broken2.mov", true},
          {"/f/A/broken3.mov", true},
          {"/f/A/broken4.mov", true},
          {"/f/A/cam.mp4", true}},
         {},
         "At least two readable media files are required. broken1.mov: Invalid duration: broken1.mov; "
         "broken2.mov: "
         "Invalid duration: broken2.mov; broken3.mov: Invalid duration: broken3.mov"},
        {"no usable reference",
         {{"/f/A/cam.mp4", true}, {"/f/rec.wav", false, 60, Sound::flat}},
         {},
         "No reference with enough audio information was found."},
        {"the scan fails", {}, "Cannot create the cache folder.", "Cannot create the cache folder."},
    };
    importModelTimeline();
    const auto former = model->project();
    // The cases share one model, so each failure must also leave it able to start the next import.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fake->files = c.files;
        scanFailure = c.scanFailure;
        importToEnd();
        EXPECT_EQ(model->status(), c.message);
        EXPECT_EQ(model->error(), c.message);
        EXPECT_EQ(model->project(), former);
        EXPECT_FALSE(model->folderMode());
        EXPECT_EQ(model->folders(), chosen) << "the chosen folders stay whatever the outcome";
    }
}

TEST_F(FolderImportCommand, AlertListsTheFirstTenWarnings) {
    std::vector<std::string> lines;
    // Twelve broken files exceed the ten lines the alert shows, so 11 and 12 are missing from the
    // expected text. The zero padding makes name order equal number order.
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "broken" + std::string(i < 10 ? "0" : "") + integerText(i) + ".mov";
        fake->files.push_back({"/f/A/" + name, true});
        if (i <= 10)
            lines.push_back(name + ": Invalid duration: " + name);
    }
    // These two readable files are just enough for an import, so it succeeds: the error lists the
    // skipped files while the status reports the chosen reference.
    fake->files.push_back({"/f/A/cam.mp4", true});
    fake->files.push_back({"/f/R/rec.wav", false});
    importToEnd();
    std::string expected = "Some files could not be imported:";
    for (const std::string& line : lines)
        expected += "\n" + line;
    EXPECT_EQ(model->error(), expected);
    EXPECT_EQ(model->status(), "Automatic reference: rec.wav · 1 sources. Click QNL.");
    EXPECT_TRUE(model->folderMode());
}

TEST_F(FolderImportCommand, StopDuringPreparationKeepsTheFormerProject) {
    importModelTimeline();
    const auto former = model->project();
    std::atomic<bool> preparing{false};
    fake->files = {{"/f/A/cam.mp4", true}, {"/f/R/rec.wav", false}};
    // Raises the flag, holds the job until the stop arrives, then throws through
    // checkCancellation(). It refers to a local variable, so the job has to end before the test
    // returns.
    fake->duringAnalysis = [&preparing] {
        preparing = true;
        waitUntilCancelled();
        checkCancellation();
    };
    QSignalSpy ended(model.get(), &Model::jobEnded);
    panels->openAnswers.push_back(chosen);
    model->importFolders();
    // Makes sure the job is inside the first analysis before the test goes on; a stop sent earlier
    // could end it in the scan and test something else.
    ASSERT_TRUE(processEventsUntil([&] { return preparing.load(); }));

    // Busy: the commands that start work refuse without showing a panel.
    const std::size_t requests = panels->requests();
    model->importFolders();
    model->relink();
    model->importXML();
    EXPECT_EQ(panels->requests(), requests);

    model->stop();
    ASSERT_TRUE(waitForJobEnd(ended));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), "Import canceled.");
    EXPECT_EQ(model->error(), "Import canceled.");
    EXPECT_EQ(model->project(), former);
    EXPECT_FALSE(model->folderMode());
    // The stop arrived during the first file, so the analysis of rec.wav must not have begun.
    EXPECT_EQ(fake->analysed, std::vector<std::string>{"cam.mp4"});
}

// No answer is queued, which the fake panel treats as a cancel. The folder list stays empty here,
// unlike after a failed import, where the choice is kept.
TEST_F(FolderImportCommand, CancelledPanelChangesNothing) {
    model->importFolders();
    EXPECT_EQ(panels->openRequests.size(), 1u);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->job());
    EXPECT_TRUE(model->folders().empty());
    EXPECT_EQ(model->status(), Model::initialStatus);
}

// --- one real import -----------------------------------------------------------------

TEST(FolderImportRoad, CameraFolderAndRecorderBecomeAProjectThatSyncs) {
    if (!testmedia::haveFFmpeg() || !fs::exists(testmedia::ffprobeProgram))
        GTEST_SKIP() << "needs ffmpeg and ffprobe";
    TempDir dir;
    const fs::path cameras = dir.path() / "Camera A";
    const fs::path recorder = dir.path() / "Recorder";
    fs::create_directories(cameras);
    fs::create_directories(recorder);

    // A 40-second reference; the cameras hear it from 5 s and from 21.6 s.
    const std::vector<float> reference = testsignals::speechLike(40, 21);
    testmedia::writeWav(recorder / "rec.wav", testsignals::sampleRate, 1, reference);
    // Name and start within the reference, in seconds. At 12 s each the takes end at 17 s and 33.6
    // s, inside the 40 s of the recording.
    const std::vector<std::pair<std::string, double>> takes = {{"cam1", 5.0}, {"cam2", 21.6}};
    for (std::size_t i = 0; i < takes.size(); ++i) {
        testsignals::CameraTake take;
        take.offset = takes[i].second;
        take.duration = 12;
        // The takes are quieter than the reference, carry noise and differ in seed (7 and 8), so
        // the sync has to match altered sound and not identical samples.
        take.gainDB = -3;
        take.snrDB = 25;
        take.seed = 7 + i;
        // Written beside the two chosen folders, not in them, so the import does not find this
        // intermediate file as another recorder.
        const fs::path sound = dir.path() / (takes[i].first + ".wav");
        testmedia::writeWav(sound, testsignals::sampleRate, 1, testsignals::cameraRecording(reference, take));
        // The lavfi colour source has no end of its own, so -t 12 limits the output. The maps take
        // the picture from the first input and the sound from the second.
        testmedia::ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-i", sound.string(), "-t", "12",
                           "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac",
                           (cameras / (takes[i].first + ".mp4")).string()});
    }

    auto panels = std::make_shared<FakePanels>();
    Model model(Model::Options{ModelServices{}, panels, dir.path() / "cache"});
    panels->openAnswers.push_back(std::vector<fs::path>{cameras, recorder});
    QSignalSpy ended(&model, &Model::jobEnded);
    model.importFolders();
    ASSERT_TRUE(waitForJobEnd(ended, 300000));
    ASSERT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(model.status(), "Automatic reference: rec.wav · 2 sources. Click QNL.");
    ASSERT_TRUE(model.project());
    ASSERT_EQ(model.project()->recorderClips().size(), 1u);
    EXPECT_EQ(model.project()->recorderClips()[0].source, recorder / "rec.wav");
    EXPECT_TRUE(fs::exists(dir.path() / "cache")) << "the scan and the preparation use the cache directory";

    // Forgets the import's end signal, so that the next wait is for the end of the sync run.
    ended.clear();
    model.run();
    ASSERT_TRUE(waitForJobEnd(ended, 300000));
    ASSERT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(model.status(), "2 clips · 2 ready to align · the rest will be placed at the end.");
    std::map<std::string, double> offsets;
    for (const ClipResult& row : model.results()) {
        EXPECT_TRUE(row.isReady()) << row.name << ": " << row.note;
        offsets[row.source.stem().string()] = row.offset;
    }
    // The tolerance is a quarter of a 25 fps frame, which lasts 0.04 s. If a row were missing, the
    // map would supply 0 and the check would fail.
    EXPECT_NEAR(offsets["cam1"], 5.0, 0.01);
    EXPECT_NEAR(offsets["cam2"], 21.6, 0.01);
}
