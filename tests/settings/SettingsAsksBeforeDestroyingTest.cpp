// The settings screen before it loses something the owner made, driven by the keyboard as a
// person drives it (the keys given to the window, which hands them to what has the focus): the
// delete of a recorded command and a recording over one ask first, in words that name what is
// lost, with Cancel the first focus; Return, keypad Enter, Space and Esc keep the file as it
// was, and only the button named by what it does deletes or records over. Where the keyboard
// goes after a recording, a delete and an answered question, and Return on each kind of control
// doing what Space does, are checked in the same window.

#include "ScriptedSoundEngine.h"

#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/ui/FocusRing.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"
#include "support/DueWork.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace settingstest;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;
namespace keys = settings_keys;

namespace {

std::string L(const char* key) {
    return platform::localizedString(key);
}

struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
const Key kReturn{"Return", Qt::Key_Return, Qt::NoModifier};
const Key kEnter{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier};
const Key kSpace{"Space", Qt::Key_Space, Qt::NoModifier};
const Key kEsc{"Esc", Qt::Key_Escape, Qt::NoModifier};

class SettingsAsks : public SettingsSoundsByHand {
protected:
    void openActive() {
        open();
        host->activateWindow(); // focus events follow only the active window
        for (int pass = 0; pass < 1000 && !host->isActiveWindow(); ++pass)
            settle();
        ASSERT_TRUE(host->isActiveWindow());
    }
    // One key as the keyboard gives it: to the window, which hands it to its focus.
    void press(const Key& k) {
        const QString text = k.key == Qt::Key_Space ? QStringLiteral(" ") : QString();
        QKeyEvent down(QEvent::KeyPress, k.key, k.modifiers, text);
        QApplication::sendEvent(host->windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, k.key, k.modifiers, text);
        QApplication::sendEvent(host->windowHandle(), &up);
        settle();
    }
    QWidget* focus() const { return host->focusWidget(); }
    std::shared_ptr<interface::DLAVAlertView> shownAlert() {
        advance(0.3); // the show animation
        return interface::DLAVAlertViewController::sharedController().currentAlertView();
    }
    // The alert has gone, and what its answer does has run.
    bool alertGone(const std::shared_ptr<interface::DLAVAlertView>& alert) {
        for (int i = 0; i < 40; ++i) {
            if (interface::DLAVAlertViewController::sharedController().currentAlertView() != alert &&
                !alert->isDismissing())
                return true;
            advance(0.05);
        }
        return false;
    }
    // The focus is on `expected`, and the ring is drawn around it.
    ::testing::AssertionResult focusWithRing(const QWidget* expected) const {
        if (!expected)
            return ::testing::AssertionFailure() << "no control to expect";
        if (focus() != expected)
            return ::testing::AssertionFailure()
                   << "the focus is on " << (focus() ? focus()->metaObject()->className() : "nothing") << " "
                   << (focus() ? focus()->objectName().toStdString() : "") << ", not on "
                   << expected->objectName().toStdString();
        auto* ring = platform::ui::FocusRing::instance();
        if (!ring || ring->target() != expected || !ring->ringWidget() || !ring->ringWidget()->isVisible())
            return ::testing::AssertionFailure() << "no ring around " << expected->objectName().toStdString();
        return ::testing::AssertionSuccess();
    }
};

// What the owner made, and the act on the screen that would lose it.
struct Act {
    const char* name;
    Command command;
    bool records; // records over it; otherwise deletes it
    const char* title;
    const char* destructive;
};

const std::vector<Act>& acts() {
    static const std::vector<Act> all = {
        {"delete the reprimand", Command::Reprimand, false, "Delete the Reprimand?", "Delete Reprimand"},
        {"delete the praise", Command::Praise, false, "Delete the Praise?", "Delete Praise"},
        {"record over the reprimand", Command::Reprimand, true, "Record Over the Reprimand?", "Record Over"},
        {"record over the praise", Command::Praise, true, "Record Over the Praise?", "Record Over"},
    };
    return all;
}

} // namespace

TEST_F(SettingsAsks, AsksBeforeDestroyingARecordedCommandAndOnlyItsNamedButtonLosesIt) {
    for (const Act& act : acts()) {
        SCOPED_TRACE(act.name);
        const std::string path = folder + "/" + SettingsViewController::commandFileName(act.command);
        const std::string made = std::string("the owner's own ") + act.name + " recording";
        std::ofstream(path, std::ios::binary) << made;
        const std::string enabledKey(act.command == Command::Reprimand ? keys::kSetting_ReprimandEnabled
                                                                      : keys::kSetting_PraiseEnabled);
        store().setBool(enabledKey, true);
        openActive();
        const auto actButton = [&] {
            return act.records ? screen->recordButton(act.command) : screen->trashButton(act.command);
        };
        ASSERT_NE(actButton(), nullptr);

        for (const Key& k : {kReturn, kEnter, kSpace, kEsc}) {
            SCOPED_TRACE(k.name);
            engine->calls.clear();
            // The owner reaches the act by the keyboard and presses it with Space.
            actButton()->setFocus(Qt::TabFocusReason);
            settle();
            press(kSpace);
            auto question = shownAlert();
            ASSERT_TRUE(question) << "no question was asked";
            ASSERT_EQ(question, screen->destroyQuestion());
            EXPECT_EQ(question->titleLabel()->text().toStdString(), act.title);
            const int destructive = question->indexOfButtonWithTitle(act.destructive);
            ASSERT_GE(destructive, 0) << "no button says what it does";
            EXPECT_NE(destructive, question->cancelButtonIndex());
            EXPECT_EQ(question->buttonTitleAtIndex(question->cancelButtonIndex()), L("CANCEL_BUTTON_TITLE"));
            EXPECT_EQ(focus(), question->buttonAtIndex(question->cancelButtonIndex())) << "Cancel is the first focus";
            press(k);
            ASSERT_TRUE(alertGone(question)) << "the key did not answer the question";
            EXPECT_EQ(contentsOf(path), made) << "the command was lost";
            EXPECT_TRUE(store().boolForKey(enabledKey));
            EXPECT_FALSE(screen->commandBeingRecorded());
            EXPECT_TRUE(engine->calls.empty()) << engine->calls.front();
            EXPECT_TRUE(focusWithRing(actButton())) << "the keyboard goes back to the act, with its ring";
        }

        // The button that says what it does, reached by Tab and pressed by Space.
        engine->calls.clear();
        actButton()->setFocus(Qt::TabFocusReason);
        settle();
        press(kSpace);
        auto question = shownAlert();
        ASSERT_TRUE(question);
        const int destructive = question->indexOfButtonWithTitle(act.destructive);
        for (int i = 0; i < question->numberOfButtons() && focus() != question->buttonAtIndex(destructive); ++i)
            press({"Tab", Qt::Key_Tab, Qt::NoModifier});
        ASSERT_EQ(focus(), question->buttonAtIndex(destructive));
        press(kSpace);
        ASSERT_TRUE(alertGone(question));
        if (act.records) {
            ASSERT_EQ(screen->commandBeingRecorded(), act.command);
            EXPECT_EQ(engine->calls.back(),
                      "record " + SettingsViewController::newRecordingFileName(act.command) + " 48000");
            screen->recordButton(act.command)->click(); // stop: the new recording replaces the old
            settle();
            EXPECT_NE(contentsOf(path), made);
            EXPECT_TRUE(store().boolForKey(enabledKey));
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_FALSE(store().boolForKey(enabledKey));
            EXPECT_EQ(screen->trashButton(act.command), nullptr);
        }
        delete screen.data();
        host.reset();
        settle();
    }
}

// Recording a command for the first time loses nothing: it starts at once, with no question.
TEST_F(SettingsAsks, AFirstRecordingAsksNothing) {
    openActive();
    for (Command c : {Command::Reprimand, Command::Praise}) {
        screen->recordButton(c)->setFocus(Qt::TabFocusReason);
        settle();
        press(kSpace);
        EXPECT_EQ(screen->commandBeingRecorded(), c);
        EXPECT_FALSE(screen->destroyQuestion());
        press(kSpace); // stops it
        EXPECT_FALSE(screen->commandBeingRecorded());
    }
}

// After an act that takes the focused control away (a recording stopped, a command deleted), the
// keyboard goes, with its ring, to the control the owner most likely wants next, never one that
// records or deletes: the command's Play, else the other command's, else Done.
TEST_F(SettingsAsks, FocusAfterARecordingOrADeleteGoesToPlayWithItsRing) {
    struct Row {
        const char* name;
        bool reprimandBefore, praiseBefore; // recorded before the act
        Command command;
        bool deletes; // the act deletes the command; otherwise it records it
        // The control expected to have the focus after it.
        std::function<QWidget*(SettingsViewController&)> expected;
    };
    const std::vector<Row> rows = {
        {"a first reprimand recorded", false, false, Command::Reprimand, false,
         [](SettingsViewController& s) { return s.playbackButton(Command::Reprimand); }},
        {"a praise recorded over", true, true, Command::Praise, false,
         [](SettingsViewController& s) { return s.playbackButton(Command::Praise); }},
        {"the reprimand deleted, the praise kept", true, true, Command::Reprimand, true,
         [](SettingsViewController& s) { return s.playbackButton(Command::Praise); }},
        {"the only command deleted", false, true, Command::Praise, true,
         [](SettingsViewController& s) { return s.doneButton(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (Command c : {Command::Reprimand, Command::Praise}) {
            const std::string path = folder + "/" + SettingsViewController::commandFileName(c);
            std::filesystem::remove(path);
            if (c == Command::Reprimand ? row.reprimandBefore : row.praiseBefore)
                touch(c);
        }
        openActive();
        QPushButton* button = row.deletes ? screen->trashButton(row.command) : screen->recordButton(row.command);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        settle();
        press(kSpace);
        if (auto question = screen->destroyQuestion()) {
            shownAlert();
            press({"Tab", Qt::Key_Tab, Qt::NoModifier}); // to the button that says what it does
            press(kSpace);
            ASSERT_TRUE(alertGone(question));
        }
        if (!row.deletes) {
            ASSERT_EQ(screen->commandBeingRecorded(), row.command);
            press(kSpace); // the record button, now the stop button, has kept the keyboard
            ASSERT_FALSE(screen->commandBeingRecorded());
        }
        settle();
        EXPECT_TRUE(focusWithRing(row.expected(*screen)));
        auto* field = qobject_cast<settings::SettingsTextField*>(focus());
        EXPECT_FALSE(field && field->hasSelectedText()) << "a field with its text chosen has the keyboard";
        delete screen.data();
        host.reset();
        settle();
    }
}

// Return on a focused control does what Space does: a tick box is ticked or unticked, a button
// is pressed; in a field, Return stores the edit and the field keeps the keyboard.
TEST_F(SettingsAsks, ReturnOnAFocusedControlDoesWhatSpaceDoes) {
    RecordingOpener opener(events);
    struct Row {
        const char* name;
        std::function<QWidget*(SettingsViewController&)> control;
        // What the key changed, read before and after.
        std::function<std::string()> state;
    };
    const std::vector<Row> rows = {
        {"the colour tick box",
         [](SettingsViewController& s) { return s.checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8); },
         [this] { return std::to_string(store().boolForKey(std::string(keys::kSetting_colorAudioAnalysis))); }},
        {"a tick box of what a correction plays",
         [](SettingsViewController& s) { return s.checkBoxWithTag(settings::kSectionPlaybackOrder, 4); },
         [this] { return std::to_string(store().boolForKey(std::string(keys::kSetting_AfterWhistleEnabled))); }},
        {"the speaker test button", [](SettingsViewController& s) { return s.testTrainButton(); },
         [this] { return std::to_string(engine->calls.size()); }},
        {"Done", [](SettingsViewController& s) { return s.doneButton(); },
         [this] { return std::to_string(events.size()); }},
    };
    for (const Row& row : rows) {
        for (const Key& k : {kSpace, kReturn, kEnter}) {
            SCOPED_TRACE(std::string(row.name) + ", " + k.name);
            openActive();
            screen->setDelegate(&opener);
            QWidget* control = row.control(*screen);
            ASSERT_NE(control, nullptr);
            control->setFocus(Qt::TabFocusReason);
            settle();
            const std::string before = row.state();
            press(k);
            EXPECT_NE(row.state(), before) << "the key did nothing";
            if (auto* box = qobject_cast<interface::SCO_CheckBox*>(control)) {
                EXPECT_EQ(box->isChecked(), row.state() == "1");
            }
            engine->complete("playFrequency"); // a tone that was started ends
            screen->setDelegate(nullptr);
            delete screen.data();
            host.reset();
            settle();
        }
    }
}
