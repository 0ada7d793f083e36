#pragma once
// The bound the program's end keeps once a stop is asked for (a signal, the window closing, the
// input played): one deadline, stated when the stop begins, that every wait on the way out
// takes its share of (the session's finalisation, the settings store's writer, the log's
// writer, the lock, the window's teardown). A disk that does not answer (a frozen file system)
// can hold a thread inside a write that nothing ends, not even a kill: no wait on the way out
// joins such a thread, and should anything still keep the program at the deadline, a guard
// says so and ends the process there. What then still waits inside the kernel for the disk is
// the kernel's; the program's own work is over.
//
// Threads: begin/endOfRun/guardTheProcessEnd on the main thread; secondsLeft from any.

#include <string>

namespace app {

class ExitDeadline {
public:
    // The end's share beyond the stop's wait for the recordings disk: the session's other files,
    // the settings store and the log.
    static constexpr double kBeyondTheDisk = 120.0;
    // Kept, of the bound, for the writers' ends after the finalisation (the settings store, the
    // log) and for saying what they could not write.
    static constexpr double kEndReserve = 6.0;
    // Kept after the settings store's wait for the log's close and the last words.
    static constexpr double kLogReserve = 2.5;
    // Seconds from the stop's beginning to the program's end, at most.
    static double boundSeconds();
    // "12 minutes", "15 s": the bound as the owner reads it.
    static std::string boundWords();
    // The bound as said to the owner, once a run: "the program ends within 12 minutes of the
    // stop" the first time, empty after. An ordinary stop ends in a moment and says no bound;
    // it is said only when the end may take it, when a disk does not answer.
    static std::string boundLineOnce();
    // Tests only: the end's share beyond the disk's wait is `seconds` (0: the program's own).
    static void setBeyondTheDiskForTesting(double seconds);

    // Starts the count, once a run: the guard ends the process at the deadline should the
    // program not have ended by itself. True when it started now.
    static bool begin();
    static bool begun();
    // Seconds a wait on the way out may take: `own`, cut to what is left before the deadline
    // with `reserve` seconds kept for what comes after that wait (never below 0). `own` alone
    // when no stop has begun.
    static double secondsLeft(double own, double reserve = 0.0);
    static bool passed();

    // The launcher's run is over: the guard is called off (the next run in this process counts
    // afresh). The process's own end (static objects' teardown) is guarded again by
    // guardTheProcessEnd.
    static void endOfRun();
    // From main, after the run: when a stop had begun, the rest of the process's end is guarded
    // (until the deadline, a few seconds at least), and the process ends with `status`.
    static void guardTheProcessEnd(int status);
};

} // namespace app
