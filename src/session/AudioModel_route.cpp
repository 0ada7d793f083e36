// The microphone changes of a monitoring session, and its account of lost sound as the engine
// reports it, for the window and the summary.

#include "session/AudioModel.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Log.h"
#include "session/SessionSummaryText.h"

namespace session {

void AudioModel::audioRouteChanged(const std::string& change) {
    const std::string at = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
    std::lock_guard lock(fieldsM_);
    routeChanges_.push_back(at + " " + change);
}

void AudioModel::audioSoundMissing(double seconds, platform::audio::LostSoundCause cause) {
    // Reported once the stretch is over: it began that long ago.
    const std::string at =
        frame::Common::getDateString(platform::Date::now().addingTimeInterval(-seconds), "HH:mm:ss");
    std::string line;
    {
        std::lock_guard lock(fieldsM_);
        lostSound_.addMissing(at, seconds, cause);
        line = lostSound_.latestLine();
    }
    ADX_LOG("%s", line.c_str());
    // The window says it as it says the session's other news.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioModelNotificationStatusMessage),
                                                       line);
}

void AudioModel::audioNotAnalysed(double seconds) {
    const std::string at =
        frame::Common::getDateString(platform::Date::now().addingTimeInterval(-seconds), "HH:mm:ss");
    std::string line;
    {
        std::lock_guard lock(fieldsM_);
        lostSound_.addNotAnalysed(at, seconds);
        line = lostSound_.notAnalysedText();
    }
    ADX_LOG("%s", line.c_str());
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioModelNotificationStatusMessage),
                                                       line);
}

std::string AudioModel::routeChangesSummaryText() const {
    std::lock_guard lock(fieldsM_);
    return SessionSummaryText::routeChanges(routeChanges_);
}

std::string AudioModel::missingSoundSummaryText() const {
    std::lock_guard lock(fieldsM_);
    return lostSound_.summaryText();
}

LostSoundAccount AudioModel::lostSoundAccount() const {
    std::lock_guard lock(fieldsM_);
    return lostSound_;
}

} // namespace session
