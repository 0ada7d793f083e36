#pragma once
// Where the machine is during a monitoring session, so the owner can see afterwards whether
// it stayed put. While tracking, a fix is asked for at random intervals (between the minimum
// and maximum interval of the settings) and after noise (at most once per noise interval);
// a running average position is kept, a move is confirmed by three consecutive fixes away
// from it (each asking for a confirming fix 15 seconds later), and every accepted fix is
// announced with "kLocationMonitoringUpdate" (an AdxLocationMonitoringObject). A failure of
// the location service is announced with "kLocationMonitoringUpdateFailed".
//
// After a session the fixes are summarised (analyseLocationArray) and can be exported as a
// GPX 1.1 track (createGPXTrackFile).
//
// Threads: main thread only: the calls, the timers and the provider's callbacks.

#include "session/AdxLocationMonitoringObject.h"
#include "session/LocationProvider.h"

#include "platform/Dispatch.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace session {

class AdxLocationMonitoringManager : public LocationProviderDelegate {
public:
    // Keys of the movement summary.
    static constexpr std::string_view kAverageLatitudeKey = "kAverageLatitudeKey";
    static constexpr std::string_view kAverageLongitudeKey = "kAverageLongitudeKey";
    static constexpr std::string_view kAverageHorizontalAccuracyKey = "kAverageHorizontalAccuracyKey";
    static constexpr std::string_view kMinimumHorizontalAccuracyKey = "kMinimumHorizontalAccuracyKey";
    static constexpr std::string_view kMaxDistanceMovedKey = "kMaxDistanceMovedKey";
    static constexpr std::string_view kPercentOfObservationsWithinAverageLocation =
        "kPercentOfObservationsWithinAverageLocation";
    using MovementSummary = std::map<std::string, double, std::less<>>;

    static constexpr double kFirstFixDelay = 60.0;
    static constexpr double kConfirmationDelay = 15.0;
    static constexpr int kMovesToConfirm = 3;
    // The address in the creator attribute of exported tracks.
    static constexpr std::string_view kProductWebPage = "https://tessivon.example/";

    // Makes the provider of a session's tracking; the default reaches gpsd on this machine.
    using ProviderFactory = std::function<std::shared_ptr<LocationProvider>()>;

    static AdxLocationMonitoringManager& sharedInstance();
    AdxLocationMonitoringManager();
    ~AdxLocationMonitoringManager() override;
    AdxLocationMonitoringManager(const AdxLocationMonitoringManager&) = delete;
    AdxLocationMonitoringManager& operator=(const AdxLocationMonitoringManager&) = delete;

    void setProviderFactory(ProviderFactory factory);

    // Empty observation lists, distance and average 0, intervals and accuracy re-read.
    void reset();
    // Starts tracking for a session when the setting allows it.
    void initiateLocationMonitoring();
    // Asks for a fix after noise, when the noise interval allows it.
    void updateLocationWhenNoiseOccurs();
    // Asks for one fix now and schedules the next timed one.
    void getLocationInformation();
    // Asks for a confirming fix kConfirmationDelay seconds from now.
    void scheduleLocationChangeConfirmation();
    // Stops tracking.
    void finaliseLocationMonitoring();

    // The movement summary of `fixes` (in order). No fixes: an empty summary.
    MovementSummary analyseLocationArray(const std::vector<LocationFix>& fixes) const;
    // Writes the GPX 1.1 track of `fixes` named `trackName` to the file `atPath` (UTF-8,
    // replaced whole). False when it cannot be written (logged).
    bool createGPXTrackFile(const std::string& trackName, const std::string& atPath,
                            const std::vector<LocationFix>& fixes) const;
    // The text createGPXTrackFile writes.
    static std::string gpxTrackText(const std::string& trackName, const std::vector<LocationFix>& fixes);

    // LocationProviderDelegate.
    void locationManagerDidChangeAuthorizationStatus(LocationAuthorizationStatus status) override;
    void locationManagerDidUpdateLocations(const std::vector<LocationFix>& locations) override;
    void locationManagerDidFailWithError(const std::string& error) override;

    bool isLocationMonitoringOn() const { return isLocationMonitoringOn_; }
    bool isBackground() const { return isBackground_; }
    void setIsBackground(bool background) { isBackground_ = background; }
    bool doesLocationManagerRespondsToSelectorRequestLocation() const { return oneShot_; }

    // The session's figures so far.
    const std::vector<LocationFix>& locationObservations() const { return locationObservations_; }
    double maxDistanceMoved() const { return maxDistanceMoved_; }
    double averageLatitude() const { return averageLatitude_; }
    double averageLongitude() const { return averageLongitude_; }
    double numberOfObservations() const { return numberOfObservations_; }
    double locationMonitoringRequiredAccuracy() const { return locationMonitoringRequiredAccuracy_; }

private:
    void scheduleTimer(double seconds);
    void cancelTimer();
    void dropProvider();

    ProviderFactory factory_;
    std::shared_ptr<LocationProvider> locationManager_;
    platform::dispatch::TimerPtr scheduleNextLocationUpdateTimer_;
    std::optional<platform::Date> lastLocationUpdate_;
    std::optional<platform::Date> lastForcedLocationUpdate_;
    std::vector<LocationFix> locationObservations_;
    std::vector<LocationFix> locationChangeObservations_;
    double maxDistanceMoved_ = 0.0;
    double averageLatitude_ = 0.0;
    double averageLongitude_ = 0.0;
    double numberOfObservations_ = 0.0;
    double locationMonitoringMinInterval_ = 0.0;
    double locationMonitoringMaxInterval_ = 0.0;
    double locationMonitoringNoiseInterval_ = 0.0;
    double locationMonitoringRequiredAccuracy_ = 0.0;
    bool isLocationMonitoringOn_ = false;
    bool isBackground_ = false;
    bool oneShot_ = false;
    std::mt19937 random_{std::random_device{}()};
};

} // namespace session
