#pragma once
// A capture of the monitoring display, handed out by the monitoring screen to the reporters.
// The reporter chooses the JPEG quality; the picture itself stays with the screen's toolkit.

#include "platform/Value.h"

#include <optional>

class AdxScreenSnapshot {
public:
    virtual ~AdxScreenSnapshot() = default;
    // The picture as JPEG, `compressionQuality` from 0.0 (strongest compression) to 1.0 (best
    // quality); nullopt when it cannot be encoded. Main thread.
    virtual std::optional<platform::Data> jpegData(double compressionQuality) const = 0;
};
