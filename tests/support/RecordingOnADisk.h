#pragma once
// The real program recording a session onto a disk of its own, watched from outside: where its
// data folder keeps the session, how much sound a recording holds (while it is written too),
// and the launch of a headless session that hears a recording as its microphone.

#include "platform/media/MediaReader.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace testsupport {

// The session's folders, relative to the folder that holds the data folder "data".
inline const std::filesystem::path kRecordings =
    std::filesystem::path("data") / "Private Documents" / "Session Recordings";
inline const std::filesystem::path kSummaries =
    std::filesystem::path("data") / "Private Documents" / "Session Summaries";

// Seconds of sound in a recording, 0 when there is none (missing, empty, not yet readable). A
// file still being written (`live`) is read from a copy, so that it does not change under the
// reader.
inline double secondsIn(const std::filesystem::path& recording, bool live) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(recording, ec))
        return 0.0;
    fs::path read = recording;
    if (live) {
        read = fs::path(makeTempDir("live")) / recording.filename();
        if (!fs::copy_file(recording, read, fs::copy_options::overwrite_existing, ec))
            return 0.0;
    }
    auto opened = platform::media::MediaReader::open(read.string());
    if (!opened)
        return 0.0;
    return double(opened.reader->lengthFrames()) / double(opened.reader->sampleRate());
}

// The one recording in the session's folder (the session names it when it starts); empty while
// there is none.
inline std::filesystem::path liveRecording(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".m4a")
            return entry.path();
    return {};
}

// `program` run headless as a monitoring session on the data folder `data`, hearing the
// recording `sample` at `speed`; its home and terminal files under `root`, with no sound
// server and no display.
inline ChildProgram::Launch monitoringFromASample(const std::string& program, const std::filesystem::path& data,
                                                  const std::string& sample, const std::string& speed,
                                                  const std::filesystem::path& root) {
    return ChildProgram::Launch{
        {program, "--headless", "--monitor", "--data-dir", data.string(), "--audio-input", "file:" + sample, "--speed",
         speed},
        {"HOME=" + root.string(), "JACK_NO_START_SERVER=1", "ASAN_OPTIONS=detect_leaks=0",
         "PULSE_SERVER=unix:" + root.string() + "/no-sound-server"},
        {"DISPLAY", "WAYLAND_DISPLAY", "TESSIVON_HOME", "XDG_RUNTIME_DIR"},
        (root / "program.stdout").string(),
        (root / "program.stderr").string()};
}

// Waits (while `program` runs) until the recording it writes under `mount` holds `seconds` of
// sound; whether it came to. `firstSeen`, when given and not yet set, takes the moment the recording was first there.
inline bool waitForSound(ChildProgram& program, const std::filesystem::path& mount, double seconds,
                         std::optional<std::chrono::system_clock::time_point>* firstSeen = nullptr) {
    return program.waitUntil([&] {
        const std::filesystem::path recording = liveRecording(mount / kRecordings);
        if (firstSeen && !recording.empty() && !*firstSeen)
            *firstSeen = std::chrono::system_clock::now();
        const bool there = !recording.empty() && secondsIn(recording, true) >= seconds;
        if (!there)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return there;
    });
}

} // namespace testsupport
