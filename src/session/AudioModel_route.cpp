// The microphone changes of a monitoring session, as the engine reports them, for its summary.

#include "session/AudioModel.h"

#include "frame/Common.h"

namespace session {

void AudioModel::audioRouteChanged(const std::string& change) {
    const std::string at = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
    std::lock_guard lock(fieldsM_);
    routeChanges_.push_back(at + " " + change);
}

std::string AudioModel::routeChangesSummaryText() const {
    std::lock_guard lock(fieldsM_);
    if (routeChanges_.empty())
        return {};
    std::string text = " Route changes: ";
    for (std::size_t i = 0; i < routeChanges_.size(); ++i)
        text += (i ? "; " : "") + routeChanges_[i];
    return text;
}

} // namespace session
