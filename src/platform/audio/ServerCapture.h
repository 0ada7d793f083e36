#pragma once
// A capture stream of the sound server's own (libpulse), for a capture that reads from the
// server. Through the server's ALSA face a stream keeps a buffer of a fraction of a second and
// is never told what the server dropped: a program held up for a few seconds loses them without
// a word. This stream asks the server to hold up to heldSeconds() of sound for it, so a program
// held up (stopped, swapping, starved of a core) reads all of it late instead of losing it, and
// what the server could not give is known from the server itself and handed on as silence at
// its place, counted in frames.
//
// - Periods of exactly `framesPerBuffer` frames are handed to `deliver`, interleaved float. A
//   reader with no room for one says so (deliver answers false): the period is offered again
//   a moment later, and the source's sound waits in the server meanwhile, as it does for a
//   reader held up. Nothing waits on the stream's thread, which holds the client's lock.
// - A stream opened on a named source with `keepOnSource` stays there when the server's default
//   source changes; one that follows the default is moved by the server with it.
// - Following the default, a stream moved off its source and back before it read what came
//   between (the default changed and changed back while the program was held up) gives
//   silence for that stretch, as a stream held to its source does: it is another microphone's.
//   A stream that stays where it was moved hears that source from then on.
// - With `holdTo` named, the stream gives sound only while the server says it reads from that
//   source: opened elsewhere, or moved away, it gives silence from the server's notice on, and
//   for good, even once the server moves it back. The server hands on, after its notice that
//   the stream is back, what the other source still held back for the stream (a speaker's
//   monitor, or a source made over one, keeps its latest fragment or more until the next
//   source's first sound pushes it out), and no account says how much: no frame of that stream
//   is surely the held-to source's any more. Its owner opens a fresh stream there instead
//   (readsElsewhere()), so nothing of another microphone reaches the session.
// - What the source gave that never reached the stream is counted from the server's account
//   (ServerCaptureAccount): its clock and its position of the stream's sound. A question costs
//   the server and us a round trip, so it is asked on a sign that sound may be missing (the
//   stream falling behind our clock, the reader held up, a suspension, a move, an overflow
//   notice, a hole, the end of the capture) and only every few seconds while all is well, so
//   the account follows a source whose clock drifts. A suspension of its source (which the server announces), a reader held up longer
//   than the server holds sound for it (the server drops the newest sound then, without a
//   word), or a hole the server left: each is delivered as silence where the sound is missing,
//   never measured by our own clock. A suspension's silence comes as the suspension goes on,
//   and the sound after its end waits until the server's account of it is in.
// - A stream moved to another source, or opened in place of one that ended, goes on from the
//   time its last sound was captured: the server's clock less what its source still held (a
//   source may hold seconds and hand them on in one lump). The time until the next source's
//   first sound is silence at its place; where that sound was captured before the last one
//   (the new source hands on what it held), what overlaps is passed over.
//
// Threads: open(), start(), stop() and the destructor from one control thread. `deliver` and
// `wake` run on the stream's own thread ("tessivon.io"), which only copies into buffers made at
// open(): no allocation, no lock of ours, no log. The counters are atomics any thread reads.

#include "platform/audio/IOUnit.h"
#include "platform/audio/ServerCaptureAccount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace platform::audio {

class ServerCapture {
public:
    // Seconds of sound the server is asked to hold for a reader that is late (it may hold less:
    // it caps a stream's buffer at a few megabytes).
    static constexpr double kHeldSeconds = 20.0;
    // The seconds asked for now (kHeldSeconds unless set otherwise): a test of a reader held up
    // longer than the server holds sound need not stop a program for half a minute.
    static double heldSeconds();
    static void setHeldSeconds(double seconds);
    // Seconds between two looks at the stream while something is under way (a suspension, a
    // question unanswered, a loss to confirm), and while all is well and no sound comes (sound
    // that comes is looked at as it comes).
    static constexpr double kWatchSeconds = 0.25;
    static constexpr double kQuietWatchSeconds = 1.0;
    // Seconds between two questions for the server's account while all is well: often enough
    // that a drift between the source's clock and the server's moves the account's floor long
    // before it adds up to a loss.
    static constexpr double kQuietAccountSeconds = 5.0;
    // Periods the server gathers before it sends them: a few wake-ups a second, not one a period.
    // A kill takes what the server holds for the stream, up to a fragment: it stays a small part
    // of what a kill may take of the recording (the file's fragment of a second).
    static int fragmentPeriods() { return static_cast<int>(periodsPerCaptureWake()); }

    // Seconds of a suspension's silence handed on per wake-up: a long one is spread over a few
    // wake-ups, so the session's hand-over ring, about twenty seconds deep, is never flooded.
    static constexpr double kSilenceBurstSeconds = 2.0;

    // True when the reader took the period; false when it had no room for it.
    using Deliver = bool (*)(void* user, const float* in, std::uint32_t frames) noexcept;
    // Seconds between two offers of a period the reader had no room for.
    static constexpr double kRoomRetrySeconds = 0.05;
    using Wake = void (*)(void* user) noexcept;

    struct Config {
        std::string source; // the server's name; empty: its default source, followed
        bool keepOnSource = false;
        std::string holdTo; // the only source whose sound is given; empty: any
        double rate = 48000;
        int channels = 1;
        std::uint32_t framesPerBuffer = 1024;
    };

    // A stream ready to start, or nullptr with the reason in `error`.
    static std::unique_ptr<ServerCapture> open(const Config& config, Deliver deliver, Wake wake, void* user,
                                               std::string* error);
    ~ServerCapture();
    ServerCapture(const ServerCapture&) = delete;
    ServerCapture& operator=(const ServerCapture&) = delete;

    bool start();
    // Returns once `deliver` will not be called again.
    void stop();
    // After stop(): when (the server's clock, seconds) the last sound handed on was captured, by
    // the server's account; 0 when it gave none.
    double soundEndedAt() const { return soundEndedAt_; }
    // Before start(), on a stream opened in place of one that ended (stalled, or its source
    // gone): the time between that one's last sound (its soundEndedAt()) and this one's first is
    // counted from the server's account and delivered as silence before it.
    void continueFrom(double soundEndedAt) {
        continueFrom_ = soundEndedAt;
        continuing_.store(soundEndedAt > 0, std::memory_order_release);
    }

    // The server ended the stream (its source gone, the server lost).
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The server ended the stream while it still answers: the source went away, and a stream
    // held to it (it may not move) goes with it.
    bool sourceGone() const { return sourceGone_.load(std::memory_order_acquire); }
    // Before the first answer of the server on a stream that continues another (continueFrom):
    // the time between the two is not counted yet.
    bool continuing() const { return continuing_.load(std::memory_order_acquire); }
    // The server says the source is suspended: no sound comes, and none is due.
    bool suspended() const { return suspended_.load(std::memory_order_acquire); }
    // Seconds the server gathers before it sends (its fragment).
    double latency() const { return latency_; }
    // Seconds of sound the server holds for a late reader (what it granted of kHeldSeconds).
    double depth() const { return depth_; }
    // Frames delivered as silence since the last call, by the server's account: those of a
    // suspension of the source (once it is over), those the server dropped because the reader
    // was late, and those of a hole the server left in the stream.
    std::int64_t takeSuspendedFrames() { return suspendedFrames_.exchange(0, std::memory_order_acq_rel); }
    std::int64_t takeDroppedFrames() { return droppedFrames_.exchange(0, std::memory_order_acq_rel); }
    std::int64_t takeHoleFrames() { return holeFrames_.exchange(0, std::memory_order_acq_rel); }
    // Following the default: frames between the last sound of the source the server moved the
    // stream off and the first of the one it moved it to (the default changed, or its
    // microphone was unplugged or came back).
    std::int64_t takeMovedFrames() { return movedFrames_.exchange(0, std::memory_order_acq_rel); }
    // Frames between the stream this one continues and its own first sound.
    std::int64_t takeBetweenFrames() { return betweenFrames_.exchange(0, std::memory_order_acq_rel); }
    // When (steady nanoseconds) the question behind the server's latest account was asked: what
    // was lost before then is in the counts above, or on its way to them.
    std::uint64_t accountAskedNs() const { return accountAskedNs_.load(std::memory_order_acquire); }
    // Frames given as silence since the last call because the stream read another source than
    // `holdTo`; and whether it does now. Held to a source, a stream that read elsewhere reads
    // elsewhere for good, back on `holdTo` or not: it gives only silence.
    std::int64_t takeForeignFrames() { return foreignFrames_.exchange(0, std::memory_order_acq_rel); }
    // Following the default: the source heard went away and came back (unplugged and plugged
    // back) while the stream was moved off it, rather than the default changing and changing
    // back. Read with the foreign frames of that stretch.
    bool foreignWasUnplugged() const { return foreignUnplugged_.load(std::memory_order_acquire); }
    bool readsElsewhere() const { return elsewhere_.load(std::memory_order_acquire); }
    // From any thread but the stream's: the program saw itself held up, so the server's account
    // is asked now rather than when the stream's own watch gets to it.
    void askAccountNow();
    // What the server and the stream say of the capture, for a watch about to judge it silent:
    // asked of the server now (waiting up to `waitSeconds` for its answer), from any thread but
    // the stream's.
    struct Standing {
        bool answered = false;      // the server answered a question asked now
        std::int64_t queued = 0;    // frames the server had queued for the stream by its latest answer
        std::int64_t received = 0;  // frames the stream has received, read or not
        std::int64_t handedOn = 0;  // frames handed on, sound or silence
        double sourceLatency = 0;   // seconds of sound still in the source, by the server's latest answer
        bool suspended = false;     // the server says the source is suspended
        bool waitsForAccount = false; // the sound is held back until an answer settles it
    };
    Standing standing(double waitSeconds);
    // Frames that came from the server and wait to be handed on: the capture is late, not its
    // source silent.
    static std::int64_t waiting(const Standing& s) { return std::max(s.queued, s.received) - s.handedOn; }
    // A capture made late on purpose, for tests: while set, the stream reads nothing, as a
    // program starved of its core does, and the server goes on queuing its source's sound.
    static void setLateForTesting(bool late);
    // Bytes the server held for this reader when it last read: how late the reader was.
    std::int64_t backlogFrames() const { return backlogFrames_.load(std::memory_order_relaxed); }

private:
    ServerCapture() = default;
    bool waitForReady(std::string* error);
    // Hands on what is due: silence of a gap whose place has come, and the sound the server
    // sent, up to the next gap (ServerCapture_account.cpp).
    void pump() noexcept;
    void onSuspended() noexcept;
    void onState() noexcept;
    // `opening`: the stream has not run yet, so nothing of another source is on its way.
    void onMoved(bool opening) noexcept;
    // A move of a stream that follows the server's default source.
    void followMove(bool opening) noexcept;
    // Appends up to `frames` frames (silence when `in` is null), delivering each full period;
    // returns the frames taken: fewer once a period was refused (it waits in period_).
    std::size_t append(const float* in, std::size_t frames) noexcept;
    // Offers the period waiting in period_, if it is full: false while the reader refuses it.
    bool offerPeriod() noexcept;
    // Seconds until the stream is looked at again.
    double nextLookSeconds() const noexcept;
    bool cork(bool corked);
    // The server's account (ServerCapture_account.cpp).
    void askAccount() noexcept;
    void onAccount(bool answered) noexcept;
    void placeGap(std::int64_t at, std::int64_t frames) noexcept;
    // The time between the last sound of a source and the first of the next (a stream opened in
    // place of another, or moved), `frames` long from the stream's index `at`: silence where it
    // is a gap (returned, to be counted), frames passed over where the two overlap.
    std::int64_t placeBetween(std::int64_t at, double frames) noexcept;
    // The frames the stream has received so far, read or not (with the queue's length in bytes,
    // when it was just read).
    std::int64_t receivedFrames() const noexcept;
    std::int64_t receivedFrames(std::size_t readable) const noexcept;
    // Something the server said changes what an account means: the next one asked settles it.
    void noticed() noexcept;
    // Looks, without asking the server, for a sign that sound may be missing: the reader held up
    // (a long time since its last wake-up), or the stream falling behind our clock. Asks the
    // account on one. `received`: receivedFrames() now.
    void watch(std::int64_t received) noexcept;
    // The tick comes again in `seconds`.
    void armTick(double seconds) noexcept;
    // After sound came: while all is well the stream's own wake-ups keep the quiet watch.
    void watchAfterSound() noexcept;
    // Something is under way that the account must follow closely.
    bool busy() const noexcept;

    static void readCallback(pa_stream* s, std::size_t bytes, void* self);
    static void suspendedCallback(pa_stream* s, void* self);
    static void stateCallback(pa_stream* s, void* self);
    static void movedCallback(pa_stream* s, void* self);
    static void contextCallback(pa_context* c, void* self);
    static void accountCallback(pa_stream* s, int success, void* self);
    static void overflowCallback(pa_stream* s, void* self);
    static void tickCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);

    Config config_;
    Deliver deliver_ = nullptr;
    Wake wake_ = nullptr;
    void* user_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    double latency_ = 0;
    double depth_ = 0;
    std::size_t frameBytes_ = 0;

    // The stream's thread only (and the control thread while it does not deliver).
    std::vector<float> period_;
    std::size_t filled_ = 0; // frames in period_
    bool delivering_ = false; // read under the loop's lock
    bool refused_ = false;    // the full period in period_ was refused: it is offered again
    pa_time_event* tick_ = nullptr;
    std::uint64_t tickDueUs_ = 0; // when the tick comes (the server library's real-time clock)

    // Indices count frames of the stream's sound as the server numbers them.
    std::int64_t readFrames_ = 0;  // handed on (or silenced) so far
    std::size_t peekOffset_ = 0;   // frames of the fragment being read that are handed on
    std::int64_t startedAt_ = 0;   // received when the stream last started or moved
    // Silence due at a place in the stream, in order; a few at most are ever pending.
    struct Gap {
        std::int64_t at = 0;
        std::int64_t frames = 0;
    };
    std::array<Gap, 8> gaps_{};
    std::size_t gapCount_ = 0;
    ServerCaptureAccount account_{48000, 0};
    pa_operation* accountOp_ = nullptr;
    std::uint64_t accountSentNs_ = 0;
    std::uint64_t noticeSerial_ = 0, accountSerial_ = 0; // the notice an account was asked after
    bool holdReads_ = false;       // the sound waits for a settled account
    // Our own watch of the stream between two answers (steady nanoseconds, frames received).
    std::uint64_t lastWakeNs_ = 0;
    std::uint64_t watchFromNs_ = 0;
    std::int64_t watchFromReceived_ = 0;
    double watchFloor_ = 0;        // the lowest lag of the stream behind our clock since then
    bool heldUpSeen_ = false;      // the reader was held up, not yet told to the account
    bool askedHeldUp_ = false;     // the question under way follows a hold-up
    bool signSeen_ = false;        // a sign came while a question was under way
    bool suspensionSeen_ = false;  // since the last settled account
    std::int64_t resumedAt_ = -1;  // received when the source resumed, -1: still suspended
    std::int64_t suspensionLost_ = 0; // frames of the suspension under way
    std::int64_t foreignUntil_ = 0;   // frames before this index are another source's
    std::int64_t skipUntil_ = 0;      // frames before this index are of a time already recorded
    // Following the default: the source the session hears (the server's index), and whether
    // the stream was moved off it, waiting for the account that says if it came back.
    // A source is known by its name: one unplugged and plugged back has the same name and
    // another index.
    std::uint32_t home_ = UINT32_MAX;
    std::array<char, 256> homeName_{};
    bool awayFromHome_ = false;
    void rememberHome() noexcept;
    bool atHome() const noexcept;
    // When (the server's clock) the last frame the server had queued by the latest answer was
    // captured, and its index; and where sound ended.
    double answeredAt_ = 0;
    std::int64_t answeredWritten_ = 0;
    // After a move, until an answer asked after it: when the sound before it was captured to
    // its end (0: no move pending).
    double movedFrom_ = 0;
    double soundEndedAt_ = 0;
    double continueFrom_ = 0; // 0: the stream continues none

    std::atomic<bool> failed_{false};
    std::atomic<bool> sourceGone_{false};
    std::atomic<bool> continuing_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<std::int64_t> suspendedFrames_{0};
    std::atomic<std::int64_t> droppedFrames_{0};
    std::atomic<std::int64_t> betweenFrames_{0};
    std::atomic<std::uint64_t> accountAskedNs_{0};
    std::atomic<std::int64_t> holeFrames_{0};
    std::atomic<std::int64_t> movedFrames_{0};
    std::atomic<std::int64_t> foreignFrames_{0};
    std::atomic<bool> elsewhere_{false};
    std::atomic<bool> foreignUnplugged_{false};
    std::atomic<std::int64_t> backlogFrames_{0};
    static std::atomic<bool> lateForTesting_;
};

} // namespace platform::audio
