// The "No Microphone" alert the title screen shows as it loads on a machine with nothing to
// listen with: its one harmless button has the keyboard from the start, and Return answers it,
// never a control of the window behind it. Return used to open the recordings list, as the
// focus stayed on "Review Recordings" under the alert.

#include "NoMicrophoneTitle.h"
#include "interface/AlertButton.h"
#include "support/OffscreenApplication.h"

#include <QDir>
#include <QPushButton>
#include <QWindow>

using title_test::runUntil;

TEST(AnswerHonoured, ReturnOnTheNoMicrophoneAlertAnswersItAndOpensNothingBehindIt) {
    testsupport::ensureOffscreenApplication("test_screens");
    struct Case {
        const char* what;
        bool focusTakenBehind; // the window behind gives its first control the focus meanwhile
    };
    for (const Case& c : {Case{"as the alert comes up", false}, Case{"the window behind took the focus", true}}) {
        SCOPED_TRACE(c.what);
        title_test::NoMicrophoneTitle title;
        ASSERT_NO_FATAL_FAILURE(title.open());
        auto& window = title.window;
        auto* main = title.main;
        auto* nav = title.nav;
        auto& alerts = title_test::NoMicrophoneTitle::alerts();
        const auto alert = title.alert;
        ASSERT_EQ(alert->numberOfButtons(), 1);
        QWidget* ok = alert->buttonAtIndex(0);
        if (c.focusTakenBehind) {
            main->playbackButton()->setFocus(Qt::OtherFocusReason);
        } else {
            EXPECT_EQ(window->focusWidget(), ok) << "the first focus is not the alert's button: "
                                                 << (window->focusWidget() ? window->focusWidget()->objectName().toStdString()
                                                                           : std::string("nothing"));
        }
        const QPixmap shot = window->grab();
        QDir().mkpath("screenshots");
        shot.save(QString("screenshots/no-microphone-alert-%1.png").arg(c.focusTakenBehind ? "behind" : "first"));

        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(runUntil([&] { return !alerts.contains(alert.get()); }, 10.0)) << "Return did not answer the alert";
        runUntil([] { return false; }, 0.5);
        EXPECT_EQ(nav->presentedViewController(), nullptr) << "Return opened a screen behind the alert";
        EXPECT_EQ(main->presentedViewController(), nullptr) << "Return opened a screen behind the alert";
    }
}
