#pragma once
// What a recording and a history tell of their session, read cheaply enough for every scan.
//
// A recording is a fragmented MPEG-4 file: a small header (its kind, then its index with the
// time scale and the moment the recording was made), then a fragment about every second (a
// "moof" that times its samples, then the samples in an "mdat"), and, once closed, an index of
// the fragments at the end. The probe walks the fragments by their headers, from the start, as a
// reader does (never a decode), and weighs what it finds against the file's length: a box whose
// size runs past the end of a long file, or bytes that are no box, are damage when whole
// fragments follow them; the same at the very end, with nothing whole after it, is a recording
// that ends there (a kill or a power cut before the rest reached the disk).
//
// The probe says how the recording starts:
// - Sound: it opens and its first fragment is whole;
// - NoSound: the file is too short to hold a second of sound and holds no whole fragment (a
//   start stopped, or killed, before the first second of sound was written);
// - Damaged: a reader cannot open it or its first fragment is damaged, though it holds sound.
// And, beside it, the seconds a reader gets (what plays from the start up to the first damage
// that ends its reading), the seconds of sound whole in the file (the damaged parts apart), and
// where the first damage lies. A reader skips a fragment whose boxes are whole but whose
// header is not, and goes on; a box whose size is damaged, or bytes that are no box, end its
// reading there.
//
// Threads: any (it only reads the descriptor it is given, with pread).

#include <optional>
#include <string>
#include <vector>

namespace session {

struct RecordingProbe {
    enum class Start { Sound, NoSound, Damaged };
    Start start = Start::Damaged;
    // Seconds a reader gets, from the start to the first damage that ends its reading (or to
    // the file's end); nullopt when the file's times cannot be read.
    std::optional<double> seconds;
    // Seconds of sound in the file's whole fragments, wherever they lie (the damaged ones apart).
    std::optional<double> inFile;
    // Where the first damage lies, in seconds of sound before it; nullopt when none lies before
    // sound (a file that ends early, its last fragment cut or its tail zeroed, is not damaged).
    std::optional<double> damagedAt;
    // The moment the recording was made (seconds since 1970), as its header tells; nullopt when
    // the header holds none (recordings of earlier versions) or cannot be read.
    std::optional<double> createdAt;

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
