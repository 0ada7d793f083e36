#pragma once
// A small client of the desktop's sound server (PulseAudio, or PipeWire through its PulseAudio
// face), over libpulse: the capture sources with their descriptions and ports, the playback
// sinks with their volumes, the defaults, and the few changes the program makes (a sink's
// volume, a source's active port, moving this process's capture stream to another source).
//
// The server is reached where PULSE_SERVER or the user's configuration points; no server is
// ever spawned. Every call waits at most kTimeoutSeconds for the answer. A server that goes
// away makes the calls answer nothing (nullopt / false / empty); `isConnected()` then reads
// false, and `connect()` is the way back (SoundServerLink below reconnects by itself).
//
// Threads: any. Calls are serialised by the client; none blocks longer than the timeout. The
// client runs one thread of its own (libpulse's threaded main loop).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

struct SoundServerPort {
    std::string name;        // the server's name ("analog-input-mic")
    std::string description; // what the owner reads ("Internal Microphone")
    bool available = true;   // false: the server knows nothing is plugged in
    bool operator==(const SoundServerPort&) const = default;
};

struct SoundServerSource {
    std::uint32_t index = 0;
    std::string name;        // the server's name ("alsa_input.pci-0000_00_1f.3.analog-stereo")
    std::string description; // what the owner reads ("Built-in Audio Analog Stereo")
    std::vector<SoundServerPort> ports;
    std::string activePort; // a name from ports, empty when it has none
    std::string bus;        // "usb", "bluetooth", "pci", ... or empty
    int channels = 1;
    bool isMonitor = false; // the monitor of a sink: what is played, not a microphone
    bool operator==(const SoundServerSource&) const = default;
};

struct SoundServerSink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string bus;
    int channels = 2;
    float volume = 1.0f; // the average of its channels, 1.0 = the server's 100 %
    bool muted = false;
    bool operator==(const SoundServerSink&) const = default;
};

class SoundServer {
public:
    static constexpr double kTimeoutSeconds = 3.0;

    // A client connected to the server, or nullptr (with the reason in `error`) when none
    // answers.
    static std::shared_ptr<SoundServer> connect(std::string* error = nullptr);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool isConnected() const;

    // nullopt: the server did not answer.
    std::optional<std::vector<SoundServerSource>> sources();
    std::optional<std::vector<SoundServerSink>> sinks();
    std::optional<std::string> defaultSourceName();
    std::optional<std::string> defaultSinkName();
    std::optional<SoundServerSink> sinkNamed(const std::string& name);

    // `volume` 0 ... 1 (clamped); the balance between channels is kept.
    bool setSinkVolume(const std::string& sinkName, float volume);
    bool setSourcePort(const std::string& sourceName, const std::string& portName);
    // Moves every capture stream of this process to `sourceName`; how many were moved (0 when
    // they were all there already), or -1 when the server refused or did not answer.
    int moveOwnCaptureStreams(const std::string& sourceName);
    // The sources this process's capture streams read from, in the server's order.
    std::optional<std::vector<std::string>> ownCaptureStreamSources();

    // `changed` is called whenever a source comes or goes or changes, a capture stream is made,
    // moved or ended, or the server's defaults change. It runs on the client's own thread, where
    // it must return at once and call nothing of this client: it only hands the news on. An id
    // for stopWatching(), or 0 when the server would not tell.
    std::uint64_t watchChanges(std::function<void()> changed);
    // After it returns, that watcher is never called again.
    void stopWatching(std::uint64_t id);

private:
    struct Impl;
    explicit SoundServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A sound-server client that connects on first use and again after the server was lost, at
// most once per kRetrySeconds so that a machine without a server pays for one failed attempt
// now and then. Threads: any.
class SoundServerLink {
public:
    static constexpr double kRetrySeconds = 2.0;

    // The client, or nullptr when there is no server now.
    std::shared_ptr<SoundServer> server();
    // Forget the client (the next server() tries at once).
    void reset();
    // After an attempt that found no server, the next server() tries at once, not only after
    // kRetrySeconds; a client that is connected is kept.
    void retryAtOnce();

private:
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

} // namespace platform::audio
