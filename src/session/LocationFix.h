#pragma once
// One position reported by a location provider.

#include "platform/Clock.h"

namespace session {

struct LocationFix {
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    double altitude = 0.0;  // metres
    // Radius of uncertainty in metres; negative or not finite when the provider cannot say
    // (such a fix cannot be judged and is not used).
    double horizontalAccuracy = -1.0;
    double verticalAccuracy = -1.0;
    platform::Date timestamp;

    // Great-circle distance in metres.
    double distanceFrom(const LocationFix& other) const;
    static double distanceBetween(double latitude1, double longitude1, double latitude2, double longitude2);
};

} // namespace session
