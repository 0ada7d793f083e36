#pragma once
// The shared e-mail alert manager keeps the environment it was made with for the life of the
// process. This link is that environment in a test program: it answers as the environment
// installed at the moment of each call does (the program's own while it runs), and while a test
// has a local mail server it sends the owner's server name there and trusts the test authority.

#include "remote/AdxEmailAlertManager.h"
#include "remote/DefaultEmailAlertEnvironment.h"
#include "remote/EmailAlertEnvironment.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace testsupport {

class RoutedMailEnvironment : public EmailAlertEnvironment {
public:
    struct Route {
        std::string connectTo; // "HOST:PORT:127.0.0.1:PEER-PORT"
        std::string caFile;
    };

    static void setRoute(std::optional<Route> route) {
        std::lock_guard lock(mutex());
        route_() = std::move(route);
    }

    // Makes the shared alert manager on this link; call before anything else can make it.
    static void makeAlertManagerOnIt() {
        EmailAlertEnvironment::install(std::make_shared<RoutedMailEnvironment>());
        (void)AdxEmailAlertManager::sharedInstance();
        EmailAlertEnvironment::install(nullptr);
    }

    bool isBackground() const override { return installed()->isBackground(); }
    // The local server is there while a route is set, whatever the machine's network.
    bool isInternetReachable() const override { return route() || installed()->isInternetReachable(); }
    std::string deviceName() const override { return installed()->deviceName(); }
    std::string generateUUIDStringFromString(const std::string& text) const override {
        return installed()->generateUUIDStringFromString(text);
    }
    std::variant<EmailRelayAccount, std::string> relayAccount() const override { return installed()->relayAccount(); }
    void configureTransport(platform::mail::SmtpSessionConfiguration& c) const override {
        installed()->configureTransport(c);
        if (const auto r = route()) {
            c.connectTo.push_back(r->connectTo);
            c.caFile = r->caFile;
        }
    }

private:
    // Never this link itself (it is installed only while the manager is made).
    std::shared_ptr<EmailAlertEnvironment> installed() const {
        auto e = EmailAlertEnvironment::shared();
        return e.get() == this ? defaults_ : e;
    }
    std::shared_ptr<EmailAlertEnvironment> defaults_ = std::make_shared<DefaultEmailAlertEnvironment>();
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::optional<Route>& route_() {
        static std::optional<Route> r;
        return r;
    }
    static std::optional<Route> route() {
        std::lock_guard lock(mutex());
        return route_();
    }
};

} // namespace testsupport
