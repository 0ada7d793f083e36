#pragma once
// What the e-mail alerts ask of the monitoring screen. All calls come on the main thread.

#include "remote/AdxScreenSnapshot.h"

#include <memory>
#include <optional>
#include <string>

class AdxEmailAlertManagerDelegate {
public:
    virtual ~AdxEmailAlertManagerDelegate() = default;
    // The capture of the monitoring display, or nullptr when there is none.
    virtual std::shared_ptr<const AdxScreenSnapshot> getScreenSnapshot() = 0;
    // An information text for the screen (declared for the screen; the alerts do not call it).
    virtual void infoTextUpdate(const std::string& text) = 0;
    // An alert e-mail is being sent: "P" periodic or closing, "T" barking, "E" error.
    virtual void infoEmailSent(const std::string& code) = 0;
    // An error text to show; nullopt clears it.
    virtual void infoTextShowError(const std::optional<std::string>& text) = 0;
};
