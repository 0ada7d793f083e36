#pragma once
// One entry of the bark window: when the hill began and how much it weighs.

#include "platform/Clock.h"

namespace session {

struct AdxBarkTrackingObject {
    platform::Date timestamp;   // the packet's time stamp less the hill's duration
    double numberOfBarks = 1.0; // 0.7 x the hill's peaks when it has more than one, else 1
};

} // namespace session
