#pragma once
// What the snapshot feed asks of the monitoring screen. All calls come on the main thread.

#include "remote/AdxScreenSnapshot.h"

#include <memory>
#include <optional>
#include <string>

class AdxRemoteMonitoringManagerDelegate {
public:
    virtual ~AdxRemoteMonitoringManagerDelegate() = default;
    // The capture of the monitoring display, or nullptr when there is none.
    virtual std::shared_ptr<const AdxScreenSnapshot> getScreenSnapshot() = 0;
    virtual void infoTextUpdate(const std::string& text) = 0;
    // A feed snapshot is being taken: "I" initial, "P" periodic, "T" barking, "E" error, "F" final.
    virtual void infoiCloudUpdatePosted(const std::string& code) = 0;
    // An error text to show; nullopt clears it.
    virtual void infoTextShowError(const std::optional<std::string>& text) = 0;
};
