#pragma once
// The replay cache's bookkeeping of one analysis-results segment file (".arl"): its path,
// the span of recording time its results cover once known, and where it stands between disk
// and memory (not loaded -> queued for load -> loaded -> queued for removal -> not loaded).
//
// Threads: the three load flags are read and written from more than one queue and are
// atomic; the other fields are written when the file is first loaded, under the replay
// cache's own lock, and are plain.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace session {

class AdxAnalysisResultsFileContent {
public:
    std::optional<std::string> filename;        // path of the segment file
    double firstTimeIntervalInRecording = -1.0; // time into the recording of its first result
    double lastTimeIntervalInRecording = -1.0;  // ... of its last result
    double interval = -1.0;                     // seconds between consecutive results
    std::int64_t numberOfEntries = 0;
    bool bTimeIntervalsConfirmed = false; // the two times were taken from the loaded file itself

    bool bLoadedIntoMemory() const { return loaded_.load(); }
    void setBLoadedIntoMemory(bool v) { loaded_.store(v); }
    bool bQueuedForMemoryLoad() const { return queuedForLoad_.load(); }
    void setBQueuedForMemoryLoad(bool v) { queuedForLoad_.store(v); }
    bool bQueuedForMemoryRemoval() const { return queuedForRemoval_.load(); }
    void setBQueuedForMemoryRemoval(bool v) { queuedForRemoval_.store(v); }

    std::string description() const;

private:
    std::atomic<bool> loaded_{false};
    std::atomic<bool> queuedForLoad_{false};
    std::atomic<bool> queuedForRemoval_{false};
};

} // namespace session
