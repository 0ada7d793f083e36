#pragma once
// A source of position fixes, in the shape the location monitoring uses: whether location
// services are on, the authorisation, one-shot and continuous requests. Two kinds exist:
// GpsdLocationProvider (a receiver through the gpsd daemon) and ScriptedLocationProvider
// (tests). Results and errors reach the delegate on the main thread.
//
// Threads: every call on the main thread.

#include "session/LocationProviderDelegate.h"

namespace session {

class LocationProvider {
public:
    virtual ~LocationProvider() = default;

    // The delegate is not owned; it is cleared (nullptr) before it goes away.
    virtual void setDelegate(LocationProviderDelegate* delegate) = 0;

    // Whether the machine has a location service at all.
    virtual bool locationServicesEnabled() const = 0;
    virtual LocationAuthorizationStatus authorizationStatus() const = 0;
    virtual void requestAlwaysAuthorization() = 0;

    // Whether one-shot requests are offered; without them a request starts continuous updates,
    // which the receiver stops after the first result.
    virtual bool respondsToRequestLocation() const = 0;
    virtual void requestLocation() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
};

} // namespace session
