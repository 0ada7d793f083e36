// Analysis results leave memory in segments: ".arl" property-list files of up to 10,000 lines
// named "<recording base>[NNN].arl". During monitoring a full block is written in slices of 500
// with pauses of 2 s (staging) so live analysis keeps priority; at finalisation the rest is
// written at once. One migration at a time (analysisResultsMigrationSemaphore), and segment
// removal waits for it too.

#include "session/AudioModel.h"
#include "session/AudioModel_text.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <filesystem>

namespace session {

namespace {
std::string key(std::string_view v) { return std::string(v); }
constexpr std::size_t kStagedSlice = 500;
// The number of results turned into text before their originals are erased; a staged slice of 500
// takes two such passes.
constexpr std::size_t kPass = 250;
constexpr double kStagedPause = 2.0;
} // namespace

// Hands back a copy made under the lock, so a caller can walk the names while a migration adds
// another.
std::vector<std::string> AudioModel::analysisResultsFilenames() const {
    std::lock_guard lock(segments_.m);
    return segments_.analysisResultsFilenames;
}

// Takes the results over, waits its turn, then has migrationSerialise turn them into lines and
// write them. Without staging that happens on the caller's thread, and the call returns after the
// write was tried; with staging it returns once the first slice is queued.
void AudioModel::analysisResultsMigration(std::vector<AdxAnalysisResultsObject> results, const std::string& toFile,
                                          bool withStaging) {
    // The semaphore wait below can last as long as another migration, pauses included, so the main
    // thread is turned away before it.
    if (platform::dispatch::isMainThread()) {
        ADX_LOG("AudioModel 990201: analysisResultsMigration. Called on main thread");
        ADX_FAIL("Main Thread cannot be used for this operation - possible block.");
        return;
    }
    // Fewer than two results make no segment; this leaves before the semaphore is taken, so there
    // is nothing to signal.
    if (results.size() < 2) return;
    const auto count = static_cast<std::int64_t>(results.size());
    breadcrumb(settings_keys::kActivityInProgressLockState,
               std::string("AudioModel:migrateAnalysisResults:dispatch_semaphore_wait:main_thread:") +
                   (platform::dispatch::isMainThread() ? "True" : "False") + ", ");
    if (!withStaging) {
        // With no total set yet, this batch is the whole scale: for 4000 results both counters
        // start at 4000, and the first progress posted is 3990 / 4000 = 0.9975.
        if (segments_.initialRemaining.load() < 1) {
            segments_.initialRemaining.store(count);
            segments_.currentRemaining.store(count);
        } else {
            segments_.currentRemaining.store(segments_.initialRemaining.load() - count);
        }
    }
    // Held until migrationSerialise signals it, which in a staged run happens in a later block on
    // the background queue. The buffer and start time set below belong to whoever holds it.
    segments_.analysisResultsMigrationSemaphore.wait();
    {
        auto& store = platform::UserDefaults::standard();
        // The entry noted before the wait goes once the wait is over, so one still stored points
        // to a wait that did not return.
        store.removeObject(key(settings_keys::kActivityInProgressLockState));
        store.synchronize();
    }
    segments_.startAnalysisResultsMigration = platform::Date::now();
    segments_.serialisedAnalysisResults.clear();
    segments_.serialisedAnalysisResults.reserve(results.size());
    // Shared ownership keeps the one array alive from slice to slice, after this call has
    // returned.
    auto shared = std::make_shared<std::vector<AdxAnalysisResultsObject>>(std::move(results));
    if (withStaging) {
        segments_.isStagedMigrationInProgress.store(true);
        segments_.remaining.store(0);
        // A zero total keeps a staged run from posting progress until
        // raiseNotificationsForAnalysisResultsMigrationProgress sets one.
        segments_.initialRemaining.store(0);
        segments_.currentRemaining.store(0);
        // The block may run after the model is gone; the expired token makes it return before it
        // touches any member.
        std::weak_ptr<int> alive = lifetime_;
        analysisBackgroundQueue_->async([this, alive, shared, count, toFile] {
            if (!alive.lock()) return;
            frame::AdxAssertionHandler::install();
            migrationSerialise(shared, static_cast<std::size_t>(count), toFile, true);
        });
    } else {
        migrationSerialise(shared, static_cast<std::size_t>(count), toFile, false);
    }
}

// Does one slice and, if results remain, queues itself for the next; the buffer's size is the only
// record of how far it got. Staged, 1200 results go as 0 to 500, 500 to 1000 and 1000 to 1200,
// with two pauses between; unstaged, one call does all.
void AudioModel::migrationSerialise(std::shared_ptr<std::vector<AdxAnalysisResultsObject>> results, std::size_t total,
                                    std::string path, bool withStaging) {
    const std::size_t start = segments_.serialisedAnalysisResults.size();
    const std::size_t end = withStaging ? std::min(start + kStagedSlice, total) : total;
    if (start == 0) ADX_LOG("Enter: %lu results", static_cast<unsigned long>(total));
    char text[300];
    std::snprintf(text, sizeof text,
                  "AudioModel:analysisResultsMigrationSerialise:withStaging: %s, startIndex: %d, finishindex: %d "
                  "Elapsed: %.1f At: %s, ",
                  withStaging ? "True" : "False", static_cast<int>(start), static_cast<int>(end),
                  platform::Date::now().timeIntervalSince(segments_.startAnalysisResultsMigration),
                  frame::Common::getShortDateAndTimeString().c_str());
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);

    std::size_t done = start;
    while (done < end && !results->empty()) {
        const std::size_t take = std::min({kPass, results->size(), end - done});
        // Finished results are erased from the front after each pass, so k starts at 0 again each
        // time. Objects and their text thus exist together for at most 250 results.
        for (std::size_t k = 0; k < take; ++k) {
            segments_.serialisedAnalysisResults.push_back((*results)[k].serialise());
            segments_.remaining.store(static_cast<std::int64_t>(total) - 1 - static_cast<std::int64_t>(k));
            if (segments_.initialRemaining.load() >= 1) {
                const auto current = segments_.currentRemaining.fetch_sub(1) - 1;
                // One post for every ten results keeps the observers from being flooded.
                if (current % 10 == 0)
                    platform::NotificationCenter::defaultCenter().post(
                        key(kAudioModelNotificationMonitorTerminationCountChanged),
                        static_cast<double>(current) / static_cast<double>(segments_.initialRemaining.load()));
            }
        }
        results->erase(results->begin(), results->begin() + static_cast<std::ptrdiff_t>(take));
        done += take;
    }

    // The semaphore stays held through the pause, so no other migration can mix its lines into the
    // half-filled buffer.
    if (end != total && !results->empty()) {
        std::weak_ptr<int> alive = lifetime_;
        analysisBackgroundQueue_->after(kStagedPause, [this, alive, results, total, path, withStaging] {
            if (!alive.lock()) return;
            frame::AdxAssertionHandler::install();
            migrationSerialise(results, total, path, withStaging);
        });
        return;
    }
    ADX_ASSERT(segments_.serialisedAnalysisResults.size() == total, "Original and serialised arrays should have same count");
    // The last count need not fall on a multiple of ten or reach zero, so the end is posted
    // outright.
    if (!withStaging)
        platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationMonitorTerminationCountChanged),
                                                           0.0);
    const bool written = migrationFinaliseToFile(path);
    const auto lines = segments_.serialisedAnalysisResults.size();
    // The buffer is emptied and the elapsed time read before the signal, because the next
    // migration resets both as soon as it gets through. The signal is given after a failed write
    // too, or later migrations would wait for ever.
    segments_.serialisedAnalysisResults.clear();
    segments_.serialisedAnalysisResults.shrink_to_fit();
    const double seconds = platform::Date::now().timeIntervalSince(segments_.startAnalysisResultsMigration);
    segments_.analysisResultsMigrationSemaphore.signal();
    if (written) {
        ADX_LOG("ANALYSIS RESULTS: %lu entries written in %.1f seconds", static_cast<unsigned long>(lines), seconds);
        std::snprintf(text, sizeof text, "ANALYSIS RESULTS: #%lu %.1f secs %.1fMb %s", static_cast<unsigned long>(lines),
                      seconds, get_memory_usage_in_mb().first, frame::Common::getShortDateAndTimeString().c_str());
        breadcrumb(settings_keys::kActivityInProgressTransientState, text);
    }
    segments_.isStagedMigrationInProgress.store(false);
}

// Writes the buffer as the next segment, numbered by how many are already listed. The lock covers
// only the lists, not the disk write, so readers of the names are not held up by it.
bool AudioModel::migrationFinaliseToFile(const std::string& recordingPath) {
    std::size_t index = 0;
    {
        std::lock_guard lock(segments_.m);
        index = segments_.analysisResultsFilenames.size();
    }
    const std::string name = model_text::segmentFileName(recordingPath, index);
    // Written in the session's own summaries folder, wherever it lies now; without one (no
    // session started) nowhere: a path named now may lead elsewhere than the session's folder.
    const auto folders = sessionFolders();
    // Stays as the logged reason when there are no folders, since writeLines is then not called to
    // replace it.
    std::string error = "the session's summaries folder is not open";
    const bool written =
        folders && SessionFolders::writeLines(folders->summaries(), name, segments_.serialisedAnalysisResults, &error);
    if (!written) {
        ADX_LOG("analysisResultsMigrationFinaliseToFile: writeToURL: failed with NO (%s: %s)", name.c_str(),
                error.c_str());
        std::lock_guard lock(segments_.m);
        // finaliseKeep reads this list to name each unwritten file in its report.
        segments_.lostAnalysisResultsFilenames.push_back(name);
        return false;
    }
    {
        std::lock_guard lock(segments_.m);
        // Listed only after a successful write, so finaliseAnalysisResults renames no file that
        // failed.
        segments_.analysisResultsFilenames.push_back(name);
    }
    ADX_LOG("Segment written: %s", name.c_str());
    return true;
}

// Gives a running staged migration a total above zero, at which its loop starts posting progress.
// With 4000 remaining and 0.5 between graph points, extra is 4000 / 10000 * 50 / 0.5 = 40, and
// both counters become 4040. The interval must not be zero.
void AudioModel::raiseNotificationsForAnalysisResultsMigrationProgress() {
    const auto rem = segments_.remaining.load();
    const auto extra = static_cast<std::int64_t>(
        static_cast<float>(static_cast<double>(rem) / 10000.0 * 50.0) / timeBetweenMonitorGraphPoints_.load());
    segments_.initialRemaining.store(rem + extra);
    segments_.currentRemaining.store(rem + extra);
}

} // namespace session
