// Every question of the settings screen whose answer destroys or replaces a recorded command,
// answered with Return or Esc alone (the keys given to the window, as a person gives them):
// the command the owner had is there afterwards, as it was. Among them the question after a
// recording over a command that lost sound: its Keep, which replaces the command, was the ringed
// default, so Return replaced it, and Esc did not close the question. Its harmless answer,
// Record Again, is now the default and Esc's.

#include "ScriptedSoundEngine.h"

#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>
#include <fstream>

using namespace settingstest;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;
namespace keys = settings_keys;

namespace {

class HarmlessDefault : public SettingsSoundsByHand {
protected:
    void openActive() {
        open();
        host->activateWindow();
        for (int pass = 0; pass < 1000 && !host->isActiveWindow(); ++pass)
            settle();
        ASSERT_TRUE(host->isActiveWindow());
    }
    void press(Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(host->windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(host->windowHandle(), &up);
        settle();
    }
    std::shared_ptr<interface::DLAVAlertView> current() {
        return interface::DLAVAlertViewController::sharedController().currentAlertView();
    }
    bool shown(const std::shared_ptr<interface::DLAVAlertView>& alert) {
        for (int i = 0; i < 40 && alert && !alert->isVisible(); ++i)
            advance(0.05);
        return alert && alert->isVisible();
    }
    bool gone(const std::shared_ptr<interface::DLAVAlertView>& alert) {
        for (int i = 0; i < 40; ++i) {
            if (current() != alert && !alert->isDismissing())
                return true;
            advance(0.05);
        }
        return false;
    }
};

// A question that would lose the command, and the road to it.
enum class Road { Delete, RecordOver, IncompleteAfterRecordOver };

struct Question {
    const char* name;
    Command command;
    Road road;
    const char* title;
};

const Question kQuestions[] = {
    {"delete the reprimand", Command::Reprimand, Road::Delete, "Delete the Reprimand?"},
    {"delete the praise", Command::Praise, Road::Delete, "Delete the Praise?"},
    {"record over the reprimand", Command::Reprimand, Road::RecordOver, "Record Over the Reprimand?"},
    {"record over the praise", Command::Praise, Road::RecordOver, "Record Over the Praise?"},
    {"a recording over the reprimand that lost sound", Command::Reprimand, Road::IncompleteAfterRecordOver,
     "Reprimand Recording Incomplete"},
    {"a recording over the praise that lost sound", Command::Praise, Road::IncompleteAfterRecordOver,
     "Praise Recording Incomplete"},
};

} // namespace

TEST_F(HarmlessDefault, HarmlessDefaultReturnAndEscKeepTheCommandTheOwnerHad) {
    for (const Question& q : kQuestions) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(q.name) + (key == Qt::Key_Return ? ", Return" : ", Esc"));
            const std::string path = folder + "/" + SettingsViewController::commandFileName(q.command);
            const std::string made = std::string("the owner's own ") + q.name;
            std::ofstream(path, std::ios::binary) << made;
            const std::string enabledKey(q.command == Command::Reprimand ? keys::kSetting_ReprimandEnabled
                                                                        : keys::kSetting_PraiseEnabled);
            store().setBool(enabledKey, true);
            engine->account = {};
            openActive();

            std::shared_ptr<interface::DLAVAlertView> question;
            if (q.road == Road::Delete) {
                screen->trashButton(q.command)->click();
                question = screen->destroyQuestion();
            } else {
                screen->recordButton(q.command)->click();
                question = screen->destroyQuestion();
                if (q.road == Road::IncompleteAfterRecordOver) {
                    ASSERT_TRUE(shown(question));
                    question->buttonAtIndex(question->indexOfButtonWithTitle("Record Over"))->click();
                    ASSERT_TRUE(gone(question));
                    ASSERT_EQ(screen->commandBeingRecorded(), q.command);
                    // The take loses sound: the program was held up, and blocks never reached
                    // the file.
                    engine->account.sampleRate = 48000;
                    engine->account.framesHeard = 300 * 1024;
                    engine->account.framesLost = 60 * 1024;
                    engine->account.framesDropped = 60 * 1024;
                    screen->recordButton(q.command)->click(); // stop
                    question = screen->lostSoundAlert();
                }
            }
            ASSERT_TRUE(shown(question)) << "no question was asked";
            EXPECT_EQ(question->titleLabel()->text().toStdString(), q.title);
            ASSERT_EQ(current(), question);
            press(key);
            ASSERT_TRUE(gone(question)) << "the key did not answer the question";
            EXPECT_EQ(contentsOf(path), made) << "the command the owner had was lost";
            EXPECT_TRUE(store().boolForKey(enabledKey));
            if (q.road == Road::IncompleteAfterRecordOver) {
                // Record Again: a new take is under way beside the command, which stays.
                EXPECT_EQ(screen->commandBeingRecorded(), q.command);
            } else {
                EXPECT_FALSE(screen->commandBeingRecorded());
            }
            delete screen.data();
            host.reset();
            settle();
        }
    }
}
