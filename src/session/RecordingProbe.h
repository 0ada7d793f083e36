#pragma once
// What a recording and a history tell of their session, read cheaply enough for every scan.
//
// A recording is a fragmented MPEG-4 file: a small header (its kind, then its index with the
// time scale), then a fragment about every second (a "moof" that times its samples, then the
// samples). The probe reads the header, the box after it and the last whole fragment near the
// file's end: a few small reads, never a decode and never a walk of the whole file, unless the
// end is damaged (a power cut that left zeros there), when the fragments are walked by their
// headers to the last whole one.
//
// The probe says how the recording starts:
// - Sound: its first fragment is whole;
// - NoSound: nothing beyond its header reached the disk (a start stopped, or killed, before the
//   first second of sound was written, or a file cut inside its header): it holds no sound at all;
// - Damaged: something lies beyond the header but it is not a whole fragment (a sector zeroed,
//   other bytes over it): the sound after the damage is still there, and the file is kept.
//
// Threads: any (it only reads the descriptor it is given, with pread).

#include <optional>
#include <string>
#include <vector>

namespace session {

struct RecordingProbe {
    enum class Start { Sound, NoSound, Damaged };
    Start start = Start::Damaged;
    // Seconds of sound up to the end of the last whole fragment; nullopt when none is whole.
    std::optional<double> seconds;

    // The probe of the open recording `descriptor` (left open, its offset untouched).
    static RecordingProbe read(int descriptor);
};

// A session as its history tells it: when its recording began (seconds since 1970) and how long
// its history runs (seconds into the recording of the end of its last stretch).
struct HistoryTimes {
    double start = 0.0;
    double length = 0.0;
};
// The times of a history's lines (the ".his" file's array); nullopt when its first or last
// line cannot be read.
std::optional<HistoryTimes> historyTimes(const std::vector<std::string>& lines);

} // namespace session
