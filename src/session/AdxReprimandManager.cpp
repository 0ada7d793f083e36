/*
 * Weighs each finished hill as a bark and, once enough weight gathers in a sliding time window,
 * steps through reprimand, silence and praise. audioHillDetected fills the window and can only
 * move idle to queued; audioPacketReceived measures quiet by adding up packet intervals and makes
 * the timed moves; the playing states are entered through setState from outside. Both packet
 * methods share the window, the quiet count and the request flags under m_, while the state's two
 * times are under stateM_, taken second when both are needed.
 */
#include "session/AdxReprimandManager.h"

#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "session/AdxLocationMonitoringManager.h"

#include <cstdio>
#include <string>

namespace session {

namespace {

std::string key(std::string_view k) {
    return std::string(k);
}

// Without a registration, noise-triggered fixes go to the shared location monitoring.
class SharedLocationMonitoring : public ReprimandNotifier {
public:
    // The shared instance is looked up at the call, so building this notifier does not create the
    // location manager. That manager is for the main thread only, which holds because
    // dispatchPendingRequests posts the call to the main queue.
    void updateLocationWhenNoiseOccurs() override {
        AdxLocationMonitoringManager::sharedInstance().updateLocationWhenNoiseOccurs();
    }
};

std::shared_ptr<ReprimandNotifier> noReporter() {
    return std::make_shared<ReprimandNotifier>();
}

} // namespace

AdxReprimandManager& AdxReprimandManager::sharedInstance() {
    static AdxReprimandManager instance;
    return instance;
}

AdxReprimandManager::AdxReprimandManager()
    : remoteMonitoringManager_(noReporter()), emailAlertManager_(noReporter()),
      locationMonitoringManager_(std::make_shared<SharedLocationMonitoring>()) {
    reset();
}

void AdxReprimandManager::setRemoteMonitoringNotifier(std::shared_ptr<ReprimandNotifier> notifier) {
    std::lock_guard lock(m_);
    remoteMonitoringManager_ = notifier ? std::move(notifier) : noReporter();
}

void AdxReprimandManager::setEmailAlertNotifier(std::shared_ptr<ReprimandNotifier> notifier) {
    std::lock_guard lock(m_);
    emailAlertManager_ = notifier ? std::move(notifier) : noReporter();
}

// Null brings back a SharedLocationMonitoring, not the silent reporter. A request already posted
// keeps the notifier it captured, so a swap affects later dispatches only.
void AdxReprimandManager::setLocationMonitoringNotifier(std::shared_ptr<ReprimandNotifier> notifier) {
    std::lock_guard lock(m_);
    locationMonitoringManager_ = notifier ? std::move(notifier) : std::make_shared<SharedLocationMonitoring>();
}

void AdxReprimandManager::setMonitoringSampleRate(double hz) {
    monitoringSampleRate_.store(hz);
}
double AdxReprimandManager::monitoringSampleRate() const {
    return monitoringSampleRate_.load();
}

void AdxReprimandManager::setState(std::int64_t state) {
    std::lock_guard lock(stateM_);
    // Only the entry into kReprimandDone is timed; setting it again keeps the first time. The time
    // is written before the state, so a packet that sees kReprimandDone also finds this cycle's
    // time.
    if (state == kReprimandDone && state_.load() != kReprimandDone)
        waitingForSilenceSince_ = platform::Date::now();
    state_.store(state);
}

std::optional<platform::Date> AdxReprimandManager::reprimandCompletedTimestamp() const {
    std::lock_guard lock(stateM_);
    return reprimandCompletedTimestamp_;
}

void AdxReprimandManager::setReprimandCompletedTimestamp(std::optional<platform::Date> when) {
    std::lock_guard lock(stateM_);
    reprimandCompletedTimestamp_ = when;
}

AdxReprimandManager::Timings AdxReprimandManager::timings() const {
    std::lock_guard lock(m_);
    // The values are matched to the fields of Timings by position, and six of them are doubles, so
    // a swapped pair would still compile.
    return {reprimandInitialInterval_,  reprimandMinimumIntervalBetweenReprimands_, reprimandNumberOfBarks_,
            reprimandIntervalForBarks_, reprimandRequiredQuietGap_,                 praiseIfSilentForInterval_,
            praiseIfSilentWithinElapsedSinceReprimand_};
}

double AdxReprimandManager::numberOfBarksDetected() const {
    std::lock_guard lock(m_);
    return numberOfBarksDetected_;
}

double AdxReprimandManager::elapsedTimeForHills() const {
    std::lock_guard lock(m_);
    return elapsedTimeForHills_;
}

std::vector<AdxBarkTrackingObject> AdxReprimandManager::barkRecordArray() const {
    std::lock_guard lock(m_);
    return barkRecordArray_;
}

bool AdxReprimandManager::isRemoteMonitorSnapshotRequired() const {
    std::lock_guard lock(m_);
    return isRemoteMonitorSnapshotRequired_;
}

bool AdxReprimandManager::isEmailAlertSnapshotRequired() const {
    std::lock_guard lock(m_);
    return isEmailAlertSnapshotRequired_;
}

bool AdxReprimandManager::isLocationUpdateRequired() const {
    std::lock_guard lock(m_);
    return isLocationUpdateRequired_;
}

void AdxReprimandManager::reset() {
    std::lock_guard lock(m_);
    // A location fix still pending is dispatched at the next idle packet.
    isRemoteMonitorSnapshotRequired_ = false;
    isEmailAlertSnapshotRequired_ = false;
    numberOfBarksDetected_ = 0.0;
    elapsedTimeForHills_ = 0.0;

    // The values the settings screen shows: finite and within their ranges.
    using frame::StoredNumbers;
    reprimandInitialInterval_ = StoredNumbers::read(settings_keys::kSetting_ReprimandInitialInterval);
    reprimandMinimumIntervalBetweenReprimands_ =
        StoredNumbers::read(settings_keys::kSetting_ReprimandMinimumIntervalBetweenReprimands);
    reprimandNumberOfBarks_ = StoredNumbers::readInteger(settings_keys::kSetting_ReprimandNumberOfBarks);
    reprimandIntervalForBarks_ = StoredNumbers::read(settings_keys::kSetting_ReprimandIntervalForBarks);
    reprimandRequiredQuietGap_ = StoredNumbers::read(settings_keys::kSetting_ReprimandRequiredQuietGap);
    praiseIfSilentForInterval_ = StoredNumbers::read(settings_keys::kSetting_PraiseIfSilentForInterval);
    praiseIfSilentWithinElapsedSinceReprimand_ =
        StoredNumbers::read(settings_keys::kSetting_PraiseIfSilentWithinElapsedSinceReprimand);

    barkRecordArray_.clear();
    setState(kIdle);

    reprimandMonitoringCommencementDate_ = platform::Date::now();
    // If this stayed set, the first idle packet after a reset would take the abandoned cycle for a
    // finished one and replace the initial interval with the pause between reprimands.
    reprimandRequestRaisedTimestamp_.reset();
    reprimandIgnoreBarkingUntilDate_ =
        reprimandMonitoringCommencementDate_.addingTimeInterval(reprimandInitialInterval_);
    quietgap_ = 0.0;
    ADX_LOG("REPRIMAND MANAGER: Reset");
}

bool AdxReprimandManager::audioHillDetected(const audio::RozeSamplePacket& packet) {
    const float n = packet.tfrHillPeaks().numberOfPeaks;
    if (!(n > 0.0f))
        return false;

    // Scoring comes before m_ is taken, so it does not hold up other threads. The range is read
    // afresh for each hill, unlike the timings, which change only at a reset.
    if (isMicrophoneAutoSensitivityOn()) {
        auto& store = platform::UserDefaults::standard();
        const float start = store.floatForKey(key(settings_keys::kSetting_audiorangestart));
        const float end = store.floatForKey(key(settings_keys::kSetting_audiorangeend));
        const auto score = scoreHill(packet, start, end);
        if (!score || !score->isBark())
            return false;
    }

    std::lock_guard lock(m_);
    // Several peaks in one hill count as several barks at a discount: 1 peak weighs 1, 2 weigh 1.4
    // and 3 weigh 2.1.
    const double weight = n > 1.0f ? 0.7 * n : 1.0;
    numberOfBarksDetected_ += weight;
    elapsedTimeForHills_ += packet.tfrHillTotalDuration();
    // During a cycle the totals above still grow, but the window gets nothing, so these barks do
    // not count towards the next reprimand.
    if (state() > kIdle)
        return true;

    const AdxBarkTrackingObject bark{packet.timestamp().addingTimeInterval(-packet.tfrHillTotalDuration()), weight};
    const platform::Date now = platform::Date::now();
    if (reprimandIgnoreBarkingUntilDate_) {
        if (now < *reprimandIgnoreBarkingUntilDate_) {
            ADX_LOG("Ignore Bark - interval has not elapsed: %.1f",
                    reprimandIgnoreBarkingUntilDate_->timeIntervalSince(now));
            // Barks from before the end of the pause must not count after it, so the whole window
            // goes, not just this bark.
            barkRecordArray_.clear();
            return true;
        }
        reprimandIgnoreBarkingUntilDate_.reset();
    }
    barkRecordArray_.push_back(bark);

    double total = 0.0;
    // With a window of 60 s, a bark 61 s old goes and one exactly 60 s old stays.
    std::erase_if(barkRecordArray_, [&](const AdxBarkTrackingObject& b) {
        return now.timeIntervalSince(b.timestamp) > reprimandIntervalForBarks_;
    });
    for (const AdxBarkTrackingObject& b : barkRecordArray_)
        total += b.numberOfBarks;

    // Asked again because setState needs only stateM_: another thread may have moved the state
    // since the check above.
    if (state() == kIdle) {
        reprimandMonitoringCompletionDate_.reset();
        // At 48,000 Hz a setting of 5 barks needs a weight of 5; at 24,000 Hz it needs 2.5, which
        // two hills of two peaks (2.8) reach.
        const double threshold =
            monitoringSampleRate() * static_cast<double>(reprimandNumberOfBarks_) / kReferenceSampleRate;
        if (total >= threshold) {
            setState(kReprimandQueued);
            ADX_LOG("REPRIMAND MANAGER: Reprimand Queued");
            reprimandRequestRaisedTimestamp_ = now;
            quietgap_ = 0.0;
        }
    }
    return true;
}

void AdxReprimandManager::audioPacketReceived(const audio::RozeSamplePacket& packet) {
    std::lock_guard lock(m_);
    const std::int64_t current = state();
    const bool inHill = packet.tfrHillState() != 0;
    const platform::Date now = platform::Date::now();

    switch (current) {
    case kReprimandDone: {
        if (inHill) {
            // One packet inside a hill restarts the count, so the quiet must be unbroken. The time
            // limit is not tested on such packets either.
            quietgap_ = 0.0;
            break;
        }
        quietgap_ += packet.interval();
        // Silence is measured from the end of the reprimand, or from the entry into this state
        // when none was played (no correction enabled): never from an older cycle.
        std::optional<platform::Date> since;
        {
            // The inner scope frees stateM_ before setState locks it again; std::mutex is not
            // recursive, so keeping it would deadlock.
            std::lock_guard stateLock(stateM_);
            since = waitingForSilenceSince_;
            if (reprimandCompletedTimestamp_ && (!since || *reprimandCompletedTimestamp_ > *since))
                since = reprimandCompletedTimestamp_;
        }
        // Praise is tested first and wins when both limits pass on the same packet. With 10 s of
        // silence wanted within 60 s, a bark at 55 s leaves too little time, and the cycle goes to
        // idle without praise just after 60 s.
        if (quietgap_ > praiseIfSilentForInterval_) {
            setState(kPraiseRequired);
            ADX_LOG("REPRIMAND MANAGER: Praise Required Now");
            // The flags only mark the requests; they are posted by an idle packet, so not before
            // the praise is over.
            isRemoteMonitorSnapshotRequired_ = isEmailAlertSnapshotRequired_ = isLocationUpdateRequired_ = true;
        } else if (since && now.timeIntervalSince(*since) > praiseIfSilentWithinElapsedSinceReprimand_) {
            setState(kIdle);
            ADX_LOG("REPRIMAND MANAGER: Idle");
            isRemoteMonitorSnapshotRequired_ = isEmailAlertSnapshotRequired_ = isLocationUpdateRequired_ = true;
        }
        break;
    }
    case kReprimandQueued:
        if (inHill) {
            quietgap_ = 0.0;
            break;
        }
        quietgap_ += packet.interval();
        if (quietgap_ > reprimandRequiredQuietGap_) {
            setState(kReprimandRequired);
            ADX_LOG("REPRIMAND MANAGER: Reprimand Required Now");
            // States 3 and 4 add nothing to the count, so the silence after the reprimand is
            // measured from 0.
            quietgap_ = 0.0;
        }
        break;
    case kIdle:
        if (reprimandRequestRaisedTimestamp_) {
            // The first idle packet after a cycle closes it and starts the pause between
            // reprimands.
            reprimandMonitoringCompletionDate_ = now;
            // Cleared so that this runs once per cycle; otherwise each idle packet would push the
            // pause further ahead and no bark would reach the window.
            reprimandRequestRaisedTimestamp_.reset();
            reprimandIgnoreBarkingUntilDate_ = now.addingTimeInterval(reprimandMinimumIntervalBetweenReprimands_);
        }
        dispatchPendingRequests();
        break;
    // States 3, 4, 6 and 7 are left through setState or reset; packets do not move them.
    default:
        break;
    }
}

void AdxReprimandManager::dispatchPendingRequests() {
    if (isRemoteMonitorSnapshotRequired_) {
        ADX_LOG("REPRIMAND MANAGER: Dispatch remoteMonitoringManager");
        // The lambda holds its own shared_ptr, so the reporter survives being replaced before the
        // call runs. Clearing the flag afterwards keeps it to one request per cycle.
        platform::dispatch::asyncMain([reporter = remoteMonitoringManager_] { reporter->saveSnapshotNow(); });
        isRemoteMonitorSnapshotRequired_ = false;
    }
    if (isEmailAlertSnapshotRequired_) {
        ADX_LOG("REPRIMAND MANAGER: Dispatch emailAlertManager");
        platform::dispatch::asyncMain([reporter = emailAlertManager_] { reporter->sendSnapshotNow(); });
        isEmailAlertSnapshotRequired_ = false;
    }
    if (isLocationUpdateRequired_) {
        ADX_LOG("REPRIMAND MANAGER: Dispatch locateMonitoringManager");
        platform::dispatch::asyncMain(
            [reporter = locationMonitoringManager_] { reporter->updateLocationWhenNoiseOccurs(); });
        isLocationUpdateRequired_ = false;
    }
}

} // namespace session
