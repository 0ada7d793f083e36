/*
 * Learns where the device rests by averaging position fixes, and posts how far it has been found
 * to move from there. Starting reads the settings, makes a provider and checks the authorisation;
 * after that a single timer asks for fixes, each request setting the timer for the next. Fixes
 * return through the delegate calls, which either refine the average or collect evidence of a
 * move. The analysis of a finished list of fixes stands apart: it takes only the required accuracy
 * from the shared state and changes nothing.
 */
#include "session/AdxLocationMonitoringManager.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/GpsdLocationProvider.h"

#include <algorithm>
#include <cmath>

namespace session {

namespace {

std::string key(std::string_view k) {
    return std::string(k);
}

// A fix whose position or accuracy is unknown cannot be placed against the average.
bool usable(const LocationFix& fix) {
    // A NaN let through here would enter the running average and stay in every later one. A
    // negative accuracy is turned away too, since accuracy serves below as a distance.
    return std::isfinite(fix.latitude) && std::isfinite(fix.longitude) && std::isfinite(fix.horizontalAccuracy) &&
           fix.horizontalAccuracy >= 0.0;
}

} // namespace

AdxLocationMonitoringManager& AdxLocationMonitoringManager::sharedInstance() {
    // Never destroyed: its timers and provider must not be torn down after the queues at exit.
    static auto* instance = new AdxLocationMonitoringManager();
    return *instance;
}

AdxLocationMonitoringManager::AdxLocationMonitoringManager()
    : factory_([] { return std::make_shared<GpsdLocationProvider>(); }) {
    reset();
}

// The timer's block and the provider's delegate both hold a bare pointer to this object, so both
// are undone before it goes.
AdxLocationMonitoringManager::~AdxLocationMonitoringManager() {
    cancelTimer();
    if (locationManager_)
        locationManager_->setDelegate(nullptr);
}

// Takes effect when monitoring is next initiated; a provider already in use stays. An empty
// factory means no provider, and monitoring stays off.
void AdxLocationMonitoringManager::setProviderFactory(ProviderFactory factory) {
    factory_ = std::move(factory);
}

// Besides clearing the observations this reads the four settings, so a changed setting counts only
// from the next reset. The timer, the provider and the times of the last requests are left alone.
void AdxLocationMonitoringManager::reset() {
    locationObservations_.clear();
    locationChangeObservations_.clear();
    maxDistanceMoved_ = 0.0;
    averageLatitude_ = 0.0;
    averageLongitude_ = 0.0;
    // Zero marks that there is no average yet; the zero latitude and longitude above are not a
    // position until this is 1 or more.
    numberOfObservations_ = 0.0;
    auto& store = platform::UserDefaults::standard();
    locationMonitoringMinInterval_ =
        store.doubleForKey(key(settings_keys::kSettingName_LocationMonitoring_MinInterval));
    locationMonitoringMaxInterval_ =
        store.doubleForKey(key(settings_keys::kSettingName_LocationMonitoring_MaxInterval));
    locationMonitoringNoiseInterval_ =
        store.doubleForKey(key(settings_keys::kSettingName_LocationMonitoring_NoiseInterval));
    locationMonitoringRequiredAccuracy_ =
        store.doubleForKey(key(settings_keys::kSettingName_LocationMonitoring_RequiredAccuracy));
}

void AdxLocationMonitoringManager::dropProvider() {
    if (!locationManager_)
        return;
    // The provider is shared and may be held elsewhere, so it is told to forget this object before
    // the reference is let go.
    locationManager_->setDelegate(nullptr);
    locationManager_.reset();
}

void AdxLocationMonitoringManager::cancelTimer() {
    if (scheduleNextLocationUpdateTimer_)
        scheduleNextLocationUpdateTimer_->invalidate();
    scheduleNextLocationUpdateTimer_.reset();
}

void AdxLocationMonitoringManager::scheduleTimer(double seconds) {
    // There is one timer for all purposes, and a new wait replaces the pending one. The block
    // captures this, which is why the destructor has to cancel it.
    cancelTimer();
    scheduleNextLocationUpdateTimer_ = platform::dispatch::Timer::scheduled(
        seconds, false, [this](platform::dispatch::Timer&) { getLocationInformation(); });
}

void AdxLocationMonitoringManager::initiateLocationMonitoring() {
    ADX_ASSERT_MAIN_THREAD();
    // Done before the setting is looked at, so the old observations are cleared even when
    // monitoring is disabled.
    reset();
    auto& store = platform::UserDefaults::standard();
    const std::string enabledKey = key(settings_keys::kSettingName_LocationMonitoring_Enabled);
    if (!store.boolForKey(enabledKey))
        return;

    // Whatever an earlier call left running is taken down first, or two providers could report to
    // this object.
    cancelTimer();
    dropProvider();
    isLocationMonitoringOn_ = false;
    locationManager_ = factory_ ? factory_() : nullptr;
    if (!locationManager_) {
        ADX_LOG("No location provider: location monitoring stays off");
        return;
    }
    locationManager_->setDelegate(this);
    // Asked once for each provider. It decides whether a fix is requested singly or by starting
    // updates that must be stopped again.
    oneShot_ = locationManager_->respondsToRequestLocation();

    if (!locationManager_->locationServicesEnabled()) {
        ADX_LOG("Location services are off: location monitoring is switched off");
        // The refusal is stored, so later calls return at the enabled check until the setting is
        // turned on again.
        store.setBool(enabledKey, false);
        store.synchronize();
        dropProvider();
        return;
    }
    switch (locationManager_->authorizationStatus()) {
    case LocationAuthorizationStatus::NotDetermined:
        // Tracking starts from the authorisation callback.
        locationManager_->requestAlwaysAuthorization();
        break;
    // Permission only while in use is not enough: the wider one is asked for and monitoring stays
    // off. The provider is kept, because its callback is what can still start the requests.
    case LocationAuthorizationStatus::AuthorizedWhenInUse:
        locationManager_->requestAlwaysAuthorization();
        isLocationMonitoringOn_ = false;
        break;
    case LocationAuthorizationStatus::AuthorizedAlways:
        isLocationMonitoringOn_ = true;
        scheduleTimer(kFirstFixDelay);
        break;
    case LocationAuthorizationStatus::Restricted:
    case LocationAuthorizationStatus::Denied:
        ADX_LOG("Location is not authorised: location monitoring is switched off");
        store.setBool(enabledKey, false);
        store.synchronize();
        dropProvider();
        break;
    }
}

void AdxLocationMonitoringManager::locationManagerDidChangeAuthorizationStatus(LocationAuthorizationStatus status) {
    // Only the full authorisation has an effect here. A callback that comes after the provider was
    // dropped is ignored.
    if (status != LocationAuthorizationStatus::AuthorizedAlways || !locationManager_)
        return;
    isLocationMonitoringOn_ = true;
    cancelTimer();
    // The first fix is asked for at once, without the delay used when the authorisation was there
    // from the start.
    getLocationInformation();
}

void AdxLocationMonitoringManager::getLocationInformation() {
    // A request that comes while monitoring is off ends here and sets no new timer, so the chain
    // of requests stops.
    if (!isLocationMonitoringOn_ || !locationManager_)
        return;
    if (oneShot_)
        locationManager_->requestLocation();
    else
        locationManager_->startUpdatingLocation();
    // This is the time of the request, not of the fix; updateLocationWhenNoiseOccurs() measures
    // from it.
    lastLocationUpdate_ = platform::Date::now();
    // r in [0, 1): a 32-bit random number times 2^-32.
    const double r = static_cast<double>(static_cast<std::uint32_t>(random_())) / 4294967296.0;
    // With a minimum of 60, a maximum of 180 and r = 0.25 the next request comes after 60 + 120 *
    // 0.25 = 90 seconds. As r stays below 1, the maximum itself is not reached.
    scheduleTimer(locationMonitoringMinInterval_ +
                  (locationMonitoringMaxInterval_ - locationMonitoringMinInterval_) * r);
}

void AdxLocationMonitoringManager::updateLocationWhenNoiseOccurs() {
    if (!isLocationMonitoringOn_)
        return;
    const platform::Date now = platform::Date::now();
    // Noise may bring a fix forward only when both the last forced request and the last request of
    // whatever kind are older than the noise interval. With an interval of 30, a timed request 10
    // seconds ago is enough to hold it back.
    const bool forcedAllowed = !lastForcedLocationUpdate_ ||
                               now.timeIntervalSince(*lastForcedLocationUpdate_) > locationMonitoringNoiseInterval_;
    const bool anyAllowed =
        !lastLocationUpdate_ || now.timeIntervalSince(*lastLocationUpdate_) > locationMonitoringNoiseInterval_;
    if (!forcedAllowed || !anyAllowed)
        return;
    // The call stamps lastLocationUpdate_ itself and replaces the pending timer, so the random
    // wait starts afresh from the forced request.
    getLocationInformation();
    lastForcedLocationUpdate_ = now;
}

void AdxLocationMonitoringManager::scheduleLocationChangeConfirmation() {
    // This replaces the random wait already set by the request. When it runs out an ordinary
    // request follows, and that goes back to random waits.
    scheduleTimer(kConfirmationDelay);
}

// The averages, the observations and the largest distance are kept and can still be used
// afterwards; the next reset() clears them.
void AdxLocationMonitoringManager::finaliseLocationMonitoring() {
    ADX_LOG("Entered");
    if (isLocationMonitoringOn_) {
        if (locationManager_ && !oneShot_)
            locationManager_->stopUpdatingLocation();
        dropProvider();
        isLocationMonitoringOn_ = false;
    }
    cancelTimer();
}

void AdxLocationMonitoringManager::locationManagerDidUpdateLocations(const std::vector<LocationFix>& locations) {
    if (locations.empty())
        return;
    // Updates stop at the first delivery, even if the fix is then rejected; the timer starts them
    // again for the next one.
    if (!oneShot_ && locationManager_)
        locationManager_->stopUpdatingLocation();
    const LocationFix& fix = locations.back();
    // Only the last fix of a delivery is judged, and its accuracy must be strictly better than
    // required: with 100 required, 99 passes and 100 does not. A rejected fix is neither stored
    // nor posted.
    if (!usable(fix) || !(fix.horizontalAccuracy < locationMonitoringRequiredAccuracy_))
        return;

    if (numberOfObservations_ == 0.0) {
        averageLatitude_ = fix.latitude;
        averageLongitude_ = fix.longitude;
        numberOfObservations_ = 1.0;
    } else {
        const double d = LocationFix::distanceBetween(averageLatitude_, averageLongitude_, fix.latitude, fix.longitude);
        // The fix's own accuracy is the tolerance. At a distance of 30 an accuracy of 50 means the
        // same place, while an accuracy of 20 means a possible move.
        if (d <= fix.horizontalAccuracy) {
            // The old average weighs as much as the fixes behind it: three fixes averaging 10.0
            // and a new one at 10.4 give (10.4 + 3 * 10.0) / 4 = 10.1.
            averageLatitude_ = (fix.latitude + numberOfObservations_ * averageLatitude_) / (numberOfObservations_ + 1);
            averageLongitude_ =
                (fix.longitude + numberOfObservations_ * averageLongitude_) / (numberOfObservations_ + 1);
            numberOfObservations_ += 1.0;
            // One fix back at the average discards the possible moves, so only accepted fixes that
            // are away in unbroken succession can confirm one.
            locationChangeObservations_.clear();
        } else {
            locationChangeObservations_.push_back(fix);
            if (static_cast<int>(locationChangeObservations_.size()) < kMovesToConfirm) {
                scheduleLocationChangeConfirmation();
            } else {
                // Confirmed: the farthest of the collected fixes may raise the maximum. The
                // average is not shifted, so later distances are still measured from the original
                // resting place.
                for (const LocationFix& moved : locationChangeObservations_)
                    maxDistanceMoved_ =
                        std::max(maxDistanceMoved_, LocationFix::distanceBetween(averageLatitude_, averageLongitude_,
                                                                                 moved.latitude, moved.longitude));
                locationChangeObservations_.clear();
            }
        }
    }
    // An unconfirmed move is stored and posted as well, but the distance sent with it is still the
    // last confirmed maximum.
    locationObservations_.push_back(fix);
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kLocationMonitoringUpdate),
                                                       AdxLocationMonitoringObject{fix, maxDistanceMoved_});
}

void AdxLocationMonitoringManager::locationManagerDidFailWithError(const std::string& error) {
    ADX_LOG("Location Update Failed With: %s", error.c_str());
    // No retry is needed here, since the request that failed had already set the timer for the
    // next one.
    if (!oneShot_ && locationManager_)
        locationManager_->stopUpdatingLocation();
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kLocationMonitoringUpdateFailed));
}

AdxLocationMonitoringManager::MovementSummary
AdxLocationMonitoringManager::analyseLocationArray(const std::vector<LocationFix>& fixes) const {
    MovementSummary summary;
    if (fixes.empty()) {
        ADX_LOG("No location fixes to analyse");
        // The summary has no keys at all in this case, and returning here also keeps n from being
        // a zero divisor.
        return summary;
    }
    const double n = static_cast<double>(fixes.size());
    double sumLatitude = 0, sumLongitude = 0, sumAccuracy = 0;
    // Starting from the required accuracy caps the result: with 30 required, fixes of 40 and 25
    // give 25, but fixes of 50 and 60 give 30.
    double minimumAccuracy = locationMonitoringRequiredAccuracy_;
    for (const LocationFix& f : fixes) {
        sumLatitude += f.latitude;
        sumLongitude += f.longitude;
        sumAccuracy += f.horizontalAccuracy;
        minimumAccuracy = std::min(minimumAccuracy, f.horizontalAccuracy);
    }
    const double averageLatitude = sumLatitude / n;
    const double averageLongitude = sumLongitude / n;

    // Two averages are in play. The plain one over all fixes serves the percentage; this running
    // one, built only from fixes that agree with it, is what excursions are measured against.
    double runningLatitude = 0, runningLongitude = 0, runningCount = 0;
    double largest = 0.0;
    std::size_t near = 0;
    const auto fromRunning = [&](const LocationFix& f) {
        return LocationFix::distanceBetween(runningLatitude, runningLongitude, f.latitude, f.longitude);
    };
    std::size_t i = 0;
    while (i < fixes.size()) {
        const LocationFix& fix = fixes[i];
        if (LocationFix::distanceBetween(averageLatitude, averageLongitude, fix.latitude, fix.longitude) <
            fix.horizontalAccuracy)
            ++near;
        if (i == 0) {
            runningLatitude = fix.latitude;
            runningLongitude = fix.longitude;
            runningCount = 1;
            ++i;
            continue;
        }
        if (fromRunning(fix) <= fix.horizontalAccuracy) {
            runningLatitude = (fix.latitude + runningCount * runningLatitude) / (runningCount + 1);
            runningLongitude = (fix.longitude + runningCount * runningLongitude) / (runningCount + 1);
            runningCount += 1;
            ++i;
            continue;
        }
        // An excursion: ignored when one of the next two fixes is back near the average.
        std::optional<std::size_t> back;
        // The tolerance stays that of the fix that left, whatever the accuracy of the two after
        // it.
        for (std::size_t j = i + 1; j <= i + 2 && j < fixes.size(); ++j)
            if (fromRunning(fixes[j]) <= fix.horizontalAccuracy) {
                back = j;
                break;
            }
        if (back) {
            // Goes on after the fix that came back: with an excursion at 4 and the return at 6,
            // the next fix looked at is 7. None of those passed over enters the running average.
            i = *back + 1;
            continue;
        }
        for (std::size_t j = i + 1; j <= i + 2 && j < fixes.size(); ++j)
            largest = std::max(largest, fromRunning(fixes[j]));
        // The fix and the two after it are used up together. Near the end this may step past the
        // last index, which the loop's condition allows for.
        i += 3;
    }

    summary[std::string(kAverageLatitudeKey)] = averageLatitude;
    summary[std::string(kAverageLongitudeKey)] = averageLongitude;
    summary[std::string(kAverageHorizontalAccuracyKey)] = sumAccuracy / n;
    summary[std::string(kMinimumHorizontalAccuracyKey)] = minimumAccuracy;
    summary[std::string(kMaxDistanceMovedKey)] = largest;
    // A share of all fixes given: 8 near ones out of 10 make 80.
    summary[std::string(kPercentOfObservationsWithinAverageLocation)] = static_cast<double>(near) / n * 100.0;
    return summary;
}

} // namespace session
