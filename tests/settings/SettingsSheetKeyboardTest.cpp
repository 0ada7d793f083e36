// The settings screen from the keyboard alone, in an active host window holding just the screen,
// the keys given to the window as a keyboard gives them: Tab walks every control in the order it
// is seen and comes back to the first, a control out of sight scrolls into view, Space toggles a
// tick box (and the focus stays on it when its row is built anew) and presses Done, Return in a
// field stores it and leaves the focus there, and walking through the mail fields changes nothing.

#include "SettingsTestSupport.h"

#include "frame/SettingsKeys.h"
#include "interface/SCO_CheckBox.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <set>

using namespace settingstest;
namespace keys = settings_keys;

namespace {

class SettingsSheetKeyboard : public SettingsScreenTest {
protected:
    void openActive(platform::ui::Size size = {1024, 768}) {
        open(size);
        host->activateWindow(); // focus events follow only the active window
        for (int pass = 0; pass < 1000 && !host->isActiveWindow(); ++pass)
            settle();
        ASSERT_TRUE(host->isActiveWindow());
    }
    // One key as the keyboard gives it: to the window, which hands it to its focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(host->windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(host->windowHandle(), &up);
        settle();
    }
    void typeDigit(char digit) { press(static_cast<Qt::Key>(Qt::Key_0 + (digit - '0')), Qt::NoModifier, QString(QChar(digit))); }
    QWidget* focus() const { return host->focusWidget(); }
    // Every control a person could reach: it takes Tab, is enabled and is shown.
    std::set<QWidget*> reachable() const {
        std::set<QWidget*> all;
        for (QWidget* w : screen->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(host.get()))
                all.insert(w);
        return all;
    }
    int sectionOf(const QWidget* w) const {
        for (int s = 0; s < settings::kNumberOfSections; ++s)
            if (screen->cachedCell(s) && screen->cachedCell(s)->isAncestorOf(w))
                return s;
        return -1;
    }
    // Whether the control is within the table's visible area (a control taller than it: the
    // part shown is its top).
    bool inSight(const QWidget* w) const {
        const QWidget* viewport = screen->settingsTableView()->viewport();
        const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
        return viewport->rect().contains(r) || (r.height() > viewport->height() && r.top() >= 0);
    }
    // Tab until `target` has the focus; false when a whole round did not reach it.
    bool tabTo(QWidget* target) {
        for (int i = 0; i < 400 && focus() != target; ++i)
            press(Qt::Key_Tab);
        return focus() == target;
    }
    std::size_t indexIn(const std::vector<QWidget*>& list, const QWidget* w) const {
        return static_cast<std::size_t>(std::find(list.begin(), list.end(), w) - list.begin());
    }
};

} // namespace

TEST_F(SettingsSheetKeyboard, TabReachesEveryControlInTheOrderSeenAndComesBackToTheFirst) {
    // A small window, so that most of the rows are out of sight.
    openActive({1024, 600});
    QWidget* done = screen->doneButton();
    done->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(focus(), done);

    std::vector<QWidget*> visited{done};
    for (int i = 0; i < 400; ++i) {
        press(Qt::Key_Tab);
        QWidget* f = focus();
        ASSERT_NE(f, nullptr) << "the focus was lost after " << visited.back()->objectName().toStdString() << " "
                              << visited.back()->metaObject()->className() << " in section "
                              << sectionOf(visited.back());
        if (f == done)
            break;
        ASSERT_EQ(std::count(visited.begin(), visited.end(), f), 0)
            << "visited twice before coming back to Done: " << f->metaObject()->className() << " in section "
            << sectionOf(f);
        // A control of the rows that takes the focus is scrolled into view.
        if (sectionOf(f) >= 0) {
            EXPECT_TRUE(inSight(f)) << f->metaObject()->className() << " in section " << sectionOf(f);
        }
        visited.push_back(f);
    }
    ASSERT_EQ(focus(), done) << "Tab did not come back to Done";

    // Every control, once.
    const std::set<QWidget*> all = reachable();
    EXPECT_EQ(std::set<QWidget*>(visited.begin(), visited.end()), all);
    // In the order seen: Done and the sound test at the top, then the rows from the top down.
    ASSERT_GE(visited.size(), 3u);
    EXPECT_EQ(visited[1], screen->testTrainButton());
    int lastSection = -1;
    for (std::size_t i = 2; i < visited.size(); ++i) {
        const int s = sectionOf(visited[i]);
        EXPECT_GE(s, lastSection) << "a row was walked out of its place: section " << s << " after " << lastSection;
        lastSection = s;
    }
    // Within a row, left to right and line by line: the whistle's fields and its Play button,
    // the boxes of what a correction plays, the seven timing fields.
    const auto consecutive = [&](const std::vector<QWidget*>& expected, const char* what) {
        for (QWidget* w : expected)
            ASSERT_NE(w, nullptr) << what;
        const std::size_t first = indexIn(visited, expected.front());
        ASSERT_LT(first, visited.size()) << what;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(first + k < visited.size() ? visited[first + k] : nullptr, expected[k]) << what << " #" << k;
    };
    using settings::kSectionWhistle;
    consecutive({screen->fieldWithTag(kSectionWhistle, 1), screen->fieldWithTag(kSectionWhistle, 2),
                 screen->fieldWithTag(kSectionWhistle, 3), screen->whistleTrainButton()},
                "the whistle row");
    std::vector<QWidget*> tones;
    for (int tag : {11, 12, 13, 21, 22, 23, 31, 32, 33})
        tones.push_back(screen->fieldWithTag(settings::kSectionTritoneWhistle, tag));
    EXPECT_TRUE(std::is_sorted(tones.begin(), tones.end(), [&](QWidget* a, QWidget* b) {
        return indexIn(visited, a) < indexIn(visited, b);
    })) << "the tri-tone fields, tone by tone";
    std::vector<QWidget*> timing;
    for (int tag = 1; tag <= 7; ++tag)
        timing.push_back(screen->fieldWithTag(settings::kSectionCorrectionTiming, tag));
    consecutive(timing, "the timing fields");
    // What a correction plays: the boxes before and after the commands on the upper line, the
    // tri-tone boxes under the whistle boxes on the lower one (a command's box is locked until
    // the command is recorded).
    std::vector<QWidget*> order;
    for (int tag : {1, 3, 4, 6, 2, 5})
        if (QWidget* box = screen->checkBoxWithTag(settings::kSectionPlaybackOrder, tag))
            order.push_back(box);
    EXPECT_EQ(order.size(), 4u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [&](QWidget* a, QWidget* b) {
        return indexIn(visited, a) < indexIn(visited, b);
    })) << "the boxes of what a correction plays, line by line";
    EXPECT_LT(indexIn(visited, screen->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8)), visited.size())
        << "the colour box";

    // Shift+Tab goes the other way round: from Done to the last control.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), visited.back());
}

TEST_F(SettingsSheetKeyboard, SpaceTogglesTickBoxesKeepingTheFocusAndPressesDone) {
    RecordingOpener opener(events);
    openActive();
    screen->setDelegate(&opener);
    screen->doneButton()->setFocus(Qt::TabFocusReason);
    settle();

    // The colour box.
    const std::string colourKey(keys::kSetting_colorAudioAnalysis);
    const bool colourBefore = store().boolForKey(colourKey);
    auto* colour = screen->checkBoxWithTag(settings::kSectionColorAudioAnalysis, 8);
    ASSERT_TRUE(tabTo(colour));
    EXPECT_TRUE(colour->showsFocus());
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(store().boolForKey(colourKey), !colourBefore);
    EXPECT_EQ(colour->isChecked(), !colourBefore);
    EXPECT_EQ(focus(), colour) << "the focus stays on the box pressed";

    // A box of what a correction plays.
    const std::string whistleKey(keys::kSetting_AfterWhistleEnabled);
    const bool whistleBefore = store().boolForKey(whistleKey);
    auto* whistle = screen->checkBoxWithTag(settings::kSectionPlaybackOrder, 4);
    ASSERT_TRUE(tabTo(whistle));
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(store().boolForKey(whistleKey), !whistleBefore);
    EXPECT_EQ(focus(), whistle);

    // A box whose row is built anew when it changes: the new row's box has the focus.
    const std::string serverKey(keys::kSetting_MyEmailServer);
    const bool serverBefore = store().boolForKey(serverKey);
    auto* own = screen->checkBoxWithTag(settings::kSectionUseMyEmailServer, 11);
    ASSERT_TRUE(tabTo(own));
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(store().boolForKey(serverKey), !serverBefore);
    auto* rebuilt = screen->checkBoxWithTag(settings::kSectionUseMyEmailServer, 11);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, own) << "the row was built anew";
    EXPECT_EQ(focus(), rebuilt);
    EXPECT_EQ(rebuilt->isChecked(), !serverBefore);
    // And Tab goes on from there, not from the top.
    press(Qt::Key_Tab);
    ASSERT_NE(focus(), nullptr);
    EXPECT_NE(focus(), screen->doneButton());
    EXPECT_NE(focus(), screen->testTrainButton());

    // Done, reached by Tab, is pressed with Space.
    ASSERT_TRUE(tabTo(screen->doneButton()));
    press(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(events.back(), "completed");
}

TEST_F(SettingsSheetKeyboard, ReturnStoresAFieldAndLeavesTheFocusThereForTabToGoOn) {
    openActive();
    auto* barks = screen->fieldWithTag(settings::kSectionCorrectionTiming, 3);
    screen->doneButton()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(tabTo(barks));
    EXPECT_TRUE(barks->isEditing());
    press(Qt::Key_A, Qt::ControlModifier);
    typeDigit('4');
    press(Qt::Key_Return);
    EXPECT_EQ(store().integerForKey(std::string(keys::kSetting_ReprimandNumberOfBarks)), 4);
    EXPECT_EQ(focus(), barks);
    EXPECT_FALSE(barks->isEditing());
    // Typing again opens a new edit, which Tab ends and stores.
    press(Qt::Key_Backspace);
    typeDigit('6');
    EXPECT_TRUE(barks->isEditing());
    press(Qt::Key_Tab);
    EXPECT_EQ(store().integerForKey(std::string(keys::kSetting_ReprimandNumberOfBarks)), 6);
    EXPECT_EQ(focus(), screen->fieldWithTag(settings::kSectionCorrectionTiming, 4));
}

TEST_F(SettingsSheetKeyboard, WalkingThroughTheMailFieldsChangesNothing) {
    // The owner's tested server with alerts on: only an edit of its settings may undo that.
    store().setBool(std::string(keys::kSetting_MyEmailServer), false);
    store().setString(std::string(keys::kSetting_EmailConfig_Server), "mail.tessivon.test");
    store().setBool(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully), true);
    store().setBool(std::string(keys::kSetting_EmailedAlerts), true);
    openActive();
    auto* server = screen->fieldWithTag(settings::kSectionUseMyEmailServer, settings::kTagServer);
    ASSERT_NE(server, nullptr);
    server->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(server->isEditing());
    for (int i = 0; i < 6; ++i)
        press(Qt::Key_Tab);
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_mailConfig_HasBeenTestedSuccessfully)));
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_EmailedAlerts)));
    EXPECT_EQ(store().stringForKey(std::string(keys::kSetting_EmailConfig_Server)), "mail.tessivon.test");
}
