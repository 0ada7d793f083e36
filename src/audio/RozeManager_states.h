#pragma once
// The states of the audio engine (RozeManager's PrimaryState and SecondaryState, read from any
// thread and written through to the settings store) and of its live monitoring pipeline
// (MonitorState). The enumerators are RozeManager's own too: RozeManager::monitorIdle.

#include <cstdint>

namespace audio::roze {

enum PrimaryState : std::int64_t {
    monitorIdle = 1,
    monitorListening = 2,
    monitorReplaying = 3,
    monitorAborting = 4,
    monitorTone = 5,
    monitorRecordingCommand = 6,
};
enum SecondaryState : std::int64_t {
    secondaryIdle = 1,
    commandPlaying = 2,
    tonePlaying = 3,
    monitorReplayPaused = 4,
    audioInterrupted = 5,
    audioBeingResumed = 6,
    audioAwaitingResumption = 7,
    audioCannotResume = 8,
};
// Monitoring pipeline states.
enum MonitorState : std::int64_t {
    monitorSetUp = 0,     // no block seen yet
    monitorRunning = 1,
    monitorStopRequested = 2, // the next queued block is the final one
    monitorFinalWritten = 3,  // clean-up due
    monitorCleaningUp = 4,
};

} // namespace audio::roze
