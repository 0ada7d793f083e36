// The cache of analysis results of a replay: only the segments around the replay position are
// kept in memory, loaded as the position moves and looked up by time (AudioModel_replay.cpp
// opens the session and runs the transport).

#include "session/AudioModel.h"
#include "session/AudioModel_history.h"

#include "frame/ActivityInProgress.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace session {

namespace {
std::string key(std::string_view v) { return std::string(v); }

// Process-wide, as the replay cache's look-up keeps them from one replay to the next.
std::atomic<std::int32_t> gLastFoundPosition{0};
// Limits the lost segment message to one for the life of the process; nothing here sets it back,
// so later replays stay silent too.
std::atomic<bool> gLostSegmentWarningPosted{false};
} // namespace

// ---- the replay cache of analysis results --------------------------------------------------------

bool AudioModel::extractAnalysisResultsInto(std::vector<AdxAnalysisResultsObject>& target,
                                            const AdxSessionRecordingFileInfo& info, std::size_t index,
                                            AdxAnalysisResultsFileContent& content) {
    // Reads one segment file, appends its results to `target` and replaces the estimates in
    // `content` with what the file holds. It leaves the loaded flag to the caller, which alone
    // knows whether the results really went into the cache. False means that nothing was added.
    breadcrumb(settings_keys::kActivityInProgressTransientState,
               "AudioModel:extractAnalysisResultsInto-Start. " + frame::Common::getShortDateAndTimeString());
    std::vector<AdxAnalysisResultsObject> read;
    // An index outside the set ends up like an unreadable file, with no results and a return of
    // false.
    if (info.analysisResultsFileSet && index < info.analysisResultsFileSet->size()) {
        const std::string path = info.summaryPath.value_or("") + "/" + (*info.analysisResultsFileSet)[index];
        if (auto lines = platform::readStringArray(path)) {
            read.reserve(lines->size());
            for (const auto& line : *lines)
                if (auto r = AdxAnalysisResultsObject::deserialise(line)) read.push_back(*r);
        } else {
            ADX_LOG("Analysis results segment missing or unreadable: %s", path.c_str());
        }
    }
    breadcrumb(settings_keys::kActivityInProgressTransientState,
               "AudioModel:extractAnalysisResultsInto-Finish. " + frame::Common::getShortDateAndTimeString());
    // A segment without results keeps its estimated span: nothing is read from results that
    // are not there, and the replay goes on with the segments that remain.
    content.bTimeIntervalsConfirmed = true;
    // Set to zero for an empty segment as well, so the count check in the look-up still adds up
    // once the segment is marked as loaded.
    content.numberOfEntries = static_cast<std::int64_t>(read.size());
    if (read.empty()) return false;
    content.firstTimeIntervalInRecording = read.front().startTimeIntoRecording;
    content.lastTimeIntervalInRecording = read.back().startTimeIntoRecording;
    // Taken from the first two results: starts of 600.0 and 600.5 give 0.5. A single result cannot
    // tell its interval, so the earlier value stays.
    if (read.size() >= 2) content.interval = read[1].startTimeIntoRecording - read[0].startTimeIntoRecording;
    target.insert(target.end(), read.begin(), read.end());
    return true;
}

// Once segment `k` has been read, its true edges correct the facing edges of its neighbours,
// unless those have been read themselves. If segment 3 runs from 1320 to 1979.5 with an interval
// of 0.5, segment 2 is made to end at 1319.5 and segment 4 to start at 1980.
void AudioModel::fixAnalysisResultsFilestimates(std::size_t k) {
    auto& files = analysisResultsContentsOfFiles_;
    if (k >= files.size() || files[k]->numberOfEntries == 0) return;
    const auto& c = *files[k];
    // Starts at 2 because segment 0 is read when the list is built and is never an estimate.
    if (k >= 2 && !files[k - 1]->bTimeIntervalsConfirmed) {
        const double last = c.firstTimeIntervalInRecording - c.interval;
        if (files[k - 1]->lastTimeIntervalInRecording != last) files[k - 1]->lastTimeIntervalInRecording = last;
    }
    if (k + 1 < files.size() && !files[k + 1]->bTimeIntervalsConfirmed) {
        const double first = c.lastTimeIntervalInRecording + c.interval;
        if (files[k + 1]->firstTimeIntervalInRecording != first) files[k + 1]->firstTimeIntervalInRecording = first;
    }
}

// Builds the list of segments from one file read: the first segment is loaded, the others get
// estimated spans that are corrected when their files are read. The caller holds
// analysisArrayMutex_ and has made sure that replayCache_ exists.
void AudioModel::firstCacheLoadLocked() {
    if (!recordingInfo_ || !recordingInfo_->analysisResultsFileSet || recordingInfo_->analysisResultsFileSet->empty())
        return;
    const auto& names = *recordingInfo_->analysisResultsFileSet;
    const std::string folder = recordingInfo_->summaryPath.value_or("");
    analysisResultsContentsOfFiles_.clear();
    auto first = std::make_unique<AdxAnalysisResultsFileContent>();
    first->filename = folder + "/" + names[0];
    std::vector<AdxAnalysisResultsObject> read;
    extractAnalysisResultsInto(read, *recordingInfo_, 0, *first);
    replayCache_->insert(replayCache_->end(), read.begin(), read.end());
    first->setBLoadedIntoMemory(true);
    // The interval is a divisor below and in the upkeep, so it must not stay zero or negative.
    if (!(first->interval > 0)) first->interval = kTimeBetweenMonitorGraphPoints;
    if (first->numberOfEntries == 0) {
        first->firstTimeIntervalInRecording = 0.0;
        first->lastTimeIntervalInRecording = 0.0;
    }
    analysisResultsContentsOfFiles_.push_back(std::move(first));
    const double duration = monitorSessionDuration_.load();
    ADX_ASSERT(duration > 0, "Needs to have been populated");
    // Refers to the object and not to its slot in the vector, so it stays valid while the vector
    // grows in the loop.
    const auto& c0 = *analysisResultsContentsOfFiles_[0];
    const double interval = c0.interval;
    // The first segment's count, rounded down to whole thousands, is the estimate for the middle
    // ones: 30250 results give 30000.
    const std::int64_t p = (c0.numberOfEntries / 1000) * 1000;
    for (std::size_t i = 1; i < names.size(); ++i) {
        auto c = std::make_unique<AdxAnalysisResultsFileContent>();
        const auto& prev = *analysisResultsContentsOfFiles_.back();
        c->filename = folder + "/" + names[i];
        c->interval = interval;
        // Each span continues the one before. With an interval of 0.5, p = 1000 and a first
        // segment from 0 to 499.5, the second is estimated from 500 to 999.5.
        c->firstTimeIntervalInRecording = prev.lastTimeIntervalInRecording + interval;
        if (i + 1 == names.size()) {
            // The last segment ends one interval before the end of the recording, but never before
            // its own start. From 1000 in a recording of 1200 seconds with an interval of 0.5 it
            // ends at 1199.5 and holds 199.5 / 0.5 + 1 = 400 results.
            c->lastTimeIntervalInRecording = std::max(duration - interval, c->firstTimeIntervalInRecording);
            c->numberOfEntries = static_cast<std::int64_t>(
                (c->lastTimeIntervalInRecording - c->firstTimeIntervalInRecording) / interval + 1);
        } else {
            c->lastTimeIntervalInRecording = prev.lastTimeIntervalInRecording + static_cast<double>(p) * interval;
            c->numberOfEntries = p;
        }
        analysisResultsContentsOfFiles_.push_back(std::move(c));
    }
}

// When the list of segments is still empty, this call builds it and returns false, without looking
// at `t`.
bool AudioModel::addCachedAnalysisDataContainingTime(double t) {
    std::lock_guard lock(analysisArrayMutex_);
    if (!replayCache_) return false;
    if (analysisResultsContentsOfFiles_.empty()) {
        firstCacheLoadLocked();
        return false;
    }
    return loadSegmentContainingTimeLocked(t);
}

// Makes sure the segment around `t` is in the cache; the caller holds analysisArrayMutex_. True
// means that the segment is loaded or about to be, not that a result exists at `t`, so the look-up
// checks the cache again afterwards.
bool AudioModel::loadSegmentContainingTimeLocked(double t) {
    auto& files = analysisResultsContentsOfFiles_;
    if (files.empty() || !recordingInfo_) return false;
    // Each pass either settles on a segment or corrects an estimate from a file just read; a
    // segment is read at most once here, so the walk ends.
    for (std::size_t attempt = 0; attempt <= files.size(); ++attempt) {
        std::optional<std::size_t> k;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& c = *files[i];
            // A span reaches one interval past its last result, so no gap opens before the next
            // segment. On a shared edge the earlier segment wins: with spans 0 to 499.5 and 500 to
            // 999.5, t = 500 belongs to the first.
            if (t >= c.firstTimeIntervalInRecording && t <= c.lastTimeIntervalInRecording + c.interval) {
                k = i;
                break;
            }
        }
        // A time beyond all spans is given to the last segment, as its end may be only an
        // estimate.
        if (!k && t > files.back()->lastTimeIntervalInRecording) k = files.size() - 1;
        if (!k) {
            if (!gLostSegmentWarningPosted.load()) {
                ADX_LOG("Analysis results segment not found\ncurrentTime: %f", t);
                if (t > 0 && !gLostSegmentWarningPosted.exchange(true))
                    platform::NotificationCenter::defaultCenter().post(
                        key(notifications::kAudioModelNotificationStatusMessage),
                        std::string("An analysis results segment of 11 minutes has been lost. The bug that caused this "
                                    "should have been fixed. If you are reviewing a session created with this version "
                                    "of the app please submit a bug report using the envelope icon at the top right."));
            }
            return false;
        }
        const std::size_t idx = *k;
        auto& c = *files[idx];
        const bool previousLoaded = idx > 0 && files[idx - 1]->bLoadedIntoMemory();
        const bool subsequentLoaded = idx + 1 < files.size() && files[idx + 1]->bLoadedIntoMemory();
        ADX_LOG("count: %lu requiredFileIndex %d bPreviousLoaded %d bSubsequentLoaded %d requiredTime %f",
                static_cast<unsigned long>(replayCache_->size()), static_cast<int>(idx), previousLoaded,
                subsequentLoaded, t);
        if (c.bLoadedIntoMemory() || c.bQueuedForMemoryLoad()) return true;
        // Has to be noted before the read, which marks the segment as confirmed in any case.
        const bool wasConfirmed = c.bTimeIntervalsConfirmed;
        std::vector<AdxAnalysisResultsObject> read;
        extractAnalysisResultsInto(read, *recordingInfo_, idx, c);
        fixAnalysisResultsFilestimates(idx);
        const bool last = idx + 1 == files.size();
        // The file's true span may turn out not to hold `t`. Say segment 2 was estimated from 1000
        // but starts at 1010, and t = 1005: an unread segment 1 now ends at 1009.5 and the next
        // pass picks it. The results just read are not kept.
        if (c.numberOfEntries > 0 && !wasConfirmed &&
            (t < c.firstTimeIntervalInRecording || (!last && t > c.lastTimeIntervalInRecording + c.interval))) {
            ADX_LOG("UPDATED_Content for segment %d", static_cast<int>(idx));
            continue;
        }
        c.setBQueuedForMemoryLoad(true);
        // The cache must remain one unbroken run in time order, because the look-up searches it by
        // halves. A segment is therefore joined at the end after its predecessor or at the front
        // before its successor.
        if (previousLoaded) {
            replayCache_->insert(replayCache_->end(), read.begin(), read.end());
        } else if (subsequentLoaded) {
            replayCache_->insert(replayCache_->begin(), read.begin(), read.end());
        } else {
            // Neither neighbour is loaded, as after a long seek, so joining would leave a hole in
            // time. The cache starts afresh with this segment alone, and the flags are cleared
            // along with it.
            for (auto& other : files) other->setBLoadedIntoMemory(false);
            replayCache_->clear();
            replayCache_->insert(replayCache_->end(), read.begin(), read.end());
        }
        // Set for a segment without results too, so its file is not read again at each look-up.
        c.setBLoadedIntoMemory(true);
        c.setBQueuedForMemoryLoad(false);
        return true;
    }
    return false;
}

std::size_t AudioModel::cachedAnalysisResultsCount() const {
    std::lock_guard lock(analysisArrayMutex_);
    return replayCache_ ? replayCache_->size() : 0;
}

// One flag for each segment, in the order of the file set; the list is empty when the session has
// no stored results.
std::vector<bool> AudioModel::cachedSegmentsLoaded() const {
    std::lock_guard lock(analysisArrayMutex_);
    std::vector<bool> out;
    for (const auto& c : analysisResultsContentsOfFiles_) out.push_back(c->bLoadedIntoMemory());
    return out;
}

// Returns a copy of the last result at or before `t`, loading its segment when needed, and then
// starts upkeep of the cache around the position found. Outside the cached span it may return the
// nearest result at hand, so a caller that needs an exact time must check the one in the result.
std::optional<AdxAnalysisResultsObject> AudioModel::getAnalysisResultsObjectContainingTime(double t) {
    std::optional<AdxAnalysisResultsObject> answer;
    std::int32_t position = -1;
    {
        std::lock_guard lock(analysisArrayMutex_);
        if (!replayCache_) {
            ADX_LOG("Whoops");
            return std::nullopt;
        }
        auto& cache = *replayCache_;
        auto& files = analysisResultsContentsOfFiles_;
        const bool lastLoaded = !files.empty() && files.back()->bLoadedIntoMemory();
        const double interval = files.empty() ? kTimeBetweenMonitorGraphPoints : files[0]->interval;
        auto outside = [&] {
            // A time after the cached results is outside only while more segments can follow; with
            // the last segment loaded, the final result answers for it.
            return cache.empty() || t < cache.front().startTimeIntoRecording ||
                   (!lastLoaded && t > cache.back().startTimeIntoRecording + interval);
        };
        if (outside()) {
            if (!loadSegmentContainingTimeLocked(t)) {
                if (cache.empty()) return std::nullopt;
                // No segment could be brought in, so the last cached result serves as the answer
                // rather than none.
                return cache.back();
            }
            if (outside()) {
                // Asked again because `lastLoaded` was taken before the load, which may just have
                // added the last segment.
                const bool nowLastLoaded = !files.empty() && files.back()->bLoadedIntoMemory();
                if (cache.empty() || !(t > cache.back().startTimeIntoRecording && nowLastLoaded)) {
                    ADX_LOG("Loaded data does not contain required time interval (%f)", t);
                    if (cache.empty()) return std::nullopt;
                    return cache.back();
                }
            }
        }
        std::int64_t expected = 0;
        for (const auto& c : files)
            if (c->bLoadedIntoMemory()) expected += c->numberOfEntries;
        // The cache should hold exactly the results of the segments marked as loaded. On a
        // mismatch the look-up gives up if the replay is over; during a running replay it carries
        // on with what is cached.
        if (static_cast<std::int64_t>(cache.size()) != expected) {
            ADX_LOG("ANALYSIS DATA: Loaded count mismatch. Found %lu should be %d", static_cast<unsigned long>(cache.size()),
                    static_cast<int>(expected));
            auto engine = roze();
            if (!engine || engine->primaryState() != 3) {
                ADX_LOG("Replay finished. State: %ld", static_cast<long>(engine ? engine->primaryState() : 0));
                return std::nullopt;
            }
            ADX_LOG("Logic bug somewhere");
        }
        if (cache.empty()) return std::nullopt;
        const auto count = static_cast<std::int32_t>(cache.size());
        const std::int32_t p = gLastFoundPosition.load();
        bool fast = false;
        // Playback mostly asks for times just after the last one, so the search first steps on
        // from the previous position. That index may date from before the cache was trimmed or
        // from an earlier replay, which is why its range and its time are checked. Being within 2
        // seconds keeps the walk short.
        if (p >= 1 && p < count && cache[static_cast<std::size_t>(p)].startTimeIntoRecording <= t &&
            t - cache[static_cast<std::size_t>(p)].startTimeIntoRecording < 2.0) {
            std::int32_t q = p;
            while (q + 1 < count && cache[static_cast<std::size_t>(q + 1)].startTimeIntoRecording <= t) ++q;
            // At the end of the cache the walk is not trusted and the full search below decides.
            if (q + 1 < count) {
                position = q;
                fast = true;
            }
        }
        if (!fast) {
            // The last result at or before t (the first result for a time before them all).
            std::int32_t top = count, bottom = 0;
            // `bottom` moves only to results at or before `t`, and `top` only to later ones. With
            // starts 10, 10.5, 11, 11.5 and t = 11.2, bottom goes to 2, top to 3, and the answer
            // is index 2.
            for (std::int32_t round = 0; round < count + 1 && top - bottom > 1; ++round) {
                const std::int32_t mid = (top + bottom) / 2;
                if (cache[static_cast<std::size_t>(mid)].startTimeIntoRecording <= t)
                    bottom = mid;
                else
                    top = mid;
            }
            position = bottom;
            if (cache[static_cast<std::size_t>(position)].startTimeIntoRecording > t)
                ADX_LOG("Logic Error on binary search"); // a miss is logged, never fatal
        }
        // Copied while the lock is held, as the upkeep may erase the cached original right
        // afterwards.
        answer = cache[static_cast<std::size_t>(position)];
    }
    gLastFoundPosition.store(position);

    // While a job is waiting or running no other is started, so quick look-ups do not pile up
    // work.
    if (analysisResultsActivitiesQueued_.load() == 0) {
        const std::int32_t state = audioState_.load();
        if (state == kScanning || state == kPaused) {
            // In a scan or a pause the upkeep runs on the calling thread, so the next segment is
            // there before a fast scan asks for it. The look-up's lock was released above because
            // this call takes it again.
            maintainCachedAnalysisData(position);
        } else {
            analysisResultsActivitiesQueued_.fetch_add(1);
            std::weak_ptr<int> alive = lifetime_;
            analysisBackgroundQueue_->async([this, alive, position] {
                // The queue can outlive the model, so the job tests the weak pointer before it
                // uses any member.
                if (!alive.lock()) return;
                frame::AdxAssertionHandler::install();
                maintainCachedAnalysisData(position);
                analysisResultsActivitiesQueued_.fetch_sub(1);
            });
        }
    }
    return answer;
}

// Keeps the cache around position `i` by dropping at most one segment at each end and loading at
// most one more. `i` indexes the cache as it was at the look-up, and segment sizes are measured by
// the first segment's count `n`.
void AudioModel::maintainCachedAnalysisData(std::int32_t i) {
    std::lock_guard lock(analysisArrayMutex_);
    if (!replayCache_ || analysisResultsContentsOfFiles_.empty() || !recordingInfo_) return;
    auto& cache = *replayCache_;
    auto& files = analysisResultsContentsOfFiles_;
    const double n = static_cast<double>(std::max<std::int64_t>(files[0]->numberOfEntries, 1));

    // With n = 1000 and i = 1600 the first loaded segment is dropped, which leaves 600 results
    // behind the position for a short step back.
    if (static_cast<double>(i) > 1.5 * n) {
        for (auto& c : files) {
            if (!c->bLoadedIntoMemory()) continue;
            if (!c->bQueuedForMemoryRemoval()) {
                c->setBQueuedForMemoryRemoval(true);
                const auto drop = std::min<std::size_t>(static_cast<std::size_t>(c->numberOfEntries), cache.size());
                cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(drop));
                c->setBLoadedIntoMemory(false);
                c->setBQueuedForMemoryRemoval(false);
            }
            // The erased results lay before the position, so it moves down with them; the two
            // checks below need it to fit the shortened cache.
            i -= static_cast<std::int32_t>(c->numberOfEntries);
            break;
        }
    }
    // Trims the far end when more than 2.5 segments lie ahead: with n = 1000, 3600 cached results
    // and i = 1000, the position is below 1100 and the last loaded segment goes.
    if (static_cast<double>(i) < static_cast<double>(cache.size()) - 2.5 * n) {
        // Stops at 1, which keeps the unsigned counter from wrapping below zero and spares segment
        // 0.
        for (std::size_t k = files.size() - 1; k >= 1; --k) {
            auto& c = *files[k];
            if (!c.bLoadedIntoMemory()) continue;
            if (!c.bQueuedForMemoryRemoval()) {
                c.setBQueuedForMemoryRemoval(true);
                const auto drop = std::min<std::size_t>(static_cast<std::size_t>(c.numberOfEntries), cache.size());
                cache.erase(cache.end() - static_cast<std::ptrdiff_t>(drop), cache.end());
                c.setBLoadedIntoMemory(false);
                c.setBQueuedForMemoryRemoval(false);
            }
            break;
        }
    }
    double window = 0;
    if (audioState_.load() == kScanning) {
        window = 9000;
    } else {
        // Thirty seconds' worth of results: 60 at an interval of 0.5, and 120 at double speed,
        // which uses them up twice as fast. A scan runs ahead much faster and gets a fixed, larger
        // window.
        window = std::floor(30.0 / files[0]->interval);
        if (bDoubleSpeedPlaybackInProgress_.load()) window *= 2;
    }
    // With 1000 results cached, i = 950 and a window of 60, only 50 are left ahead, so the next
    // segment is fetched before playback runs out.
    if (static_cast<double>(cache.size()) >= window && static_cast<double>(cache.size()) - static_cast<double>(i) < window) {
        for (std::size_t k = 1; k < files.size(); ++k) {
            // Picks the first unloaded segment that directly follows a loaded one, so that
            // appending it keeps the cache in time order.
            if (files[k]->bLoadedIntoMemory() || !files[k - 1]->bLoadedIntoMemory()) continue;
            auto& c = *files[k];
            if (c.bQueuedForMemoryLoad()) break;
            std::vector<AdxAnalysisResultsObject> read;
            extractAnalysisResultsInto(read, *recordingInfo_, k, c);
            fixAnalysisResultsFilestimates(k);
            cache.insert(cache.end(), read.begin(), read.end());
            // A file without results is marked as well; its count of zero adds nothing to the
            // expected size, and the next upkeep can move on to the segment after it.
            c.setBLoadedIntoMemory(true);
            break;
        }
    }
}

} // namespace session
