// A recording over a command the owner made, that lost sound: the owner is asked whether to keep
// it or record it again, and the command they had is theirs until they keep the new one. The
// new recording used to take the command's place as the recording ended, before the question:
// "Record Again", or closing the question, left the old command gone.

#include "ScriptedSoundEngine.h"

#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"

#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace settingstest;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;
namespace keys = settings_keys;

namespace {

class AnswerHonouredRecordOver : public SettingsSoundsByHand {
protected:
    bool step(const std::function<bool()>& done = [] { return false; }) {
        return until([&] {
            platform::Clock::advance(0.05);
            return done();
        });
    }
};

} // namespace

TEST_F(AnswerHonouredRecordOver, TheCommandIsReplacedOnlyOnceTheOwnerKeepsTheNewRecording) {
    enum class Answer { RecordAgain, Close, Keep };
    struct Case {
        const char* what;
        Answer answer;
        bool replaced; // the new recording is the command afterwards
    };
    const Case cases[] = {
        {"record over, then Record Again", Answer::RecordAgain, false},
        {"record over, then the question closed", Answer::Close, false},
        {"record over, then Keep", Answer::Keep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "/" + SettingsViewController::commandFileName(Command::Reprimand);
        std::ofstream(path) << "the owner's reprimand";
        store().setBool(std::string(keys::kSetting_ReprimandEnabled), true);
        store().setFloat("orlwick.setting.LevelAdjustmentForReprimand", 1.5f);
        engine->account = {};
        open();

        screen->recordButton(Command::Reprimand)->click();
        const auto question = screen->destroyQuestion();
        ASSERT_TRUE(question);
        ASSERT_TRUE(step([&] { return question->isVisible(); }));
        question->buttonAtIndex(question->indexOfButtonWithTitle("Record Over"))->click();
        ASSERT_TRUE(step([&] { return screen->commandBeingRecorded().has_value(); }));
        engine->delegate->levelAdjustmentForVoiceMessage(3.0f);
        engine->account.sampleRate = 48000;
        engine->account.framesHeard = 494 * 1024;
        engine->account.framesLost = 208 * 1024;
        screen->recordButton(Command::Reprimand)->click(); // stop

        const auto alert = screen->lostSoundAlert();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(step([&] { return alert->isVisible(); }));
        // Asked, not yet answered: the command is the owner's as it was, and still played.
        EXPECT_EQ(contentsOf(path), "the owner's reprimand");
        EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));

        switch (c.answer) {
        case Answer::RecordAgain:
            alert->buttonAtIndex(alert->indexOfButtonWithTitle("Record Again"))->click();
            break;
        case Answer::Keep:
            alert->buttonAtIndex(alert->indexOfButtonWithTitle("Keep"))->click();
            break;
        case Answer::Close:
            alert->dismissWithClickedButtonIndex(-1, false);
            break;
        }
        ASSERT_TRUE(step([&] {
            return interface::DLAVAlertViewController::sharedController().currentAlertView() != alert &&
                   !alert->isDismissing();
        }));
        if (c.answer == Answer::RecordAgain) {
            ASSERT_TRUE(step([&] { return screen->commandBeingRecorded() == Command::Reprimand; }));
            EXPECT_EQ(contentsOf(path), "the owner's reprimand") << "the take being recorded replaced it already";
            engine->account = {};
            screen->recordButton(Command::Reprimand)->click(); // a second take that lost nothing
            step();
            EXPECT_EQ(contentsOf(path), "not empty") << "the second take was not kept";
        } else if (c.replaced) {
            EXPECT_EQ(contentsOf(path), "not empty");
            EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForReprimand"), 3.0f);
        } else {
            EXPECT_EQ(contentsOf(path), "the owner's reprimand");
            EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
            EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForReprimand"), 1.5f);
        }
        EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
        EXPECT_FALSE(std::filesystem::exists(screen->newRecordingPath(Command::Reprimand)))
            << "the take not kept was left beside the command";
        delete screen.data();
        host.reset();
        settle();
    }
}
