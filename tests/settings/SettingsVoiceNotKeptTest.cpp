// A new recording of a voice command that could not take the command's place (its rename
// refused, its name not made durable, or the engine unable to give the recording its own name)
// is said on the screen in the owner's words: what happened, and what the command is now. The
// store follows the folder: the command's enabled flag and level are the new recording's only
// once it is in place. A take that failed used to be logged alone, the screen going on as if the
// recording were kept; and a recording ended by the screen's close was taken without its flag or
// its level being stored. The whole road too: the real engine, whose recording cannot take its
// name.

#include "ScriptedSoundEngine.h"
#include "SettingsOnARealEngine.h"

#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "support/DurableSteps.h"
#include "support/LogLines.h"

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

using namespace settingstest;
using platform::DurableStep;
using settings::SettingsViewController;
using testsupport::DurableSteps;
using Command = SettingsViewController::Command;
using testsupport::LogLines;
namespace keys = settings_keys;

namespace {

class SettingsVoiceNotKept : public SettingsSoundsByHand {
protected:
    bool step(const std::function<bool()>& done = [] { return false; }) {
        return until([&] {
            platform::Clock::advance(0.05);
            return done();
        });
    }
    bool enabled() { return store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)); }
    float level() { return store().floatForKey("orlwick.setting.LevelAdjustmentForReprimand"); }
};

} // namespace

TEST_F(SettingsVoiceNotKept, ATakeThatFailsIsSaidAndTheStoreFollowsTheFolder) {
    enum class Fault { None, RenameRefused, NameNotDurable, EngineCouldNotName };
    enum class Ending { Stop, KeepAfterALoss, ScreenClosed };
    struct Case {
        const char* what;
        bool earlier; // a reprimand recorded before, enabled at level 1.5
        Fault fault;
        Ending ending;
        std::string said; // the alert's message ("": none)
    };
    const std::string earlierStays = " The reprimand you recorded before stays as it was.";
    const std::string noneNow = " No reprimand is recorded now: none is played until you record one.";
    const std::string couldNot = "The new reprimand could not be saved (Input/output error).";
    const std::string notSafe = "The new reprimand is in place, but the disk did not confirm it was saved "
                                "(Input/output error): a power cut could still take it. Record it again to be sure.";
    const std::string engineWords = "its sound could not be made safe on the disk: Input/output error";
    const std::string engineSaid = "The new reprimand could not be saved (" + engineWords + ").";
    const std::vector<Case> cases = {
        {"a first recording, its rename refused", false, Fault::RenameRefused, Ending::Stop, couldNot + noneNow},
        {"over an earlier one, its rename refused", true, Fault::RenameRefused, Ending::Stop, couldNot + earlierStays},
        {"over an earlier one, its name not made durable", true, Fault::NameNotDurable, Ending::Stop, notSafe},
        {"the engine could not give it its name", true, Fault::EngineCouldNotName, Ending::Stop,
         engineSaid + earlierStays},
        {"the engine could not give a first one its name", false, Fault::EngineCouldNotName, Ending::Stop,
         engineSaid + noneNow},
        {"kept after a loss, its rename refused", true, Fault::RenameRefused, Ending::KeepAfterALoss,
         couldNot + earlierStays},
        {"the screen closed while recording, nothing fails", false, Fault::None, Ending::ScreenClosed, ""},
        {"the screen closed while recording, its rename refused", false, Fault::RenameRefused, Ending::ScreenClosed,
         couldNot + noneNow},
    };
    const std::string commands = std::filesystem::canonical(folder).string();
    const std::string command = commands + "/" + SettingsViewController::commandFileName(Command::Reprimand);
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(command);
        store().setBool(std::string(keys::kSetting_ReprimandEnabled), c.earlier);
        store().setFloat("orlwick.setting.LevelAdjustmentForReprimand", c.earlier ? 1.5f : 1.0f);
        if (c.earlier)
            std::ofstream(command) << "the owner's reprimand";
        engine->account = {};
        open();

        screen->recordButton(Command::Reprimand)->click();
        if (const auto question = screen->destroyQuestion()) {
            ASSERT_TRUE(step([&] { return question->isVisible(); }));
            question->buttonAtIndex(question->indexOfButtonWithTitle("Record Over"))->click();
        }
        ASSERT_TRUE(step([&] { return screen->commandBeingRecorded().has_value(); }));
        engine->delegate->levelAdjustmentForVoiceMessage(3.0f);

        LogLines log;
        DurableSteps steps;
        if (c.fault == Fault::RenameRefused)
            steps.fail({DurableStep::Rename, testsupport::pathIs(command), {}, 1, {}});
        if (c.fault == Fault::NameNotDurable)
            steps.fail({DurableStep::SyncFolder,
                        testsupport::pathIs(commands),
                        [&](const DurableSteps::Step& s) { return s.step == DurableStep::Rename && s.path == command; },
                        1,
                        {}});
        if (c.fault == Fault::EngineCouldNotName)
            engine->account.notKept = engineWords;
        if (c.ending == Ending::KeepAfterALoss) {
            engine->account.sampleRate = 48000;
            engine->account.framesHeard = 494 * 1024;
            engine->account.framesLost = 208 * 1024;
        }

        if (c.ending == Ending::ScreenClosed) {
            delete screen.data();
            host.reset();
            settle();
        } else {
            screen->recordButton(Command::Reprimand)->click(); // stop
            if (c.ending == Ending::KeepAfterALoss) {
                const auto question = screen->lostSoundAlert();
                ASSERT_TRUE(question);
                ASSERT_TRUE(step([&] { return question->isVisible(); }));
                question->buttonAtIndex(question->indexOfButtonWithTitle("Keep"))->click();
            }
        }

        if (c.ending != Ending::ScreenClosed) {
            auto& alerts = interface::DLAVAlertViewController::sharedController();
            std::shared_ptr<interface::DLAVAlertView> alert;
            ASSERT_TRUE(step([&] {
                alert = alerts.currentAlertView();
                return alert && alert->isVisible() && alert->titleLabel()->text() == "Reprimand Recording Not Saved";
            })) << "the take that failed was not said";
            EXPECT_EQ(alert->messageLabel()->text().toStdString(), c.said);
            ASSERT_EQ(alert->numberOfButtons(), 1);
            EXPECT_EQ(alert->buttonAtIndex(0)->text().toStdString(), "OK");
            std::filesystem::create_directories("screenshots");
            host->grab().save(
                QString::fromStdString("screenshots/settings-voice-not-kept-" + std::to_string(++shot) + ".png"));
            alert->buttonAtIndex(0)->click();
            ASSERT_TRUE(step([&] { return alerts.currentAlertView() != alert && !alert->isDismissing(); }));
        } else if (!c.said.empty()) {
            EXPECT_TRUE(log.has(c.said)) << "a take that failed at the close was not even logged";
        }

        // The store follows what the folder holds.
        const bool there = std::filesystem::exists(command);
        EXPECT_EQ(enabled(), there);
        if (!there) {
            EXPECT_FLOAT_EQ(level(), 1.0f);
        } else if (c.fault == Fault::None || c.fault == Fault::NameNotDurable) {
            EXPECT_EQ(contentsOf(command), "not empty") << "the new recording is not in place";
            EXPECT_FLOAT_EQ(level(), 3.0f);
        } else {
            EXPECT_EQ(contentsOf(command), "the owner's reprimand");
            EXPECT_FLOAT_EQ(level(), 1.5f);
        }
        EXPECT_EQ(there, c.earlier || c.fault == Fault::None || c.fault == Fault::NameNotDurable);
        EXPECT_FALSE(
            std::filesystem::exists(commands + "/" + SettingsViewController::newRecordingFileName(Command::Reprimand)))
            << "the take not kept was left beside the command";
        if (screen) {
            EXPECT_EQ(screen->playbackButton(Command::Reprimand) != nullptr, there);
            delete screen.data();
            host.reset();
            settle();
        }
    }
}

// The owner records a first reprimand through the real engine, and the disk refuses the rename
// that gives the finished recording its name: the screen says it, nothing of the recording is
// left, and no reprimand is said to be there.
TEST_F(SettingsVoiceLoss, ARecordingTheEngineCouldNotNameIsSaidOnTheScreen) {
    const std::string commands = std::filesystem::canonical(folder).string();
    const std::string newRecording = commands + "/" + SettingsViewController::newRecordingFileName(Command::Reprimand);
    store().setBool(std::string(keys::kSetting_ReprimandEnabled), true); // stale: no file is there
    open();
    screen->recordButton(Command::Reprimand)->click();
    ASSERT_EQ(screen->commandBeingRecorded(), Command::Reprimand);
    for (int i = 0; i < 20; ++i) // the first slice after a start is not handed on
        ASSERT_TRUE(scripted->deliverSlice(1024));
    DurableSteps steps;
    steps.fail({DurableStep::Rename, testsupport::pathIs(newRecording), {}, 1, {}});
    screen->recordButton(Command::Reprimand)->click(); // stop
    EXPECT_NE(manager->voiceRecordingAccount().notKept, "") << steps.text();

    auto& alerts = interface::DLAVAlertViewController::sharedController();
    std::shared_ptr<interface::DLAVAlertView> alert;
    ASSERT_TRUE(until([&] {
        alert = alerts.currentAlertView();
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->titleLabel()->text().toStdString(), "Reprimand Recording Not Saved");
    EXPECT_EQ(alert->messageLabel()->text().toStdString(),
              "The new reprimand could not be saved (it could not take its name: Input/output error). No reprimand "
              "is recorded now: none is played until you record one.");
    std::filesystem::create_directories("screenshots");
    host->grab().save("screenshots/settings-voice-not-kept-by-the-engine.png");
    alert->buttonAtIndex(0)->click();
    ASSERT_TRUE(until([&] { return alerts.currentAlertView() != alert && !alert->isDismissing(); }));

    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    EXPECT_EQ(screen->playbackButton(Command::Reprimand), nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(commands))
        EXPECT_EQ(entry.path().filename().string().find("Reprimand"), std::string::npos)
            << "left behind: " << entry.path();
}
