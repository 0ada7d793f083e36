#pragma once
// The owner's e-mail alerts as the settings screen leaves them: alerts on, through the owner's
// own server at `host` (STARTTLS with its certificate checked, a configuration already tested),
// from alerts@tessivon.test to owner@tessivon.test. The bark scoring and the alert manager then
// read their settings again, as they do when the settings screen closes.

#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "remote/AdxEmailAlertManager.h"
#include "session/AdxReprimandManager.h"

#include <string>
#include <string_view>

namespace testsupport {

// Whether the store kept them.
inline bool writeOwnersMailSettings(const std::string& host) {
    namespace k = settings_keys;
    auto& store = platform::UserDefaults::standard();
    auto set = [&store](std::string_view key, bool on) { store.setBool(std::string(key), on); };
    set(k::kSetting_EmailedAlerts, true);
    set(k::kSetting_MyEmailServer, false);
    set(k::kSetting_EmailConfig_IsSecure, false);
    set(k::kSetting_EmailConfig_IsSSLValidated, true);
    set(k::kSetting_mailConfig_HasBeenTestedSuccessfully, true);
    store.setString(std::string(k::kSetting_EmailConfig_Server), host);
    store.setString(std::string(k::kSetting_EmailConfig_Login), "owner");
    store.setString(std::string(k::kSetting_EmailConfig_Password), "pa55");
    store.setString(std::string(k::kSetting_EmailConfig_From), "alerts@tessivon.test");
    store.setString(std::string(k::kSetting_EmailedAlertsEmailAddressNo) + "1", "owner@tessivon.test");
    const bool kept = store.synchronize();
    session::AdxReprimandManager::sharedInstance().reset();
    AdxEmailAlertManager::sharedInstance().reset();
    return kept;
}

} // namespace testsupport
