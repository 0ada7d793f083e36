#pragma once
// The object of a "kLocationMonitoringUpdate" notification: the accepted fix and the largest
// confirmed distance moved so far in the session.

#include "session/LocationFix.h"

namespace session {

struct AdxLocationMonitoringObject {
    LocationFix location;
    double maxDistanceMoved = 0.0; // metres
};

} // namespace session
