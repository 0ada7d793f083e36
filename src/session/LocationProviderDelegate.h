#pragma once
// What a location provider reports, always on the main thread.

#include "session/LocationFix.h"

#include <string>
#include <vector>

namespace session {

enum class LocationAuthorizationStatus { NotDetermined, Restricted, Denied, AuthorizedAlways, AuthorizedWhenInUse };

class LocationProviderDelegate {
public:
    virtual ~LocationProviderDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationAuthorizationStatus status) = 0;
    // One or more fixes, oldest first.
    virtual void locationManagerDidUpdateLocations(const std::vector<LocationFix>& locations) = 0;
    virtual void locationManagerDidFailWithError(const std::string& error) = 0;
};

} // namespace session
