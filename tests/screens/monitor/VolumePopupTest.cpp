// The volume pop-up over the monitoring screen is modal like every sheet: opened from the
// keyboard the focus is inside it, Tab and Shift+Tab stay among its slider and Done, nothing
// behind answers a key or a click, Esc closes it and the focus is back where it was.

#include "screens/monitor/VolumePopup.h"

#include "support/OffscreenApplication.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

bool within(const QWidget* outer, const QWidget* w) {
    return outer && w && (outer == w || outer->isAncestorOf(w));
}

} // namespace

TEST(VolumePopupTest, InfoViewByKeyboardTheVolumePopUpHoldsTheKeysAndGivesThemBack) {
    testsupport::ensureOffscreenApplication("test_screens");
    auto window = std::make_unique<QWidget>();
    window->resize(812, 375);
    auto* start = new QPushButton("Start", window.get());
    start->setGeometry(10, 10, 100, 30);
    int startPresses = 0;
    QObject::connect(start, &QPushButton::clicked, [&] { ++startPresses; });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
    start->setFocus(Qt::TabFocusReason);

    std::vector<float> volumes;
    QPointer<QWidget> panel =
        screens::VolumePopup::showWithVolume(window.get(), 0.8, 0.5, [&](float v) { volumes.push_back(v); });
    ASSERT_TRUE(panel);
    auto* slider = panel->findChild<QSlider*>();
    auto* done = panel->findChild<QPushButton*>("VolumePopupDone");
    ASSERT_TRUE(slider && done);
    EXPECT_TRUE(within(panel, window->focusWidget())) << "the focus is inside the pop-up";
    EXPECT_EQ(window->focusWidget(), slider);

    // Tab and Shift+Tab go round the slider and Done only.
    std::vector<QWidget*> visited;
    for (int i = 0; i < 4; ++i) {
        press(window.get(), Qt::Key_Tab);
        visited.push_back(window->focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{done, slider, done, slider}));
    press(window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->focusWidget(), done);
    press(window.get(), Qt::Key_Tab);

    // The slider answers its keys; nothing behind answers keys or clicks.
    press(window.get(), Qt::Key_Right);
    EXPECT_FALSE(volumes.empty()) << "the arrow moves the volume";
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::keyClick(start, Qt::Key_Space);
    press(window.get(), Qt::Key_Return);
    EXPECT_EQ(startPresses, 0);
    EXPECT_TRUE(panel && panel->isVisible()) << "Return on the slider presses nothing";
    EXPECT_TRUE(within(panel, window->focusWidget()));

    // Esc closes it; the focus is back on the control that had it.
    press(window.get(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!panel || !panel->isVisible()) << "Esc closes the pop-up";
    EXPECT_EQ(window->focusWidget(), start);
    EXPECT_EQ(startPresses, 0);

    // Opened again, Return on its focused Done closes it as well.
    panel = screens::VolumePopup::showWithVolume(window.get(), 0.8, 0.5, [](float) {});
    ASSERT_TRUE(panel);
    press(window.get(), Qt::Key_Tab);
    ASSERT_EQ(window->focusWidget(), panel->findChild<QPushButton*>("VolumePopupDone"));
    press(window.get(), Qt::Key_Return);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!panel || !panel->isVisible());
    EXPECT_EQ(window->focusWidget(), start);
    EXPECT_EQ(startPresses, 0);
}
