// The program's end when its window is closed during a monitoring session while the disks do not
// answer: the recording's encoder and the log's writer held by seams inside their writes, as a
// frozen file system holds them. The owner closes the window and answers the question as a
// person does; the stop waits up to the limit it states (made short here), keeps what the file
// took, says what it could not write, and the program ends by itself. A later start finds the
// data folder whole. The program runs in a child process on the private X server, so that its
// end is its own; only a hung program meets the safety bound. Screenshots: exit-bound-*.png.

#include "gui/XvfbApplication.h"

#include "app/LaunchSupport.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "frame/Notifications.h"
#include "interface/DLAVAlertView.h"
#include "platform/Dispatch.h"
#include "platform/LogFile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/media/MediaReader.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"
#include "support/ToneRecording.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_EXIT_BOUND_WINDOW_CHILD";
// The stop's wait for the recordings disk, cut from minutes to seconds.
constexpr double kStopBound = 3.0;
// Recorded seconds before the window is closed: a session long enough to keep.
constexpr double kRecordedBeforeTheClose = 36.0;
// The input outlasts the question and its answer however slowly the machine reads it: the
// session never ends by its input's end.
constexpr double kInputSeconds = 600.0;
constexpr const char* kInputSpeed = "10";
constexpr double kRecordingRate = 16000.0;
constexpr const char* kWaitingWords = "Waiting for the recordings disk, which does not answer: ";
constexpr const char* kGaveUpWords = "The recordings disk did not answer for 3 s: the last ";

// The owner's part, step by step, as the program's window shows it: to the set-up, START
// MONITORING, the window closed once the session has recorded enough, the question answered
// OK with the disks held. Driven by a timer of the event loop the program runs.
class Owner {
public:
    explicit Owner(std::vector<std::string>& seen) : seen_(seen) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start();
    }

private:
    enum class Stage { title, setup, monitoring, question, answered };

    void step() {
        if (busy_)
            return;
        busy_ = true;
        act();
        busy_ = false;
    }

    screens::MainViewController* mainScreen() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                for (auto* candidate : top->findChildren<platform::ui::ViewController*>())
                    if (auto* main = dynamic_cast<screens::MainViewController*>(candidate)) {
                        window_ = top;
                        return main;
                    }
        return nullptr;
    }

    template <typename Screen> Screen* shown() {
        if (!window_)
            return nullptr;
        // Not every screen has a meta-object of its own: the screen's own type decides.
        for (auto* candidate : window_->findChildren<platform::ui::ViewController*>())
            if (auto* screen = dynamic_cast<Screen*>(candidate); screen && screen->isVisible())
                return screen;
        return nullptr;
    }

    void act() {
        auto& model = session::AudioModel::sharedInstance();
        switch (stage_) {
        case Stage::title:
            if (auto* main = mainScreen(); main && main->monitorSettingsButton()->isVisible()) {
                // No correction plays: the stop never waits for one.
                platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", false);
                guisupport::click(main->monitorSettingsButton());
                stage_ = Stage::setup;
            }
            return;
        case Stage::setup:
            if (auto* setup = shown<screens::MonitorSetupVC>();
                setup && setup->startMonitoringButton() && setup->startMonitoringButton()->isVisible()) {
                guisupport::click(setup->startMonitoringButton());
                stage_ = Stage::monitoring;
            }
            return;
        case Stage::monitoring: {
            const auto engine = model.roze();
            if (model.audioState() != session::AudioModel::kMonitoring || !engine || !engine->recordingWriter() ||
                model.audioCurrentTimeIntoRecording() < kRecordedBeforeTheClose)
                return;
            seen_.push_back("the window is closed");
            window_->close();
            stage_ = Stage::question;
            return;
        }
        case Stage::question: {
            auto* monitor = shown<screens::MonitorAndPlaybackVC>();
            QPushButton* ok = guisupport::shownButtonWithText("OK");
            if (!monitor || !monitor->finishMonitoringAlert() || !ok || !guisupport::alertShown())
                return;
            guisupport::saveScreenshot(window_, "exit-bound-window-question");
            watchTheStop(monitor);
            // The disks stop answering as the owner answers: nothing releases them.
            model.roze()->recordingWriter()->holdFileForTesting(true);
            platform::LogFile::holdForTesting(true);
            seen_.push_back("the question is answered");
            guisupport::click(ok);
            stage_ = Stage::answered;
            timer_.stop();
            return;
        }
        case Stage::answered:
            return;
        }
    }

    // Registered after the screen's own observers: the screen has taken each message first.
    void watchTheStop(screens::MonitorAndPlaybackVC* monitor) {
        QPointer<screens::MonitorAndPlaybackVC> screen = monitor;
        auto& centre = platform::NotificationCenter::defaultCenter();
        tokens_.emplace_back(
            centre.addObserver(std::string(notifications::kAudioModelNotificationStatusMessage),
                               [this, screen](const platform::Notification& n) {
                                   if (const auto* text = n.objectAs<std::string>())
                                       seen_.push_back("status: " + *text);
                                   if (screen && screen->views().feedbackField)
                                       seen_.push_back("shown: " + screen->views().feedbackField->text().toStdString());
                               }));
        tokens_.emplace_back(centre.addObserver(
            std::string(audio::kAudioFileWriterNotificationStopGaveUp), [this](const platform::Notification&) {
                seen_.push_back("the stop gave up");
                // Once the screen has taken the words.
                platform::dispatch::asyncMain([window = window_] {
                    if (window)
                        guisupport::saveScreenshot(window, "exit-bound-window-at-the-limit");
                });
            }));
    }

    std::vector<std::string>& seen_;
    QTimer timer_;
    std::vector<platform::ObserverToken> tokens_;
    QPointer<QWidget> window_;
    Stage stage_ = Stage::title;
    bool busy_ = false;
};

// The child's part: the program in its window, what it printed, and then the program's own end.
void runChild(const std::string& root) {
    audio::AudioFileWriter::setMostSecondsAStopWaitsForTesting(kStopBound);
    // Made here, on the private X server the parent started, so that the owner's timer runs in
    // the loop the program turns; the program uses the application it finds.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("tessivon"), nullptr};
    platform::ui::Application application(argc, argv);
    std::vector<std::string> seen;
    launch_test::Launched run{};
    {
        Owner owner(seen);
        run = launch_test::launch(launch_test::programJob(), {"--data-dir", root + "/data", "--audio-input",
                                                              "file:" + root + "/room.m4a", "--speed", kInputSpeed});
    }
    launch_test::printForTheParentAndEnd(root + "/printed.txt", run, seen);
}

// The recordings under `data`, by extension ".m4a".
std::vector<fs::path> recordingsUnder(const fs::path& data) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".m4a")
            found.push_back(it->path());
    return found;
}

} // namespace

// Closing the window mid-session with the recordings disk and the log's disk not answering: the
// program ends by itself within the bound it states, says what it could not write, and a later
// start finds the session whole.
TEST(ExitBoundWindow, ExitEndsWithinItsBoundWithTheRecordingAndTheLogHeldAtTheWindowsClose) {
    if (const char* root = std::getenv(kChildVariable)) {
        runChild(root);
        return;
    }
    GUI_REQUIRE_XVFB();
    const std::string root = testsupport::makeTempDir("exit-bound-window");
    ASSERT_TRUE(testsupport::writeToneRecording(root + "/room.m4a", 440.0, kInputSeconds));
    testsupport::runThisTestInChild({std::string(kChildVariable) + "=" + root}, 300);
    const std::string printed = testsupport::ChildProgram::read(root + "/printed.txt");
    ASSERT_FALSE(printed.empty()) << "the child did not end by itself";
    const std::string out = printed.substr(0, printed.find("\nstderr:\n"));
    const std::string err = printed.substr(printed.find("\nstderr:\n") + 9);
    ASSERT_NE(out.find("seen the question is answered"), std::string::npos) << printed;

    // The stop waited up to the bound it states, and said so on the monitoring screen's status
    // line until its limit, and then what it could not write.
    EXPECT_NE(out.find("seen the stop gave up"), std::string::npos) << printed;
    const auto waitingShown = out.find(std::string("seen shown: ") + kWaitingWords);
    EXPECT_NE(waitingShown, std::string::npos) << "the status line never said the stop waits\n" << printed;
    const auto gaveUpShown = out.find(std::string("seen shown: ") + kGaveUpWords);
    EXPECT_NE(gaveUpShown, std::string::npos) << "the status line never said what the recording lost\n" << printed;
    EXPECT_LT(waitingShown, gaveUpShown) << printed;
    const std::string terminal = printed.substr(0, printed.find("\nexit status: "));
    EXPECT_NE(terminal.find(std::string("tessivon: ") + kGaveUpWords), std::string::npos)
        << "the terminal does not say what the recording lost\n"
        << printed;
    EXPECT_NE(out.find("exit status: 0"), std::string::npos) << printed;
    // What the log could not write, and what may keep the process, its last line.
    EXPECT_NE(err.find("tessivon: the log's last "), std::string::npos) << err;
    EXPECT_NE(err.find(" could not be written to "), std::string::npos) << err;
    const std::string lastLine = "tessivon: the program has ended; a write to a disk that does not answer may keep its "
                                 "process until that disk answers\n";
    ASSERT_GE(err.size(), lastLine.size()) << err;
    EXPECT_EQ(err.substr(err.size() - lastLine.size()), lastLine) << err;

    // A later start of the program on the same data folder: the folder is free, the store whole,
    // the session's files in place and its recording readable up to where the disk stopped.
    const fs::path data = fs::path(root) / "data";
    const auto recordings = recordingsUnder(data);
    ASSERT_EQ(recordings.size(), 1u) << printed;
    const fs::path recording = recordings.front();
    testsupport::ChildProgram later(TESSIVON_PROGRAM, {"--headless", "--data-dir", data.string()}, root, "later");
    EXPECT_EQ(later.waitForExit(), 0) << later.out() << later.err();
    EXPECT_EQ(later.err().find("damaged"), std::string::npos) << later.err();
    EXPECT_EQ(later.err().find("holds the data folder"), std::string::npos) << later.err();
    ASSERT_TRUE(fs::exists(recording)) << "the later start put the recording aside\n" << later.err();
    auto opened = platform::media::MediaReader::open(recording.string());
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_GE(double(opened.reader->lengthFrames()), (kRecordedBeforeTheClose - 6.0) * kRecordingRate);
    const std::string stem = recording.stem().string();
    const fs::path summaries = data / "Private Documents" / "Session Summaries";
    for (const fs::path& kept : {summaries / (stem + ".his"), summaries / (stem + ".sob"),
                                 summaries / (stem + "[000].arl"), fs::path(recording).replace_extension(".jpg")}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(kept, ec), 0u) << kept << "\n" << printed;
    }
}
