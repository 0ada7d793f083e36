// Hill hand-off to bark scoring, marking the past as bark, automatic microphone sensitivity,
// the monitoring watchdog and the halving of the history.

#include "session/AudioModel.h"
#include "session/AudioModel_colour.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "session/AdxReprimandManager.h"

#include <cmath>
#include <numeric>

namespace session {

namespace {
// Carries a detected hill of sound back into the history and looks after a running recording. A
// hill packet goes to the reprimand manager, and if accepted, its start time is posted and the
// history and replay entries since then are raised to state 4. Separately, the automatic
// sensitivity smooths its targets and leaves a proposal under pendingM_, the watchdog compares the
// clock with the recorded duration, and the compaction merges history entries in pairs. The
// history array is marked under historyMutex_.
std::string key(std::string_view v) { return std::string(v); }
} // namespace

// Hills are dropped while paused, and while playing if a replay cache exists. The rest go to the
// reprimand manager, and only those it accepts mark the past.
void AudioModel::analyseAudioHill(const audio::RozeSamplePacket& packet) {
    const std::int32_t state = audioState_.load();
    if (state == kPaused) return;
    if (state == kPlaying) {
        std::lock_guard lock(analysisArrayMutex_);
        if (replayCache_) return;
    }
    // The negated test refuses a NaN duration as well as zero or less.
    if (!(packet.tfrHillTotalDuration() > 0.0)) return;
    if (!reprimandManager_->audioHillDetected(packet)) return;

    auto engine = roze();
    double t = 0.0;
    if (engine) {
        // Playback takes its time from the engine and monitoring from the packet; in any other
        // state, or with no engine, t stays 0.
        if (engine->primaryState() == 3)
            t = engine->playbackCurrentTime();
        else if (engine->primaryState() == 2)
            t = packet.currentTime();
    }
    // The hill has ended by now, so its start lies its whole length back, plus two packet
    // intervals of margin: at 10.0 s, a 1.5 s hill with 0.1 s packets starts at 8.3.
    const double start = t - packet.tfrHillTotalDuration() - 2.0 * packet.interval();
    // The live graph marks the points it holds: those made so far reach it first.
    handOverWaitingGraphPoints();
    platform::NotificationCenter::defaultCenter().post(key(kAudioNotificationMonitorTargettedData), start);
    updatePastStatisticsFrom(start);
    hillDataPoint_ = AdxDataPoint{};
}

// Works only in primary state 2. Both walks run from the newest entry back and stop at the first
// one too old, so they rely on the arrays being in time order.
void AudioModel::updatePastStatisticsFrom(double s) {
    auto engine = roze();
    if (!engine || engine->primaryState() != 2) return;
    {
        std::lock_guard lock(historyMutex_);
        for (auto it = historySummaryArray_.rbegin(); it != historySummaryArray_.rend(); ++it) {
            // An entry is old only when its end lies before s. For s = 8.3, one spanning 8.0 to
            // 8.5 is still marked, while one ending at 8.0 stops the walk.
            if (it->startTimeIntoRecording + it->interval < s) break;
            // States 5 and 6 are kept; every other state becomes 4.
            if (it->state != 5 && it->state != 6) it->state = 4;
        }
    }
    // Replay results are compared by their start alone, so one that began just before s stays as
    // it was.
    for (auto it = analysisResultsForReplay_.rbegin(); it != analysisResultsForReplay_.rend(); ++it) {
        if (it->startTimeIntoRecording < s) break;
        if (it->state != 5 && it->state != 6) it->state = 4;
    }
    if (currentAnalysisResultsObject_) currentAnalysisResultsObject_->state = 4;
}

// Turns g and d into a target and averages up to 75 of them. The mean is not applied here but left
// as a pending proposal. Louder input lowers the target: with a sensitivity factor of 1, g = d = 0
// gives 0.9 and g = d = 1 gives 0.5.
void AudioModel::autoAdjustMicrophoneSensitivity(double t, double g, double d) {
    auto& a = auto_;
    if (!a.lastChangeTime) a.lastChangeTime = platform::Date::now();
    // Time running backwards means another recording or position, so the old targets must not
    // weigh on the new mean.
    if (t < a.lastTimeSeen) {
        a.lastChangeTime = platform::Date::now();
        a.targets.clear();
    }
    a.lastTimeSeen = t;

    // Non-finite values become 0; a NaN would otherwise stay in the mean until it left the window.
    auto clamp01 = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double av = clamp01(1.0 - std::pow(std::min(std::max(g, 0.0), 1.0), 0.2));
    const double ev = clamp01(1.0 - std::pow(std::min(std::max(d, 0.0), 1.0), 0.6));
    const double w = 0.1 * av + 0.9 * ev;
    double target = (0.4 * w + 0.5) * (0.5 * audioSensitivityFactor_.load() + 0.5);

    // In the first 5 s after switching on, the target may jump. From then on it stays within 0.02
    // of the current automatic factor: at 0.70, a computed 0.90 becomes 0.72.
    if (t >= secondsIntoRecordingWhenAutoSensitivityWasTurnedOn_.load() + 5.0) {
        const double current = autoAudioSensitivityFactor_.load();
        if (target > current + 0.02)
            target = current + 0.02;
        else if (target < current - 0.02)
            target = current - 0.02;
    }
    target = std::clamp(target, 0.05, 1.6);
    // Dropping the oldest before adding keeps the window at 75 or fewer, and the add guarantees
    // that the division below has at least one element.
    if (a.targets.size() >= 75) a.targets.erase(a.targets.begin());
    a.targets.push_back(static_cast<float>(target));
    const double proposal =
        std::accumulate(a.targets.begin(), a.targets.end(), 0.0) / static_cast<double>(a.targets.size());

    const double sinceChange = platform::Date::now().timeIntervalSince(*a.lastChangeTime);
    // Waits over a second between proposals and ignores differences of 0.02 or less, so the
    // setting does not flutter.
    if (sinceChange > 1.0 && std::fabs(proposal - audioSensitivityFactor_.load()) > 0.02) {
        if (auto engine = roze()) engine->setIsAutoAudioSensitivityOn(true);
        {
            // A newer proposal overwrites one not yet taken up.
            std::lock_guard lock(pendingM_);
            pendingMicrophoneSensitivitySettingChange_ = proposal;
        }
        a.lastChangeTime = platform::Date::now();
    }
}

void AudioModel::monitoringWatchDogCheck() {
    if (monitoringWatchDogIssuedWarning_.load()) return;
    // A stop waits for the recording's last sound (a disk that does not answer may hold it for
    // minutes) and says so: the recording is behind by design then, and the stop's words stay.
    if (audioState_.load() != kMonitoring) return;
    // Dated back by the time already recorded, so a first check 120 s into a recording starts with
    // 120 s elapsed rather than a false gap.
    if (!monitoringWatchDogStartDate_)
        monitoringWatchDogStartDate_ = platform::Date::now().addingTimeInterval(-timeIntoRecording_.load());
    auto engine = roze();
    if (!engine) return;
    const double elapsed = platform::Date::now().timeIntervalSince(*monitoringWatchDogStartDate_);
    const double lost = engine->timeLostToInteruptionsWhileMonitoring();
    const double duration = engine->durationOfRecordingFile();
    // Interruptions are taken off first: 600 s elapsed, 30 lost and 500 recorded leave a gap of 70
    // and warn; with 520 recorded the gap is 50 and nothing is said.
    if (engine->primaryState() == 2 && engine->secondaryState() == 1 && std::fabs(elapsed - lost - duration) > 60.0) {
        // One warning only: the flag turns later calls away at the top, and the timer is stopped
        // as well.
        monitoringWatchDogIssuedWarning_.store(true);
        if (monitoringWatchDogTimer_) monitoringWatchDogTimer_->invalidate();
        monitoringWatchDogTimer_.reset();
        ADX_LOG("AudioModel 990101: Monitoring Watch Dog. Elapsed: %f > Duration of Recording: %f", elapsed - lost,
                duration);
        // The owner reads what it means, not the check's figures.
        char text[200];
        std::snprintf(text, sizeof text,
                      "The recording is %.0f s behind the session: the recordings disk or the microphone may have "
                      "stopped.",
                      std::fabs(elapsed - lost - duration));
        platform::NotificationCenter::defaultCenter().post(key(notifications::kAudioModelNotificationStatusMessage),
                                                           std::string(text));
    }
}

// Halves the history by merging neighbours and returns a new array, leaving the argument untouched
// for the caller to replace. Five entries become three: two merged pairs and the last one as it
// was.
std::vector<AdxHistoryObject> AudioModel::compactHistorySummaryArray(const std::vector<AdxHistoryObject>& h) {
    ADX_LOG("Enter: Elements = %lu", static_cast<unsigned long>(h.size()));
    breadcrumb(settings_keys::kActivityInProgressTransientState,
               "AudioModel:compactHistorySummaryArray-Start. " + frame::Common::getShortDateAndTimeString());
    // Doubled to match the merged entries, which span two old ones: entries of 2 s are followed by
    // entries of 4 s.
    historySummaryMonitoringEntryInterval_.store(historySummaryMonitoringEntryInterval_.load() * 2.0);
    std::vector<AdxHistoryObject> out;
    // A negative capacity is raised to 0 first, since the cast would turn it into a huge size.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(historySummaryArrayMaximumCapacity_.load(), 0)));
    const bool haveDelegate = delegate() != nullptr;
    // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty history from
    // wrapping round the unsigned subtraction.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        const auto& a = h[i];
        const auto& b = h[i + 1];
        AdxHistoryObject n;
        n.startTimeStamp = a.startTimeStamp;
        n.startTimeIntoRecording = a.startTimeIntoRecording;
        n.interval = a.interval + b.interval;
        // Levels are plain means of the two decibel values, so -40 and -50 give -45; the maxima
        // below keep the larger value, so a short peak survives repeated halving.
        n.movingBackgroundDecibelLevel = (a.movingBackgroundDecibelLevel + b.movingBackgroundDecibelLevel) / 2.0;
        n.movingMeanDecibels = (a.movingMeanDecibels + b.movingMeanDecibels) / 2.0;
        n.maxStdDeviation = a.maxStdDeviation > b.maxStdDeviation ? a.maxStdDeviation : b.maxStdDeviation;
        n.maxDecibels = a.maxDecibels > b.maxDecibels ? a.maxDecibels : b.maxDecibels;
        // The higher state wins and brings its own two colours, so a marked entry is not lost
        // beside a quiet one.
        if (a.state > b.state) {
            n.state = a.state;
            n.stateColor1 = a.stateColor1;
            n.stateColor2 = a.stateColor2;
        } else if (b.state > a.state) {
            n.state = b.state;
            n.stateColor1 = b.stateColor1;
            n.stateColor2 = b.stateColor2;
        } else {
            // With equal states neither entry's colours take precedence: given a delegate,
            // getColourMajor1 picks from all four, otherwise the first colour comes from a and the
            // second from b.
            n.state = a.state;
            if (haveDelegate) {
                std::optional<frame::Colour> m1, m2;
                model_colour::getColourMajor1(m1, m2, a.stateColor1, a.stateColor2, b.stateColor1, b.stateColor2);
                n.stateColor1 = m1.value_or(frame::Colour{});
                n.stateColor2 = m2.value_or(frame::Colour{});
            } else {
                n.stateColor1 = a.stateColor1;
                n.stateColor2 = b.stateColor2;
            }
        }
        out.push_back(n);
    }
    // An odd last entry is kept as it is rather than lost.
    if (h.size() % 2 == 1) out.push_back(h.back());
    ADX_LOG("Exit");
    breadcrumb(settings_keys::kActivityInProgressTransientState,
               "AudioModel:compactHistorySummaryArray-End. " + frame::Common::getShortDateAndTimeString());
    return out;
}

} // namespace session
