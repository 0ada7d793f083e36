// Starting, stopping and ending a live monitoring session.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegate.h"
#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/DefaultSinkVolume.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MonitorLayoutRules.h"
#include "screens/monitor/MonitorSessionRules.h"
#include "screens/monitor/ScreenSleepInhibitor.h"
#include "screens/monitor/VolumePopup.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "session/AudioModel_text.h"

#include <QLabel>
#include <QPushButton>
#include <chrono>

namespace screens {

namespace ml = monitor_layout;

namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

std::string loc(const std::string& k) {
    return platform::localizedString(k);
}

// Seconds of real time: the wait for a recording's backlog is bounded by the machine, not by
// the clock the recording drives.
double realSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The one time per process a stop began to wait for a playing correction sound.
std::optional<double>& stopWaitStart() {
    static std::optional<double> start;
    return start;
}

} // namespace

void MonitorAndPlaybackVC::setMonitorButtonTitleKey(const std::string& titleKey) {
    v_.monitorButton->setProperty("titleKey", QString::fromStdString(titleKey));
    v_.monitorButton->setText(QString::fromStdString(loc(titleKey)));
}

void MonitorAndPlaybackVC::showMonitorButtonTitleForState() {
    setMonitorButtonTitleKey(session_rules::monitorButtonTitleKey(session_rules::sessionPhase(audioState_, stopAsked_),
                                                                  isPad(), idleMonitorTitleKey_));
}

void MonitorAndPlaybackVC::writeActivityInProgressKeys(const std::string& state, bool flag) {
    auto& store = platform::UserDefaults::standard();
    const std::string now = frame::Common::getShortDateAndTimeString();
    // Written every couple of seconds while a session runs: the keys go to the store together.
    platform::Dictionary keys;
    if (flag)
        keys[key(settings_keys::kActivityInProgressFlag)] = platform::Value(now);
    keys[key(settings_keys::kActivityInProgressLastTimestamp)] = platform::Value(now);
    keys[key(settings_keys::kActivityInProgressCACurrentMediaTime)] = platform::Value(platform::Clock::mediaTime());
    keys[key(settings_keys::kActivityInProgressLastTimeInterval)] =
        platform::Value(platform::Date::now().timeIntervalSince1970() - session_rules::kSecondsFrom1970To2001);
    if (!state.empty())
        keys[key(settings_keys::kActivityInProgressLastState)] = platform::Value(state);
    store.synchronize(keys);
}

void MonitorAndPlaybackVC::setNavigationButtonsEnabled(bool enabled) {
    v_.cancelButton->setEnabled(enabled);
    v_.doneButton->setEnabled(enabled);
}

void MonitorAndPlaybackVC::disableScreenSleep(bool disable) {
    ADX_LOG("%s", disable ? "Disable Screen Sleep" : "Enable Screen Sleep");
    if (disable == screenSleepInhibited_)
        return;
    screenSleepInhibited_ = disable;
    if (disable)
        screenSaverCookie_ = ScreenSleepInhibitor::inhibit("Tessivon", "A monitoring session is running");
    else if (screenSaverCookie_) {
        ScreenSleepInhibitor::uninhibit(screenSaverCookie_);
        screenSaverCookie_ = 0;
    }
}

std::optional<float> MonitorAndPlaybackVC::currentOutputVolume() const {
    static platform::audio::DefaultSinkVolume volume;
    return volume.volume();
}

void MonitorAndPlaybackVC::checkOutputVolume(const std::string& volumeKey, const std::string& name) {
    const auto current = currentOutputVolume();
    // No sound server: the volume reads as full and there is nothing to turn up.
    if (!current)
        return;
    const double learned = static_cast<float>(frame::StoredNumbers::read(volumeKey));
    if (*current < learned)
        VolumePopup::show(this, learned);
}

void MonitorAndPlaybackVC::suspendiCloudFileUpdatesIfNotRequiredWhileMonitoring() {
    auto* app = frame::AppDelegate::sharedInstance();
    if (!app || !app->iCloudIsOn() || !app->iCloudIsEnabled() ||
        platform::UserDefaults::standard().boolForKey("orlwick.setting.iCloudRemoteMonitoring"))
        return;
    AIXiCloudManager::getSharedSingleton().pauseiCloudFileUpdates();
    ADX_LOG("iCloud file updates suspended for the monitoring duration");
    iCloudFileUpdatesWereSuspendedWhileMonitoring_ = true;
}

void MonitorAndPlaybackVC::resumeiCloudFileUpdatesAfterMonitoring() {
    if (!iCloudFileUpdatesWereSuspendedWhileMonitoring_)
        return;
    AIXiCloudManager::getSharedSingleton().resumeiCloudFileUpdates();
    ADX_LOG("iCloud file updates resumed");
    iCloudFileUpdatesWereSuspendedWhileMonitoring_ = false;
}

bool MonitorAndPlaybackVC::activateAudioSession() {
    auto& store = platform::UserDefaults::standard();
    const auto params = session_rules::sessionParameters(store);
    auto& audioSession = audio::RozeAudioSession::sharedInstance();
    // The title screen leaves the session active for monitoring; a replay leaves it active for
    // playback alone, which is closed and made again with the microphone.
    if (!audioSession.isActiveFor(true, params.outputEnabled)) {
        if (audioSession.isActive() && !audioSession.setAudioSessionInactive()) {
            soundDidNotStart("the session left open could not be closed: " +
                             audioSession.closeErrorMessage().value_or(""));
            return false;
        }
        audio::RozeAudioSession::ActivationRequest request;
        request.categoryOptions = params.categoryOptions;
        request.inputEnabled = true;
        request.outputEnabled = params.outputEnabled;
        request.useBluetoothWhenAvailable = params.bluetooth;
        request.requiredAudioInputPort = store.optionalStringForKey(std::string(session_rules::kPreferredAudioInputPort));
        request.requiredAudioInputDataSource = store.optionalStringForKey(std::string(session_rules::kPreferredAudioInputDataSource));
        request.requiredAudioInputPolarPattern =
            store.optionalStringForKey(std::string(session_rules::kPreferredAudioInputPolarPattern));
        request.requiredAudioOutputPort = store.optionalStringForKey(std::string(session_rules::kPreferredAudioOutputPort));
        const auto status = audioSession.setAudioSessionActiveForCategory(request);
        if (status == 0) {
            soundDidNotStart(audioSession.errorMessage().value_or("the audio session could not be activated"));
            return false;
        }
        if (status == 2) {
            const std::string detail = audioSession.errorMessage().value_or("");
            ADX_LOG("The microphone or speaker chosen could not be set: %s", detail.c_str());
            ADX_LOG("Set AudioSession Inactive");
            const bool inactive = audioSession.setAudioSessionInactive();
            const auto device = platform::audio::AudioSessionPlatform::sharedInstance().device();
            if (device && device->whyCaptureCannotStart()) {
                // Nothing to listen with (or no sound server): said as any sound that did not
                // start is, with the ways on.
                soundDidNotStart(detail);
                return false;
            }
            infoTextShowError(detail + ". Go back and start monitoring again, or choose another microphone in "
                                       "Monitor Set-up.");
            if (!inactive)
                infoTextShowError("The sound could not be closed: " + audioSession.errorMessage().value_or(""));
            return false;
        }
    }
    if (!audioSession.createAudioUnitsForInputEnabled(true, params.outputEnabled)) {
        soundDidNotStart(audioSession.errorMessage().value_or("the audio units could not be made"));
        return false;
    }
    initialiseMicrophoneSensitivity();
    return true;
}

void MonitorAndPlaybackVC::startReporters() {
    AdxRemoteMonitoringManager::sharedInstance().initiateiCloudRemoteMonitoring();
    AdxEmailAlertManager::sharedInstance().initiateEmailAlertMonitoring();
    session::AdxLocationMonitoringManager::sharedInstance().initiateLocationMonitoring();
    reportersRunning_ = true;
}

void MonitorAndPlaybackVC::stopReporters() {
    if (!reportersRunning_)
        return;
    reportersRunning_ = false;
    auto& store = platform::UserDefaults::standard();
    const auto crumb = [&store](const char* text) {
        store.setString(key(settings_keys::kActivityInProgressLastState), text);
        store.synchronize();
    };
    crumb("MonitorAndPlaybackVC:finaliseiCloudRemoteMonitoring");
    AdxRemoteMonitoringManager::sharedInstance().finaliseiCloudRemoteMonitoring();
    crumb("MonitorAndPlaybackVC:finaliseEmailAlertMonitoring");
    AdxEmailAlertManager::sharedInstance().finaliseEmailAlertMonitoring();
    crumb("MonitorAndPlaybackVC:finaliseLocationMonitoring");
    session::AdxLocationMonitoringManager::sharedInstance().finaliseLocationMonitoring();
}

void MonitorAndPlaybackVC::startRecording() {
    ADX_LOG("Entered: %s", v_.monitorButton->text().toStdString().c_str());
    ADX_ASSERT_MAIN_THREAD();
    // A start that fails gives the replay button back as it was.
    const bool replayShown = !v_.replayButton->isHidden();
    setButtonVisible(v_.replayButton, false);
    // A button that is made unable to take a press hands the window's focus to the next control,
    // unseen: a Space meant for this button would press that one (the problem report). The screen
    // holds the focus meanwhile, and gives it back to the button when it takes presses again, so
    // that the control which stops the session it started has the keyboard.
    QWidget* focus = window()->focusWidget();
    if (!focus || focus == this || isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    v_.monitorButton->setEnabled(false);
    QPointer<QPushButton> button = v_.monitorButton;
    QPointer<MonitorAndPlaybackVC> screen = this;
    platform::dispatch::afterMain(2.0, [button, screen] {
        if (!button)
            return;
        button->setEnabled(!screen || !screen->soundSystemLost());
        if (screen && button->isVisible() && button->window()->focusWidget() == screen)
            screen->handFocusAfter(focus_rules::Action::StartMonitoring);
    });
    feedback_.clear();
    redrawFeedbackLine();
    iCloudRemoteMonitoringPostStatus_.reset();
    eMailAlertSendStatus_.reset();

    switch (session_rules::monitorButtonRole(session_rules::sessionPhase(audioState_, stopAsked_), resourcesAllowStart_)) {
    case session_rules::MonitorButtonRole::Start:
        break;
    case session_rules::MonitorButtonRole::Stop:
        askToStop();
        return;
    case session_rules::MonitorButtonRole::Nothing:
        return;
    }
    soundStartFailure_.reset();
    if (soundSystemLost()) {
        // No session can start until the program is started again: said, not left blank.
        infoTextShowError(loc("SOUND_LOST_CANNOT_START_MESSAGE"));
        setButtonVisible(v_.replayButton, replayShown);
        layoutControlButtons();
        tellStartAttempt(false);
        return;
    }

    auto& store = platform::UserDefaults::standard();
    isReprimandEnabled_ = session_rules::sessionParameters(store).reprimandEnabled;
    if (!activateAudioSession()) {
        setButtonVisible(v_.replayButton, replayShown);
        layoutControlButtons();
        tellStartAttempt(false);
        return;
    }
    if (v_.locationMonitoringIndicatorView) {
        v_.locationMonitoringIndicatorView->hide();
        v_.locationDistanceMovedLabel->clear();
    }
    removeReplayFilenameTitle();
    v_.playBackPositionIndicator->hide();

    auto& m = metrics();
    const double usable = ml::usableGraphWidth(m, v_.glViewMonitor->width());
    v_.glViewMonitor->setMaxNumberOfCurvePoints(ml::liveCurvePointCapacity(usable, devicePixelRatioF()));
    const auto capacity = ml::monitoringSummaryCapacity(usable, devicePixelRatioF());
    model().setHistorySummaryArrayMaximumCapacity(capacity.maximum);

    v_.glViewMonitor->reset();
    v_.glViewSummary->reset();
    v_.bluetoothImageView->hide();
    model().resetCorrectionSequence();
    audioState_ = 1;
    stopAsked_ = false;
    frame::ActivityInProgress::clearActivityInProgressSettings();
    ++sessionNumber_;
    stopWaitStart().reset();
    sessionEndNote_.reset();
    const bool started = model().startMonitoringSession();
    if (!started) {
        setButtonVisible(v_.replayButton, true);
        audioState_ = 0;
        ADX_LOG("Monitoring Session Failed to Start");
        // A start the model refused in words (a disk too full for a session) is said.
        if (const auto why = model().sessionStartFailure(); why && !why->empty())
            infoTextShowError(*why);
        ADX_LOG("Set AudioSession Inactive");
        auto& audioSession = audio::RozeAudioSession::sharedInstance();
        if (!audioSession.setAudioSessionInactive())
            infoTextShowError("Set Audio Inactive failed with error: " + audioSession.errorMessage().value_or(""));
        layoutControlButtons();
        tellStartAttempt(false);
        return;
    }
    // The model sets the session's summary capacity as it starts: the graph takes it from there,
    // so that its columns and the hour markers below it agree from the first minute.
    v_.glViewSummary->setHistoryArrayCapacity(model().historySummaryArrayCurrentCapacity());
    // The reporters start only once the session exists: a refused start leaves no feed, no
    // periodic e-mail and no location tracking running for nothing.
    startReporters();
    setButtonVisible(v_.emailButton, true);
    setButtonVisible(v_.monitorButton, true);
    setNavigationButtonsEnabled(false);
    suspendiCloudFileUpdatesIfNotRequiredWhileMonitoring();
    if (audio::RozeAudioSession::sharedInstance().wasBluetoothSelected())
        showBluetoothImageView();
    v_.recordingDurationLabel->clear();
    v_.recordingTimeOfDayLabel->clear();
    v_.recordingDurationLabel->show();
    v_.recordingTimeOfDayLabel->show();
    showMonitorButtonTitleForState();
    layoutControlButtons();
    writeActivityInProgressKeys("Monitoring Start", true);

    addMonitoringLegend();
    // The model dates the session by its first block, which may not have arrived yet: the
    // start is then now.
    const platform::Date start = model().audioStartDateAndTime().value_or(platform::Date::now());
    showSessionStart(QString::fromStdString(loc("START_TIME_DISPLAY_PREFIX") + " " +
                                            frame::Common::getMediumDateAndLongTimeString(start)));
    showMicrophoneSensitivitySlider();
    if (model().isDeviceOnExternalPower() && bDisableScreenSleepOnPower_)
        disableScreenSleep(true);
    addHourMarkersToSummary(start, model().historySummaryArrayCurrentCapacity(),
                            model().historySummaryMonitoringEntryInterval() * model().historySummaryArrayCurrentCapacity());
    if (isReprimandEnabled_) {
        const bool bluetooth = audio::RozeAudioSession::sharedInstance().wasBluetoothSelected();
        checkOutputVolume(key(settings_keys::kSetting_MonitoringOutputVolume) + (bluetooth ? "Bluetooth" : ""), "monitoring");
    }
    tellStartAttempt(true);
}

void MonitorAndPlaybackVC::askToStop() {
    ADX_LOG("ALERT: Do you really wish to finish monitoring?");
    // A session stopped while it is still too short is discarded: the question says so.
    session_rules::SessionSoFar so;
    so.kept = model().wouldKeepSessionStoppedNow();
    const bool kept = so.kept;
    if (!kept) {
        const auto engine = model().roze();
        so.historyCount = model().historySummaryArrayCurrentCount();
        so.hasRecording = model().audioMonitoringSessionFilePath().has_value();
        so.recordingSeconds = engine ? engine->durationOfRecordingFile() : 0.0;
        so.interrupted = engine && engine->secondaryState() == 5;
    }
    finishMonitoringAlert_ = interface::DLAVAlertView::create(loc("MONITORING_FINISH_ALERT_TITLE"),
                                                              session_rules::stopQuestion(so), this,
                                                              loc("CANCEL_BUTTON_TITLE"),
                                                              {loc(session_rules::stopAnswerKey(kept))});
    // Stopping a session that is still too short discards it: its button is pressed only by name.
    finishMonitoringAlert_->setDestroys(!kept);
    stopQuestionDiscards_ = !kept;
    finishMonitoringAlert_->setTag(kTagStopConfirmation);
    finishMonitoringAlert_->show();
    stopAsked_ = true;
    refitMonitorButtonKeepingItsRightEdge();
}

void MonitorAndPlaybackVC::refitMonitorButtonKeepingItsRightEdge() {
    const int right = v_.monitorButton->x() + v_.monitorButton->width();
    showMonitorButtonTitleForState();
    metrics().setSizeThatFits(v_.monitorButton);
    v_.monitorButton->move(right - v_.monitorButton->width(), v_.monitorButton->y());
}

bool MonitorAndPlaybackVC::askToStopBeforeClosing(std::function<void()> whenFinalised) {
    if (audioState_ != 1 && audioState_ != 2)
        return false;
    if (audioState_ == 2 && model().audioState() == session::AudioModel::kIdle && !model().audioMonitoringSessionFilePath()) {
        // Nothing is left to wait for: the model has finalised the session and written its
        // files. A window can always be closed.
        ADX_LOG("The window closes: the session's finalisation is complete");
        return false;
    }
    closeAfterStop_ = std::move(whenFinalised);
    if (audioState_ == 1 && !stopAsked_) {
        ADX_LOG("The window is being closed during a monitoring session: the owner is asked first");
        askToStop();
    }
    return true;
}

void MonitorAndPlaybackVC::restoreStopTitle() {
    stopAsked_ = false;
    refitMonitorButtonKeepingItsRightEdge();
}

void MonitorAndPlaybackVC::finaliseRecording(const std::optional<std::string>& message) {
    if (audioState_ != 1) {
        // A stop goes on only while its session runs. One the model ended by itself while the
        // stop waited (low battery, a full disk) is finalised already: stopping now would leave
        // the screen finalising a session that no longer exists, and the window unclosable.
        ADX_LOG("No session is running here: there is nothing left to stop");
        stopWaitStart().reset();
        return;
    }
    const auto state = model().reprimandManager().state();
    const double now = platform::Clock::mediaTime();
    if (session_rules::correctionIsPlaying(state)) {
        if (!stopWaitStart())
            stopWaitStart() = now;
        if (now - *stopWaitStart() < session_rules::kCorrectionGraceSeconds) {
            ADX_LOG("Waiting for reprimand or praise to be complete to finalise audio playback");
            finaliseRecordingLater(session_rules::kStopRetrySeconds, message);
            return;
        }
    }
    if (model().isStagedAnalysisResultsMigrationInProgress()) {
        ADX_LOG("Waiting for staged analysis results migration to complete");
        if (model().initialRemainingAnalysisResultsObjectToProcess() == 0) {
            infoTextUpdate("Please Wait. Analysis results are being saved. This could take a minute or so.");
            model().raiseNotificationsForAnalysisResultsMigrationProgress();
        }
        finaliseRecordingLater(session_rules::kStopRetrySeconds, message);
        return;
    }
    stopWaitStart().reset();
    ADX_LOG("Enter");
    auto& store = platform::UserDefaults::standard();
    store.setString(key(settings_keys::kActivityInProgressLastState), "MonitorAndPlaybackVC:finaliseRecording");
    store.synchronize();
    if (isReprimandEnabled_) {
        if (const auto volume = currentOutputVolume()) {
            const std::string suffix = audio::RozeAudioSession::sharedInstance().wasBluetoothSelected() ? "Bluetooth" : "";
            frame::Common::maintainVolumeThresholdForKey(key(settings_keys::kSetting_MonitoringOutputVolume) + suffix,
                                                         key(settings_keys::kSetting_MonitoringOutputVolumeObservations) + suffix,
                                                         *volume);
        }
    }
    stopReporters();
    store.setString(key(settings_keys::kActivityInProgressLastState), "MonitorAndPlaybackVC:finaliseMonitoringSession");
    store.synchronize();
    model().finaliseMonitoringSession(message);
    audioState_ = 2;
}

void MonitorAndPlaybackVC::recordingHasPlayed() {
    if (audioState_ != 1)
        return;
    ADX_LOG("The recording has played: the session ends once its last blocks are analysed");
    sessionEndNote_ = loc("RECORDING_HAS_PLAYED_MESSAGE");
    stopOnceTheRecordingIsAnalysed(sessionNumber_, realSeconds());
}

void MonitorAndPlaybackVC::stopOnceTheRecordingIsAnalysed(std::uint64_t session, double waitedSince) {
    if (session != sessionNumber_ || audioState_ != 1)
        return;
    if (model().blocksInProgress() > 0) {
        if (realSeconds() - waitedSince < session_rules::kRecordingBacklogLimitSeconds) {
            platform::dispatch::afterMain(session_rules::kRecordingBacklogLookSeconds,
                                          [this, alive = std::weak_ptr<int>(alive_), session, waitedSince] {
                                              if (alive.lock())
                                                  stopOnceTheRecordingIsAnalysed(session, waitedSince);
                                          });
            return;
        }
        ADX_LOG("Stopping with %lld blocks not yet analysed", static_cast<long long>(model().blocksInProgress()));
    }
    finaliseRecording(std::nullopt);
}

void MonitorAndPlaybackVC::finaliseRecordingLater(double seconds, const std::optional<std::string>& message) {
    // The stop belongs to the session it was asked for: it never reaches a later one.
    platform::dispatch::afterMain(seconds, [this, alive = std::weak_ptr<int>(alive_), session = sessionNumber_, message] {
        if (alive.lock() && session == sessionNumber_)
            finaliseRecording(message);
    });
}

void MonitorAndPlaybackVC::monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message) {
    if (!platform::dispatch::isMainThread()) {
        onMain([this, message] { monitoringSessionHasNowBeenFinalised(message); });
        return;
    }
    if (!message && audioState_ == 0) {
        // The model's second word on a discarded session (its segments are gone): the screen
        // has already ended the session and keeps the reason on its status line; only the
        // observer, which may wait for the removal, hears it.
        ADX_LOG("The discarded session's files are removed");
        if (sessionObserver_.ended) {
            const auto ended = sessionObserver_.ended;
            ended(message);
        }
        return;
    }
    // A session the model ended by itself still has its reporters running: they are stopped
    // before the reason goes on the status line, as a stop does before the model is asked,
    // so that their closing reports (the last alert e-mail, the last snapshot) come first and
    // the reason is what stays.
    stopReporters();
    std::string text = message ? *message
                               : session::model_text::withStatusSummary(isBackground_ ? "Monitoring finalised (Bg)."
                                                                                      : "Monitoring finalised.",
                                                                        model().monitoringSessionStatusSummary());
    if (sessionEndNote_) {
        text = *sessionEndNote_ + " " + text;
        sessionEndNote_.reset();
    }
    if (feedback_.isError()) {
        feedback_.showError(text, platform::Date::now());
    } else {
        ADX_LOG("Message: '%s'", text.c_str());
        if (text.find("rror") != std::string::npos)
            feedback_.showError(text, platform::Date::now());
        else {
            feedback_.update(text);
        }
    }
    redrawFeedbackLine();
    endSessionOnScreen(message);
}

void MonitorAndPlaybackVC::endSessionOnScreen(const std::optional<std::string>& message) {
    if (finishMonitoringAlert_) {
        // A stop question still up for a session that ended by itself goes unanswered.
        auto alert = std::move(finishMonitoringAlert_);
        alert->setDelegate(nullptr);
        alert->dismissWithClickedButtonIndex(-1, false);
    }
    if (fatalInputNotification_)
        soundLost_ = true;
    // A kept input failure is always handed on (it asks the owner to restart), also while a
    // red error shows.
    if (fatalInputNotification_) {
        if (auto* app = frame::AppDelegate::sharedInstance())
            app->fatalInteruptionTermination(*fatalInputNotification_);
        fatalInputNotification_.reset();
    }
    holdFocus();
    const bool soundLost = fatalInputNotification_.has_value() || soundSystemLost();
    stopReporters(); // a session the model ended by itself
    audioState_ = 0;
    stopAsked_ = false;
    setButtonVisible(v_.replayButton, true);
    hideMicrophoneSensitivitySlider();
    setNavigationButtonsEnabled(true);
    resumeiCloudFileUpdatesAfterMonitoring();
    checkSpaceAndBatteryForMonitoring();
    layoutControlButtons();
    disableScreenSleep(false);
    frame::ActivityInProgress::clearActivityInProgressSettings();
    handFocusAfterSoon(soundLost ? focus_rules::Action::SoundServerLost : focus_rules::Action::SessionEnded);
    if (sessionObserver_.ended) {
        // A copy: the observer may replace itself.
        const auto ended = sessionObserver_.ended;
        ended(message);
    }
    if (closeAfterStop_) {
        auto close = std::move(closeAfterStop_);
        closeAfterStop_ = nullptr;
        platform::dispatch::asyncMain(std::move(close));
    }
}

void MonitorAndPlaybackVC::tellStartAttempt(bool started) {
    if (sessionObserver_.started) {
        const auto observer = sessionObserver_.started;
        observer(started);
    }
}

void MonitorAndPlaybackVC::checkSpaceAndBatteryForMonitoring() {
    const double battery = model().getBatteryHoursOfRecording();
    const double storage = model().getStorageHoursOfRecordingAt16Khz();
    idleMonitorTitleKey_ = session_rules::monitorTitleForResources(battery, storage);
    resourcesAllowStart_ = session_rules::resourcesAllowMonitoring(battery, storage);
    if (soundSystemLost()) {
        // Start is not offered where it cannot start anything: the button says why.
        idleMonitorTitleKey_ = "SOUND_LOST_MONITOR_BUTTON_LABEL";
        resourcesAllowStart_ = false;
        if (audioState_ == 0)
            v_.monitorButton->setEnabled(false);
    }
    showMonitorButtonTitleForState();
}

} // namespace screens
