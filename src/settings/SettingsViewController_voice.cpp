// The recorded-commands row (record, play and delete the reprimand and the praise) and the
// boost row (the boost box and the two boosted test plays), with the actions behind them.

#include "settings/SettingsViewController.h"

#include "frame/AppDelegate.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/FolderFiles.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace settings {

using platform::ui::Fonts;
using platform::ui::Rect;
namespace keys = settings_keys;

namespace {

platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

} // namespace

// Rebuilds the three rows that depend on which commands are recorded. Their buttons are replaced,
// so a pointer to one must be guarded or fetched again after this call.
void SettingsViewController::discardCommandRows() {
    for (int section : {kSectionRecordedCommands, kSectionPlaybackOrder, kSectionBoostRecordedCommands})
        rebuildSection(section);
}

// ---- Recording ---------------------------------------------------------------------------------------

bool SettingsViewController::isCommandRecorded(Command command) const {
    auto* hub = frame::AppDelegateHub::shared();
    // Without a hub the working folder is looked in, the same fallback the rows below use.
    return frame::AppDelegate::doesFile(commandFileName(command),
                                        hub ? hub->appDirRecordedCommands() : std::string("."));
}

// Builds its text keys from the act and the command: DELETE and the reprimand give
// DELETE_REPRIMAND, to which _CONFIRM_TITLE, _CONFIRM_MESSAGE and _BUTTON_TITLE are added, so a
// new act needs all three texts for both commands. It returns at once; the act runs later, if it
// is confirmed.
void SettingsViewController::askBeforeLosingCommand(Command command, const char* act, std::function<void()> then) {
    const std::string key = std::string(act) + (command == Command::Reprimand ? "_REPRIMAND" : "_PRAISE");
    const std::string destroy = platform::localizedString((key + "_BUTTON_TITLE").c_str());
    auto alert = interface::DLAVAlertView::create(platform::localizedString((key + "_CONFIRM_TITLE").c_str()),
                                                  platform::localizedString((key + "_CONFIRM_MESSAGE").c_str()),
                                                  nullptr, platform::localizedString("CANCEL_BUTTON_TITLE"), {destroy});
    // Only the button named by what it does loses the command: Return, Space, Esc and the first
    // focus are Cancel's.
    alert->setDestroys(true);
    destroyQuestion_ = alert;
    QPointer<SettingsViewController> self(this);
    alert->showWithCompletion([self, then = std::move(then)](interface::DLAVAlertView& shown, int index) {
        // A negative index means no answer was given, and a screen that has gone by then drops the
        // act as well.
        if (self && index >= 0 && index == shown.firstOtherButtonIndex())
            then();
    });
}

// One click has three meanings: it stops this command's running recording, starts one where none
// exists, or asks before recording over an existing command.
void SettingsViewController::recordButtonClicked(Command command) {
    // While it records, the record button is the stop button.
    if (recordingCommand_) {
        // While one command is being recorded, the other command's button does nothing.
        if (*recordingCommand_ == command)
            finishRecording(command);
        return;
    }
    endEditing();
    if (!isCommandRecorded(command)) {
        startRecording(command);
        return;
    }
    // A new recording replaces the one the owner made.
    QPointer<SettingsViewController> self(this);
    // The question stays open while the program runs on, so both conditions are tested again at
    // the answer: a recording or a sound begun meanwhile must not be cut into.
    askBeforeLosingCommand(command, "RECORD_OVER", [self, command] {
        if (self && !self->recordingCommand_ && !self->isSoundActionRunning())
            self->startRecording(command);
    });
}

// Locks the buttons, activates the session, begins the new file and then frees the record button
// alone as the stop button. Each way out that does not record unlocks everything again; the
// successful one leaves that to finishRecording.
void SettingsViewController::startRecording(Command command) {
    QPushButton* sender = recordButton(command);
    endEditing();
    setOtherButtons(sender, false);
    auto engine = services_.soundEngine;
    const std::int64_t result = engine ? engine->activateForRecording() : 0;
    if (result == SettingsSoundEngine::kActive) {
        // Begun before the recording, so that its level reports are gathered from the start;
        // finishRecording reads the value from it.
        audioLevelAdjustment_.start();
        // The recording is made beside the command, which it replaces only once it is kept: a
        // recording the owner does not keep leaves the command they had.
        dropNewRecording(command);
        // The session is active by now, so a failure from here on has to set it inactive as well
        // as unlock the buttons.
        if (!engine->recordVoiceCommandToPath(newRecordingPath(command), 48000.0)) {
            ADX_LOG("The voice command could not be recorded");
            engine->setAudioSessionInactive();
            setOtherButtons(sender, true);
            // The rows show what is on disk: the previous command, when there is one.
            discardCommandRows();
            return;
        }
        // Set only once the recording really runs. From here on a click on this button stops it,
        // and the watch has something to look after.
        recordingCommand_ = command;
        if (sender) {
            sender->setText(text("STOP_RECORDING_BUTTON"));
            metrics_->setSizeThatFits(sender);
            platform::ui::WidgetStyle::setBackgroundColor(sender, QColor::fromRgbF(0.8, 0.8, 0.8, 0.4));
            // setOtherButtons disabled this button with the rest; it alone is enabled again, or
            // the owner could not stop the recording.
            sender->setEnabled(true);
        }
        watchRecording();
        return;
    }
    // The session did become active, though without usable ports, so it is set inactive again. The
    // other branch covers an activation that failed altogether.
    if (result == SettingsSoundEngine::kActiveWithoutPorts) {
        ADX_LOG("Could not set audio ports: %s", engine->sessionErrorMessage().c_str());
        ADX_LOG("Set AudioSession Inactive");
        if (!engine->setAudioSessionInactive())
            platform::NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioNotificationFatalInteruption),
                "Set Audio Inactive failed with error: " + engine->sessionErrorMessage());
    } else {
        // The engine may be null here, so its message is asked for only when there is one.
        ADX_LOG("Could not activate audio session: %s", engine ? engine->sessionErrorMessage().c_str() : "no engine");
    }
    setOtherButtons(sender, true);
}

// A recording runs until the owner taps the record button again; it is stopped for the owner
// only when the disk is about to fill, so that the command recorded so far is kept.
void SettingsViewController::watchRecording() {
    // A watch still running is stopped first, so that one timer at most looks after the recording.
    if (recordingWatch_)
        recordingWatch_->invalidate();
    QPointer<SettingsViewController> self(this);
    recordingWatch_ = platform::dispatch::Timer::scheduled(0.5, true, [self](platform::dispatch::Timer& timer) {
        // The timer ends itself when the screen has gone or the recording was finished some other
        // way.
        if (!self || !self->recordingCommand_) {
            timer.invalidate();
            return;
        }
        if (self->services_.soundEngine &&
            self->services_.soundEngine->freeBytesForRecordings() < kMinimumFreeBytesWhileRecording) {
            ADX_LOG("The voice command recording is stopped: the disk is full");
            // Passed by value, so the command survives finishRecording emptying the member. The
            // return after it matters too: the next test would otherwise dereference the emptied
            // member.
            self->finishRecording(*self->recordingCommand_);
            return;
        }
        // A file that stopped taking data would record nothing more: the recording ends, and
        // the owner is told what was kept.
        if (self->services_.soundEngine && self->services_.soundEngine->voiceRecordingAccount().fileFailed) {
            ADX_LOG("The voice command recording is stopped: its file no longer takes data");
            self->finishRecording(*self->recordingCommand_);
        }
    }, platform::dispatch::Queue::main());
}

// Stops the engine, then settles what becomes of the new file. With sound lost, the owner is asked
// and the old command stays meanwhile; otherwise the file is kept at once. Both ways rebuild the
// rows, unlock the buttons and hand on the focus, in that order.
void SettingsViewController::finishRecording(Command command) {
    // Guarded, because rebuilding the rows can destroy the button before setOtherButtons is given
    // it; a null one is accepted there.
    QPointer<QPushButton> sender = recordButton(command);
    // A disabled button hands the keyboard to the next control (the whistle's field, its text
    // chosen, where one key would replace it): the screen holds it until the row is built anew.
    if (QWidget* focus = window() ? window()->focusWidget() : nullptr; focus && focus == sender.data())
        setFocus(Qt::OtherFocusReason);
    // A second click while the recording is being closed would otherwise arrive as a new one.
    if (sender)
        sender->setEnabled(false);
    if (recordingWatch_)
        recordingWatch_->invalidate();
    recordingWatch_.reset();
    // Emptied before the rows and the question appear: a new recording started from either is
    // refused while this is set.
    recordingCommand_.reset();
    lostSoundAlert_.reset();
    audio::VoiceRecordingAccount account;
    if (services_.soundEngine) {
        // The account is read after the engine has stopped, so that it covers the recording to its
        // end. Without an engine it keeps its initial state.
        services_.soundEngine->ceaseRecordingVoiceCommand();
        account = services_.soundEngine->voiceRecordingAccount();
    }
    // Without any level report the command needs no adjustment: the start value is never stored.
    const float level = audioLevelAdjustment_.valueToStoreAfterRecording();
    // A recording that never reached its name has nothing to keep, and nothing to ask about.
    if (account.lostSound() && account.notKept.empty()) {
        // A command with gaps is not played to the dog until the owner has heard of them and
        // chosen to keep it; the command recorded before stays theirs meanwhile.
        if (!isCommandRecorded(command)) {
            // There is no earlier command to fall back on, so the setting is switched off until
            // the new one is kept. With an earlier command its setting stays as it is.
            auto& s = store();
            s.setBool(enabledKey(command), false);
            s.synchronize();
        }
        discardCommandRows();
        setOtherButtons(sender, true);
        // Comes after the unlocking, since only an enabled button can be given the focus, and
        // after the rebuild, since the old row's buttons are no use.
        handFocusToCommandRow(command);
        askToKeepOrRecordAgain(command, account, level);
        return;
    }
    // The account's own reason is handed on, so a file that did not get its name is reported with
    // it. A returned text means the command was not kept, and the owner is told once the rows are
    // in order.
    const std::optional<std::string> notKept = keepNewRecording(command, level, account.notKept);
    discardCommandRows();
    setOtherButtons(sender, true);
    handFocusToCommandRow(command);
    if (notKept)
        tellRecordingNotKept(command, *notKept);
}

// Tries this command's play button, then the other command's, then Done, and takes the first that
// is visible and enabled. After the reprimand is deleted its play button is null, so the focus
// goes to the praise's if there is one, else to Done.
void SettingsViewController::handFocusToCommandRow(Command command) {
    const Command other = command == Command::Reprimand ? Command::Praise : Command::Reprimand;
    QWidget* target = nullptr;
    for (QWidget* w : {static_cast<QWidget*>(playbackButton(command)), static_cast<QWidget*>(playbackButton(other)),
                       static_cast<QWidget*>(doneButton_.data())})
        if (w && w->isVisibleTo(this) && w->isEnabled()) {
            target = w;
            break;
        }
    platform::ui::FocusRing::handTo(target, this);
}

void SettingsViewController::askToKeepOrRecordAgain(Command command, const audio::VoiceRecordingAccount& account,
                                                    float level) {
    // The same text goes to the log and to the owner, so both tell of the same loss.
    const std::string message =
        lostSoundMessage(account, command == Command::Reprimand ? "reprimand" : "praise");
    ADX_LOG("%s", message.c_str());
    const std::string keep = platform::localizedString("VOICE_RECORDING_KEEP_BUTTON");
    const std::string again = platform::localizedString("VOICE_RECORDING_RECORD_AGAIN_BUTTON");
    auto alert = interface::DLAVAlertView::create(
        command == Command::Reprimand ? "Reprimand Recording Incomplete" : "Praise Recording Incomplete", message,
        nullptr, std::nullopt, {keep, again});
    // Keep replaces the command the owner had: it is answered only by name. Return, Esc and the
    // first focus are Record Again's, which leaves the command as it was.
    alert->setCancelButtonIndex(alert->indexOfButtonWithTitle(again));
    alert->setDestroys(true);
    lostSoundAlert_ = alert;
    QPointer<SettingsViewController> self(this);
    // The answer may come after the screen has gone. The file is still kept or dropped then, as
    // neither act needs the screen; only the rows, the focus and a new recording depend on it.
    alert->showWithCompletion([self, command, level, keep, again](interface::DLAVAlertView& shown, int index) {
        const bool kept = index >= 0 && index == shown.indexOfButtonWithTitle(keep);
        if (!kept)
            dropNewRecording(command); // Record Again, or no answer: the command stays as it was
        // With no answer the new file has been dropped just above, and no new recording is begun.
        if (index < 0)
            return;
        if (kept) {
            // Carries the level measured when the recording ended, since audioLevelAdjustment_ may
            // have been started anew for another sound by now.
            const std::optional<std::string> notKept = keepNewRecording(command, level);
            if (self) {
                // Rows first, then the focus, then the message: the focus needs the new buttons,
                // and a message shown earlier would stand over rows out of date.
                self->discardCommandRows();
                self->handFocusToCommandRow(command);
                if (notKept)
                    self->tellRecordingNotKept(command, *notKept);
            }
        } else if (index == shown.indexOfButtonWithTitle(again) && self && !self->recordingCommand_ &&
                   !self->isSoundActionRunning()) {
            // The owner chose by name to record it again: nothing more to ask.
            self->startRecording(command);
        }
    });
}

// ---- Playing, deleting, boosting --------------------------------------------------------------------------

void SettingsViewController::playbackButtonClicked(Command command) {
    // Plays the command as it is used, boosted or not by the stored setting, and measures its
    // level as it goes.
    QPushButton* sender = playbackButton(command);
    endEditing();
    setOtherButtons(sender, false);
    // These two flags tell audioActionCompleteFor which command the measured level belongs to.
    bPlayingBackReprimandMessage_ = command == Command::Reprimand;
    bPlayingBackPraiseMessage_ = command == Command::Praise;
    // Marks a single play, so that its completion unlocks the buttons and no boosted play follows.
    bPlayBackToGetBoostLevel_ = false;
    playCommandWithLevelling(command, store().boolForKey(std::string(keys::kSetting_boostVolumeOfReprimandAndPraiseCommands)));
    // The engine's state decides here, not the result of the call, which is true for a failed file
    // as well. In any state but 3 the buttons are unlocked at once.
    if (!services_.soundEngine || services_.soundEngine->primaryState() != 3)
        setOtherButtons(sender, true);
}

// Plays the command at the gain its stored adjustment yields. True promises a completion, either
// from the engine or scheduled below; false means the engine refused and the caller must carry on
// by itself.
bool SettingsViewController::playCommandWithLevelling(Command command, bool levelling) {
    const float level = gainForStoredAdjustment(static_cast<float>(frame::StoredNumbers::read(levelKey(command))), levelling);
    if (levelling)
        ADX_LOG(command == Command::Reprimand ? "Play Reprimand at Level: %f" : "Play Praise at Level: %f", double(level));
    // Started afresh for each play, so that levels from the one before do not count towards this
    // one.
    audioLevelAdjustment_.start();
    auto engine = services_.soundEngine;
    frame::AdxCallOutcome outcome;
    // Without an engine the outcome keeps its defaults, and the failure is shown with an empty
    // message if none is set.
    if (engine)
        outcome = engine->setAudioFilePathToPlayback(commandPath(command));
    if (engine && outcome.isOK)
        return engine->playbackVoiceCommandWithLevelling(level);
    showOkAlert(command == Command::Reprimand ? "Reprimand Playback Failed" : "Praise Playback Failed",
                outcome.message.value_or(""));
    // As if the playback had ended, so that the buttons and a sequence go on.
    QPointer<SettingsViewController> self(this);
    platform::dispatch::afterMain(1.0, [self] {
        if (self)
            self->audioActionCompleteFor(kActionPlaybackOfVoiceCommand);
    });
    // True, because a completion is on its way: a sequence told false would step on at once and
    // then again when that completion comes.
    return true;
}

void SettingsViewController::trashButtonClicked(Command command) {
    endEditing();
    QPointer<SettingsViewController> self(this);
    // The command is captured by value, and the deletion is left until the question is answered.
    askBeforeLosingCommand(command, "DELETE", [self, command] {
        if (self)
            self->deleteCommand(command);
    });
}

// Removes the file first and touches the settings only if that worked, so a failed delete leaves
// the command playable with its level and switch as they were.
void SettingsViewController::deleteCommand(Command command) {
    // The recording is removed from the commands folder held inside the data folder, by its name
    // alone: a folder exchanged for a link is not followed to remove a namesake elsewhere.
    auto* hub = frame::AppDelegateHub::shared();
    std::string why = "there is no folder of recorded commands";
    // Without a hub there is no folder and the preset reason is logged; otherwise a failed opening
    // can put its own reason in its place.
    const auto folder = hub ? platform::openHeldFolder(hub->appDirRecordedCommands(), false, &why) : std::nullopt;
    if (folder)
        platform::beforeAct("recorded command delete");
    if (!folder || !folder->unlink(commandFileName(command))) {
        // With a folder in hand the reason is the system error left by unlink; without one unlink
        // was not called, so the text in why is used.
        ADX_LOG("Delete fail: %s", folder ? std::strerror(errno) : why.c_str());
        return;
    }
    auto& s = store();
    // Switched off before the rows are rebuilt, so that a row reading the setting finds the
    // command off.
    s.setBool(enabledKey(command), false);
    discardCommandRows();
    // The old level was measured on the recording just removed and would distort the next one, so
    // it returns to 1.0.
    s.setFloat(levelKey(command), 1.0f);
    s.synchronize();
    handFocusToCommandRow(command);
}

// Starts a test of two plays: the first without levelling, to measure the command, and the second
// with the level just stored. audioActionCompleteFor leads from one to the other, and the buttons
// stay locked until both are over.
void SettingsViewController::boostTrainButtonClicked(Command command) {
    QPushButton* sender = boostButton(command);
    endEditing();
    setOtherButtons(sender, false);
    // Nothing plays and no completion will come, so the buttons are unlocked here.
    if (!pretendMonitoring()) {
        setOtherButtons(sender, true);
        return;
    }
    audioLevelAdjustment_.start();
    bPlayingBackReprimandMessage_ = command == Command::Reprimand;
    bPlayingBackPraiseMessage_ = command == Command::Praise;
    // Set before the play begins, since the completion reads it to tell a boost test from a single
    // playback.
    bPlayBackToGetBoostLevel_ = true;
    if (!playCommandWithLevelling(command, false)) {
        // Nothing will complete: the boosted play ends here.
        bPlayingBackReprimandMessage_ = bPlayingBackPraiseMessage_ = false;
        // With both flags down no command is found to play, so this call goes straight to the
        // closing steps.
        playbackBoostedAudioVoiceRecording();
    }
}

// Called twice in a full test. After the plain play a flag is set: it is cleared and the boosted
// play starts. When that ends, both flags are down, so the second call ends the pretended
// monitoring and unlocks the buttons.
void SettingsViewController::playbackBoostedAudioVoiceRecording() {
    std::optional<Command> next;
    if (bPlayingBackReprimandMessage_) {
        ADX_LOG("Before: Boosted Reprimand");
        // Cleared before the boosted play, so its completion neither stores a level nor plays the
        // command a third time.
        bPlayingBackReprimandMessage_ = false;
        next = Command::Reprimand;
    } else if (bPlayingBackPraiseMessage_) {
        ADX_LOG("Before: Boosted Praise");
        bPlayingBackPraiseMessage_ = false;
        next = Command::Praise;
    }
    // If the boosted play is refused, the closing steps follow in this same call, as nothing would
    // bring it back here.
    if (next && playCommandWithLevelling(*next, true))
        return;
    ADX_LOG("Before: endPretendMonitoring");
    if (services_.soundEngine)
        services_.soundEngine->endPretendMonitoring();
    // Cleared with the test over, or the next ordinary sound would end without unlocking the
    // buttons.
    bPlayBackToGetBoostLevel_ = false;
    setOtherButtons(pressedButton_, true);
}

// ---- The rows ---------------------------------------------------------------------------------------------

SettingsCell* SettingsViewController::makeCellForRecordingReprimandAndPraiseCommands() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const auto& m = *metrics_;
    auto* hub = frame::AppDelegateHub::shared();
    const std::string folder = hub ? hub->appDirRecordedCommands() : std::string(".");
    // Tells whether the command has a usable file. An empty file is removed and counts as absent;
    // its command is switched off and the owner is told, so building this row can change both disk
    // and settings.
    auto present = [&](Command c) {
        const std::string name = commandFileName(c);
        if (!frame::AppDelegate::doesFile(name, folder))
            return false;
        if (!frame::AppDelegate::removeZeroLengthFile(name, folder))
            return true;
        store().setBool(enabledKey(c), false);
        store().synchronize();
        showOkAlert(c == Command::Reprimand ? "Reprimand Recording Removed" : "Praise Recording Removed",
                    c == Command::Reprimand ? "A corrupt reprimand recording has been removed (length = 0)"
                                            : "A corrupt praise recording has been removed (length = 0)");
        return false;
    };
    // Both files are settled before any button is made, so a command whose empty file was just
    // removed gets no play or delete button.
    const bool reprimand = present(Command::Reprimand);
    const bool praise = present(Command::Praise);

    // Makes one command's line: the record button in any case, play and delete only when there is
    // a recording. It returns the record button so that the second line can be placed by its
    // height.
    auto makeLine = [&](Command c, double y, bool isPresent, const char* titleKey) {
        auto* record = new QPushButton(QString::fromUtf8("\U0001F3A4 ") + text(titleKey), content);
        // The name has to be different for each button and the same in every build:
        // setOtherButtons and giveFocusBack use it to find this button again in a new row.
        record->setObjectName(c == Command::Reprimand ? "recordReprimandButton" : "recordPraiseButton");
        const Rect& f = m.stg_cellRecordMessageFrame;
        record->setGeometry(static_cast<int>(f.x), static_cast<int>(y), static_cast<int>(f.width),
                            static_cast<int>(f.height));
        record->setFont(Fonts::font(m.stg_cellButtonFont.name, std::ceil(0.9 * f.height)));
        m.setSizeThatFits(record);
        m.addBordersToObject(record);
        connect(record, &QPushButton::clicked, this, [this, c] { recordButtonClicked(c); });
        (c == Command::Reprimand ? recordReprimandButton_ : recordPraiseButton_) = record;
        if (!isPresent)
            return record;
        auto* play = makeTrainButton(content, trainTitle("PLAY_RECORDING_BUTTON_TITLE"));
        play->setObjectName(c == Command::Reprimand ? "playbackReprimandButton" : "playbackPraiseButton");
        // Play takes the height of its own line; makeTrainButton's x is kept.
        play->move(play->x(), record->y());
        connect(play, &QPushButton::clicked, this, [this, c] { playbackButtonClicked(c); });
        auto* trash = new QPushButton(QString::fromUtf8("\U0001F5D1 ") + text("DELETE_RECORDING_BUTTON_TITLE"), content);
        trash->setObjectName(c == Command::Reprimand ? "trashReprimandButton" : "trashPraiseButton");
        trash->setFlat(true);
        trash->setFont(Fonts::font(m.stg_cellTrainButtonFont));
        // Clear of the record button, however long its words.
        const double trashX = std::max(m.stg_cellRecordMessageTrashPosnX, record->x() + record->width() + 10.0);
        // The delete button starts at the fixed place or 10 beyond the record button, whichever is
        // further right: a record button from 20, 180 wide, pushes a place of 190 out to 210.
        trash->setGeometry(static_cast<int>(trashX), play->y(), play->height() + 8, play->height());
        m.setSizeThatFits(trash);
        connect(trash, &QPushButton::clicked, this, [this, c] { trashButtonClicked(c); });
        (c == Command::Reprimand ? playbackReprimandButton_ : playbackPraiseButton_) = play;
        (c == Command::Reprimand ? trashReprimandButton_ : trashPraiseButton_) = trash;
        return record;
    };
    QPushButton* first =
        makeLine(Command::Reprimand, m.stg_cellRecordMessageFrame.y, reprimand, "RECORD_REPRIMAND_BUTTON_TITLE");
    // The second line's y is the gap plus the first button's fitted height, so the first line must
    // be made beforehand: a gap of 14 and a height of 30 give 44.
    makeLine(Command::Praise, m.stg_cellRecordMessagesYGap + first->height(), praise, "RECORD_PRAISE_BUTTON_TITLE");
    // makeLine leaves these members alone when there is no recording, so they are cleared here;
    // otherwise they could still refer to buttons of an earlier row.
    if (!reprimand)
        playbackReprimandButton_ = trashReprimandButton_ = nullptr;
    if (!praise)
        playbackPraiseButton_ = trashPraiseButton_ = nullptr;
    return cell;
}

// The box is there in any case, a test button only for a command that is recorded. The buttons are
// placed first, because the caption gets the width they leave.
SettingsCell* SettingsViewController::makeCellForBoostVolumeOfReprimandAndPraiseCommands() {
    SettingsCell* cell = makePlainCell();
    QWidget* content = cell->contentView();
    const auto& m = *metrics_;
    chkBoxBoost_ = makeCheckbox(m.stg_cellCheckBoxFrame, 7, false,
                                store().boolForKey(std::string(keys::kSetting_boostVolumeOfReprimandAndPraiseCommands)),
                                QString(), content);
    auto* hub = frame::AppDelegateHub::shared();
    const std::string folder = hub ? hub->appDirRecordedCommands() : std::string(".");
    const bool reprimand = frame::AppDelegate::doesFile(commandFileName(Command::Reprimand), folder);
    const bool praise = frame::AppDelegate::doesFile(commandFileName(Command::Praise), folder);
    // Cleared first, so that a command no longer recorded leaves no button behind for
    // setOtherButtons.
    boostReprimandTrainButton_ = boostPraiseTrainButton_ = nullptr;
    if (praise) {
        boostPraiseTrainButton_ = makeTrainButton(content, trainTitle("PLAY_BOOSTED_PRAISE_BUTTON_TITLE"));
        boostPraiseTrainButton_->setObjectName("boostPraiseTrainButton");
        connect(boostPraiseTrainButton_, &QPushButton::clicked, this, [this] { boostTrainButtonClicked(Command::Praise); });
    }
    if (reprimand) {
        boostReprimandTrainButton_ = makeTrainButton(content, trainTitle("PLAY_BOOSTED_REPRIMAND_BUTTON_TITLE"));
        boostReprimandTrainButton_->setObjectName("boostReprimandTrainButton");
        connect(boostReprimandTrainButton_, &QPushButton::clicked, this,
                [this] { boostTrainButtonClicked(Command::Reprimand); });
    }
    const bool phone = platform::ui::Screen::current().idiom == platform::ui::Idiom::Phone;
    const double right = m.stg_cellRHSofTrainButton;
    // Side by side, filled from the right: with the edge at 700, a praise button 120 wide goes to
    // 580 and a reprimand button 150 wide ends 10 before it, at 420. Without the praise the
    // reprimand goes right up to the edge.
    if (!phone) {
        double edge = right;
        if (boostPraiseTrainButton_) {
            boostPraiseTrainButton_->move(static_cast<int>(edge - boostPraiseTrainButton_->width()), boostPraiseTrainButton_->y());
            edge = boostPraiseTrainButton_->x() - 10.0;
        }
        if (boostReprimandTrainButton_)
            boostReprimandTrainButton_->move(static_cast<int>(edge - boostReprimandTrainButton_->width()),
                                             boostReprimandTrainButton_->y());
    } else {
        // On a phone the two are stacked at the right edge, the reprimand above.
        if (boostReprimandTrainButton_)
            boostReprimandTrainButton_->move(static_cast<int>(right - boostReprimandTrainButton_->width()),
                                             boostReprimandTrainButton_->y());
        if (boostPraiseTrainButton_) {
            // Below the reprimand when there is one: its y of 10, height of 30 and a spacing of 8
            // give 48. Alone, the praise keeps the y it was made with.
            const int y = boostReprimandTrainButton_
                              ? boostReprimandTrainButton_->y() + boostReprimandTrainButton_->height() +
                                    static_cast<int>(m.stg_cellConfigureReprimandInterLineSpacing)
                              : boostPraiseTrainButton_->y();
            boostPraiseTrainButton_->move(static_cast<int>(right - boostPraiseTrainButton_->width()), y);
        }
    }
    QWidget* leftmost = boostReprimandTrainButton_ ? boostReprimandTrainButton_.data() : boostPraiseTrainButton_.data();
    // Copied to be narrowed. With no test button the caption keeps its full width; otherwise it
    // ends before the button, though it is at least 40 wide. A button at 420, a margin of 6 and a
    // caption from 60 leave 354.
    Rect lf = m.stg_cellCheckboxLabelFrame;
    if (leftmost)
        lf.width = std::max(40.0, leftmost->x() - m.stg_cellPlaybackLabelAdjustmentY - lf.x);
    QLabel* caption = makeLabel(content, lf, text("BOOST_VOLUME_OF_REPRIMAND_AND_PRAISE_SWITCH_LABEL"), true);
    // The words may be longer than the width left by the buttons, so the caption is shrunk to fit
    // it.
    shrinkToFit(caption, 0.6);
    // Two stacked buttons have to keep their separate heights, so only the caption and the box are
    // centred in the row. In the other cases all items stand on one line and are aligned together.
    if (phone && reprimand && praise) {
        verticallyCentre(content, {caption, chkBoxBoost_});
    } else {
        // Only buttons that exist are added, as either command may be missing.
        std::vector<QWidget*> items{chkBoxBoost_, caption};
        if (boostReprimandTrainButton_)
            items.push_back(boostReprimandTrainButton_);
        if (boostPraiseTrainButton_)
            items.push_back(boostPraiseTrainButton_);
        verticallyAlign(items);
    }
    return cell;
}

} // namespace settings
