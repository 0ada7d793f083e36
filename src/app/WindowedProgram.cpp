#include "app/WindowedProgram.h"

#include "app/BreakablePath.h"

#include "app/CloudManagerLink.h"
#include "app/ExitDeadline.h"
#include "app/HeadlessAlertLog.h"
#include "app/ProgramSetup.h"
#include "app/ProgramEnvironment.h"
#include "app/QueuedSends.h"
#include "app/WindowedEnvironment.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/ProblemReport.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "remote/AIXiCloudManager.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "screens/title/MainViewController.h"
#include "session/AudioModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <iostream>

namespace app {

// The program's one top-level window: the root navigation controller fills it. Minimised or
// hidden it is the application's background; closing it ends the run.
class WindowedProgram::Window : public QWidget {
public:
    explicit Window(WindowedProgram& program) : program_(program) {
        setObjectName("TessivonWindow");
        setWindowTitle("Tessivon");
        setWindowIcon(QIcon::fromTheme("tessivon"));
        // No smaller than the screens' smallest layout, so that every control is inside the
        // window whatever its shape: a wide window of that size or any taller one.
        setMinimumSize(static_cast<int>(platform::ui::Screen::kMinimumLongSide),
                       static_cast<int>(platform::ui::Screen::kMinimumShortSide));
    }

    void setContent(QWidget* content) {
        content_ = content;
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (content_)
            content_->setGeometry(rect());
    }

    void closeEvent(QCloseEvent* event) override {
        // A running session is stopped only as the stop button stops it: asked first, and
        // finalised whole before the window goes.
        if (!program_.isShutDown() && program_.askBeforeClosing()) {
            event->ignore();
            return;
        }
        program_.shutdown();
        event->accept();
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange)
            background(isMinimized());
    }

    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        background(true);
    }

    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!isMinimized())
            background(false);
    }

private:
    void background(bool away) {
        auto* delegate = program_.appDelegate();
        if (!delegate || program_.isShutDown() || away == delegate->isBackground())
            return;
        if (away) {
            delegate->applicationWillResignActive();
            delegate->applicationDidEnterBackground();
        } else {
            delegate->applicationWillEnterForeground();
            delegate->applicationDidBecomeActive();
        }
    }

    WindowedProgram& program_;
    QPointer<QWidget> content_;
};

WindowedProgram::WindowedProgram(LaunchOptions options) : WindowedProgram(std::move(options), std::cout, std::cerr) {}

WindowedProgram::WindowedProgram(LaunchOptions options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {}

namespace {

// Alerts still up when the program ends are put away unanswered while the windows they stand
// on still exist: the alert stack outlives the program's window, and an alert left in it would
// later be brought back on widgets that are gone. Nobody answered them (without a window nobody
// could), so no answer is given for them.
void putAwayUnansweredAlerts() {
    auto& controller = interface::DLAVAlertViewController::sharedController();
    const auto alerts = controller.alertViews();
    if (alerts.empty())
        return;
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
        ADX_LOG("The alert \"%s\" is put away unanswered", (*it)->title().value_or("").c_str());
        (*it)->setDelegate(nullptr);
        (*it)->dismissWithClickedButtonIndex(-1, false);
    }
    platform::dispatch::RunLoop::runUntilRealTime([&controller] { return controller.alertViews().empty(); }, 5.0);
}

// A settings store found damaged at this start lost the owner's settings: said in the window,
// with where the damaged store was kept (a run without a window says it on the terminal).
void tellOfLostSettings() {
    const auto damage = platform::UserDefaults::standard().damage();
    if (!damage)
        return;
    frame::AlertRequest alert;
    alert.title = platform::localizedString("SETTINGS_LOST_ALERT_TITLE");
    alert.message = platform::localizedString("SETTINGS_LOST_ALERT_MESSAGE") + "\n\n" + breakablePath(damage->keptAt);
    alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
    frame::AlertService::shared().show(std::move(alert));
}

} // namespace

WindowedProgram::~WindowedProgram() {
    if (fileInput_)
        fileInput_->setFinishedHandler(nullptr);
    shutdown();
    if (started_)
        putAwayUnansweredAlerts();
    // The screens go before the delegate they may ask for.
    delete window_.data();
    platform::ui::Screen::followWindow(nullptr);
    delegate_.reset();
    alertLog_.reset();
    // The next user of the audio session gets the system's device again, as at start.
    if (installedDevice_)
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
    setup_.reset();
}

QWidget* WindowedProgram::start() {
    if (started_)
        return window_.data();
    if (!platform::ui::Application::instance()) {
        launchError_ = "tessivon: there is no display to open a window on";
        err_ << launchError_ << std::endl;
        return nullptr;
    }
    frame::ProblemReport::keepLogTail();
    setup_ = std::make_unique<ProgramSetup>(out_, err_);
    ProgramSetup& setup = *setup_;
    if (!prepared_) {
        if (!setup.prepare(options_)) {
            launchError_ = setup.lastError();
            launchExitStatus_ = setup.lastErrorIsUsage() ? LaunchOptions::kUsageExitCode : 1;
            return nullptr;
        }
        prepared_ = true;
    }
    // The audio options of the command line act on the window's sessions too (without a window
    // the launcher has installed the devices already). A recording as the microphone is how a
    // newcomer tries the program, and how the windowed tests drive it.
    if (!headless_ && (options_.audioInput || options_.audioOutput || options_.speed != 1.0)) {
        bool usageError = false;
        const auto devices = setup.makeDevices(options_, usageError, false);
        if (!devices) {
            launchError_ = setup.lastError();
            launchExitStatus_ = usageError ? LaunchOptions::kUsageExitCode : 1;
            return nullptr;
        }
        installedDevice_ = true;
        // The run's sessions heard the packaged sample: marked so among the owner's own, on their
        // rows and in their replays. The end line beside the buttons keeps to the session's counts,
        // which a narrow window shows whole only on its two lines.
        if (devices->packagedSample)
            ProgramSetup::markPackagedSampleSessions(true, false);
        if (devices->fileInput) {
            // When the recording has played, the session it fed ends, as a session without a
            // window ends at the end of its input.
            fileInput_ = devices->fileInput;
            std::weak_ptr<int> alive = alive_;
            fileInput_->setFinishedHandler([this, alive] {
                platform::dispatch::asyncMain([this, alive] {
                    if (alive.lock())
                        recordingHasPlayed();
                });
            });
        }
        // The speed caps how fast the recording is read while it drives the clock; the owner's
        // time on the screens before a session stays the wall's, so that the session starts,
        // and is named, at the moment of the press.
        if (options_.speed != 1.0)
            platform::Clock::setReadingSpeed(options_.speed);
    }
    started_ = true;
    sessionsEndedEarlyBefore_ = session::AudioModel::sharedInstance().sessionsEndedEarly();
    // Nobody could answer an alert shown where nobody sees it: without a window the frame's
    // logging service keeps them.
    if (headless_)
        alertLog_ = std::make_unique<HeadlessAlertLog>();
    else
        interface::installAlertService();

    link_ = std::make_shared<CloudManagerLink>(AIXiCloudManager::getSharedSingleton());
    auto inner = std::make_shared<ProgramEnvironment>(true, link_);
    environment_ = std::make_shared<WindowedEnvironment>(inner, [this](interface::AdxTopNavController* navigation) {
        auto* window = new Window(*this);
        window_ = window;
        platform::ui::Windows::registerWindow(window, platform::ui::Windows::kLevelNormal);
        window->resize(kDefaultWidth, kDefaultHeight);
        platform::ui::Screen::followWindow(window);
        // Nobody sees the window without a display: nothing is painted for it. The pictures taken
        // of its screens (alerts, the feed, the session's picture) draw them when they are taken.
        if (headless_)
            window->setUpdatesEnabled(false);
        window->setContent(navigation);
        window->show();
        // The screens' appearance, now that the window has its size.
        navigation->viewWillAppear(false);
        navigation->viewDidAppear(false);
    });
    delegate_ = std::make_unique<frame::AppDelegate>(environment_, link_);
    ProgramSetup::connectReporters();
    // The window's top screen decides the orientations through the delegate.
    frame::AppDelegate* delegate = delegate_.get();
    interface::AdxTopNavController::setOrientationMaskProvider(
        [delegate] { return static_cast<unsigned>(delegate->supportedInterfaceOrientationsForTopController()); });
    delegate_->didFinishLaunchingWithOptions();
    delegate_->applicationDidBecomeActive();
    if (headless_) {
        // A window nobody sees puts the application in the background: the graphs draw only for
        // snapshots.
        delegate_->applicationWillResignActive();
        delegate_->applicationDidEnterBackground();
        ADX_LOG("The screens are built without a window");
        return window_.data();
    }
    // Without a window the launcher says it itself.
    stopGaveUp_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(audio::kAudioFileWriterNotificationStopGaveUp), [this](const platform::Notification& n) {
            if (const auto* text = n.objectAs<std::string>())
                out_ << "tessivon: " << *text << std::endl;
        });
    ADX_LOG("The window is open");
    tellOfLostSettings();
    return window_.data();
}

int WindowedProgram::exec() {
    if (!started_ && !start())
        return 1;
    // A screen that ends the program because of a fault leaves the loop with a status of its own.
    int status = 0;
    if (!shutDown_ && window_ && window_->isVisible())
        status = QApplication::exec();
    shutdown();
    // A session that the sound's failure cut short is a fault of the run, however the window was
    // closed afterwards (a session too short to keep leaves the window open after its alert).
    if (status == 0 && session::AudioModel::sharedInstance().sessionsEndedEarly() > sessionsEndedEarlyBefore_) {
        ADX_LOG("The program ends with a failure: a session of this run was cut short by the sound");
        status = 1;
    }
    return status;
}

bool WindowedProgram::askBeforeClosing() {
    auto* main = mainViewController();
    auto* monitor = main ? dynamic_cast<screens::MonitorAndPlaybackVC*>(main->monitoringScreen()) : nullptr;
    if (!monitor)
        return false;
    QPointer<QWidget> window = window_;
    return monitor->askToStopBeforeClosing([window] {
        if (window)
            window->close();
    });
}

void WindowedProgram::recordingHasPlayed() {
    auto* main = mainViewController();
    auto* monitor = main ? dynamic_cast<screens::MonitorAndPlaybackVC*>(main->monitoringScreen()) : nullptr;
    if (shutDown_ || !monitor || monitor->audioState() != 1) {
        ADX_LOG("The recording has played; no session runs on it");
        return;
    }
    monitor->recordingHasPlayed();
}

void WindowedProgram::shutdown() {
    if (!started_ || shutDown_)
        return;
    shutDown_ = true;
    // Every wait of the closing takes its share of what is left of the program's end, once the
    // launcher has begun counting it.
    bool screensDone = false;
    if (auto* main = mainViewController())
        main->finishOpenScreensBeforeClosing([&screensDone] { screensDone = true; });
    else
        screensDone = true;
    platform::dispatch::RunLoop::runUntilRealTime([&screensDone] { return screensDone; }, finaliseTimeout());
    finaliseRunningSession();
    // The closing e-mail alert and the last feed picture go before the program ends.
    const QueuedSends left =
        QueuedSends::waitForOutcome(ExitDeadline::secondsLeft(QueuedSends::kWaitLimitSeconds, ExitDeadline::kEndReserve));
    if (!left.allDone())
        err_ << "tessivon: the session's last reports were not all sent before the program ended" << std::endl;
    interface::AdxTopNavController::setOrientationMaskProvider(nullptr);
    if (delegate_)
        delegate_->applicationWillTerminate();
    ProgramSetup::disconnectReporters();
    if (link_)
        link_->clearDelegate();
    platform::Clock::setSpeed(1.0);
    platform::Clock::setReadingSpeed(0.0);
    if (window_ && window_->isVisible())
        window_->hide();
    // The event loop ends once the closing has finished.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

double WindowedProgram::finaliseTimeout() {
    return ExitDeadline::secondsLeft(audio::AudioFileWriter::mostSecondsAStopWaitsForTheDisk() + kFinaliseBeyondTheDisk,
                                     ExitDeadline::kEndReserve);
}

void WindowedProgram::finaliseRunningSession(double timeoutSeconds) {
    using session::AudioModel;
    auto& model = AudioModel::sharedInstance();
    const auto state = model.audioState();
    if (state == AudioModel::kMonitoring) {
        ADX_LOG("The window closes during a monitoring session: the session is finalised first");
        model.finaliseMonitoringSession(std::nullopt);
    } else if (state == AudioModel::kPlaying || state == AudioModel::kScanning || state == AudioModel::kPaused) {
        model.finalisePlaying();
    } else if (state != AudioModel::kFinalising) {
        return;
    }
    // The model goes idle before it writes the session's files; the session's path goes once
    // they are written.
    if (!platform::dispatch::RunLoop::runUntilRealTime(
            [&model] { return model.audioState() == AudioModel::kIdle && !model.audioMonitoringSessionFilePath(); },
            timeoutSeconds)) {
        ADX_LOG("The session was not finalised in time");
        noteFinalisationLeftBehind();
    }
}

namespace {
std::atomic<bool> gFinalisationLeftBehind{false};
} // namespace

void WindowedProgram::noteFinalisationLeftBehind() {
    gFinalisationLeftBehind.store(true);
}

bool WindowedProgram::finalisationLeftBehind() {
    return gFinalisationLeftBehind.load();
}

QWidget* WindowedProgram::window() const {
    return window_.data();
}

screens::MainViewController* WindowedProgram::mainViewController() const {
    return environment_ ? environment_->mainViewController() : nullptr;
}

interface::AdxTopNavController* WindowedProgram::navigationController() const {
    return environment_ ? environment_->navigationController() : nullptr;
}

} // namespace app
