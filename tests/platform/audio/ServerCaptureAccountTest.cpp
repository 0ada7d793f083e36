// The server's account of a capture stream, on a server played by the test: its clock, and the
// position of the stream's sound that moves in whole fragments, as a source hands them over.
// The events a stream meets (a suspension, a reader held up for less or longer than the server
// holds sound for it, a server slow to hand one fragment over, a clock set by hand, a source
// whose crystal runs fast) and what the account must count lost for each.

#include "platform/audio/ServerCaptureAccount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace pa = platform::audio;

namespace {

constexpr double kRate = 48000;
constexpr double kFragment = 4 * 1024 / kRate; // what the capture asks the server for
constexpr double kAsk = 0.25;                  // seconds between two questions asked often
constexpr double kQuietAsk = 5;                // and between two asked while nothing happens

// How the reader asks: often, or only on a sign (the end of a hold-up, a suspension's notice, a
// loss the last answer could not explain) and now and then while nothing happens.
enum class Asking { Often, OnASign };

// A stretch of the server's time during which something happens to the stream.
struct Stretch {
    double from = 0, to = 0;
};

struct Case {
    std::string name;
    double seconds = 60;         // the server's time the case runs for
    double depth = 20;           // seconds the server holds for a late reader
    std::vector<Stretch> suspended{};
    std::vector<Stretch> heldUp{}; // the reader asks nothing and reads nothing
    double slowAt = -1;          // one answer whose source handed its fragment over late
    double slowBy = 0;
    double clockSetAt = -1;      // the server's clock set forward by an hour from here
    double sourceFaster = 0;     // the source's crystal, relative to the server's clock
    double expectedLost = 0;     // seconds
    double tolerance = kFragment;
};

bool inside(const std::vector<Stretch>& list, double t) {
    return std::any_of(list.begin(), list.end(), [&](const Stretch& s) { return t >= s.from && t < s.to; });
}

// Runs the case: the source's sound, the server's queue for the stream (full at `depth`, when
// the newest sound is dropped), the reader and its questions. Returns the seconds counted lost.
double run(const Case& c, Asking asking) {
    pa::ServerCaptureAccount account(kRate, kFragment);
    const double step = 1e-3;
    double made = 0;      // frames the source made
    double queued = 0;    // frames the server queued for the stream (its position, whole fragments)
    double pending = 0;   // frames made and not handed over yet
    double read = 0;      // frames the reader took
    double lastAsk = -1;
    double counted = 0;
    bool suspensionSeen = false;
    bool wasSuspended = false, heldSeen = false, sign = false;
    for (double t = 0; t < c.seconds; t += step) {
        const bool suspended = inside(c.suspended, t);
        const bool held = inside(c.heldUp, t);
        suspensionSeen = suspensionSeen || suspended;
        // The server's notice of a suspension or a resumption is a sign (once the reader is there).
        sign = sign || suspended != wasSuspended;
        wasSuspended = suspended;
        if (!suspended) {
            made += kRate * step * (1 + c.sourceFaster);
            pending += kRate * step * (1 + c.sourceFaster);
        }
        // Whole fragments go into the queue while it has room; the rest is dropped.
        while (pending >= kFragment * kRate) {
            if (queued - read + kFragment * kRate <= c.depth * kRate)
                queued += kFragment * kRate;
            pending -= kFragment * kRate;
        }
        if (held) {
            heldSeen = true;
            continue;
        }
        read = queued;
        const bool due = asking == Asking::Often ? t - lastAsk >= kAsk
                                                 : t - lastAsk >= kQuietAsk || ((sign || heldSeen) && t - lastAsk >= kAsk);
        if (!due)
            continue;
        lastAsk = t;
        sign = false;
        pa::ServerCaptureAccount::Answer a;
        a.serverSeconds = t + (c.clockSetAt >= 0 && t >= c.clockSetAt ? 3600 : 0);
        a.position = queued;
        if (std::abs(t - c.slowAt) < kAsk / 2)
            a.position -= c.slowBy * kRate;
        a.sentAt = 1000 + t - 0.001;
        a.receivedAt = 1000 + t + 0.001;
        a.suspended = suspensionSeen;
        a.heldUp = heldSeen;
        suspensionSeen = suspended;
        heldSeen = false;
        counted += static_cast<double>(account.observe(a).frames);
        sign = account.awaitsConfirmation();
    }
    return counted / kRate;
}

} // namespace

TEST(ServerCaptureAccountTest, CountsWhatTheServerCouldNotGiveAndNothingElse) {
    const std::vector<Case> cases = {
        {.name = "nothing happens for ten minutes", .seconds = 600},
        {.name = "a source whose crystal runs 100 ppm slow, for an hour", .seconds = 3600, .sourceFaster = -1e-4},
        {.name = "a source whose crystal runs 100 ppm fast, for an hour", .seconds = 3600, .sourceFaster = 1e-4},
        {.name = "suspended for 10 s", .suspended = {{20, 30}}, .expectedLost = 10},
        {.name = "suspended twice", .suspended = {{10, 12.5}, {30, 41}}, .expectedLost = 13.5, .tolerance = 2 * kFragment},
        {.name = "held up within what the server holds", .heldUp = {{20, 35}}},
        {.name = "held up for 45 s, longer than the server holds", .seconds = 90, .heldUp = {{20, 65}},
         .expectedLost = 25},
        {.name = "held up for 6 s with a server that holds 2 s", .depth = 2, .heldUp = {{20, 26}}, .expectedLost = 4},
        {.name = "one fragment handed over late", .slowAt = 30, .slowBy = 0.5},
        {.name = "the server's clock set forward by an hour", .clockSetAt = 30},
        {.name = "held up, then suspended", .seconds = 90, .depth = 2, .suspended = {{40, 50}}, .heldUp = {{20, 26}},
         .expectedLost = 14, .tolerance = 2 * kFragment},
    };
    for (const Asking asking : {Asking::Often, Asking::OnASign}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (asking == Asking::Often ? ", asked often" : ", asked on a sign"));
            EXPECT_NEAR(run(c, asking), c.expectedLost, c.tolerance);
        }
    }
}

// The position ran ahead of the clock once (a latency misjudged): the answers after it, back in
// step, are no loss.
TEST(ServerCaptureAccountTest, APositionAheadOnceIsNoLossAfterwards) {
    pa::ServerCaptureAccount account(kRate, kFragment);
    double counted = 0;
    for (int i = 0; i < 100; ++i) {
        const double t = i * kAsk;
        pa::ServerCaptureAccount::Answer a;
        a.serverSeconds = t;
        a.position = std::floor(t / kFragment) * kFragment * kRate + (i == 40 ? 0.5 * kRate : 0);
        a.sentAt = t;
        a.receivedAt = t + 0.001;
        counted += static_cast<double>(account.observe(a).frames);
    }
    EXPECT_EQ(counted, 0);
}

// A loss the server does not explain (no suspension, no reader held up) counts once two answers
// in a row show it, and is told from a hold-up or a suspension.
TEST(ServerCaptureAccountTest, ALossUnexplainedCountsWhenTwoAnswersShowIt) {
    pa::ServerCaptureAccount account(kRate, kFragment);
    std::vector<pa::ServerCaptureAccount::Loss> losses;
    for (int i = 0; i < 40; ++i) {
        const double t = i * kAsk;
        pa::ServerCaptureAccount::Answer a;
        a.serverSeconds = t;
        a.position = std::floor(t / kFragment) * kFragment * kRate - (t >= 5 ? 1.0 * kRate : 0);
        a.sentAt = t;
        a.receivedAt = t + 0.001;
        losses.push_back(account.observe(a));
    }
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const double expected = i == 21 ? 1.0 : 0.0;
        EXPECT_NEAR(static_cast<double>(losses[static_cast<std::size_t>(i)].frames) / kRate, expected, kFragment);
        EXPECT_FALSE(losses[static_cast<std::size_t>(i)].heldUp);
        EXPECT_FALSE(losses[static_cast<std::size_t>(i)].suspended);
    }
}
