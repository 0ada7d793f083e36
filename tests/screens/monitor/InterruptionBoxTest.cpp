// The sound system's "Audio Interruption" box, shown by the monitoring screen while an alert of
// the kit is up (the alert holds every other input of the program back): the owner can still
// answer the box, with a click, Return or Esc, and the alert stays up, unanswered, after it.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/Notifications.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/model/ModelTestSupport.h"
#include "support/OffscreenApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using screens::MonitorAndPlaybackVC;
using namespace monitortest;
using model_test::ModelWithEngine;

namespace {

// Finds the box from outside by its type and window title, as the test holds no pointer to it.
// Hidden boxes are skipped, so one already answered is not taken for a new one.
QMessageBox* shownInterruptionBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == "Audio Interruption")
            return box;
    return nullptr;
}

} // namespace

TEST(InterruptionBox, TheOwnerAnswersTheBoxWhileAKitAlertIsUp) {
    testsupport::ensureOffscreenApplication("test_screens");
    enum class Answer { Click, Return, Escape };
    struct Case {
        const char* name;
        Answer answer;
    };
    const std::vector<Case> cases{
        {"a click on its button", Answer::Click},
        {"Return", Answer::Return},
        {"Esc", Answer::Escape},
    };
    // One model and one screen serve all three cases, so the box must also come up again after it
    // has been answered.
    ModelWithEngine m;
    HostedScreen hosted(platform::ui::Size{1024, 768}, MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = interface::DLAVAlertView::create("Question", "Keep going?", nullptr, std::string("Cancel"), {"OK"});
        alert->show();
        // The alert has to be up before the interruption is posted, or the box would not be tried
        // against an alert that holds input back.
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return alerts.contains(alert.get()); }, 60.0));

        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioNotificationCannotContinueAfterInteruption));
        QApplication::processEvents();
        // A QPointer turns null if the box is deleted on closing, so the checks after the answer
        // can look at it either way.
        QPointer<QMessageBox> box = shownInterruptionBox();
        ASSERT_TRUE(box) << "the box is shown";
        QAbstractButton* ok = box->buttons().empty() ? nullptr : box->buttons().front();
        ASSERT_NE(ok, nullptr);
        // Keyboard focus within a window takes effect only while that window is active, so this
        // comes before the setFocus calls below.
        box->activateWindow();
        QApplication::processEvents();
        switch (c.answer) {
        case Answer::Click:
            QTest::mouseClick(ok, Qt::LeftButton);
            break;
        case Answer::Return:
            ok->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(ok, Qt::Key_Return);
            break;
        case Answer::Escape:
            ok->setFocus(Qt::OtherFocusReason);
            // The button has no use for Esc and ignores it, so the key goes on to the message box
            // around it, which closes through its escape button.
            QTest::keyClick(ok, Qt::Key_Escape);
            break;
        }
        // The result is not looked at here; if the time runs out, the expectation below reports
        // it.
        platform::dispatch::RunLoop::runUntil([&] { return !box || !box->isVisible(); }, 60.0);
        EXPECT_TRUE(!box || !box->isVisible()) << "the box answered";
        EXPECT_TRUE(alerts.contains(alert.get())) << "the alert is still up";

        alert->dismissWithClickedButtonIndex(-1, false);
        // The next case must start with no alert left, or its own would not be the only one up.
        platform::dispatch::RunLoop::runUntil([&] { return alerts.alertViews().empty(); }, 60.0);
        if (box)
            delete box.data();
    }
}
