// Per-packet plotting: moving levels, time into the recording, the recording-length check,
// correction dispatch, one analysis result and graph point per 0.064 s, one history entry per
// history interval, the history's capacity steps and the hand-off of full result blocks.

#include "session/AudioModel.h"
#include "session/AudioModel_colour.h"
#include "session/AudioModel_history.h"
#include "session/AudioModel_text.h"

#include "frame/AdxAssertionHandler.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "session/AdxReprimandManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace session {

std::mutex& finalisationToken();

namespace {
using platform::dispatch::Priority;
using platform::dispatch::Queue;

std::string key(std::string_view v) { return std::string(v); }

// The level value of a level in dB: the square of ((120 - |x|) / 100) * 8 + 3, the factor
// taken no lower than 0. Below about -157.5 dB the factor would turn negative and its square
// grow again, so that digital silence (a block of zeros, whose levels lie near -256 dB) would
// read as a moderate sound on the graphs, in the history and in the results kept for replay.
// Every level from there down is the quietest value there is: 0.
float levelValue(double decibels, bool& finite) {
    float ax = std::fabs(static_cast<float>(decibels));
    float factor = ((120.0f - ax) / 100.0f) * 8.0f + 3.0f;
    if (!std::isfinite(factor)) {
        finite = false;
        factor = 0.0f; // a level that cannot be read counts as silence
    }
    factor = std::max(factor, 0.0f);
    return factor * factor;
}

// Whether a packet's level is a sound at all. Below -120 dB lies no room a microphone hears
// (its own noise lies above): a source that delivers zeros, a microphone muted at its source.
// Such a packet says nothing of how loud the room is, and the magnitude scale is left as the
// room set it: a stretch of it would pull the scale down to nothing, and for the minute the
// scale remembers, the quiet room after it would be drawn in bright pitch colours instead of
// the quiet grey, live, in the summary and in every replay of the stored history.
bool isSound(double peakDecibels) {
    constexpr double kQuietestSoundDecibels = -120.0;
    return peakDecibels >= kQuietestSoundDecibels;
}

} // namespace

std::mutex& finalisationToken() {
    static std::mutex token; // made before any model exists
    return token;
}

std::int64_t model_history::maintainEntryActivityState(std::int64_t entryState, std::int64_t currentActivity) {
    switch (entryState) {
    case 2:
        return currentActivity;
    case 3:
        return (currentActivity >= 4 && currentActivity <= 6) ? currentActivity : 3;
    case 4:
        return (currentActivity == 5 || currentActivity == 6) ? currentActivity : 4;
    case 5:
        return currentActivity == 6 ? 6 : 5;
    case 6:
        return 6;
    default:
        ADX_FAIL("Logic Error");
        return 2;
    }
}

void AudioModel::resetPlotting() {
    bAudioPositionChangeInProgress_.store(false);
    playLevelScanningLatestPosition_.store(-1.0);
    minimumMagnitudeHillFilterCutoff_ = 0.001f;
    timeBetweenMonitorGraphPoints_.store(kTimeBetweenMonitorGraphPoints);
    if (auto e = roze()) e->setDurationOfMagMeanOfFrequencyBinsForInterval(kTimeBetweenMonitorGraphPoints);
    std::int64_t activity = plot_.currentActivity;
    std::int64_t previousResultState = plot_.previousResultState;
    bool mismatchReported = plot_.mismatchReported;
    bool markResult = plot_.barkMarkForResult;
    bool markHistory = plot_.barkMarkForHistory;
    plot_ = PlotState{};
    // Kept across sessions: the activity, the marks, the previous result's state and the
    // once-per-run mismatch report. The minute check starts again with each session (it used to
    // be kept, which skipped the check until a later session passed the earlier one's length).
    plot_.currentActivity = activity;
    plot_.previousResultState = previousResultState;
    plot_.mismatchReported = mismatchReported;
    plot_.barkMarkForResult = markResult;
    plot_.barkMarkForHistory = markHistory;
    adHistoryObject_.reset();
    currentAnalysisResultsObject_.reset();
    hillDataPoint_.reset();
    analysisResultsForReplay_.clear();
    analysisResultsForReplay_.reserve(kAnalysisResultsPerSegment);
    peakMagnitudesSeen_ = 0;
    peakMagnitudeOrder_.clear();
    previousPeakMagnitudeArray_.fill(0.0f);
    {
        // Points of an earlier session that never reached the screen belong to no graph now.
        std::lock_guard lock(waitingGraphPointsM_);
        waitingGraphPoints_.clear();
    }
}

void AudioModel::plotAudioNode(const audio::RozeSamplePacket& packet) {
    std::lock_guard token(finalisationToken());
    plotAudioNodeHoldingToken(packet);
}

void AudioModel::plotAudioNodeHoldingToken(const audio::RozeSamplePacket& packet) {
    if (bPlotAudioNodeReset_.exchange(false)) resetPlotting();

    std::int32_t state = audioState_.load();
    if (state == kIdle || state == kPaused) return;
    auto engine = roze();
    if (!engine) return;
    const std::int64_t primary = engine->primaryState();

    {
        std::lock_guard lock(fieldsM_);
        if (!audioStartDateAndTime_) audioStartDateAndTime_ = packet.timestamp();
    }

    const double interval = packet.interval();
    plot_.packetCount += 1;
    if (interval > timeBetweenMonitorGraphPoints_.load()) {
        timeBetweenMonitorGraphPoints_.store(interval - 0.00001);
        engine->setDurationOfMagMeanOfFrequencyBinsForInterval(static_cast<float>(interval - 0.00001));
    }
    const double graphInterval = timeBetweenMonitorGraphPoints_.load();

    bool finite = true;
    const float p = levelValue(packet.peakDecibels(), finite);
    const float m = levelValue(packet.meanDecibels(), finite);
    const float b = levelValue(packet.tfrBackgroundNoiseLevelDecibels(), finite);
    ADX_ASSERT(finite, "Bad Db Factor");

    plot_.smallestPeakValue = std::min(plot_.smallestPeakValue, p);
    plot_.largestPeakValue = std::max(plot_.largestPeakValue, p);

    // Moving levels over about 5 seconds.
    {
        double n = interval > 0 ? std::floor(5.0f / static_cast<float>(interval)) : 1.0;
        n = std::min(n, static_cast<double>(plot_.packetCount));
        if (!(n >= 1.0)) n = 1.0;
        auto move = [n](double& v, double x) {
            if (std::isfinite(x)) v = (x + (n - 1.0) * v) / n;
        };
        move(plot_.movingMeanMagnitude, packet.tfrMeanOfMagnitudes());
        move(plot_.movingStddevMagnitude, packet.tfrStandardDeviationOfMagnitudes());
        move(plot_.movingMeanValue, m);
        move(plot_.movingBackgroundValue, b);
    }

    if (hillDataPoint_) {
        plot_.barkMarkForResult = true;
        plot_.barkMarkForHistory = true;
        hillDataPoint_.reset();
    }

    // Time into the recording.
    if (primary == 3) {
        timeIntoRecording_.store(packet.currentTime());
    } else if (primary == 2) {
        const double t = packet.currentTime();
        timeIntoRecording_.store(t);
        if (static_cast<std::int32_t>(std::floor(t)) > plot_.lastWholeSecond) {
            plot_.lastWholeSecond = static_cast<std::int32_t>(std::floor(t));
            // The points waiting while no screen is visible go with the second's update: one
            // wake-up of the main thread a second for both.
            if (isBackground_.load()) handOverWaitingGraphPoints();
            std::weak_ptr<int> alive = lifetime_;
            platform::dispatch::asyncMain([this, alive] {
                if (!alive.lock()) return;
                platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationAudioSecondsUpdate),
                                                                   timeIntoRecording_.load());
            });
        }
        if (t > 0 && static_cast<std::int32_t>(std::floor(t / 60.0)) > plot_.lastWholeMinuteChecked) {
            plot_.lastWholeMinuteChecked = static_cast<std::int32_t>(std::floor(t / 60.0));
            double d = std::fabs(t - engine->durationOfRecordingFile()) / t * 100.0;
            if (d > 5.0) {
                std::string message = model_text::localisedMessage(
                    "SHORT_RECORDING_FILE_ERROR", "The recording file is %.2f%% shorter than the time monitored.", {d});
                ADX_LOG("%s", message.c_str());
                std::weak_ptr<int> alive = lifetime_;
                platform::dispatch::asyncMain([this, alive, message] {
                    if (alive.lock()) finaliseMonitoringSession(message);
                });
            }
        }
    }
    audioCurrentTimeIntoRecording_.store(timeIntoRecording_.load());

    // Correction dispatch.
    bool activityFromPacket = plot_.currentActivity != 5;
    if (primary == 2) {
        reprimandManager_->audioPacketReceived(packet);
        std::int64_t rmState = reprimandManager_->state();
        AudioModelDelegate* d = delegate();
        if (rmState == AdxReprimandManager::kIdle || rmState == AdxReprimandManager::kReprimandDone) {
            activityFromPacket = true;
        } else if (rmState == AdxReprimandManager::kReprimandRequired) {
            if (!d) {
                reprimandManager_->setState(AdxReprimandManager::kIdle);
                ADX_LOG("REPRIMAND: Idle");
            } else if (d->isReprimandEnabled()) {
                runOnSharedQueue(Queue::global(Priority::Default), [this, d] {
                    if (delegate() == d) d->playReprimandSequence();
                });
                plot_.currentActivity = 5;
                reprimandManager_->setState(AdxReprimandManager::kReprimandPlaying);
                // Counted by the sequence once a sound of it has started.
                ADX_LOG("REPRIMAND: Issued");
            } else {
                reprimandManager_->setState(AdxReprimandManager::kReprimandDone);
                ADX_LOG("REPRIMAND: Completed");
            }
            activityFromPacket = plot_.currentActivity != 5;
        } else if (rmState == AdxReprimandManager::kPraiseRequired) {
            if (d && d->isPraiseEnabled()) {
                runOnSharedQueue(Queue::global(Priority::Default), [this, d] {
                    if (delegate() == d) d->playPraiseRecording();
                });
                plot_.currentActivity = 5;
                reprimandManager_->setState(AdxReprimandManager::kPraisePlaying);
                // Counted once the recording has started to play.
                ADX_LOG("REPRIMAND: Praise Issued");
            } else {
                reprimandManager_->setState(AdxReprimandManager::kIdle);
                ADX_LOG("REPRIMAND: Idle");
            }
            activityFromPacket = plot_.currentActivity != 5;
        } else {
            activityFromPacket = plot_.currentActivity != 5;
        }
    }
    if (activityFromPacket) {
        if (packet.tfrHillState() == 7) {
            plot_.currentActivity = 6;
        } else if (plot_.barkMarkForResult) {
            plot_.currentActivity = 4;
            plot_.barkMarkForResult = false;
        } else if (packet.tfrPeakOfMagnitudes() >
                   packet.tfrMeanOfMagnitudes() + 10.0 * packet.tfrStandardDeviationOfMagnitudes()) {
            plot_.currentActivity = 3;
        } else {
            plot_.currentActivity = 2;
        }
    }

    plot_.resultAccumulated += interval;

    const bool sessionRunning = state == kMonitoring || state == kFinalising;
    bool replayWithResults = false;
    {
        std::lock_guard lock(analysisArrayMutex_);
        replayWithResults = replayCache_.has_value();
    }
    std::optional<std::vector<frame::Colour>> packetColours;

    if (sessionRunning || (primary != 1 && !replayWithResults && primary != 2)) {
        if (!currentAnalysisResultsObject_) {
            AdxAnalysisResultsObject r;
            r.actualTime = packet.timestamp();
            r.startTimeIntoRecording = packet.currentTime();
            r.state = 2;
            currentAnalysisResultsObject_ = r;
        }
        auto& r = *currentAnalysisResultsObject_;
        r.state = static_cast<std::int16_t>(model_history::maintainEntryActivityState(r.state, plot_.currentActivity));
        double tenths = std::floor(10.0 * p);
        if (tenths > r.decibels && tenths < 32767.0) r.decibels = static_cast<std::int16_t>(tenths);
        r.movingAverageMagnitude = static_cast<float>(plot_.movingMeanMagnitude);
        if (packet.tfrStandardDeviationOfMagnitudes() > r.movingStddevOfMagnitude)
            r.movingStddevOfMagnitude = static_cast<float>(packet.tfrStandardDeviationOfMagnitudes());

        const float accumulation = packet.magMeanOfFrequencyBinsAccumulationInterval();
        if (plot_.resultAccumulated >= graphInterval - 0.00001 || accumulation >= graphInterval - 0.00001) {
            if (!plot_.mismatchReported && std::fabs(accumulation - graphInterval) > 0.001) {
                plot_.mismatchReported = true;
                ADX_LOG("AudioModel 990102: FrequencyBinsAccumulationInterval. Packet: %f != Analysis: %f",
                        static_cast<double>(accumulation), graphInterval);
            }
            if (isMicrophoneAutoSensitivityOn_.load() && packet.tfrHillState() == 0) {
                autoAdjustMicrophoneSensitivity(packet.currentTime(), packet.tfrBackgroundNoiseLevelMag(),
                                                packet.tfrBackgroundNoiseLevelMagStandardDeviation());
            }
            if (r.state != 5) {
                auto stats = generateFrequencyPatternStatistics(packet.magMeanOfFrequencyBinsForInterval(),
                                                                packet.binCount(),
                                                                static_cast<float>(packet.frequencyPerBin()));
                auto filtered = sortAndFilterFrequencyStats(stats, static_cast<float>(packet.frequencyPerBin()));
                if (isSound(packet.peakDecibels()))
                    maintainPeakMagnitude(filtered.frequencyPeaks.maximumPeakMag);
                model_colour::clipPeakMagnitude(filtered.frequencyPeaks, plot_.maximumPeakMagnitude);
                if (filtered.frequencyPeaks.numberOfPeaks > 0) {
                    packetColours = model_colour::getPlotColorsForPeaks(filtered.frequencyPeaks,
                                                                        static_cast<float>(packet.frequencyPerBin()),
                                                                        plot_.maximumPeakMagnitude);
                    r.currentMaximumPeakMag = plot_.maximumPeakMagnitude;
                    model_colour::updateAnalysisResults(r, filtered.frequencyPeaks,
                                                        static_cast<float>(packet.frequencyPerBin()));
                }
            }
            if (r.state == 6) {
                r.decibels = static_cast<std::int16_t>(std::floor(10.0f * plot_.smallestPeakValue));
                plot_.previousResultState = 6;
            } else if (plot_.previousResultState == 6) {
                r.decibels = static_cast<std::int16_t>(std::floor(10.0f * plot_.largestPeakValue));
                plot_.previousResultState = r.state;
                r.state = 6;
            }
            analysisResultsForReplay_.push_back(r);
            AdxDataPoint point;
            model_colour::mergeAnalysisResults(r, point);
            if (point.colourCodes && !point.colourCodes->empty() &&
                std::isnan((*point.colourCodes)[0].brightness()))
                ADX_LOG("NaN");
            handOverGraphPoint(std::move(point));
            plot_.resultAccumulated = 0.0;
            currentAnalysisResultsObject_.reset();

            if (analysisResultsForReplay_.size() >= kAnalysisResultsPerSegment && packet.tfrHillTotalDuration() == 0.0 &&
                packet.tfrHillState() == 0) {
                auto full = std::make_shared<std::vector<AdxAnalysisResultsObject>>();
                full->swap(analysisResultsForReplay_);
                analysisResultsForReplay_.reserve(kAnalysisResultsPerSegment);
                // The path is taken now: a hand-off that runs after finalisation began must not
                // write under a cleared or renamed name. Finalisation waits for it.
                auto path = audioMonitoringSessionFilePath();
                if (path) {
                    segments_.pendingHandOffs.fetch_add(1);
                    std::weak_ptr<int> alive = lifetime_;
                    Queue::global(Priority::Low)->async([this, alive, full, p = *path] {
                        if (!alive.lock()) return;
                        frame::AdxAssertionHandler::install();
                        analysisResultsMigration(std::move(*full), p, true);
                        segments_.pendingHandOffs.fetch_sub(1);
                    });
                }
            }
        }
        if (primary == 3 && !replayWithResults) {
            plot_.replayTimeAccumulated += interval;
            if (plot_.replayTimeAccumulated > 0.1) {
                plot_.replayTimeAccumulated = 0.0;
                postTimeChangeNotification(engine->playbackCurrentTime());
            }
        }
    } else if (primary == 3 && replayWithResults) {
        if (plot_.resultAccumulated >= graphInterval - 0.00001) {
            auto stored = getAnalysisResultsObjectContainingTime(timeIntoRecording_.load());
            if (stored) {
                AdxDataPoint point;
                model_colour::mergeAnalysisResults(*stored, point);
                platform::NotificationCenter::defaultCenter().postOnMainQueue(
                    key(kAudioModelNotificationNewAudioDataPoint), point);
                plot_.resultAccumulated =
                    graphInterval / 2.0 - (timeIntoRecording_.load() - stored->startTimeIntoRecording);
            } else {
                plot_.resultAccumulated = 0.0;
            }
        }
        plot_.replayTimeAccumulated += interval;
        if (plot_.replayTimeAccumulated > 0.1) {
            plot_.replayTimeAccumulated = 0.0;
            postTimeChangeNotification(engine->playbackCurrentTime());
        }
    }

    // History entry.
    if (sessionRunning) {
        const double entryInterval = historySummaryMonitoringEntryInterval_.load();
        ADX_ASSERT(entryInterval != 0.0, "Uninitialised");
        plot_.historyAccumulated += interval;
        if (!adHistoryObject_) {
            AdxHistoryObject h;
            h.startTimeStamp = packet.timestamp();
            h.startTimeIntoRecording = timeIntoRecording_.load();
            h.interval = 0.0;
            h.maxStdDeviation = 0.0;
            h.maxDecibels = 0.0;
            h.state = 2;
            adHistoryObject_ = h;
            plot_.historyEntryActivity = 2;
        }
        auto& h = *adHistoryObject_;
        h.interval += interval;
        h.movingBackgroundDecibelLevel = plot_.movingBackgroundValue;
        h.movingMeanDecibels = plot_.movingMeanValue;
        if (packet.tfrStandardDeviationOfMagnitudes() > h.maxStdDeviation)
            h.maxStdDeviation = packet.tfrStandardDeviationOfMagnitudes();
        if (p > h.maxDecibels) h.maxDecibels = p;
        plot_.historyEntryActivity =
            model_history::maintainEntryActivityState(plot_.historyEntryActivity, plot_.currentActivity);
        if (plot_.barkMarkForHistory) {
            plot_.historyEntryActivity = model_history::maintainEntryActivityState(plot_.historyEntryActivity, 4);
            plot_.barkMarkForHistory = false;
        }
        h.state = plot_.historyEntryActivity;
        if (packetColours && packetColours->size() >= 2) {
            std::optional<frame::Colour> major1, major2;
            model_colour::getColourMajor1(major1, major2, h.stateColor1, h.stateColor2, (*packetColours)[0],
                                          (*packetColours)[1]);
            if (major1) h.stateColor1 = *major1;
            if (major2) h.stateColor2 = *major2;
        }
        if (plot_.historyAccumulated >= entryInterval - 0.000001) {
            {
                std::lock_guard lock(historyMutex_);
                historySummaryArray_.push_back(h);
            }
            plot_.historyAccumulated = 0.0;
            adHistoryObject_.reset();
            historyCapacityStep();
            postHistoryUpdate();
        }
    }

    if (primary == 3) {
        plot_.noiseSeekAccumulated += interval;
        if (plot_.noiseSeekAccumulated >= 1.999999) {
            plot_.noiseSeekAccumulated = 0.0;
            if (audioState_.load() == kScanning) seekNoiseInAudioReplay();
        }
    }
}

void AudioModel::handOverGraphPoint(AdxDataPoint point) {
    bool now = !isBackground_.load();
    {
        std::lock_guard lock(waitingGraphPointsM_);
        waitingGraphPoints_.push_back(std::move(point));
        now = now || waitingGraphPoints_.size() >= kGraphPointsPerHandOverInBackground;
    }
    if (now) handOverWaitingGraphPoints();
}

void AudioModel::handOverWaitingGraphPoints() {
    std::lock_guard lock(waitingGraphPointsM_);
    if (waitingGraphPoints_.empty()) return;
    std::vector<AdxDataPoint> points;
    points.reserve(kGraphPointsPerHandOverInBackground);
    points.swap(waitingGraphPoints_);
    // Queued under the lock: hand-overs from different threads reach the main thread in the
    // order the points were made.
    platform::dispatch::asyncMain([points = std::move(points)] {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const AdxDataPoint& point : points)
            center.post(platform::Notification{key(kAudioModelNotificationNewAudioDataPoint), point, {}});
    });
}

void AudioModel::historyCapacityStep() {
    std::int64_t count = historySummaryArrayCurrentCount();
    const std::int64_t current = historySummaryArrayCurrentCapacity_.load();
    if (!(static_cast<double>(count) >= 0.95 * static_cast<double>(current)) || count % 2 != 0) return;
    const std::int64_t maxCap = historySummaryArrayMaximumCapacity_.load();
    const std::int64_t t = std::max(current, count);
    std::int64_t newCapacity = 0;
    int check = 0;
    if (t <= maxCap / 4) {
        newCapacity = maxCap / 2;
        check = 1;
    } else if (t <= maxCap / 2) {
        newCapacity = (3 * maxCap) / 4;
        check = 2;
    } else if (t <= (3 * maxCap) / 4) {
        newCapacity = maxCap;
        check = 3;
    } else {
        std::lock_guard lock(historyMutex_);
        auto compacted = compactHistorySummaryArray(historySummaryArray_);
        historySummaryArray_.clear();
        historySummaryArray_ = std::move(compacted);
        historySummaryArray_.shrink_to_fit();
        count = static_cast<std::int64_t>(historySummaryArray_.size());
        newCapacity = (3 * maxCap) / 4;
        check = 4;
    }
    if (newCapacity <= count) {
        ADX_FAIL("Logic Error %d - New Capacity %d <= Count: %d, Max Capacity: %d, Current Capacity: %d, testValue: %d",
                 check, static_cast<int>(newCapacity), static_cast<int>(count), static_cast<int>(maxCap),
                 static_cast<int>(current), static_cast<int>(t));
        return;
    }
    if (newCapacity != current) {
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationHistoryArrayCapacityChanged),
                                                           static_cast<long>(newCapacity));
        historySummaryArrayCurrentCapacity_.store(newCapacity);
    }
}

void AudioModel::changeHistorySummaryArrayMaximumCapacity(std::int64_t n) {
    if (audioState_.load() != kMonitoring) {
        historySummaryArrayMaximumCapacity_.store(n);
        return;
    }
    const std::int64_t maxCap = std::max<std::int64_t>(n - n % 8, 8);
    // Between two packets, as the capacity step itself runs: the history and its capacity are
    // the per-packet work's.
    backgroundQueue_->async([this, maxCap] {
        std::lock_guard token(finalisationToken());
        if (audioState_.load() != kMonitoring || historySummaryArrayMaximumCapacity_.load() == maxCap) return;
        historySummaryArrayMaximumCapacity_.store(maxCap);
        std::int64_t count = 0;
        {
            std::lock_guard lock(historyMutex_);
            // The step compacts a history that has reached 0.95 of the maximum.
            while (static_cast<double>(historySummaryArray_.size()) >= 0.95 * static_cast<double>(maxCap) &&
                   historySummaryArray_.size() > 1) {
                auto compacted = compactHistorySummaryArray(historySummaryArray_);
                historySummaryArray_ = std::move(compacted);
            }
            count = static_cast<std::int64_t>(historySummaryArray_.size());
        }
        // The first of the quarters that the step would not yet have left behind.
        std::int64_t capacity = maxCap;
        for (const std::int64_t step : {maxCap / 4, maxCap / 2, (3 * maxCap) / 4}) {
            if (static_cast<double>(count) < 0.95 * static_cast<double>(step)) {
                capacity = step;
                break;
            }
        }
        historySummaryArrayCurrentCapacity_.store(capacity);
        // The history first: a graph given a smaller capacity never holds more entries than
        // it has slots. The capacity is posted even when it stayed, as a compaction changed
        // the span of its slots.
        postHistoryUpdate();
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationHistoryArrayCapacityChanged),
                                                           static_cast<long>(capacity));
    });
}

} // namespace session
