// Every alert the program builds, with its longest texts, shown in the narrowest window the
// program allows and measured in the real fonts: each button's title shows whole inside its
// button, and each button lies inside the alert and the window.

#include "AlertTestSupport.h"

#include "frame/AdxBulletinManager.h"
#include "frame/NoMicrophoneAlert.h"
#include "interface/AlertButton.h"
#include "interface/QtGeometry.h"
#include "platform/Localization.h"
#include "platform/ui/Screen.h"

#include <QFontMetricsF>
#include <QPushButton>

using interface::DLAVAlertView;
using kittest::advance;

namespace {

// The second argument names the string table to read and is not a fallback text. A call with the
// key alone reads the Localizable table.
std::string L(const char* key, const char* table = "Localizable") {
    return platform::localizedString(key, table);
}

// The rating texts are looked up by their whole English sentence, so the sentence serves as the
// key. Only the first %@ is filled in, so "Rate %@" gives "Rate Tessivon" where the table keeps
// the placeholder. A sentence without one, such as "No, Thanks", comes back as the table gives it.
std::string rating(const char* sentence) {
    std::string s = platform::localizedString(sentence, "AppiraterLocalizable");
    // The test for npos is needed because replace() throws when its position lies beyond the end
    // of the string.
    if (const auto at = s.find("%@"); at != std::string::npos)
        s.replace(at, 2, "Tessivon");
    return s;
}

// One alert as DLAVAlertView::create takes it. An empty cancel means the alert is built with no
// cancel title, which differs from a cancel button with an empty title. The name serves only to
// tell in a failure which alert it was.
struct AlertCase {
    std::string name;
    std::string title, message;
    std::optional<std::string> cancel;
    std::vector<std::string> others;
};

// The list is kept by hand: an alert missing from it is not measured, so a new alert in the
// program needs a row here. Texts are looked up at each call, in whatever language is then in
// force. Where a message has a part known only at run time (a file name, a path, an error, a
// duration), the row puts in a sample of realistic length, since that part also adds to the
// alert's height.
std::vector<AlertCase> everyAlert() {
    const std::string ok = L("OK_BUTTON_TITLE");
    // This title, message and button come from the frame code that makes the request, so a change
    // there is measured here without touching the list.
    const frame::AlertRequest noMicrophone = frame::noMicrophoneAlert();
    return {
        {"recording export",
         L("FILE_PICKER_COPY_RECORDING_TITLE", "Tessivon"),
         L("FILE_PICKER_COPY_RECORDING_MESSAGE_ALL"),
         L("CANCEL_BUTTON_TITLE"),
         {L("FILE_PICKER_COPY_TO_DOCUMENTS_BUTTON_TITLE"), L("FILE_PICKER_COPY_TO_ICLOUD_BUTTON_TITLE"),
          L("FILE_PICKER_COPY_TO_PROTECTED_BUTTON_TITLE"), L("FILE_PICKER_COPY_HELP")}},
        {"recording delete",
         L("DELETE_RECORDING_CONFIRM_TITLE"),
         L("DELETE_RECORDING_CONFIRM_MESSAGE") + "\n\n" + L("DELETE_RECORDING_CONFIRM_COPIES") +
             "\nRecording 2026-12-13 10-00 Copy Documents\n\n" + L("DELETE_RECORDING_CONFIRM_CLOUD"),
         L("CANCEL_BUTTON_TITLE"),
         {L("DELETE_RECORDING_BUTTON_TITLE")}},
        {"rating prompt",
         rating("Rate %@"),
         rating("If you enjoy using %@, would you mind taking a moment to rate it? It won't take more than a "
                "minute. Thanks for your support!"),
         rating("No, Thanks"),
         {rating("Rate %@"), rating("Remind me later")}},
        {"upgrade bulletin",
         frame::AdxBulletinManager::kUpgradeAlertTitle,
         frame::AdxBulletinManager::kUpgradeAlertMessage,
         frame::AdxBulletinManager::kUpgradeNowButton,
         {frame::AdxBulletinManager::kLaterButton}},
        {"stop monitoring", L("MONITORING_FINISH_ALERT_TITLE"), L("MONITORING_FINISH_ALERT_QUESTION"),
         L("CANCEL_BUTTON_TITLE"), {ok}},
        {"save screen capture", L("EMAIL_SCREEN_CAPTURE_SAVE_TITLE"), L("EMAIL_SCREEN_CAPTURE_SAVE_COPY"),
         L("NO_BUTTON_TITLE"), {L("YES_BUTTON_TITLE")}},
        {"sound restart", L("AUDIO_ISSUE_RESTART_ALERT_TITLE"), L("AUDIO_ISSUE_RESTART_ALERT_MESSAGE_50_FRAMES"),
         L("AUDIO_ISSUE_RESTART_ALERT_BUTTON"), {}},
        {"no microphone", noMicrophone.title, noMicrophone.message, noMicrophone.cancelButtonTitle, {}},
        {"microphone unavailable", L("MICROPHONE_UNAVAILABLE_ALERT_TITLE"),
         L("MICROPHONE_CANNOT_BE_OPENED_MESSAGE") + "\n\n(setActive failed :: the capture device is busy.)", ok, {}},
        {"monitoring problem", L("AUDIO_MONITOR_ISSUE_ALERT_TITLE"), L("AUDIO_MONITOR_ISSUE_ALERT_MESSAGE"), ok, {}},
        {"cloud unavailable", L("ICLOUD_NOT_AVAILABLE_ALERT_TITLE"), L("ICLOUD_NOT_AVAILABLE_ALERT_MESSAGE"), ok, {}},
        {"no mail program", L("SUPPORT_VIEW_TITLE"), L("NO_MAIL_PROGRAM_MESSAGE"), ok, {}},
        {"problem report", L("PROBLEM_REPORT_TITLE"),
         L("PROBLEM_REPORT_WRITTEN_MESSAGE") + "\n\n/home/owner/.local/share/Tessivon/Documents/Problem Reports/"
                                                "Problem report 2026-12-13 10-00-00.txt",
         ok, {}},
        {"voice recording incomplete", "Reprimand Recording Incomplete",
         platform::fillPlaceholders(L("VOICE_RECORDING_FILE_FAILED_MESSAGE"),
                                    {"reprimand", "No space left on device", "12.5", "600.0"}),
         std::nullopt,
         {L("VOICE_RECORDING_KEEP_BUTTON"), L("VOICE_RECORDING_RECORD_AGAIN_BUTTON")}},
        {"recorded reprimand delete", L("DELETE_REPRIMAND_CONFIRM_TITLE"), L("DELETE_REPRIMAND_CONFIRM_MESSAGE"),
         L("CANCEL_BUTTON_TITLE"), {L("DELETE_REPRIMAND_BUTTON_TITLE")}},
        {"recorded praise delete", L("DELETE_PRAISE_CONFIRM_TITLE"), L("DELETE_PRAISE_CONFIRM_MESSAGE"),
         L("CANCEL_BUTTON_TITLE"), {L("DELETE_PRAISE_BUTTON_TITLE")}},
        {"reprimand recorded over", L("RECORD_OVER_REPRIMAND_CONFIRM_TITLE"),
         L("RECORD_OVER_REPRIMAND_CONFIRM_MESSAGE"), L("CANCEL_BUTTON_TITLE"), {L("RECORD_OVER_REPRIMAND_BUTTON_TITLE")}},
        {"praise recorded over", L("RECORD_OVER_PRAISE_CONFIRM_TITLE"), L("RECORD_OVER_PRAISE_CONFIRM_MESSAGE"),
         L("CANCEL_BUTTON_TITLE"), {L("RECORD_OVER_PRAISE_BUTTON_TITLE")}},
    };
}

// Sets up the two conditions the measurements depend on: text measured with the real fonts, and a
// host window at the smallest size. The test then shows the alerts one after another in that same
// window.
class EveryAlertButtonTest : public kittest::AlertFixture {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the lines after it replace the text measurer
        // and the host window for this test.
        kittest::AlertFixture::SetUp();
        // The fonts the program draws with, in the narrowest window it allows.
        interface::Metrics::setTextMeasurer(nullptr);
        // The short side is the width and the long side the height, so the window stands upright
        // and button titles have the least room across.
        host = kittest::makeHostWindow(
            {platform::ui::Screen::kMinimumShortSide, platform::ui::Screen::kMinimumLongSide});
    }
};

// Recordings -> Export cut "Copy to the cloud folder's Documents" at both ends: a title wider
// than its alert was centred in a button too narrow for it.
TEST_F(EveryAlertButtonTest, EveryAlertButtonShowsWholeInTheNarrowestWindow) {
    // Taken once, as the window keeps its size throughout. The rectangle is in the window's own
    // coordinates and starts at 0,0, which is what the alert's frame is compared with.
    const QRect window = host->rect();
    for (const AlertCase& c : everyAlert()) {
        SCOPED_TRACE(c.name);
        auto alert = DLAVAlertView::create(c.title, c.message, nullptr, c.cancel, c.others);
        alert->show();
        // Time is moved on after show() before anything is measured, so that the frame read next
        // is that of the alert on screen and not of one still appearing.
        advance(0.25);
        const QRect panel = interface::toQRect(alert->frame());
        // A failure here ends the whole test, so the alerts after it in the list go unmeasured.
        // The checks on single buttons are expectations instead, so one run reports every button
        // that is cut.
        ASSERT_TRUE(window.contains(panel)) << "alert outside the window";
        for (int i = 0; i < alert->numberOfButtons(); ++i) {
            QPushButton* b = alert->buttonAtIndex(i);
            SCOPED_TRACE(b->text().toStdString());
            // Within the room the button keeps free at its ends.
            const double room = b->width() - 2 * interface::AlertButton::kTitleInset;
            // The title is laid out as wrapped text in a box as wide as the room and, at 1e6, in
            // effect without a bottom, so the result shows the height it really needs. With 200 of
            // room, a title 300 wide breaks into two lines, and it is the height that then
            // decides.
            const QRectF text = QFontMetricsF(b->font()).boundingRect(
                QRectF(0, 0, room, 1e6), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, b->text());
            // Wrapping breaks only between words, so this fails when a single word is wider than
            // the room.
            EXPECT_LE(text.width(), room);
            // This fails when the title needs more lines than the button is tall: three lines of
            // 20 need 60 and do not fit a button of 44.
            EXPECT_LE(text.height(), b->height());
            // A button's geometry is relative to the alert, so it is held against a rectangle of
            // the alert's size placed at 0,0 and not against the panel's place in the window.
            EXPECT_TRUE(QRect(QPoint(0, 0), panel.size()).contains(b->geometry())) << "button outside the alert " << b->geometry().x() << "," << b->width() << " in " << panel.width();
            // Moving the geometry by the alert's corner turns it into window coordinates: a button
            // at 10,50 in an alert at 20,100 lies at 30,150.
            EXPECT_TRUE(window.contains(b->geometry().translated(panel.topLeft()))) << "button outside the window";
        }
        // The index -1 stands for no button, so the alert is closed without any of its answers
        // being chosen.
        alert->dismissWithClickedButtonIndex(-1, false);
        // Gives the closed alert time to go before the next one is shown in the same window.
        advance(0.5);
    }
}

} // namespace
