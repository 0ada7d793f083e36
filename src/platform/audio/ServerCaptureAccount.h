#pragma once
// The sound server's own account of a capture stream: how much of its source's sound never
// reached the stream. The server answers a timing request with its clock and the position of
// the stream's sound (what it queued for the stream, plus what its source still holds); between
// two answers, its clock advances as far as the sound does, unless sound was lost: dropped
// because the reader was late for longer than the server holds sound for it, or never made
// because the source was suspended. The difference is the sound lost, placed as silence.
//
// The position moves in steps (the source hands the stream whole fragments), so it lags the
// server's clock by a sawtooth up to a fragment deep; the account keeps the low points of the
// recent answers as its floor and counts only what rises clearly above it. A loss the server
// cannot explain by itself (neither a suspension it announced nor a reader held up between two
// answers) is counted only once two answers in a row show it, so a server that was merely slow
// to hand a fragment over (a starved machine) costs nothing. A slow drift between the source's
// clock and the server's (a sound card's crystal) moves the floor with it and is never counted.
//
// The account is asked on a sign that sound may have been lost (a hold-up the caller saw, the
// stream's position falling behind the clock, a notice of the server), and now and then to
// follow a slow drift; so the caller says whether it saw the reader held up since the last
// answer: the time between two answers says nothing of it.
//
// Thread: one caller at a time (the stream's own thread).

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::audio {

class ServerCaptureAccount {
public:
    // Seconds between two wake-ups of the reader beyond which it counts as held up between them.
    static constexpr double kHeldUpSeconds = 1.0;
    // Seconds by which the server's clock may disagree with ours around two answers before it
    // counts as set (a clock changed by hand or by the network): the account then starts again.
    static constexpr double kClockSlackSeconds = 0.25;
    // Answers whose low points make the floor.
    static constexpr std::size_t kFloorAnswers = 16;

    // One answer of the server.
    struct Answer {
        double serverSeconds = 0; // the server's clock when it answered
        double position = 0;      // frames of the source's sound by then, queued or still in the source
        double sentAt = 0;        // our steady clock when the request went, and when the answer came
        double receivedAt = 0;
        bool suspended = false; // the server said the source was suspended since the last answer
        bool heldUp = false;    // the caller saw the reader held up since the last answer
    };

    struct Loss {
        std::int64_t frames = 0;
        bool heldUp = false;    // the reader was held up since the last answer
        bool suspended = false; // the source was suspended since the last answer
    };

    // `fragmentSeconds`: the size of the steps the position moves in.
    ServerCaptureAccount(double rate, double fragmentSeconds);

    // Forgets the answers so far: the next one starts the account (the stream was corked, moved
    // to another source, or the server's clock was set).
    void restart();
    bool started() const { return started_; }

    // The sound the answer shows lost since the last one (none for the first).
    Loss observe(const Answer& answer);

    // Frames above which a loss the server does not explain is counted.
    double thresholdFrames() const { return threshold_; }
    // The last answer showed a loss it could not explain: the next answer settles it, so it is
    // worth asking soon.
    bool awaitsConfirmation() const { return unconfirmed_ > 0; }

private:
    double rate_;
    double step_;      // frames: the sawtooth's depth
    double threshold_; // frames
    bool started_ = false;
    Answer base_{}, last_{};
    double placed_ = 0; // frames counted as lost since the base
    std::array<double, kFloorAnswers> lags_{};
    std::size_t lagCount_ = 0, lagNext_ = 0;
    double unconfirmed_ = 0; // a loss the last answer showed but did not explain, 0: none
    int lowOutliers_ = 0;    // answers in a row whose position ran ahead of the clock

    void remember(double lag);
    double floor() const;
};

} // namespace platform::audio
