#pragma once
// What the audio engine tells the one object that listens to it (the session model).
//
// packetForAudioHill and packetForAudioNode are called synchronously on the engine's queue
// with the engine's own packet: a receiver that keeps it or hands it to another queue takes
// a copy first (RozeSamplePacket's copy is deep). They must return quickly and throw nothing.

#include "audio/RozeSamplePacket.h"
#include "platform/audio/LostSoundCause.h"

#include <any>
#include <cstdint>
#include <memory>
#include <string>

namespace audio {

class RozeManagerDelegate {
public:
    virtual ~RozeManagerDelegate() = default;

    // One analysed block (or, during a replay without analysis, one block's time only).
    virtual void packetForAudioNode(const std::shared_ptr<RozeSamplePacket>& packet) = 0;
    // A block in which a sound hill ended; sent before that block's packetForAudioNode.
    virtual void packetForAudioHill(const std::shared_ptr<RozeSamplePacket>& packet) = 0;
    // Advice on the level of a voice command just recorded.
    virtual void levelAdjustmentForVoiceMessage(float factor) = 0;
    // An activity has finished: "monitoring", "playback", "playbackOfVoiceCommand", "playFrequency".
    virtual void audioActionCompleteFor(const std::string& activity) = 0;
    // The input ports now available, as the audio I/O engine lists them.
    virtual void availableMicrophones(const std::any& inputPorts) = 0;
    virtual void recordingPermissionChanged(bool granted) = 0;
    // Belongs to the protocol; the engine never sends it.
    virtual void backGroundAudioInterruption() = 0;

    // Optional: the first and last spectrum bin of the band the analysis watches, for a
    // sample rate and block length. Returns false when the delegate does not answer it.
    virtual bool getTargettedFrequencyRangeForSampleRate(double sampleRate, std::int64_t numberOfFrames,
                                                         std::uint32_t& minBin, std::uint32_t& maxBin) {
        return false;
    }
    // Optional: a fatal engine error for the user. Returns false when the delegate does not
    // handle it.
    virtual bool fatalErrorOccurrence(const std::string& title, const std::string& message) { return false; }
    // Optional: the microphone the session hears changed while it went on (main thread);
    // `change` says how, in words for the owner.
    virtual void audioRouteChanged(const std::string& change) {}
    // Optional: `seconds` of the session's sound could not be kept, recorded as silence in its
    // place, for `cause` (main thread). Each loss is told once.
    virtual void audioSoundMissing(double seconds, platform::audio::LostSoundCause cause) {}
    // Optional: `seconds` of the session's sound were recorded but not analysed: the analysis
    // fell behind and passed over them to keep up (main thread).
    virtual void audioNotAnalysed(double seconds) {}
    // Optional: the session recording's file stopped taking data (a disk error); `message`
    // says why, for the owner (main thread). True when the delegate ends the session itself;
    // otherwise the engine posts the fatal error message.
    virtual bool recordingFileFailed(const std::string& message) { return false; }
};

} // namespace audio
