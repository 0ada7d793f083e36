// Creation, reset, sensitivity, the fatal-interruption handling, the engine's callbacks and the
// location notifications.

#include "session/AudioModel.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/UIColorProperties.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/IOUnit.h"
#include "session/AdxLocationMonitoringManager.h"
#include "session/AdxLocationMonitoringObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <regex>
#include <thread>

namespace session {

std::mutex& finalisationToken();

namespace {
using platform::dispatch::Priority;
using platform::dispatch::Queue;

std::string key(std::string_view v) { return std::string(v); }

// The frequency-to-hue mapping must be its own inverse at the range's two ends (within the
// tolerance of its arithmetic: a hue is a double of about 1, so an exact round trip cannot be
// promised).
void checkFrequencyMapping() {
    double minF = frame::AppDelegateHub::kDefaultMinFrequency;
    double maxF = frame::AppDelegateHub::kDefaultMaxFrequency;
    if (auto* hub = frame::AppDelegateHub::shared()) {
        minF = hub->frequencyMapping_minFrequency();
        maxF = hub->frequencyMapping_maxFrequency();
    }
    double h1 = frame::UIColorProperties::getHueFromFrequency(minF);
    double h2 = frame::UIColorProperties::getHueFromFrequency(maxF);
    double f1 = frame::UIColorProperties::getFrequencyFromHue(h1);
    double f2 = frame::UIColorProperties::getFrequencyFromHue(h2);
    double tolerance = 1e-6 * std::max(1.0, maxF);
    bool ok = h1 != h2 && std::fabs(f1 - minF) <= tolerance && std::fabs(f2 - maxF) <= tolerance;
    ADX_ASSERT(ok, "Frequency to hue mapping error");
}
} // namespace

AudioModel& AudioModel::sharedInstance() {
    static AudioModel* model = new AudioModel(); // lives for the whole process
    return *model;
}

AudioModel::AudioModel(EngineFactory engineFactory)
    : engineFactory_(std::move(engineFactory)), reprimandManager_(&AdxReprimandManager::sharedInstance()),
      statusObjectManager_(&AdxStatusObjectArrayManager::sharedInstance()) {
    installEngine();
    timeBetweenMonitorGraphPoints_.store(kTimeBetweenMonitorGraphPoints);
    if (auto e = roze()) e->setDurationOfMagMeanOfFrequencyBinsForInterval(kTimeBetweenMonitorGraphPoints);

    if (auto* hub = frame::AppDelegateHub::shared())
        if (auto free = platform::Device::freeBytes(hub->appDirSessionRecordings()))
            ADX_LOG("Available Storage: %llu", static_cast<unsigned long long>(*free));
    checkFrequencyMapping();

    peakMagnitudeOrder_.reserve(kPeakMagnitudeHistory);

    auto low = Queue::global(Priority::Low);
    backgroundQueue_ = Queue::createSerial("orlwick.tessivon.bgqueue", low);
    analysisBackgroundQueue_ = Queue::createSerial("orlwick.tessivon.analysisbgqueue", low);
    finalisationQueue_ = Queue::global(Priority::High);

    setIsBackground(false);
    setAudioSensitivityFactor(1.0);

    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> alive = lifetime_;
    auto guard = [this, alive](void (AudioModel::*handler)(const platform::Notification&)) {
        return [this, alive, handler](const platform::Notification& n) {
            if (alive.lock()) (this->*handler)(n);
        };
    };
    observers_.emplace_back(center.addObserver(key(notifications::kAudioNotificationFatalInteruption),
                                               guard(&AudioModel::receivedFatalNovocaineNotification)));
    observers_.emplace_back(center.addObserver(key(notifications::kLocationMonitoringUpdate),
                                               guard(&AudioModel::receivedLocationUpdateNotification)));
    observers_.emplace_back(center.addObserver(key(notifications::kLocationMonitoringUpdateFailed),
                                               guard(&AudioModel::receivedLocationUpdateFailedNotification)));
    // The session's stop gave up waiting for the recordings disk: the sound it could not write,
    // which the engine tells next, is said as the disk not answering.
    auto stopGaveUp = [this, alive](const platform::Notification&) {
        if (!alive.lock() || audioState_.load() != kFinalising) return;
        std::lock_guard lock(fieldsM_);
        lostSound_.stopGaveUpOnTheDisk();
    };
    observers_.emplace_back(center.addObserver(key(audio::kAudioFileWriterNotificationStopGaveUp), stopGaveUp));
}

AudioModel::~AudioModel() {
    observers_.clear();
    stopObservingBattery();
    cancelSessionTimers();
    // Segments still being written hold the migration lock, and a finalisation goes on after it
    // told the owner (the engine reset comes last): let them finish (bounded) so none runs on
    // into freed members, and no writer is left waiting for a lock that would never be
    // released. A finalisation may be waiting for the main thread: when that is this thread,
    // it serves the main queue meanwhile.
    const bool onMain = platform::dispatch::isMainThread();
    for (int waited = 0; (sharedQueueWork_->load() > 0 || segments_.pendingHandOffs.load() > 0 ||
                          segments_.isStagedMigrationInProgress.load()) &&
                         waited < 60000;
         ++waited) {
        if (onMain) platform::dispatch::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lifetime_.reset();
    // Blocks already queued hold `this`: let them finish before the members go.
    if (backgroundQueue_) backgroundQueue_->sync([] {});
    if (analysisBackgroundQueue_) analysisBackgroundQueue_->sync([] {});
}

void AudioModel::runOnSharedQueue(const platform::dispatch::QueuePtr& queue, std::function<void()> work) {
    auto count = sharedQueueWork_;
    count->fetch_add(1);
    std::weak_ptr<int> alive = lifetime_;
    queue->async([this, alive, count, work = std::move(work)] {
        struct Done {
            std::atomic<int>& count;
            ~Done() { count.fetch_sub(1); }
        } done{*count};
        if (!alive.lock()) return;
        frame::AdxAssertionHandler::install();
        work();
    });
}

void AudioModel::installEngine() {
    auto engine = engineFactory_ ? engineFactory_(*this) : nullptr;
    std::lock_guard lock(engineM_);
    roze_ = std::move(engine);
}

std::shared_ptr<AudioModel::Engine> AudioModel::roze() const {
    std::lock_guard lock(engineM_);
    return roze_;
}

void AudioModel::cancelSessionTimers() {
    // Invalidate, not only drop: a dropped repeating timer would go on firing into the next
    // session.
    if (diskSpaceTimer_) diskSpaceTimer_->invalidate();
    if (monitoringWatchDogTimer_) monitoringWatchDogTimer_->invalidate();
    diskSpaceTimer_.reset();
    monitoringWatchDogTimer_.reset();
}

void AudioModel::reset() {
    installEngine();
    bAudioPositionChangeInProgress_.store(false);
    playLevelScanningLatestPosition_.store(-1.0);
    setIsBackground(false);
    bAnalyseAudioDuringReplay_.store(false);
    bDoubleSpeedPlaybackInProgress_.store(false);
    analysisResultsActivitiesQueued_.store(0);
    bPlotAudioNodeReset_.store(true);
    stopObservingBattery();
    cancelSessionTimers();
    audioState_.store(kIdle);
    {
        std::lock_guard lock(historyMutex_);
        historySummaryArray_.clear();
    }
    // The packet queue owns the results gathered for the session's segments: they are cleared
    // there (the next packet's reset of the plotting clears them too), never from this thread
    // while a packet may be appending.
    if (backgroundQueue_) {
        std::weak_ptr<int> alive = lifetime_;
        backgroundQueue_->async([this, alive] {
            if (alive.lock() && bPlotAudioNodeReset_.load())
                std::vector<AdxAnalysisResultsObject>().swap(analysisResultsForReplay_);
        });
    }
    {
        std::lock_guard lock(analysisArrayMutex_);
        replayCache_.reset();
        analysisResultsContentsOfFiles_.clear();
    }
    {
        std::lock_guard lock(segments_.m);
        segments_.analysisResultsFilenames.clear();
    }
}

void AudioModel::setIsBackground(bool background) {
    isBackground_.store(background);
    // A screen that comes into view shows every point made so far.
    if (!background) handOverWaitingGraphPoints();
    if (auto e = roze()) e->setIsBackground(background);
    reprimandManager_->setIsBackground(background);
}

std::optional<platform::Date> AudioModel::audioStartDateAndTime() const {
    std::lock_guard lock(fieldsM_);
    return audioStartDateAndTime_;
}

std::optional<std::string> AudioModel::audioMonitoringSessionFilePath() const {
    std::lock_guard lock(fieldsM_);
    return audioMonitoringSessionFilePath_;
}

std::string AudioModel::monitoringSessionStatusSummary() const {
    std::lock_guard lock(fieldsM_);
    return monitoringSessionStatusSummary_;
}

std::vector<AdxHistoryObject> AudioModel::historySummaryArray() const {
    std::lock_guard lock(historyMutex_);
    return historySummaryArray_;
}

std::int64_t AudioModel::historySummaryArrayCurrentCount() const {
    std::lock_guard lock(historyMutex_);
    return static_cast<std::int64_t>(historySummaryArray_.size());
}

void AudioModel::postHistoryUpdate() {
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::asyncMain([this, alive] {
        if (!alive.lock()) return;
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationHistoryArrayUpdate),
                                                           historySummaryArray());
    });
}

void AudioModel::breadcrumb(std::string_view k, const std::string& text) const {
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(k), text);
    store.synchronize();
}

// ---- sensitivity -----------------------------------------------------------------------------

void AudioModel::setNovocaineAudioSensitivity(double f) {
    double factor = isMicrophoneLowSensitivityOn_.load() ? std::exp(3.5 * f - 3.0) : std::exp(2.0 * (f - 1.0));
    auto e = roze();
    if (e) e->setAudioSensitivityFactor(factor);
    if (audioState_.load() == kMonitoring) {
        AdxStatusObject object(AdxStatusObject::kMicrophoneSensitivity);
        object.setValueObjects({AdxStatusObject::Value::floatValue(static_cast<float>(audioSensitivityFactor_.load())),
                                AdxStatusObject::Value::floatValue(static_cast<float>(factor)),
                                AdxStatusObject::Value::doubleValue(timeIntoRecording_.load())});
        statusObjectManager_->addStatusObject(std::move(object));
    }
}

void AudioModel::setAudioSensitivityFactor(double f) {
    audioSensitivityFactor_.store(f);
    if (!isMicrophoneAutoSensitivityOn_.load())
        setNovocaineAudioSensitivity(f);
    else
        secondsIntoRecordingWhenAutoSensitivityWasTurnedOn_.store(timeIntoRecording_.load());
}

void AudioModel::setAutoAudioSensitivityFactor(double f) {
    autoAudioSensitivityFactor_.store(f);
    setNovocaineAudioSensitivity(f);
}

void AudioModel::setIsMicrophoneAutoSensitivityOn(bool on) {
    isMicrophoneAutoSensitivityOn_.store(on);
    reprimandManager_->setIsMicrophoneAutoSensitivityOn(on);
    if (on) secondsIntoRecordingWhenAutoSensitivityWasTurnedOn_.store(timeIntoRecording_.load());
}

void AudioModel::setIsMicrophoneLowSensitivityOn(bool on) {
    isMicrophoneLowSensitivityOn_.store(on);
    reprimandManager_->setIsMicrophoneLowSensitivityOn(on);
}

std::optional<double> AudioModel::pendingMicrophoneSensitivitySettingChange() const {
    std::lock_guard lock(pendingM_);
    return pendingMicrophoneSensitivitySettingChange_;
}

void AudioModel::setAudioPlaybackSpeed(std::int64_t speed) {
    audioPlaybackSpeed_.store(speed);
    auto e = roze();
    if (!e) return;
    if (e->playbackSpeed() == 1 && speed == 2) {
        e->setPlaybackSpeed(2);
        bDoubleSpeedPlaybackInProgress_.store(true);
    } else if (e->playbackSpeed() == 2 && speed == 1) {
        e->setPlaybackSpeed(1);
        bDoubleSpeedPlaybackInProgress_.store(false);
    }
}

// ---- notifications -----------------------------------------------------------------------------

void AudioModel::receivedFatalNovocaineNotification(const platform::Notification& notification) {
    if (haveProcessedFatalNovocaineNotification_.exchange(true)) return;
    std::string message;
    if (auto* text = notification.objectAs<std::string>()) message = *text;
    switch (audioState_.load()) {
    case kPlaying:
    case kScanning:
    case kPaused:
        abandonPlaybackWithMessage(message);
        break;
    case kMonitoring:
    case kFinalising:
        abandonRecordingWithMessage(message);
        break;
    default:
        break;
    }
}

void AudioModel::receivedLocationUpdateNotification(const platform::Notification& notification) {
    auto* update = notification.objectAs<AdxLocationMonitoringObject>();
    if (!update) {
        ADX_LOG("Location update without a location");
        return;
    }
    AdxStatusObject object(AdxStatusObject::kGPSCoordinates);
    object.setValueObjects({AdxStatusObject::Value::doubleValue(update->location.latitude),
                            AdxStatusObject::Value::doubleValue(update->location.longitude),
                            AdxStatusObject::Value::doubleValue(update->location.altitude),
                            AdxStatusObject::Value::doubleValue(update->location.horizontalAccuracy),
                            AdxStatusObject::Value::doubleValue(update->location.verticalAccuracy),
                            AdxStatusObject::Value::doubleValue(update->maxDistanceMoved)});
    statusObjectManager_->addStatusObject(std::move(object));
    wasLocationMonitoringTerminatedWithError_.store(false);
}

void AudioModel::receivedLocationUpdateFailedNotification(const platform::Notification&) {
    // Only noted: the fixes already recorded stay in the session's status objects.
    wasLocationMonitoringTerminatedWithError_.store(true);
}

// ---- engine callbacks ----------------------------------------------------------------------------

void AudioModel::handOffPacket(const std::shared_ptr<audio::RozeSamplePacket>& packet, bool hill) {
    if (!packet || bAudioPositionChangeInProgress_.load()) return;
    auto& count = hill ? audioHillThreadQueueCount_ : audioNodeThreadQueueCount_;
    auto& mark = hill ? hillHighWater_ : nodeHighWater_;
    std::int64_t waiting = count.load();
    const char* what = hill ? "analyseAudioHill" : "plotAudioNode";
    // At real speed the engine hands the blocks of a capture's wake-up or two on together, and
    // the packet queue is woken once for them: that many wait as a matter of course.
    const std::int64_t usualNodes = std::max<std::int64_t>(3, 2 * std::int64_t(platform::audio::periodsPerCaptureWake()) - 1);
    if (waiting > (hill ? 0 : usualNodes) && waiting > mark.load()) {
        mark.store(waiting);
        ADX_LOG("Queue for %s is now %ld", what, static_cast<long>(waiting));
    } else if (mark.load() >= 1 && waiting == 0) {
        mark.store(0);
        ADX_LOG("Queue for %s has returned to zero", what);
    }
    count.fetch_add(1);
    auto copy = packet->copy();

    // The last packet of a graph point: its spectrum covers the graph's interval.
    const bool closesPoint =
        !hill && copy->magMeanOfFrequencyBinsAccumulationInterval() >= timeBetweenMonitorGraphPoints_.load() - 1e-5;
    if (closesPoint && isMicrophoneAutoSensitivityOn_.load()) {
        std::optional<double> pending;
        {
            std::lock_guard lock(pendingM_);
            pending.swap(pendingMicrophoneSensitivitySettingChange_);
        }
        if (pending) setAutoAudioSensitivityFactor(*pending);
    }

    // The packets of one graph point go over together: the last one takes those before it
    // along. A hill's packet does not wait: the scoring and the corrections follow it. Outside
    // monitoring each packet goes at once.
    std::lock_guard lock(waitingPacketsM_);
    waitingPackets_.push_back(WaitingPacket{std::move(copy), hill});
    if (hill || closesPoint || audioState_.load() != kMonitoring || waitingPackets_.size() >= kMaximumPacketsPerHandOver)
        handOverWaitingPacketsLocked();
}

void AudioModel::handOverWaitingPackets() {
    std::lock_guard lock(waitingPacketsM_);
    handOverWaitingPacketsLocked();
}

void AudioModel::handOverWaitingPacketsLocked() {
    if (waitingPackets_.empty()) return;
    std::vector<WaitingPacket> packets;
    packets.reserve(kMaximumPacketsPerHandOver);
    packets.swap(waitingPackets_);
    // The thread that drives a recording's clock waits for this work anyway before the clock
    // moves on, and the feeder of a live capture has nothing else to do: with the packet queue
    // idle either does the work itself, as the queue, instead of waking the queue's thread (and,
    // for the first, sleeping until that thread is done). The clock stands where it would for
    // the queue's thread, so the work sees the same time and the same state.
    if ((platform::Clock::drivesOnThisThread() || platform::dispatch::threadPassesWorkOn()) &&
        backgroundQueue_->runHereIfIdle([this, &packets] { runWaitingPackets(std::move(packets), 0, true); }))
        return;
    std::weak_ptr<int> alive = lifetime_;
    backgroundQueue_->async([this, alive, packets = std::move(packets)]() mutable {
        if (!alive.lock()) return;
        frame::AdxAssertionHandler::install();
        runWaitingPackets(std::move(packets), 0, false);
    });
}

void AudioModel::runWaitingPackets(std::vector<WaitingPacket> packets, std::size_t first, bool here) {
    for (std::size_t i = first; i < packets.size(); ++i) {
        const WaitingPacket& w = packets[i];
        if (!bAudioPositionChangeInProgress_.load()) {
            if (w.hill) {
                analyseAudioHill(*w.packet);
            } else if (!here) {
                plotAudioNode(*w.packet);
            } else {
                // A finalisation holds the lock and may wait for this thread: the rest goes to
                // the queue, behind this block, and waits there as it always did.
                std::unique_lock token(finalisationToken(), std::try_to_lock);
                if (!token) {
                    std::weak_ptr<int> alive = lifetime_;
                    backgroundQueue_->async([this, alive, packets = std::move(packets), i]() mutable {
                        if (!alive.lock()) return;
                        frame::AdxAssertionHandler::install();
                        runWaitingPackets(std::move(packets), i, false);
                    });
                    return;
                }
                plotAudioNodeHoldingToken(*w.packet);
            }
        }
        (w.hill ? audioHillThreadQueueCount_ : audioNodeThreadQueueCount_).fetch_sub(1);
    }
}

void AudioModel::packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& packet) {
    handOffPacket(packet, false);
}

void AudioModel::packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& packet) {
    handOffPacket(packet, true);
}

void AudioModel::levelAdjustmentForVoiceMessage(float factor) {
    if (auto* d = delegate()) d->levelAdjustmentForVoiceMessage(factor);
}

void AudioModel::audioActionCompleteFor(const std::string& activity) {
    ADX_LOG("Enter - %s", activity.c_str());
    if (activity == "playback" && audioState_.load() != kMonitoring) {
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::asyncMain([this, alive] {
            if (alive.lock()) finalisePlaying();
        });
    }
    if (activity == "monitoring") {
        // A "background task" here runs to completion: the process is not suspended.
        runOnSharedQueue(finalisationQueue_, [this] { finaliseMonitoringSessionPart2(); });
    }
    if (auto* d = delegate()) d->audioActionCompleteFor(activity);
}

void AudioModel::availableMicrophones(const std::any& inputPorts) {
    if (auto* d = delegate()) d->availableMicrophones(inputPorts);
}

void AudioModel::requestRecordingPermission() {
    if (auto engine = roze()) engine->requestRecordingPermission();
}

void AudioModel::recordingPermissionChanged(bool granted) {
    ADX_LOG("Accessed");
    if (auto* d = delegate()) d->recordingPermissionChanged(granted);
}

void AudioModel::backGroundAudioInterruption() {
    abandonRecordingWithMessage(platform::localizedString("LOST_AUDIO_FEED_CORRUPT_RECORDING"));
}

bool AudioModel::getTargettedFrequencyRangeForSampleRate(double sampleRate, std::int64_t numberOfFrames,
                                                         std::uint32_t& minBin, std::uint32_t& maxBin) {
    double minF = frame::AppDelegateHub::kDefaultMinFrequency;
    double maxF = frame::AppDelegateHub::kDefaultMaxFrequency;
    if (auto* hub = frame::AppDelegateHub::shared()) {
        minF = hub->frequencyMapping_minFrequency();
        maxF = hub->frequencyMapping_maxFrequency();
    }
    ADX_ASSERT(maxF <= sampleRate / 2.0, "Trying to analyse frequencies above half the sampling rate");
    minBin = static_cast<std::uint32_t>(-1);
    maxBin = 0;
    if (numberOfFrames < 6 || sampleRate <= 0) return true;
    double width = sampleRate / static_cast<double>(numberOfFrames);
    std::int64_t last = std::max<std::int64_t>(numberOfFrames / 2, 3) - 2;
    bool first = true;
    for (std::int64_t b = 1; b <= last; ++b) {
        double centre = width * (static_cast<double>(b) + 0.5);
        if (centre > maxF) break;
        if (centre >= minF) {
            maxBin = static_cast<std::uint32_t>(b);
            if (first) {
                minBin = static_cast<std::uint32_t>(b);
                first = false;
            }
        }
    }
    return true;
}

bool AudioModel::fatalErrorOccurrence(const std::string& title, const std::string& message) {
    ADX_LOG("Entered: %s", message.c_str());
    ADX_ASSERT_MAIN_THREAD();
    if (auto* d = delegate()) {
        if (d->fatalErrorOccurrence(title, message)) return true;
    }
    runOnSharedQueue(Queue::global(Priority::Default), [this] {
        breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:fatalErrorOccurrence:migrateAnalysisResults");
        std::vector<AdxAnalysisResultsObject> results;
        std::optional<std::string> path;
        {
            // The packet queue owns the array; take it there.
            backgroundQueue_->sync([&] { results.swap(analysisResultsForReplay_); });
            path = audioMonitoringSessionFilePath();
        }
        if (path) analysisResultsMigration(std::move(results), *path, false);
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::asyncMain([this, alive] {
            if (alive.lock()) finaliseMonitoringSession(std::nullopt);
        });
    });
    return true;
}

} // namespace session
