// The title screen's life cycle, its buttons and the reports of the screens it opened.

#include "screens/title/MainViewController.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AdxBulletinManager.h"
#include "frame/AppDelegate.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "interface/Metrics.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/title/TitleInfoView.h"
#include "session/AudioModel.h"

#include <limits>
#include <QPushButton>
#include <algorithm>

namespace screens {
namespace {

using namespace ::settings_keys;

// The settings keys are string views, which do not convert to std::string by themselves.
std::string key(std::string_view k) {
    return std::string(k);
}

} // namespace

// Holds the title screen weakly for the bulletin search, which answers on a background queue
// and may outlive the screen.
struct MainViewController::BulletinListener final : frame::AdxBulletinManagerDelegate {
    QPointer<MainViewController> screen;
    void bulletinSearchResult(bool found) override {
        // The pointer is copied into the task rather than reached through this, since the listener
        // may be gone when the main queue runs it. Whether the screen still lives is tested there,
        // just before the call.
        QPointer<MainViewController> s = screen;
        platform::dispatch::asyncMain([s, found] {
            if (s)
                s->bulletinSearchResult(found);
        });
    }
};

MainViewController::MainViewController(QWidget* parent) : ViewController(parent) {
    setObjectName("MainViewController");
    setWindowTitle("Tessivon");
}

MainViewController::~MainViewController() {
    auto& model = session::AudioModel::sharedInstance();
    // Only its own registration is withdrawn: another object may have become the model's delegate
    // meanwhile and must stay so.
    if (model.delegate() == this)
        model.setDelegate(nullptr);
    // An answer that comes later then finds no screen. The listener is made in loadView, so it is
    // null if the view was never loaded.
    if (bulletinListener_)
        bulletinListener_->screen = nullptr;
}

// ---- Life cycle ----------------------------------------------------------------------------------------

void MainViewController::loadView() {
    metrics_ = &interface::Metrics::sharedInstance();

    // The bulletin search starts with the manager and answers through the listener.
    bulletinListener_ = std::make_shared<BulletinListener>();
    // Set before the manager is made: an early answer would otherwise find no screen and be
    // dropped.
    bulletinListener_->screen = this;
    bulletinManager_ = frame::AdxBulletinManager::make(bulletinListener_);

    bFatalMonitorOrPlaybackError_ = false;
    if (auto* delegate = frame::AppDelegate::sharedInstance())
        isBackground_ = delegate->isBackground();

    auto& store = platform::UserDefaults::standard();
    auto& model = session::AudioModel::sharedInstance();
    model.setDelegate(this);
    // Whether the microphone may be used is asked now: a machine without one is told at once.
    // The engine takes the Bluetooth preference from the store when it activates; the
    // sensitivity modes go to the model.
    model.requestRecordingPermission();
    model.setIsMicrophoneAutoSensitivityOn(store.boolForKey(key(kSettingName_AutoMicrophoneSensitivity)));
    model.setIsMicrophoneLowSensitivityOn(store.boolForKey(key(kSettingName_LowMicrophoneSensitivity)));

    if (store.boolForKey(key(kSettingName_AppHasExperienced4096IssuesA))) {
        ADX_LOG("App Has Experienced 4096 Issues after and including V3.6.6");
        audio::RozeAudioSession::ActivationRequest request;
        request.category = std::string(platform::audio::kCategoryPlayAndRecord);
        request.inputEnabled = true;
        request.outputEnabled = true;
        request.createAudioUnits = true;
        request.useBluetoothWhenAvailable = true;
        auto& session = audio::RozeAudioSession::sharedInstance();
        // Any status but Failed counts as having come up, so it is taken down again at once: first
        // the audio units, then the session that carries them. restoreAudioPathSelections makes an
        // activation of its own later.
        if (session.setAudioSessionActiveForCategory(request) != audio::RozeAudioSession::audioSessionStatus_Failed) {
            audio::Novocaine::sharedInstance()->disposeOfAudioUnits();
            session.setAudioSessionInactive();
        }
    }
}

void MainViewController::viewDidLoad() {
    // The view is built first, because the remote review check that follows works on one of its
    // buttons.
    createView();
    seeIfRemoteReviewButtonIsRequired();
    applicationConsistencyChecks();
    QPointer<MainViewController> self(this);
    // The callback holds the screen through a QPointer, so a task queued before the screen went
    // away does nothing when it runs.
    keyValueObserver_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(::notifications::kiCloudNotificationKeyValueStoreHasChanged),
        [self](const platform::Notification&) {
            // Posted where the cloud's change is seen; the button is main-thread work.
            platform::dispatch::asyncMain([self] {
                if (self)
                    self->seeIfRemoteReviewButtonIsRequired();
            });
        }));
}

void MainViewController::viewWillAppear(bool) {
    const platform::ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    // The metrics are shared and another screen may have laid them out for itself, so they take
    // this window's size before the title screen is arranged.
    metrics_->initDimensions(size, false, this);
    handleDeviceOrientation(size, false);
}

void MainViewController::viewDidAppear(bool) {
    // A missing info button stands for the first appearance, so the start is counted then and not
    // at each return from another screen. The alerts below are looked at on every appearance.
    if (!infoButton_) {
        createInfoButton();
        auto& store = platform::UserDefaults::standard();
        const std::int64_t count = store.integerForKey(kInfoExecutionCountKey);
        // The decision uses the count as it was read, before this start is added: a stored 4 is
        // judged as 4 and then saved as 5.
        if (TitleScreenRules::opensInfoViewAutomatically(count)) {
            QPointer<MainViewController> self(this);
            platform::dispatch::afterMain(0.1, [self] {
                if (self)
                    self->displayInfoViewWithAnimationPrelude();
            });
        }
        // A damaged store may hold the largest count already: it stays there, never wraps.
        store.setInteger(kInfoExecutionCountKey,
                         count < std::numeric_limits<std::int64_t>::max() ? count + 1 : count);
        store.synchronize();
    }
    showLostSessionAlerts();
}

void MainViewController::viewWillTransitionToSize(platform::ui::Size size) {
    ADX_LOG("Entered: W = %.1f    H = %.1f", size.width, size.height);
    // A presented screen covers the title screen; the title screen is re-arranged all the same
    // so that it is right when it shows again.
    handleDeviceOrientation(size, false);
    if (presentedViewController())
        presentedViewControllerDidRotate(size);
}

void MainViewController::viewWillLayoutSubviews() {
    // Layout can run before createView has made the buttons; there is nothing to arrange then.
    if (!isViewLoaded() || !monitorButton_)
        return;
    const platform::ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    // Layout passes come for other reasons than a resize, and one with an unchanged size stops
    // here.
    if (size == lastArrangedSize_)
        return;
    handleDeviceOrientation(size, false);
}

unsigned MainViewController::supportedInterfaceOrientations() const {
    // The title screen follows the window into portrait; the information view asks for
    // landscape while it shows.
    if (infoView_)
        return platform::ui::kMaskLandscape;
    // The whole && expression is the condition. Until loadView has set metrics_, even a pad gets
    // the narrower mask without upside-down portrait.
    return metrics_ && platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad
               ? platform::ui::kMaskAll
               : platform::ui::kMaskAll & ~platform::ui::kMaskPortraitUpsideDown;
}

// ---- Buttons -------------------------------------------------------------------------------------------------

void MainViewController::monitorButtonClicked() {
    ADX_LOG("Enter");
    // This call and its counterpart at the end form a pair, as in the other button handlers: a
    // return added between them would skip the second.
    setOtherButtons(monitorButton_, false);
    showSpinner();
    auto& model = session::AudioModel::sharedInstance();
    const bool alive = !mapVc_.isNull();
    // Measured only when there is no live screen. Otherwise both stay 0 and reach the rules that
    // way, together with alive being true.
    double battery = 0, storage = 0;
    if (!alive) {
        battery = model.getBatteryHoursOfRecording();
        storage = model.getStorageHoursOfRecordingAt16Khz();
        ADX_LOG("Recording: Battery %.1fhrs     Storage %.1fhrs", battery, storage);
        // Cleared so that the flag tells only of screens opened from here on;
        // presentedViewControllerDidRotate sets it and actionsCompletedFor reads it.
        didPresentedViewControllerRotate_ = false;
    }
    // Restoring the route is handed over as a callback, not as a result, because it activates the
    // audio session: it happens only if the rules call it.
    switch (TitleScreenRules::monitorButton(alive, battery, storage, [this] { return restoreAudioPathSelections(); })) {
    case MonitorAction::ReturnToLiveScreen:
        returnToLiveScreen();
        break;
    case MonitorAction::StartMonitoring:
        startMonitoring();
        break;
    case MonitorAction::PresentSetup:
        presentSetupScreen();
        break;
    }
    setOtherButtons(monitorButton_, true);
}

void MainViewController::monitorSettingsButtonClicked() {
    ADX_LOG("Enter");
    setOtherButtons(monitorSettingsButton_, false);
    if (TitleScreenRules::monitorSettingsButton(!mapVc_.isNull()) == MonitorAction::ReturnToLiveScreen) {
        // The set-up screen would deactivate the live session's audio: show the live screen.
        returnToLiveScreen();
    } else {
        // The spinner is left on when this handler ends; actionsCompletedFor stops it when the
        // plan for a screen's report asks for that.
        showSpinner();
        presentSetupScreen();
    }
    setOtherButtons(monitorSettingsButton_, true);
}

void MainViewController::reviewButtonClicked() {
    ADX_LOG("Enter");
    setOtherButtons(playbackButton_, false);
    // While a live screen exists the recordings stay closed and the button leads back to the
    // session instead.
    if (mapVc_) {
        returnToLiveScreen();
    } else {
        didPresentedViewControllerRotate_ = false;
        presentRecordingsScreen();
    }
    setOtherButtons(playbackButton_, true);
}

void MainViewController::optionsButtonClicked() {
    ADX_LOG("Enter");
    setOtherButtons(optionsButton_, false);
    presentSettingsScreen();
    setOtherButtons(optionsButton_, true);
}

void MainViewController::feedbackButtonClicked() {
    ADX_LOG("Enter");
    setOtherButtons(feedbackButton_, false);
    presentSupportScreen();
    setOtherButtons(feedbackButton_, true);
}

void MainViewController::infoButtonClicked() {
    ADX_LOG("Enter");
    displayInfoViewWithAnimationPrelude();
}

void MainViewController::showRemoteMonitorForm() {
    ADX_LOG("Enter");
    setOtherButtons(remoteMonitorButton_, false);
    presentRemoteViewerScreen();
    setOtherButtons(remoteMonitorButton_, true);
}

void MainViewController::returnToLiveScreen() {
    ADX_LOG("MonitorAndPlaybackVC still allocated");
    auto* nav = navigationController();
    if (!nav || !mapVc_)
        return;
    // Still on the stack (beneath a screen of its own): back to it; otherwise pushed again.
    const auto stack = nav->viewControllers();
    // With a stack of A, live, B the search succeeds and one pop below shows the live screen. With
    // A alone the same live object is pushed again, so its session carries on.
    if (std::find(stack.begin(), stack.end(), mapVc_.data()) == stack.end()) {
        nav->pushViewController(mapVc_.data(), true);
        return;
    }
    // The size test keeps the root in place. The loop depends on each pop changing the top at
    // once, even while the animation still runs.
    while (nav->topViewController() != mapVc_.data() && nav->viewControllers().size() > 1)
        nav->popViewControllerAnimated(true);
}

void MainViewController::startMonitoring() {
    // Recorded before the push, to be compared in actionsCompletedFor once that screen reports
    // back.
    orientationWhenMonitorAndPlaybackVcPushed_ = platform::ui::Screen::current().statusBarOrientation;
    pushMonitoringScreen(1, std::any());
}

// Tries to bring back the stored audio route. True means the session is active and monitoring may
// start. False asks for the set-up screen, with the session either left as it is or deactivated,
// according to the verdict.
bool MainViewController::restoreAudioPathSelections() {
    const auto plan = TitleScreenRules::planRouteRestore(platform::UserDefaults::standard());
    audio::RozeAudioSession::ActivationRequest request;
    request.categoryOptions = plan.categoryOptions;
    request.inputEnabled = true;
    request.outputEnabled = plan.outputEnabled;
    request.createAudioUnits = false;
    request.useBluetoothWhenAvailable = plan.bluetoothPreferred;
    request.requiredAudioInputPort = plan.inputPort;
    request.requiredAudioInputDataSource = plan.inputDataSource;
    request.requiredAudioInputPolarPattern = plan.inputPolarPattern;
    request.requiredAudioOutputPort = plan.outputPort;
    auto& session = audio::RozeAudioSession::sharedInstance();
    const std::int64_t result = session.setAudioSessionActiveForCategory(request);

    double stored = 0, current = 0;
    // The volumes are read only when activation succeeded and the correction sound is on;
    // otherwise both go to the verdict as 0. The key is chosen after activation because it depends
    // on whether the session selected Bluetooth.
    if (result == audio::RozeAudioSession::audioSessionStatus_OK && plan.correctionSoundEnabled) {
        stored = frame::StoredNumbers::read(TitleScreenRules::monitoringVolumeKey(session.wasBluetoothSelected()));
        current = session.audioSession().outputVolume();
    }
    switch (TitleScreenRules::judgeRouteRestore(result, plan.correctionSoundEnabled, stored, current)) {
    case TitleScreenRules::RouteVerdict::Start:
        return true;
    case TitleScreenRules::RouteVerdict::SetupAsItIs:
        return false;
    case TitleScreenRules::RouteVerdict::SetupAfterDeactivating:
        // Leaves the switch for the deactivation below, the one verdict that touches the session
        // again.
        break;
    }
    ADX_LOG(result == audio::RozeAudioSession::audioSessionStatus_CannotSetPorts
                ? "Could not set required ports must show monitor setup screen"
                : "Output volume too low must show monitor setup screen");
    // A choice kept by a name several microphones share now cannot be restored: the set-up
    // screen says so, where the owner chooses again.
    if (result == audio::RozeAudioSession::audioSessionStatus_CannotSetPorts &&
        TitleScreenRules::choiceNameIsShared(session.errorMessage().value_or("")))
        setupNotice_ = platform::localizedString("MICROPHONE_CHOICE_NAME_SHARED");
    ADX_LOG("Set AudioSession Inactive");
    // The error text was examined above, before this step, because a failed deactivation reports
    // through the same errorMessage.
    if (!session.setAudioSessionInactive()) {
        // A session that cannot be deactivated is announced as a fatal interruption to whoever
        // observes it, unlike the direct call in actionsCompletedFor.
        platform::NotificationCenter::defaultCenter().post(
            std::string(::notifications::kAudioNotificationFatalInteruption),
            std::string("Set Audio Inactive failed with error: ") + session.errorMessage().value_or("(null)"));
    }
    return false;
}

void MainViewController::setIsBackground(bool background) {
    isBackground_ = background;
    passBackgroundFlagToOpenScreens(background);
}

// ---- Reports -------------------------------------------------------------------------------------------------------

void MainViewController::actionsCompletedFor(QObject* sender, const std::any& informationObject) {
    // The pointer form of any_cast gives null for a wrong type instead of throwing, so the kinds
    // can be tried in turn. Text may come as a std::string or a C string, and a null C string
    // counts as empty text, not as absent text.
    std::optional<std::string> text;
    if (const auto* s = std::any_cast<std::string>(&informationObject))
        text = *s;
    else if (const auto* c = std::any_cast<const char*>(&informationObject))
        text = std::string(*c ? *c : "");
    const auto reporter = reporterOf(sender);
    // A value that is not text is taken for a recording: an empty any gives neither, a string
    // gives text only, and any other type gives a recording only.
    const bool hasRecording = informationObject.has_value() && !text;
    // The rules decide everything in one go from the state before any change, and the steps below
    // carry the plan out in order. The live screen's pointer and the fatal flag are altered
    // further down, so they must be read here.
    const auto plan = TitleScreenRules::routeCompletion(reporter, text, hasRecording, !mapVc_.isNull(),
                                                        bFatalMonitorOrPlaybackError_);

    if (plan.takeModelDelegate)
        takeModelDelegate();
    auto* nav = navigationController();
    bool dismissed = false;
    // A pop returns to the root in one move. Otherwise at most one sheet is dismissed: the title
    // screen's own if it has one, else the navigation controller's.
    if (plan.removal == TitleScreenRules::Removal::Pop) {
        if (nav)
            nav->popToRootViewControllerAnimated(true);
    } else if (presentedViewController()) {
        dismissViewControllerAnimated(true);
        dismissed = true;
    } else if (nav && nav->presentedViewController()) {
        nav->dismissViewControllerAnimated(true);
        dismissed = true;
    }
    // A presented screen lays the shared metrics out for its own sheet, which is not the
    // window. The title screen owns the window, and nothing tells it that it shows again (a
    // popped screen's return does): it takes the window's layout back here, before the next
    // sheet takes its size from the metrics or a view of its own is placed by them.
    if (dismissed && width() > 0 && height() > 0)
        handleDeviceOrientation({static_cast<double>(width()), static_cast<double>(height())}, false);
    // Cleared before a new monitoring screen may be pushed below; done later, it could wipe out a
    // fresh reference.
    if (plan.dropMonitoringScreen)
        mapVc_ = nullptr;
    if (plan.stopSpinner)
        stopSpinner();
    if (plan.startMonitoring)
        startMonitoring();
    if (plan.pushReplay) {
        orientationWhenMonitorAndPlaybackVcPushed_ = platform::ui::Screen::current().statusBarOrientation;
        pushMonitoringScreen(3, informationObject);
    }
    if (plan.reportFatalError) {
        // fatalErrorOccurrence sets this flag and a later completion report picks it up through
        // the plan. It is reset so that the next report is not taken for a fatal one too; the
        // message is kept for the notification.
        bFatalMonitorOrPlaybackError_ = false;
        ADX_LOG("Fatal error abort: %s", fatalAbortErrorMessage_.c_str());
        // Called directly, not posted, so that no other observer reacts a second time.
        if (auto* delegate = frame::AppDelegate::sharedInstance()) {
            platform::Notification n;
            n.name = std::string(::notifications::kAudioNotificationFatalInteruption);
            n.object = fatalAbortErrorMessage_;
            delegate->fatalInteruptionTermination(n);
        }
    }
    if (plan.checkOrientation &&
        platform::ui::Screen::current().statusBarOrientation != orientationWhenMonitorAndPlaybackVcPushed_)
        ADX_LOG("Check orientation");
    if (plan.checkOrientation && didPresentedViewControllerRotate_)
        ADX_LOG("Check orientation");
    if (plan.refreshRemoteReviewButton)
        seeIfRemoteReviewButtonIsRequired();
    if (plan.showBulletin)
        showCurrentBulletin();
    // A monitoring or replay screen that was just started keeps the focus. In the other cases it
    // is handed back, with the action telling whether a screen was popped or a sheet closed.
    if (!plan.pushReplay && !plan.startMonitoring)
        handFocusBackSoon(plan.removal == TitleScreenRules::Removal::Pop ? focus_rules::Action::BackToTitle
                                                                         : focus_rules::Action::SheetClosed);
}

void MainViewController::fatalErrorOccurrence(QObject*, const std::string& message) {
    ADX_LOG("Entered: %s", message.c_str());
    // The message and the flag are plain members that actionsCompletedFor reads without a lock,
    // hence the main thread. Nothing is closed here: both wait for the completion report.
    ADX_ASSERT_MAIN_THREAD();
    fatalAbortErrorMessage_ = message;
    bFatalMonitorOrPlaybackError_ = true;
}

bool MainViewController::fatalErrorOccurrence(const std::string&, const std::string& message) {
    // The model's report while the title screen is its delegate; handled as a screen's report.
    QPointer<MainViewController> self(this);
    // The message is copied into the task because the caller's string may be gone when it runs.
    // The cast picks the QObject overload above, which records the error.
    platform::dispatch::asyncMain([self, message] {
        if (self)
            self->fatalErrorOccurrence(static_cast<QObject*>(nullptr), message);
    });
    // Returned at once, before the main queue has handled the report.
    return false;
}

void MainViewController::presentedViewControllerDidRotate(platform::ui::Size) {
    // Only a note for later: the size is not used, and the button handlers clear the flag before
    // they open the next screen.
    didPresentedViewControllerRotate_ = true;
}

void MainViewController::takeModelDelegate() {
    // From here on the model's fatal errors arrive at the string overload above, until another
    // object takes the role or the destructor withdraws it.
    session::AudioModel::sharedInstance().setDelegate(this);
}

} // namespace screens
