/*
 * Runs one worker thread that connects to gpsd when a position is wanted, reads its reports and
 * posts fixes or errors to the main queue. The public calls only set flags under the lock and wake
 * the worker, which looks at them again on each round. A one-shot request ends with one fix or one
 * error; continuous updates last until stopped, through lost connections as well.
 */
#include "session/GpsdLocationProvider.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <gps.h>

#include <cmath>

#if GPSD_API_MAJOR_VERSION < 9
#error "libgps with API 9 or later is needed (altMSL and eph of the fix)"
#endif

namespace session {

namespace {

// Seconds to wait for the daemon's data before looking at the request state again.
constexpr int kPollMicroseconds = 250000;
// Before trying to reach a daemon that was not there again.
constexpr double kReconnectPause = 1.0;

bool finite(double v) {
    return std::isfinite(v);
}

} // namespace

GpsdLocationProvider::GpsdLocationProvider(std::string host, std::string port)
    : host_(std::move(host)), port_(std::move(port)) {}

// The lock must be released before the join, since the worker takes it to see stop_. Joining comes
// before the members go, because the worker uses them to its end.
GpsdLocationProvider::~GpsdLocationProvider() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// Blocks already queued look the delegate up when they run, so a change or a nullptr here holds
// for them too.
void GpsdLocationProvider::setDelegate(LocationProviderDelegate* delegate) {
    link_->delegate = delegate;
}

// Opens and closes a connection of its own, so the worker's is not touched; the calling thread
// waits for the attempt.
bool GpsdLocationProvider::locationServicesEnabled() const {
    gps_data_t data{};
    if (gps_open(host_.c_str(), port_.c_str(), &data) != 0) {
        ADX_LOG("No location service: gpsd at %s:%s cannot be reached (%s)", host_.c_str(), port_.c_str(),
                gps_errstr(errno));
        return false;
    }
    gps_close(&data);
    return true;
}

void GpsdLocationProvider::requestLocation() {
    {
        std::lock_guard lock(m_);
        // A second request before the first is answered only moves the deadline, and a single
        // result then answers both.
        wantOne_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(kRequestTimeout));
    }
    ensureWorker();
    cv_.notify_all();
}

void GpsdLocationProvider::startUpdatingLocation() {
    {
        std::lock_guard lock(m_);
        continuous_ = true;
    }
    ensureWorker();
    cv_.notify_all();
}

void GpsdLocationProvider::stopUpdatingLocation() {
    std::lock_guard lock(m_);
    // The worker is not woken and the connection stays open; later fixes are read and dropped, and
    // a waiting one-shot request is still answered.
    continuous_ = false;
}

// The thread starts with the first request and then runs until destruction. worker_ is touched by
// the calling thread alone, so no lock is taken.
void GpsdLocationProvider::ensureWorker() {
    if (!worker_.joinable())
        worker_ = std::thread([this] { run(); });
}

void GpsdLocationProvider::deliverFix(const LocationFix& fix) {
    platform::dispatch::asyncMain([link = std::weak_ptr<Link>(link_), fix] {
        if (auto l = link.lock(); l && l->delegate)
            l->delegate->locationManagerDidUpdateLocations({fix});
    });
}

void GpsdLocationProvider::deliverError(const std::string& error) {
    platform::dispatch::asyncMain([link = std::weak_ptr<Link>(link_), error] {
        if (auto l = link.lock(); l && l->delegate)
            l->delegate->locationManagerDidFailWithError(error);
    });
}

void GpsdLocationProvider::run() {
    gps_data_t data{};
    bool connected = false;
    double nextConnect = 0.0;
    for (;;) {
        bool wanted;
        {
            std::unique_lock lock(m_);
            if (stop_)
                break;
            // Tested on every round, connected or not, so a daemon that answers without a position
            // cannot hold a request for ever. The flag is cleared first, so the error is told
            // once.
            if (wantOne_ && std::chrono::steady_clock::now() > deadline_) {
                wantOne_ = false;
                lock.unlock();
                deliverError("No position from gpsd within " + std::to_string(int(kRequestTimeout)) + " seconds");
                continue;
            }
            wanted = wantOne_ || continuous_;
            // An open connection skips this wait and is read even when nothing is wanted. The wait
            // ends by itself after 250 ms, so the end of the reconnect pause is noticed without a
            // notification.
            if (!connected && (!wanted || platform::Clock::mediaTime() < nextConnect)) {
                // Nothing to do until a request comes, or until the next attempt to connect.
                cv_.wait_for(lock, std::chrono::milliseconds(kPollMicroseconds / 1000));
                continue;
            }
        }

        if (!connected) {
            if (gps_open(host_.c_str(), port_.c_str(), &data) != 0) {
                const std::string reason = gps_errstr(errno);
                nextConnect = platform::Clock::mediaTime() + kReconnectPause;
                bool report;
                {
                    std::lock_guard lock(m_);
                    // Only a one-shot request fails here. Continuous updates get no error, and the
                    // connection is tried again after the pause.
                    report = wantOne_;
                    wantOne_ = false;
                }
                ADX_LOG("gpsd at %s:%s cannot be reached: %s", host_.c_str(), port_.c_str(), reason.c_str());
                if (report)
                    deliverError("gpsd cannot be reached: " + reason);
                continue;
            }
            gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
            connected = true;
        }

        // Waits at most 250 ms, which bounds how long stop_ or a passed deadline goes unseen here.
        if (!gps_waiting(&data, kPollMicroseconds))
            continue;
        if (gps_read(&data, nullptr, 0) == -1) {
            ADX_LOG("gpsd at %s:%s closed the connection", host_.c_str(), port_.c_str());
            gps_close(&data);
            // Nothing of the old connection's last fix may be left for the next one.
            data = gps_data_t{};
            connected = false;
            nextConnect = platform::Clock::mediaTime() + kReconnectPause;
            bool report;
            {
                std::lock_guard lock(m_);
                report = wantOne_;
                wantOne_ = false;
            }
            if (report)
                deliverError("gpsd closed the connection");
            continue;
        }
        if (!(data.set & LATLON_SET) || data.fix.mode < MODE_2D || !finite(data.fix.latitude) ||
            !finite(data.fix.longitude))
            continue;

        LocationFix fix;
        fix.latitude = data.fix.latitude;
        fix.longitude = data.fix.longitude;
        // Height above mean sea level is preferred, then height above the ellipsoid, then 0.
        fix.altitude = finite(data.fix.altMSL) ? data.fix.altMSL : finite(data.fix.altHAE) ? data.fix.altHAE : 0.0;
        // Without eph the two axis errors are combined: 3 m and 4 m give 5 m. With neither, the
        // accuracy keeps its default of -1, meaning unknown.
        if (finite(data.fix.eph))
            fix.horizontalAccuracy = data.fix.eph;
        else if (finite(data.fix.epx) && finite(data.fix.epy))
            fix.horizontalAccuracy = std::hypot(data.fix.epx, data.fix.epy);
        fix.verticalAccuracy = finite(data.fix.epv) ? data.fix.epv : -1.0;
        const double seconds = double(data.fix.time.tv_sec) + double(data.fix.time.tv_nsec) * 1e-9;
        fix.timestamp = seconds > 0 ? platform::Date::fromSecondsSince1970(seconds) : platform::Date::now();
        // Clears the position flag, so that a later report without a position does not pass the
        // test above on the strength of this one.
        data.set = 0;

        bool deliver;
        {
            std::lock_guard lock(m_);
            // The flags are read afresh, as they may have changed during the read. Clearing
            // wantOne_ under the same lock lets one fix answer a request once.
            deliver = wantOne_ || continuous_;
            wantOne_ = false;
        }
        if (deliver)
            deliverFix(fix);
    }
    if (connected) {
        gps_stream(&data, WATCH_DISABLE, nullptr);
        gps_close(&data);
    }
}

} // namespace session
