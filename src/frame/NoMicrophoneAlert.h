#pragma once
// The one alert for a machine that offers nothing to listen with. It is shown at launch (the
// title screen asks for the microphone as it loads) and again when Monitor cannot open a
// capture device; both places use this one text, so the owner reads the same account of what
// is missing and what to do wherever they meet it.

#include "frame/AlertService.h"

namespace frame {

// Title, message and the one "OK" button; no handlers.
AlertRequest noMicrophoneAlert();

} // namespace frame
