// A recording as the microphone, in the window: when the recording has played, the window's
// session ends as one without a window does (kept and listed, the status line saying why),
// and the corrections file ends with the last correction. Screenshots: recording-played-*.png.
#include "gui/ProgramWindow.h"
#include "gui/ProcessStateGuard.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "frame/SearchPaths.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/media/MediaReader.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::click;
using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::waitFor;
using screens::MonitorAndPlaybackVC;

namespace {

using guisupport::ProcessStateGuard;

#if defined(__SANITIZE_ADDRESS__)
// At 8 times speed the 72 s sample needs about 9 s, at 12 times about 6 s. The build with the
// address sanitizer gets the lower figure.
constexpr double kSpeed = 8;
#else
constexpr double kSpeed = 12;
#endif

} // namespace

// The checks go from the screen outwards: the session is run to its end, then the status line is
// read, then the corrections file, then the kept recording and the list. The order matters,
// because the file and the list are complete only once the session has ended.
TEST(RecordingHasPlayed, TheWindowsSessionEndsKeptAndListedAndTheCorrectionsFileEndsWithTheLastCorrection) {
    GUI_REQUIRE_XVFB();
    // Declared before the program, so it reads the process's state before the program can change
    // it and, as locals are destroyed in reverse, puts it back after the program is gone. This
    // also holds when an ASSERT returns early.
    ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("recording-played");
    const std::string output = data + "/corrections.wav";
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    options.audioOutput = "file:" + output;
    options.speed = kSpeed;

    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav);
    guisupport::leaveTheSanitizersMemoryAlone(program);
    // One correction sound, the whistle, so that the corrections file has something in it.
    auto& store = platform::UserDefaults::standard();
    // These five are switched off and the whistle on before the session starts, so the whistle is
    // the one sound of the six that a correction can play.
    for (const char* k : {"orlwick.setting.BeforeTritoneWhistleEnabled", "orlwick.setting.ReprimandEnabled",
                          "orlwick.setting.AfterWhistleEnabled", "orlwick.setting.AfterTritoneWhistleEnabled",
                          "orlwick.setting.PraiseEnabled"})
        store.setBool(k, false);
    store.setBool("orlwick.setting.BeforeWhistleEnabled", true);

    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;

    // The 72 s sample plays in a few seconds; only a session that never ends reaches the bound.
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session goes on after the recording";
    auto& model = session::AudioModel::sharedInstance();
    // State 0 does not by itself show that the model has let go of the session's file. The status
    // line and the folder are read once the path is empty.
    ASSERT_TRUE(waitFor([&] { return !model.audioMonitoringSessionFilePath(); }, kPatience));
    const std::string line = monitor->feedbackLine().text();
    EXPECT_NE(line.find(platform::localizedString("RECORDING_HAS_PLAYED_MESSAGE")), std::string::npos) << line;
    EXPECT_NE(line.find("Monitoring finalised."), std::string::npos) << line;
    // The line holds both the reason for the end and the summary, so a careless join of the two
    // would show up here as two spaces.
    EXPECT_EQ(line.find("  "), std::string::npos) << "no doubled space: " << line;
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "recording-played-1280x800");
    // The narrow size comes after the wide screenshot and stays for the label checks below, since
    // the text has to fit at 600 pixels, where it must wrap.
    guisupport::resizeWindow(window, 600, 900);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "recording-played-600x900");
    // The narrow window's line beside the buttons still shows the summary whole, on two lines.
    const QLabel* shown = monitor->views().feedbackField;
    EXPECT_EQ(shown->text().toStdString(), line);
    EXPECT_TRUE(guisupport::showsItsTextWhole(shown)) << line;

    // Nothing was written after the last correction: the file ends in its last sound.
    {
        auto opened = platform::media::MediaReader::open(output);
        ASSERT_TRUE(opened) << opened.error;
        const int channels = opened.reader->channels();
        // The samples are interleaved, so the buffer holds frames times channels: 1000 stereo
        // frames need 2000 floats. The read below counts in frames, not in floats.
        std::vector<float> samples(static_cast<std::size_t>(opened.reader->lengthFrames()) * channels);
        ASSERT_FALSE(samples.empty()) << "no correction was played";
        ASSERT_EQ(opened.reader->read(samples.data(), opened.reader->lengthFrames()), opened.reader->lengthFrames());
        // Searches backwards from the end for the last sample that is not exactly zero. Reaching
        // rend means that there is none, and the subtraction below would then count the whole file
        // as silence.
        const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float v) { return v != 0.0f; });
        ASSERT_NE(last, samples.rend()) << "the file holds only silence";
        // The distance from rbegin is the number of zero samples after the last sound, and
        // dividing by the channels gives whole frames. In stereo, 2047 trailing zeros make 1023
        // frames and pass; 2048 make 1024 and fail.
        const auto silentFramesAtTheEnd = static_cast<std::int64_t>(last - samples.rbegin()) / channels;
        EXPECT_LT(silentFramesAtTheEnd, 1024) << "seconds of silence after the last correction: "
                                              << silentFramesAtTheEnd / static_cast<double>(opened.reader->sampleRate());
    }

    // The session is kept and listed with the recordings.
    const std::string recordings = program.appDelegate()->appDirSessionRecordings();
    std::string base;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the empty name is reported below. With several .m4a files the last one
    // visited would win, in no set order.
    for (const auto& e : fs::directory_iterator(recordings, ec))
        if (e.path().extension() == ".m4a")
            base = e.path().stem().string();
    ASSERT_FALSE(base.empty()) << "no recording kept in " << recordings;
    guisupport::resizeWindow(window, 1280, 800);
    click(monitor->views().doneButton);
    ASSERT_TRUE(waitFor([&] { return nav->topViewController() == main; }, kPatience));
    click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    // The lambda sets the pointer as it tests it, so once the wait succeeds the list is ready to
    // use. Until a screen of that type is presented the cast gives null.
    ASSERT_TRUE(waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(main))) != nullptr; },
                        kPatience));
    // The list may fill after it opens, so the name is looked up afresh at each try. Names are
    // compared without their extension, which is why the stem was taken above.
    EXPECT_TRUE(waitFor(
        [&] { return std::ranges::find(list->availableRecordings(), base) != list->availableRecordings().end(); },
        kPatience))
        << base << " is not listed";

    window->close();
    // The result is not checked: this gives the program time to shut down before its destructor
    // runs, and a slow shutdown does not fail the test.
    waitFor([&] { return program.isShutDown(); }, kPatience);
}

// A session whose microphone was a recording, replayed from the list in the same run: the replay
// plays the whole session, judged by the replay's own position (the time it posts as it plays),
// not by the wall clock.
TEST(RecordingHasPlayed, ItsSessionReplaysWholeFromTheList) {
    GUI_REQUIRE_XVFB();
    ProcessStateGuard restore;
    const std::string data = testsupport::makeTempDir("recording-replayed");
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    options.audioOutput = "file:" + data + "/speaker.wav"; // the replay plays into it
    options.speed = kSpeed;

    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    auto* nav = program.navigationController();
    ASSERT_TRUE(main && nav);
    guisupport::leaveTheSanitizersMemoryAlone(program);
    auto& store = platform::UserDefaults::standard();
    // All six sounds are off here, the whistle included, because this test measures the length of
    // the session and needs no corrections.
    for (const char* k : {"orlwick.setting.BeforeWhistleEnabled", "orlwick.setting.BeforeTritoneWhistleEnabled",
                          "orlwick.setting.ReprimandEnabled", "orlwick.setting.AfterWhistleEnabled",
                          "orlwick.setting.AfterTritoneWhistleEnabled", "orlwick.setting.PraiseEnabled"})
        store.setBool(k, false);

    std::string notStarted;
    auto* monitor = guisupport::startSessionFromSetUp(main, nav, &notStarted);
    ASSERT_NE(monitor, nullptr) << notStarted;
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 180)) << "the session ends after the recording";
    auto& model = session::AudioModel::sharedInstance();
    ASSERT_TRUE(waitFor([&] { return !model.audioMonitoringSessionFilePath(); }, kPatience));

    std::string base;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(program.appDelegate()->appDirSessionRecordings(), ec))
        if (e.path().extension() == ".m4a")
            base = e.path().stem().string();
    ASSERT_FALSE(base.empty()) << "no recording kept";
    double recorded = 0;
    {
        auto opened = platform::media::MediaReader::open(program.appDelegate()->appDirSessionRecordings() + "/" + base +
                                                         ".m4a");
        ASSERT_TRUE(opened) << opened.error;
        // The cast comes before the division so that fractions of a second survive: 100000 frames
        // at 16000 Hz give 6.25 s, not 6.
        recorded = static_cast<double>(opened.reader->lengthFrames()) / opened.reader->sampleRate();
    }
    // Keeps the last check meaningful. With a recording of 1.5 s the replay would need to reach
    // only -0.5 s, which a replay that never posted a time would pass.
    ASSERT_GT(recorded, 30.0) << "the kept session holds the sample";

    // Replay, as the owner asks for it: the screen's Replay opens the list, the session is
    // chosen and played.
    double furthest = 0;
    // Registered before the replay is asked for, so that no early time is missed. The lambda holds
    // the variable by reference, so the variable must be declared first and outlive the token.
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(session::kAudioModelNotificationCurrentTimeChange), [&furthest](const platform::Notification& n) {
            // A notification without a double is ignored. Keeping the maximum means that a smaller
            // time posted later, such as a return to 0, does not hide how far the replay got.
            if (const auto* seconds = n.objectAs<double>())
                furthest = std::max(furthest, *seconds);
        }));
    // A click on a disabled button does nothing, and the list would then never open.
    ASSERT_TRUE(waitFor([&] { return monitor->views().replayButton->isEnabled(); }, kPatience));
    click(monitor->views().replayButton);
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor([&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(monitor))) != nullptr; },
                        kPatience));
    ASSERT_TRUE(waitFor(
        [&] { return std::ranges::find(list->availableRecordings(), base) != list->availableRecordings().end(); },
        kPatience));
    // The wait above has found the name, so the difference is a valid index and not the size of
    // the list. It serves as the row number.
    const auto at = std::ranges::find(list->availableRecordings(), base) - list->availableRecordings().begin();
    list->selectRow(static_cast<int>(at));
    ASSERT_TRUE(waitFor([&] { return list->doneButton()->isEnabled(); }, kPatience));
    click(list->doneButton());
    // The state is still 0 from the ended session, so the start must be seen first; otherwise the
    // wait for 0 below would succeed at once, before anything had played.
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() >= 3; }, kPatience)) << "the replay starts";
    // It ends by itself at the end of the recording; a replay that stalls reaches the bound.
    ASSERT_TRUE(waitFor([&] { return monitor->audioState() == 0; }, 300)) << "the replay never ended";
    // Runs what is still queued for the main thread, so that the last posted times count before
    // the position is judged.
    platform::dispatch::drainMain();
    // Two seconds are allowed at the end: for a recording of 72 s, a last time of 70 passes and
    // 69.9 fails.
    EXPECT_GE(furthest, recorded - 2.0) << "the replay stopped at " << furthest << " s of " << recorded << " s";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "recording-replayed-1280x800");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
