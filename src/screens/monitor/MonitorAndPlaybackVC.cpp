#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/AppDelegate.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/ImageEncoding.h"
#include "platform/ui/Screen.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AudioModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <cstdio>
#include <sstream>

namespace screens {

namespace {

// The status the event loop ends with once a fault's alerts have been answered: a program ended by
// a fault exits 1, in the window as without one.
constexpr int kExitStatusAfterAFault = 1;

std::string key(std::string_view v) {
    return std::string(v);
}

// The screen's picture for the reporters: JPEG made from the toolkit image on request.
class ImageSnapshot final : public AdxScreenSnapshot {
public:
    explicit ImageSnapshot(QImage image) : image_(std::move(image)) {}
    std::optional<platform::Data> jpegData(double quality) const override {
        if (image_.isNull())
            return std::nullopt;
        auto bytes = platform::ui::ImageEncoding::jpegData(image_, quality);
        if (bytes.empty())
            return std::nullopt;
        return platform::Data(bytes.begin(), bytes.end());
    }

private:
    QImage image_;
};

} // namespace

// The two reporting managers hold their delegate weakly as a shared object; this adapter is
// that object and forwards to the screen while the screen lives. Each e-mail alert gets a
// picture taken for it (`picturePerRequest`): an alert that follows another within the cached
// picture's life must not carry the earlier screen.
class MonitorAndPlaybackVC::ReporterDelegate final : public AdxEmailAlertManagerDelegate,
                                                     public AdxRemoteMonitoringManagerDelegate {
public:
    ReporterDelegate(MonitorAndPlaybackVC* screen, bool picturePerRequest)
        : screen_(screen), picturePerRequest_(picturePerRequest) {}
    std::shared_ptr<const AdxScreenSnapshot> getScreenSnapshot() override {
        if (!screen_)
            return nullptr;
        QImage image = picturePerRequest_ ? screen_->freshScreenSnapshotImage() : screen_->getScreenSnapshotImage();
        if (image.isNull())
            return nullptr;
        return std::make_shared<ImageSnapshot>(std::move(image));
    }
    void infoTextUpdate(const std::string& text) override {
        if (screen_)
            screen_->infoTextUpdate(text);
    }
    void infoEmailSent(const std::string& code) override {
        if (screen_)
            screen_->infoEmailSent(code);
    }
    void infoiCloudUpdatePosted(const std::string& code) override {
        if (screen_)
            screen_->infoiCloudUpdatePosted(code);
    }
    void infoTextShowError(const std::optional<std::string>& text) override {
        if (screen_)
            screen_->infoTextShowError(text);
    }

private:
    QPointer<MonitorAndPlaybackVC> screen_;
    bool picturePerRequest_;
};

MonitorAndPlaybackVC::MonitorAndPlaybackVC(int operationMode,
                                           std::optional<session::AdxSessionRecordingFileInfo> recordingInfo,
                                           session::AudioModel* model, QWidget* parent)
    : ViewController(parent), model_(model ? model : &session::AudioModel::sharedInstance()),
      operationMode_(operationMode), recordingInfo_(std::move(recordingInfo)) {
    setAttribute(Qt::WA_StyledBackground, true);
}

MonitorAndPlaybackVC::~MonitorAndPlaybackVC() {
    observers_.clear();
    removeCaptureAttachment();
    if (model_ && model_->delegate() == this)
        model_->setDelegate(nullptr);
    if (screenSleepInhibited_)
        disableScreenSleep(false);
    if (sliderTimer_)
        sliderTimer_->invalidate();
    if (microphoneSensitivityTimer_)
        microphoneSensitivityTimer_->invalidate();
}

interface::Metrics& MonitorAndPlaybackVC::metrics() const {
    return interface::Metrics::sharedInstance();
}

bool MonitorAndPlaybackVC::isPad() const {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

void MonitorAndPlaybackVC::onMain(std::function<void()> block) {
    std::weak_ptr<int> alive = alive_;
    platform::dispatch::asyncMain([alive, block = std::move(block)] {
        if (alive.lock())
            block();
    });
}

unsigned MonitorAndPlaybackVC::supportedInterfaceOrientations() const {
    // Every way round on a pad; all but upside down on a phone.
    return isPad() ? platform::ui::kMaskAll : platform::ui::kMaskLandscape | platform::ui::kMaskPortrait;
}

void MonitorAndPlaybackVC::viewDidLoad() {
    auto& store = platform::UserDefaults::standard();
    reporterDelegate_ = std::make_shared<ReporterDelegate>(this, false);
    emailReporterDelegate_ = std::make_shared<ReporterDelegate>(this, true);
    AdxRemoteMonitoringManager::sharedInstance().setDelegate(reporterDelegate_);
    AdxEmailAlertManager::sharedInstance().setDelegate(emailReporterDelegate_);

    lastTransitionSize_ = {};
    sensitivityMode_ = sensitivity::modeFromFlags(store.boolForKey(key(settings_keys::kSettingName_AutoMicrophoneSensitivity)),
                                                  store.boolForKey(key(settings_keys::kSettingName_LowMicrophoneSensitivity)));
    isMicrophoneSensitivitySliderVisible_ = false;
    iCloudFileUpdatesWereSuspendedWhileMonitoring_ = false;
    isColorAudioAnalysisOn_ = store.boolForKey(key(settings_keys::kSetting_colorAudioAnalysis));
    if (auto* app = frame::AppDelegate::sharedInstance())
        isBackground_ = app->isBackground();

    ADX_LOG("audioModel.delegate = self");
    model().setDelegate(this);
    model().setEmailAlertReporter(&AdxEmailAlertManager::sharedInstance());
    model().setRemoteMonitoringReporter(&AdxRemoteMonitoringManager::sharedInstance());
    registerObservers();
    boolUpdateSummaryDisplay_ = false;
    bDisableScreenSleepOnPower_ = true;

    createView();
    startRequiredOperation();
}

void MonitorAndPlaybackVC::startRequiredOperation() {
    isMicrophoneSensitivityLocked_ = true;
    isSliderBeingChanged_ = false;
    switch (operationMode_) {
    case kOperationMonitor:
        // The screen holds the keys until the session it opened for has started.
        operationPending_ = true;
        platform::dispatch::afterMain(0.1, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            operationPending_ = false;
            startRecording();
        });
        break;
    case kOperationNothing:
        break;
    case kOperationReplay:
        if (recordingInfo_) {
            showSpinner();
            operationPending_ = true;
            platform::dispatch::afterMain(0.1, [this, alive = std::weak_ptr<int>(alive_)] {
                if (!alive.lock())
                    return;
                operationPending_ = false;
                reviewRecording();
            });
        }
        break;
    default:
        setButtonVisible(v_.emailButton, true);
        setButtonVisible(v_.monitorButton, true);
        setButtonVisible(v_.replayButton, true);
        layoutControlButtons();
        break;
    }
}

void MonitorAndPlaybackVC::setIsBackground(bool background) {
    ADX_LOG("Background: %d", background ? 1 : 0);
    isBackground_ = background;
    setIsBackgroundOnCollaborators(background);
    disableScreenSleep(!background && model().isDeviceOnExternalPower() && audioState_ == 1);
    update();
}

void MonitorAndPlaybackVC::setIsBackgroundOnCollaborators(bool background) {
    if (v_.glViewMonitor)
        v_.glViewMonitor->setIsBackground(background);
    if (v_.glViewSummary)
        v_.glViewSummary->setIsBackground(background);
    model().setIsBackground(background);
    AdxRemoteMonitoringManager::sharedInstance().setIsBackground(background);
    AdxEmailAlertManager::sharedInstance().setIsBackground(background);
    session::AdxLocationMonitoringManager::sharedInstance().setIsBackground(background);
}

void MonitorAndPlaybackVC::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    if (!isViewLoaded())
        return;
    const platform::ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    if (size == lastTransitionSize_)
        return;
    lastTransitionSize_ = size;
    if (metrics().initDimensions(size, false, this)) {
        setOrientationDependentCharacteristics();
        if (auto* d = delegate_.get())
            d->presentedViewControllerDidRotate(size);
    }
}

void MonitorAndPlaybackVC::viewWillTransitionToSize(platform::ui::Size size) {
    // The resize that follows lays the screen out.
}

std::string MonitorAndPlaybackVC::getBuildMonth(const std::string& buildDate) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = buildDate.find(' ', start);
        parts.push_back(buildDate.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    if (parts.size() == 3)
        return parts[0] + " " + parts[2] + " Release";
    return buildDate;
}

void MonitorAndPlaybackVC::cancelAction() {
    ADX_LOG("Cancel");
    finishedAction();
}

void MonitorAndPlaybackVC::finishedAction() {
    ADX_LOG("Done");
    if (v_.glViewMonitor)
        v_.glViewMonitor->setDelegate(nullptr);
    if (v_.glViewSummary)
        v_.glViewSummary->setDelegate(nullptr);
    if (model_->delegate() == this)
        model_->setDelegate(nullptr);
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, std::any());
}

void MonitorAndPlaybackVC::reportProblemAction() {
    if (reportProblem_)
        reportProblem_();
    else
        ADX_LOG("No problem report is available here");
}

void MonitorAndPlaybackVC::alertViewClickedButtonAtIndex(interface::DLAVAlertView& alert, int index) {
    ADX_LOG("'%s', button: %d", alert.title().value_or("").c_str(), index);
    auto& store = platform::UserDefaults::standard();
    switch (alert.tag()) {
    case kTagStopConfirmation:
        finishMonitoringAlert_.reset();
        if (audioState_ != 1) {
            // The session ended by itself (low battery or storage) while the question was up:
            // there is nothing left to stop, and the screen already shows the idle title.
            ADX_LOG("The stop confirmation outlived its session; the answer is ignored");
            break;
        }
        if (index == 1) {
            // "Stop and Discard" is what the owner chose, even when the session has passed the
            // length that would keep it while the question was up.
            if (stopQuestionDiscards_)
                model().discardSessionWhenFinalised();
            store.setString(key(settings_keys::kActivityInProgressLastState),
                            "MonitorAndPlaybackVC:StopRecordingButton " + frame::Common::getShortDateAndTimeString());
            store.synchronize();
            finaliseRecordingLater(0.1, std::nullopt);
        } else {
            closeAfterStop_ = nullptr; // the window stays open with the session
            restoreStopTitle();
        }
        // Back on the button, which shows "Please wait…" or Stop again, with its ring.
        handFocusAfterSoon(focus_rules::Action::StopAnswered);
        break;
    case kTagSoundDidNotStart:
        soundStartAnswered(index);
        break;
    case kTagCaptureQuestion:
        removeCaptureAttachment(); // only one the mail program never got
        if (index == 1)
            saveCaptureScreenToDocuments();
        else
            capturedWindowImage_ = QImage();
        break;
    case kTagFatalError: {
        auto followUp = interface::DLAVAlertView::create(platform::localizedString("AUDIO_MONITOR_ISSUE_ALERT_TITLE"),
                                                         platform::localizedString("AUDIO_MONITOR_ISSUE_ALERT_MESSAGE"),
                                                         this, platform::localizedString("OK_BUTTON_TITLE"), {});
        followUp->setTag(kTagFatalFollowUp);
        followUp->show();
        break;
    }
    case kTagFatalFollowUp:
        // The orderly end the design asks for: the process leaves its event loop normally and
        // the owner starts it again. A fault ended it, so the program's exit status says so, as a
        // run without a window does for the same fault.
        ADX_LOG("Audio Issues: %s", fatalErrorMessage_.c_str());
        if (QCoreApplication::instance())
            QCoreApplication::exit(kExitStatusAfterAFault);
        break;
    default:
        break;
    }
}

} // namespace screens
