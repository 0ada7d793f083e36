// The microphone changes of a monitoring session, and the stretches of sound its capture could
// not get, as the engine reports them, for its summary.

#include "session/AudioModel.h"

#include "frame/Common.h"
#include "session/SessionSummaryText.h"

namespace session {

void AudioModel::audioRouteChanged(const std::string& change) {
    const std::string at = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
    std::lock_guard lock(fieldsM_);
    routeChanges_.push_back(at + " " + change);
}

void AudioModel::audioSoundMissing(double seconds) {
    // Reported once the stretch is over: it began that long ago.
    const std::string at =
        frame::Common::getDateString(platform::Date::now().addingTimeInterval(-seconds), "HH:mm:ss");
    std::lock_guard lock(fieldsM_);
    missingSound_.push_back({at, seconds});
}

std::string AudioModel::routeChangesSummaryText() const {
    std::lock_guard lock(fieldsM_);
    return SessionSummaryText::routeChanges(routeChanges_);
}

std::string AudioModel::missingSoundSummaryText() const {
    std::lock_guard lock(fieldsM_);
    return SessionSummaryText::missingSound(missingSound_);
}

} // namespace session
