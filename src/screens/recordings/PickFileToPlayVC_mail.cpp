// The recordings list: mailing a cloud copy as links. The cloud folder's links are file://
// paths of the copy in the shared folder (there is no publishing service); a copy in the
// cloud folder's Documents goes to the desktop's mail composer, a protected copy to the relay
// composer once it is plugged in (Services::protectedComposer).

#include "screens/recordings/PickFileToPlayVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/BuildSettings.h"
#include "frame/Common.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "remote/AIXiCloudManager.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/recordings/DesktopMailComposer.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxLocationMonitoringManager.h"

#include <QToolButton>

namespace screens {

using namespace recordings;
using platform::localizedString;

namespace {

// The session's start (its history's first line) and length (its last line); each nullopt
// when the history is missing, empty or unreadable.
struct SessionTimes {
    std::optional<platform::Date> start;
    std::optional<double> length;
};
// Start and length fail separately: a first line that can't be read leaves the start empty, and
// the last line is still tried for the length. A history of one line serves as both first and
// last.
SessionTimes sessionTimes(const session::AdxSessionRecordingFileInfo& original) {
    SessionTimes times;
    if (!original.summaryPath || !original.baseFilenameSansExt)
        return times;
    const auto lines =
        platform::readStringArray(*original.summaryPath + "/" + *original.baseFilenameSansExt + ".his");
    if (!lines || lines->empty())
        return times;
    if (const auto first = session::AdxHistoryObject::deserialise(lines->front(), 0))
        times.start = first->startTimeStamp;
    // The second argument is the line's index in the history: of five lines, the last is read with
    // 4, as the first is read with 0.
    const auto last = session::AdxHistoryObject::deserialise(lines->back(), static_cast<std::int32_t>(lines->size() - 1));
    if (!last)
        return times;
    ADX_LOG("Created: %s\tRecording Start: %s", original.baseFilenameSansExt->c_str(),
            last->startTimeStamp ? frame::Common::getMediumDateAndLongTimeString(*last->startTimeStamp).c_str() : "");
    // The last line's place in the recording plus its own interval: a line at 90 with an interval
    // of 10 gives a length of 100.
    times.length = last->startTimeIntoRecording + last->interval;
    return times;
}

// Stands for the help page in a body formatted without one; its paragraph is then taken out.
constexpr const char* kAbsentPage = "\x1Fno-help-page\x1F";

// `body` without the paragraph that holds `marker` (the marker alone when no paragraph holds it).
std::string withoutParagraphHolding(std::string body, const std::string& marker) {
    const auto at = body.find(marker);
    if (at == std::string::npos)
        return body;
    // The nearest opening before the marker; searching for "<p" without its bracket also finds a
    // paragraph tag that has attributes.
    const auto open = body.rfind("<p", at);
    const auto close = body.find("</p>", at);
    // When a paragraph closes between that opening and the marker, the marker stands outside it.
    // In "<p>a</p>X<p>b</p>" the opening is at 0, the close before X at 4, so only X is taken out
    // and both paragraphs stay.
    const auto closedBefore = body.rfind("</p>", at);
    if (open == std::string::npos || close == std::string::npos || (closedBefore != std::string::npos && closedBefore > open))
        return body.erase(at, marker.size());
    // The 4 is the length of "</p>", so that the closing tag goes too: in "<p>a</p><p>X</p>" eight
    // characters are erased from position 8.
    return body.erase(open, close + 4 - open);
}

} // namespace

// A page given in the services wins even when it is empty, and mailTextsFor then leaves the help
// paragraph out; the build's own address serves only when none was given.
std::string PickFileToPlayVC::protectedEmailHelpPage() const {
    return services_.helpPage ? *services_.helpPage : frame::BuildSettings::protectedEmailHelpURL();
}

// Gives nullopt for a name that is not in the inventory. For a file that is no cloud copy, or with
// no cloud at hand, only the kind is filled in. Otherwise it collects the links, then formats the
// subject and the body.
std::optional<PickFileToPlayVC::MailTexts> PickFileToPlayVC::mailTextsFor(const std::string& name) const {
    const auto it = inventory_.find(name);
    if (it == inventory_.end())
        return std::nullopt;
    const session::AdxSessionRecordingFileInfo& entry = it->second;
    MailTexts texts;
    texts.kind = copyKind(name, locationOf(entry));
    if (texts.kind == CopyKind::Neither || !isCloudAvailable())
        return texts;
    const bool privacy = texts.kind == CopyKind::Protected;
    const auto folder = privacy ? AIXiCloudManager::SubFolder::inPrivate() : AIXiCloudManager::SubFolder::inDocuments();

    // The history and the location fixes are read through the original session's entry, not the
    // copy's. When the original is not listed, the times stay empty: the duration shows as dashes
    // and the date falls back to the copy's own.
    const std::string original = originalName(name);
    const auto originalEntry = inventory_.find(original);
    const SessionTimes times = originalEntry != inventory_.end() ? sessionTimes(originalEntry->second) : SessionTimes{};
    const std::optional<double> length = times.length;
    // An unknown length is 0 here, though the mail's text shows it as dashes.
    texts.lengthSeconds = length.value_or(0);
    const std::string duration = length ? durationText(*length) : std::string("--:--:--");

    std::optional<platform::Date> validTo;
    AIXiCloudManager& cloud = *services_.cloud;
    // Only this call asks for an expiry, so the date in the mail is the recording's, whatever else
    // is linked. Here and below, a link that can't be had becomes an empty string.
    texts.recordingLink = cloud.getURLForPublishingItem(name + ".m4a", folder, &validTo).value_or("");
    if (entry.hasSnapshot)
        texts.snapshotLink = cloud.getURLForPublishingItem(name + ".jpg", folder, nullptr).value_or("");
    // The track is looked for only with a protected copy, so an ordinary mail carries neither its
    // link nor the location addendum.
    if (privacy && cloud.doesFileExistInStore(name + ".gpx", folder))
        texts.trackLink = cloud.getURLForPublishingItem(name + ".gpx", folder, nullptr).value_or("");

    // The session's own time, not the copy's: the copy was made later.
    const std::string created =
        frame::Common::getMediumDateAndLongTimeString(times.start ? times.start : entry.creationDate);
    // A file in the shared folder has no expiry: its link lasts as long as the copy.
    const std::string validUntil = validTo ? frame::Common::getMediumDateAndLongTimeString(validTo)
                                           : localizedString("FILE_PICKER_EMAIL_LINK_LASTS_WITH_COPY", "Tessivon");
    // A snapshot whose link could not be made counts as none. The two wordings take argument lists
    // of different length, so a text and its list must be changed together.
    const bool snapshot = entry.hasSnapshot && !texts.snapshotLink.empty();
    if (!privacy) {
        texts.subject = formatText(localizedString("FILE_PICKER_EMAIL_RECORDING_SUBJECT", "Tessivon"), {created, duration});
        texts.body = snapshot
                         ? formatText(localizedString("FILE_PICKER_EMAIL_RECORDING_HTML_MESSAGE_WITH_SNAPSHOT", "Tessivon"),
                                      {created, duration, texts.recordingLink, texts.snapshotLink, validUntil})
                         : formatText(localizedString("FILE_PICKER_EMAIL_RECORDING_HTML_MESSAGE_WITH_NO_SNAPSHOT", "Tessivon"),
                                      {created, duration, texts.recordingLink, validUntil});
        return texts;
    }
    texts.subject = formatText(localizedString("FILE_PICKER_EMAIL_PROTECTED_SUBJECT", "Tessivon"), {created, duration});
    const std::string page = protectedEmailHelpPage();
    // The marker goes through the formatting in the page's place, so that its paragraph can be
    // found afterwards wherever the translated text has put it.
    const std::string help = page.empty() ? std::string(kAbsentPage) : page;
    texts.body = snapshot
                     ? formatText(localizedString("FILE_PICKER_EMAIL_PROTECTED_HTML_MESSAGE_WITH_SNAPSHOT", "Tessivon"),
                                  {created, duration, texts.recordingLink, texts.snapshotLink, validUntil, help})
                     : formatText(localizedString("FILE_PICKER_EMAIL_PROTECTED_HTML_MESSAGE_WITH_NO_SNAPSHOT", "Tessivon"),
                                  {created, duration, texts.recordingLink, validUntil, help});
    if (page.empty())
        texts.body = withoutParagraphHolding(texts.body, kAbsentPage);
    // The fixes come from the original's .sob file, so a track link alone is not enough: the
    // original must be listed and have a summary path. With no fixes the body stays as it is.
    if (!texts.trackLink.empty() && originalEntry != inventory_.end() && originalEntry->second.summaryPath) {
        const auto fixes = RecordingFileOperations::locationFixes(*originalEntry->second.summaryPath + "/" + original +
                                                                  ".sob");
        if (!fixes.empty()) {
            const auto summary = session::AdxLocationMonitoringManager::sharedInstance().analyseLocationArray(fixes);
            // A figure the analysis did not give is written as 0. The return type is spelled out
            // because the two branches must end as the one argument type that the list takes.
            const auto value = [&](std::string_view key) -> FormatArgument {
                const auto v = summary.find(key);
                return v == summary.end() ? 0.0 : v->second;
            };
            using M = session::AdxLocationMonitoringManager;
            // Nine arguments from six figures and the link: the average latitude and longitude are
            // each passed twice.
            const std::string addendum =
                formatText(localizedString("FILE_PICKER_EMAIL_PROTECTED_HTML_MESSAGE_LOCATION_ADDENDUM", "Tessivon"),
                           {value(M::kAverageLatitudeKey), value(M::kAverageLongitudeKey), value(M::kAverageLatitudeKey),
                            value(M::kAverageLongitudeKey), value(M::kPercentOfObservationsWithinAverageLocation),
                            value(M::kMaxDistanceMovedKey), value(M::kAverageHorizontalAccuracyKey),
                            value(M::kMinimumHorizontalAccuracyKey), texts.trackLink});
            texts.body = insertLocationAddendum(texts.body, addendum);
        }
    }
    return texts;
}

void PickFileToPlayVC::mailAction() {
    // Both are needed: deselecting a row resets selectedRow_ but leaves selectedFile_ as it was.
    if (!selectedRow_ || !selectedFile_)
        return;
    // Disabled at once, so that a second press during the delay can't start a second mail.
    setMailEnabled(false);
    startActivityInRow(*selectedRow_);
    // The screen may be gone when the delay ends; the weak pointer is tested before `this` is
    // used. The name is copied too, as the selection can change meanwhile.
    std::weak_ptr<int> alive = life_;
    const std::string name = *selectedFile_;
    platform::dispatch::afterMain(kWorkDelay, [this, alive, name] {
        if (!alive.expired())
            mailActionImplementation(name);
    });
}

// Each way out that fails goes through mailFinished, which stops the spinner and clears the
// choice. Once a relay composer is on the screen, actionsCompletedFor does that instead.
void PickFileToPlayVC::mailActionImplementation(const std::string& name) {
    ADX_LOG("Selected File: %s", name.c_str());
    const auto texts = mailTextsFor(name);
    // The name is looked up anew here, after the delay, so a session that has left the inventory
    // since the press ends here as well.
    if (!texts || texts->kind == CopyKind::Neither) {
        ADX_FAIL("Logic error");
        mailFinished(false, localizedString("FILE_PICKER_EMAIL_NOT_A_CLOUD_COPY"));
        return;
    }
    if (texts->kind == CopyKind::ICloudDrive) {
        // Asked before composing, so that a desktop without a mail program gets a message of its
        // own.
        if (!mailComposer_->canSendMail()) {
            mailFinished(false, localizedString("FILE_PICKER_EMAIL_NO_MAIL_PROGRAM"));
            return;
        }
        // The composer may answer after the screen has closed, so its callback makes the same test
        // as the delayed call.
        std::weak_ptr<int> alive = life_;
        mailComposer_->compose({texts->subject, texts->body}, [this, alive](bool handedOver, const std::string& error) {
            if (!alive.expired())
                mailFinished(handedOver, error);
        });
        return;
    }
    // A protected copy goes through the relay composer.
    platform::ui::ViewController* composer =
        services_.protectedComposer ? services_.protectedComposer(texts->subject, texts->body, this) : nullptr;
    // Null either because no composer is plugged in or because the one plugged in gave none; both
    // are told to the user in the same words.
    if (!composer) {
        mailFinished(false, localizedString("FILE_PICKER_EMAIL_PROTECTED_UNAVAILABLE"));
        return;
    }
    modalTransitionStyle = kTransitionCoverVertical;
    composer->modalPresentationStyle = kPresentationOverCurrentContext;
    presentViewController(composer, true);
}

void PickFileToPlayVC::mailFinished(bool handedOver, const std::string& error) {
    if (handedOver)
        ADX_LOG("The mail was handed to the mail program.");
    else
        ADX_LOG("Mail failed: %s", error.c_str());
    // The list is put back to rest before the message is shown, so that the row is neither busy
    // nor chosen behind it.
    stopActivity();
    deselectAnyPreviouslySelectedRow();
    if (!handedOver)
        showMessage(localizedString("FILE_PICKER_EMAIL_FAILED_TITLE"), error);
}

void PickFileToPlayVC::actionsCompletedFor(QObject* sender, const std::any&) {
    stopActivity();
    // Dismisses only what is still presented; the spinner and the choice are cleared either way.
    if (presentedViewController())
        dismissViewControllerAnimated(true);
    deselectAnyPreviouslySelectedRow();
}

} // namespace screens
