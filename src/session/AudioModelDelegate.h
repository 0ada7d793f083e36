#pragma once
// What the session model asks of, and tells, the screen that drives it now (the monitoring
// screen during a session or a replay, the settings screen while it is shown). Every
// operation is optional: the defaults do nothing and answer NO / nothing.
//
// Threads: as each line says. The model calls only the delegate that is set at the moment;
// the delegate must clear itself (AudioModel::setDelegate(nullptr)) before it goes away.

#include <any>
#include <optional>
#include <string>

namespace session {

class AudioModelDelegate {
public:
    virtual ~AudioModelDelegate() = default;

    // Declared for the protocol; the system never calls it.
    virtual bool doesTheHillHaveTheRequiredCharacteristics(const std::any&, const std::any&) { return false; }
    // Main thread. The session's files are complete (text: the status summary), or a
    // discarded session's text; nullopt after the discarded session's segments are gone.
    virtual void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>&) {}
    // The engine's measured level of a recorded voice command.
    virtual void levelAdjustmentForVoiceMessage(float) {}
    // After the model's own handling: "monitoring", "playback", "playbackOfVoiceCommand",
    // "playFrequency", or "PlaybackAbort:" followed by a message.
    virtual void audioActionCompleteFor(const std::string&) {}
    virtual void availableMicrophones(const std::any&) {}
    virtual void recordingPermissionChanged(bool) {}
    // Packet queue: may a reprimand sequence / praise be played now.
    virtual bool isReprimandEnabled() { return false; }
    virtual bool isPraiseEnabled() { return false; }
    // Default-priority global queue: play the reprimand sequence / the praise recording.
    virtual void playReprimandSequence() {}
    virtual void playPraiseRecording() {}
    // Main thread. True when the delegate takes over the whole handling of a fatal error.
    virtual bool fatalErrorOccurrence(const std::string&, const std::string&) { return false; }
    // Main thread. The session's summary picture as JPEG bytes, or nullopt (no picture).
    virtual std::optional<std::string> getScreenSnapshot() { return std::nullopt; }
    // Any thread. A text shown in red in the screen's status line (the correction sequence's
    // unplayable recording).
    virtual void infoTextShowError(const std::string&) {}
};

} // namespace session
