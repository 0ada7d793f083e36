#pragma once
// The real sound cards, through PortAudio: capture and playback devices become the session's
// input and output ports; streams run interleaved float with fixed 1,024-frame periods,
// buffered at least ten periods deep each way. The rate is 48,000 Hz unless another is asked
// for and the devices take it.
//
// - The system's default capture device is the "MicrophoneBuiltIn" port, a Bluetooth capture
//   device a "BluetoothHFP" port, a USB one "USBAudio", any other "MicrophoneWired"; the
//   default playback device is the "Speaker", a Bluetooth one "BluetoothA2DPOutput", a USB one
//   "USBAudio", any other "LineOut". Ports carry no data sources.
// - A stream that stops delivering (a device unplugged, the sound server gone) is reported as
//   a loss of the media services; the next activation starts PortAudio afresh and, when that
//   works, reports the services reset.
// - Playback sent to "none" is discarded; periods then come from the capture stream, or from
//   the platform clock when nothing is captured.
// - Capturing and playing through the sound server, the capture stream runs alone and paces
//   the periods; the playback has a stream of its own only while there is something to hear
//   (OnDemandPlayback): a monitor's silent playback then costs no wake-ups.
// - With a sound server (PulseAudio, or PipeWire's PulseAudio face) and the system's default
//   capture device asked for, the ports are the server's: every source that is not a sink's
//   monitor is an input port named by its description (the server's default first), every
//   sink an output port (the default sink first, the route's output). A source with several
//   ports ("Internal Microphone", "Headset Microphone") has them as its data sources. The
//   capture is the server's own stream (ServerCapture), opened on the source the owner chose and
//   kept there, or on the default and following it (PortAudioDevice_unit.h); the playback runs
//   through PortAudio's "pulse" (or "default") device. The output volume is the default sink's. When the server goes,
//   the ports fall back to PortAudio's own list.

#include "platform/audio/AudioDevice.h"
#include "platform/audio/LostSoundCause.h"
#include "platform/audio/DefaultSinkVolume.h"
#include "platform/audio/DeviceNames.h"
#include "platform/audio/SoundServer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::audio {

class PortAudioDevice : public AudioDevice, public std::enable_shared_from_this<PortAudioDevice> {
public:
    static constexpr double kDefaultSampleRate = 48000.0;
    static constexpr std::uint32_t kFramesPerBuffer = 1024;
    // Seconds without a period before a running stream counts as stalled: opened again while
    // the sound server answers, dead otherwise.
    static constexpr double kStallSeconds = 2.0;
    // Seconds a stalled stream is opened again before it counts as dead all the same.
    static constexpr double kStallReopenSeconds = 60.0;
    // The limit in force (kStallReopenSeconds unless set otherwise): a test of a capture that
    // stays silent need not wait a minute for its end.
    static double stallReopenSeconds();
    static void setStallReopenSeconds(double seconds);
    // For tests: run on the watchdog's thread just before it asks the sound server whether a
    // capture that gives no period is late or silent, so a test can let the capture catch up at
    // that moment. Empty: nothing runs.
    static void setBeforeLateQuestionForTesting(std::function<void()> hook);
    // Periods a stream asks to be buffered in each direction (at least: a device whose own
    // default is longer keeps it). A monitor needs no short delay, and short buffers wake the
    // I/O thread far more often than once a period.
    static constexpr int kStreamBufferPeriods = 10;
    static constexpr double streamBufferSeconds(std::uint32_t framesPerBuffer, double sampleRate) {
        return sampleRate > 0 ? kStreamBufferPeriods * static_cast<double>(framesPerBuffer) / sampleRate : 0.0;
    }
    // The capture asks for a deeper buffer than the playback: its host periods grow with it, so
    // the sound server's client thread and the I/O thread wake for several blocks at a time
    // (about 16 times a second instead of 30, and the sound server's thread 32 instead of 80).
    // A capture is read as soon as a host period has come, not when the buffer is full: the
    // blocks reach the analysis a few tens of milliseconds later, which a monitor does not
    // notice. The playback keeps its shorter buffer, so a correction is heard no later.
    static constexpr int kCaptureBufferPeriods = 24;
    static constexpr double captureBufferSeconds(std::uint32_t framesPerBuffer, double sampleRate) {
        return sampleRate > 0 ? kCaptureBufferPeriods * static_cast<double>(framesPerBuffer) / sampleRate : 0.0;
    }

    // `inputName` / `outputName`: "" or "default" (the system's default), the name the program
    // shows for a device (on a sound server a source's or sink's description) or the sound
    // server's own name for it, or one of PortAudio's own device names; `outputName` "none"
    // discards playback. A named device that does not exist is reported in `error`, with the
    // names there are (DeviceNames), and leaves the default in its place. A source or sink named
    // on the server leads its list (the route's input or output) and is held to: the capture
    // is opened on it, and playback streams go to it.
    static std::shared_ptr<PortAudioDevice> make(const std::string& inputName, const std::string& outputName,
                                                 std::string* error = nullptr);
    ~PortAudioDevice() override;

    // Whether PortAudio started (false: no ports, every activation fails).
    bool isUsable() const;

    std::string description() const override;
    std::vector<AudioPortDescription> inputPorts() override;
    std::vector<AudioPortDescription> outputPorts() override;
    std::error_code setActive(bool active) override;
    std::error_code selectInput(const std::string& portUID) override;
    std::error_code selectDataSource(const std::string& portUID, const std::string& dataSourceName) override;
    float outputVolume() const override;
    double sampleRate() const override;
    std::error_code setPreferredSampleRate(double rate) override;
    std::uint32_t bufferFrames() const override { return kFramesPerBuffer; }
    std::error_code setPreferredBufferFrames(double frames) override;
    // While a stream is open: the latency it was given; otherwise the latency it asks for.
    double inputLatency() const override;
    double outputLatency() const override;
    std::unique_ptr<IOUnit> makeIOUnit(AudioSessionPlatform& session) override;
    // The sound server that was reached before, or that the system reaches its sound through,
    // does not answer; else no microphone at all, or one that would not open; PortAudio not
    // started.
    std::optional<CaptureStartProblem> whyCaptureCannotStart() override;

    PortAudioDevice(const std::string& inputName, const std::string& outputName);

private:
    class Unit;
    friend class Unit;
    // The unit's own capture stream was moved on the sound server (its thread).
    void notifyCaptureMoved(RouteChangeReason reason, const std::string& note) {
        notifyCaptureRouteChanged(reason, note);
    }
    // Every loss of the capture goes through here with its cause: the one place where the
    // cause joins the session's account of lost sound.
    void notifyCaptureMissed(double seconds, LostSoundCause cause, const std::string& note) {
        notifyCaptureSoundMissing(seconds, cause, note);
    }

    struct Endpoint {
        int index = -1; // PortAudio device index, -1 for none
        AudioPortDescription port;
        double latency = 0;
    };
    // m_ held.
    void startPortAudio();
    void stopPortAudio();
    std::vector<Endpoint> endpointsLocked(bool input) const;
    std::optional<Endpoint> inputEndpointLocked() const;
    std::optional<Endpoint> outputEndpointLocked() const;
    bool rateSupportedLocked(double rate) const;
    void streamDied(MediaServicesLoss loss);
    // Whether a sound server answers now (m_ not held).
    bool serverAnswers();
    // The sound server's ports, or nothing when it is not in use or does not answer (m_ held).
    std::optional<std::vector<Endpoint>> serverEndpointsLocked(bool input) const;
    // Looks up the names the device was made with (m_ held): the problems, "" when both name a
    // device (PortAudioDevice_names.cpp).
    std::string resolveNamesLocked();
    // Puts this process's capture stream on the server's source `sourceName` (m_ not held):
    // how many streams were moved, 0 when it was there already, -1 when it could not be.
    int moveCaptureToSource(const std::string& sourceName);

    // The prefix of a server port's UID; the rest is the server's name of the source or sink.
    static constexpr const char* kServerUIDPrefix = DeviceNames::kServerUIDPrefix;

    mutable std::mutex m_;
    std::string inputName_;
    std::string outputName_;
    bool discardOutput_ = false;
    bool paStarted_ = false;
    bool lost_ = false;
    int openUnits_ = 0;
    double openInputLatency_ = 0;  // of the open stream, 0: none open
    double openOutputLatency_ = 0;
    double rate_ = kDefaultSampleRate;
    std::optional<std::string> selectedInputUID_;
    bool useServer_ = false;
    // The sound server answered with its lists at least once in this run (m_ held).
    mutable bool serverSeen_ = false;
    // The server's own names of a source and a sink named at the launch: each leads its list.
    std::optional<std::string> namedSource_;
    std::optional<std::string> namedSink_;
    std::shared_ptr<SoundServerLink> serverLink_ = std::make_shared<SoundServerLink>();
    mutable DefaultSinkVolume sinkVolume_{serverLink_};
    // The server's lists, looked at again after kServerListSeconds or a change of ours.
    static constexpr double kServerListSeconds = 0.5;
    struct ServerLists {
        std::vector<SoundServerSource> sources;
        std::vector<SoundServerSink> sinks;
        std::string defaultSource, defaultSink;
        double takenAt = -1;
    };
    mutable std::optional<ServerLists> serverLists_;
};

} // namespace platform::audio
