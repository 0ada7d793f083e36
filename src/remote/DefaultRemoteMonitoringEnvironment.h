#pragma once
// The frame's answers until the application delegate provides its own: not in the
// background; reachability from the network interfaces (any interface but a mobile-broadband
// one counts as the phone's Wi-Fi); the feed name made from the host name and this
// installation's identifier; the shared cloud manager.

#include "remote/RemoteMonitoringEnvironment.h"

#include <string>

class DefaultRemoteMonitoringEnvironment : public RemoteMonitoringEnvironment {
public:
    // `dataFolder` keeps the installation identifier; empty: the program's data folder
    // ($TESSIVON_HOME, else $XDG_DATA_HOME/tessivon, else ~/.local/share/tessivon).
    explicit DefaultRemoteMonitoringEnvironment(std::string dataFolder = {});

    bool isBackground() const override { return false; }
    bool isInternetReachable() const override;
    bool isReachableViaWiFi() const override;
    std::string iCloudDeviceName() const override;
    AIXiCloudManager& iCloudManager() const override;

    // Whether an interface of this name carries a metered mobile connection.
    static bool isMobileInterface(const std::string& name);

private:
    std::string dataFolder_;
};
