// Alerts answered from the keyboard, the keys sent to the window as a person's keyboard sends
// them (to whatever has the focus): Return presses the focused button or else the default one,
// Esc the cancel button where there is one, Space the focused button, Tab and Shift+Tab move
// among the alert's own controls only; and nothing behind an alert reacts while it is up.

#include "AlertTestSupport.h"

#include "interface/AlertButton.h"
#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QWindow>

using interface::DLAVAlertView;
using kittest::advance;
using kittest::RecordingDelegate;
using Strings = std::vector<std::string>;

namespace {

using kittest::Key;
using kittest::kEnter;
using kittest::kEsc;
using kittest::kReturn;
using kittest::kShiftTab;
using kittest::kSpace;
using kittest::kTab;

class AlertKeyboardTest : public kittest::AlertFixture {
protected:
    void press(const Key& k) {
        QTest::keyClick(host->windowHandle(), k.key, k.modifiers);
        QApplication::processEvents();
    }

    // The alert's control that has the focus: "button:N", "field:N", "panel" or "outside".
    static std::string focusIn(const DLAVAlertView& alert, QWidget* window) {
        QWidget* f = window->focusWidget();
        for (int i = 0; i < alert.numberOfButtons(); ++i)
            if (f == alert.buttonAtIndex(i))
                return "button:" + std::to_string(i);
        for (int i = 0; i < alert.numberOfTextFields(); ++i)
            if (f == alert.textFieldAtIndex(i))
                return "field:" + std::to_string(i);
        if (f && f == alert.view())
            return "panel";
        return "outside";
    }

    static std::vector<std::string> clicks(const RecordingDelegate& d) {
        std::vector<std::string> c;
        for (const auto& e : d.events)
            if (e.rfind("clicked:", 0) == 0)
                c.push_back(e);
        return c;
    }
};

TEST_F(AlertKeyboardTest, KeyboardAnswersEveryKindOfAlert) {
    struct Case {
        const char* name;
        std::optional<std::string> cancel;
        Strings others;
        unsigned style;
        std::vector<Key> keys;
        Strings clicked;        // what the delegate hears
        std::string focusAfter; // where the focus is after the keys (before any dismissal)
    };
    const unsigned none = DLAVAlertView::DLAVAlertViewStyleDefault;
    const unsigned plain = DLAVAlertView::DLAVAlertViewStylePlainTextInput;
    const unsigned login = DLAVAlertView::DLAVAlertViewStyleLoginAndPasswordInput;
    const std::vector<Case> cases = {
        {"Return presses the default button", "Cancel", {"OK"}, none, {kReturn}, {"clicked:1"}, "button:1"},
        {"the keypad's Enter as well", "Cancel", {"OK"}, none, {kEnter}, {"clicked:1"}, "button:1"},
        {"Esc presses the cancel button", "Cancel", {"OK"}, none, {kEsc}, {"clicked:0"}, "button:1"},
        {"Tab moves to the other button, Return presses it", "Cancel", {"OK"}, none, {kTab, kReturn},
         {"clicked:0"}, "button:0"},
        {"Tab cycles within the alert", "Cancel", {"OK"}, none, {kTab, kTab, kTab, kTab, kTab}, {}, "button:0"},
        {"Shift+Tab goes back, Space presses the focused button", "Cancel", {"OK"}, none, {kShiftTab, kSpace},
         {"clicked:0"}, "button:0"},
        {"no cancel button: Esc does nothing", std::nullopt, {"Keep", "Delete"}, none, {kEsc, kEsc}, {}, "button:0"},
        {"no cancel button: Return presses the first other", std::nullopt, {"Keep", "Delete"}, none, {kReturn},
         {"clicked:0"}, "button:0"},
        {"three buttons: Tab reaches the last", "Cancel", {"Copy", "Move"}, none, {kTab, kTab, kReturn},
         {"clicked:0"}, "button:0"},
        {"only a cancel button: Return presses it", "Close", {}, none, {kReturn}, {"clicked:0"}, "button:0"},
        {"only a cancel button: Esc presses it", "Close", {}, none, {kEsc}, {"clicked:0"}, "button:0"},
        {"no buttons: no key answers", std::nullopt, {}, none, {kReturn, kEsc, kTab, kSpace}, {}, "panel"},
        {"a text field: Return presses the done button", "Cancel", {"Save"}, plain, {kReturn}, {"clicked:1"},
         "panel"},
        {"a text field: Esc presses the cancel button", "Cancel", {"Save"}, plain, {kEsc}, {"clicked:0"},
         "field:0"},
        {"a text field: Tab goes from the field to the buttons and back", "Cancel", {"Save"}, plain,
         {kTab, kTab, kTab}, {}, "field:0"},
        {"login: Return moves from the name to the password", "Cancel", {"Log in"}, login, {kReturn}, {},
         "field:1"},
        {"login: Shift+Tab from the name wraps to the last button", "Cancel", {"Log in"}, login, {kShiftTab},
         {}, "button:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate d;
        auto alert = DLAVAlertView::create("Question", "", &d, c.cancel, c.others);
        if (c.style != none) {
            alert->setAlertViewStyle(c.style);
            for (int i = 0; i < alert->numberOfTextFields(); ++i)
                alert->textFieldAtIndex(i)->setText("typed");
        }
        alert->show();
        advance(0.25);
        for (const Key& k : c.keys)
            press(k);
        EXPECT_EQ(focusIn(*alert, host.get()), c.focusAfter);
        EXPECT_EQ(clicks(d), c.clicked);
        advance(0.5);
        if (!c.clicked.empty()) {
            EXPECT_EQ(d.events.back(), "didDismiss:" + c.clicked.back().substr(8));
            EXPECT_FALSE(controller().contains(alert.get()));
        } else {
            EXPECT_TRUE(alert->isVisible());
            alert->dismissWithClickedButtonIndex(-1, false);
            advance(0.5);
        }
    }
}

// A window behind the alert with a focused button and a shortcut of its own: while the alert
// is up no key, click or shortcut reaches them, and the focus comes back to the button after.
TEST_F(AlertKeyboardTest, KeyboardAnswersNothingBehindReacts) {
    host->activateWindow(); // a window's shortcuts work only in the active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    auto* behind = new QPushButton("Report", host.get());
    behind->setGeometry(20, 20, 120, 40);
    behind->show();
    auto* other = new QPushButton("Padlock", host.get());
    other->setGeometry(160, 20, 120, 40);
    other->show();
    int pressedBehind = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressedBehind; });
    QObject::connect(other, &QPushButton::clicked, [&] { ++pressedBehind; });
    int shortcuts = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), host.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    behind->setFocus(Qt::OtherFocusReason);
    press({Qt::Key_R, Qt::ControlModifier});
    ASSERT_EQ(shortcuts, 1) << "the shortcut works while no alert is up";

    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Finish?", "Stop now?", &d, "Cancel", {"OK"});
    alert->show();
    advance(0.25);
    for (int i = 0; i < 5; ++i) {
        press(kTab);
        EXPECT_NE(focusIn(*alert, host.get()), "outside") << "after Tab " << i + 1;
    }
    // Keys and clicks aimed straight at the controls behind.
    QTest::keyClick(behind, Qt::Key_Space);
    QTest::keyClick(other, Qt::Key_Space);
    QTest::mouseClick(behind, Qt::LeftButton);
    QTest::mouseClick(other, Qt::LeftButton);
    press({Qt::Key_R, Qt::ControlModifier});
    QApplication::processEvents();
    EXPECT_EQ(pressedBehind, 0);
    EXPECT_EQ(shortcuts, 1);
    EXPECT_TRUE(clicks(d).empty());
    EXPECT_TRUE(alert->isVisible());

    press(kEsc);
    EXPECT_EQ(clicks(d), Strings{"clicked:0"});
    advance(0.5);
    EXPECT_FALSE(controller().contains(alert.get()));
    EXPECT_EQ(host->focusWidget(), behind) << "the focus is back where it was";
    press({Qt::Key_R, Qt::ControlModifier});
    EXPECT_EQ(shortcuts, 2) << "the shortcut works again once the alert has gone";
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(pressedBehind, 1);
}

// An answered alert holds nothing back while it fades (a busy main thread may hold the fade for
// a long time), and a second key answers nothing.
TEST_F(AlertKeyboardTest, KeyboardAnswersAnAlertOnItsWayOutHoldsNothingBack) {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    auto* behind = new QPushButton("Done", host.get());
    behind->setGeometry(20, 20, 120, 40);
    behind->show();
    int pressedBehind = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressedBehind; });

    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Finish?", "Stop now?", &d, "Cancel", {"OK"});
    alert->show();
    advance(0.25);
    press(kReturn);
    press(kReturn);
    press(kEsc);
    EXPECT_EQ(clicks(d), Strings{"clicked:1"}) << "one answer, however many keys";
    ASSERT_TRUE(controller().contains(alert.get())) << "still fading";
    QTest::mouseClick(behind, Qt::LeftButton);
    EXPECT_EQ(pressedBehind, 1);
    advance(0.5);
    EXPECT_FALSE(controller().contains(alert.get()));
}

// The overlay an answered alert stood on stays over the window until the backdrop has faded.
// In that time a click where a control stands reaches the control (as the window routes it, by
// position), and Tab never stops on the overlay once the alert has gone.
TEST_F(AlertKeyboardTest, KeyboardAnswersTheFadingOverlayLetsClicksAndTabThrough) {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    auto* first = new QPushButton("Report", host.get());
    first->setGeometry(20, 20, 120, 40);
    first->show();
    auto* second = new QPushButton("Done", host.get());
    second->setGeometry(160, 20, 120, 40);
    second->show();
    int pressed = 0;
    QObject::connect(second, &QPushButton::clicked, [&] { ++pressed; });
    first->setFocus(Qt::OtherFocusReason);

    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Finish?", "Stop now?", &d, "Cancel", {"OK"});
    alert->show();
    advance(0.25);
    QWidget* overlay = controller().alertWindow();
    ASSERT_NE(overlay, nullptr);
    press(kReturn);
    ASSERT_EQ(clicks(d), Strings{"clicked:1"});

    // Every 0.1 s from the answer until the backdrop has gone (dismissal 0.1 + 0.2 s, fade 0.3 s).
    int expected = 0;
    bool sawOverlayUp = false;
    for (int step = 1; step <= 6; ++step) {
        advance(0.1);
        SCOPED_TRACE(std::to_string(step * 100) + " ms after the answer");
        sawOverlayUp = sawOverlayUp || overlay->isVisible();
        QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, second->geometry().center());
        QApplication::processEvents();
        EXPECT_EQ(pressed, ++expected) << "the click reached the control under the overlay";
        if (!controller().contains(alert.get()))
            for (int i = 0; i < 3; ++i) {
                press(kTab);
                QWidget* f = QApplication::focusWidget();
                EXPECT_FALSE(f && (f == overlay || overlay->isAncestorOf(f))) << "Tab stopped on the overlay";
            }
    }
    EXPECT_TRUE(sawOverlayUp) << "the moments fell while the overlay stood";
}

// The focused button shows it: a ring in its title colour inside its edge, which moves with Tab.
TEST_F(AlertKeyboardTest, KeyboardAnswersShowTheFocusedButton) {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Finish?", "Stop now?", &d, "Cancel", {"OK"});
    alert->show();
    advance(0.25);
    auto ringShown = [](QPushButton* b) {
        const QImage shot = b->grab().toImage();
        const int x = static_cast<int>(interface::AlertButton::kFocusRingInset);
        const QColor at = shot.pixelColor(x, shot.height() / 2);
        const QColor title = static_cast<interface::AlertButton*>(b)->titleColour();
        return std::abs(at.hue() - title.hue()) < 20 && at.saturation() > 100;
    };
    QPushButton* cancel = alert->buttonAtIndex(0);
    QPushButton* ok = alert->buttonAtIndex(1);
    EXPECT_TRUE(ringShown(ok));
    EXPECT_FALSE(ringShown(cancel));
    press(kTab);
    EXPECT_TRUE(ringShown(cancel));
    EXPECT_FALSE(ringShown(ok));
}

// Return follows the program's one rule in an alert as everywhere: a focused tick box of the
// alert's own content is ticked (as Space ticks it) and answers nothing; a focused button is
// pressed; elsewhere the default button is.
TEST_F(AlertKeyboardTest, KeyboardAnswersReturnOnATickBoxTicksItAsSpaceDoes) {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    struct Row {
        const char* name;
        Key key;
        bool focusOnTheBox;
        bool ticked;
        Strings clicks;
    };
    const std::vector<Row> rows = {
        {"Return on the box ticks it", kReturn, true, true, {}},
        {"keypad Enter on the box too", kEnter, true, true, {}},
        {"Space on the box ticks it", kSpace, true, true, {}},
        {"Return elsewhere answers the default", kReturn, false, false, {"clicked:1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDelegate d;
        auto alert = DLAVAlertView::create("Keep?", "Keep it?", &d, "Cancel", {"Keep"});
        alert->setDoneButtonIndex(1);
        auto* content = new QWidget;
        content->resize(200, 40);
        auto* box = new QCheckBox("Ask me again", content);
        box->setGeometry(0, 0, 200, 30);
        box->setFocusPolicy(Qt::StrongFocus);
        alert->setContentView(content);
        alert->show();
        advance(0.25);
        if (row.focusOnTheBox)
            box->setFocus(Qt::TabFocusReason);
        else
            alert->view()->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        press(row.key);
        advance(0.5);
        EXPECT_EQ(box->isChecked(), row.ticked);
        EXPECT_EQ(clicks(d), row.clicks);
        if (controller().contains(alert.get())) {
            alert->dismissWithClickedButtonIndex(-1, false);
            advance(0.5);
        }
    }
}

// When an alert goes, the keyboard goes back with its ring shown: to the control that had it,
// or, where there is none (an alert of the start, before any control had the keyboard; a control
// taken away while the alert was up), to the window's first control.
TEST_F(AlertKeyboardTest, KeyboardAnswersHandTheKeyboardBackWithItsRing) {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    struct Row {
        const char* name;
        int focusBefore;   // index of the window's button that has the keyboard; -1: none
        bool takenAway;    // that button goes while the alert is up
        int expected;      // the button that has the keyboard after the answer
    };
    const std::vector<Row> rows = {
        {"back to the control that had it", 1, false, 1},
        {"no control had it", -1, false, 0},
        {"the control went while the alert was up", 1, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<QPointer<QPushButton>> buttons;
        for (int i = 0; i < 3; ++i) {
            auto* b = new QPushButton(QString("Control %1").arg(i), host.get());
            b->setGeometry(20, 20 + 40 * i, 120, 30);
            b->setFocusPolicy(Qt::StrongFocus);
            b->show();
            buttons.emplace_back(b);
        }
        if (row.focusBefore >= 0)
            buttons[static_cast<std::size_t>(row.focusBefore)]->setFocus(Qt::TabFocusReason);
        else
            host->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        auto alert = DLAVAlertView::create("A folder could not be looked at", "Nothing is removed.", nullptr, "OK", {});
        alert->show();
        advance(0.25);
        ASSERT_EQ(focusIn(*alert, host.get()), "button:0");
        if (row.takenAway)
            delete buttons[static_cast<std::size_t>(row.focusBefore)].data();
        press(kReturn);
        advance(0.5);
        ASSERT_FALSE(controller().contains(alert.get()));
        QWidget* expected = buttons[static_cast<std::size_t>(row.expected)];
        EXPECT_EQ(host->focusWidget(), expected);
        auto* ring = platform::ui::FocusRing::instance();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->target(), expected);
        EXPECT_TRUE(ring->ringWidget() && ring->ringWidget()->isVisible()) << "no ring is shown";
        for (auto& b : buttons)
            delete b.data();
        QApplication::processEvents();
    }
}

} // namespace
