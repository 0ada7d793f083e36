// Where a recorded command lies, and how a new recording takes its place: the file names, the
// take itself, the store kept true to what the folder holds, and a take that failed said to the
// owner.

#include "settings/SettingsViewController.h"

#include "frame/AppDelegate.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsVoiceRules.h"

#include <cerrno>
#include <cstring>

namespace settings {

namespace keys = settings_keys;

namespace {

std::string commandsFolder() {
    auto* hub = frame::AppDelegateHub::shared();
    return hub ? hub->appDirRecordedCommands() : std::string(".");
}

const char* commandWord(SettingsViewController::Command command) {
    return command == SettingsViewController::Command::Reprimand ? "reprimand" : "praise";
}

} // namespace

std::string SettingsViewController::enabledKey(Command command) {
    return std::string(command == Command::Reprimand ? keys::kSetting_ReprimandEnabled : keys::kSetting_PraiseEnabled);
}

std::string SettingsViewController::levelKey(Command command) {
    return command == Command::Reprimand ? "orlwick.setting.LevelAdjustmentForReprimand"
                                         : "orlwick.setting.LevelAdjustmentForPraiseCommand";
}

std::string SettingsViewController::commandFileName(Command command) {
    return command == Command::Reprimand ? "ReprimandRecording.m4a" : "PraiseRecording.m4a";
}

std::string SettingsViewController::newRecordingFileName(Command command) {
    return "." + commandFileName(command) + ".new";
}

std::string SettingsViewController::commandPath(Command command) const {
    return commandsFolder() + "/" + commandFileName(command);
}

std::string SettingsViewController::newRecordingPath(Command command) const {
    return commandsFolder() + "/" + newRecordingFileName(command);
}

// The new recording takes the command's name: the command the owner had is replaced in one step,
// and the new name is then made durable with its folder.
SettingsViewController::Take SettingsViewController::takeNewRecording(Command command) {
    Take take;
    take.why = "there is no folder of recorded commands";
    const auto folder = platform::openHeldFolder(commandsFolder(), false, &take.why);
    if (!folder)
        return take;
    if (!folder->replace(newRecordingFileName(command), commandFileName(command))) {
        take.why = std::strerror(errno);
        return take;
    }
    take.placed = true;
    if (!folder->sync()) {
        take.why = std::strerror(errno);
        return take;
    }
    take.durable = true;
    take.why.clear();
    return take;
}

// The new recording goes; the command the owner had stays as it was.
void SettingsViewController::dropNewRecording(Command command) {
    if (const auto folder = platform::openHeldFolder(commandsFolder(), false))
        folder->unlink(newRecordingFileName(command));
}

std::optional<std::string> SettingsViewController::keepNewRecording(Command command, float level,
                                                                    const std::string& notKept) {
    Take take;
    if (notKept.empty()) {
        take = takeNewRecording(command);
    } else {
        take.why = notKept;
    }
    // A recording that did not take the command's place is not left beside it.
    if (!take.placed)
        dropNewRecording(command);
    auto& s = platform::UserDefaults::standard();
    if (take.placed) {
        // The file under the command's name is the new recording, durable or not: the
        // corrections play it, at the level measured while it was recorded.
        s.setBool(enabledKey(command), true);
        s.setFloat(levelKey(command), level);
        s.synchronize();
    }
    if (take.placed && take.durable)
        return std::nullopt;
    const bool earlierStays = !take.placed && frame::AppDelegate::doesFile(commandFileName(command), commandsFolder());
    if (!take.placed && !earlierStays) {
        // No command is there: none is played, and no level of one is kept.
        s.setBool(enabledKey(command), false);
        s.setFloat(levelKey(command), 1.0f);
        s.synchronize();
    }
    const std::string message = recordingNotKeptMessage(commandWord(command), take.why, take.placed, earlierStays);
    ADX_LOG("%s", message.c_str());
    return message;
}

void SettingsViewController::tellRecordingNotKept(Command command, const std::string& message) {
    showOkAlert(command == Command::Reprimand ? "Reprimand Recording Not Saved" : "Praise Recording Not Saved",
                message);
}

} // namespace settings
