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

} // namespace enginetest
