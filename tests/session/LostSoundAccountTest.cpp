// The session's one account of lost sound: each loss said once with its cause, the sound the
// analysis passed over said apart from it (the recording keeps that), and the window's line for
// the latest loss. Plain rules, tested without a session.

#include "session/LostSoundAccount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using session::LostSoundAccount;
using Cause = platform::audio::LostSoundCause;

namespace {

struct Entry {
    bool analysed; // false: not analysed; true: missing
    const char* at;
    double seconds;
    Cause cause;
};

LostSoundAccount accountOf(const std::vector<Entry>& entries) {
    LostSoundAccount a;
    for (const Entry& e : entries) {
        if (e.analysed)
            a.addMissing(e.at, e.seconds, e.cause);
        else
            a.addNotAnalysed(e.at, e.seconds);
    }
    return a;
}

} // namespace

TEST(LostSoundAccount, SaysEachLossOnceWithItsCauseAndTheAnalysisBehindApart) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string summary;
        std::string latest;
    } cases[] = {
        {"nothing lost", {}, "", ""},
        {"a hold-up",
         {{true, "05:12:01", 22.3, Cause::HeldUp}},
         "Sound missing: 22.3 s (22.3 s at 05:12:01, the program was held up longer than the sound server keeps sound)",
         "Sound missing: 22.3 s at 05:12:01 (the program was held up longer than the sound server keeps sound)"},
        {"two causes",
         {{true, "05:12:01", 10.0, Cause::SlowDisk}, {true, "05:20:13", 2.44, Cause::MicrophoneAway}},
         "Sound missing: 12.4 s (10.0 s at 05:12:01, the recordings disk was too slow; 2.4 s at 05:20:13, the "
         "chosen microphone was away)",
         "Sound missing: 2.4 s at 05:20:13 (the chosen microphone was away); 12.4 s in all"},
        {"the analysis behind, nothing missing",
         {{false, "05:00:00", 3.0, Cause::Overflow}, {false, "05:01:00", 4.5, Cause::Overflow}},
         "Not analysed: 7.5 s from 05:00:00 (the analysis fell behind; the recording keeps it)",
         "Not analysed: 7.5 s from 05:00:00 (the analysis fell behind; the recording keeps it)"},
        {"both",
         {{true, "05:12:01", 1.0, Cause::Overflow}, {false, "05:12:05", 2.0, Cause::Overflow}},
         "Sound missing: 1.0 s (1.0 s at 05:12:01, the machine could not keep up with the input). Not analysed: "
         "2.0 s from 05:12:05 (the analysis fell behind; the recording keeps it)",
         "Sound missing: 1.0 s at 05:12:01 (the machine could not keep up with the input)"},
        {"nothing of no length",
         {{true, "05:12:01", 0.0, Cause::Signal}, {false, "05:12:01", -1.0, Cause::Signal}},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LostSoundAccount a = accountOf(c.entries);
        EXPECT_EQ(a.summaryText(), c.summary);
        EXPECT_EQ(a.latestLine(), c.latest);
        EXPECT_EQ(a.empty(), c.summary.empty());
    }
}

// Every cause has the owner's words of its own: two causes never read alike.
TEST(LostSoundAccount, EveryCauseIsSaidInItsOwnWords) {
    const Cause all[] = {Cause::HeldUp,        Cause::Suspended, Cause::SlowDisk,      Cause::MicrophoneAway,
                         Cause::MicrophoneChanged, Cause::Overflow,  Cause::WriterRefused, Cause::Signal};
    std::vector<std::string> said;
    for (Cause c : all) {
        const std::string words(platform::audio::lostSoundCauseWords(c));
        EXPECT_FALSE(words.empty());
        EXPECT_NE(words, "unknown");
        for (const std::string& other : said)
            EXPECT_NE(words, other);
        said.push_back(words);
    }
}

// A stop that waited for a recordings disk that did not answer, and reached its limit, said so;
// the sound it could not write, told next as the disk's loss, was then said as "the recordings
// disk was too slow" on the status line and in the end line, the wrong cause. What the disk lost
// while it was only slow keeps its words, and so does a loss of another cause.
TEST(LostSoundAccount, WhatTheStopCouldNotWriteToADiskThatDidNotAnswerIsSaidAsThat) {
    struct Told {
        bool stopGaveUp; // the stop gave up on the disk (no loss)
        const char* at;
        double seconds;
        Cause cause;
    };
    struct Case {
        const char* name;
        std::vector<Told> told;
        std::string summary;
        std::string latest;
    } cases[] = {
        {"the stop's limit",
         {{true, "", 0, Cause::SlowDisk}, {false, "05:40:00", 4.2, Cause::SlowDisk}},
         "Sound missing: 4.2 s (4.2 s at 05:40:00, the recordings disk did not answer)",
         "Sound missing: 4.2 s at 05:40:00 (the recordings disk did not answer)"},
        {"slow during the session, then no answer at the stop",
         {{false, "05:12:01", 10.0, Cause::SlowDisk},
          {true, "", 0, Cause::SlowDisk},
          {false, "05:40:00", 4.2, Cause::SlowDisk}},
         "Sound missing: 14.2 s (10.0 s at 05:12:01, the recordings disk was too slow; 4.2 s at 05:40:00, the "
         "recordings disk did not answer)",
         "Sound missing: 4.2 s at 05:40:00 (the recordings disk did not answer); 14.2 s in all"},
        {"another cause after the stop gave up",
         {{true, "", 0, Cause::SlowDisk}, {false, "05:40:00", 1.0, Cause::Signal}},
         "Sound missing: 1.0 s (1.0 s at 05:40:00, a signal ended the session)",
         "Sound missing: 1.0 s at 05:40:00 (a signal ended the session)"},
        {"no memory left for the disk after the stop gave up",
         {{true, "", 0, Cause::SlowDisk}, {false, "05:40:00", 2.0, Cause::NoMemory}},
         "Sound missing: 2.0 s (2.0 s at 05:40:00, there was no memory left to hold it)",
         "Sound missing: 2.0 s at 05:40:00 (there was no memory left to hold it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LostSoundAccount a;
        for (const Told& t : c.told) {
            if (t.stopGaveUp)
                a.stopGaveUpOnTheDisk();
            else
                a.addMissing(t.at, t.seconds, t.cause);
        }
        EXPECT_EQ(a.summaryText(), c.summary);
        EXPECT_EQ(a.latestLine(), c.latest);
    }

    // The next session's account starts without it.
    LostSoundAccount a;
    a.stopGaveUpOnTheDisk();
    a.clear();
    a.addMissing("06:00:00", 3.0, Cause::SlowDisk);
    EXPECT_EQ(a.latestLine(), "Sound missing: 3.0 s at 06:00:00 (the recordings disk was too slow)");
}
