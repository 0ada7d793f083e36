#pragma once
// The application delegate as the reporters see it: the e-mail alerts and the snapshot feed
// ask it for the background flag, the network, the feed's device name and confirmation codes.
// The frame cannot know the reporters, so the launcher installs this link over the delegate for
// the whole run. The reporters keep their environment for the life of the process, so the link
// asks for the process's delegate at each call, and answers as the reporters' own defaults
// would when there is none (or, for the network, until the delegate has a reachability monitor:
// it makes one with its connection test).
//
// Threads: the delegate's readings are safe from any thread.

#include "remote/DefaultEmailAlertEnvironment.h"
#include "remote/DefaultRemoteMonitoringEnvironment.h"
#include "remote/EmailAlertEnvironment.h"
#include "remote/RemoteMonitoringEnvironment.h"

namespace app {

class ReporterEnvironment final : public EmailAlertEnvironment, public RemoteMonitoringEnvironment {
public:
    // Both reporters.
    bool isBackground() const override;
    bool isInternetReachable() const override;

    // The e-mail alerts.
    std::string deviceName() const override;
    std::string generateUUIDStringFromString(const std::string& text) const override;
    std::variant<EmailRelayAccount, std::string> relayAccount() const override;

    // The snapshot feed.
    bool isReachableViaWiFi() const override;
    std::string iCloudDeviceName() const override;
    AIXiCloudManager& iCloudManager() const override;

    // Makes the link the reporters' environment; uninstall() puts their defaults back.
    static void install();
    static void uninstall();

private:
    DefaultEmailAlertEnvironment mailDefaults_;
    DefaultRemoteMonitoringEnvironment feedDefaults_;
};

} // namespace app
