#pragma once
// The hardware behind the audio session: which capture and playback devices exist, which rate
// and period they run at, and how to open a stream on them. Three devices implement it: real
// sound cards (PortAudioDevice), a recording that stands in for the microphone
// (FileAudioDevice) and a scripted device for tests (ScriptedAudioDevice).
//
// The session (AudioSessionPlatform) keeps the category, the preferences and the route; it asks
// the device only what the hardware decides. Events the hardware raises (a device gone, the
// sound server lost or back) reach the session through the Listener, on a thread of the
// device's choice.
//
// Threads: any; a device serialises its own state.

#include "platform/audio/AudioSessionTypes.h"
#include "platform/audio/CaptureStartProblem.h"
#include "platform/audio/LostSoundCause.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::audio {

class AudioSessionPlatform;
class IOUnit;

class AudioDevice {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void deviceRouteChanged(RouteChangeReason reason) = 0;
        // The capture was moved to another microphone, or back, or kept from one, and goes on
        // without a restart: `note` says what the session now hears.
        virtual void deviceCaptureRouteChanged(RouteChangeReason reason, const std::string& note) = 0;
        // The capture could not get `seconds` of sound (a suspended source, a stream that
        // stalled), which reached the session as silence at its place; `cause` says why, and
        // `note` in the capture's own words, for the log.
        virtual void deviceCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note) {
            (void)seconds;
            (void)cause;
            (void)note;
        }
        virtual void deviceInterruption(InterruptionType type, bool shouldResume) = 0;
        virtual void deviceMediaServicesLost(MediaServicesLoss loss) = 0;
        virtual void deviceMediaServicesReset() = 0;
    };

    virtual ~AudioDevice() = default;

    // For logs: what this device is ("PortAudio: default input, default output", ...).
    virtual std::string description() const = 0;

    // The devices present now; the first of each list is the system's default.
    virtual std::vector<AudioPortDescription> inputPorts() = 0;
    virtual std::vector<AudioPortDescription> outputPorts() = 0;

    // Session operations the hardware may refuse. The defaults accept.
    virtual std::error_code setCategory(std::string_view category, std::uint32_t options);
    virtual std::error_code setMode(std::string_view mode);
    virtual std::error_code setActive(bool active) = 0;
    virtual std::error_code selectInput(const std::string& portUID);
    // Choose a microphone of a port, or a direction of one of its microphones. The defaults
    // refuse: real devices have neither.
    virtual std::error_code selectDataSource(const std::string& portUID, const std::string& dataSourceName);
    virtual std::error_code selectPolarPattern(const std::string& portUID, const std::string& dataSourceName,
                                               const std::string& pattern);
    virtual std::error_code setInputChannels(int channels);
    virtual std::error_code setOutputChannels(int channels);

    // Rate and period. A preferred value is an offer: the hardware may stay where it is.
    virtual double sampleRate() const = 0;
    virtual std::error_code setPreferredSampleRate(double rate) = 0;
    virtual std::uint32_t bufferFrames() const = 0;
    virtual std::error_code setPreferredBufferFrames(double frames) = 0;

    virtual bool isInputGainSettable() const { return false; }
    virtual float inputGain() const { return 1.0f; }
    virtual std::error_code setInputGain(float gain);
    // The playback level the system applies, 0 ... 1.
    virtual float outputVolume() const { return 1.0f; }
    virtual double inputLatency() const { return 0.0; }
    virtual double outputLatency() const { return 0.0; }
    virtual bool isOtherAudioPlaying() const { return false; }
    virtual long recordPermission() const { return kRecordPermissionGranted; }

    // A new I/O unit on this device.
    virtual std::unique_ptr<IOUnit> makeIOUnit(AudioSessionPlatform& session) = 0;
    // Asked after a capture failed to open: what stands in its way now, nothing when the device
    // can tell nothing. The default knows only a device without any microphone.
    virtual std::optional<CaptureStartProblem> whyCaptureCannotStart();

    void setListener(Listener* listener) { listener_.store(listener); }

protected:
    void notifyRouteChanged(RouteChangeReason reason);
    void notifyCaptureRouteChanged(RouteChangeReason reason, const std::string& note);
    void notifyCaptureSoundMissing(double seconds, LostSoundCause cause, const std::string& note);
    void notifyInterruption(InterruptionType type, bool shouldResume);
    void notifyMediaServicesLost(MediaServicesLoss loss = MediaServicesLoss::ServerGone);
    void notifyMediaServicesReset();

private:
    std::atomic<Listener*> listener_{nullptr};
};

} // namespace platform::audio
