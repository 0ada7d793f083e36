#pragma once
// The I/O unit of PortAudioDevice: the stream itself (PortAudioDevice_unit.cpp) and its watchdog
// (PortAudioDevice_watch.cpp), which opens a stalled stream again, keeps the capture on the
// microphone the owner chose, says when the microphone heard changes and counts the periods the
// capture fell behind.
//
// A capture on a sound server is the server's own stream (ServerCapture); its playback, if any,
// has a stream of its own, open while there is something to hear. The server holds several
// seconds of sound for the capture, so a program held up reads it late rather than losing it;
// what the server could not give (a suspended source, sound it dropped for a reader held up
// longer than that) reaches the session as silence at its place, by the server's account, and
// is said. A capture of a device named to PortAudio runs through a PortAudio stream.
//
// On a sound server the capture stream can be moved under the session: the server's default
// source changed (a headset plugged in, the desktop's sound settings), or the source it read
// went away. Following the default, the session is told which microphone it now hears. With a
// microphone chosen, the stream is opened on it and kept there; while it cannot be (the
// microphone is gone), the session records silence in its place and is told so, and a fresh
// stream is opened on it once it returns: a stream that read another microphone gives only
// silence from then on, since the server hands on what that one still held back for it after
// moving it back. What the stream reads elsewhere is replaced by silence by the stream itself,
// and the time between two streams by the new one, so the recording keeps its length.
//
// Threads: the I/O thread runs paCallback/onPeriod and touches only atomics and buffers made
// before the stream starts. The watchdog thread does all the talking to the sound server; the
// server's change reports arrive on its client thread and only raise a flag for the watchdog.

#include "platform/audio/CaptureOverflow.h"
#include "platform/audio/PortAudioDevice.h"

#include "platform/audio/ClockPacedStream.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/PortAudioDevice_playback.h"
#include "platform/audio/ServerCapture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <portaudio.h>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

std::uint64_t steadyNanoseconds();
// Seconds from `then` to `now` (steady nanoseconds), none when `then` is the later: a period
// stored by the capture's thread after the watchdog read the clock came no time before it.
double secondsSince(std::uint64_t then, std::uint64_t now);

class PortAudioDevice::Unit final : public IOUnit {
public:
    Unit(AudioSessionPlatform& session, std::shared_ptr<PortAudioDevice> device);
    ~Unit() override;

    // Seconds without an overflow that end an episode of a capture falling behind.
    static constexpr double kOverflowEpisodeSeconds = 2.0;

protected:
    OSStatus openStream(const StreamConfig& config) override;
    OSStatus startStream() override;
    OSStatus stopStream() override;
    void closeStream() override;

private:
    static constexpr std::uint32_t kScratchFrames = 4 * kFramesPerBuffer;

    static int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                          PaStreamCallbackFlags flags, void* userData);
    static bool serverPeriod(void* self, const float* in, std::uint32_t frames) noexcept;
    static void serverWake(void* self) noexcept;
    // Opens the server's own capture stream on the chosen source (kept there), or on the
    // default one: on the chosen source's absence, held silent until it is back (m_ held).
    OSStatus openServerCapture();
    // On the I/O thread: no allocation, no lock.
    void onPeriod(const float* in, float* out, std::uint32_t frames) noexcept;
    // An overflow of a sound card's capture (no server holds its sound): the sound lost, by the
    // stream's own times of capture (at least one period when it gives none), goes on as
    // silence at its place, in whole periods, and is counted for the session's account.
    void placeOverflowSilence(const PaStreamCallbackTimeInfo* time, bool input, std::uint32_t frames) noexcept;

    // The watchdog (PortAudioDevice_watch.cpp). It looks every kWatchTickSeconds while
    // something is under way (a stall, a suspension, a microphone away or changed, a loss not
    // yet said); while all is well nothing is due before a stall could begin, and it looks every
    // kQuietWatchTickSeconds, and when one would be due. What the server's stream or the server
    // reports wakes it at once. A wait that lasts longer than kStallSeconds was a hold-up of the
    // program: the quiet tick stays well under it, so that one of the program that lasts longer
    // is seen whenever it falls, and a thread merely woken late is not taken for one.
    static constexpr double kWatchTickSeconds = 0.2;
    static constexpr double kQuietWatchTickSeconds = 1.0;
    // Seconds until the watchdog's next look (its thread).
    double nextWatchTick();
    void startWatchdog();
    void stopWatchdog();
    bool watchStopRequested();
    bool reopenStalledStream(double quiet);
    // Ends the server's stream and opens another in its place (on the chosen source when it is
    // there), which goes on from the old one's last sound; false when none could be started.
    // The watchdog's thread, or the control thread while the watchdog does not run.
    bool replaceServerCapture();
    // Puts a stream just started on the chosen source (the server's stream silences what it
    // hears elsewhere).
    void keepOnChosenSource();
    void checkCaptureSource();
    void reportOverflows(bool ending);
    void reportSilencedSound(bool ending);
    // The chosen microphone went away from the server (unplugged): from its last sound kept to
    // its first sound again, whatever the capture placed as silence meanwhile (the time between
    // two streams, another source's sound, a suspension) is one stretch, said once with that
    // cause when the microphone is heard again, or when the capture ends.
    void microphoneUnplugged(const char* how);
    // Whether a stretch of `frames` belongs to the unplugged microphone's: it is added to it.
    bool joinUnplugged(std::int64_t frames);
    void reportUnplugged(bool ending);
    // Says each stretch the server's stream could not give, by the server's account, and what
    // a hold-up of the program cost. `ending`: the stream stopped, all counted is said now.
    void reportMissingSound(bool ending);
    // The server's account asked before the capture is judged silent: true when it is only late.
    bool lateNotSilent(double quiet);
    // Runs what a test set with setBeforeLateQuestionForTesting (PortAudioDevice.cpp).
    static void beforeLateQuestion();
    // Seconds waited for the server's answer then; seconds of sound waiting that make it late.
    static constexpr double kAccountWaitSeconds = 2.0;
    static constexpr double kLateSeconds = 0.5;
    // The watchdog's wait lasted `seconds` instead of a tick: the whole program was held up.
    void heldUp(double seconds);
    // Tells the session that the microphone heard changed (watchdog thread).
    void tell(RouteChangeReason reason, const std::string& note);
    // What the owner reads for a source: its description, remembered for one gone since.
    std::string describeSource(const std::vector<SoundServerSource>* sources, const std::string& name);

    std::shared_ptr<PortAudioDevice> device_;
    // The server's source the owner chose, empty when the capture follows the server's default
    // (or does not read from a server).
    std::string chosenSource_;
    bool onServer_ = false;
    PaStream* stream_ = nullptr;
    std::unique_ptr<ServerCapture> serverCapture_; // instead of stream_, on the sound server
    ServerCapture::Config serverConfig_;
    ClockPacedStream paced_;
    bool discardOutput_ = false;
    bool deferOutput_ = false; // the playback is the on-demand stream's
    PaStreamParameters deferredParams_{};
    std::unique_ptr<OnDemandPlayback> playback_;
    int outChannels_ = 0;
    double period_ = 0;
    std::uint32_t framesPerBuffer_ = kFramesPerBuffer;
    double sampleTime_ = 0;
    bool threadNamed_ = false; // I/O thread only, once the stream runs
    std::vector<float> scratch_;
    std::vector<float> silence_;  // zeros for kScratchFrames frames of the input's channels
    double lastAdcEnd_ = 0;       // I/O thread: when the sound after the last period was due
    std::optional<PaStreamParameters> streamIn_, streamOut_; // what the stream was opened with
    double streamRate_ = 0;
    std::atomic<double> inputLatency_{0}; // of the open stream

    // Watchdog state (its thread, or the control thread while it does not run).
    int reopenings_ = 0; // in the stall under way
    std::uint64_t reopenedAtNs_ = 0;
    std::uint64_t stallStartedNs_ = 0;
    double soundEndedAt_ = 0; // the server's clock when the last stream's last sound was captured
    std::uint64_t suspendedSinceNs_ = 0; // the server's stream suspended, 0: it is not
    double heldUpSeconds_ = 0;           // the last hold-up of the program, said once caught up
    std::uint64_t heldUpAtNs_ = 0;       // when it was noticed
    std::int64_t heldUpLost_ = 0;        // frames the server dropped meanwhile, by its account
    std::int64_t lateHandedOn_ = -1;     // frames handed on when the capture was last found late
    std::int64_t lateGiven_ = -1;        // and frames the server had given it by then
    bool quietSaid_ = false;             // the server's stream was said to be waited for
    std::string heardSource_;  // the source the capture was last seen reading
    std::map<std::string, std::string> descriptions_; // of the sources seen, by name
    bool holding_ = false;     // the chosen source cannot be heard: silence is recorded
    bool unplugged_ = false;   // the chosen source went away: its stretch is not said yet
    std::int64_t unpluggedFrames_ = 0; // the silence of that stretch so far
    std::uint64_t holdCheckedNs_ = 0;
    std::shared_ptr<SoundServer> watchServer_;
    std::uint64_t watchId_ = 0;
    CaptureOverflow overflow_{kOverflowEpisodeSeconds}; // counted on the I/O thread, said by the watchdog

    std::atomic<std::uint64_t> lastPeriodNs_{0};
    std::atomic<bool> serverChanged_{false}; // raised by the server's client thread

    std::mutex watchM_;
    std::condition_variable watchCv_;
    bool watchStop_ = false;
    std::thread watchdog_;
};

} // namespace platform::audio
