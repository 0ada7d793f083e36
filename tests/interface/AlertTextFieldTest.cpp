// Text input in alerts: the styles' fields, which field takes the keyboard, the Return key,
// the done button's state, and the alert moving above an on-screen keyboard.

#include "AlertTestSupport.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/KeyboardNotifications.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

using interface::DLAVAlertView;
using kittest::advance;
using kittest::RecordingDelegate;
using Strings = std::vector<std::string>;

namespace {

// Drives alerts with text fields through the fixture's manual clock and reads back focus, button
// state and recorded delegate events. Most tests create an alert, pick a style, show it and
// advance 0.25 s so the show animation ends before focus is checked. Return goes straight to a
// field as a key event, while keyboard frames arrive as posted notifications.
class AlertTextFieldTest : public kittest::AlertFixture {
protected:
    // sendEvent delivers the press before returning and leaves ownership with the caller, so a
    // stack event is enough. It names the field directly, so the result doesn't depend on which
    // window is active.
    static void pressReturn(QLineEdit* field) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    }
};

TEST_F(AlertTextFieldTest, PlainInputReturnPressesTheDoneButton) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Name", "", &d, "Cancel", {"Save"});
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStylePlainTextInput);
    ASSERT_EQ(alert->numberOfTextFields(), 1);
    EXPECT_EQ(alert->lineFrames().size(), 3u); // one for the field, two for the buttons
    alert->show();
    advance(0.25);
    EXPECT_EQ(alert->firstResponderIndex(), 0);
    EXPECT_TRUE(alert->isObservingKeyboard());
    alert->textFieldAtIndex(0)->setText("Rex");
    pressReturn(alert->textFieldAtIndex(0));
    // Cancel takes index 0, so Save is 1. The click is still the last event because the dismissal
    // steps need the clock to advance.
    EXPECT_EQ(d.events.back(), "clicked:1");
}

TEST_F(AlertTextFieldTest, LoginMovesFromUsernameToPasswordAndWaitsForBothTexts) {
    RecordingDelegate d;
    // Having any value here makes the delegate return the alert's own suggestion; unset, it
    // returns no answer.
    d.enableButtons = true;
    auto alert = DLAVAlertView::create("Server", "", &d, "Cancel", {"Log in"});
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStyleLoginAndPasswordInput);
    ASSERT_EQ(alert->numberOfTextFields(), 2);
    EXPECT_EQ(alert->textFieldAtIndex(0)->placeholderText(), "Username");
    EXPECT_EQ(alert->textFieldAtIndex(1)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(alert->returnKeyTypeOfTextFieldAtIndex(0), DLAVAlertView::ReturnKey::Next);
    alert->show();
    advance(0.25);
    QPushButton* done = alert->buttonAtIndex(1);
    EXPECT_FALSE(done->isEnabled());
    // One filled field out of two is not enough: "owner" with an empty password keeps the button
    // disabled.
    alert->textFieldAtIndex(0)->setText("owner");
    EXPECT_FALSE(done->isEnabled());
    pressReturn(alert->textFieldAtIndex(0));
    EXPECT_EQ(alert->firstResponderIndex(), 1);
    // Searches the whole record, since Return in the first field must only move the focus and
    // never click.
    EXPECT_TRUE(std::find(d.events.begin(), d.events.end(), "clicked:1") == d.events.end());
    alert->textFieldAtIndex(1)->setText("secret");
    EXPECT_TRUE(done->isEnabled());
    pressReturn(alert->textFieldAtIndex(1));
    EXPECT_EQ(d.events.back(), "clicked:1");
}

TEST_F(AlertTextFieldTest, WithoutADoneButtonReturnOnlyClosesTheKeyboard) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Code", "", &d, "Close", {});
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStyleSecureTextInput);
    // The lone button is a cancel button titled "Close", so no index counts as done.
    EXPECT_EQ(alert->doneButtonIndex(), -1);
    alert->show();
    advance(0.25);
    EXPECT_TRUE(alert->buttonAtIndex(0)->isEnabled());
    pressReturn(alert->textFieldAtIndex(0));
    EXPECT_EQ(alert->firstResponderIndex(), -1);
    // The full list is compared, so a click or dismissal caused by Return would fail here.
    EXPECT_EQ(d.events, (Strings{"willPresent", "didPresent"}));
}

TEST_F(AlertTextFieldTest, DefaultStyleRemovesEveryField) {
    auto alert = DLAVAlertView::create("Fields", "", nullptr, "OK", {});
    alert->addTextFieldWithText("mine", "");
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStyleLoginAndPasswordInput);
    EXPECT_EQ(alert->numberOfTextFields(), 2); // the caller's field was replaced
    // Empty text at index 0 shows that "mine" did not survive as one of the two fields.
    EXPECT_EQ(alert->textFieldTextAtIndex(0), "");
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStyleDefault);
    EXPECT_EQ(alert->numberOfTextFields(), 0);
    // The one remaining line belongs to the OK button.
    EXPECT_EQ(alert->lineFrames().size(), 1u);
    EXPECT_FALSE(alert->isObservingKeyboard());
}

TEST_F(AlertTextFieldTest, AFieldAddedToAShownAlertTakesTheKeyboardOnlyIfItIsTheFirst) {
    auto alert = DLAVAlertView::create("Add", "", nullptr, "OK", {});
    alert->show();
    advance(0.25);
    alert->addTextFieldWithText("", "first");
    // Focus is checked without advancing the clock, so the field must take it during the call that
    // adds it.
    EXPECT_EQ(alert->firstResponderIndex(), 0);
    alert->addTextFieldWithText("", "second");
    EXPECT_EQ(alert->firstResponderIndex(), 0);
}

TEST_F(AlertTextFieldTest, TheAlertRisesAboveTheKeyboardAndStaysUntilNextFitted) {
    auto alert = DLAVAlertView::create("Keyboard", "", nullptr, "Cancel", {"OK"});
    alert->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStylePlainTextInput);
    alert->show();
    advance(0.25);
    EXPECT_DOUBLE_EQ(alert->frame().midY(), 384);
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ui::KeyboardFrameChange change;
    // The keyboard covers y 468 to 768 of the 768-high host, leaving 468 above it; the alert's
    // centre moves from 384 to 468 / 2 = 234.
    change.endFrame = {0, 468, 1024, 300};
    center.post(std::string(platform::ui::kKeyboardWillChangeFrameNotification), change);
    EXPECT_DOUBLE_EQ(alert->keyboardHeight(), 300);
    EXPECT_DOUBLE_EQ(alert->frame().midY(), 234);
    center.post(std::string(platform::ui::kKeyboardWillHideNotification), platform::ui::KeyboardFrameChange{});
    EXPECT_DOUBLE_EQ(alert->keyboardHeight(), 0);
    // Hiding resets the height at once but leaves the frame alone; only the next fitting centres
    // the alert again.
    EXPECT_DOUBLE_EQ(alert->frame().midY(), 234);
    alert->updateFrameWithAnimationOfDuration(0);
    EXPECT_DOUBLE_EQ(alert->frame().midY(), 384);
}

TEST_F(AlertTextFieldTest, ACoveredAlertLetsGoOfTheKeyboardAndTakesItBack) {
    auto lower = DLAVAlertView::create("Lower", "", nullptr, "OK", {});
    lower->setAlertViewStyle(DLAVAlertView::DLAVAlertViewStylePlainTextInput);
    lower->show();
    advance(0.25);
    // This alert has no text field, so the lower one loses focus through being covered, not to a
    // rival field.
    auto upper = DLAVAlertView::create("Upper", "", nullptr, "OK", {});
    upper->show();
    advance(0.25);
    EXPECT_EQ(lower->firstResponderIndex(), -1);
    EXPECT_FALSE(lower->isObservingKeyboard());
    upper->dismissWithClickedButtonIndex(0, true);
    // Long enough for the upper alert's dismissal and then the lower one's repeated show
    // animation.
    advance(0.7);
    EXPECT_EQ(lower->firstResponderIndex(), 0);
    EXPECT_TRUE(lower->isObservingKeyboard());
}

} // namespace
