#pragma once
// Turns the analysis into corrections. For every finished sound hill it decides whether the
// hill is a bark (a score over the hill's spectrum and peak shape, when automatic microphone
// sensitivity is on) and keeps a sliding window of recent barks; enough barks in the window
// queue a reprimand. For every live packet it runs the reprimand and praise states:
//
//   1 idle -> 2 reprimand queued (enough barks) -> 3 reprimand required (a quiet gap)
//   -> [session model] 4 playing / 5 done -> [player] 5 waiting for silence
//   -> 6 praise required (quiet long enough) or 1 (too long since the reprimand)
//   -> [session model] 7 playing -> [player] 1
//
// and when a cycle has ended it asks, on the main queue, the remote-monitoring feed for a
// snapshot, the e-mail alerts for an alert and location monitoring for a fix, in that order.
//
// Threads: audioHillDetected and audioPacketReceived run on the session model's packet
// queue; reset on the main thread; state and the completion time are set by the session
// model and the correction player from their own threads and read by the screens. The
// manager's own lock makes all of these safe together.

#include "audio/RozeSamplePacket.h"
#include "platform/Clock.h"
#include "session/AdxBarkTrackingObject.h"
#include "session/ReprimandNotifier.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace session {

class AdxReprimandManager {
public:
    // ReprimandManagerState.
    enum State : std::int64_t {
        kIdle = 1,
        kReprimandQueued = 2,
        kReprimandRequired = 3,
        kReprimandPlaying = 4,
        kReprimandDone = 5,
        kPraiseRequired = 6,
        kPraisePlaying = 7,
    };

    // The usual rate of the audio session; the bark threshold scales with the real one.
    static constexpr double kReferenceSampleRate = 48000.0;
    // A hill is a bark when its total score is above this.
    static constexpr float kBarkThreshold = 7.25f;
    // Spectrum bins the score looks at (the analysis of a 1,024-frame block).
    static constexpr int kBins = 512;

    // The eight component scores of one hill and their sum.
    struct BarkScore {
        std::array<float, 8> s{}; // S1 .. S8
        float total = 0.0f;
        bool isBark() const { return total > kBarkThreshold; }
    };

    static AdxReprimandManager& sharedInstance();
    AdxReprimandManager();
    AdxReprimandManager(const AdxReprimandManager&) = delete;
    AdxReprimandManager& operator=(const AdxReprimandManager&) = delete;

    // A fresh correction run: settings re-read, window emptied, state 1, barks ignored for
    // the initial interval. A location request still pending stays pending.
    void reset();

    // A packet whose hill has just ended. True when the hill counts as a bark (also when the
    // bark is then left out of the window).
    bool audioHillDetected(const audio::RozeSamplePacket& packet);
    // Every live packet: advances the states and dispatches the pending requests.
    void audioPacketReceived(const audio::RozeSamplePacket& packet);

    // 1 inside [from, to], falling linearly to 0 at half a range width outside.
    static float scoreForValue(float value, float inRangeFrom, float to);
    // The range score of the mean (without its floor), lowered by 2 x the excess of the
    // deviation over the maximum, relative to the maximum; never below 0.
    static float scoreForMean(float mean, float withStandardDeviation, float inRangeFrom, float to,
                              float withMaxDeviation);
    // The score of a hill with peaks against the range of interest (Hz); nullopt for a hill
    // without peaks. An undefined score (NaN total) is not a bark.
    static std::optional<BarkScore> scoreHill(const audio::RozeSamplePacket& packet, float rangeStart, float rangeEnd);

    // The reporters asked at the end of a barking cycle. Without a registration the feed and
    // the e-mail requests do nothing and the location request goes to the shared
    // AdxLocationMonitoringManager. nullptr restores the default.
    void setRemoteMonitoringNotifier(std::shared_ptr<ReprimandNotifier> notifier);
    void setEmailAlertNotifier(std::shared_ptr<ReprimandNotifier> notifier);
    void setLocationMonitoringNotifier(std::shared_ptr<ReprimandNotifier> notifier);

    // The audio session's rate while monitoring (Hz); the session model sets it when the
    // engine starts. 48,000 until set.
    void setMonitoringSampleRate(double hz);
    double monitoringSampleRate() const;

    std::int64_t state() const { return state_.load(); }
    void setState(std::int64_t state);
    std::optional<platform::Date> reprimandCompletedTimestamp() const;
    void setReprimandCompletedTimestamp(std::optional<platform::Date> when);

    double numberOfBarksDetected() const;
    double elapsedTimeForHills() const;

    // The correction's timing settings as the last reset read them, for the log and for tests.
    struct Timings {
        double initialInterval = 0.0;
        double minimumIntervalBetweenReprimands = 0.0;
        std::int64_t numberOfBarks = 0;
        double intervalForBarks = 0.0;
        double requiredQuietGap = 0.0;
        double praiseIfSilentForInterval = 0.0;
        double praiseIfSilentWithinElapsedSinceReprimand = 0.0;
    };
    Timings timings() const;

    bool isBackground() const { return isBackground_.load(); }
    void setIsBackground(bool v) { isBackground_.store(v); }
    bool isMicrophoneAutoSensitivityOn() const { return isMicrophoneAutoSensitivityOn_.load(); }
    void setIsMicrophoneAutoSensitivityOn(bool v) { isMicrophoneAutoSensitivityOn_.store(v); }
    bool isMicrophoneLowSensitivityOn() const { return isMicrophoneLowSensitivityOn_.load(); }
    void setIsMicrophoneLowSensitivityOn(bool v) { isMicrophoneLowSensitivityOn_.store(v); }

    // The bark window and the pending requests, for the log and for tests.
    std::vector<AdxBarkTrackingObject> barkRecordArray() const;
    bool isRemoteMonitorSnapshotRequired() const;
    bool isEmailAlertSnapshotRequired() const;
    bool isLocationUpdateRequired() const;

private:
    void dispatchPendingRequests();

    mutable std::mutex m_; // the window, dates, counters, flags and settings
    std::shared_ptr<ReprimandNotifier> remoteMonitoringManager_;
    std::shared_ptr<ReprimandNotifier> emailAlertManager_;
    std::shared_ptr<ReprimandNotifier> locationMonitoringManager_;
    bool isRemoteMonitorSnapshotRequired_ = false;
    bool isEmailAlertSnapshotRequired_ = false;
    bool isLocationUpdateRequired_ = false;
    double reprimandInitialInterval_ = 0.0;
    double reprimandMinimumIntervalBetweenReprimands_ = 0.0;
    std::int64_t reprimandNumberOfBarks_ = 0;
    double reprimandIntervalForBarks_ = 0.0;
    double reprimandRequiredQuietGap_ = 0.0;
    double praiseIfSilentForInterval_ = 0.0;
    double praiseIfSilentWithinElapsedSinceReprimand_ = 0.0;
    std::vector<AdxBarkTrackingObject> barkRecordArray_;
    platform::Date reprimandMonitoringCommencementDate_;
    std::optional<platform::Date> reprimandMonitoringCompletionDate_;
    std::optional<platform::Date> reprimandRequestRaisedTimestamp_;
    std::optional<platform::Date> reprimandIgnoreBarkingUntilDate_;
    double quietgap_ = 0.0;
    double numberOfBarksDetected_ = 0.0;
    double elapsedTimeForHills_ = 0.0;

    // The state and the two times the waiting-for-silence state measures from; set from
    // several threads, so under their own lock (never taken before m_).
    mutable std::mutex stateM_;
    std::atomic<std::int64_t> state_{kIdle};
    std::optional<platform::Date> reprimandCompletedTimestamp_;
    std::optional<platform::Date> waitingForSilenceSince_; // entry into state 5

    std::atomic<double> monitoringSampleRate_{kReferenceSampleRate};
    std::atomic<bool> isBackground_{false};
    std::atomic<bool> isMicrophoneAutoSensitivityOn_{false};
    std::atomic<bool> isMicrophoneLowSensitivityOn_{false};
};

} // namespace session
