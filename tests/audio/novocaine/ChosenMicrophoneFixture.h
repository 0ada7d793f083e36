#pragma once
// The capture on a private sound server while the server moves it: two sine sources stand for
// the room's microphone (440 Hz) and another (3,217 Hz). What the session receives is kept, and
// judged by its sound in windows of 50 ms: the room's tone, the other's, or silence. A test may
// run itself again as a child on the server (a program that can be stopped), which writes what
// it captures to a file its parent reads.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include "support/ChildProgram.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace chosenmic {

using namespace enginetest;
namespace pa = platform::audio;

constexpr const char* kTwoMicrophones = "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                                        "load-module module-sine-source source_name=room_mic rate=48000 frequency=440\n"
                                        "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217\n"
                                        "set-default-sink tessivon_sink\n"
                                        "set-default-source room_mic\n";

// The same two microphones as sources made over speakers' monitors (a tone played into each
// speaker), as a desktop's filter or loopback microphones are. Such a source hands its sound on
// a fragment at a time, and keeps its latest fragment back from a stream: moved off it, the
// stream is handed that fragment only after the server's notice of the move, with the next
// source's first sound. The server's account of a stream says nothing of what such a source
// holds back, so a stream newly joined to one may run a second or two behind the room's time.
constexpr const char* kTwoMicrophonesOverMonitors =
    "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
    "load-module module-null-sink sink_name=room_speaker rate=48000 channels=1\n"
    "load-module module-null-sink sink_name=other_speaker rate=48000 channels=1\n"
    "load-module module-sine sink=room_speaker frequency=440\n"
    "load-module module-sine sink=other_speaker frequency=3217\n"
    "load-module module-remap-source master=room_speaker.monitor source_name=room_mic "
    "source_properties=device.description=Room\n"
    "load-module module-remap-source master=other_speaker.monitor source_name=other_mic "
    "source_properties=device.description=Other\n"
    "set-default-sink tessivon_sink\n"
    "set-default-source room_mic\n";
// What plugs that room's microphone back in.
constexpr const char* kRoomMicrophoneOverItsMonitorBack =
    "load-module module-remap-source master=room_speaker.monitor source_name=room_mic "
    "source_properties=device.description=Room";

// The room's time while its microphone comes and goes: the null sink's monitor, always there.
constexpr const char* kRoomTime = "tessivon_sink.monitor";

constexpr double kRoomTone = 440, kOtherTone = 3217;
constexpr std::size_t kWindow = 2400; // 50 ms
// Seconds of capture kept for judging.
constexpr std::size_t kKeptSeconds = 120;

// The amplitude of `frequency` in a window (Goertzel): a tone that fills the window gives its
// own amplitude, one that fills a twentieth of it a twentieth of that.
inline double amplitudeOf(const float* x, std::size_t n, double frequency) {
    const double w = 2 * M_PI * frequency / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

// The child's part of a test, and where it keeps what it captured (raw mono float).
constexpr const char* kChildVariable = "TESSIVON_CHOSEN_MICROPHONE_CHILD";

// What the windows of 50 ms hold.
struct Heard {
    std::size_t room = 0, other = 0, silent = 0, windows = 0;
    std::vector<double> otherAt; // seconds into the judged capture of the first windows with the other's tone
};

class ChosenMicrophoneTest : public SoundServerFixture {
protected:
    // Starts the server with `modules` and watches what the device says of the capture's moves;
    // false, with the reason in why_, where no server can run.
    bool start(const char* modules) {
        if (!installDeviceOnServer(&why_, modules))
            return false;
        if (PulseAudioServer::findProgram("pactl").empty()) {
            why_ = "pactl is not installed";
            return false;
        }
        notes_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(pa::kAudioSessionRouteChangeNotification), [this](const platform::Notification& n) {
                auto it = n.userInfo.find(std::string(pa::kAudioSessionRouteChangeCaptureNoteKey));
                if (it == n.userInfo.end())
                    return;
                std::lock_guard lock(m_);
                posted_.push_back(std::any_cast<std::string>(it->second));
            });
        return true;
    }
    void TearDown() override {
        if (engine) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
        }
        notes_ = {};
        SoundServerFixture::TearDown();
    }

    std::optional<pa::AudioPortDescription> port(const std::string& source) {
        for (const auto& p : session().availableInputs())
            if (p.UID == "server:" + source)
                return p;
        return std::nullopt;
    }
    int pactl(const std::string& args) {
        return std::system(("pactl -s " + server.address() + " " + args + " >/dev/null").c_str());
    }
    std::string pactlOutput(const std::string& args) {
        std::string out;
        if (FILE* f = popen(("pactl -s " + server.address() + " " + args).c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f))
                out += line;
            pclose(f);
        }
        return out;
    }
    // The index of the module that made `source`.
    std::string moduleOf(const std::string& source) {
        const std::string list = pactlOutput("list short modules");
        const std::size_t at = list.find("source_name=" + source);
        if (at == std::string::npos)
            return {};
        const std::size_t start = list.rfind('\n', at) == std::string::npos ? 0 : list.rfind('\n', at) + 1;
        return list.substr(start, list.find('\t', start) - start);
    }
    std::vector<std::string> notes() {
        std::lock_guard lock(m_);
        return posted_;
    }
    bool noteContaining(const std::string& words) {
        for (const auto& n : notes())
            if (n.find(words) != std::string::npos)
                return true;
        return false;
    }

    // Monitoring from the session's input, each block sorted by what it holds.
    void startCapture() {
        ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        kept_.assign(kKeptSeconds * static_cast<std::size_t>(kRate), 0.0f);
        keptCount_.store(0);
        engine->setInputBlock([this](float* data, std::uint32_t n, std::uint32_t channels) {
            // Only the input thread writes; the count is published after the samples.
            const std::size_t at = keptCount_.load(std::memory_order_relaxed);
            for (std::uint32_t i = 0; i < n && at + i < kept_.size(); ++i)
                kept_[at + i] = data[i * channels];
            keptCount_.store(std::min(kept_.size(), at + n), std::memory_order_release);
            frames += n;
            ++blocks;
        });
        engine->play();
        ASSERT_TRUE(engine->playing());
        // The first moments may come from the default source before the stream is moved.
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= 60; }, 20));
        judgedFrom_ = keptCount_.load(std::memory_order_acquire);
    }
    // Runs until `n` more blocks have come, or 60 s have passed.
    bool blocksPass(std::int64_t n) {
        const std::int64_t from = blocks.load();
        return platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= from + n; }, 60);
    }
    // Runs until `seconds` more of the capture have come.
    bool capturePasses(double seconds) { return blocksPass(static_cast<std::int64_t>(seconds * kRate / 1024) + 1); }

    // The windows of 50 ms since the capture was judged (after its first moments), sorted by
    // what they hold: any of the other's tone (a twentieth of a window is enough), nothing at
    // all, or the room's tone alone.
    Heard heard() const {
        Heard h;
        const std::size_t end = keptCount_.load(std::memory_order_acquire);
        for (std::size_t at = judgedFrom_; at + kWindow <= end; at += kWindow) {
            const float* x = kept_.data() + at;
            ++h.windows;
            if (amplitudeOf(x, kWindow, kOtherTone) > 0.005) {
                ++h.other;
                if (h.otherAt.size() < 5)
                    h.otherAt.push_back(static_cast<double>(at - judgedFrom_) / kRate);
            } else if (std::all_of(x, x + kWindow, [](float v) { return v == 0.0f; })) {
                ++h.silent;
            } else if (amplitudeOf(x, kWindow, kRoomTone) > 0.05) {
                ++h.room;
            }
        }
        return h;
    }
    const std::function<std::int64_t()> captured = [this] { return frames.load(); };
    // The room's clock is taken once it runs in step: a sink's monitor gives its first sound in
    // one late lump.
    static bool roomRuns(const RoomClock& room) {
        return platform::dispatch::RunLoop::runUntil([&] { return room.frames() >= 2 * kRate; }, 30);
    }
    // Runs the loop until `seconds` of the room's time have passed (false when 60 s of the
    // machine's pass first).
    static bool roomPasses(const RoomClock& room, double seconds) {
        const std::int64_t from = room.frames();
        return platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(room.frames() - from) >= seconds * kRate; }, 60);
    }
    // The lines of a child's log that say sound was missing, each from "Sound missing: " to its end.
    static std::vector<std::string> saidMissing(const std::string& log) {
        std::vector<std::string> said;
        for (std::size_t at = log.find("Sound missing: "); at != std::string::npos;
             at = log.find("Sound missing: ", at + 1))
            said.push_back(log.substr(at, log.find('\n', at) - at));
        return said;
    }

    // The child's part: the room's microphone chosen (or the server's default followed), what
    // the session receives written to the file its parent named, every 50 ms, until its parent
    // ends it.
    void runChild(const std::string& path, bool chooseTheRoom = true) {
        platform::Clock::reset();
        pa::AudioSessionPlatform::sharedInstance().installDevice(pa::PortAudioDevice::make("", ""));
        if (chooseTheRoom) {
            ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
        }
        // What the device counts as sound missing, for the parent to read.
        platform::ObserverToken missing = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(pa::kAudioSessionCaptureSoundMissingNotification), [](const platform::Notification& n) {
                const auto seconds = n.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingSecondsKey));
                const auto note = n.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingNoteKey));
                const auto cause = n.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingCauseKey));
                if (seconds != n.userInfo.end() && note != n.userInfo.end() && cause != n.userInfo.end())
                    std::fprintf(stderr, "Sound missing: %.2f s (%s) [%s]\n", std::any_cast<double>(seconds->second),
                                 std::any_cast<std::string>(note->second).c_str(),
                                 std::string(pa::lostSoundCauseWords(std::any_cast<pa::LostSoundCause>(cause->second)))
                                     .c_str());
            });
        startCapture();
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::size_t written = 0;
        for (int i = 0; i < 4800; ++i) {
            const std::size_t end = keptCount_.load(std::memory_order_acquire);
            std::fwrite(kept_.data() + written, sizeof(float), end - written, out);
            std::fflush(out);
            written = end;
            platform::dispatch::RunLoop::runFor(0.05);
        }
        std::fclose(out);
    }

    // Starts this test again as a child on the server, which writes what it captures to a file
    // in `dir`; frames() and passes() follow it by what it wrote.
    struct Child {
        std::unique_ptr<testsupport::ChildProgram> program;
        std::string dir, recorded;
        std::int64_t frames() const {
            struct stat st{};
            return stat(recorded.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size / sizeof(float)) : 0;
        }
        bool passes(double seconds) const {
            const std::int64_t from = frames();
            return platform::dispatch::RunLoop::runUntil(
                [&] { return static_cast<double>(frames() - from) >= seconds * kRate; }, 60);
        }
    };
    Child startChild() {
        Child c;
        std::string self(4096, '\0');
        self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        c.dir = testsupport::makeTempDir("chosen");
        c.recorded = c.dir + "/recorded.raw";
        c.program = std::make_unique<testsupport::ChildProgram>(testsupport::ChildProgram::Launch{
            {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            {std::string(kChildVariable) + "=" + c.recorded, "PULSE_SERVER=" + server.address()},
            {},
            c.dir + "/out.txt",
            c.dir + "/err.txt"});
        return c;
    }
    // Frames of the judged capture in runs of 64 zero samples or more: silence the capture put
    // there (the sine sources have none).
    std::int64_t silentFrames() const {
        const std::size_t end = keptCount_.load(std::memory_order_acquire);
        std::int64_t silent = 0, run = 0;
        for (std::size_t i = judgedFrom_; i < end; ++i) {
            if (kept_[i] != 0.0f)
                run = 0;
            else if (++run == 64)
                silent += 64;
            else if (run > 64)
                ++silent;
        }
        return silent;
    }
    // What the child recorded, to be judged after its first second.
    void judgeWhatTheChildRecorded(const Child& c) {
        const std::string raw = testsupport::ChildProgram::read(c.recorded);
        kept_.assign(raw.size() / sizeof(float), 0.0f);
        std::memcpy(kept_.data(), raw.data(), kept_.size() * sizeof(float));
        keptCount_.store(kept_.size());
        judgedFrom_ = static_cast<std::size_t>(kRate);
    }

    std::atomic<std::int64_t> frames{0}, blocks{0};
    std::string why_;
    std::vector<float> kept_;
    std::atomic<std::size_t> keptCount_{0};
    std::size_t judgedFrom_ = 0;

private:
    std::mutex m_;
    std::vector<std::string> posted_;
    platform::ObserverToken notes_;
};

} // namespace chosenmic
