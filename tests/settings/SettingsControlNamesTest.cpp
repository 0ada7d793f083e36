// Every control of the settings screen says what it does: the rules that find a control's words,
// and the whole screen, row by row, with the buttons drawn as pictures.

#include "SettingsTestSupport.h"

#include "frame/SettingsKeys.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsControlNames.h"
#include "settings/SettingsFieldTable.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <fstream>

using namespace settingstest;
using settings::SettingsControlNames;
using settings::SettingsViewController;

TEST(SettingsControlNames, WordsArePickedFromTheControlItsRowOrItsName) {
    struct Words {
        const char* text;
        bool hasWords;
    };
    for (const Words& w : {Words{"\U0001F50A \U0001F415", false}, Words{"\u25FB\uFE0F", false}, Words{"", false},
                           Words{"\u2190\u2192", false}, Words{"Volume", true}, Words{"\U0001F512 60", true}})
        EXPECT_EQ(SettingsControlNames::hasWords(w.text), w.hasWords) << w.text;

    // A row: a long label at the left, a tick box at the right, a picture in between.
    const std::vector<SettingsControlNames::RowLabel> row{
        {"Secure connection", 10, 30, 10}, {"\U0001F512", 10, 30, 300}, {"Next row", 40, 60, 10},
        {"Caption at the right", 12, 28, 500}};
    EXPECT_EQ(SettingsControlNames::nameFromRow(row, 12, 28, 400), "Secure connection");
    EXPECT_EQ(SettingsControlNames::nameFromRow(row, 42, 58, 400), "Next row");
    EXPECT_EQ(SettingsControlNames::nameFromRow(row, 12, 28, 5), "Secure connection") << "nearest when none is left";
    EXPECT_EQ(SettingsControlNames::nameFromRow(row, 64, 84, 400), "Next row") << "a field under its caption";
    EXPECT_EQ(SettingsControlNames::nameFromRow(row, 170, 190, 400), std::nullopt) << "too far from any label";

    EXPECT_NE(SettingsControlNames::describe("trashReprimandButton").find("Delete"), std::string::npos);
    EXPECT_EQ(SettingsControlNames::describe("noSuchButton"), "");
}

// Buttons showed only pictures (a speaker and a dog, a microphone, a bin) and tick boxes had no
// name: each control now has words, in its text or its tooltip, and an accessible name.
TEST_F(SettingsScreenTest, EveryControlHasWordsAndAnAccessibleName) {
    // With both recordings present, their play, delete and boost buttons are there too.
    for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
        std::ofstream(folder + "/" + name) << "not empty";
    store().setBool(std::string(settings_keys::kSetting_MyEmailServer), true);
    open();
    auto* header = screen->findChild<QAbstractButton*>("testTrainButton");
    ASSERT_NE(header, nullptr);
    std::vector<QWidget*> roots{header->parentWidget()};
    for (int s = 0; s < settings::kNumberOfSections; ++s)
        roots.push_back(screen->cellForSection(s));
    int controls = 0;
    for (QWidget* root : roots) {
        ASSERT_NE(root, nullptr);
        for (QWidget* w : root->findChildren<QWidget*>()) {
            const auto* button = qobject_cast<QAbstractButton*>(w);
            const bool control = button || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                                 w->objectName() == "lockedOption";
            if (!control)
                continue;
            ++controls;
            const std::string own = button ? button->text().toStdString()
                                           : (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().toStdString()
                                                                        : std::string());
            SCOPED_TRACE(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " '" + own + "' at " + std::to_string(w->x()) + "," + std::to_string(w->y()));
            EXPECT_FALSE(w->accessibleName().isEmpty());
            if (!SettingsControlNames::hasWords(own)) {
                EXPECT_TRUE(SettingsControlNames::hasWords(w->toolTip().toStdString()));
            }
        }
    }
    EXPECT_GT(controls, 10) << "the rows were searched";
}

// The sound buttons showed pictures only (a speaker and a dog, a microphone, a bin) and the
// correction-order boxes a note: each now shows words beside its picture.
TEST_F(SettingsScreenTest, SoundButtonsAndWhistleBoxesShowWords) {
    for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
        std::ofstream(folder + "/" + name) << "not empty";
    open();
    using C = SettingsViewController::Command;
    const std::pair<const char*, QAbstractButton*> buttons[] = {
        {"test", screen->testTrainButton()},
        {"whistle", screen->whistleTrainButton()},
        {"tri-tone", screen->triToneTrainButton()},
        {"realistic", screen->realisticTrainButton()},
        {"record reprimand", screen->recordButton(C::Reprimand)},
        {"record praise", screen->recordButton(C::Praise)},
        {"play reprimand", screen->playbackButton(C::Reprimand)},
        {"play praise", screen->playbackButton(C::Praise)},
        {"delete reprimand", screen->trashButton(C::Reprimand)},
        {"delete praise", screen->trashButton(C::Praise)},
        {"boosted reprimand", screen->boostButton(C::Reprimand)},
        {"boosted praise", screen->boostButton(C::Praise)},
    };
    for (const auto& [what, button] : buttons) {
        ASSERT_NE(button, nullptr) << what;
        EXPECT_TRUE(SettingsControlNames::hasWords(button->text().toStdString()))
            << what << " shows '" << button->text().toStdString() << "'";
    }
    // The whistle boxes of the correction order: their captions say which whistle.
    bool found = false;
    for (QLabel* label : screen->cachedCell(settings::kSectionPlaybackOrder)->contentView()->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (!text.contains(QString::fromUtf8("\u266A")) && !text.contains(QString::fromUtf8("\U0001F3B6")))
            continue;
        found = true;
        EXPECT_TRUE(SettingsControlNames::hasWords(text.toStdString())) << text.toStdString();
    }
    EXPECT_TRUE(found) << "the whistle captions were searched";
}
