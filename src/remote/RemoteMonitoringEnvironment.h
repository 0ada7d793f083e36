#pragma once
// What the snapshot feed needs from the application frame: the background flag, the network,
// this installation's feed name, the photo settings and the cloud manager. The application
// delegate implements it and installs itself at launch; until then (tests, tools) a
// DefaultRemoteMonitoringEnvironment answers.

#include <cstdint>
#include <memory>
#include <string>

class AIXiCloudManager;

class RemoteMonitoringEnvironment {
public:
    virtual ~RemoteMonitoringEnvironment() = default;

    // Whether the application runs in the background (copied once, when the feed is made).
    virtual bool isBackground() const = 0;
    // A network path exists; and it is not a metered mobile one (the phone's Wi-Fi).
    virtual bool isInternetReachable() const = 0;
    virtual bool isReachableViaWiFi() const = 0;
    // This installation's name in the feed: unique per installation and stable, with no "[".
    virtual std::string iCloudDeviceName() const = 0;
    // The picture format of feed snapshots ("jpg", or "png") and the JPEG quality in percent.
    virtual std::string settings_PhotoFormat() const { return "jpg"; }
    virtual std::int64_t settings_PhotoQualityInt() const { return 60; }
    virtual AIXiCloudManager& iCloudManager() const = 0;

    // The installed environment, or a DefaultRemoteMonitoringEnvironment when none is.
    static std::shared_ptr<RemoteMonitoringEnvironment> shared();
    static void install(std::shared_ptr<RemoteMonitoringEnvironment> environment);
};
