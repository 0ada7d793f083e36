// The recordings list's copies for mail and the cloud: a protected copy and its links, a cloud
// documents copy handed to the desktop's composer, a copy the cloud refuses, one list rebuilt
// once across instances, and a mail without history or without a composer.

#include "screens/recordings/PickFileToPlayVC.h"

#include "RecordingsScreenFixture.h"
#include "RecordingsTestSupport.h"
#include "frame/Common.h"
#include "platform/Localization.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "screens/recordings/DesktopMailComposer.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

using namespace screens;
using namespace screens::recordings;
using rectest::bare;
using rectest::exists;
using rectest::kHelpPage;
using rectest::MailDouble;
using rectest::RecordingsScreen;

namespace {

// Copies append " - pCopy" or " - iCopy" to this stem, and each file of a session adds its own
// extension. The brackets are not where a mail's length comes from: that is read from the history.
const std::string A = "20240101-120000.000 (0-02)";

} // namespace

TEST_F(RecordingsScreen, AProtectedCopyCarriesTheTrackAndMailsItsLinksWithTheLocation) {
    rectest::SessionSpec spec;
    // The positions give the session its track: without them there would be no gpx to find in the
    // cloud and no location for the mail to end with.
    spec.fixes = rectest::threeFixes();
    rectest::makeSession(folders, A, spec);
    std::string subject, body;
    // Keeps the texts in the locals above and returns a plain controller for the screen to show.
    // That controller never reports back, so the test later calls actionsCompletedFor itself.
    services.protectedComposer = [&](const std::string& s, const std::string& b,
                                     interface::ModalViewControllerDelegate*) -> platform::ui::ViewController* {
        subject = s;
        body = b;
        return new platform::ui::ViewController;
    };
    open(/*withCloud=*/true);
    ASSERT_TRUE(screen->isCloudAvailable());
    screen->selectRow(rowOf(A));
    screen->exportAction();
    frame::AlertRequest choices = alerts->last();
    ASSERT_EQ(choices.otherButtonTitles.size(), 4u); // Documents, cloud Documents, protected, Help
    // Button indexes count the other buttons from 1, in the order of their titles: 2 makes the
    // cloud Documents copy (" - iCopy") and 3 the protected one (" - pCopy").
    choices.clicked(3);
    const std::string copy = A + " - pCopy";
    // The copy is made in the background. The track and the recording are read below with no wait
    // of their own, so they must be in place by the time the picture is.
    ASSERT_TRUE(rectest::waitUntil([&] { return exists(cloud->privateArea() + "/" + copy + ".jpg"); }));
    const std::string gpx = rectest::readFile(cloud->privateArea() + "/" + copy + ".gpx");
    EXPECT_NE(gpx.find("version=\"1.1\""), std::string::npos);
    EXPECT_NE(gpx.find("51.5001"), std::string::npos);
    // The content still names A, not the copy: the recording's bytes were carried over unchanged
    // under the new name.
    EXPECT_EQ(rectest::readFile(cloud->privateArea() + "/" + copy + ".m4a"), "recording of " + A);
    EXPECT_FALSE(exists(rec(copy + ".m4a")));     // the temporary copy went into the cloud
    EXPECT_FALSE(exists(sum(copy + ".gpx")));      // so did the track
    EXPECT_TRUE(model.ubiquitousFilesAdded().count(copy));

    // The cloud's list change brings the copy's row.
    ASSERT_TRUE(rectest::waitUntil([&] {
        // The update is asked for again on each try, because the row can appear only once the
        // cloud's listing holds the copy; until then rowOf gives -1.
        screen->iCloudURLsHaveBeenUpdated();
        return rowOf(copy) >= 0;
    }));
    screen->selectRow(rowOf(copy));
    // A protected copy can be chosen and mailed, but Done stays disabled for it.
    EXPECT_FALSE(screen->doneButton()->isEnabled());
    ASSERT_TRUE(screen->mailButton()->isEnabled());
    screen->mailAction();
    // The composer above sets the subject before the body, so a body that is not empty means both
    // texts are ready.
    ASSERT_TRUE(rectest::waitUntil([&] { return !body.empty(); }));
    EXPECT_NE(subject.find("00:02:05"), std::string::npos) << subject;
    // The session's time, from its history, not the time the copy was made.
    EXPECT_NE(subject.find(frame::Common::getMediumDateAndLongTimeString(
                  platform::Date::fromSecondsSince1970(1700000000.0))),
              std::string::npos)
        << subject;
    EXPECT_NE(body.find("file://"), std::string::npos);
    // The link is percent-encoded, so the spaces in the copy's name are not plain in the body; it
    // is decoded before the name is looked for.
    EXPECT_NE(QUrl::fromPercentEncoding(QByteArray::fromStdString(body)).toStdString().find(copy + ".gpx"),
              std::string::npos);
    const std::size_t validUntil = body.find("valid until");
    const std::size_t location = body.find("Location:");
    ASSERT_NE(location, std::string::npos) << body;
    // A body without "valid until" fails here too, since npos is greater than any position. The
    // location is asserted first because npos on that side would let the comparison pass.
    EXPECT_LT(validUntil, location);
    EXPECT_NE(body.find("51.500100"), std::string::npos) << body;
    // Plays the composer's closing report: the spinner goes and the row is let go, which leaves
    // the screen ready for another choice.
    screen->actionsCompletedFor(nullptr, {});
    EXPECT_EQ(screen->activityView(), nullptr);
    EXPECT_FALSE(screen->selectedRow().has_value());
}

TEST_F(RecordingsScreen, ACloudDocumentsCopyIsMailedThroughTheDesktopComposer) {
    rectest::makeSession(folders, A, bare(2));
    open(/*withCloud=*/true);
    screen->selectRow(rowOf(A));
    screen->exportAction();
    alerts->last().clicked(2);
    const std::string copy = A + " - iCopy";
    ASSERT_TRUE(rectest::waitUntil([&] {
        screen->iCloudURLsHaveBeenUpdated();
        return rowOf(copy) >= 0;
    })) << ::testing::PrintToString(rectest::listing(cloud->root)) << " "
        << ::testing::PrintToString(rectest::listing(folders.root()));
    // Without a protected composer a protected copy would not be mailable; this one is.
    screen->selectRow(rowOf(copy));
    ASSERT_TRUE(screen->mailButton()->isEnabled());
    screen->mailAction();
    ASSERT_TRUE(rectest::waitUntil([&] { return !mail->messages.empty(); }));
    EXPECT_NE(mail->messages[0].subject.find("00:02:05"), std::string::npos);
    EXPECT_NE(QUrl::fromPercentEncoding(QByteArray::fromStdString(mail->messages[0].body))
                  .toStdString()
                  .find("file://" + cloud->documents() + "/" + copy + ".m4a"),
              std::string::npos)
        << mail->messages[0].body;
    EXPECT_EQ(mail->messages[0].body.find("Summary picture"), std::string::npos);
    EXPECT_EQ(screen->activityView(), nullptr);

    // A mail program that fails stops the spinner and tells the owner.
    mail->handOver = false;
    // The message is recorded even when the hand-over fails, so two messages mean the second mail
    // was tried. The alert is checked without a further wait, so the failure has to be reported by
    // then.
    screen->selectRow(rowOf(copy));
    screen->mailAction();
    ASSERT_TRUE(rectest::waitUntil([&] { return mail->messages.size() == 2; }));
    EXPECT_EQ(screen->activityView(), nullptr);
    EXPECT_EQ(alerts->count(), 2u); // the export choices, then the failure

    // Deleting the original takes the cloud copy too.
    screen->enterTrashMode();
    // This only asks; nothing is deleted until button 1 is clicked. The question has its own words
    // when a cloud copy goes as well.
    screen->commitDeleteForRow(rowOf(A));
    EXPECT_NE(alerts->last().message.find(platform::localizedString("DELETE_RECORDING_CONFIRM_CLOUD")),
              std::string::npos);
    alerts->last().clicked(1);
    EXPECT_TRUE(rectest::waitUntil([&] { return !exists(cloud->documents() + "/" + copy + ".m4a"); }));
    EXPECT_EQ(rowOf(copy), -1);
}

TEST_F(RecordingsScreen, ACopyTheCloudRefusesLeavesNoTemporaryFileAndIsForgotten) {
    rectest::makeSession(folders, A);
    open(/*withCloud=*/true);
    // A file of that name reached the cloud folder after the list was read.
    const std::string copy = A + " - iCopy";
    rectest::writeFile(cloud->documents() + "/" + copy + ".m4a", "someone else's");
    screen->selectRow(rowOf(A));
    screen->exportAction();
    alerts->last().clicked(2);
    // The first alert is the export choices, the second the refusal.
    ASSERT_TRUE(rectest::waitUntil([&] { return alerts->count() == 2; }));
    EXPECT_NE(alerts->last().message.find("Copy to iCloud Drive failed"), std::string::npos);
    EXPECT_EQ(rectest::readFile(cloud->documents() + "/" + copy + ".m4a"), "someone else's");
    // The copy is first made beside the original under its new name, then moved to the cloud; a
    // refused move must clear away both the recording and the picture.
    EXPECT_FALSE(exists(rec(copy + ".m4a")));
    EXPECT_FALSE(exists(rec(copy + ".jpg")));
    EXPECT_EQ(model.ubiquitousFilesAdded().count(copy), 0u);
    EXPECT_EQ(screen->activityView(), nullptr);
}

TEST_F(RecordingsScreen, TheSameCloudListRebuildsTheListOnceAcrossInstances) {
    rectest::makeSession(folders, A);
    open(/*withCloud=*/true);
    rectest::writeFile(cloud->documents() + "/" + A + " - iCopy.m4a");
    // The listing must have taken in the new file first: the update below is called once, not
    // repeated in a wait, and would otherwise see the old list.
    ASSERT_TRUE(cloud->waitForListing(1));
    screen->iCloudURLsHaveBeenUpdated(); // a new list: rebuilt, the copy shows
    EXPECT_GE(rowOf(A + " - iCopy"), 0);
    // A rebuild lets the chosen row go; the same list again does not rebuild.
    screen->selectRow(rowOf(A));
    screen->iCloudURLsHaveBeenUpdated();
    // The choice is the witness: a rebuild would have cleared it, so A still being chosen shows
    // that the second call did nothing.
    EXPECT_EQ(screen->selectedFile(), A);

    // A second screen on the same services meets a cloud list the first has already shown. Its
    // choice survives the update, so what was last seen is remembered beyond a single screen.
    PickFileToPlayVC second(services, host.get());
    second.loadViewIfNeeded();
    second.selectRow(0);
    ASSERT_TRUE(second.selectedFile().has_value());
    second.iCloudURLsHaveBeenUpdated();
    EXPECT_TRUE(second.selectedFile().has_value());
}

TEST_F(RecordingsScreen, AMailWithoutHistoryHasNoLengthAndAMissingComposerIsTold) {
    rectest::makeSession(folders, A, bare(2));
    open(true);
    screen->selectRow(rowOf(A));
    screen->exportAction();
    alerts->last().clicked(2);
    ASSERT_TRUE(rectest::waitUntil([&] {
        screen->iCloudURLsHaveBeenUpdated();
        return rowOf(A + " - iCopy") >= 0;
    }));
    // Removed only after the copy exists. The copy's mail looks for the history under the
    // original's name, so this alone turns the length into dashes, while the texts are still made.
    std::filesystem::remove(sum(A + ".his"));
    const auto texts = screen->mailTextsFor(A + " - iCopy");
    ASSERT_TRUE(texts.has_value());
    EXPECT_NE(texts->subject.find("--:--:--"), std::string::npos) << texts->subject;

    mail->available = false;
    screen->selectRow(rowOf(A + " - iCopy"));
    screen->mailAction();
    ASSERT_TRUE(rectest::waitUntil([&] { return alerts->count() == 2; }));
    EXPECT_EQ(screen->activityView(), nullptr);
}

TEST(DesktopMailComposer, HandsSubjectAndBodyToXdgEmailAndReportsItsFailure) {
    rectest::ensureApplication();
    const std::string bin = testsupport::makeTempDir("bin");
    const std::string record = bin + "/args.txt";
    // A small script in place of the real xdg-email: it writes each argument on a line of its own
    // and exits with XDG_EMAIL_STATUS, or 0 when that is unset.
    rectest::writeFile(bin + "/xdg-email", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                               "'\nexit ${XDG_EMAIL_STATUS:-0}\n");
    std::filesystem::permissions(bin + "/xdg-email", std::filesystem::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    DesktopMailComposer composer;
    EXPECT_TRUE(composer.canSendMail());
    std::optional<std::pair<bool, std::string>> result;
    composer.compose({"Recording of today (00:02:05)", "Recording: file:///c/a b.m4a\n"},
                     [&](bool ok, const std::string& error) { result = {ok, error}; });
    ASSERT_TRUE(rectest::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->first) << result->second;
    // Five arguments in this order. The two newlines at the end are the body's own and the one the
    // script prints after every argument.
    EXPECT_EQ(rectest::readFile(record),
              "--utf8\n--subject\nRecording of today (00:02:05)\n--body\nRecording: file:///c/a b.m4a\n\n");

    setenv("XDG_EMAIL_STATUS", "3", 1);
    // Emptied first, or the wait below would end at once on the earlier success.
    result.reset();
    composer.compose({"s", "b"}, [&](bool ok, const std::string& error) { result = {ok, error}; });
    ASSERT_TRUE(rectest::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    unsetenv("XDG_EMAIL_STATUS");

    DesktopMailComposer missing("tessivon-no-such-mail-program");
    EXPECT_FALSE(missing.canSendMail());
    result.reset();
    missing.compose({"s", "b"}, [&](bool ok, const std::string& error) { result = {ok, error}; });
    // No wait here: when the program cannot be found, the callback has to run before compose
    // returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->first);
    setenv("PATH", oldPath.c_str(), 1);
}
