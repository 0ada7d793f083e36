#pragma once
// Position fixes from a receiver through the gpsd daemon (libgps, its JSON protocol over
// TCP). The location service counts as present when gpsd answers at the start of a session;
// gpsd has no authorisation of its own, so the provider is always authorised. A one-shot
// request is answered with the next 2-D or 3-D fix the daemon reports, or with an error when
// none comes within kRequestTimeout seconds of real time (the daemon answers in real time,
// whatever the speed of a recording's clock) or the daemon cannot be reached.
//
// Threads: called on the main thread; a worker thread of its own talks to gpsd and hands
// results to the main queue. Destroying the provider stops and joins the worker.

#include "session/LocationProvider.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace session {

class GpsdLocationProvider : public LocationProvider {
public:
    static constexpr double kRequestTimeout = 60.0;

    // The daemon's address; the defaults are gpsd's own (localhost, port 2947).
    explicit GpsdLocationProvider(std::string host = "localhost", std::string port = "2947");
    ~GpsdLocationProvider() override;
    GpsdLocationProvider(const GpsdLocationProvider&) = delete;
    GpsdLocationProvider& operator=(const GpsdLocationProvider&) = delete;

    void setDelegate(LocationProviderDelegate* delegate) override;
    bool locationServicesEnabled() const override;
    LocationAuthorizationStatus authorizationStatus() const override {
        return LocationAuthorizationStatus::AuthorizedAlways;
    }
    void requestAlwaysAuthorization() override {}
    bool respondsToRequestLocation() const override { return true; }
    void requestLocation() override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;

private:
    void ensureWorker();
    void run();
    void deliverFix(const LocationFix& fix);
    void deliverError(const std::string& error);

    const std::string host_;
    const std::string port_;

    // Shared with the worker.
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool wantOne_ = false;
    bool continuous_ = false;
    std::chrono::steady_clock::time_point deadline_; // when a one-shot request must have been answered
    std::thread worker_;

    // Main thread only. Blocks queued for the main thread hold `link_` weakly and find the
    // delegate through it, so a provider that is gone is never called.
    struct Link {
        LocationProviderDelegate* delegate = nullptr;
    };
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

} // namespace session
