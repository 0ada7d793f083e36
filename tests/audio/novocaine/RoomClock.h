#pragma once
// The room's own time on a private sound server, for tests of a capture that must keep step
// with it: the server's own recorder reads a sink's monitor, which nothing suspends, and its frames
// count the session's time. A capture is compared with it in frames, never in wall-clock time:
// the difference between the two counts wobbles by how late either reader is at a moment, but
// sound lost (or passed over) shifts it for good.

#include "support/ChildProgram.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// The room heard through a speaker's monitor, as a desktop without a microphone does it: a null
// sink's clock paces it, and a suspension stops it without a backlog to catch up on.
inline constexpr const char* kRoomThroughAMonitor =
    "load-module module-null-sink sink_name=room rate=48000 channels=1\n"
    "load-module module-remap-source master=room.monitor source_name=room_mic\n"
    "set-default-sink room\n"
    "set-default-source room_mic\n";

inline constexpr double kRate = 48000.0;
// How far the recording may be from the session's length, in seconds.
inline constexpr double kTolerance = 0.2;

// The room's own time: the sink's monitor recorded by the server's own recorder into a file,
// whose size counts its frames (mono float).
class RoomClock {
public:
    bool start(std::string* why, const std::string& address, const std::string& monitor = "room.monitor") {
        const std::string program = testsupport::PulseAudioServer::findProgram("parec");
        if (program.empty()) {
            *why = "parec is not installed";
            return false;
        }
        path_ = testsupport::makeTempDir("room") + "/room.raw";
        recorder_ = std::make_unique<testsupport::ChildProgram>(testsupport::ChildProgram::Launch{
            {program, "-s", address, "-d", monitor, "--raw", "--format=float32le", "--rate=48000", "--channels=1",
             "--latency-msec=40"},
            {},
            {},
            path_,
            path_ + ".err"});
        if (recorder_->pid() <= 0) {
            *why = "parec could not be started";
            return false;
        }
        return true;
    }
    std::int64_t frames() const {
        struct stat st{};
        return stat(path_.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size / sizeof(float)) : 0;
    }

private:
    std::string path_;
    std::unique_ptr<testsupport::ChildProgram> recorder_;
};

// The difference between the capture's and the room's counts over about a second: its median,
// which a late moment of either reader does not move.
template <class Captured>
double medianLead(const Captured& captured, const RoomClock& room) {
    std::vector<std::int64_t> leads;
    for (int i = 0; i < 21; ++i) {
        leads.push_back(captured() - room.frames());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::nth_element(leads.begin(), leads.begin() + 10, leads.end());
    return static_cast<double>(leads[10]) / kRate;
}

// After the event, the capture is given time to catch up with what the server kept for it: the
// lead is measured again until it is back where it was, or 20 s of catching up have passed.
template <class Captured>
double leadLostAfterCatchingUp(const Captured& captured, const RoomClock& room, double before) {
    double lost = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        lost = before - medianLead(captured, room);
        if (std::abs(lost) < kTolerance)
            break;
    }
    return lost;
}

// The capture's lead over the room's time where the capture has caught up with its source. A
// source may hand its sound on in lumps seconds apart (a sine source of the server holds two
// seconds and hands them on at once), so the lead is a sawtooth that deep, and where its median
// falls depends on where the lumps fall in the second it is taken over. Its top, just after each
// lump, does not: the lead is taken every 10 ms while the room's time runs `roomSeconds` (several
// lumps), and the value a twentieth of the takes reach is kept, which a moment late of either
// reader (a busy machine) does not move. Judged by the room's progress; the wall clock only
// bounds the wait.
template <class Captured>
double topLead(const Captured& captured, const RoomClock& room, double roomSeconds = 6.0) {
    std::vector<std::int64_t> leads;
    const std::int64_t from = room.frames();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (static_cast<double>(room.frames() - from) < roomSeconds * kRate &&
           std::chrono::steady_clock::now() < giveUp) {
        leads.push_back(captured() - room.frames());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (leads.empty())
        return 0;
    const auto top = leads.begin() + static_cast<std::ptrdiff_t>(leads.size() * 19 / 20);
    std::nth_element(leads.begin(), top, leads.end());
    return static_cast<double>(*top) / kRate;
}

// After the event, the top of the lead is taken again and again until two takes in a row agree
// (the capture has caught up with what the server kept for it, and hands its sound on as it
// did before), or ten were taken: what it lost (or gained) against `before`.
template <class Captured>
double topLeadLostOnceSettled(const Captured& captured, const RoomClock& room, double before) {
    double last = topLead(captured, room);
    for (int take = 1; take < 10; ++take) {
        const double now = topLead(captured, room);
        const bool settled = std::abs(now - last) < 0.05;
        last = now;
        if (settled)
            break;
    }
    return before - last;
}

} // namespace enginetest
