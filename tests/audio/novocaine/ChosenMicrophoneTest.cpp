// The capture on a private sound server while the server moves it: its default source switched
// (a headset plugged in, the desktop's settings changed), the source it reads taken away and
// brought back, or suspended for a while. Two sine sources stand for the room's microphone
// (440 Hz) and another (3,217 Hz). What the session receives is kept, and judged by its sound
// in windows of 50 ms: the room's tone, the other's, or silence. The session's time is the
// room's own (RoomClock), counted in frames, never the wall clock.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include "support/ChildProgram.h"

#include <algorithm>
#include <atomic>
#include <csignal>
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

using namespace enginetest;
namespace pa = platform::audio;

namespace {


constexpr const char* kTwoMicrophones = "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                                        "load-module module-sine-source source_name=room_mic rate=48000 frequency=440\n"
                                        "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217\n"
                                        "set-default-sink tessivon_sink\n"
                                        "set-default-source room_mic\n";

// The room's time while its microphone comes and goes: the null sink's monitor, always there.
constexpr const char* kRoomTime = "tessivon_sink.monitor";

constexpr double kRoomTone = 440, kOtherTone = 3217;
constexpr std::size_t kWindow = 2400; // 50 ms
// Seconds of capture kept for judging.
constexpr std::size_t kKeptSeconds = 120;

// The amplitude of `frequency` in a window (Goertzel): a tone that fills the window gives its
// own amplitude, one that fills a twentieth of it a twentieth of that.
double amplitudeOf(const float* x, std::size_t n, double frequency) {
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
                if (seconds != n.userInfo.end() && note != n.userInfo.end())
                    std::fprintf(stderr, "Sound missing: %.2f s (%s)\n", std::any_cast<double>(seconds->second),
                                 std::any_cast<std::string>(note->second).c_str());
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

} // namespace

// The owner chose the room's microphone; the server's default then moves to another, as when a
// headset is plugged in. The capture stays with the room without a pause: every window holds the
// room's tone, none the other's or silence, and the recording keeps step with the room's time.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneIsKeptWhenTheServerDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(room));
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = medianLead(captured, room);
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    ASSERT_TRUE(capturePasses(4.0));
    const double lost = leadLostAfterCatchingUp(captured, room, before);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(h.silent, 0u) << "the room's sound was replaced by silence";
    EXPECT_EQ(h.room, h.windows) << "windows without the room's tone";
    EXPECT_GT(h.windows, 60u);
    EXPECT_LT(std::abs(lost), kTolerance) << "the capture paused";
    EXPECT_EQ(notes(), std::vector<std::string>{}) << "a change was said though the microphone heard stayed";
}

// No microphone chosen: the session follows the server's default and says which it now hears.
TEST_F(ChosenMicrophoneTest, FollowingTheServerDefaultSaysWhichMicrophoneIsHeard) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    const std::string room = port("room_mic")->portName, other = port("other_mic")->portName;
    startCapture();
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !notes().empty(); }, 20))
        << "nothing said of the change";
    EXPECT_EQ(notes(), std::vector<std::string>{"Microphone changed from '" + room + "' to '" + other + "'"});
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return heard().other > 20; }, 20));
}

// The chosen microphone is taken away for a while and comes back: meanwhile the session records
// silence, not the microphone the server moved the stream to, and says so; once it is back the
// capture returns to it. The recording keeps step with the room's time all the while.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneUnloadedAndBackIsReplacedBySilenceMeanwhile) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const std::string room = port("room_mic")->portName;
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = medianLead(captured, roomTime);
    const std::string module = moduleOf("room_mic");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(pactl("unload-module " + module), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is gone"); }, 20))
        << "nothing said of the microphone gone";
    ASSERT_TRUE(capturePasses(2.0));
    EXPECT_GT(heard().silent, 30u) << "no silence while the microphone was gone";
    ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return noteContaining("is back"); }, 20))
        << "nothing said of the microphone back";
    const std::size_t roomBefore = heard().room;
    ASSERT_TRUE(capturePasses(2.0));
    const double lost = leadLostAfterCatchingUp(captured, roomTime, before);
    std::printf("Across the microphone gone and back: the recording is %.3f s short of the room's time\n", lost);
    const Heard h = heard();
    EXPECT_GT(h.room, roomBefore + 30) << "the capture did not return to the room";
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(notes(), (std::vector<std::string>{"Microphone '" + room + "' is gone: silence is recorded until it is back",
                                                 "Microphone '" + room + "' is back"}));
    // The stream is opened again on the other microphone meanwhile; a sine source hands a new
    // stream a lump of sound at once, which blurs the server's account of the time between the
    // two streams by a few tenths of a second.
    EXPECT_LT(std::abs(lost), 0.5) << "the recording is not as long as the time it took";
}

// The chosen microphone gone for 7 s and back, whether the server brings the stream back with
// its default or the session moves it back while the default stays on the other microphone:
// not a window of 50 ms holds the other's tone, at the return or at any time.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneComesBackWithNothingOfTheOtherAtItsReturn) {
    for (const bool defaultStaysOnTheOther : {false, true}) {
        SCOPED_TRACE(defaultStaysOnTheOther ? "the session moves it back" : "the server moves it back");
        if (!defaultStaysOnTheOther) {
            if (!start(kTwoMicrophones)) {
                GTEST_SKIP() << why_;
            }
        } else {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
            ASSERT_TRUE(wrapper().setAudioSessionInactive());
            ASSERT_EQ(pactl("set-default-source room_mic"), 0);
        }
        ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
        startCapture();
        ASSERT_TRUE(capturePasses(1.0));
        const std::string module = moduleOf("room_mic");
        ASSERT_FALSE(module.empty());
        const std::size_t notesBefore = notes().size();
        ASSERT_EQ(pactl("unload-module " + module), 0);
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return notes().size() > notesBefore; }, 20));
        ASSERT_TRUE(capturePasses(7.0));
        if (defaultStaysOnTheOther) {
            ASSERT_EQ(pactl("set-default-source other_mic"), 0);
        }
        ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] { return noteContaining("is back") && notes().size() >= notesBefore + 2; }, 20))
            << "nothing said of the microphone back";
        const std::size_t roomBefore = heard().room;
        ASSERT_TRUE(capturePasses(3.0));
        const Heard h = heard();
        EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                               << " s into the capture";
        EXPECT_GT(h.silent, 100u) << "no silence while the microphone was gone";
        EXPECT_GT(h.room, roomBefore + 40) << "the capture did not return to the room";
    }
}

// The chosen microphone gone for 7 s comes back while the program is held up (stopped, as a
// swapping small board is): the server moves the stream back with its default while the other
// microphone's sound still waits in its queue for the stream, behind the notice. Not a window
// of 50 ms of what the program recorded holds the other's tone, and the room is heard again.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneComesBackWhileTheProgramIsHeldUpWithNothingOfTheOther) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, readlink("/proc/self/exe", self.data(), self.size()))));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = testsupport::makeTempDir("chosen");
    const std::string recorded = dir + "/recorded.raw";
    testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
        {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kChildVariable) + "=" + recorded, "PULSE_SERVER=" + server.address()},
        {},
        dir + "/out.txt",
        dir + "/err.txt"});
    ASSERT_GT(child.pid(), 0);
    const auto childFrames = [&]() -> std::int64_t {
        struct stat st{};
        return stat(recorded.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size / sizeof(float)) : 0;
    };
    const auto childPasses = [&](double seconds) {
        const std::int64_t from = childFrames();
        return platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(childFrames() - from) >= seconds * kRate; }, 60);
    };
    ASSERT_TRUE(childPasses(1.0)) << testsupport::ChildProgram::read(dir + "/err.txt");
    const std::string module = moduleOf("room_mic");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(pactl("unload-module " + module), 0);
    ASSERT_TRUE(childPasses(7.0));

    ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
    ASSERT_EQ(pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440"), 0);
    const std::int64_t stoppedAt = roomTime.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return roomTime.frames() - stoppedAt >= kRate * 3 / 2; }, 60));
    ASSERT_EQ(kill(child.pid(), SIGCONT), 0);
    ASSERT_TRUE(childPasses(3.0));
    child.killOutright();

    // What the child recorded, judged after its first moments.
    const std::string raw = testsupport::ChildProgram::read(recorded);
    kept_.assign(raw.size() / sizeof(float), 0.0f);
    std::memcpy(kept_.data(), raw.data(), kept_.size() * sizeof(float));
    keptCount_.store(kept_.size());
    judgedFrom_ = static_cast<std::size_t>(kRate);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s into the capture";
    EXPECT_GT(h.silent, 100u) << "no silence while the microphone was gone";
    EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
    const std::string log = testsupport::ChildProgram::read(dir + "/err.txt");
    EXPECT_NE(log.find("is back"), std::string::npos) << "nothing said of the microphone back";
}

// The owner chose the room's microphone and the server's default moves away and back, twice
// within half a second, as a flapping headset jack does. The capture never leaves the room: not
// a window of silence in place of its sound, not a window of the other microphone, no pause.
TEST_F(ChosenMicrophoneTest, ChosenMicrophoneKeepsItsSoundWhenTheDefaultSwitches) {
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(room));
    ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
    startCapture();
    const double before = medianLead(captured, room);
    for (const char* source : {"other_mic", "room_mic", "other_mic"}) {
        ASSERT_EQ(pactl(std::string("set-default-source ") + source), 0);
        // Half a second of the room's sound between two switches.
        ASSERT_TRUE(capturePasses(0.5));
    }
    ASSERT_TRUE(capturePasses(3.0));
    const double lost = leadLostAfterCatchingUp(captured, room, before);
    const Heard h = heard();
    EXPECT_EQ(h.silent, 0u) << "the room's sound was replaced by silence";
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s";
    EXPECT_EQ(h.room, h.windows) << "windows without the room's tone";
    EXPECT_GT(h.windows, 80u);
    EXPECT_LT(std::abs(lost), kTolerance) << "the capture paused";
    EXPECT_EQ(notes(), std::vector<std::string>{}) << "a change was said though the microphone heard stayed";
}
// The microphone heard is suspended for longer than a stream is given to deliver, then resumed,
// whether the microphone was chosen or the server's default followed. The server says when it
// suspends and resumes it: the stretch is recorded as silence and all that the microphone gives
// after it is kept, so the recording keeps step with the room's time, counted in frames.
TEST_F(ChosenMicrophoneTest, StalledCaptureKeepsAllOfItsOwnSoundAfterTheStall) {
    if (!start(kRoomThroughAMonitor))
        GTEST_SKIP() << why_;
    RoomClock room;
    ASSERT_TRUE(room.start(&why_, server.address())) << why_;
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "chosen" : "default followed");
        if (chosen) {
            engine->pause();
            engine->setInputBlock(nullptr);
            engine->disposeOfAudioUnits();
            ASSERT_TRUE(wrapper().setAudioSessionInactive());
            ASSERT_TRUE(session().setPreferredInput(port("room_mic")));
        }
        startCapture();
        const double before = medianLead(captured, room);
        ASSERT_EQ(pactl("suspend-source room_mic 1"), 0);
        const std::int64_t suspendedAt = room.frames();
        const double stall = pa::PortAudioDevice::kStallSeconds + 1.5;
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(room.frames() - suspendedAt) >= stall * kRate; }, 60));
        ASSERT_EQ(pactl("suspend-source room_mic 0"), 0);
        ASSERT_TRUE(blocksPass(150));
        const double lost = leadLostAfterCatchingUp(captured, room, before);
        std::printf("Across a stall of %.1f s of the room's time: the capture is %.3f s short of it\n", stall, lost);
        EXPECT_LT(std::abs(lost), kTolerance) << "sound of the microphone was passed over";
    }
}

// No microphone chosen: the session follows the server's default, which changes to another
// microphone and back while the program is held up (stopped, as a swapping small board is), so
// the other's sound waits in the server's queue for the stream between the two notices. None
// of it reaches the recording: that stretch is silence, said as sound lost, and the room is
// heard again after it.
TEST_F(ChosenMicrophoneTest, DefaultMicrophoneChangesWhileHeldUpRecordsNothingOfTheOther) {
    if (const char* path = std::getenv(kChildVariable)) {
        runChild(path, false);
        return;
    }
    if (!start(kTwoMicrophones))
        GTEST_SKIP() << why_;
    RoomClock roomTime;
    ASSERT_TRUE(roomTime.start(&why_, server.address(), kRoomTime)) << why_;
    ASSERT_TRUE(roomRuns(roomTime));
    const Child child = startChild();
    ASSERT_GT(child.program->pid(), 0);
    ASSERT_TRUE(child.passes(2.0)) << testsupport::ChildProgram::read(child.dir + "/err.txt");

    // Held up 10 s of the room's time; the other microphone is the default for 7 of them.
    const auto roomPasses = [&](double seconds) {
        const std::int64_t from = roomTime.frames();
        return platform::dispatch::RunLoop::runUntil(
            [&] { return static_cast<double>(roomTime.frames() - from) >= seconds * kRate; }, 60);
    };
    ASSERT_EQ(kill(child.program->pid(), SIGSTOP), 0);
    ASSERT_TRUE(roomPasses(1.5));
    ASSERT_EQ(pactl("set-default-source other_mic"), 0);
    ASSERT_TRUE(roomPasses(7.0));
    ASSERT_EQ(pactl("set-default-source room_mic"), 0);
    ASSERT_TRUE(roomPasses(1.5));
    ASSERT_EQ(kill(child.program->pid(), SIGCONT), 0);
    // The ten seconds held come at once; then a few of the room's.
    ASSERT_TRUE(child.passes(14.0));
    child.program->killOutright();

    judgeWhatTheChildRecorded(child);
    const Heard h = heard();
    EXPECT_EQ(h.other, 0u) << "the other microphone was recorded, first at " << testing::PrintToString(h.otherAt)
                           << " s into the capture";
    EXPECT_GT(h.silent, 100u) << "no silence in place of the other microphone's sound";
    EXPECT_GT(h.room, 40u) << "the capture did not return to the room";
    const std::string log = testsupport::ChildProgram::read(child.dir + "/err.txt");
    EXPECT_NE(log.find("The default microphone changed and changed back"), std::string::npos)
        << "the stretch of the other microphone was not said:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    EXPECT_NE(log.find("s (the default microphone changed and changed back)"), std::string::npos)
        << "the stretch was not counted as sound lost";
}
