/*
 * Builds the alert from three localised texts, looked up afresh on each call, and leaves the
 * request's other fields at their defaults.
 */
#include "frame/NoMicrophoneAlert.h"

#include "platform/Localization.h"

namespace frame {

AlertRequest noMicrophoneAlert() {
    AlertRequest request;
    request.title = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
    request.message = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_MESSAGE");
    request.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
    return request;
}

} // namespace frame
