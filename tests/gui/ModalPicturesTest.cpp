// Every sheet, pop-up and question of the program's modal rule in the real window, driven by
// the keyboard alone, at the default size and at the smallest (480x320), each pictured with the
// focus ring where the keys stand: the title's information view opened from (i) (Esc closes it,
// the focus comes back to (i)); Settings with Done focused (Return closes it); the recordings
// list's "Delete Recording?" (the ring on Cancel, Return deletes nothing; Tab puts it on Delete);
// the volume pop-up.
// Screenshots: modal-WxH-info-view.png, modal-WxH-info-closed.png, modal-WxH-settings-done.png,
// modal-WxH-delete-question.png, modal-WxH-delete-question-on-delete.png, modal-WxH-volume.png.
#include "gui/ProcessStateGuard.h"
#include "gui/QuietRoomProgram.h"
#include "gui/XvfbApplication.h"

#include "frame/AppDelegate.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/PropertyList.h"
#include "platform/ui/NavigationController.h"
#include "screens/monitor/VolumePopup.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/title/MainViewController.h"
#include "screens/title/TitleInfoView.h"
#include "session/AdxHistoryObject.h"
#include "settings/SettingsViewController.h"
#include "support/ToneRecording.h"

#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using guisupport::kPatience;
using guisupport::presentedOver;
using guisupport::pressKey;
using guisupport::waitFor;

namespace {

// Looks at the focus before each press, so a target that already holds it costs no key. The limit
// stops a focus chain that never reaches the target from looping for good: with most = 20, the
// loop ends after the twentieth Tab.
bool tabTo(QWidget* window, const QWidget* target, int most = 300) {
    for (int i = 0; i < most && window->focusWidget() != target; ++i)
        pressKey(window, Qt::Key_Tab);
    // Compared once more after the loop, so a target reached by the very last Tab allowed still
    // counts.
    return window->focusWidget() == target;
}

// Either pointer may be null and the answer is then false, so focusWidget(), which is null when
// nothing has the focus, can be passed straight in.
bool within(const QWidget* outer, const QWidget* w) {
    return outer && w && (outer == w || outer->isAncestorOf(w));
}

// One continuous walk: each part closes what it opened and leaves the title screen on top, which
// the next part starts from. A failed ASSERT returns from this function at once, so the screens
// after it are neither checked nor pictured.
void lookAtTheModalScreens(QSize size) {
    // Declared before the program so that it is destroyed after it.
    guisupport::ProcessStateGuard restore;
    // Begins the name of each picture, so the runs at the two sizes do not overwrite each other's:
    // 480 by 320 gives "modal-480x320", and the first picture is "modal-480x320-info-view".
    const std::string name = "modal-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    guisupport::QuietRoomProgram room;
    ASSERT_TRUE(room.open(name, 5, 41, size));
    QWidget* window = room.window;
    auto* main = room.main;
    auto* nav = room.nav;
    auto* app = room.program->appDelegate();
    // The recording (.m4a) and its summary (.his) share this stem in two different folders. Change
    // it here only, so that the two files keep the same name.
    const std::string session = "20240101-120000.000 (0-30)";
    const std::string recording = app->appDirSessionRecordings() + "/" + session + ".m4a";
    ASSERT_TRUE(testsupport::writeToneRecording(recording, 440, 30));
    {
        // The summary file is an array of strings, here with one serialised entry. Its interval of
        // 30 equals the length given to the tone recording.
        session::AdxHistoryObject history;
        history.interval = 30;
        ASSERT_TRUE(
            platform::writeStringArray(app->appDirSessionSummaries() + "/" + session + ".his", {history.serialise()}));
    }
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, static_cast<int>(kPatience * 1000));

    // The information view, opened by Space on (i).
    ASSERT_TRUE(waitFor([&] { return main->infoButton() && main->infoButton()->isVisible(); }, kPatience));
    main->infoButton()->setFocus(Qt::TabFocusReason);
    pressKey(window, Qt::Key_Space);
    // The view can exist before it has finished fading in, so the wait is for its opacity. The
    // comparison with 0.99 does not depend on the fade ending at exactly 1.
    ASSERT_TRUE(waitFor([&] { return main->infoView() && main->infoView()->opacity() > 0.99; }, kPatience));
    QPushButton* infoDone = main->infoView()->doneButton();
    EXPECT_EQ(window->focusWidget(), infoDone) << guisupport::describeWidget(window->focusWidget());
    pressKey(window, Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), infoDone) << "Tab stays inside the view";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-info-view");
    pressKey(window, Qt::Key_Escape);
    // infoView() turns null while the shrinking widget may still be a child of the title screen.
    // The focus is therefore checked straight away, and only the picture waits for the widget to
    // go.
    ASSERT_TRUE(waitFor([&] { return main->infoView() == nullptr; }, kPatience)) << "Esc closes the view";
    EXPECT_EQ(window->focusWidget(), main->infoButton()) << guisupport::describeWidget(window->focusWidget());
    // Until it has shrunk into (i).
    waitFor([&] { return !main->findChild<screens::TitleInfoView*>(); }, kPatience);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-info-closed");

    // Settings: Tab round to Done, which Return presses.
    guisupport::click(main->optionsButton());
    settings::SettingsViewController* sheet = nullptr;
    // The cast gives null while any other screen is on top, so the same expression both polls for
    // Settings and keeps the pointer once it appears.
    ASSERT_TRUE(waitFor(
        [&] { return (sheet = dynamic_cast<settings::SettingsViewController*>(presentedOver(nav))) != nullptr; },
        kPatience));
    // Tab passes over hidden widgets, so the walk to Done starts only when Done can be seen. A
    // timeout here is not reported itself; the ASSERT on tabTo catches it.
    waitFor([&] { return sheet->isVisible() && sheet->doneButton() && sheet->doneButton()->isVisible(); }, kPatience);
    ASSERT_TRUE(tabTo(window, sheet->doneButton())) << "Tab never reached Done";
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-settings-done");
    pressKey(window, Qt::Key_Return);
    // The sheet may already be destroyed here. Its pointer is only compared as an address, never
    // followed.
    ASSERT_TRUE(waitFor([&] { return presentedOver(nav) != sheet && nav->topViewController() == main; }, kPatience))
        << "Return on Done did not close Settings";

    // The recordings list: Delete asks, with the ring on Cancel; Return alone deletes nothing.
    guisupport::click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(presentedOver(main))) != nullptr; }, kPatience));
    // Not asserted, so that a list that stays empty is reported by the row count check below.
    waitFor([&] { return list->isVisible() && list->tableView()->rowCount() > 0; }, kPatience);
    ASSERT_GT(list->tableView()->rowCount(), 0) << "the session is listed";
    ASSERT_TRUE(tabTo(window, list->tableView(), 20)) << "Tab never reached the list";
    pressKey(window, Qt::Key_Down);
    // Delete needs a chosen recording, so the key is not sent until the list reports a selection.
    ASSERT_TRUE(waitFor([&] { return list->selectedFile().has_value(); }, kPatience));
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    // Opens the question and hands it back. ASSERT cannot be used in a lambda that returns a
    // value, so a question that never came is only noted here and may come back as null; each
    // caller must check for that before using it.
    auto ask = [&] {
        pressKey(window, Qt::Key_Delete);
        EXPECT_TRUE(waitFor([&] { return alerts.currentAlertView() && guisupport::alertShown(); }, kPatience));
        guisupport::settleDrawn(window);
        return alerts.currentAlertView();
    };
    auto question = ask();
    ASSERT_NE(question, nullptr);
    // The buttons are found by their role, not by a fixed position, so the check holds whatever
    // order the alert lays them in.
    EXPECT_EQ(window->focusWidget(), question->buttonAtIndex(question->cancelButtonIndex()));
    guisupport::saveScreenshot(window, name + "-delete-question");
    pressKey(window, Qt::Key_Return);
    // The recording is looked for on disk only after the alert has gone, when the answer has been
    // taken.
    ASSERT_TRUE(waitFor([&] { return alerts.alertViews().empty(); }, kPatience));
    EXPECT_TRUE(std::filesystem::exists(recording)) << "Return alone deleted the recording";
    // Relies on the row still being selected after the first question was cancelled, as nothing
    // selects it again.
    question = ask();
    ASSERT_NE(question, nullptr);
    pressKey(window, Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), question->buttonAtIndex(question->firstOtherButtonIndex()));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-delete-question-on-delete");
    // Esc is pressed with the ring on Delete: it must cancel all the same, not act on the focused
    // button.
    pressKey(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return alerts.alertViews().empty(); }, kPatience));
    EXPECT_TRUE(std::filesystem::exists(recording));
    // The next Esc is meant for the list, so it waits until the focus has come back inside it from
    // the alert.
    ASSERT_TRUE(waitFor([&] { return within(list, window->focusWidget()); }, kPatience));
    pressKey(window, Qt::Key_Escape);
    // With nothing presented over the title screen, presentedOver gives back the screen it was
    // asked about.
    ASSERT_TRUE(waitFor([&] { return presentedOver(main) == main; }, kPatience)) << "Esc closes the list";

    // The volume pop-up, as the monitoring screen shows it, over the screen on top.
    main->infoButton()->setFocus(Qt::TabFocusReason);
    // The QPointer turns null if the pop-up is deleted on closing, so the wait below accepts both
    // a deleted and a hidden one. The focus was put on (i) just before, to give it a known place
    // to return to.
    QPointer<QWidget> popup = screens::VolumePopup::showWithVolume(main, 0.8, 0.4, [](float) {});
    ASSERT_TRUE(popup);
    EXPECT_TRUE(within(popup, window->focusWidget())) << guisupport::describeWidget(window->focusWidget());
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, name + "-volume");
    pressKey(window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !popup || !popup->isVisible(); }, kPatience));
    EXPECT_EQ(window->focusWidget(), main->infoButton());

    // The shutdown is awaited while the window and program still exist, before the end of the
    // function destroys them.
    window->close();
    waitFor([&] { return room.program->isShutDown(); }, kPatience);
}

} // namespace

TEST(ModalPictures, EverySheetAndQuestionWithItsRingAtTheDefaultSize) {
    GUI_REQUIRE_XVFB();
    lookAtTheModalScreens(QSize(1024, 700));
}

TEST(ModalPictures, EverySheetAndQuestionWithItsRingAtTheSmallestSize) {
    GUI_REQUIRE_XVFB();
    lookAtTheModalScreens(QSize(480, 320));
}
