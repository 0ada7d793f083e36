// Replay of a stored session: opening it (history, status objects, recording, results
// segments), the transport (pause, resume, double speed, seek, rewind to noise, forward scan to
// noise) and its end. The cache of analysis results that keeps only the segments around the
// replay position in memory is in AudioModel_replayCache.cpp.

#include "session/AudioModel.h"
#include "session/AudioModel_history.h"

#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "frame/UIColorProperties.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "session/AdxStatusObjectArrayManager.h"

#include <cmath>

namespace session {

// finalisePlaying takes this mutex before historyMutex_; code that needs both must keep that
// order, or two threads can block each other.
std::mutex& finalisationToken();

namespace {
std::string key(std::string_view v) { return std::string(v); }

// Cuts a level down to tenths, so 0.57 becomes 5.7, then 5, then 0.5. The cast to float comes
// before the floor so that a product such as 2.9999999999999996 counts as 3 and does not drop a
// whole tenth.
double historyLevel(const AdxHistoryObject& h) {
    return std::floor(static_cast<float>(h.maxDecibels * 10.0)) / 10.0;
}

// The history a replay shows: the session's entries, at least two (made up at its own start when
// it has fewer), the sum of their levels, whether the session had none, and the lines read.
struct ReplayHistory {
    std::vector<AdxHistoryObject> history;
    // Covers the made-up entries too, so dividing it by the size of `history` gives the mean of
    // what is shown.
    double sum = 0.0;
    bool lacked = false;
    // Counts lines that failed to parse as well, so it can differ from the size of `history`.
    std::size_t lines = 0;
};

ReplayHistory readReplayHistory(const AdxSessionRecordingFileInfo& info, const std::string& historyPath) {
    ReplayHistory read;
    // A history file that cannot be read is treated like an empty one, which leads to the made-up
    // entries below.
    auto lines = platform::readStringArray(historyPath).value_or(std::vector<std::string>{});
    read.lines = lines.size();
    std::vector<AdxHistoryObject>& history = read.history;
    history.reserve(lines.size() + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line that does not parse is skipped. The index handed over is the line's number in the
        // file, so after a skipped line it no longer matches the position in `history`.
        if (auto h = AdxHistoryObject::deserialise(lines[i], static_cast<std::int32_t>(i))) {
            read.sum += h->maxDecibels;
            history.push_back(*h);
        }
    }
    // A session cut off before its history was written starts when its recording does, never
    // when its replay does.
    read.lacked = history.empty();
    const platform::Date ownStart =
        history.empty() ? AudioModel::sessionStartWithoutHistory(info).value_or(platform::Date::now())
                        : history.front().startTimeStamp.value_or(platform::Date::now());
    // With nothing read this gives two entries, at 0 and 2 seconds, each 2 seconds long with level
    // 0.5: the sum is 1.0, the mean 0.5 and the deviation 0. The opening code relies on a
    // non-empty result, because it calls front() and back() and divides by the size.
    while (history.size() < 2) {
        AdxHistoryObject h;
        h.startTimeStamp = ownStart;
        h.startTimeIntoRecording = 2.0 * static_cast<double>(history.size());
        h.movingBackgroundDecibelLevel = 0.3;
        h.maxStdDeviation = 0.1;
        h.movingMeanDecibels = 0.35;
        h.state = 2;
        h.interval = 2.0;
        h.maxDecibels = 0.5;
        read.sum += 0.5;
        history.push_back(h);
    }
    return read;
}

// What is missing is said in seconds, as the list's row says it: the scan's account of what the
// recording holds against its history, or (a session the scan did not judge) the recording's
// length `duration` against the history's `expected` when they differ by more than 2%. Nothing
// when nothing is missing.
std::optional<std::string> missingFromRecordingWords(const AdxSessionRecordingFileInfo& info, double duration,
                                                     double expected, double entry, bool hasSegments) {
    std::optional<double> missing;
    // An account below half a second does not settle the matter; the comparison of lengths then
    // decides. With 100 seconds expected and 95 recorded the gap is 5%, above the 2% limit, so 5
    // seconds are reported. A session without results segments is not judged by its lengths.
    if (info.secondsMissing && *info.secondsMissing >= 0.5)
        missing = info.secondsMissing;
    else if (!(duration > expected && duration < expected + entry) && expected > 0 && duration < expected &&
             (expected - duration) / expected * 100.0 > 2.0 && hasSegments)
        missing = expected - duration;
    if (!missing)
        return std::nullopt;
    std::string message = platform::localizedString("TRUNCATED_MONITOR_FILE_ERROR");
    // Getting the key itself back means there is no translation, so the built-in English text is
    // used.
    if (message == "TRUNCATED_MONITOR_FILE_ERROR")
        message = "This session's recording holds %@ less than its history tells.";
    const long long seconds = std::llround(*missing);
    const std::string number = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    // Only the first placeholder is filled in; a translated text without one is returned as it is.
    if (auto pos = message.find("%@"); pos != std::string::npos) message.replace(pos, 2, number);
    return message;
}
} // namespace

// ---- the history look-up -----------------------------------------------------------------------

std::int32_t model_history::indexOfHistoryArray(const std::vector<AdxHistoryObject>& history, double t) {
    const auto count = static_cast<std::int32_t>(history.size());
    if (count == 0) {
        ADX_LOG("Unable to locate segment for current time");
        return -1;
    }
    std::int32_t top = count, bottom = 0, answer = -1;
    // The step limit ends the loop even if the entries are out of order.
    for (std::int32_t step = 0; step < count; ++step) {
        if (top <= bottom) {
            ADX_LOG("Top not greater than bottom");
            break;
        }
        const std::int32_t mid = (top + bottom) / 2;
        if (history[static_cast<std::size_t>(mid)].startTimeIntoRecording > t) {
            // No entry is left between `bottom` and the one that starts too late, so `bottom` is
            // the answer. For a time before the first of several entries this gives index 0 and a
            // log line, not -1.
            if (mid == bottom + 1 || mid == bottom) {
                answer = bottom;
                if (history[static_cast<std::size_t>(bottom)].startTimeIntoRecording > t)
                    ADX_LOG("Logic Error on binary search"); // a time before the first entry
                break;
            }
            top = mid;
        } else {
            if (mid == top - 1) {
                answer = mid;
                break;
            }
            bottom = mid;
        }
    }
    // A lone entry that starts after `t` counts as a miss, unlike the first of several entries, so
    // callers must be ready for -1 even when the history is not empty.
    if (answer < 0 || (count == 1 && history[0].startTimeIntoRecording > t)) {
        // A look-up miss is reported, not fatal.
        ADX_LOG("Unable to locate segment for current time");
        return -1;
    }
    return answer;
}

// The lock is released on return, so the index may no longer fit once the array changes. The
// rewind and the noise scan avoid this by searching in their own copy of the history.
std::int32_t AudioModel::indexOfHistoryArrayContainingTime(double seconds) const {
    std::lock_guard lock(historyMutex_);
    return model_history::indexOfHistoryArray(historySummaryArray_, seconds);
}

// ---- notifications -------------------------------------------------------------------------------

void AudioModel::refreshHistorySummaryArray() { postHistoryUpdate(); }

// Goes through the main queue because the noise scan calls this from the packet queue.
void AudioModel::postTimeChangeNotification(double seconds) {
    platform::NotificationCenter::defaultCenter().postOnMainQueue(key(kAudioModelNotificationCurrentTimeChange), seconds);
}

void AudioModel::postGraphSkipSectionNotification() {
    platform::NotificationCenter::defaultCenter().postOnMainQueue(key(kAudioModelNotificationGraphSkipSection));
}

// ---- opening a session ---------------------------------------------------------------------------

frame::AdxCallOutcome AudioModel::playbackMonitoringSessionWithInfo(const AdxSessionRecordingFileInfo& info) {
    ADX_ASSERT_MAIN_THREAD();
    frame::AdxCallOutcome outcome;
    auto& store = platform::UserDefaults::standard();
    isColorAudioAnalysisOn_.store(store.boolForKey(key(settings_keys::kSetting_colorAudioAnalysis)));
    // Cleared first, so that a session without a stored range does not inherit the one of the
    // session replayed before.
    playbackFrequencyMin_.reset();
    playbackFrequencyMax_.reset();
    recordingInfo_ = info;
    // A seek left unfinished by an earlier replay must not hold back this one's blocks.
    bAudioPositionChangeInProgress_.store(false);
    const std::string summary = info.summaryPath.value_or("");
    const std::string base = info.baseFilenameSansExt.value_or("");
    const std::string recording = info.recordingFilePath();
    const std::string historyPath = summary + "/" + base + ".his";
    const std::string statusPath = summary + "/" + base + ".sob";

    statusObjectManager_->reset();
    statusObjectManager_->restoreArrayFromLocation(statusPath);
    replayOfPackagedSample_.store(AdxStatusObject::holdsPackagedSampleInput(statusObjectManager_->statusArray()));
    auto ranges = statusObjectManager_->filterArrayFor(AdxStatusObject::kAnalysisFrequencyRange);
    // The range is applied only when it is unambiguous: exactly one status object of this kind,
    // holding at least a minimum and a maximum.
    if (ranges.size() == 1 && ranges[0].valueObjects.size() >= 2) {
        playbackFrequencyMin_ = ranges[0].valueObjects[0].toDouble();
        playbackFrequencyMax_ = ranges[0].valueObjects[1].toDouble();
        frame::UIColorProperties::setMinFrequency(static_cast<float>(*playbackFrequencyMin_),
                                                  static_cast<float>(*playbackFrequencyMax_));
    }
    setNovocaineAudioSensitivity(1.0);

    char text[200];
    std::snprintf(text, sizeof text, "AudioModel:playbackMonitoringSessionWithInfo-1. Mem: %fMb",
                  get_memory_usage_in_mb().first);
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);
    ReplayHistory read = readReplayHistory(info, historyPath);
    std::vector<AdxHistoryObject> history = std::move(read.history);
    const double sum = read.sum;
    replayLacksHistory_.store(read.lacked);
    std::snprintf(text, sizeof text, "AudioModel:playbackMonitoringSessionWithInfo-3. Mem: %fMb, #: %lu",
                  get_memory_usage_in_mb().first, static_cast<unsigned long>(read.lines));
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);

    // At least 2, since readReplayHistory fills up short histories; the calls of front() and
    // back() and the divisions below depend on it.
    const auto count = static_cast<std::int64_t>(history.size());
    historySummaryArrayMaximumCapacity_.store(count);
    historySummaryArrayCurrentCapacity_.store(count);
    {
        std::lock_guard lock(fieldsM_);
        audioStartDateAndTime_ = history.front().startTimeStamp;
    }
    audioCurrentTimeIntoRecording_.store(0.0);
    // The first entry's interval, without its sign, stands for the length of each entry but the
    // last in the expected duration below.
    historySummaryMonitoringEntryInterval_.store(std::fabs(history.front().interval));
    // Mean and standard deviation of the levels are the base of the noise thresholds in
    // fastForwardWithFactor and rewindWithFactor. Levels 0.2, 0.4 and 0.6 give a mean of 0.4 and a
    // deviation of about 0.163, so a factor of 2 puts the threshold near 0.727.
    replayAverageMaxDecibels_ = sum / static_cast<double>(count);
    double var = 0.0;
    for (const auto& h : history) var += (h.maxDecibels - replayAverageMaxDecibels_) * (h.maxDecibels - replayAverageMaxDecibels_);
    replayAverageMaxStandardDeviation_ = std::sqrt(var / static_cast<double>(count));
    // Copied now because the move below leaves `history` without its entries, while the last
    // interval is still needed for the expected duration.
    const AdxHistoryObject last = history.back();
    {
        std::lock_guard lock(historyMutex_);
        historySummaryArray_ = std::move(history);
    }

    // The look-up starts upkeep of the cache only while this count is zero.
    analysisResultsActivitiesQueued_.store(0);
    auto engine = roze();
    if (!engine) {
        outcome.message = "Audio initialisation failed";
        return outcome;
    }
    outcome = engine->setAudioFilePathToPlayback(recording);
    if (!outcome.isOK) return outcome;
    // Asked for only after the file has been handed to the engine. firstCacheLoadLocked later
    // reads the stored duration to estimate where the last segment ends.
    const double duration = engine->durationOfPlaybackFile();
    monitorSessionDuration_.store(duration);
    audioReplayFileDuration_.store(duration);

    const double entry = historySummaryMonitoringEntryInterval_.load();
    // The last entry may be shorter than the others and is added by its own length: ten entries of
    // 2 seconds, the last one 0.5, give 9 * 2 + 0.5 = 18.5 seconds.
    const double expected = entry * static_cast<double>(count - 1) + last.interval;
    const bool hasSegments = info.analysisResultsFileSet && !info.analysisResultsFileSet->empty();
    // A shortfall is only announced; the replay goes on with what the recording holds.
    if (const auto words = missingFromRecordingWords(info, duration, expected, entry, hasSegments))
        platform::NotificationCenter::defaultCenter().post(key(notifications::kAudioModelNotificationStatusMessage),
                                                           *words);

    isVersionOneStyleHistory_.store(true);
    if (hasSegments) {
        isVersionOneStyleHistory_.store(false);
        std::lock_guard lock(analysisArrayMutex_);
        analysisResultsContentsOfFiles_.clear();
        // The cache has to exist before firstCacheLoadLocked, which writes through it without a
        // test and expects analysisArrayMutex_ to be held.
        replayCache_.emplace();
        replayCache_->reserve(30000);
        firstCacheLoadLocked();
    } else {
        std::lock_guard lock(analysisArrayMutex_);
        // An absent cache, as opposed to an empty one, is how the transport methods recognise a
        // session without stored results.
        replayCache_.reset();
        analysisResultsContentsOfFiles_.clear();
    }
    // Without stored results the audio is analysed while it plays; with them that work would be
    // done twice.
    engine->setIsAnalyseAudioPlaybackRequired(!hasSegments);

    {
        // Held while the array is handed over, so that no other thread changes it halfway.
        std::lock_guard lock(historyMutex_);
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationHistoryArrayCapacityChanged),
                                                           static_cast<long>(historySummaryArrayCurrentCapacity_.load()));
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationHistoryArrayUpdate),
                                                           historySummaryArray_);
    }
    audioNodeThreadQueueCount_.store(0);
    audioHillThreadQueueCount_.store(0);
    bPlotAudioNodeReset_.store(true);
    haveProcessedFatalNovocaineNotification_.store(false);

    std::optional<platform::Date> start = audioStartDateAndTime();
    if (!engine->playbackAudioFileWithStartingDateStamp(start.value_or(platform::Date::now()))) {
        audioState_.store(kIdle);
        outcome.isOK = false;
        outcome.message = "Audio initialisation failed";
        return outcome;
    }
    audioState_.store(kPlaying);
    postTimeChangeNotification(0.0);
    return outcome;
}

// ---- transport -------------------------------------------------------------------------------------

void AudioModel::pausePlayback() {
    audioState_.store(kPaused);
    if (auto e = roze()) e->pausePlayback();
}

void AudioModel::resumePlaying() {
    audioState_.store(kPlaying);
    if (auto e = roze()) e->resumePlayback();
}

// Stores the level that seekNoiseInAudioReplay compares against before the state turns to
// scanning, so a scan does not start with an older threshold. A paused engine is resumed first,
// since the scan is driven by packets of a running replay.
void AudioModel::fastForwardWithFactor(double factor) {
    playLevelThreshold_.store(replayAverageMaxDecibels_ + factor * replayAverageMaxStandardDeviation_);
    if (audioState_.load() == kPaused)
        if (auto e = roze()) e->resumePlayback();
    audioState_.store(kScanning);
}

// During a scan the nearest noise behind the position is passed over and the second one back is
// sought; otherwise the nearest one will do.
void AudioModel::rewindWithFactor(double factor) {
    rewindWithThreshold(replayAverageMaxDecibels_ + factor * replayAverageMaxStandardDeviation_,
                        audioState_.load() == kScanning ? 2 : 1);
}

// Walks back through the history to a noisy entry, then on to the quiet before it, and resumes
// there, so that the noise is heard from its approach. If no such place is found, the position
// stays as it is.
void AudioModel::rewindWithThreshold(double threshold, std::int32_t findCount) {
    auto engine = roze();
    if (!engine) return;
    const auto history = historySummaryArray();
    std::int32_t i = model_history::indexOfHistoryArray(history, engine->playbackCurrentTime());
    // Covers both a failed look-up and a position in the first entry, where nothing earlier
    // exists.
    if (i < 1) return;
    // Halfway between the mean and the threshold: with a mean of 0.4 and a threshold of 0.8 it is
    // 0.6. A noise that dips just under the threshold is therefore not yet taken for quiet.
    const double lower = replayAverageMaxDecibels_ + (threshold - replayAverageMaxDecibels_) * 0.5;
    std::int32_t found = 0, quiet = 0, candidate = -1;
    while (i >= 1) {
        const auto& previous = history[static_cast<std::size_t>(i - 1)];
        if (!(historyLevel(previous) > threshold)) {
            candidate = i - 1;
            i -= 1;
            continue;
        }
        // The noisy entry is the very first one, so there is no quiet before it to go to.
        if (i < 2) return;
        found += 1;
        bool ended = false;
        for (std::int32_t j = i - 2; j >= 0; --j) {
            if (historyLevel(history[static_cast<std::size_t>(j)]) > lower) {
                quiet = 0;
            } else {
                // For the first noise found, ten quiet entries in a row raise the count to 10 and
                // the eleventh becomes the candidate. A louder entry in between starts the count
                // again.
                if (quiet > 9) {
                    candidate = j;
                    ended = true;
                    quiet += 1;
                    break;
                }
                quiet += 1;
            }
        }
        if (!ended) return; // reached the first entry: no move
        if (found >= findCount) break;
        // More noises are wanted, so the search goes on backwards from the quiet just found.
        i = candidate;
    }
    if (candidate < 0 || found < findCount) return;
    // Kept so that a rewind made during a scan continues as a scan after the seek.
    const std::int32_t saved = audioState_.load();
    engine->pausePlayback();
    audioState_.store(kPaused);
    const double target = history[static_cast<std::size_t>(candidate)].startTimeIntoRecording;
    playLevelScanningLatestPosition_.store(target);
    engine->seekAudioPosition(target);
    postTimeChangeNotification(target);
    bool haveCache = false;
    {
        std::lock_guard lock(analysisArrayMutex_);
        haveCache = replayCache_.has_value();
    }
    // Called for its effect on the cache, which then holds the segment around the target before
    // playback resumes. It takes analysisArrayMutex_ itself, hence the separate block above. As
    // the state is paused, the upkeep runs here on this thread.
    if (haveCache) getAnalysisResultsObjectContainingTime(target);
    engine->resumePlayback();
    audioState_.store(saved);
}

// The time change is posted at once, without waiting for the engine to report the new position.
// The look-up at the end brings in the segment around it; its result is not needed.
void AudioModel::seekToReplayPosition(double seconds) {
    postGraphSkipSectionNotification();
    if (auto e = roze()) e->seekAudioPosition(seconds);
    postTimeChangeNotification(seconds);
    bool haveCache = false;
    {
        std::lock_guard lock(analysisArrayMutex_);
        haveCache = replayCache_.has_value();
    }
    if (haveCache) getAnalysisResultsObjectContainingTime(seconds);
}

// Looks for the next noise in two passes, first over the coarse history entries, then over the
// finer analysis results near the entry found, and queues a seek to just before it. The flag stays
// raised for the whole scan, so each way out has to lower it.
void AudioModel::seekNoiseInAudioReplay() {
    bAudioPositionChangeInProgress_.store(true);
    auto engine = roze();
    if (!engine) {
        bAudioPositionChangeInProgress_.store(false);
        return;
    }
    const double now = engine->playbackCurrentTime();
    const double duration = engine->durationOfPlaybackFile();
    // Playback is still at the place the last scan chose, so another scan is held off: with a last
    // target of 40 and a position of 41.2 the distance is 1.2 and nothing happens.
    if (std::fabs(now - lastScanTarget_.load()) < 1.5) {
        bAudioPositionChangeInProgress_.store(false);
        return;
    }
    const double threshold = playLevelThreshold_.load();
    const auto history = historySummaryArray();
    auto haveCache = [this] {
        std::lock_guard lock(analysisArrayMutex_);
        return replayCache_.has_value();
    };
    // This is the step of the loops below, so it must be positive; a first segment without a
    // usable interval leaves the default in force.
    double resultInterval = kTimeBetweenMonitorGraphPoints;
    {
        std::lock_guard lock(analysisArrayMutex_);
        if (!analysisResultsContentsOfFiles_.empty() && analysisResultsContentsOfFiles_[0]->interval > 0)
            resultInterval = analysisResultsContentsOfFiles_[0]->interval;
    }
    // State 4 counts as noise at any level.
    auto noisyEntry = [threshold](const AdxHistoryObject& h) { return historyLevel(h) > threshold || h.state == 4; };
    auto noisyResult = [threshold](const AdxAnalysisResultsObject& r) {
        // The results carry levels ten times as large as the history's: 6.5 here compares as 0.65.
        return r.decibels / 10.0 > threshold || r.state == 4;
    };

    double target = -1.0;
    bool fineFound = false;
    const std::int32_t k = model_history::indexOfHistoryArray(history, now);
    // The entry being played may have its noise still ahead. If a result from here to the entry's
    // end is noisy, the target is set to the current position, which skips the coarse pass and
    // lets the refinement find the exact time.
    if (k >= 0 && noisyEntry(history[static_cast<std::size_t>(k)]) && haveCache()) {
        const auto& e = history[static_cast<std::size_t>(k)];
        // Cache and engine state are tested on each step because the replay can be ended from the
        // main thread while this loop runs.
        for (float t = static_cast<float>(now); t < e.startTimeIntoRecording + e.interval && haveCache() &&
                                                engine->primaryState() == 3;
             t += static_cast<float>(resultInterval)) {
            auto r = getAnalysisResultsObjectContainingTime(t);
            if (r && noisyResult(*r)) {
                target = now;
                fineFound = true;
                break;
            }
        }
    }
    if (!fineFound) {
        double summed = 0.0;
        // Starts with the entry after the current one, or with entry 0 when the look-up gave -1.
        for (std::size_t j = static_cast<std::size_t>(std::max(k, -1) + 1); j < history.size(); ++j) {
            const auto& e = history[j];
            if (noisyEntry(e)) {
                target = e.startTimeIntoRecording;
                break;
            }
            if (j + 1 == history.size()) {
                // No noisy entry is left. With a cache the last entry is still searched result by
                // result; without one the scan goes to the end of the recording.
                target = haveCache() ? e.startTimeIntoRecording : duration;
                break;
            }
            summed += e.interval;
            // Reports progress only after more than a second of history has been passed, which
            // limits the number of notifications.
            if (summed > 1.0) {
                postTimeChangeNotification(e.startTimeIntoRecording);
                summed = 0.0;
            }
        }
    }
    // The refinement runs also when the noise lies inside the entry being played (a compacted
    // entry can span minutes): the scan then lands just before the noise instead of staying put.
    if (haveCache() && target > 0) {
        const double sessionDuration = monitorSessionDuration_.load();
        // Begins up to 2 seconds before the entry but never behind the current position. With now
        // = 100 and an entry at 120 it starts at 118; a first noisy result at 150.5 then gives a
        // target of 149.5.
        double t = std::max(target - 2.0, now);
        double summedSteps = 0.0;
        std::int32_t guard = 0;
        while (t < sessionDuration && haveCache() && engine->primaryState() == 3 && guard++ < 1000000) {
            auto r = getAnalysisResultsObjectContainingTime(t);
            if (r && noisyResult(*r)) {
                target = std::max(r->startTimeIntoRecording - 1.0, 0.0);
                break;
            }
            // Within the last ten results noise is no longer sought, and the target becomes the
            // end of the recording.
            if (t >= sessionDuration - 10.0 * resultInterval) {
                target = duration;
                break;
            }
            summedSteps += resultInterval;
            if (summedSteps >= 1.0 && r && r->startTimeIntoRecording > now - 1.0) {
                postTimeChangeNotification(r->startTimeIntoRecording - 1.0);
                summedSteps = 0.0;
            }
            t += resultInterval;
        }
    }
    if (engine->primaryState() == 3) {
        // The scan runs on the packet queue under the finalisation lock, which the main thread
        // takes to end a replay: the seek is queued on the main thread, never waited for, and
        // skipped when the replay has ended meanwhile.
        auto jump = [this, engine](double to) {
            // Stored at once and not in the queued part, so the next scan can already compare
            // against it before the main thread has done the seek.
            lastScanTarget_.store(to);
            playLevelScanningLatestPosition_.store(to);
            // The model may be gone when the main queue gets to this; the weak pointer is tested
            // before any member is touched.
            std::weak_ptr<int> alive = lifetime_;
            platform::dispatch::asyncMain([this, alive, engine, to] {
                if (!alive.lock() || roze() != engine || engine->primaryState() != 3)
                    return;
                const auto state = audioState_.load();
                if (state != kPlaying && state != kScanning && state != kPaused)
                    return;
                engine->seekAudioPosition(to);
                postTimeChangeNotification(to);
                postGraphSkipSectionNotification();
            });
        };
        // A target 2 seconds away or less is not worth a jump, and normal playback reaches it.
        // With now = 100, a target of 100.5 is left alone and one of 129 is jumped to.
        if (target > 0 && target > now + 2.0 && target < duration) {
            // The comparison with `duration` below can be exact, because the value was assigned
            // from that same variable.
            jump(target);
        } else if (target == duration && duration > 0) {
            // Lands 0.2 seconds before the end, and the state goes back to playing so that the
            // rest is played out and not scanned.
            jump(duration - 0.2);
            audioState_.store(kPlaying);
        }
    }
    bAudioPositionChangeInProgress_.store(false);
}

void AudioModel::finalisePlaying() {
    audioState_.store(kIdle);
    // A replay stopped while its slider was still settling never finishes that seek: the flag
    // would otherwise keep every block of the next session from being analysed.
    bAudioPositionChangeInProgress_.store(false);
    auto engine = roze();
    // The engine is stopped before the history and the cache are touched.
    if (engine && engine->primaryState() == 3) engine->ceasePlayback();
    if (engine) engine->setPlaybackSpeed(1);
    bDoubleSpeedPlaybackInProgress_.store(false);
    if (!bAnalyseAudioDuringReplay_.load()) {
        std::lock_guard token(finalisationToken());
        // A pending entry without a positive interval covers no time and is not added.
        if (adHistoryObject_ && adHistoryObject_->interval > 0) {
            std::lock_guard lock(historyMutex_);
            historySummaryArray_.push_back(*adHistoryObject_);
        }
    }
    {
        std::lock_guard lock(analysisArrayMutex_);
        // From here on look-ups return nothing, and cache upkeep still waiting in the queue finds
        // no cache and leaves.
        replayCache_.reset();
    }
    frame::ActivityInProgress::clearActivityInProgressSettings();
    // Counterpart of the frequency range set when the session was opened.
    frame::UIColorProperties::reset();
    if (engine) engine->resetNovocaine();
}

// The model is reset before the delegate hears of it, so a delegate that reacts at once meets a
// model already reset. The text after the "PlaybackAbort:" prefix is the message as given.
void AudioModel::abandonPlaybackWithMessage(const std::string& message) {
    reset();
    if (auto* d = delegate()) d->audioActionCompleteFor("PlaybackAbort:" + message);
}

} // namespace session
