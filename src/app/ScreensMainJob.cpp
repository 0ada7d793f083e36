#include "app/ScreensMainJob.h"

#include "app/WindowedProgram.h"
#include "interface/AdxTopNavController.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/audio/FileAudioDevice.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/MainViewController.h"
#include "frame/AppDelegateHub.h"
#include "session/AudioModel.h"
#include "session/StorageRule.h"


namespace app {

ScreensMainJob::ScreensMainJob() = default;

ScreensMainJob::~ScreensMainJob() {
    if (screen_)
        screen_->setSessionObserver({});
}

screens::MonitorAndPlaybackVC* ScreensMainJob::monitoringScreen() const {
    return screen_.data();
}

// The set-up sheet that stayed because the recordings disk is too full: its words, with the
// folder whose disk it is, as the owner at the window reads them on the sheet.
std::optional<std::string> ScreensMainJob::storageRefusal(screens::MainViewController* title) const {
    WindowedProgram* program = context().program;
    platform::ui::ViewController* shown = title ? title->presentedViewController() : nullptr;
    if (auto* navigation = program ? program->navigationController() : nullptr; !shown && navigation)
        shown = navigation->presentedViewController();
    const auto* setup = dynamic_cast<screens::MonitorSetupVC*>(shown);
    if (!setup || setup->storageVerdict().canStart)
        return std::nullopt;
    std::string words = session::StorageRule::refusalText(setup->storageVerdict());
    if (words.empty())
        return std::nullopt;
    if (auto* hub = frame::AppDelegateHub::shared())
        words += " The recordings are kept in " + hub->appDirSessionRecordings() + ".";
    return words;
}

bool ScreensMainJob::beginSession(std::string& failure) {
    WindowedProgram* program = context().program;
    screens::MainViewController* title = program ? program->mainViewController() : nullptr;
    if (!title) {
        failure = "the screens could not be built";
        return false;
    }
    ADX_LOG("The monitor button of the title screen is pressed");
    title->monitorButtonClicked();
    if (!title->monitoringScreen()) {
        // The title screen wants the owner to look at the set-up first. Nobody is there: its
        // start button is pressed, which keeps the route in use and has the title screen push
        // the monitoring screen, as the owner's press would.
        platform::ui::ViewController* shown = title->presentedViewController();
        if (auto* navigation = program->navigationController(); !shown && navigation)
            shown = navigation->presentedViewController();
        if (auto* setup = dynamic_cast<screens::MonitorSetupVC*>(shown)) {
            ADX_LOG("The set-up screen is answered with its start: nobody is there to look at it");
            setup->loadViewIfNeeded();
            setup->startMonitoringButtonClicked();
        }
    }
    auto* screen = dynamic_cast<screens::MonitorAndPlaybackVC*>(title->monitoringScreen());
    if (!screen) {
        failure = storageRefusal(title).value_or("the monitoring screen could not be opened");
        return false;
    }
    screen_ = screen;

    // The screen starts its session shortly after it loads; what came of it is awaited here.
    struct Start {
        bool told = false, started = false;
    };
    auto start = std::make_shared<Start>();
    std::weak_ptr<int> alive = alive_;
    screens::MonitorAndPlaybackVC::SessionObserver observer;
    observer.started = [start](bool started) {
        start->told = true;
        start->started = started;
    };
    // The screen hears the model's end of the session first; the summary follows from it.
    observer.ended = [this, alive](const std::optional<std::string>& message) {
        if (alive.lock())
            monitoringSessionHasNowBeenFinalised(message);
    };
    screen->setSessionObserver(std::move(observer));
    // A window nobody sees may never show the pushed screen; it loads all the same.
    screen->loadViewIfNeeded();
    platform::dispatch::RunLoop::runUntilRealTime([start, guard = QPointer<screens::MonitorAndPlaybackVC>(screen)] {
        return start->told || !guard;
    }, kStartTimeout);
    if (!start->told || !start->started || !screen_) {
        const std::string shown = screen_ ? screen_->feedbackLine().text() : std::string();
        const auto refused = model().sessionStartFailure();
        // The screen's own words when the sound did not come, the terminal's way on in them.
        const auto sound = screen_ ? screen_->soundStartFailure() : std::nullopt;
        failure = sound            ? screens::sound_start::terminalWords(sound->problem)
                  : refused        ? *refused
                  : !shown.empty() ? shown
                  : start->told    ? std::string("the monitoring screen could not start the session")
                                   : std::string("the monitoring screen did not start the session in time");
        ADX_LOG("Monitoring cannot start: %s", failure.c_str());
        return false;
    }
    return true;
}

void ScreensMainJob::stopSession() {
    screens::MonitorAndPlaybackVC* screen = screen_.data();
    if (!screen) {
        // The screen has gone (it cannot while the program runs): the model is stopped directly
        // and reports the end to this job.
        model().setDelegate(this);
        SessionMainJob::stopSession();
        return;
    }
    // The stop button's road after its confirmation, which nobody is there to give: a playing
    // correction may finish, the reporters stop, the model finalises. A screen that is already
    // finalising reports the end all the same.
    if (screen->audioState() != 1)
        return;
    // The end of a recording played as the input ends the session through the screen, as in
    // the window: the same stop, and the status line (and so the session's picture) says why.
    if (!fatalMessage() && context().fileInput && context().fileInput->inputFinished())
        screen->recordingHasPlayed();
    else
        screen->finaliseRecording(fatalMessage());
}

} // namespace app
