// Replaying a recorded session: choosing it, starting and ending the replay, the transport bar,
// the position slider and the replay's time notifications.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MonitorLayoutRules.h"
#include "screens/monitor/MonitorSessionRules.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "session/AdxStatusObject.h"
#include "session/AudioModel.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <cmath>

namespace screens {

namespace ml = monitor_layout;
namespace sr = session_rules;

namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

std::string loc(const std::string& k) {
    return platform::localizedString(k);
}

void setTitleKey(QPushButton* button, const std::string& titleKey) {
    // The key stays on the button as a property because the visible text is translated and does
    // not lead back to its key.
    button->setProperty("titleKey", QString::fromStdString(titleKey));
    button->setText(QString::fromStdString(loc(titleKey)));
}

} // namespace

// The replay button's press lands here in whatever role it has: it opens the picker or stops the
// replay, and in the role Nothing it does neither. The monitor button hidden here comes back when
// the picker is left without a choice or the replay ends.
void MonitorAndPlaybackVC::openFilePickerForReplayFileSelection() {
    ADX_LOG("Entered: %s", v_.replayButton->text().toStdString().c_str());
    ADX_ASSERT_MAIN_THREAD();
    holdFocus();
    setButtonVisible(v_.monitorButton, false);
    v_.replayButton->setEnabled(false);
    // The button is enabled again after two seconds, which keeps a quick second press from acting
    // twice. The guarded pointers become null when their objects are destroyed, so the late block
    // touches neither a button nor a screen that has gone.
    QPointer<QPushButton> button = v_.replayButton;
    QPointer<MonitorAndPlaybackVC> screen = this;
    platform::dispatch::afterMain(2.0, [button, screen] {
        if (!button)
            return;
        button->setEnabled(true);
        // Focus is handed on only if it still rests on the screen itself; if the owner has moved
        // it to another control by then, it stays there.
        if (screen && screen->window() && screen->window()->focusWidget() == screen)
            screen->handFocusAfter(screen->focusActionForState());
    });
    feedback_.clear();
    redrawFeedbackLine();
    iCloudRemoteMonitoringPostStatus_.reset();
    eMailAlertSendStatus_.reset();
    switch (replayButtonRole_) {
    case sr::ReplayButtonRole::Open:
        // The role is given up before the picker opens, so a press that gets through while it is
        // open finds Nothing and opens no second one.
        setReplayButtonRole(sr::ReplayButtonRole::Nothing);
        removeReplayFilenameTitle();
        // A function set in replayPicker_ takes the place of the built-in list and is given the
        // screen.
        if (replayPicker_) {
            replayPicker_(this);
        } else {
            auto* list = new PickFileToPlayVC();
            list->setDelegate(this);
            list->modalPresentationStyle = metrics().modalPresentationStyle;
            if (isPad())
                list->preferredContentSize = metrics().fpp_viewFrame.size();
            presentViewController(list, true);
        }
        break;
    case sr::ReplayButtonRole::Stop:
        setReplayButtonRole(sr::ReplayButtonRole::Nothing);
        // This sets the role to Open again, so Nothing lasts only while the replay is being ended.
        finalisePlaying();
        break;
    case sr::ReplayButtonRole::Nothing:
        break;
    }
}

void MonitorAndPlaybackVC::actionsCompletedFor(QObject* sender, const std::any& informationObject) {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    if (presentedViewController())
        dismissViewControllerAnimated(true);
    // The type of the payload decides. A recording's info starts a replay; an object of another
    // type, or an empty one, counts as leaving the picker without a choice and brings the buttons
    // back at the end.
    if (const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&informationObject)) {
        holdFocus();
        showSpinner();
        setButtonVisible(v_.emailButton, false);
        setButtonVisible(v_.monitorButton, false);
        setButtonVisible(v_.replayButton, false);
        if (v_.locationMonitoringIndicatorView) {
            v_.locationMonitoringIndicatorView->hide();
            v_.locationDistanceMovedLabel->clear();
        }
        // Copied into the screen, because the payload is a reference that need not outlive this
        // call, while reviewRecording reads the info later.
        recordingInfo_ = *info;
        operationPending_ = true;
        // The short delay returns control to the event loop, so the spinner can be painted before
        // reviewRecording occupies the main thread. operationPending_ marks the gap, in which a
        // recording is chosen but audioState_ does not show a replay yet.
        platform::dispatch::afterMain(0.1, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            operationPending_ = false;
            reviewRecording();
        });
        return;
    }
    setButtonVisible(v_.monitorButton, true);
    setReplayButtonRole(sr::ReplayButtonRole::Open);
    layoutControlButtons();
}

// Prepares the screen for a replay first and asks the model to start it afterwards. If the model
// refuses, the second branch brings the idle controls back. Without a chosen recording nothing is
// touched.
void MonitorAndPlaybackVC::reviewRecording() {
    ADX_ASSERT_MAIN_THREAD();
    if (!recordingInfo_)
        return;
    holdFocus();
    setButtonVisible(v_.emailButton, true);
    setButtonVisible(v_.monitorButton, false);
    showReplayStopButtonForWindow();
    v_.feedbackField->hide();
    layoutControlButtons();
    setNavigationButtonsEnabled(false);
    v_.recordingDurationLabel->clear();
    v_.recordingTimeOfDayLabel->clear();
    v_.recordingDurationLabel->show();
    v_.recordingTimeOfDayLabel->show();
    v_.bluetoothImageView->hide();
    // Cleared for the new replay, so receiveCurrentTimeChange can take one volume sample for it.
    hasAudioPlaybackVolumeThresholdBeenTaken_ = false;
    v_.glViewMonitor->reset();
    v_.glViewSummary->reset();

    // The slider's range is the live graph's width, so one step stands for one pixel.
    // getAudioSliderTime and setAudioSliderPositionForTime convert with that width too.
    v_.playbackPositionSlider->setRange(0, v_.glViewMonitor->width());
    v_.playbackPositionSlider->setValue(0);
    setAndClearButtonSelectionState(v_.barBtnPlay);
    hideSpinner();
    v_.playbackPositionSlider->show();
    v_.audioToolBar->show();
    v_.playBackPositionIndicator->move(0, v_.playBackPositionIndicator->y());
    v_.playBackPositionIndicator->show();
    v_.playBackPositionIndicator->raise();
    // A tablet keeps showing the start it shows; a phone's summary label is emptied until the
    // recording's start is known.
    showSessionStart(isPad() ? sessionStartShown_.value_or(QString()) : QString());

    const double usable = ml::usableGraphWidth(metrics(), v_.glViewMonitor->width());
    // The capacity follows from the width the graph can use, with the display's pixel ratio
    // counted in. It is set before the playback call, so it already holds when the recording is
    // opened.
    model().setHistorySummaryArrayMaximumCapacity(ml::replaySummaryCapacity(usable, devicePixelRatioF()));
    // Old keys are cleared before the new ones are written, so nothing of an earlier activity
    // mixes in. Writing them before the playback call leaves a trace if the process ends while the
    // recording is being opened.
    frame::ActivityInProgress::clearActivityInProgressSettings();
    writeActivityInProgressKeys("Playback Start", true);

    // State 3 is set before the call so that notifications arriving during it are handled as a
    // replay's; receiveHistoryArrayUpdate, for one, passes on the file's duration only in that
    // state. The refusal branch sets it back to 0.
    audioState_ = 3;
    replayStarted_ = true;
    const auto outcome = model().playbackMonitoringSessionWithInfo(*recordingInfo_);
    if (outcome.isOK) {
        // A session of the packaged sample is never taken for one the microphone heard, nor a
        // history rebuilt from a recording for the one its session wrote: said with its name,
        // which stays in sight while it plays.
        addReplayFilenameTitle(recordingInfo_->baseFilenameSansExt.value_or("") +
                               (model().replayIsOfPackagedSample()
                                    ? std::string(" · ") + session::AdxStatusObject::kPackagedSampleWords
                                    : std::string()) +
                               (recordingInfo_->rebuiltFromRecording
                                    ? std::string(" · ") + session::AdxStatusObject::kRebuiltWords
                                    : std::string()));
        showSessionStart(QString::fromStdString(loc("START_TIME_DISPLAY_PREFIX") + " " +
                                                frame::Common::getMediumDateAndLongTimeString(model().audioStartDateAndTime())));
        v_.glViewSummary->setHistoryArrayCapacity(model().historySummaryArrayCurrentCapacity());
        // A session cut off before its history was written has no summary to draw: it says so
        // where the summary would be.
        v_.summaryLacksLabel->setText(QString::fromStdString(session::AudioModel::lacksHistoryText()));
        v_.summaryLacksLabel->setVisible(model().replayLacksHistory());
        v_.summaryLacksLabel->raise();
        // Here the span is the file's own duration, whereas receiveHistoryArrayCapacityChanged
        // works it out from interval and capacity.
        addHourMarkersToSummary(model().audioStartDateAndTime(), model().historySummaryArrayCurrentCapacity(),
                                model().audioReplayFileDuration());
        if (audio::RozeAudioSession::sharedInstance().wasBluetoothSelected())
            showBluetoothImageView();
        updateVisualPositionIndicatorsForTime(0.0);
        checkForLocationMonitoringInfo();
        const bool bluetooth = audio::RozeAudioSession::sharedInstance().wasBluetoothSelected();
        // Bluetooth has a volume key of its own, made by adding a suffix. receiveCurrentTimeChange
        // forms its key the same way, so the two must change together, or this check would read a
        // key that is not kept up to date there.
        checkOutputVolume(key(settings_keys::kSetting_ReviewOutputVolume) + (bluetooth ? "Bluetooth" : ""), "review");
    } else {
        // A refused recording leaves the screen idle with the reason shown, so the owner is
        // never trapped with Cancel and Done disabled.
        frame::ActivityInProgress::clearActivityInProgressSettings();
        v_.playBackPositionIndicator->hide();
        v_.playbackPositionSlider->hide();
        v_.audioToolBar->hide();
        // The field was hidden for the replay and has to be back for the reason to be seen.
        v_.feedbackField->show();
        addReplayFilenameTitle(recordingInfo_->baseFilenameSansExt.value_or(""));
        audioState_ = 0;
        replayStarted_ = false;
        setNavigationButtonsEnabled(true);
        setButtonVisible(v_.monitorButton, true);
        // Shown explicitly, since showReplayStopButtonForWindow may have hidden it in a narrow
        // window.
        setButtonVisible(v_.replayButton, true);
        setReplayButtonRole(sr::ReplayButtonRole::Open);
        layoutControlButtons();
        infoTextShowError(outcome.message);
    }
    handFocusAfterSoon(outcome.isOK ? focus_rules::Action::ReplayStarted : focus_rules::Action::ReplayStopped);
    ADX_LOG("Exit");
}

// The replay's stop button as the window's size has it now: a window changes size during a
// replay, and the toolbar's stop serves where the button has no room.
void MonitorAndPlaybackVC::showReplayStopButtonForWindow() {
    // On a phone layout the button needs a width of at least 375: 375 shows it, 374 hides it. When
    // it is hidden, the role is left as it was.
    if (isPad() || metrics().actualScreenFrame.width >= 375.0) {
        setReplayButtonRole(sr::ReplayButtonRole::Stop);
        setButtonVisible(v_.replayButton, true);
    } else {
        setButtonVisible(v_.replayButton, false);
    }
}

// The title shows the role, which the screen keeps: a press acts on the role, never on the
// title, which a change of the window's size may change.
void MonitorAndPlaybackVC::setReplayButtonRole(sr::ReplayButtonRole role) {
    replayButtonRole_ = role;
    switch (role) {
    case sr::ReplayButtonRole::Open:
        setTitleKey(v_.replayButton, "REPLAY_SESSION_BUTTON_LABEL");
        break;
    case sr::ReplayButtonRole::Stop:
        setTitleKey(v_.replayButton, isPad() ? "STOP_REPLAY_BUTTON_LABEL" : "IPHONE_STOP_MONITORING_BUTTON_LABEL");
        break;
    case sr::ReplayButtonRole::Nothing:
        setTitleKey(v_.replayButton, "BUTTON_PENDING_ACTION");
        break;
    }
}

// The common end of a replay, whether it comes from the replay button, the toolbar, an abort, a
// finalise request or the playback running out. The model is stopped before audioState_ goes to 0,
// and the idle controls are put back after that.
void MonitorAndPlaybackVC::finalisePlaying() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", "Require the Main Thread for this operation.");
    ADX_LOG("Entered");
    holdFocus();
    auto& store = platform::UserDefaults::standard();
    // Marks the step in the recovery keys: if the process ends while the model shuts the replay
    // down, the stored text still names this method. It is removed below once the model has
    // finished.
    store.setString(key(settings_keys::kActivityInProgressTransientState), "MonitorAndPlaybackVC:finalisePlaying");
    store.synchronize();
    v_.playBackPositionIndicator->hide();
    v_.summaryLacksLabel->hide();
    // A drag still settling ends with the replay: its seek is dropped and the state it saved
    // is not brought back by the next replay's drag.
    if (sliderTimer_)
        sliderTimer_->invalidate();
    sliderTimer_.reset();
    isSliderBeingChanged_ = false;
    savedAudioStateForSlider_ = 0;
    model().setBAudioPositionChangeInProgress(false);
    model().finalisePlaying();
    audioState_ = 0;
    replayStarted_ = false;
    // The speed belongs to one replay: model and button are reset together, so the next one starts
    // at normal speed with the button unchecked.
    model().setAudioPlaybackSpeed(1);
    v_.barBtn2xPlay->setChecked(false);
    store.removeObject(key(settings_keys::kActivityInProgressTransientState));
    store.synchronize();

    setButtonVisible(v_.replayButton, true);
    setButtonVisible(v_.monitorButton, true);
    v_.feedbackField->show();
    setNavigationButtonsEnabled(true);
    infoTextUpdate(loc("REPLAY_ENDED_MESSAGE"));
    // The buttons shown again stand in their row at once: the replay hid the monitor button
    // before it was ever placed for this window, and until the later layout it would stand where
    // it last was, over the time markers.
    layoutControlButtons();
    v_.playbackPositionSlider->hide();
    v_.audioToolBar->hide();
    frame::ActivityInProgress::clearActivityInProgressSettings();
    setReplayButtonRole(sr::ReplayButtonRole::Open);
    handFocusAfterSoon(focus_rules::Action::ReplayStopped);
    // A second layout pass follows; the weak pointer covers a screen that is closed within the 0.3
    // seconds.
    platform::dispatch::afterMain(0.3, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock())
            layoutControlButtons();
    });
    // The store review request has no desktop meaning.
}

void MonitorAndPlaybackVC::actionStopPlaying() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    setAndClearButtonSelectionState(v_.barBtnStopPlaying);
    finalisePlaying();
}

void MonitorAndPlaybackVC::actionPause() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    setAndClearButtonSelectionState(v_.barBtnPause);
    // The state is set here rather than awaited from the model, so the screen counts as paused at
    // once.
    audioState_ = 5;
    model().pausePlayback();
}

void MonitorAndPlaybackVC::actionPlay() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    setAndClearButtonSelectionState(v_.barBtnPlay);
    // The state becomes 3 from paused and from scanning alike.
    audioState_ = 3;
    model().resumePlaying();
}

void MonitorAndPlaybackVC::actionFastForward() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    setAndClearButtonSelectionState(v_.barBtnFastForward);
    audioState_ = 4;
    // The factor is remembered because a slider drag interrupts the scan:
    // audioSliderPlaybackPositionDidFinishChanging resumes with it and picks the matching button.
    playLevelScanningFactor_ = 0.6;
    model().fastForwardWithFactor(0.6);
}

void MonitorAndPlaybackVC::actionFastForwardWithBar() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    setAndClearButtonSelectionState(v_.barBtnFastForwardWithBar);
    audioState_ = 4;
    playLevelScanningFactor_ = 1.2;
    model().fastForwardWithFactor(1.2);
}

void MonitorAndPlaybackVC::actionRewind() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    // Unlike fast forward, rewinding changes neither audioState_ nor the remembered factor, and
    // its button is selected only for a while, so the state before it stays in force.
    temporarilySetButtonSelectionState(v_.barBtnRewind);
    model().rewindWithFactor(0.6);
}

void MonitorAndPlaybackVC::actionRewindWithBar() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    temporarilySetButtonSelectionState(v_.barBtnRewindWithBar);
    model().rewindWithFactor(1.2);
}

void MonitorAndPlaybackVC::doubleSpeedPlayback() {
    ADX_LOG("Entered");
    ADX_ASSERT_MAIN_THREAD();
    // A speed of 1 goes to 2, and whatever else the model reports goes back to 1. The button's
    // check mark is set from that result.
    const bool toDouble = model().audioPlaybackSpeed() == 1;
    model().setAudioPlaybackSpeed(toDouble ? 2 : 1);
    v_.barBtn2xPlay->setChecked(toDouble);
}

double MonitorAndPlaybackVC::getAudioSliderTime() const {
    return sr::timeForSliderValue(v_.playbackPositionSlider->value(), v_.glViewMonitor->width(),
                                  model().audioReplayFileDuration());
}

void MonitorAndPlaybackVC::setAudioSliderPositionForTime(double seconds) {
    // Setting a new value makes a slider emit valueChanged, which would let the program's own move
    // pass for a drag. The blocker silences the slider until the method returns. The cast drops
    // the fraction of a pixel.
    const QSignalBlocker block(v_.playbackPositionSlider);
    v_.playbackPositionSlider->setValue(static_cast<int>(
        sr::sliderValueForTime(seconds, v_.glViewMonitor->width(), model().audioReplayFileDuration())));
}

// Runs for the many steps of a drag. The first one pauses the replay and remembers its state;
// later ones move the indicator and restart the settling timer, and the seek waits until the
// slider rests.
void MonitorAndPlaybackVC::audioSliderPlaybackPositionDidChange() {
    ADX_ASSERT_MAIN_THREAD();
    model().setBAudioPositionChangeInProgress(true);
    // A saved state of 0 stands for no drag under way. The state is saved before it becomes 5, as
    // otherwise a playing replay would stay paused after the drag.
    if (savedAudioStateForSlider_ == 0) {
        ADX_LOG("Playback position slider is being changed");
        savedAudioStateForSlider_ = audioState_;
        model().pausePlayback();
        audioState_ = 5;
    }
    isSliderBeingChanged_ = true;
    const double t = getAudioSliderTime();
    const double duration = model().audioReplayFileDuration();
    // The share of the duration is scaled to the summary's width and shifted by its left edge: 900
    // of 3600 seconds on a summary 400 wide at x 10 gives 100 + 10 = 110. Without a duration the
    // indicator stays put, which also avoids dividing by zero.
    if (duration > 0) {
        const QRect summary = v_.glViewSummary->geometry();
        v_.playBackPositionIndicator->move(summary.x() + static_cast<int>(std::lround(t * summary.width() / duration)),
                                           v_.playBackPositionIndicator->y());
    }
    // The earlier timer is dropped, so one is pending at most and the t it carries is that of the
    // latest step.
    if (sliderTimer_)
        sliderTimer_->invalidate();
    std::weak_ptr<int> alive = alive_;
    sliderTimer_ = platform::dispatch::Timer::scheduled(sr::kSliderSettleSeconds, false,
                                                        [this, alive, t](platform::dispatch::Timer&) {
                                                            if (alive.lock())
                                                                audioSliderPlaybackPositionDidFinishChanging(t);
                                                        });
}

void MonitorAndPlaybackVC::audioSliderPlaybackPositionDidFinishChanging(double t) {
    ADX_ASSERT_MAIN_THREAD();
    // Skipped when the drag has been dropped already, as finalisePlaying does by clearing this
    // flag.
    if (isSliderBeingChanged_) {
        isSliderBeingChanged_ = false;
        sliderTimer_.reset();
        ADX_LOG("New slider position: %f", t);
        // The seek comes while the replay is still paused, and playback is resumed after it, from
        // the new position.
        model().seekToReplayPosition(t);
        if (savedAudioStateForSlider_ != 0) {
            const auto resume = sr::sliderResume(savedAudioStateForSlider_);
            audioState_ = resume.state;
            switch (resume.action) {
            case sr::SliderResume::Action::Pause:
                actionPause();
                break;
            case sr::SliderResume::Action::FastForward:
                // Scanning resumes here directly rather than through the two fast-forward actions:
                // the remembered factor picks the button, 1.2 lying above 1.0 and 0.6 below.
                // audioState_ was already set from resume.state.
                setAndClearButtonSelectionState(playLevelScanningFactor_ > 1.0 ? v_.barBtnFastForwardWithBar
                                                                               : v_.barBtnFastForward);
                model().fastForwardWithFactor(playLevelScanningFactor_);
                break;
            case sr::SliderResume::Action::Play:
                actionPlay();
                break;
            case sr::SliderResume::Action::None:
                break;
            }
            // Back to 0, so the next drag saves the state afresh.
            savedAudioStateForSlider_ = 0;
        }
    }
    model().setBAudioPositionChangeInProgress(false);
}

void MonitorAndPlaybackVC::receiveCurrentTimeChange(double t) {
    updateVisualPositionIndicatorsForTime(t);
    auto engine = model().roze();
    // Without an engine the duration is given as 0.0 to the sampling rule below.
    const double fileDuration = engine ? engine->durationOfPlaybackFile() : 0.0;
    if (sr::shouldSampleReviewVolume(hasAudioPlaybackVolumeThresholdBeenTaken_, t, fileDuration)) {
        // Set before the volume is read, so a replay in which no volume can be read is not tried
        // again at the next time change.
        hasAudioPlaybackVolumeThresholdBeenTaken_ = true;
        if (const auto volume = currentOutputVolume()) {
            const std::string suffix = audio::RozeAudioSession::sharedInstance().wasBluetoothSelected() ? "Bluetooth" : "";
            frame::Common::maintainVolumeThresholdForKey(key(settings_keys::kSetting_ReviewOutputVolume) + suffix,
                                                         key(settings_keys::kSetting_ReviewOutputVolumeObservations) + suffix,
                                                         *volume);
        }
    }
    // The 150th time change refreshes the recovery keys and starts the count again. This counter
    // is the screen's own, unlike the process-wide one used while monitoring.
    if (++currentTimeCounter_ >= 150) {
        currentTimeCounter_ = 0;
        writeActivityInProgressKeys({}, false);
    }
}

} // namespace screens
