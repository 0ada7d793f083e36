#pragma once
// Test doubles and settings helpers for the e-mail alert tests: the frame's environment, the
// monitoring screen as delegate (its capture is a few fixed bytes), and an alert service that
// records what it is asked to show.

#include "frame/AlertService.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "remote/AdxEmailAlertManager.h"
#include "remote/DefaultEmailAlertEnvironment.h"
// The real SMTP server of the mail-layer tests (tests/platform/mail).
#include "platform/mail/SmtpTestPeer.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace emailtest {

namespace keys = settings_keys;
using platform::Data;
using platform::UserDefaults;
using platform::mail::SmtpSessionConfiguration;

inline std::string key(std::string_view k) { return std::string(k); }

class TestEnvironment : public EmailAlertEnvironment {
public:
    bool reachable = true;
    std::string device = "Kitchen <Pi> & \"Rex\"";
    std::variant<EmailRelayAccount, std::string> relay = std::string("The send relay is not configured (test).");
    std::vector<std::string> connectTo;
    std::string caFile;
    double responseTimeout = 10;

    bool isBackground() const override { return false; }
    bool isInternetReachable() const override { return reachable; }
    std::string deviceName() const override { return device; }
    std::string generateUUIDStringFromString(const std::string& text) const override {
        return DefaultEmailAlertEnvironment::confirmationCode(text);
    }
    std::variant<EmailRelayAccount, std::string> relayAccount() const override { return relay; }
    void configureTransport(SmtpSessionConfiguration& c) const override {
        c.caFile = caFile;
        c.connectTo = connectTo;
        c.connectTimeout = 10;
        c.responseTimeout = responseTimeout;
        c.totalTimeout = 3 * responseTimeout;
    }
};

class FakeSnapshot : public AdxScreenSnapshot {
public:
    Data bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x0D, 0x0A, 0x2E, 0xFF, 0xD9};
    mutable std::vector<double> qualities;
    std::optional<Data> jpegData(double compressionQuality) const override {
        qualities.push_back(compressionQuality);
        return bytes;
    }
};

class FakeDelegate : public AdxEmailAlertManagerDelegate {
public:
    std::shared_ptr<FakeSnapshot> snapshot = std::make_shared<FakeSnapshot>();
    bool hasCapture = true;
    int captureRequests = 0;
    std::vector<std::string> codes;  // infoEmailSent, in order
    std::vector<std::optional<std::string>> errors;

    std::shared_ptr<const AdxScreenSnapshot> getScreenSnapshot() override {
        ++captureRequests;
        return hasCapture ? snapshot : nullptr;
    }
    void infoTextUpdate(const std::string&) override {}
    void infoEmailSent(const std::string& code) override { codes.push_back(code); }
    void infoTextShowError(const std::optional<std::string>& text) override { errors.push_back(text); }
};

class RecordingAlertService : public frame::AlertService {
public:
    std::vector<frame::AlertRequest> shown;
    void show(frame::AlertRequest request) override { shown.push_back(std::move(request)); }
};

// An owner's server "mail.tessivon.test" with STARTTLS (secure off), certificate checking on,
// login and password, sender and one recipient, alerts on, 10-minute intervals.
inline void storeOwnerServerSettings() {
    auto& d = UserDefaults::standard();
    for (const auto& k : d.allKeys()) d.removeObject(k);
    d.setBool(key(keys::kSetting_EmailedAlerts), true);
    d.setBool(key(keys::kSetting_MyEmailServer), false);
    d.setString(key(keys::kSetting_EmailConfig_Server), "mail.tessivon.test");
    d.setString(key(keys::kSetting_EmailConfig_Login), "owner");
    d.setString(key(keys::kSetting_EmailConfig_Password), "pa55");
    d.setString(key(keys::kSetting_EmailConfig_From), "alerts@tessivon.test");
    d.setBool(key(keys::kSetting_EmailConfig_IsSecure), false);
    d.setBool(key(keys::kSetting_EmailConfig_IsSSLValidated), true);
    d.setFloat(key(keys::kSetting_EmailedAlertsPeriodicDispatchInterval), 10.0f);
    d.setFloat(key(keys::kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval), 10.0f);
    d.setString(key(keys::kSetting_EmailedAlertsEmailAddressNo) + "1", "owner@tessivon.test");
}

inline void storeRecipient(int n, const std::string& address, const std::string& code = {}) {
    auto& d = UserDefaults::standard();
    d.setString(key(keys::kSetting_EmailedAlertsEmailAddressNo) + std::to_string(n), address);
    if (!code.empty()) d.setString(key(keys::kSetting_EmailedAlertsConfirmationCodeNo) + std::to_string(n), code);
}

inline std::string tessivonText(const char* k) { return platform::localizedString(k, "Tessivon"); }

// Runs the main queue until `done` holds; bounded in real time.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    return platform::dispatch::RunLoop::runUntil(done, seconds);
}

// Moves the manual clock on and lets the timers that fall due run on the main queue. A
// repeating timer that fired has its next firing in the future once it has been handled.
inline void passTime(AdxEmailAlertManager& m, double seconds) {
    platform::Clock::advance(seconds);
    auto timer = m.scheduleNextEmailAlertTimer();
    if (timer) {
        pumpUntil([&] {
            return timer->fireTime() > platform::Clock::mediaTime() + platform::dispatch::Timer::kDueSlack || !timer->isValid();
        }, 5);
    }
    platform::dispatch::drainMain();
}

} // namespace emailtest
