// The "No Microphone" alert the title screen shows as it loads on a machine with nothing to
// listen with, answered by Return or Esc: nothing held the keyboard before it came, and after it
// went no control held it either, so Return did nothing until Tab. The keyboard now goes to the
// screen's first control, and Return acts on it.

#include "NoMicrophoneTitle.h"
#include "support/OffscreenApplication.h"

#include <QAbstractButton>
#include <QWindow>

using title_test::runUntil;

TEST(KeyboardReturns, KeyboardReturnsToTheTitleScreenAfterTheNoMicrophoneAlert) {
    testsupport::ensureOffscreenApplication("test_screens");
    for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(answer == Qt::Key_Return ? "answered by Return" : "answered by Esc");
        title_test::NoMicrophoneTitle title;
        ASSERT_NO_FATAL_FAILURE(title.open());
        auto& window = title.window;
        auto* main = title.main;
        auto& alerts = title_test::NoMicrophoneTitle::alerts();
        const auto alert = title.alert;
        QTest::keyClick(window->windowHandle(), answer);
        ASSERT_TRUE(runUntil([&] { return !alerts.contains(alert.get()); }, 10.0)) << "the key did not answer";
        runUntil([] { return false; }, 0.5);

        auto* focus = qobject_cast<QAbstractButton*>(window->focusWidget());
        ASSERT_NE(focus, nullptr) << "no control of the screen holds the keyboard";
        EXPECT_TRUE(main->isAncestorOf(focus));
        EXPECT_TRUE(focus->isVisible() && focus->isEnabled());
        int clicks = 0;
        QObject::connect(focus, &QAbstractButton::clicked, focus, [&clicks] { ++clicks; });
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        runUntil([&] { return clicks > 0; }, 5.0);
        EXPECT_EQ(clicks, 1) << "Return did not act on " << focus->objectName().toStdString();
    }
}
