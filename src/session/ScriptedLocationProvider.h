#pragma once
// A location provider that plays a script: the state of the location service and of the
// authorisation are set directly, and each request is answered with the next scripted fix
// or error, delivered on the main queue like a real provider's. Used by tests and for
// demonstrations without a receiver.
//
// Threads: main thread only.

#include "session/LocationProvider.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace session {

class ScriptedLocationProvider : public LocationProvider {
public:
    // What the next request gets: a fix, or an error text.
    using Answer = std::variant<LocationFix, std::string>;

    void setDelegate(LocationProviderDelegate* delegate) override { delegate_ = delegate; }
    bool locationServicesEnabled() const override { return servicesEnabled_; }
    LocationAuthorizationStatus authorizationStatus() const override { return status_; }
    void requestAlwaysAuthorization() override;
    bool respondsToRequestLocation() const override { return oneShot_; }
    void requestLocation() override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;

    // The script.
    void setLocationServicesEnabled(bool on) { servicesEnabled_ = on; }
    void setAuthorizationStatus(LocationAuthorizationStatus status) { status_ = status; }
    // The status an authorisation request leads to (reported through the delegate); none
    // leaves the request unanswered.
    void setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer) { authorizationAnswer_ = answer; }
    void setRespondsToRequestLocation(bool oneShot) { oneShot_ = oneShot; }
    void addFix(const LocationFix& fix) { answers_.emplace_back(fix); }
    void addError(const std::string& error) { answers_.emplace_back(error); }

    // What was asked.
    int requestCount() const { return requests_; }
    int authorizationRequestCount() const { return authorizationRequests_; }
    bool isUpdating() const { return updating_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

private:
    void answerNext();

    LocationProviderDelegate* delegate_ = nullptr;
    bool servicesEnabled_ = true;
    LocationAuthorizationStatus status_ = LocationAuthorizationStatus::AuthorizedAlways;
    std::optional<LocationAuthorizationStatus> authorizationAnswer_;
    bool oneShot_ = true;
    bool updating_ = false;
    int requests_ = 0;
    int authorizationRequests_ = 0;
    std::deque<Answer> answers_;
    // Queued answers check it, so a provider dropped before they run is not called.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace session
