// Where the session model's and the engine's events end up: live data for the graphs, the
// crash-recovery keys kept fresh, status messages, input failures, memory and battery guards,
// fatal errors (announced once per run), and the correction sequence's completions.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegate.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "interface/AlertInputGuard.h"
#include "interface/DLAVAlertView.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MonitorSessionRules.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AdxLocationMonitoringObject.h"
#include "session/AudioModel.h"

#include <QLabel>
#include <QMessageBox>
#include <cstdio>

namespace screens {

namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

std::string loc(const std::string& k) {
    return platform::localizedString(k);
}

// A number carried by a notification, whatever its integral or floating type.
std::optional<double> numberOf(const platform::Notification& n) {
    // The types are asked for one after another, and the first match is widened to double. When
    // none matches, the caller gets nullopt, and the handlers in registerObservers turn that into
    // 0.0 with value_or. A long or long long beyond 2^53 may lose its last digits on the way.
    if (const auto* d = n.objectAs<double>())
        return *d;
    if (const auto* f = n.objectAs<float>())
        return *f;
    if (const auto* l = n.objectAs<long>())
        return static_cast<double>(*l);
    if (const auto* ll = n.objectAs<long long>())
        return static_cast<double>(*ll);
    if (const auto* i = n.objectAs<int>())
        return *i;
    return std::nullopt;
}

// The text may come as a plain string or as an optional one. An optional that holds nothing gives
// the same nullopt as a payload of another type, so receivers cannot tell the two apart, but an
// empty string does come through as a text.
std::optional<std::string> textOf(const platform::Notification& n) {
    if (const auto* s = n.objectAs<std::string>())
        return *s;
    if (const auto* o = n.objectAs<std::optional<std::string>>())
        return *o;
    return std::nullopt;
}

// Once per process run, whichever screen sees it first.
bool& fatalErrorAnnounced() {
    // The reference lets initiateCrashlyticsErrorLogCreation read and set the flag through the
    // same function. Nothing puts it back to false, so it outlives the screen and its sessions.
    static bool announced = false;
    return announced;
}

// Shared by every monitoring screen of the process: 0 .. 14.
int& secondsUpdateCounter() {
    // The count is not reset when a session starts, so the first write of a new session may come
    // early: left at 9 by the last one, it reaches 15 on the sixth update.
    static int counter = 0;
    return counter;
}

} // namespace

// Subscribes the screen to the posts it reacts to. Most handlers unwrap the payload first, so the
// receive methods get numbers and texts rather than notifications, except where the payload is
// handed on whole. The tokens are kept in observers_.
void MonitorAndPlaybackVC::registerObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> alive = alive_;
    // Every handler runs on the main thread: posts from other threads are moved there.
    const auto observe = [&](std::string_view name, std::function<void(const platform::Notification&)> handler) {
        // A handler uses this, which may be gone by the time it runs, so the weak pointer to
        // alive_ is tested first. From another thread the handler and a copy of the notification
        // are queued, and the test is made when the queued block runs, not when it is queued,
        // because the screen may go in between.
        observers_.emplace_back(center.addObserver(std::string(name), [this, alive, handler](const platform::Notification& n) {
            if (platform::dispatch::isMainThread()) {
                if (alive.lock())
                    handler(n);
                return;
            }
            platform::dispatch::asyncMain([alive, handler, n] {
                if (alive.lock())
                    handler(n);
            });
        }));
    };
    observe(session::kAudioModelNotificationAudioSecondsUpdate,
            [this](const platform::Notification& n) { receiveAudioSecondsUpdate(numberOf(n).value_or(0.0)); });
    observe(session::kAudioModelNotificationHistoryArrayCapacityChanged, [this](const platform::Notification& n) {
        receiveHistoryArrayCapacityChanged(static_cast<std::int64_t>(numberOf(n).value_or(0.0)));
    });
    observe(session::kAudioModelNotificationHistoryArrayUpdate,
            [this](const platform::Notification& n) { receiveHistoryArrayUpdate(n); });
    // Data points are posted on the main queue already; relay them to the live graph in turn.
    observe(session::kAudioModelNotificationNewAudioDataPoint,
            [this](const platform::Notification& n) { receiveNewAudioDataPoint(n); });
    // The handler needs nothing from the screen: it posts the event again, without a payload,
    // under the name the graph side uses.
    observe(session::kAudioModelNotificationGraphSkipSection, [](const platform::Notification&) {
        platform::NotificationCenter::defaultCenter().post(std::string(kAudioNotificationMonitorSkipSection));
    });
    observe(session::kAudioModelNotificationCurrentTimeChange,
            [this](const platform::Notification& n) { receiveCurrentTimeChange(numberOf(n).value_or(0.0)); });
    observe(notifications::kAudioModelNotificationStatusMessage,
            [this](const platform::Notification& n) { receiveStatusMessage(textOf(n)); });
    observe(notifications::kAudioNotificationCannotContinueAfterInteruption,
            [this](const platform::Notification&) { receiveCannotContinueAfterInteruption(); });
    observe(notifications::kAudioModelNotificationFatalErrorMessage,
            [this](const platform::Notification& n) { initiateCrashlyticsErrorLogCreation(textOf(n), false); });
    observe(session::kAudioModelNotificationMonitoringSavedButAbortRequired,
            [this](const platform::Notification& n) { receiveSavedButAbortRequired(textOf(n)); });
    observe(session::kAudioModelNotificationBatteryStateChanged, [this](const platform::Notification&) { batteryStateChanged(); });
    observe(notifications::kDelegateNotificationMaxMemoryExceeded,
            [this](const platform::Notification& n) { receiveDelegateMemory(numberOf(n).value_or(0.0)); });
    observe(notifications::kApplicationDidReceiveMemoryWarning,
            [this](const platform::Notification&) { didReceiveMemoryWarning(); });
    observe(notifications::kAudioNotificationFinaliseRecordingWithMessage,
            [this](const platform::Notification& n) { receiveFinaliseRecordingRequest(n); });
    // The sound system is gone for this run: an idle screen stops offering Start at once (a
    // running session ends through the request above, and its end does the same).
    observe(notifications::kAudioNotificationFatalInteruption, [this](const platform::Notification&) {
        // Set before the state is tested, so the loss is also on record when a session or replay
        // is running and the rest of this handler is skipped.
        soundLost_ = true;
        if (audioState_ != 0)
            return;
        // Focus is held before the buttons change and handed on after they are laid out. The check
        // and the layout come after soundLost_ is set, so they can take it into account.
        holdFocus();
        checkSpaceAndBatteryForMonitoring();
        layoutControlButtons();
        handFocusAfterSoon(focus_rules::Action::SoundServerLost);
    });
    observe(notifications::kLocationMonitoringUpdate, [this](const platform::Notification& n) {
        // A payload of another type is dropped silently.
        if (const auto* update = n.objectAs<session::AdxLocationMonitoringObject>())
            receivedLocationUpdate(*update, true);
    });
    observe(notifications::kLocationMonitoringUpdateFailed, [](const platform::Notification&) {});
    observe(notifications::kAudioModelNotificationMicrophoneHasChanged,
            [this](const platform::Notification&) { receivedMicrophoneChangeNotification(); });
    observe(session::kAudioModelNotificationMonitorTerminationCountChanged, [this](const platform::Notification& n) {
        receivedMonitorTerminationCountChangedNotification(numberOf(n).value_or(0.0));
    });
}

void MonitorAndPlaybackVC::receiveAudioSecondsUpdate(double seconds) {
    ADX_ASSERT_MAIN_THREAD();
    // The shown duration follows in whatever state the screen is; the recovery keys below are
    // refreshed only in state 1, while monitoring runs.
    updateMonitoringDurationDisplay(seconds);
    if (audioState_ != 1)
        return;
    // Counted before the test, so the fifteenth update writes: 14 becomes 15, the counter goes
    // back to 0 and the keys are written. The other fourteen cost no write to the store.
    if (++secondsUpdateCounter() >= 15) {
        secondsUpdateCounter() = 0;
        writeActivityInProgressKeys({}, false);
    }
}

void MonitorAndPlaybackVC::receiveHistoryArrayCapacityChanged(std::int64_t capacity) {
    v_.glViewSummary->setHistoryArrayCapacity(capacity);
    onMain([this, capacity] {
        // The start is the model's, or else lastHourMarkersStartDate_, or else the present moment.
        // The span is the interval of one summary entry times the number of entries: an interval
        // of 10 and a capacity of 360 give 3600. The model is read when this block runs, while the
        // capacity is the one that came with the notification.
        addHourMarkersToSummary(model().audioStartDateAndTime().value_or(lastHourMarkersStartDate_.value_or(platform::Date::now())), capacity,
                                model().historySummaryMonitoringEntryInterval() * static_cast<double>(capacity));
    });
}

void MonitorAndPlaybackVC::receiveHistoryArrayUpdate(const platform::Notification& n) {
    // While a replay plays, the summary is told the file's duration before it gets the entries. A
    // payload that is not a vector of history objects leaves the entries as they are.
    if (audioState_ == 3)
        v_.glViewSummary->setAudioReplayFileDuration(model().audioReplayFileDuration());
    if (const auto* history = n.objectAs<std::vector<session::AdxHistoryObject>>())
        v_.glViewSummary->setHistoryArray(*history);
}

void MonitorAndPlaybackVC::receiveNewAudioDataPoint(const platform::Notification& n) {
    // The stream of data points doubles as the clock for the status line: when one arrives and the
    // text has gone stale, the line is updated with no message. The point itself is then passed on
    // unchanged.
    if (feedback_.isStale(platform::Date::now()))
        infoTextShowError(std::nullopt);
    platform::NotificationCenter::defaultCenter().post(std::string(kAudioNotificationMonitorLevel), n.object);
}

void MonitorAndPlaybackVC::receiveStatusMessage(const std::optional<std::string>& message) {
    auto& store = platform::UserDefaults::standard();
    // The message is stored with its time before anything is shown, and also when the switch below
    // ignores it, so the stored state can differ from the status line. No message removes the key,
    // so an older text does not linger in the store.
    if (message)
        store.setString(key(settings_keys::kActivityInProgressTransientState),
                        *message + " at " + frame::Common::getMediumDateAndShortTimeString());
    else
        store.removeObject(key(settings_keys::kActivityInProgressTransientState));
    store.synchronize();
    // The state and the message together choose the action. The cases that read *message do so
    // without a test, so statusMessageAction must return them only when there is a message.
    switch (statusMessageAction(audioState_, message)) {
    case StatusMessageAction::ReplaceIfEmptyOrMemory:
        // Searching with rfind from position 0 tests for a prefix. A standing "Memory: 80" gives
        // way to the new text, as does an empty line, but an error or another plain message stays.
        if (!feedback_.isError() && (feedback_.text().empty() || feedback_.text().rfind("Memory:", 0) == 0)) {
            feedback_.update(*message);
            redrawFeedbackLine();
        }
        break;
    case StatusMessageAction::ClearLine:
        feedback_.clear();
        redrawFeedbackLine();
        break;
    case StatusMessageAction::ShowPlain:
        // Cleared first, so the new text goes in whatever stood there, an error included, where
        // the first case would step back for one.
        feedback_.clear();
        feedback_.update(*message);
        redrawFeedbackLine();
        break;
    case StatusMessageAction::ShowError:
        infoTextShowError(message);
        break;
    case StatusMessageAction::Ignore:
        break;
    case StatusMessageAction::PlaybackAlert: {
        // Created without a delegate, so pressing OK reports nothing back to the screen, unlike
        // the fatal error's alert.
        auto alert = interface::DLAVAlertView::create(loc("AUDIO_PLAYBACK_ISSUE_ALERT_TITLE"), *message, nullptr,
                                                      loc("OK_BUTTON_TITLE"), {});
        alert->show();
        infoTextShowError(message);
        break;
    }
    }
}

void MonitorAndPlaybackVC::receiveCannotContinueAfterInteruption() {
    // An alert held in finishMonitoringAlert_ is closed first, so it does not compete with the
    // message box below.
    if (finishMonitoringAlert_)
        finishMonitoringAlert_->dismissWithClickedButtonIndex(0, true);
    infoTextUpdate("Audio interruption has ended in a manner which does not allow resumption.");
    auto* box = new QMessageBox(QMessageBox::Critical, "Audio Interruption",
                                "Another app has taken the audio feed. This app can continue after many interruptions, "
                                "but not this one. The monitoring session is unable to be saved. Double click the Home "
                                "button and swipe the app away to kill it.",
                                QMessageBox::NoButton, this);
    // Not modal and opened with show(), so this method goes on at once and the session below is
    // finalised without waiting for the owner to press a button. The box deletes itself on
    // closing; until then the screen owns it as its parent.
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The sound system's word reaches the owner even while an alert of the kit is up.
    interface::AlertInputGuard::letThrough(box);
    box->show();
    // What was recorded before the audio was taken is kept: the session is finalised rather
    // than left running without input until the process is killed.
    if (audioState_ == 1)
        finaliseRecording(std::string("Audio interruption has ended in a manner which does not allow resumption."));
}

void MonitorAndPlaybackVC::batteryStateChanged() {
    // In the background the sleep setting is left alone. Otherwise sleep is held off only when the
    // device has external power and a session runs; if either is missing at a battery change,
    // sleep is allowed again.
    if (isBackground_)
        return;
    disableScreenSleep(model().isDeviceOnExternalPower() && audioState_ == 1);
}

void MonitorAndPlaybackVC::receiveDelegateMemory(double megabytes) {
    if (audioState_ != 1)
        return;
    char text[96];
    // No limit is tested here, unlike in didReceiveMemoryWarning: the post itself is the order to
    // close. The figure is rounded for the text, so 412.6 reads as 413Mb, and snprintf cuts the
    // text to the buffer's size.
    std::snprintf(text, sizeof text, "Memory Overload (%.0fMb), Recording closed.", megabytes);
    ADX_LOG("%s", text);
    model().queueMonitoringSessionTerminationAndRestartWithErrorMessage(text);
}

void MonitorAndPlaybackVC::receiveSavedButAbortRequired(const std::optional<std::string>& message) {
    // Remembered before the alert is raised, so the decision rests on the state in which the
    // message came.
    const bool ownSession = audioState_ == 1 || audioState_ == 2;
    // If a fatal error was announced earlier in the run, this returns without touching the status
    // line. The queued block then finds the reason missing there and passes it on through
    // monitoringSessionHasNowBeenFinalised.
    initiateCrashlyticsErrorLogCreation(message, true);
    if (!ownSession)
        return;
    // The model has saved the session and closed the audio, but tells its delegate nothing:
    // the screen ends its session here as after a stop, or it would go on showing a session
    // that no longer runs, whose stop never ends, and no next session could start from it.
    // Queued behind the reporters' error snapshots, which go first.
    onMain([this, message, session = sessionNumber_] {
        // The block runs later, so it checks that the session it was queued for is still the one
        // on screen. The number tells that session from a new one started meanwhile. In the test
        // that follows, an empty message counts as already shown, because find matches it at
        // position 0.
        if (session != sessionNumber_ || (audioState_ != 1 && audioState_ != 2))
            return;
        // The alert has put the reason on the status line already; it is not told twice.
        if (message && feedback_.text().find(*message) != std::string::npos)
            endSessionOnScreen(message);
        else
            monitoringSessionHasNowBeenFinalised(message);
    });
}

void MonitorAndPlaybackVC::didReceiveMemoryWarning() {
    if (audioState_ != 1)
        return;
    // The warning alone does not close the recording. The usage is measured first, and a figure
    // equal to the limit still passes.
    const auto usage = model().get_memory_usage_in_mb();
    if (usage.first > session_rules::kMemoryLimitMegabytes) {
        char text[128];
        std::snprintf(text, sizeof text, "Memory Overload (%.1fMb/%.1fMb), Recording closed.", usage.first, usage.second);
        ADX_LOG("%s", text);
        model().queueMonitoringSessionTerminationAndRestartWithErrorMessage(text);
    }
}

void MonitorAndPlaybackVC::receiveFinaliseRecordingRequest(const platform::Notification& n) {
    const auto message = textOf(n);
    // States 0 and 2 match neither branch, so a request that arrives in them changes nothing.
    if (audioState_ >= 3 && audioState_ <= 5) {
        // A replay in any of its states (playing, scanning, paused) ends here.
        receiveStatusMessage(message);
        // The message above goes first because it is judged by audioState_, which this call sets
        // to 0. The call also removes the stored transient state that receiveStatusMessage has
        // just written.
        finalisePlaying();
    } else if (audioState_ == 1) {
        // Kept before finaliseRecording is called, so the notification is at hand while the
        // session is being closed. Without a message the text below carries an empty pair of
        // quotes.
        fatalInputNotification_ = n;
        const std::string text = "Monitoring finalised due to error: '" + message.value_or("") + "'";
        ADX_LOG("Message: %s", text.c_str());
        finaliseRecording(text);
    }
}

// Stores the error with its time, raises an alert, puts the text on the status line and queues the
// last reports and the shutdown of the reporters. The wasMonitoringSessionSaved flag chooses
// between two wordings and matters only in states 1 and 2.
void MonitorAndPlaybackVC::initiateCrashlyticsErrorLogCreation(const std::optional<std::string>& message,
                                                               bool wasMonitoringSessionSaved) {
    // Announced once per run, but only an announcement that was made counts: a fatal error
    // while idle must not silence a real one in a later session.
    if (fatalErrorAnnounced() || audioState_ < 1 || audioState_ > 5)
        return;
    // Set ahead of the alert and the queued work, so a second error arriving meanwhile returns
    // above.
    fatalErrorAnnounced() = true;
    fatalAudioErrorMessage_ = message;
    const std::string text = message.value_or("");
    auto& store = platform::UserDefaults::standard();
    store.setString(key(settings_keys::kActivityInProgressFatalError), text + " at " + frame::Common::getShortDateAndTimeString());
    store.synchronize();
    std::string title, body;
    if (audioState_ == 1 || audioState_ == 2) {
        const std::string templ = loc(wasMonitoringSessionSaved ? "AUDIO_MONITOR_SAVED_ISSUE_ALERT_TEMPLATE"
                                                               : "AUDIO_MONITOR_ISSUE_ALERT_TEMPLATE");
        title = loc(wasMonitoringSessionSaved ? "AUDIO_MONITOR_SAVED_ISSUE_ALERT_TITLE" : "AUDIO_MONITOR_ISSUE_ALERT_TITLE");
        body = session_rules::fillMessageTemplate(templ, text);
    } else {
        title = loc("AUDIO_PLAYBACK_ISSUE_ALERT_TITLE");
        body = text;
    }
    // Two forms are kept: fatalAudioErrorMessage_ has the message as it came, possibly none, and
    // fatalErrorMessage_ the body as the alert shows it.
    fatalErrorMessage_ = body;
    ADX_LOG("%s", body.c_str());
    auto alert = interface::DLAVAlertView::create(title, body, this, loc("OK_BUTTON_TITLE"), {});
    // The screen is this alert's delegate, so the tag goes on before the alert is shown and its
    // answer can be told from that of another alert.
    alert->setTag(kTagFatalError);
    alert->show();
    infoTextShowError(text);
    onMain([this] {
        // For the three reporters the last report comes before the finalising, which ends their
        // work. reportersRunning_ is cleared when that is done.
        AdxEmailAlertManager::sharedInstance().sendErrorSnapshotNow();
        AdxEmailAlertManager::sharedInstance().finaliseEmailAlertMonitoring();
        AdxRemoteMonitoringManager::sharedInstance().saveErrorSnapshotNow();
        AdxRemoteMonitoringManager::sharedInstance().finaliseiCloudRemoteMonitoring();
        session::AdxLocationMonitoringManager::sharedInstance().updateLocationWhenNoiseOccurs();
        session::AdxLocationMonitoringManager::sharedInstance().finaliseLocationMonitoring();
        reportersRunning_ = false;
    });
}

// ---- the session model's callbacks ----------------------------------------------------------

bool MonitorAndPlaybackVC::fatalErrorOccurrence(const std::string& title, const std::string& message) {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Background: %d\tFatal Error: '%s'", isBackground_ ? 1 : 0, message.c_str());
    // Only a running session is finalised here, with the message as its reason, but the delegate,
    // if there is one, is told in whatever state. The result is true either way.
    if (audioState_ == 1)
        model().finaliseMonitoringSession(message);
    if (auto* d = delegate_.get())
        d->fatalErrorOccurrence(this, message);
    return true;
}

void MonitorAndPlaybackVC::levelAdjustmentForVoiceMessage(float factor) {
    model().correctionLevelAdjustment(factor);
}

// One callback serves replay, monitoring and correction sounds, told apart by the action's text. A
// prefix carries an abort with its reason, two exact names are handled here, and what is left goes
// to the session model.
void MonitorAndPlaybackVC::audioActionCompleteFor(const std::string& action) {
    ADX_LOG("Entered");
    if (action.rfind("PlaybackAbort:", 0) == 0) {
        if (!platform::dispatch::isMainThread()) {
            // The whole call is repeated on the main thread, since finalisePlaying asserts that it
            // runs there.
            onMain([this, action] { audioActionCompleteFor(action); });
            return;
        }
        // The replay is ended before the reason is shown, because finalisePlaying writes its own
        // closing text on the status line and would replace it. From "PlaybackAbort:No output" the
        // owner reads "No output".
        finalisePlaying();
        infoTextShowError(action.substr(std::string("PlaybackAbort:").size()));
        return;
    }
    // Returned here so that this name does not reach the correction sequence below.
    if (action == "monitoring")
        return;
    if (action == "playback") {
        onMain([this] {
            // Tested when the block runs: a press on Stop may have ended the replay in the
            // meantime, and finalisePlaying would otherwise run twice for it.
            if (audioState_ >= 3 && audioState_ <= 5)
                finalisePlaying();
        });
        return;
    }
    // Voice commands and tones: the session model steps the correction sequence.
    model().correctionActionCompleteFor(action);
}

bool MonitorAndPlaybackVC::isReprimandEnabled() {
    // This answer and the one below come from static members of AudioModel, so they need no model
    // instance.
    return session::AudioModel::isReprimandSequenceEnabled();
}

bool MonitorAndPlaybackVC::isPraiseEnabled() {
    return session::AudioModel::isPraiseRecordingEnabled();
}

void MonitorAndPlaybackVC::playReprimandSequence() {
    model().playReprimandSequence();
}

void MonitorAndPlaybackVC::playPraiseRecording() {
    model().playPraiseRecordingCommand();
}

} // namespace screens
