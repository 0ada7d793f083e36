#pragma once
// The I/O unit of PortAudioDevice: the stream itself (PortAudioDevice_unit.cpp) and its watchdog
// (PortAudioDevice_watch.cpp), which opens a stalled stream again, keeps the capture on the
// microphone the owner chose, says when the microphone heard changes and counts the periods the
// capture fell behind.
//
// On a sound server the capture stream can be moved under the session: the server's default
// source changed (a headset plugged in, the desktop's sound settings), or the source it read
// went away. Following the default, the session is told which microphone it now hears. With a
// microphone chosen, the stream is put back on it; while it cannot be (the microphone is gone),
// the session records silence in its place and is told so. What the stream delivers while it is
// elsewhere, and what it had buffered there by the time it was back, is replaced by silence, so
// the recording keeps its length; a stream that never left the chosen microphone (one opened
// again after a stall on it) passes nothing over.
//
// A capture that reads from the sound server alone (its playback, if any, has a stream of its
// own) is the server's own stream (ServerCapture): the server holds several seconds of sound for
// it, so a program held up reads it late rather than losing it, and what the server could not
// give (a suspended source) reaches the session as silence at its place and is said. A capture
// that must share a stream with a playback device runs through PortAudio.
//
// Threads: the I/O thread runs paCallback/onPeriod and touches only atomics and buffers made
// before the stream starts. The watchdog thread does all the talking to the sound server; the
// server's change reports arrive on its client thread and only raise a flag for the watchdog.

#include "platform/audio/OverflowEpisodes.h"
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
#include <pa_linux_alsa.h>
#include <portaudio.h>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

std::uint64_t steadyNanoseconds();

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
    static void serverPeriod(void* self, const float* in, std::uint32_t frames) noexcept;
    static void serverWake(void* self) noexcept;
    // Opens the server's own capture stream on the chosen source (kept there), or on the
    // default one: on the chosen source's absence, held silent until it is back (m_ held).
    OSStatus openServerCapture();
    // On the I/O thread: no allocation, no lock.
    void onPeriod(const float* in, float* out, std::uint32_t frames) noexcept;
    // Replaces with silence what is not the chosen microphone's; returns what is to be delivered.
    const float* withoutForeignSound(const float* in, std::uint32_t frames) noexcept;

    // The watchdog (PortAudioDevice_watch.cpp).
    void startWatchdog();
    void stopWatchdog();
    bool watchStopRequested();
    bool reopenStalledStream(double quiet);
    // Puts a stream just started back on the chosen source, silencing what it heard elsewhere.
    void keepOnChosenSource();
    void checkCaptureSource();
    void reportOverflows(bool ending);
    void reportSilencedSound(bool ending);
    // Says each stretch the server's stream could not give, and how late the reader was.
    void reportMissingSound();
    // The watchdog's wait lasted `seconds` instead of a tick: the whole program was held up.
    void heldUp(double seconds);
    // The stream is not on the chosen microphone: all it delivers is silenced.
    void beginForeignSound();
    // It is back: what it buffered elsewhere is silenced as it comes, then nothing more.
    void endForeignSound(bool moved);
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
    int inChannels_ = 0;
    int outChannels_ = 0;
    double period_ = 0;
    std::uint32_t framesPerBuffer_ = kFramesPerBuffer;
    double sampleTime_ = 0;
    bool threadNamed_ = false; // I/O thread only, once the stream runs
    std::vector<float> scratch_;
    std::vector<float> inScratch_; // the capture with another microphone's sound silenced
    std::optional<PaStreamParameters> streamIn_, streamOut_; // what the stream was opened with
    std::optional<PaStreamParameters> defaultIn_; // the capture on the server's default source
    bool openedOnChosen_ = false; // the stream open now was opened on the chosen source
    // The sound server's ALSA device named with the chosen source: a stream opened so starts
    // on it, never on the server's default, and the server does not move it when the default
    // changes. Empty where that cannot be asked for.
    std::string chosenDeviceString_;
    PaAlsaStreamInfo chosenDevice_{};
    double streamRate_ = 0;
    std::atomic<double> inputLatency_{0}; // of the open stream

    // Watchdog state (its thread, or the control thread while it does not run).
    int reopenings_ = 0; // in the stall under way
    std::uint64_t reopenedAtNs_ = 0;
    std::uint64_t stallStartedNs_ = 0;
    std::uint64_t suspendedSinceNs_ = 0; // the server's stream suspended, 0: it is not
    double heldUpSeconds_ = 0;           // the last hold-up of the program, said once caught up
    bool quietSaid_ = false;             // the server's stream was said to be waited for
    std::string heardSource_;  // the source the capture was last seen reading
    std::map<std::string, std::string> descriptions_; // of the sources seen, by name
    bool holding_ = false;     // the chosen source cannot be heard: silence is recorded
    std::uint64_t holdCheckedNs_ = 0;
    std::shared_ptr<SoundServer> watchServer_;
    std::uint64_t watchId_ = 0;
    OverflowEpisodes overflowEpisodes_{kOverflowEpisodeSeconds};

    std::atomic<std::uint64_t> lastPeriodNs_{0};
    std::atomic<bool> serverChanged_{false}; // raised by the server's client thread
    std::atomic<std::int64_t> overflows_{0};
    // What the I/O thread silences: everything while foreignSound_, then so many frames more. The
    // watchdog sets the count before it lowers the flag (release), so no frame slips between.
    std::atomic<bool> foreignSound_{false};
    std::atomic<std::int64_t> foreignFrames_{0};
    std::atomic<std::int64_t> silencedFrames_{0};

    std::mutex watchM_;
    std::condition_variable watchCv_;
    bool watchStop_ = false;
    std::thread watchdog_;
};

} // namespace platform::audio
