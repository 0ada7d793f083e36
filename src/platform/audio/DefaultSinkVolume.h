#pragma once
// The system volume: the volume of the sound server's sink this program plays to (the one a
// named output chose, else the server's default playback sink), read and set
// through libpulse. It is what the set-up screen's volume slider and the monitoring screen's
// volume pop-up show and move, and what the audio session reports as its output volume.
//
//   platform::audio::DefaultSinkVolume volume;      // connects on first use
//   if (auto v = volume.volume()) slider->setValue(*v * 100);
//   volume.setVolume(0.8f);                          // false: no server, or it refused
//   QString name = QString::fromStdString(volume.sinkDescription().value_or(""));
//
// Volumes are 0 ... 1, where 1 is the server's 100 % (a sink set louder than 100 % reads 1).
// Without a sound server every read answers nullopt and every write false; the object tries
// the server again at most every SoundServerLink::kRetrySeconds, so a server that starts, or
// comes back, is picked up by the next call.
//
// Threads: any (calls block for at most SoundServer::kTimeoutSeconds; on the main thread that
// is a round trip to a local server, well under a millisecond when it answers).

#include "platform/audio/SoundServer.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

class DefaultSinkVolume {
public:
    // `link`: share one with other users of the server, or nullptr for a link of its own.
    explicit DefaultSinkVolume(std::shared_ptr<SoundServerLink> link = nullptr);

    // A sound server answers now.
    bool isAvailable();
    // The default sink's description ("Built-in Audio Analog Stereo") and server name.
    std::optional<std::string> sinkDescription();
    std::optional<std::string> sinkName();
    // 0 ... 1; nullopt without a server or a default sink.
    std::optional<float> volume();
    // Sets the default sink's volume (clamped to 0 ... 1); true when the server took it.
    bool setVolume(float volume);

private:
    std::optional<SoundServerSink> defaultSink();
    std::shared_ptr<SoundServerLink> link_;
};

} // namespace platform::audio
