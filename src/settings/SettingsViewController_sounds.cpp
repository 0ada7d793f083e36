// The sound tests and their pacing: the lock that keeps one sound action at a time, pretend
// monitoring, the test tone, the whistles, the tri-tone and realistic sequences, and the
// engine's completion and level reports.

#include "settings/SettingsViewController.h"

#include "frame/NSStringNumber.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/AdxAssertionHandler.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/WidgetStyle.h"
#include "settings/SettingsCells.h"

#include <QPushButton>
#include <algorithm>

namespace settings {

namespace keys = settings_keys;

namespace {

// Pause before the next step of a sequence and before the boosted play. It lets the call that
// reported an end, or failed to start, return first instead of starting the next sound from within
// it.
constexpr double kStepDelay = 0.05;

platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

} // namespace

// Locks or unlocks the sound buttons together. A locking call notes the pressed button, so a
// completion that arrives much later can unlock with pressedButton_; an unlocking call with a null
// button still frees the others and merely skips the colouring.
void SettingsViewController::setOtherButtons(QPushButton* pressed, bool enabled) {
    if (enabled) {
        ADX_LOG("Enable all buttons");
        // Callers often pass pressedButton_ itself. The parameter is a copy of the pointer, so
        // clearing the member does not lose the button that is recoloured below.
        pressedButton_ = nullptr;
    } else {
        pressedButton_ = pressed;
    }
    // Gathered afresh on each call because rows are rebuilt and their buttons replaced; a button
    // its row does not have is null. Done is among them, so it is locked along with the sounds.
    const std::initializer_list<QPushButton*> buttons{
        doneButton_.data(),           testTrainButton_.data(),         whistleTrainButton_.data(),
        triToneTrainButton_.data(),   recordReprimandButton_.data(),   recordPraiseButton_.data(),
        trashReprimandButton_.data(), trashPraiseButton_.data(),       playbackReprimandButton_.data(),
        playbackPraiseButton_.data(), realisticTrainButton_.data(),    boostReprimandTrainButton_.data(),
        boostPraiseTrainButton_.data()};
    // The focus is looked up and moved before the loop disables anything, since disabling the
    // focused button would already pass the focus on.
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    if (!enabled && focus && std::find(buttons.begin(), buttons.end(), focus) != buttons.end()) {
        // A locked button would hand the focus on to the next control (a field, whose edit would
        // begin): the screen holds it while the sound plays, and the button gets it back.
        focusBeforeLock_ = focus;
        // The name is kept besides the pointer because the row may be rebuilt during the sound.
        // The pointer is then null, and the new button is found by its name on unlocking.
        focusBeforeLockName_ = focus->objectName();
        // A button unlocked on its own while the sound runs (the record button that stops the
        // recording) takes it back at once.
        focus->installEventFilter(this);
        setFocus(Qt::OtherFocusReason);
    }
    // On unlocking this has to precede the return of the focus, which goes only to an enabled
    // button.
    for (QPushButton* b : buttons)
        if (b)
            b->setEnabled(enabled);
    if (enabled && (focusBeforeLock_ || !focusBeforeLockName_.isEmpty())) {
        QWidget* back = focusBeforeLock_;
        if (!back && !focusBeforeLockName_.isEmpty())
            back = findChild<QPushButton*>(focusBeforeLockName_);
        // Only while the keys are still the screen's: the owner may have moved on meanwhile.
        QWidget* now = window() ? window()->focusWidget() : nullptr;
        if (back && back->isEnabled() && (!now || now == this))
            back->setFocus(Qt::OtherFocusReason);
        if (focusBeforeLock_)
            focusBeforeLock_->removeEventFilter(this);
        // Forgotten whether or not the focus went back, so that a later unlock does not act on an
        // old lock.
        focusBeforeLock_ = nullptr;
        focusBeforeLockName_.clear();
    }
    if (pressed)
        platform::ui::WidgetStyle::setBackgroundColor(pressed, enabled ? QColor::fromRgbF(0.8, 0.8, 0.8, 0.4)
                                                                       : QColor(Qt::gray));
}

// True only when the session is fully active and the engine has begun to pretend. An active
// session without ports counts as a failure here, and the session is then set inactive; if that
// fails too, the fatal interruption is posted.
bool SettingsViewController::pretendMonitoring() {
    auto engine = services_.soundEngine;
    if (!engine)
        return false;
    if (engine->activateForMonitoring() == SettingsSoundEngine::kActive)
        return engine->pretendMonitoring();
    ADX_LOG("Set the audio session inactive");
    if (!engine->setAudioSessionInactive())
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                           "Set Audio Inactive failed with error: " +
                                                               engine->sessionErrorMessage());
    return false;
}

void SettingsViewController::testTrainButtonClicked() {
    endEditing();
    setOtherButtons(testTrainButton_, false);
    auto engine = services_.soundEngine;
    const bool started = engine && engine->playFrequency(400.0, 1.0, 0.4, true);
    // started is true only with an engine, so the state is not asked of a null one. State 5 keeps
    // the buttons locked until audioActionCompleteFor; otherwise nothing is left to wait for and
    // they are unlocked now.
    if (!started || engine->primaryState() != 5)
        setOtherButtons(testTrainButton_, true);
}

// Tone 0 is the single whistle; tones 1 to 3 map to tones_[0] to tones_[2]. False means that
// nothing was started, so the caller has to unlock or step on itself.
bool SettingsViewController::playWhistleTone(int tone) {
    namespace N = frame::NSStringNumber;
    const WhistleFields& fields = tone == 0 ? whistle_ : tones_[static_cast<std::size_t>(tone - 1)];
    if (!fields.frequency || !fields.duration || !fields.volume || !services_.soundEngine)
        return false;
    // The fields' texts are played, not the stored settings.
    const auto hertz = N::getIntegerForCurrentLocale(fields.frequency->text().toStdString(), services_.locale);
    // Text that cannot be read in the owner's locale becomes 0 through value_or. The volume is
    // typed in tenths: 7 is played at 0.7.
    const auto seconds = N::getDecimalNumberForCurrentLocale(fields.duration->text().toStdString(), services_.locale);
    const auto volume = N::getDecimalNumberForCurrentLocale(fields.volume->text().toStdString(), services_.locale);
    return services_.soundEngine->playFrequency(static_cast<double>(hertz.value_or(0)), seconds.value_or(0),
                                                volume.value_or(0) / 10.0, false);
}

bool SettingsViewController::playWhistle() {
    return playWhistleTone(0);
}

void SettingsViewController::whistleTrainButtonClicked() {
    // Ending the edit checks and stores a whistle field still being typed in.
    endEditing();
    setOtherButtons(whistleTrainButton_, false);
    // Once the whistle has started, the unlocking is left to audioActionCompleteFor.
    if (!playWhistle())
        setOtherButtons(whistleTrainButton_, true);
}

void SettingsViewController::tritoneWhistleTrainButtonClicked() {
    endEditing();
    setOtherButtons(triToneTrainButton_, false);
    const auto steps = tritoneTestSequence();
    // A filled queue is what marks a sequence as running: audioActionCompleteFor then takes the
    // next step instead of unlocking. It is therefore set before the first sound starts.
    barkManagementControl_ = std::deque<std::string>(steps.begin(), steps.end());
    playRequiredAudioSequence();
}

void SettingsViewController::playrealisticTrainButtonClicked() {
    // Ends an open edit first, because the whistle steps play the text of the fields.
    endEditing();
    setOtherButtons(realisticTrainButton_, false);
    auto& s = store();
    // The stored switches choose the steps once, at the press; changing one during the run does
    // not alter the queue.
    const auto steps = realisticTestSequence(s.boolForKey(std::string(keys::kSetting_BeforeWhistleEnabled)),
                                             s.boolForKey(std::string(keys::kSetting_BeforeTritoneWhistleEnabled)),
                                             s.boolForKey(std::string(keys::kSetting_ReprimandEnabled)),
                                             s.boolForKey(std::string(keys::kSetting_AfterWhistleEnabled)),
                                             s.boolForKey(std::string(keys::kSetting_AfterTritoneWhistleEnabled)));
    barkManagementControl_ = std::deque<std::string>(steps.begin(), steps.end());
    playRequiredAudioSequence();
}

// Takes one sound per call and returns while it plays. The engine's completion calls it again
// after the delay, until the finishing step clears the queue and unlocks the buttons.
void SettingsViewController::playRequiredAudioSequence() {
    if (!barkManagementControl_)
        return;
    auto& queue = *barkManagementControl_;
    auto take = [&]() -> std::string {
        // A queue that runs out counts as finished, so a list lacking the final step still ends.
        if (queue.empty())
            return kStepFinished;
        std::string step = queue.front();
        queue.pop_front();
        return step;
    };
    std::string step = take();
    // Initialising makes no sound and so brings no completion; the following step is taken in the
    // same call.
    if (step == kStepInitialise) {
        if (!pretendMonitoring())
            ADX_LOG("Pretend monitoring did not start: the sounds are tried all the same");
        step = take();
    }
    bool started = false;
    if (step == kStepWhistle) {
        started = playWhistle();
    } else if (step == kStepWhistleTone1) {
        started = playWhistleTone(1);
    } else if (step == kStepWhistleTone2) {
        started = playWhistleTone(2);
    } else if (step == kStepWhistleTone3) {
        started = playWhistleTone(3);
    } else if (step == kStepReprimand) {
        // This also returns true when the file cannot be played, as it then schedules its own
        // completion. The fallback below is not used as well, which would advance the sequence
        // twice.
        started = playCommandWithLevelling(
            Command::Reprimand, store().boolForKey(std::string(keys::kSetting_boostVolumeOfReprimandAndPraiseCommands)));
    } else if (step == kStepFinished) {
        if (services_.soundEngine)
            services_.soundEngine->endPretendMonitoring();
        // The queue is dropped before the buttons are unlocked, so a later completion is not taken
        // for a step of this run.
        barkManagementControl_.reset();
        setOtherButtons(pressedButton_, true);
        return;
    } else {
        ADX_FAIL("Logic Error");
    }
    // A sound that did not start will never complete: the sequence steps on regardless, so it
    // always reaches its end and the buttons come back.
    if (!started) {
        ADX_LOG("Step %s did not start; the sequence goes on", step.c_str());
        QPointer<SettingsViewController> self(this);
        platform::dispatch::afterMain(kStepDelay, [self] {
            if (self)
                self->playRequiredAudioSequence();
        });
    }
}

// Every ended sound arrives here. During a sequence it only triggers the next step; a single sound
// unlocks the buttons; a voice command may also store its level and, in a boost test, lead on to
// the boosted play.
void SettingsViewController::audioActionCompleteFor(const std::string& action) {
    QPointer<SettingsViewController> self(this);
    if (barkManagementControl_) {
        platform::dispatch::afterMain(kStepDelay, [self] {
            if (self)
                self->playRequiredAudioSequence();
        });
        return;
    }
    // In a boost test the buttons stay locked, because a second play or the closing step follows.
    if (!bPlayBackToGetBoostLevel_)
        setOtherButtons(pressedButton_, true);
    if (action != kActionPlaybackOfVoiceCommand)
        return;
    auto& s = store();
    // The lowest level reported in this play becomes the stored adjustment, for the command whose
    // flag is set. The boosted play runs with both flags down, so it stores nothing.
    if (bPlayingBackReprimandMessage_ && audioLevelAdjustment_.playbackValueIsStorable())
        s.setFloat("orlwick.setting.LevelAdjustmentForReprimand", audioLevelAdjustment_.lowest());
    else if (bPlayingBackPraiseMessage_ && audioLevelAdjustment_.playbackValueIsStorable())
        s.setFloat("orlwick.setting.LevelAdjustmentForPraiseCommand", audioLevelAdjustment_.lowest());
    s.synchronize();
    // The flags are left standing here, since playbackBoostedAudioVoiceRecording reads them to
    // know which command comes next. After an ordinary playback they are cleared.
    if (bPlayBackToGetBoostLevel_) {
        platform::dispatch::afterMain(kStepDelay, [self] {
            if (self)
                self->playbackBoostedAudioVoiceRecording();
        });
    } else {
        bPlayingBackReprimandMessage_ = false;
        bPlayingBackPraiseMessage_ = false;
    }
}

// Gathers the engine's reports during a play or recording; the result is read once the sound has
// ended.
void SettingsViewController::levelAdjustmentForVoiceMessage(float factor) {
    audioLevelAdjustment_.report(factor);
}

void SettingsViewController::availableMicrophones(const std::any& inputPorts) {
    // Passed on only if the delegate also takes audio reports; a null delegate or one of another
    // kind is skipped.
    if (auto* d = dynamic_cast<session::AudioModelDelegate*>(delegate_.get()))
        d->availableMicrophones(inputPorts);
}

void SettingsViewController::recordingPermissionChanged(bool granted) {
    ADX_LOG("Accessed");
    if (auto* d = dynamic_cast<session::AudioModelDelegate*>(delegate_.get()))
        d->recordingPermissionChanged(granted);
}

} // namespace settings
