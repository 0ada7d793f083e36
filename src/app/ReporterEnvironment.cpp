/*
 * Answers the reporters' questions about the application and its network from the application
 * delegate, and turns to two default environments held as members where the delegate has no
 * answer. The device name and the relay account come from the mail defaults in every case.
 * install() registers one shared object with both reporter environments, and uninstall() clears
 * both registrations.
 */
#include "app/ReporterEnvironment.h"

#include "frame/AppDelegate.h"
#include "frame/Reachability.h"
#include "remote/AIXiCloudManager.h"

namespace app {

bool ReporterEnvironment::isBackground() const {
    auto* delegate = frame::AppDelegate::sharedInstance();
    return delegate && delegate->isBackground();
}

bool ReporterEnvironment::isInternetReachable() const {
    if (auto* delegate = frame::AppDelegate::sharedInstance())
        if (auto reachability = delegate->internetReachableFoo())
            return reachability->isReachable();
    return mailDefaults_.isInternetReachable();
}

// The reachability object is only tested for being there; the answer itself is the delegate's own
// Wi-Fi reading.
bool ReporterEnvironment::isReachableViaWiFi() const {
    if (auto* delegate = frame::AppDelegate::sharedInstance())
        if (delegate->internetReachableFoo())
            return delegate->isWiFiAvailable();
    return feedDefaults_.isReachableViaWiFi();
}

std::string ReporterEnvironment::deviceName() const {
    return mailDefaults_.deviceName();
}

// A missing result becomes an empty string, so callers test for empty.
std::string ReporterEnvironment::generateUUIDStringFromString(const std::string& text) const {
    return frame::AppDelegate::generateUUIDStringFromString(text).value_or(std::string());
}

std::variant<EmailRelayAccount, std::string> ReporterEnvironment::relayAccount() const {
    return mailDefaults_.relayAccount();
}

// An empty name from the delegate counts as no name, and the feed's default is used.
std::string ReporterEnvironment::iCloudDeviceName() const {
    auto* delegate = frame::AppDelegate::sharedInstance();
    const std::string name = delegate ? delegate->iCloudDeviceName() : std::string();
    return name.empty() ? feedDefaults_.iCloudDeviceName() : name;
}

AIXiCloudManager& ReporterEnvironment::iCloudManager() const {
    return AIXiCloudManager::getSharedSingleton();
}

void ReporterEnvironment::install() {
    auto environment = std::make_shared<ReporterEnvironment>();
    EmailAlertEnvironment::install(environment);
    RemoteMonitoringEnvironment::install(environment);
}

void ReporterEnvironment::uninstall() {
    EmailAlertEnvironment::install(nullptr);
    RemoteMonitoringEnvironment::install(nullptr);
}

} // namespace app
